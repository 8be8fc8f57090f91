/*
 * Tests a device of a configuration: its addresses, its list of objects, the marking of
 * duplicates, the protocol sub-version packed into a flag word, and copying. Under a configuration
 * the device takes its protocol from its port, and its objects enter their addresses in that
 * configuration's ObjAddrCounter; a Device by itself has no port and its objects count nowhere.
 * Tests that depend on either therefore create the configuration first, then the ports, then the
 * device. Layout turns the object list into a string, which lets the tables state a whole result
 * in one literal.
 */
#include "setup/model/device.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "setup/model/count_class.h"
#include "setup/model/unique_strings.h"
#include "setup_fixture.h"

namespace setup {
namespace {

using testing_support::AddDevice;
using testing_support::AddPorts;
using testing_support::TestConfiguration;

TEST(Device, NewDeviceHasTheDefaults) {
  Device device;
  EXPECT_FALSE(device.GetMinuteTimeSync());
  EXPECT_FALSE(device.GetTimeSyncForward());
  // Both settings are stored inverted: 1 in the field means switched off, and the getter and
  // setter turn the value round.
  EXPECT_EQ(device.NoMinuteTimeSync, 1);
  EXPECT_EQ(device.NoTimeSyncForward, 1);
  EXPECT_EQ(device.TimeSyncInterval, 30);
  EXPECT_EQ(device.CotLength, 1);
  EXPECT_EQ(device.LinkAddrText, "0");
  EXPECT_EQ(device.AsduAddrText, "0");
  EXPECT_EQ(device.Owner, nullptr);
  EXPECT_EQ(device.GetPort(), nullptr);
  EXPECT_EQ(device.ObjectCount(), 0);
  EXPECT_EQ(device.GetProtocolVariant(), ProtocolVariantNone);
  device.SetMinuteTimeSync(true);
  device.SetTimeSyncForward(true);
  EXPECT_EQ(device.NoMinuteTimeSync, 0);
  EXPECT_EQ(device.NoTimeSyncForward, 0);
}

TEST(Device, AddressesKeepTheirTexts) {
  Device device;
  device.SetAsduAddress(65535);
  EXPECT_EQ(device.AsduAddrText, "65535");
  device.SetLinkAddress(200);
  EXPECT_EQ(device.LinkAddrText, "200");
  // A meter address is kept as typed; the byte holds what a number gives.
  device.SetLinkAddressText("meter 12");
  EXPECT_EQ(device.LinkAddrText, "meter 12");
  EXPECT_EQ(device.LinkAddr, 0);
  // The number is cut to the width of its field while the text stays whole, so the two can differ:
  // 300 leaves 44 in the byte, and 70000 below leaves 4464 in 16 bits.
  device.SetLinkAddressText("300");
  EXPECT_EQ(device.LinkAddr, 300 & 0xFF);
  device.SetAsduAddressText("70000");
  EXPECT_EQ(device.AsduAddr, 70000 & 0xFFFF);
  EXPECT_EQ(device.AsduAddrText, "70000");
}

// A device of `count` objects named "0", "1", ... by comment.
std::unique_ptr<Device> DeviceWithObjects(int count) {
  auto device = std::make_unique<Device>();
  // A null source gives new objects with default values, and position -1 appends. The call returns
  // the last object inserted, which here is the only one.
  for (int i = 0; i < count; ++i) device->InsertObjects(nullptr, -1, 1)->SetComment(std::to_string(i));
  return device;
}

// Joins the comments in list order and also checks each object's number and its pointer back to
// the device, so every test that compares a layout covers the renumbering too. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Layout(const Device& device) {
  std::string out;
  for (int i = 0; i < device.ObjectCount(); ++i) {
    const Objekt& object = *device.Objects.Get(i);
    EXPECT_EQ(object.Number, i);
    EXPECT_EQ(object.Device, &device);
    out += (i ? " " : "") + object.Comment;
  }
  return out;
}

struct InsertCase {
  const char* name;
  // GoogleTest finds this through the argument's type and prints the row's name instead of the
  // bytes of the struct.
  friend void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }
  int pos;
  int n;
  const char* layout;  // "n" marks the new objects
  int last_index;      // of the object answered; -1 for none
};

