#include "concentrator/iec_master/owed_ends_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "concentrator/iec_master/iec_confirmations.h"
#include "iec_command_fixture.h"
#include "platform/crc32.h"
#include "platform/file_io.h"
#include "support/eventually.h"

namespace conc {
namespace {

constexpr int64_t Stopped_At = 1'700'000'000;

const std::vector<Owed_End_Record> Two_Records = {
    {1, 46, {{0x02}, 1}, 4001, 1'699'999'990},
    {-2, 48, {{0xE8, 0x03, 0x00}, 3}, 0x00123456, 0x65536F00}};

// The file octet for octet: the head, two records, the check.
TEST(OwedEndsFile, IsWrittenOctetForOctet) {
  const std::vector<uint8_t> head_and_records = {
      'V', 'N', 'K', 'O', 'W', 'E', 'D', '1', 2, 0,
      // controller 1, type 46, DCO ON, address 4001, confirmed 1699999990
      0x01, 0x00, 46, 1, 0x02, 0x00, 0x00, 0, 0xA1, 0x0F, 0x00, 0x00, 0xF6, 0xF0, 0x53, 0x65,
      // controller -2, type 48, value 1000 with QOS 0, address 0x123456
      0xFE, 0xFF, 48, 3, 0xE8, 0x03, 0x00, 0, 0x56, 0x34, 0x12, 0x00, 0x00, 0x6F, 0x53, 0x65};
  std::vector<uint8_t> expected = head_and_records;
  const uint32_t crc = platform::Crc32(head_and_records);
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  EXPECT_EQ(Encode_Owed_Ends(Two_Records), expected);
  EXPECT_EQ(Decode_Owed_Ends(expected), Two_Records);
  EXPECT_EQ(Decode_Owed_Ends(Encode_Owed_Ends({})), std::vector<Owed_End_Record>{});
}

struct Damage_Case {
  const char* Name;
  size_t At;    // the octet changed (or, with Cut, where the file ends)
  uint8_t Xor;  // 0: the file is cut there
};

void PrintTo(const Damage_Case& c, std::ostream* os) { *os << c.Name; }

class OwedEndsFileDamage : public ::testing::TestWithParam<Damage_Case> {};

// A file that is not whole is read as nothing: each damage found, the
// check included.
TEST_P(OwedEndsFileDamage, IsReadAsNothing) {
  std::vector<uint8_t> bytes = Encode_Owed_Ends(Two_Records);
  const Damage_Case& c = GetParam();
  if (c.Xor == 0)
    bytes.resize(c.At);
  else
    bytes.at(c.At) ^= c.Xor;
  EXPECT_EQ(Decode_Owed_Ends(bytes), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, OwedEndsFileDamage,
                         ::testing::Values(Damage_Case{"empty", 0, 0}, Damage_Case{"head_only", 10, 0},
                                           Damage_Case{"cut_in_a_record", 20, 0},
                                           Damage_Case{"without_its_check", 42, 0},
                                           Damage_Case{"another_mark", 3, 0x20},
                                           Damage_Case{"a_record_more_announced", 8, 0x01},
                                           Damage_Case{"a_changed_address", 18, 0x01},
                                           Damage_Case{"a_changed_check", 44, 0x01}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The count and the element length are read before anything they
// announce: a record with a longer element, or a type 0, with a check
// that fits, is no record.
TEST(OwedEndsFile, ARecordOutsideItsRangesIsNoRecord) {
  for (const uint8_t length : {uint8_t{4}, uint8_t{255}}) {
    std::vector<uint8_t> bytes = Encode_Owed_Ends(std::vector<Owed_End_Record>{Two_Records[0]});
    bytes[13] = length;
    bytes.resize(bytes.size() - 4);
    const uint32_t crc = platform::Crc32(bytes);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    EXPECT_EQ(Decode_Owed_Ends(bytes), std::nullopt) << int(length);
  }
  std::vector<Owed_End_Record> untyped = {Two_Records[0]};
  untyped[0].Type = 0;
  EXPECT_EQ(Decode_Owed_Ends(Encode_Owed_Ends(untyped)), std::nullopt);
}

class OwedEndsKept : public IecCommandTest {
 protected:
  // The thread stops and starts again, `away` seconds later, with the
  // configuration changed meanwhile by `reload`.
  void Stop_And_Start(int64_t away, const std::function<void()>& reload = [] {}) {
    Keep_Owed_Ends(*thread, state, dir.path(), Stopped_At);
    End_Commands_At_Stop(*thread, state);
    reload();
    // The new run knows only what the file says.
    Make_Thread();
    for (Iec_Controller_State& s : state.Ctl) {
      s.Awaited_Ends = {};
      s.Owed_Ends = {};
      s.Commands_Taken = 0;
    }
    Failure_Tick = 5;
    Take_Kept_Owed_Ends(*thread, state, dir.path(), Stopped_At + away);
  }
  std::filesystem::path File() const { return Owed_Ends_Path(dir.path(), 1); }
};

// The program stops while the station still owes the end of command A
// (ON), and starts again. Command B to the breaker is confirmed, ON like A
// or OFF: the station's late end of A is A's, told nobody; B's own end is
// B's. The file is gone once the start has read it.
TEST_F(OwedEndsKept, AStationsLateEndAfterAStopIsNotTheNewCommands) {
  for (const uint8_t b_state : {Breaker_On, Breaker_Off}) {
    SCOPED_TRACE(b_state == Breaker_On ? "B asks ON" : "B asks OFF");
    Failure_Tick = 1000;
    const int16_t a = Give(Breaker_On);
    Station(Cause_Con, Breaker_On);
    Failure_Tick = 1010;
    Stop_And_Start(30);
    EXPECT_EQ(Command_Result(a), Command_Closed);
    EXPECT_FALSE(std::filesystem::exists(File()));
    const int16_t b = Give(b_state);
    Station(Cause_Con, b_state);
    Station(Cause_Term, Breaker_On);  // A's, late
    EXPECT_EQ(Command_Result(b), Command_Sent) << "A's end is not B's";
    Station(Cause_Term, b_state);
    EXPECT_EQ(Command_Result(b), Command_Done);
    for (const Iec_Awaited_End& e : state.Ctl[1].Awaited_Ends) EXPECT_EQ(e.Type, 0);
    for (const Iec_Awaited_End& e : state.Ctl[1].Owed_Ends) EXPECT_EQ(e.Type, 0);
  }
  const std::string told_nobody =
      "IEC command termination after its command was closed, told nobody (controller, object address) :   1 - 4001";
  EXPECT_TRUE(testing_support::Eventually([&] {
    const std::string log = Log();
    return log.find(told_nobody) != std::string::npos &&
           log.find(told_nobody, log.find(told_nobody) + 1) != std::string::npos;
  })) << Log();
  EXPECT_NE(Log().find("IEC command termination owed from before the start (controller, object address) :   1 - 4001"),
            std::string::npos);
}

// What is owed is kept with its age: a command confirmed longer than
// Owed_End_Seconds before the start is owed no more, and one confirmed
// within the wait for its end is still ended first; a controller the
// configuration no longer has owes nothing.
TEST_F(OwedEndsKept, WhatIsOwedKeepsItsAgeAndItsController) {
  Failure_Tick = 1000;
  Give(Breaker_On);
  Station(Cause_Con, Breaker_On);
  Failure_Tick = 1000 + 20;
  Stop_And_Start(Owed_End_Seconds - 21);
  ASSERT_EQ(state.Ctl[1].Owed_Ends[0].Type, 46);
  EXPECT_EQ(Failure_Tick.load() - state.Ctl[1].Owed_Ends[0].Since, Owed_End_Seconds - 1);
  EXPECT_EQ(state.Ctl[1].Owed_Ends[0].Element, (Iec_Command_Element{{Breaker_On}, 1}));

  Stop_And_Start(2);
  EXPECT_EQ(state.Ctl[1].Owed_Ends[0].Type, 0) << "confirmed too long ago";

  Failure_Tick = 1000;
  Give(Breaker_On);
  Station(Cause_Con, Breaker_On);
  Stop_And_Start(5, [] { Channels[1].Controllers[1].Number = 9; });
  EXPECT_EQ(state.Ctl[1].Owed_Ends[0].Type, 0) << "no such controller";
}

// A damaged file is set aside, said, and owes nothing.
TEST_F(OwedEndsKept, ADamagedFileIsSetAside) {
  ASSERT_TRUE(platform::Write_File_Atomically(File(), std::string("VNKOWED1\x01")));
  Take_Kept_Owed_Ends(*thread, state, dir.path(), Stopped_At);
  EXPECT_FALSE(std::filesystem::exists(File()));
  std::filesystem::path aside = File();
  aside += ".damaged";
  EXPECT_TRUE(std::filesystem::exists(aside));
  for (const Iec_Awaited_End& e : state.Ctl[1].Owed_Ends) EXPECT_EQ(e.Type, 0);
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return Log().find("IEC command ends owed at the stop not read, the file is damaged") != std::string::npos; }))
      << Log();
}

}  // namespace
}  // namespace conc
