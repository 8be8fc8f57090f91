/*
 * Checks the register image: how it grows and refuses indexes, how objects are inserted into and
 * removed from its packed object area, how it is checked and drawn, and how duplicate addresses
 * are found. Registers are laid out as 80 leading ones, 8 per device, 8 per object in device
 * order, and then the formula area, so changing one device's count moves everything behind it. The
 * image also keeps device copies beside the registers; tests that write raw registers call
 * ShowConfiguration to bring the copies up to date. Recording views and error sinks supply the
 * order of drawing and the messages. The final tests pin down the tables between codes and list
 * items.
 */
#include "legacy/formula/qb1_register_image.h"

#include <gtest/gtest.h>

#include <random>

#include "legacy/formula/qb1_formula_parser.h"
#include "legacy/formula/qb1_formula_table.h"
#include "qb1_image_fixture.h"

namespace legacy {
namespace {

using namespace qb1_test;

// ------------------------------------------------------------- creation

class FreshImage : public testing::TestWithParam<int> {};

// With 10 devices the size is 80 + 80 + 80 = 240 registers. The one non-zero register per device
// is the first of its record, which holds the object count of 1 for the status object.
TEST_P(FreshImage, HoldsOneZeroedStatusObjectPerDevice) {
  const int n = GetParam();
  TQB1_class image(n);
  EXPECT_EQ(image.Device_Count(), n);
  EXPECT_EQ(image.TotalObjectCount(), n);
  EXPECT_EQ(image.Register_Count(), 80 + 8 * n + 8 * n);
  for (int d = 0; d < n; ++d) {
    EXPECT_EQ(image.PeekRegister(80 + 8 * d), 1) << d;
    EXPECT_EQ(image.Devices[static_cast<size_t>(d)].ObjectCount, 1);
  }
  for (int32_t r = 0; r < image.Register_Count(); ++r)
    if (r < 80 || r >= 80 + 8 * n || (r - 80) % 8 != 0) {
      EXPECT_EQ(image.PeekRegister(r), 0) << r;
    }
  ASSERT_EQ(image.ObjectNames.size(), static_cast<size_t>(n));
  for (const std::string& name : image.ObjectNames) EXPECT_EQ(name, "");
}

INSTANTIATE_TEST_SUITE_P(Devices, FreshImage, testing::Values(10, 20, 28),
                         [](const auto& info) { return "N" + std::to_string(info.param); });

// The accepted range is 10 to 28 devices; values outside it are moved to the nearer end and do not
// fail.
TEST(QB1Image, DeviceCountIsClampedAsTheSettingsDo) {
  EXPECT_EQ(TQB1_class(5).Device_Count(), 10);
  EXPECT_EQ(TQB1_class(40).Device_Count(), 28);
}

// ------------------------------------------------------------ registers

TEST(QB1Image, SetRegisterWritesUnderItsMaskAndRaisesBothFlagsOnAChange) {
  TQB1_class image(10);
  uint8_t a = 0, b = 0;
  EXPECT_TRUE(image.SetRegister(3, 0x1234, 0xFFFF, a, b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  a = b = 0;
  // The mask limits the write to the high byte: 0x1234 becomes 0xAB34, keeping 0x34.
  EXPECT_TRUE(image.SetRegister(3, 0xAB00, 0xFF00, a, b));
  EXPECT_EQ(image.GetRegister(3), 0xAB34);
  a = b = 0;
  // The result says that the index was accepted, not that something changed. Callers have to look
  // at the two flags for a change, and writing 0xAB34 over itself leaves both at 0.
  EXPECT_TRUE(image.SetRegister(3, 0xAB34, 0xFFFF, a, b));  // the same value
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(image.GetRegisterText(3), "43828");
}

// GetRegister has a side effect: reading register 5000 extends the image to 5001 registers.
// PeekRegister gives the same 0 for a missing register without changing the size, so checks that
// must not disturb the image use it.
TEST(QB1Image, ReadingPastTheEndGrowsTheImageUpToThatRegister) {
  TQB1_class image(10);
  EXPECT_EQ(image.GetRegister(5000), 0);
  EXPECT_EQ(image.Register_Count(), 5001);
  EXPECT_EQ(image.PeekRegister(9000), 0);  // a look only
  EXPECT_EQ(image.Register_Count(), 5001);
}

struct BoundCase {
  const char* name;
  int32_t index;
  bool accepted;
  bool logged;
};

class RegisterBound : public testing::TestWithParam<BoundCase> {};

// The index just below the bound is accepted and grows the image; the bound itself is the first
// one refused. A refused write reports failure, raises no flag and reads back as 0, and neither
// the write nor the read may change the size.
TEST_P(RegisterBound, NegativeAndOutOfBoundIndexesAreRefusedWithoutGrowing) {
  std::vector<std::string> log;
  TQB1_class image(10, [&log](std::string_view line) { log.emplace_back(line); });
  const int32_t before = image.Register_Count();
  uint8_t a = 0, b = 0;
  EXPECT_EQ(image.SetRegister(GetParam().index, 7, 0xFFFF, a, b), GetParam().accepted);
  EXPECT_EQ(image.GetRegister(GetParam().index), GetParam().accepted ? 7 : 0);
  if (!GetParam().accepted) {
    EXPECT_EQ(image.Register_Count(), before);
    EXPECT_EQ(a, 0);
  }
  EXPECT_EQ(!log.empty(), GetParam().logged);
  EXPECT_EQ(image.SetObjectName(GetParam().index < 0 ? -1 : 0, "x", a, b), GetParam().index >= 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RegisterBound,
                         testing::Values(BoundCase{"negative", -1, false, true},
                                         BoundCase{"last_register", QB1_Register_Bound - 1, true, false},
                                         BoundCase{"at_the_bound", QB1_Register_Bound, false, true},
                                         BoundCase{"far_beyond", 16'000'000, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QB1Image, ManyRefusedRegistersOfOneReadGiveOneLogLine) {
  std::vector<std::string> log;
  TQB1_class image(10, [&log](std::string_view line) { log.emplace_back(line); });
  uint8_t a = 0, b = 0;
  // A damaged read can address a long run of bad registers, so just the first refusal is logged.
  // Clear ends that silence, and the next refusal gives the second line.
  for (int32_t i = 0; i < 1000; ++i) image.SetRegister(QB1_Register_Bound + i, 1, 0xFFFF, a, b);
  EXPECT_EQ(log.size(), 1u);
  image.Clear();
  image.SetRegister(QB1_Register_Bound, 1, 0xFFFF, a, b);
  EXPECT_EQ(log.size(), 2u);
}

TEST(QB1Image, NamesReadPastTheEndAreEmptyAndGrowTheList) {
  TQB1_class image(10);
  EXPECT_EQ(image.GetObjectName(30), "");
  EXPECT_EQ(image.ObjectNames.size(), 31u);
  uint8_t a = 0, b = 0;
  EXPECT_TRUE(image.SetObjectName(2, "Breaker", a, b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(image.GetObjectName(2), "Breaker");
}

// After Clear the registers and the device copies disagree on purpose: the image is empty while
// Devices still reports 3 objects. Code that computes positions from the copies must allow for
// that.
TEST(QB1Image, ClearEmptiesRegistersAndNamesButKeepsTheDeviceCopies) {
  TQB1_class image = Image_With({3});
  image.PortComment[0] = "uplink";
  image.Devices[0].Comment = "feeder";
  image.Clear();
  EXPECT_EQ(image.Register_Count(), 0);
  EXPECT_TRUE(image.ObjectNames.empty());
  EXPECT_EQ(image.Devices[0].ObjectCount, 3);
  EXPECT_EQ(image.Devices[0].Comment, "feeder");
  EXPECT_EQ(image.PortComment[0], "uplink");
}

// ------------------------------------------------------- object counts

// Gives every register of the object area a value that tells which
// object it belongs to, and every object a name.
void Mark_Objects(TQB1_class& image) {
  uint8_t a = 0, b = 0;
  for (int32_t g = 0; g < image.TotalObjectCount(); ++g) {
    for (int k = 0; k < 8; ++k)
      Set(image, image.First_Object_Register() + 8 * g + k, static_cast<uint16_t>(1000 + 10 * g + k));
    image.SetObjectName(g, "object " + std::to_string(g), a, b);
  }
}

// The global object whose registers stand at g now (-1: a new object).
int32_t Object_At(const TQB1_class& image, int32_t g) {
  const uint16_t first = image.PeekRegister(image.First_Object_Register() + 8 * g);
  return first == 0 ? -1 : (first - 1000) / 10;
}

TEST(QB1Image, ShrinkingAtTheEndRemovesTheLastObjectsAndTheirNames) {
  // Device 2 (from 0) with 5 objects: globals 5..9; device 3 follows.
  TQB1_class image = Image_With({2, 3, 5, 4});
  Mark_Objects(image);
  // Position -1 takes objects from the device's end, here globals 8 and 9, and device 3's objects
  // close up behind. The result is -1 although the removal succeeded, because there is no new
  // object to point at; a refused change returns -1 too.
  EXPECT_EQ(image.SetDeviceObjectCount(2, 3, -1), -1);
  EXPECT_EQ(image.Devices[2].ObjectCount, 3);
  EXPECT_EQ(image.PeekRegister(80 + 8 * 2), 3);
  const std::vector<int32_t> order = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13};
  for (size_t g = 0; g < order.size(); ++g) {
    EXPECT_EQ(Object_At(image, static_cast<int32_t>(g)), order[g]) << g;
    EXPECT_EQ(image.ObjectNames[g], "object " + std::to_string(order[g]));
  }
}

struct InsertCase {
  const char* name;
  int shown_device;  // -1: all devices shown
  int device;
  int32_t position;  // the selected grid row
  std::vector<int32_t> order;
};

class ObjectInsert : public testing::TestWithParam<InsertCase> {};

TEST_P(ObjectInsert, AddsAfterTheSelectedRowAndDeletesTheSelectedRow) {
  const InsertCase& c = GetParam();
  TQB1_class image = Image_With({2, 4, 3});
  Mark_Objects(image);
  // Has to come before the change, since the position is a grid row counted from 1 and its meaning
  // depends on what is shown. With device 1 shown row 2 is its object 1, while with all devices
  // shown the same object is row 4.
  image.ShowObjects(c.shown_device, -1);
  const int32_t count = image.Devices[static_cast<size_t>(c.device)].ObjectCount;
  // Growing returns the first register of the new object. Subtracting the start of the object area
  // and dividing by 8 gives its global index, which is used below to check that its name is empty.
  const int32_t at = image.SetDeviceObjectCount(c.device, count + 1, c.position);
  ASSERT_GE(at, 0);
  std::vector<int32_t> order;
  for (int32_t g = 0; g < static_cast<int32_t>(c.order.size()); ++g) order.push_back(Object_At(image, g));
  EXPECT_EQ(order, c.order);
  EXPECT_EQ(image.ObjectNames[static_cast<size_t>((at - image.First_Object_Register()) / 8)], "");
  // Deleting the new row takes it out again.
  image.SetDeviceObjectCount(c.device, count, c.position + 1);
  order.clear();
  for (int32_t g = 0; g < 9; ++g) order.push_back(Object_At(image, g));
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(image.TotalObjectCount(), 16);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ObjectInsert,
    testing::Values(
        // Device 1 shown: row 2 is its object 1 (global 3).
        InsertCase{"one_device", 1, 1, 2, {0, 1, 2, 3, -1, 4, 5, 6, 7, 8}},
        // All devices shown: row 4 is global object 3, of device 1.
        InsertCase{"all_devices", -1, 1, 4, {0, 1, 2, 3, -1, 4, 5, 6, 7, 8}},
        InsertCase{"after_the_status_object", 2, 2, 1, {0, 1, 2, 3, 4, 5, 6, -1, 7, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCount {
  const char* name;
  int device;
  int32_t count;
  int32_t position;
};

class ObjectCountRefused : public testing::TestWithParam<RefusedCount> {};

TEST_P(ObjectCountRefused, ChangesNothingWhereTheLayoutCannotHoldIt) {
  TQB1_class image = Image_With({2, 4, 3});
  Mark_Objects(image);
  // With all devices shown, device 1 owns globals 2 to 5, which are rows 3 to 6. Row 8 belongs to
  // device 2 and row 2 to device 0, so neither may serve as the place for changing device 1.
  image.ShowObjects(-1, -1);
  const std::vector<uint16_t> registers = image.Registers;
  const auto names = image.ObjectNames;
  EXPECT_EQ(image.SetDeviceObjectCount(GetParam().device, GetParam().count, GetParam().position), -1);
  EXPECT_EQ(image.Registers, registers);
  EXPECT_EQ(image.ObjectNames, names);
  EXPECT_EQ(image.TotalObjectCount(), 16);
}

// A refusal has to be decided before the first register moves, because registers, names and the
// total are all compared with their state beforehand.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectCountRefused,
    testing::Values(RefusedCount{"row_of_another_device", 1, 5, 8}, RefusedCount{"removing_into_the_device_before", 1, 3, 2},
                    RefusedCount{"device_beyond_n", 10, 2, -1}, RefusedCount{"negative_count", 0, -1, -1},
                    RefusedCount{"row_field_of_formulas", 0, QB1_Max_Device_Objects + 1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QB1Image, ObjectsPastTheRegisterBoundAreRefused) {
  TQB1_class image(28);
  // Three full devices fit and a fourth does not, although its own count is within the limit for
  // one device. The refusal therefore comes from the size of the whole image, and device 3 keeps
  // its single object.
  for (int d = 0; d < 3; ++d) ASSERT_GE(image.SetDeviceObjectCount(d, QB1_Max_Device_Objects, -1), 0);
  const int32_t registers = image.Register_Count();
  EXPECT_EQ(image.SetDeviceObjectCount(3, QB1_Max_Device_Objects, -1), -1);
  EXPECT_EQ(image.Register_Count(), registers);
  EXPECT_EQ(image.Devices[3].ObjectCount, 1);
}

TEST(QB1Image, TheRegisterBoundStillHoldsThousandsOfObjects) {
  TQB1_class image(28);
  int32_t placed = 28;
  // Each accepted device adds 289 objects to the one it had, and the loop ends at the first
  // refusal. Passing 8000 needs all 28 devices: 28 + 28 * 289 = 8120, whereas 27 of them would
  // give 7831.
  for (int d = 0; d < 28 && image.SetDeviceObjectCount(d, 290, -1) >= 0; ++d) placed += 289;
  EXPECT_EQ(image.TotalObjectCount(), placed);
  EXPECT_GT(placed, 8000);
  EXPECT_LE(image.Register_Count(), QB1_Register_Bound);
}

TEST(QB1Image, CopyDeviceObjectsCopiesTheSmallerCountWithoutNames) {
  TQB1_class image = Image_With({6, 2, 4});
  Mark_Objects(image);
  const std::vector<uint16_t> before = image.Registers;
  // The smaller count, 4, decides how much is copied: 4 objects of 8 registers make 32. Copying
  // all 6 would run into device 3, whose first register is checked right behind the copied block.
  image.CopyDeviceObjects(0, 2);  // 6 objects onto 4
  EXPECT_EQ(image.Devices[2].ObjectCount, 4);
  const int32_t source = Record(image, 0, 0), destination = Record(image, 2, 0);
  for (int32_t k = 0; k < 32; ++k) EXPECT_EQ(image.PeekRegister(destination + k), before[static_cast<size_t>(source + k)]);
  EXPECT_EQ(image.PeekRegister(destination + 32), before[static_cast<size_t>(destination + 32)]);  // the next device
  // Global 8 is device 2's first object, after the 6 and 2 objects before it. Its name stays
  // although its registers now come from device 0.
  EXPECT_EQ(image.ObjectNames[8], "object 8");
  image.CopyDeviceObjects(1, 1);  // onto itself: nothing
  EXPECT_EQ(image.PeekRegister(Record(image, 1, 0)), before[static_cast<size_t>(Record(image, 1, 0))]);
}

// ---------------------------------------------------- status objects

TEST(QB1Image, ShowConfigurationGivesADeviceWithoutObjectsItsStatusObject) {
  TQB1_class image = Image_With({2, 3, 2});
  Mark_Objects(image);
  // A read left device 1 without objects: its three records are gone.
  image.Registers.erase(image.Registers.begin() + Record(image, 1, 0), image.Registers.begin() + Record(image, 1, 3));
  image.ObjectNames.erase(image.ObjectNames.begin() + 2, image.ObjectNames.begin() + 5);
  Set(image, 80 + 8 * 1, 0);
  // Copies the counts from the registers and inserts the missing status object at global 2, with
  // an empty name in the same place. Everything behind moves up by one, so device 2 starts at
  // global 3 with its own data.
  image.ShowConfiguration(true);
  EXPECT_EQ(image.PeekRegister(80 + 8), 1);
  EXPECT_EQ(image.Devices[1].ObjectCount, 1);
  EXPECT_EQ(image.TotalObjectCount(), 2 + 1 + 2 + 7);
  EXPECT_EQ(Object_At(image, 1), 1);
  EXPECT_EQ(image.PeekRegister(Record(image, 1, 0) + 2), 0);  // a zeroed record...
  EXPECT_EQ(image.PeekRegister(Record(image, 1, 0) + 4), Status_Lower_Low);  // ...preset as status object
  EXPECT_EQ(Object_At(image, 3), 5);  // device 2 follows unchanged
  EXPECT_EQ(image.ObjectNames[2], "");
  EXPECT_EQ(image.ObjectNames[3], "object 5");
}

TEST(QB1Image, StatusObjectsReadAsDiWithTheFixedLowerAddress) {
  TQB1_class image = Image_With({3, 2});
  Mark_Objects(image);
  image.PresetStatusObjects();
  for (int d = 0; d < 10; ++d) {
    const int32_t r = Record(image, d, 0);
    EXPECT_EQ(image.PeekRegister(r + 1) & 0xFF, 0) << d;
    // The lower address is split: its high byte is the high half of register 3 and its low word is
    // register 4. 0x87 and 0xA238 join to 0x87A238, which is 8888888. The low half of register 3
    // belongs to the upper address, so the preset has to leave it alone.
    const int32_t lower = ((image.PeekRegister(r + 3) >> 8) << 16) | image.PeekRegister(r + 4);
    EXPECT_EQ(lower, 8888888) << d;
  }
  // The rest of the record and the other objects stay.
  EXPECT_EQ(image.PeekRegister(Record(image, 0, 0) + 2), 1002);
  EXPECT_EQ(image.PeekRegister(Record(image, 0, 0) + 3) & 0xFF, 1003 & 0xFF);
  EXPECT_EQ(image.PeekRegister(Record(image, 0, 1) + 4), 1014);
}

TEST(QB1Image, PresetLeavesTheFormulaAreaAloneWhenTheLastDeviceHasNoObjects) {
  TQB1_class image(10);
  // With no objects, device 9's first record would begin exactly where the formula area starts.
  // Presetting it without looking at the count would overwrite offsets 1 and 4 of the first
  // formula record, the two registers filled below.
  image.Devices[9].ObjectCount = 0;  // as a read can leave it before the show
  const int32_t formula_area = image.First_Object_Register() + 8 * image.TotalObjectCount();
  Set(image, formula_area + 1, 0x0102);
  Set(image, formula_area + 4, 0x1234);
  image.PresetStatusObjects();
  EXPECT_EQ(image.PeekRegister(formula_area + 1), 0x0102);
  EXPECT_EQ(image.PeekRegister(formula_area + 4), 0x1234);
}

// ------------------------------------------------- showing the image

TEST(QB1Image, ShowConfigurationCopiesTheDeviceRecordsAndDrawsInOrder) {
  TQB1_class image(10);
  RecordingView view;
  RecordingErrors errors;
  image.Attach(&view, &errors, nullptr);
  // Port p's block starts at 16 * p, and its register 8 holds the protocol in the low byte, so
  // 0x1203 reads as protocol 3.
  Set(image, 16 * 2 + 8, 0x1203);  // port 2: IEC 103 downlink, high byte kept
  Set(image, 80 + 8 * 4 + 5, 1);   // device 4 on port 2
  // A port number beyond the four ports is copied unchanged and does not fail; the device simply
  // does not count as IEC 103.
  Set(image, 80 + 8 * 5 + 5, 500);
  image.ShowConfiguration(true);
  EXPECT_EQ(image.PortProtocol[1], 3);
  EXPECT_EQ(image.Devices[4].Port, 1);
  EXPECT_EQ(image.Devices[5].Port, 500);
  EXPECT_TRUE(image.Is_Iec103_Device(4));
  EXPECT_FALSE(image.Is_Iec103_Device(5));
  // Colours come last, after the general block, the ports and the devices. Objects are not drawn
  // by this call.
  std::vector<std::string> expected = {"general", "port 1", "port 2", "port 3", "port 4"};
  for (int d = 0; d < 10; ++d) expected.push_back("device " + std::to_string(d));
  expected.push_back("colours");
  EXPECT_EQ(view.calls, expected);
  EXPECT_TRUE(errors.labels.empty());
}

struct LayoutCase {
  const char* name;
  std::vector<int32_t> counts;  // count registers of devices 0..
  std::string box;
};

class LayoutRefused : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutRefused, ReportsError002NamingTheDeviceAndInsertsNothing) {
  TQB1_class image(28);
  RecordingErrors errors;
  image.Attach(nullptr, &errors, nullptr);
  for (size_t d = 0; d < GetParam().counts.size(); ++d)
    Set(image, 80 + 8 * static_cast<int32_t>(d), static_cast<uint16_t>(GetParam().counts[d]));
  // A zero count normally leads to an inserted status object. Comparing the registers afterwards
  // shows that the layout check runs before such an insertion; the total of 28 shows that the
  // device copies were not replaced by the bad counts either.
  Set(image, 80 + 8 * 27, 0);  // would get a status object
  const std::vector<uint16_t> registers = image.Registers;
  EXPECT_FALSE(image.Check_Layout().Ok());
  image.ShowConfiguration(true);
  EXPECT_EQ(errors.labels, std::vector<std::string>{"ERROR 002"});
  EXPECT_EQ(errors.boxes, std::vector<std::string>{"Error 002 | " + GetParam().box});
  EXPECT_EQ(image.Registers, registers);
  EXPECT_EQ(image.TotalObjectCount(), 28);
}

// Messages number devices from 1, and the first device that breaks a rule is named. In the last
// case that is the fourth one, where the running size passes the bound, not the small fifth device
// behind it.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutRefused,
    testing::Values(LayoutCase{"object_rows_alias", {1, 1, 2049}, "Device 3: 2049 objects, a device holds at most 2048"},
                    LayoutCase{"absurd_count", {65535}, "Device 1: 65535 objects, a device holds at most 2048"},
                    LayoutCase{"area_past_the_bound",
                               {2048, 2048, 2048, 2048, 10},
                               "Device 4: 2048 objects do not fit the register image"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QB1Image, CheckLayoutTakesACountBeingEntered) {
  TQB1_class image(10);
  EXPECT_EQ(image.Check_Layout().Message, "");
  // The two arguments replace one device's count for this check, so a value can be judged before
  // it is written to the registers. 2048 is the largest count accepted, and an empty message means
  // that the layout fits.
  EXPECT_EQ(image.Check_Layout(2, 2048).Message, "");
  EXPECT_EQ(image.Check_Layout(2, 2049).Message, "Device 3: 2049 objects, a device holds at most 2048");
}

// A view that fails while it draws.
struct FailingView : TQB1View {
  // Throws in the last drawing step, so the failure arises after the other parts have been drawn.
  // The handler must still turn it into a label and a message box and not let it escape.
  void Colour_Tables() override { throw std::runtime_error("grid gone"); }
};

TEST(QB1Image, AnyOtherFailureOfTheShowIsError002WithItsMessage) {
  TQB1_class image(10);
  FailingView view;
  RecordingErrors errors;
  image.Attach(&view, &errors, nullptr);
  image.ShowConfiguration(true);
  EXPECT_EQ(errors.labels, std::vector<std::string>{"ERROR 002"});
  EXPECT_EQ(errors.boxes, std::vector<std::string>{"Error 002 | grid gone"});
}

TEST(QB1Image, AFormulaAreaThatDoesNotDecodeIsError001) {
  TQB1_class image(10);
  rpn_class_type parser;
  formula_class formulas(parser);
  RecordingErrors errors;
  // Both sides have to be attached: the image calls the table to decode the formulas, and the
  // table reads them from the image.
  image.Attach(nullptr, &errors, &formulas);
  formulas.Attach(&image, nullptr);
  const int32_t f = image.First_Object_Register() + 8 * image.TotalObjectCount();
  Set(image, 9, 1);
  Set(image, 10, 1);
  // One record of 8 registers comes first, so the single instruction starts at f + 8. It cannot be
  // turned back into formula text, and the row receives an error text instead.
  Set(image, f + 8, (1 << 8) | 1);  // formula 1: a store
  Set(image, f + 9, 0);
  Set(image, f + 10, 0);
  image.ShowConfiguration(false);
  // A formula failure gives the label alone, without a message box, unlike error 002.
  EXPECT_EQ(errors.labels, std::vector<std::string>{"ERROR 001"});
  EXPECT_TRUE(errors.boxes.empty());
  ASSERT_EQ(formulas.Count(), 1);
  EXPECT_TRUE(formulas.Rows[0].Formula.starts_with("Error: ")) << formulas.Rows[0].Formula;
}

TEST(QB1Image, ShowObjectsSetsTheShownDeviceAndSaysWhenThereAreNone) {
  TQB1_class image = Image_With({3, 2});
  RecordingView view;
  image.Attach(&view, nullptr, nullptr);
  // The result is the number of rows shown. For device 1 the view receives the first global object
  // 3, 2 rows and the selection; for -1 it receives all 3 + 2 + 8 = 13 objects.
  EXPECT_EQ(image.ShowObjects(1, 2), 2);
  EXPECT_EQ(image.CurrentDeviceIndex(), 1);
  EXPECT_EQ(image.ObjectsShown, 1);
  EXPECT_EQ(image.ShowObjects(-1, -1), 13);
  EXPECT_EQ(image.CurrentDeviceIndex(), -1);
  // An empty device is still passed to the view, with 0 rows and the place where its objects would
  // start, 3 + 2 + 1 + 1 = 7. ObjectsShown then goes to 0, although the shown device did change.
  image.Devices[4].ObjectCount = 0;
  EXPECT_EQ(image.ShowObjects(4, -1), 0);
  EXPECT_EQ(image.ObjectsShown, 0);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"objects 1 3 2 2", "objects -1 0 13 -1", "objects 4 7 0 -1"}));
}

// ----------------------------------------------------------- duplicates

TEST(QB1Duplicates, UpperAddressesClashAnywhereLowerOnlyWithinADevice) {
  TQB1_class image = Image_With({3, 3});
  Set_Upper(image, 0, 1, 100);
  Set_Upper(image, 1, 2, 100);  // another device: still a duplicate
  Set_Lower(image, 0, 1, 55);
  Set_Lower(image, 1, 1, 55);  // another device: no duplicate
  Set_Lower(image, 1, 2, 77);
  Set_Type(image, 0, 2, 3);
  Set_Lower(image, 0, 2, 1);
  Set_Lower(image, 0, 0, 1);  // the same device, another type: a duplicate
  image.CheckDuplicates();
  const DupClass& dup = image.Duplicates;
  EXPECT_TRUE(dup.IsUpperDuplicate(0, 1));
  EXPECT_TRUE(dup.IsUpperDuplicate(1, 2));
  // With device -1 the index is global: 5 is object 2 of device 1, the same object as in the check
  // before.
  EXPECT_TRUE(dup.IsUpperDuplicate(-1, 5));
  EXPECT_FALSE(dup.IsLowerDuplicate(0, 1));
  EXPECT_FALSE(dup.IsLowerDuplicate(1, 1));
  EXPECT_TRUE(dup.IsLowerDuplicate(0, 2));
  EXPECT_TRUE(dup.IsLowerDuplicate(0, 0));
  // The zero upper addresses of the other objects clash among themselves.
  EXPECT_TRUE(dup.IsUpperDuplicate(0, 0));
}

TEST(QB1Duplicates, LowerAddressColourSaysWhatTheCellMeans) {
  TQB1_class image = Image_With({3, 3, 3});
  Set(image, 16 * 3 + 8, 3);       // port 3: IEC 103
  Set(image, 80 + 8 * 2 + 5, 2);   // device 2 on port 3
  // The colours depend on the device copies for port and protocol, so the raw registers have to be
  // taken over before the addresses are judged.
  image.ShowConfiguration(true);
  Set_Lower(image, 0, 1, 9);
  Set_Lower(image, 0, 2, 9);
  Set_Lower(image, 1, 1, 5);
  // Both objects get the same lower address, yet the expected colour is silver: for a device
  // without lower addresses the duplicate mark must not show.
  Set_Lower(image, 2, 1, 4);
  Set_Lower(image, 2, 2, 4);
  image.CheckDuplicates();
  const DupClass& dup = image.Duplicates;
  EXPECT_EQ(dup.LowerAddressColour(0, 0), TQB1Colour::Silver);  // status object
  EXPECT_EQ(dup.LowerAddressColour(0, 1), TQB1Colour::Yellow);
  EXPECT_EQ(dup.LowerAddressColour(1, 1), TQB1Colour::White);
  EXPECT_EQ(dup.LowerAddressColour(2, 1), TQB1Colour::Silver);  // IEC 103: no lower address
  EXPECT_EQ(dup.LowerAddressColour(-1, 3), TQB1Colour::Silver);  // device 1's status object
  EXPECT_EQ(dup.LowerAddressColour(-1, 2), TQB1Colour::Yellow);
}

// The marks as the pairwise scan of every pair gives them.
std::vector<uint8_t> Pairwise_Marks(const std::vector<int32_t>& keys) {
  std::vector<uint8_t> marks(keys.size(), 0);
  for (size_t i = 1; i < keys.size(); ++i)
    for (size_t j = i; j-- > 0;)
      if (keys[i] == keys[j]) marks[i] = marks[j] = 1;
  return marks;
}

TEST(QB1Duplicates, CheckAllGivesThePairwiseMarksFarPastTheOldTables) {
  // 3,000 objects over 28 devices, addresses from a small range so that
  // duplicates are many (the old tables held 999 objects).
  std::mt19937 random(7919);
  DupClass dup;
  std::vector<int32_t> counts(28, 0);
  int32_t total = 0;
  for (int d = 0; d < 28; ++d) {
    counts[static_cast<size_t>(d)] = 50 + static_cast<int32_t>(random() % 100);
    dup.SetDeviceCount(d, counts[static_cast<size_t>(d)]);
    total += counts[static_cast<size_t>(d)];
  }
  std::vector<int32_t> upper(static_cast<size_t>(total)), lower_keys(static_cast<size_t>(total));
  int32_t g = 0;
  for (int d = 0; d < 28; ++d)
    for (int32_t k = 0; k < counts[static_cast<size_t>(d)]; ++k, ++g) {
      // A third of the objects get bit 16 set on top of an address below 4000. Addresses 5 and
      // 0x10005 share their low 16 bits but must not clash, so comparing less than the full
      // address would fail here.
      upper[static_cast<size_t>(g)] = static_cast<int32_t>(random() % 4000) | (k % 3 == 0 ? 0x10000 : 0);
      const auto lower = static_cast<int32_t>(random() % 120);
      // Lower addresses stay below 120, so multiplying the device by 1000 keeps the devices apart
      // and lets one list express "same device and same address". The third argument given to
      // SetLowerAddress is left out of the key because it must not influence the result.
      lower_keys[static_cast<size_t>(g)] = d * 1000 + lower;
      dup.SetUpperAddress(g, upper[static_cast<size_t>(g)]);
      dup.SetLowerAddress(g, lower, k % 7);
    }
  dup.CheckAll();
  const auto upper_marks = Pairwise_Marks(upper), lower_marks = Pairwise_Marks(lower_keys);
  for (int32_t i = 0; i < total; ++i) {
    ASSERT_EQ(dup.IsUpperDuplicate(-1, i), upper_marks[static_cast<size_t>(i)] != 0) << i;
    ASSERT_EQ(dup.IsLowerDuplicate(-1, i), lower_marks[static_cast<size_t>(i)] != 0) << i;
  }
}

struct UpperUpdate {
  const char* name;
  std::vector<int32_t> addresses;  // of objects 0..4, one device
  int32_t index;
  int32_t address;
  std::vector<bool> marks;
};

class UpperTransition : public testing::TestWithParam<UpperUpdate> {};

TEST_P(UpperTransition, MarksFollowTheOldAndTheNewAddress) {
  DupClass dup;
  dup.SetDeviceCount(0, 5);
  for (int32_t i = 0; i < 5; ++i) dup.SetUpperAddress(i, GetParam().addresses[static_cast<size_t>(i)]);
  // Establishes the marks that the single update then has to correct; without it the cases would
  // start with no marks to clear.
  dup.CheckAll();
  dup.UpdateUpper(0, GetParam().index, GetParam().address);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(dup.IsUpperDuplicate(0, i), GetParam().marks[static_cast<size_t>(i)]) << i;
}

// An update touches two groups, the one left and the one joined. Leaving a pair frees the
// remaining partner, but leaving a triple does not, since two objects still share the address.
// Moving from address 1 to 4 clears object 0 and marks objects 1 and 4. Storing the same address
// again must not lose the pair's marks.
INSTANTIATE_TEST_SUITE_P(
    Table, UpperTransition,
    testing::Values(
        UpperUpdate{"leaving_a_pair_clears_the_partner", {1, 2, 2, 3, 4}, 2, 9, {false, false, false, false, false}},
        UpperUpdate{"leaving_a_triple_keeps_the_others", {1, 2, 2, 2, 4}, 2, 9, {false, true, false, true, false}},
        UpperUpdate{"joining_marks_both", {1, 2, 3, 4, 5}, 0, 5, {true, false, false, false, true}},
        UpperUpdate{"moving_between_pairs", {1, 1, 2, 3, 4}, 1, 4, {false, true, false, false, true}},
        UpperUpdate{"same_address_again", {1, 1, 2, 3, 4}, 1, 1, {true, true, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QB1Duplicates, UpdateLowerRechecksTheDeviceAndFindsTheDeviceOfAGlobalIndex) {
  DupClass dup;
  dup.SetDeviceCount(0, 3);
  dup.SetDeviceCount(1, 3);
  for (int32_t i = 0; i < 6; ++i) dup.SetLowerAddress(i, 10 + i, 0);
  dup.CheckAll();
  // Addresses start as 10 to 15, so global 4, device 1's object 1, already holds 14. The other
  // value passed here differs from that object's, and the two still clash.
  dup.UpdateLower(-1, 5, 6, 14);  // global 5 is device 1's object 2; 14 is its object 1's
  EXPECT_TRUE(dup.IsLowerDuplicate(1, 1));
  EXPECT_TRUE(dup.IsLowerDuplicate(1, 2));
  dup.UpdateLower(0, 2, 0, 14);  // another device: no clash with device 1
  EXPECT_FALSE(dup.IsLowerDuplicate(0, 2));
  // Moving object 2 back to 15 must also clear the mark of object 1, which was not itself updated.
  // That is why the whole device has to be checked again.
  dup.UpdateLower(1, 2, 0, 15);
  EXPECT_FALSE(dup.IsLowerDuplicate(1, 1));
}

// ------------------------------------------------------- codes and texts

TEST(QB1Codes, PortProtocolsNineAndElevenSitAtItemsEightAndNine) {
  ASSERT_EQ(Port_Protocol_Items().size(), 10u);
  for (int code : {0, 1, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(Port_Protocol_Item(code), code);
  EXPECT_EQ(Port_Protocol_Item(9), 8);
  EXPECT_EQ(Port_Protocol_Item(11), 9);
  EXPECT_FALSE(Port_Protocol_Item(8));
  EXPECT_FALSE(Port_Protocol_Item(10));
  EXPECT_EQ(Port_Protocol_Code(8), 9);
  EXPECT_EQ(Port_Protocol_Code(9), 11);
  EXPECT_STREQ(Port_Protocol_Items()[9], "EVS-EN 62056-21:2003; down");
  EXPECT_STREQ(Port_Protocol_Items()[6], "DNP 3.0;up");
}

TEST(QB1Codes, ModesDependOnThePort) {
  EXPECT_EQ(Mode_Items(1).size(), 3u);
  EXPECT_EQ(Mode_Items(2).back(), "RS 485");
  EXPECT_EQ(Mode_Items(4).back(), "GSM modem");
  // RS 485 is recognised under two codes, 0x8000 and 3, but Mode_Code writes 0x8000. An image read
  // with 3 therefore comes back with the other code once the item is stored. Ports without that
  // item, such as port 1, do not accept the code.
  EXPECT_EQ(Mode_Item(2, 0x8000), 3);
  EXPECT_EQ(Mode_Item(2, 3), 3);
  EXPECT_FALSE(Mode_Item(1, 3));
  EXPECT_EQ(Mode_Item(4, 4), 4);
  EXPECT_FALSE(Mode_Item(2, 4));
  EXPECT_EQ(Mode_Code(3), 0x8000);
  EXPECT_EQ(Mode_Code(4), 4);
  EXPECT_STREQ(Baud_Items()[0], "default (9600)");
  EXPECT_STREQ(Parity_Items()[2], "EVEN");
}

TEST(QB1Codes, ObjectTypesKeepTheirListOrder) {
  const std::vector<std::string> items(Object_Type_Items().begin(), Object_Type_Items().end());
  EXPECT_EQ(items, (std::vector<std::string>{"DI", "AI16", "AI32FLOAT", "DO", "CNT", "DI_DOUBLE", "DO_INVERT", "DI_SINGLE"}));
  // Item index and type code differ from the sixth item on: DI_DOUBLE is item 5 with code 6, and
  // DI_SINGLE is item 7 with code 9. Code 5 has no item.
  EXPECT_EQ(Object_Type_Item(6), 5);
  EXPECT_EQ(Object_Type_Item(9), 7);
  EXPECT_FALSE(Object_Type_Item(5));
  // The way back is not one to one: items 3 and 6 share code 3, so the code alone cannot say which
  // of the two was chosen.
  EXPECT_EQ(Object_Type_Code(6), 3);  // DO_INVERT is DO with the invert flag
  // The two halves of the status objects' lower address 8888888, or 0x87A238. The high byte 0x87
  // is already shifted into the upper half of its register, hence 0x8700.
  EXPECT_EQ(Status_Lower_Low, 0xA238);
  EXPECT_EQ(Status_Lower_High, 0x8700);
  for (int code : {0, 3, 6, 9}) EXPECT_TRUE(Is_Two_State_Type(code));
  for (int code : {1, 2, 4, 5}) EXPECT_FALSE(Is_Two_State_Type(code));
}

}  // namespace
}  // namespace legacy