class DeviceInsert : public testing::TestWithParam<InsertCase> {};

// The source stays outside the device and only copies of it go in. The answer is the last copy:
// two inserted at position 1 occupy 1 and 2, so index 2 is expected. A position of 10 in a list of
// four appends, which puts three copies at 4 to 6. A count of zero or less inserts nothing and
// gives null.
TEST_P(DeviceInsert, PlacesCopiesAndRenumbers) {
  const InsertCase& c = GetParam();
  const auto device = DeviceWithObjects(4);
  Objekt source;
  source.SetComment("n");
  Objekt* last = device->InsertObjects(&source, c.pos, c.n);
  EXPECT_EQ(Layout(*device), c.layout);
  EXPECT_EQ(last, c.last_index < 0 ? nullptr : device->Objects.Get(c.last_index));
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceInsert,
                         testing::Values(InsertCase{"beyond_the_end_appends", 10, 3, "0 1 2 3 n n n", 6},
                                         InsertCase{"negative_appends", -1, 1, "0 1 2 3 n", 4},
                                         InsertCase{"in_the_middle", 1, 2, "0 n n 1 2 3", 2},
                                         InsertCase{"at_the_front", 0, 1, "n 0 1 2 3", 0},
                                         InsertCase{"none", 2, 0, "0 1 2 3", -1},
                                         InsertCase{"negative_count", 2, -2, "0 1 2 3", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeleteCase {
  const char* name;
  friend void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }
  int pos;
  int n;
  // The first position that may be deleted.
  int min_pos;
  int deleted;
  const char* layout;
};

class DeviceDelete : public testing::TestWithParam<DeleteCase> {};

// A position in front of min_pos is raised to it, and the count is cut to what is left: asked for
// five from 0 with min_pos 1, the call deletes the three objects at 1 to 3. With min_pos 4 nothing
// in a list of four may go. A negative position, or one beyond the end, means the last object.
TEST_P(DeviceDelete, NeverInFrontOfTheFirstDeletablePosition) {
  const DeleteCase& c = GetParam();
  const auto device = DeviceWithObjects(4);
  EXPECT_EQ(device->DeleteObjects(c.pos, c.n, c.min_pos), c.deleted);
  EXPECT_EQ(Layout(*device), c.layout);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceDelete,
                         testing::Values(DeleteCase{"from_zero_keeps_the_first", 0, 5, 1, 3, "0"},
                                         DeleteCase{"too_few_objects", 0, 5, 4, 0, "0 1 2 3"},
                                         DeleteCase{"beyond_the_end_is_the_last", 10, 2, 1, 1, "0 1 2"},
                                         DeleteCase{"negative_is_the_last", -1, 1, 0, 1, "0 1 2"},
                                         DeleteCase{"in_the_middle", 1, 2, 0, 2, "0 3"},
                                         DeleteCase{"zero_count", 2, 0, 1, 0, "0 1 2 3"},
                                         DeleteCase{"negative_count", 2, -3, 1, 0, "0 1 2 3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceObjects, TheListBindsAndUnbindsItsObjects) {
  TestConfiguration data;
  AddPorts(data, {1});
  Device& device = *AddDevice(data, 0, 3);
  Objekt& object = *device.Objects.Get(2);
  EXPECT_EQ(object.Owner, &data);
  EXPECT_EQ(object.Device, &device);
  object.SetObjAddrUp(4711);
  EXPECT_EQ(data.ObjAddrCounter.Lookup(4711).Pair->Count, 1);
  // Read after the address was set, so the difference of 1 below comes from the deletion alone.
  const int32_t reserved_before = data.ObjAddrCounter.Reserved()->Count;
  EXPECT_EQ(device.DeleteObjects(2, 1, 1), 1);
  // The deleted object's use went to the reserved address first.
  EXPECT_EQ(data.ObjAddrCounter.Duplicates.Find(4711), nullptr);
  EXPECT_EQ(data.ObjAddrCounter.Singles.Find(4711), nullptr);
  EXPECT_EQ(data.ObjAddrCounter.Reserved()->Count, reserved_before + 1);
}

// Of the four objects only the one with address 11 counts as addressed: the first is left out by
// its position, the Lyv object because it is disabled, and the last because it was given no
// address. The count by kind makes no such exceptions, so the first and the disabled Lyv object
// are among the three of kind DI.
TEST(DeviceObjects, CountsByKindAndByAddress) {
  TestConfiguration data;
  AddPorts(data, {1});
  Device& device = *AddDevice(data, 0, 1);
  device.Objects.Get(0)->SetObjAddrUp(9);  // the first object is not counted as addressed
  auto lyv = Objekt::Create<ObjektLyv>();
  lyv->SetObjAddrUp(10);
  lyv->FiltersEnabled = 0;  // the device does not use it
  device.Objects.Add(std::move(lyv));
  device.InsertObjects(nullptr, -1, 1)->SetObjAddrUp(11);
  device.InsertObjects(nullptr, -1, 1)->SetObjType(ObjTypeDO);
  EXPECT_EQ(device.CountAddressedObjects(), 1);
  EXPECT_EQ(device.CountObjectsOfKind(ObjTypeDI), 3);
  EXPECT_EQ(device.CountObjectsOfKind(ObjTypeDO), 1);
  EXPECT_EQ(device.CountObjectsOfKind(ObjTypeAI), 0);
}

// Position 1 and the Lyv object at position 2 share address 7, and the search stops at the first.
// The Lyv object at position 3 is disabled and answers to address 0 instead of its own 8.
TEST(DeviceObjects, FindByTheAddressTheDeviceUses) {
  Device device;
  device.InsertObjects(nullptr, -1, 2);
  device.Objects.Get(0)->SetObjAddrUp(5);
  device.Objects.Get(1)->SetObjAddrUp(7);
  auto lyv = Objekt::Create<ObjektLyv>();
  lyv->SetObjAddrUp(7);
  device.Objects.Add(std::move(lyv));
  auto hidden = Objekt::Create<ObjektLyv>();
  hidden->SetObjAddrUp(8);
  hidden->FiltersEnabled = 0;
  device.Objects.Add(std::move(hidden));

  Objekt* found = nullptr;
  EXPECT_TRUE(device.FindObject(7, found));
  EXPECT_EQ(found, device.Objects.Get(1));  // the first of two
  EXPECT_FALSE(device.FindObject(8, found));
  // A failed search must overwrite the pointer, or the caller would go on with the object found
  // before.
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(device.FindObject(-1, found));

  // Starts as a valid pointer, so the null checked below proves that the call wrote it. The result
  // of FindLyvObject says only that some object has the address; the pointer says whether that
  // object is a Lyv one, so a caller has to look at both.
  ObjektLyv stale;
  ObjektLyv* lyv_found = &stale;
  EXPECT_TRUE(device.FindLyvObject(7, lyv_found));
  EXPECT_EQ(lyv_found, nullptr);                    // found, but a plain object
  EXPECT_TRUE(device.FindLyvObject(0, lyv_found));  // the disabled Lyv object uses 0
  EXPECT_EQ(lyv_found, device.Objects.Get(3));
}

// Keys of the objects from position 0, and which of them end up marked.
struct DuplicateCase {
  const char* name;
  friend void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }
  // Decides what is compared: the lower addresses for 1 and 3, the unique names for 13 and 9.
  int protocol;
  std::vector<int32_t> down_addresses;
  // Needs as many entries as down_addresses, because the test reads both by object position.
  std::vector<std::string> unique_names;
  std::vector<int> marked;
};

class DeviceDuplicates : public testing::TestWithParam<DuplicateCase> {};

TEST_P(DeviceDuplicates, MarkedFromTheSecondObjectOn) {
  const DuplicateCase& c = GetParam();
  TestConfiguration data;
  AddPorts(data, {c.protocol});
  Device& device = *AddDevice(data, 0, static_cast<int>(c.down_addresses.size()));
  for (int i = 0; i < device.ObjectCount(); ++i) {
    Objekt& object = *device.Objects.Get(i);
    object.SetObjAddrDown(c.down_addresses[static_cast<size_t>(i)]);
    object.SetUniqueName(c.unique_names[static_cast<size_t>(i)]);
    // The objects start with wrong marks at the odd positions, so MarkDuplicates has to clear old
    // marks as well as set new ones. The first object's mark must survive.
    object.Duplicate = i == 0 ? 1 : (i % 2);  // stale marks
  }
  device.MarkDuplicates();
  std::vector<int> marked;
  for (int i = 1; i < device.ObjectCount(); ++i)
    if (device.Objects.Get(i)->Duplicate) marked.push_back(i);
  EXPECT_EQ(marked, c.marked);
  EXPECT_EQ(device.Objects.Get(0)->Duplicate, 1);  // left as it was
}

// In lower_addresses the address 5 marks positions 1 and 3, while the two zeros at the end stay
// unmarked since 0 is no address to share. Names are compared with their letter case, so "X" does
// not match "x", and empty names are never duplicates of each other.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceDuplicates,
    testing::Values(DuplicateCase{"lower_addresses", 1, {5, 5, 7, 5, 0, 0}, {"a", "a", "a", "b", "", ""}, {1, 3}},
                    DuplicateCase{"iec61850_by_name", 13, {5, 5, 5, 7, 7, 7}, {"x", "x", "x", "X", "", ""}, {1, 2}},
                    DuplicateCase{"meter_by_name", 9, {1, 2, 3, 4}, {"", "m", "n", "m"}, {1, 3}},
                    DuplicateCase{"nothing_shared", 3, {1, 2, 3}, {"a", "a", "a"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The protocol sub-version.

struct SubVersionCase {
  const char* name;
  friend void PrintTo(const SubVersionCase& c, std::ostream* os) { *os << c.name; }
  int protocol;
  uint16_t flags;
  uint8_t option;
  const char* text;
  uint16_t flags_after;
};

class SubVersionText : public testing::TestWithParam<SubVersionCase> {};

// GetText is more than a read: where the flags hold no known variant for the protocol, it writes
// the fallback back. For protocol 7, flags of 0 give T2C and become 6; for protocol 3, 5 | 0x8000
// gives STD and becomes 0, losing the TS bit too. The flags are therefore checked after the call.
TEST_P(SubVersionText, ReadsAndRepairsByPortProtocol) {
  const SubVersionCase& c = GetParam();
  TDeviceProtSubVer sub;
  sub.SetFlags(c.flags);
  sub.ModbusOption = c.option;
  EXPECT_EQ(sub.GetText(c.protocol), c.text);
  EXPECT_EQ(sub.Flags, c.flags_after);
}

// The option adds (RTU) for 1 and (TCP) for 2, but only with protocol 3; the 104 row has option 2
// and no suffix. Code 21 yields TS without bit 15 being set. A protocol without sub-versions gives
// empty text and leaves the flags alone.
INSTANTIATE_TEST_SUITE_P(
    Table, SubVersionText,
    testing::Values(SubVersionCase{"iec_101b", 1, 1, 0, "101B", 1},
                    SubVersionCase{"iec_103_ci", 1, 0x82, 0, "103(UB) (CI)", 0x82},
                    SubVersionCase{"iec_104", 1, 3, 2, "104", 3},
                    SubVersionCase{"modbus_satcir_tcp", 3, 10, 2, "SAT/CIR (TCP)", 10},
                    SubVersionCase{"modbus_satcir_ts_tcp", 3, 10 | 0x8000, 2, "SAT/CIR + TS (TCP)", 10 | 0x8000},
                    SubVersionCase{"modbus_spm_ts_code", 3, 21, 0, "SPM1K+ + TS", 21},
                    SubVersionCase{"modbus_vip_rtu", 3, 13, 1, "VIP (RTU)", 13},
                    SubVersionCase{"modbus_unknown_is_std", 3, 5 | 0x8000, 0, "STD", 0},
                    SubVersionCase{"sarvo_unknown_is_t2c", 7, 0, 0, "T2C", 6},
                    SubVersionCase{"sarvo_t2_ts_em", 7, 4 | 0x10 | 0x20, 0, "T2 + TS + EM", 0x34},
                    SubVersionCase{"sarvo_tevr", 7, 7, 0, "TEVR", 7}, SubVersionCase{"other_protocol", 0, 3, 1, "", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubVersion, SettersTouchOnlyTheirBits) {
  TDeviceProtSubVer sub;
  sub.SetFlags(0x8000 | 0x80);
  // The variant goes into the low bits beside those already set: 0x8000, 0x80 and 3 make 0x8083.
  sub.SetIecVariant(3);
  EXPECT_EQ(sub.Flags, 0x8083);
  sub.SetIecVariant(7);  // no such variant
  EXPECT_EQ(sub.GetIecVariant(), 0);
  EXPECT_TRUE(sub.GetIecCI());
  sub.SetIecCI(false);
  EXPECT_FALSE(sub.GetIecCI());

  // Pairs of the variant set and the variant read back. The unknown 42 ends up as 7.
  const std::vector<std::pair<int, int>> modbus = {{8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}, {7, 7}, {42, 7}};
  for (auto [set, read] : modbus) {
    sub.SetModbusVariant(set);
    EXPECT_EQ(sub.GetModbusVariant(), read) << set;
    EXPECT_TRUE(sub.GetModbusTS()) << set;  // bit 15 untouched
  }
  // Stored codes are not variant numbers: 20 reads as variant 9, and 14 as none.
  sub.SetFlags(20);
  EXPECT_EQ(sub.GetModbusVariant(), 9);
  sub.SetFlags(14);
  EXPECT_EQ(sub.GetModbusVariant(), ProtocolVariantNone);

  // Both extra bits are set beforehand and must outlast each change of the variant.
  sub.SetFlags(0x30);
  for (int variant = 13; variant <= 16; ++variant) {
    sub.SetSarvoVariant(variant);
    EXPECT_EQ(sub.GetSarvoVariant(), variant);
    EXPECT_TRUE(sub.GetSarvoTS() && sub.GetSarvoEM());
  }
  sub.SetSarvoVariant(12);
  EXPECT_EQ(sub.GetSarvoVariant(), ProtocolVariantNone);
  sub.SetSarvoTS(false);
  sub.SetSarvoEM(false);
  // Zero shows that the refused variant 12 left no code bits behind once TS and EM were taken out.
  EXPECT_EQ(sub.Flags, 0);

  // The setter takes a choice, not the stored option: 5 stores 1, 6 stores 2, and the other
  // choices tried store 0.
  for (auto [choice, option] : std::vector<std::pair<int, int>>{{5, 1}, {6, 2}, {2, 0}, {0, 0}}) {
    sub.SetModbusOption(choice);
    EXPECT_EQ(sub.ModbusOption, option) << choice;
  }
}

struct VariantCase {
  const char* name;
  friend void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }
  int protocol;
  uint16_t flags;
  int variant;
  int cot_length;  // with CotLength 2
};

class DeviceVariant : public testing::TestWithParam<VariantCase> {};

// The same length is set for every row, but only the 101B row and the row of protocol 0 report 2;
// the others report 1 whatever is stored. The flags depend on the port as well: 1 reads as variant
// 1 under protocol 1 and as 99 under protocols 0 and 11.
TEST_P(DeviceVariant, FollowsThePortProtocol) {
  const VariantCase& c = GetParam();
  TestConfiguration data;
  AddPorts(data, {c.protocol});
  Device& device = *AddDevice(data, 0, 1);
  device.SetSubVersionFlags(c.flags);
  device.SetCotLength(2);
  EXPECT_EQ(device.GetProtocolVariant(), c.variant);
  EXPECT_EQ(device.GetCotLength(), c.cot_length);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceVariant,
                         testing::Values(VariantCase{"iec_master_104", 1, 3, 3, 1},
                                         VariantCase{"iec_master_101b", 1, 1, 1, 2},
                                         VariantCase{"iec_slave_variant_1", 0, 1, 99, 2},
                                         VariantCase{"modbus_sepam", 3, 20, 9, 1},
                                         VariantCase{"modbus_unknown", 3, 4, 99, 1},
                                         VariantCase{"sarvo_t2a", 7, 5, 14, 1}, VariantCase{"spa_bus", 11, 1, 99, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceCopy, TakesTheSettingsNotTheObjectsNorTheModbusOption) {
  TestConfiguration data;
  AddPorts(data, {3});
  Device& source = *AddDevice(data, 0, 3);
  source.SetSubVersionFlags(10);
  source.SubVer.ModbusOption = 1;
  source.GridRow = 17;
  source.Spare = 5;
  source.SetCotLength(2);  // a ModBus device uses one octet
  source.SetComment("Copied relay");
  source.BrcbConf = "rcb\r\nds";

  const auto copy = Device::CreateCopy(source);
  // The option is left out of the copy, which is why the text below reads SAT/CIR without the
  // (RTU) that option 1 would add.
  EXPECT_EQ(copy->SubVer.ModbusOption, 0);
  EXPECT_EQ(copy->GetSubVersionFlags(), 10);
  EXPECT_EQ(copy->ObjectCount(), 0);
  EXPECT_EQ(copy->GridRow, 0);
  EXPECT_EQ(copy->Spare, 0);
  // The source stores 2 but reports 1 under its port, and the reported length is what the copy
  // receives.
  EXPECT_EQ(copy->CotLength, 1);
  EXPECT_EQ(copy->Owner, &data);
  EXPECT_EQ(copy->BrcbConf, "rcb\r\nds");
  EXPECT_EQ(copy->GetProtocolSubVersionText(), "SAT/CIR");
  // The source and the copy each hold one use of the comment. The names are shared beyond one
  // configuration, so the exact count relies on a text that no other device here has.
  EXPECT_EQ(DeviceCommentNames().Find("Copied relay")->Count, 2);
  // A source without a filter of its own passes on its configuration's.
  EXPECT_EQ(copy->XmlFilter, data.Iec61850.GetFilter());
}

TEST(DeviceCopy, AnotherConfigurationsFilterIsDroppedOnInsert) {
  TestConfiguration first;
  TestConfiguration second;
  AddPorts(first, {13});
  Device& source = *AddDevice(first, 0, 1);
  XmlFileFilter own(nullptr, "IED1");
  source.SetXmlFilter(&own);

  Device& same = *first.InsertDevicesFrom(&source, false, -1, 1);
  // The same pointer is expected, so the device refers to the filter and makes no copy of it.
  EXPECT_EQ(same.XmlFilter, &own);
  Device& other = *second.InsertDevicesFrom(&source, false, -1, 1);
  // The stored filter is null, and the getter then falls back to the filter of the configuration
  // the device is now in.
  EXPECT_EQ(other.XmlFilter, nullptr);
  EXPECT_EQ(other.GetXmlFilter(), second.Iec61850.GetFilter());
  EXPECT_EQ(other.Owner, &second);
}

TEST(DeviceCopy, CopiedObjectsCountInTheConfigurationThatTakesThem) {
  TestConfiguration first;
  TestConfiguration second;
  AddPorts(first, {1});
  AddPorts(second, {1});
  Device& source = *AddDevice(first, 0, 3);
  for (int i = 0; i < 3; ++i) source.Objects.Get(i)->SetObjAddrUp(700 + i);

  // The second argument decides whether the objects come along; with true the copy has the three
  // that the loop reads.
  Device& copy = *second.InsertDevicesFrom(&source, true, -1, 1);
  for (int i = 0; i < 3; ++i) {
    const Objekt& object = *copy.Objects.Get(i);
    EXPECT_EQ(object.Owner, &second);
    EXPECT_EQ(object.GetAddrEntry(), second.ObjAddrCounter.Lookup(700 + i).Pair);
    // A copy that still counted in the first configuration would raise this to 2 and turn the
    // address into a false duplicate.
    EXPECT_EQ(first.ObjAddrCounter.Lookup(700 + i).Pair->Count, 1);
    EXPECT_EQ(second.ObjAddrCounter.Lookup(700 + i).Pair->Count, 1);
    EXPECT_FALSE(object.IsAddrDuplicate());
  }
  // A device without configuration holds copies that count nowhere.
  Device loose;
  loose.InsertObjects(source.Objects.Get(1), -1, 1);
  EXPECT_EQ(loose.Objects.Get(0)->GetAddrEntry(), nullptr);
  EXPECT_EQ(first.ObjAddrCounter.Lookup(701).Pair->Count, 1);
}

}  // namespace
}  // namespace setup
