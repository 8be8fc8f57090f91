// The QB1 register transfer against the real IEC master on a pty and the
// scripted station holding a QB1 at addresses 60416 + register: reads,
// writes of register ranges, and every way a transfer can fail.

#include "app/operator/reset_about_models.h"
#include "legacy/qb1/qb1_transfer.h"
#include "legacy/qb1/qb1_window_model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "concentrator/config/captions_file.h"
#include "legacy/devices/legacy_messages.h"
#include "legacy/devices/legacy_station_fixture.h"
#include "legacy/formula/qb1_image_fixture.h"

namespace legacy {
namespace {

using legacy_test::LegacyStationTest;
using testing_support::Scripted_Iec101_Slave;

// N = 20, three devices with objects.
TQB1_class Station_Image() {
  TQB1_class image = qb1_test::Image_With({4, 1, 3, 2}, 20);
  qb1_test::Set(image, qb1reg::Hardware_Version, 3);
  // The top bit is set along with the number 23, so the read must carry the full 16-bit word.
  qb1_test::Set(image, qb1reg::Program_Version, 0x8000 | 23);
  qb1_test::Set(image, qb1reg::Events_Depth, 500);
  // The window tests below refer to the addresses 1001 and 3001 in their formulas.
  qb1_test::Set_Object(image, 0, 1, 1001);
  qb1_test::Set_Object(image, 0, 2, 1002, 3);
  qb1_test::Set_Object(image, 2, 1, 3001);
  qb1_test::Set_Object(image, 3, 1, 4001);
  image.PresetStatusObjects();
  return image;
}

class Qb1Station : public LegacyStationTest {
 protected:
  // Stopping the GUI thread makes this thread the only one that runs hand-overs, so a test decides
  // when the image and the result lists change and can read them without a lock.
  void SetUp() override {
    LegacyStationTest::SetUp();
    conc::Reset_Message_Texts();
    // The test's own thread is the GUI thread: it runs the channel's
    // hand-overs between the timer's ticks.
    gui_thread->Stop();
    transfer.Install_Channel_Views();
  }
  void TearDown() override {
    // The transfer's events point into this fixture, so it is withdrawn before the base class
    // takes its own parts down.
    transfer.Withdraw();
    LegacyStationTest::TearDown();
  }
  // The window timer's second is 200 ms here; the hand-overs run at once.
  bool Run_Until_Idle() {
    // Hand-overs are pumped on each pass, but the timer ticks only after 200 ms, so waits that the
    // transfer counts in ticks pass five times faster than in real use.
    auto last_tick = std::chrono::steady_clock::now();
    return Tick_Until(
        [&] {
          gui.Run_Pending();
          if (std::chrono::steady_clock::now() - last_tick >= std::chrono::milliseconds(200)) {
            last_tick = std::chrono::steady_clock::now();
            transfer.Timer_Tick();
          }
        },
        [&] { return !transfer.Active(); }, std::chrono::milliseconds(5));
  }
  // Register 0 goes to the first QB1 address and the others follow in order, so the station
  // answers as if it held this image.
  void Seed(Scripted_Iec101_Slave& s, const TQB1_class& source) { s.Put_Parameter_Words(Qb1_First_Address, source.Registers); }

  // The registers written, by the addresses of the type 110 frames (any
  // address length), in order.
  std::vector<uint32_t> Written_Addresses(size_t ioa_len = 2) const {
    std::vector<uint32_t> out;
    for (const auto& f : Written_Frames()) {
      // 68 L L 68 C A | type vsq cot ca | elements
      if (f.size() < 12 || f[6] != 110) continue;
      // The low seven bits are the number of elements; the top bit of this octet is a separate
      // flag.
      const size_t count = f[7] & 0x7F;
      size_t at = 10;
      // An element is the address, two value octets and one qualifier. The last two octets of the
      // frame are the checksum and the end mark, so they are left out of the bound.
      for (size_t k = 0; k < count && at + ioa_len + 3 <= f.size() - 2; ++k) {
        uint32_t ioa = 0;
        // The address comes low octet first: register 3 is 60419, or EC03 in hex, and is sent as
        // 03 EC.
        for (size_t b = 0; b < ioa_len; ++b) ioa |= uint32_t{f[at + b]} << (8 * b);
        out.push_back(ioa - Qb1_First_Address);
        at += ioa_len + 3;
      }
    }
    return out;
  }

  // The read event below replaces this image's content, so a read test compares it with the image
  // the station was seeded with.
  TQB1_class image{20};
  std::vector<int> progress;
  bool bar_visible = false;
  // One entry per ended transfer, OK standing for an empty error. Comparing the whole list also
  // catches a transfer that reports its end twice.
  std::vector<std::string> finished;
  // Declared last, so it is built after the members its events use and destroyed before them.
  Qb1_Transfer transfer{Qb1_Transfer::Events{
      [this](int p) { progress.push_back(p); },
      [this](bool v) { bar_visible = v; },
      [this](std::vector<uint16_t> words) { return Apply_Qb1_Read(image, std::move(words)); },
      [this](bool, const std::string& error) { finished.push_back(error.empty() ? "OK" : error); },
      {}}};
};

TEST_F(Qb1Station, AReadAsksGroup16AndTakesTheWholeImageAtTheTermination) {
  const TQB1_class source = Station_Image();
  Start([&](auto& s) { Seed(s, source); });
  // The underscores are the unfilled places of the number box, and an empty message means the read
  // was accepted.
  ASSERT_EQ(transfer.Start_QB1_Read("1__").Message, "");
  EXPECT_TRUE(bar_visible);
  ASSERT_TRUE(Run_Until_Idle());
  ASSERT_EQ(finished, std::vector<std::string>{"OK"});
  EXPECT_EQ(image.Registers, source.Registers);
  EXPECT_FALSE(bar_visible);
  ASSERT_FALSE(progress.empty());
  // The highest value is checked and not the last one, so the bar may be set back once the read is
  // over.
  EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 100);
  bool qoi36 = false;
  // Type 100 is the interrogation command, and its qualifiers 21 to 36 ask for groups 1 to 16, so
  // group 16 is 20 + 16 = 36.
  for (const auto& r : slave->Requests()) qoi36 |= r.Variable && r.Type == 100 && !r.Info.empty() && r.Info[0] == 36;
  EXPECT_TRUE(qoi36);
  // The end must also free the shared transfer slot, or the next legacy transfer would be turned
  // away as busy.
  EXPECT_EQ(conc::Current_Legacy_Owner().Kind, conc::Legacy_Transfer_Kind::None);
  EXPECT_EQ(conc::Legacy_Transfers().QB1_Transfer_Active.load(), 0);
}

TEST_F(Qb1Station, AReadWhoseDeviceCountsDoNotFitKeepsTheImage) {
  TQB1_class source = Station_Image();
  // The transfer itself succeeds here; it is the count of 60000 objects for device 1 that makes
  // the received image unusable.
  qb1_test::Set(source, qb1reg::Device_Record(0) + qb1reg::Device_Object_Count, 60000);
  // The fixture's image is filled first, so keeping it can be told apart from never having touched
  // it.
  image = Station_Image();
  const std::vector<uint16_t> before = image.Registers;
  Start([&](auto& s) { Seed(s, source); });
  ASSERT_EQ(transfer.Start_QB1_Read("1").Message, "");
  ASSERT_TRUE(Run_Until_Idle());
  EXPECT_EQ(finished, std::vector<std::string>{"ERROR 002"});
  EXPECT_EQ(image.Registers, before);
}

// Both ends of a range are included, so {3, 3} is one register.
struct Write_Case {
  const char* name;
  std::vector<Qb1_Range> steps;
};

class Qb1StationWrite : public Qb1Station, public testing::WithParamInterface<Write_Case> {};

TEST_P(Qb1StationWrite, WritesEveryRangeInOrderAsCopiedAtTheStart) {
  image = Station_Image();
  Start();
  const std::vector<Qb1_Range>& steps = GetParam().steps;
  ASSERT_EQ(transfer.Start_QB1_Write("001", steps, image).Message, "");
  // An edit after the start never reaches the device.
  const std::vector<uint16_t> sent = image.Registers;
  // Register 50 lies in the general range and the link address in the device range, so a write
  // that read the live image would send one of these values.
  qb1_test::Set(image, 50, 0x5555);
  qb1_test::Set(image, qb1reg::Device_Record(0) + qb1reg::Device_Link_Address, 0x7777);
  ASSERT_TRUE(Run_Until_Idle());
  EXPECT_EQ(finished, std::vector<std::string>{"OK"});
  std::vector<uint32_t> expected;
  for (const Qb1_Range& r : steps)
    for (int32_t k = r.First; k <= r.Last; ++k) expected.push_back(static_cast<uint32_t>(k));
  // Comparing the full list proves the order, and that no register is skipped or sent twice.
  EXPECT_EQ(Written_Addresses(), expected);
  const auto store = slave->Parameter_Words();
  for (uint32_t r : expected) {
    // A range may run past the end of the image; the registers beyond it are expected as 0.
    const uint16_t want = r < sent.size() ? sent[r] : 0;
    ASSERT_EQ(store.at(Qb1_First_Address + r), want) << "register " << r;
  }
  for (const auto& f : Written_Frames()) {
    if (f[6] != 110) continue;
    // Packing stops after the element that reaches frame position 111.
    EXPECT_LT(f.size() - 2 - 5, 111u);
    EXPECT_EQ(f[8], 6);              // activation
    // With a two-octet address the first element starts at 10 and its value at 12, which puts the
    // qualifier at 14.
    EXPECT_EQ(f[14], 0x60);          // QPM of the first element
  }
  EXPECT_EQ(conc::Current_Legacy_Owner().Kind, conc::Legacy_Transfer_Kind::None);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, Qb1StationWrite,
    testing::Values(Write_Case{"general", {{3, 73}}},
                    Write_Case{"devices_objects_formulas", {{80, 239}, {240, 319}, {320, 540}}},
                    Write_Case{"one_register", {{3, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qb1Station, ThreeOctetAddressesCarryRegistersAboveTheTwoOctetRange) {
  testing_support::Slave_Config config;
  // The station and the controller record must agree on the address length, or neither could parse
  // the other's frames.
  config.Ioa_Len = 3;
  conc::Channels[1].Controllers[1].IOA_Len = 3;
  image = Station_Image();
  qb1_test::Set(image, 5200, 0x1234);
  Start({}, config);
  ASSERT_EQ(transfer.Start_QB1_Write("1", {{5195, 5205}}, image).Message, "");
  ASSERT_TRUE(Run_Until_Idle());
  EXPECT_EQ(finished, std::vector<std::string>{"OK"});
  EXPECT_EQ(slave->Parameter_Words().at(Qb1_First_Address + 5200), 0x1234);
  // Two octets reach register 65535 - 60416 = 5119 at most. Register 5200 is address 65616, which
  // would wrap round to 80.
  EXPECT_GT(Qb1_First_Address + 5200, 65535u);
  // The frames must be taken apart with the same three-octet length, as the default of two would
  // misplace each element.
  const auto written = Written_Addresses(3);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), 5195u);
  EXPECT_EQ(written.back(), 5205u);
}

// A case either is refused at once, with posts false, or starts and fails later through the
// finished event. The expected text is the error string, or the numbered message when that string
// is empty.
struct Failure_Case {
  const char* name;
  std::string box;
  std::function<void(Qb1Station&)> arrange;  // before the channel starts, or after it with `after_start`
  std::string error;  // empty: message item
  int item;
  bool posts;
  bool after_start = false;
  // The transfer ends on its own before the hour's abandon: its ticks keep
  // the real pace until it does, however slowly the channel writes.
  bool ends_before_abandon = false;
};

class Qb1StationFailure : public Qb1Station, public testing::WithParamInterface<Failure_Case> {
 public:
  // The case functions receive the base fixture and cast it to this class, which holds because the
  // suite's tests are built on it. Both helpers act on the running station, so their cases set
  // after_start.
  void Silence() { slave->Set_Silent(true); }
  void Withhold_Echoes() { slave->Set_Parameter_Echo(Scripted_Iec101_Slave::Parameter_Echo::None); }
};

TEST_P(Qb1StationFailure, AFailedWriteSaysWhyKeepsTheImageAndLeavesNothingRunning) {
  const Failure_Case& c = GetParam();
  image = Station_Image();
  const std::vector<uint16_t> before = image.Registers;
  // Changes to the channel table are made before the channel starts; the cases that need a running
  // station or channel wait for the second call.
  if (c.arrange && !c.after_start) c.arrange(*this);
  Start();
  if (c.arrange && c.after_start) c.arrange(*this);
  const std::string want = c.error.empty() ? Legacy_Message(c.item) : c.error;
  // Two ranges of 71 and 160 registers, so there is more than one step left when the failure
  // comes.
  const std::string posted = transfer.Start_QB1_Write(c.box, {{3, 73}, {80, 239}}, image).Message;
  // A refusal comes back as the return value, and no transfer may have been started by then.
  if (!c.posts) {
    EXPECT_EQ(posted, want);
    EXPECT_FALSE(transfer.Active());
  } else {
    ASSERT_EQ(posted, "");
    // Ticked by hand: the scaled clock runs the hour through at once, once
    // the channel has had its time to write. A transfer that must end
    // before the abandon is paced to its end (the ticks that count its
    // wait for the confirmation start only once the channel has written
    // the last register, which a loaded machine may take long to do),
    // within a bound far above that.
    const auto pace_bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // One tick more than the abandon count is allowed, so a transfer that never ends leaves the
    // loop and fails on the empty result list.
    for (int t = 0; t <= Qb1_Abandon_Ticks && transfer.Active(); ++t) {
      gui.Run_Pending();
      transfer.Timer_Tick();
      // The first 40 ticks take about two seconds. After that the ticks run without a pause,
      // unless the case must end by its own shorter wait.
      if (t < 40 || (c.ends_before_abandon && std::chrono::steady_clock::now() < pace_bound))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Exactly one result is expected, so a failure reported again by a later tick would show here.
    EXPECT_EQ(finished, std::vector<std::string>{want});
  }
  EXPECT_EQ(image.Registers, before);
  EXPECT_FALSE(bar_visible);
  // Both flags are shared with the channel, and one left set would block or confuse the following
  // transfer.
  EXPECT_EQ(conc::Legacy_Transfers().QB1_Write_Pending.load(), 0);
  EXPECT_EQ(conc::Legacy_Transfers().QB1_Transfer_Active.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Qb1StationFailure,
    testing::Values(
        Failure_Case{"silent_station", "1", [](Qb1Station& t) { static_cast<Qb1StationFailure&>(t).Silence(); }, "", 281, true, true},
        Failure_Case{"last_confirmation_withheld", "1",
                     [](Qb1Station& t) { static_cast<Qb1StationFailure&>(t).Withhold_Echoes(); }, "", 280, true, true, true},
        Failure_Case{"empty_number", "___", {}, "", 275, false},
        Failure_Case{"unknown_number", "42_", {}, "Control nr.42 not found", 0, false},
        Failure_Case{"slot_not_answering", "9",
                     [](Qb1Station&) {
                       conc::TControllerRec& c = conc::Channels[1].Controllers[2];
                       // Copying the working record keeps the slot valid in other respects, so the
                       // number is found and the write starts. The station does not answer at
                       // address 9, hence the same message as for a silent one.
                       c = conc::Channels[1].Controllers[1];
                       c.Number = 9;
                       c.Link_Addr = 9;
                       c.ASDU_Addr = 9;
                     },
                     "", 281, true},
        Failure_Case{"number_only_on_a_non_iec_channel", "33",
                     [](Qb1Station&) {
                       // The number 33 exists and is in use, but on a Modbus channel, so the
                       // search must pass over it.
                       conc::TChannelRec& ch = conc::Channels[2];
                       ch.Number = 2;
                       ch.Protocol = conc::TChannelProtocol::Modbus;
                       ch.In_Use = 1;
                       ch.Controllers[1].Number = 33;
                       ch.Controllers[1].In_Use = 1;
                     },
                     "Control nr.33 not found", 0, false},
        Failure_Case{"another_legacy_transfer_running", "1",
                     [](Qb1Station&) {
                       // Another kind of transfer takes the shared slot first, and the QB1 write
                       // must then be refused with the busy text.
                       ASSERT_EQ(conc::Post_Legacy_Transfer(conc::Legacy_Transfer_Kind::Converter, 1, true).Result,
                                 conc::Legacy_Post_Result::Posted);
                     },
                     Qb1_Busy_Text, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qb1Station, AWriteAfterAnAbandonedReadRuns) {
  image = Station_Image();
  Start([&](auto& s) { Seed(s, Station_Image()); });
  // The silence starts before the read is posted, so no part of the image can arrive.
  slave->Set_Silent(true);
  ASSERT_EQ(transfer.Start_QB1_Read("1").Message, "");
  // Nothing here waits on the station, so the ticks run straight through to the abandon.
  for (int t = 0; t <= Qb1_Abandon_Ticks && transfer.Active(); ++t) transfer.Timer_Tick();
  EXPECT_EQ(finished, std::vector<std::string>{Legacy_Message(281)});
  slave->Set_Silent(false);
  // The transfer gives up on this side first, and the channel frees the slot in its own time. A
  // write posted before that would be refused as busy.
  ASSERT_TRUE(Eventually([] { return conc::Current_Legacy_Owner().Kind == conc::Legacy_Transfer_Kind::None; }));
  // The silence has also cost the controller its contact, so the write waits until the channel has
  // it back.
  ASSERT_TRUE(Eventually([] { return conc::Channels[1].Controllers[1].State.load() == conc::State_In_Contact; }));
  // Drops the abandoned read's entry so that the last check sees the write's result alone.
  finished.clear();
  ASSERT_EQ(transfer.Start_QB1_Write("1", {{3, 73}}, image).Message, "");
  ASSERT_TRUE(Run_Until_Idle());
  EXPECT_EQ(finished, std::vector<std::string>{"OK"});
  // Registers 3 to 73, both included: 73 - 3 + 1 = 71, with nothing left over from the abandoned
  // read.
  EXPECT_EQ(Written_Addresses().size(), 71u);
}

}  // namespace
}  // namespace legacy

namespace legacy {
namespace {

// The window's model end to end: the controller is QB1 number 7, the
// reset goes through the concentrator's reset dialog model.
class Qb1WindowStation : public Qb1Station {
 protected:
  void SetUp() override {
    Qb1Station::SetUp();
    // The controller gets the number that the window's box holds below; without it the search for
    // number 7 would fail.
    conc::Channels[1].Controllers[1].Number = 7;
    // The window shares the fixture's formula table, so tests can look at the rows it rebuilds.
    window = std::make_unique<TQB1_form_model>(formulas, 20, Services());
    window->Install_Channel_Views();
    window->Number_Box = "7__";
    window->FormShow(settings);
  }
  void TearDown() override {
    // The window owns a transfer of its own, which must be let go before the base fixture ends the
    // channel.
    window->Withdraw_Transfer();
    Qb1Station::TearDown();
  }
  TQB1_form_model::Services Services() {
    TQB1_form_model::Services s;
    // The reset takes the operator's route, number and code typed into the dialog and then sent,
    // so a test sees it arrive at the station as a real command.
    s.Send_Reset = [this](const std::string& number, const std::string& code) {
      reset_dialog.Set_Number_Text(number);
      reset_dialog.Set_Code_Text(code);
      reset_dialog.Send();
    };
    s.Settings = &settings;
    return s;
  }
  // Same pace as Run_Until_Idle, but it ticks the window, whose transfer is separate from the base
  // fixture's.
  bool Window_Idle() {
    auto last_tick = std::chrono::steady_clock::now();
    return Tick_Until(
        [&] {
          gui.Run_Pending();
          if (std::chrono::steady_clock::now() - last_tick >= std::chrono::milliseconds(200)) {
            last_tick = std::chrono::steady_clock::now();
            window->Timer_Tick();
          }
        },
        [&] { return !window->Transfer_Running(); }, std::chrono::milliseconds(5));
  }

  Qb1_Settings settings;
  conc::TResetControllerModel reset_dialog;
  rpn_class_type parser;
  // Built on the parser, so it must be declared after it. The window comes last because it uses
  // the formulas and the settings, and it is destroyed before them.
  formula_class formulas{parser};
  std::unique_ptr<TQB1_form_model> window;
};

TEST_F(Qb1WindowStation, AReadFillsTheImageRebuildsTheFormulasAndNamesTheCaption) {
  TQB1_class source = Station_Image();
  // Two formulas compiled into the source's formula area.
  rpn_class_type p;
  formula_class f(p);
  f.Attach(&source, nullptr);
  f.SetCount(2);
  f.Rows[0].Formula = "@1001+1";
  f.Rows[1].Formula = "@3001";
  f.Rows[1].FormulaType = 2;
  // Writes the formulas into the source's registers and returns where they end, so the station is
  // seeded with a compiled image.
  const int32_t end = f.CompileToRegisters();
  ASSERT_GT(end, source.First_Object_Register());
  Start([&](auto& s) { Seed(s, source); });
  // The button only asks; the transfer starts with the confirmation that follows.
  window->Read_Button();
  window->Confirm_Ok();
  EXPECT_TRUE(window->Progress_Visible);
  ASSERT_TRUE(Window_Idle());
  // A single dash is what the label shows when there is no error.
  EXPECT_EQ(window->Error_Label, "-");
  EXPECT_EQ(window->Image.Registers, source.Registers);
  EXPECT_EQ(window->Caption(), "QB1: Setup from QB1 nr. 7");
  // The fixture's table started apart from the source's, so these two rows can only have been
  // rebuilt from the registers read.
  ASSERT_EQ(formulas.Count(), 2);
  EXPECT_EQ(formulas.Rows[1].FormulaType, 2);
  EXPECT_EQ(window->Progress, 0);
  EXPECT_FALSE(window->Progress_Visible);
  EXPECT_EQ(window->Events_Depth_Label(), "500");
}

TEST_F(Qb1WindowStation, TheTablesTakeNoEntryWhileAReadRuns) {
  TQB1_class source = Station_Image();
  Start([&](auto& s) { Seed(s, source); });
  window->Read_Button();
  window->Confirm_Ok();
  // Guards the test itself: if the read had already ended, the entries below would rightly be
  // accepted.
  ASSERT_TRUE(window->Transfer_Running());
  const std::vector<uint16_t> before = window->Image.Registers;
  window->Port_Table.Enter(Qb1_Port_Table::Link_Address, 0, "77");
  window->Device_Table.Enter(0, Qb1_Device_Table::Port, "3");
  window->Show_Device(0);
  window->Object_Table.Enter(0, Qb1_Object_Table::Upper_Address, "77");
  window->Excel_Import(std::filesystem::path("objects.xlsx"));
  EXPECT_EQ(window->Image.Registers, before);
  // The sum is zero only if no refused entry left a change mark or a pending reset behind.
  EXPECT_EQ(window->GeneralChanged + window->DevicesChanged + window->ObjectsChanged + window->ResetPending, 0);
  EXPECT_FALSE(window->Excel.Visible);
  ASSERT_TRUE(Window_Idle());
  // The image is the station's in full, with none of the refused entries mixed in.
  EXPECT_EQ(window->Image.Registers, source.Registers);
  window->Port_Table.Enter(Qb1_Port_Table::Link_Address, 0, "77");
  // The same entry is taken once the read is over. The first column belongs to port block 1, and
  // the link address is stored one lower than typed, 77 as 76.
  EXPECT_EQ(window->Image.PeekRegister(qb1reg::Port_Block(1) + qb1reg::Port_Link_Address), 76);
}

TEST_F(Qb1WindowStation, DownloadAllWritesTheCompiledImageResetsAndClearsTheFlags) {
  window->Image = Station_Image();
  // The window's image has just been replaced by assignment, so the image, window and formula
  // table are linked to each other again before anything is compiled.
  window->Image.Attach(nullptr, window.get(), &formulas);
  formulas.Attach(&window->Image, window.get());
  formulas.SetCount(1);
  formulas.Rows[0].Formula = "@1001+@3001";
  // Set beforehand so that the check after the download can see them cleared.
  window->Mark_Changed(window->FormulasChanged);
  window->Mark_Changed(window->DevicesChanged);
  Start();
  window->Download_All_Button();
  EXPECT_EQ(window->Confirm.Ok_Caption, "Download");
  window->Confirm_Ok();
  ASSERT_TRUE(Window_Idle());
  EXPECT_EQ(window->Error_Label, "-");
  const auto store = slave->Parameter_Words();
  // The download starts at register 3 and runs to the end of the compiled image, formulas
  // included.
  for (int32_t r = 3; r < window->Image.Register_Count(); ++r)
    ASSERT_EQ(store.at(Qb1_First_Address + static_cast<uint32_t>(r)), window->Image.PeekRegister(r)) << r;
  // The station holds no value for register 2, which shows that the write did not begin below 3.
  EXPECT_EQ(store.count(Qb1_First_Address + 2), 0u);
  EXPECT_EQ(window->FormulasChanged + window->DevicesChanged + window->ResetPending, 0);
  // The reset: type 105, qualifier 2.
  ASSERT_TRUE(Eventually([&] {
    // The reset is a separate command after the write, so the station's requests are polled until
    // it turns up.
    for (const auto& r : slave->Requests())
      if (r.Variable && r.Type == 105 && !r.Info.empty() && r.Info[0] == 2) return true;
    return false;
  }));
}

TEST_F(Qb1WindowStation, AWriteThatTimesOutKeepsTheFlagsAndSendsNoReset) {
  window->Image = Station_Image();
  window->Mark_Changed(window->GeneralChanged);
  Start();
  // Silenced only after the channel has started, so the write is accepted and then goes
  // unanswered.
  slave->Set_Silent(true);
  window->Write_General_Button();
  window->Confirm_Ok();
  for (int t = 0; t <= Qb1_Abandon_Ticks && window->Transfer_Running(); ++t) window->Timer_Tick();
  EXPECT_EQ(window->Error_Label, Legacy_Message(281));
  // The device never confirmed the new values, so the change must stay marked for another attempt.
  EXPECT_EQ(window->GeneralChanged, 1);
  EXPECT_EQ(window->ResetPending, 1);
  // The reset would leave its qualifier in the controller record; 0 shows that none was posted.
  EXPECT_EQ(conc::Channels[1].Controllers[1].Command_Qualifier, 0);
}

}  // namespace
}  // namespace legacy
