// The Sarvo slave's answers out of the Sarvo image, without a line: one
// request in, the answer frame (or none) out, byte for byte.

#include "concentrator/upper_channels/sarvo_slave.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/image/image_fixture.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/clock_setter.h"
#include "platform/text_helpers.h"
#include "support/time_zone.h"

namespace conc {
namespace {

using namespace sarvo;
using Bytes = std::vector<uint8_t>;

constexpr int32_t A = 3;
constexpr uint8_t Upper = 2;

class SarvoSlaveServer : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    Is_Active = 1;
    TUpperChannelRec& u = Upper_Channels[Upper];
    u.Number = Upper;
    u.Protocol = TUpperProtocol::Sarvo;
    u.In_Use = 1;
    u.Prot_Ver = 5;
    Sarvo_Address_In_Use[A] = 1;
    Sarvo_Address_Ready[A] = 1;
    Sarvo_Address_Blocked[A] = 0;
    platform::Install_Clock_Setter(&setter);
    Sarvo_Slave_Event_Counts[Upper].Running = 1;
  }
  void TearDown() override {
    platform::Install_Clock_Setter(nullptr);
    Sarvo_Slave_Event_Counts[Upper].Running = 0;
    ImageTest::TearDown();
  }
  Bytes Ask(uint8_t command, uint8_t data = 0, int32_t address = A) {
    const auto r = Request(address, command, data);
    std::array<uint8_t, Max_Answer_Length> out{};
    const size_t n = server.Handle_Request(r, out);
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // The master moves on to another request: a date or a time of day that
  // came alone is set alone.
  void Move_On() { Ask(Cmd_Increments); }
  static Bytes Frame(uint8_t command, Bytes data, int32_t address = A) {
    data.insert(data.begin(), {Wire_Address(address), command});
    data.push_back(Check_Sum(data));
    return data;
  }

  std::vector<std::string> log;
  Sarvo_Slave_Server server{Upper, [this](std::string_view t, int32_t, int32_t) { log.emplace_back(t); }};
  platform::FakeClockSetter setter;
};

TEST_F(SarvoSlaveServer, AddressesAbove48AreOtherStations) {
  EXPECT_TRUE(Sarvo_Slave_Server::Serves(A));
  EXPECT_FALSE(Sarvo_Slave_Server::Serves(49));   // not an index into the 48-entry tables
  EXPECT_FALSE(Sarvo_Slave_Server::Serves(256));
  EXPECT_FALSE(Sarvo_Slave_Server::Serves(4));    // not in use
  EXPECT_TRUE(Ask(Cmd_Status, 0, 49).empty());
}

TEST_F(SarvoSlaveServer, NotReadyOrBlockedGetsNoDataAnswer) {
  Sarvo_Address_Ready[A] = 2;
  EXPECT_TRUE(Ask(Cmd_Status).empty());
  Sarvo_Address_Ready[A] = 1;
  Sarvo_Address_Blocked[A] = 1;
  EXPECT_TRUE(Ask(Cmd_Status).empty());
  Sarvo_Address_Blocked[A] = 0;
  EXPECT_FALSE(Ask(Cmd_Status).empty());
}

// One request by its command: a read of a ready address gets its answer
// frame, an order (execute, clock part, overflow reset) is carried out
// whether or not the address is ready and gets none, and a command the
// slave does not serve gets none. The clock reads 2024-03-05 10:20:30.
struct Request_Case {
  const char* Name;
  uint8_t Command;
  uint8_t Data;
  bool Ready;
  std::optional<Bytes> Answer;  // the answer's data, none for no answer
  size_t Log_Lines;
};

class SarvoSlaveRequest : public SarvoSlaveServer, public testing::WithParamInterface<Request_Case> {};

TEST_P(SarvoSlaveRequest, IsAnsweredByItsCommand) {
  const Request_Case& c = GetParam();
  Sarvo_Address_Ready[A] = c.Ready ? 1 : 2;
  const Bytes answer = Ask(c.Command, c.Data);
  EXPECT_EQ(answer, c.Answer ? Frame(c.Command, *c.Answer) : Bytes{});
  EXPECT_EQ(log.size(), c.Log_Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveRequest,
    testing::Values(Request_Case{"read_clock_in_bcd", Cmd_Read_Clock, 0, true, Bytes{0x05, 0x03, 0x24, 0x10, 0x20, 0x30}, 0},
                    Request_Case{"read_clock_of_an_address_not_ready", Cmd_Read_Clock, 0, false, std::nullopt, 0},
                    Request_Case{"counters_of_an_address_not_ready", Cmd_Counters_1, 0, false, std::nullopt, 0},
                    Request_Case{"newest_event_of_an_address_not_ready", Cmd_Newest_Event, 0, false, std::nullopt, 0},
                    Request_Case{"second_counter_bank_is_not_served", Cmd_Counters_2, 0, true, std::nullopt, 0},
                    Request_Case{"unknown_command", 0x44, 0, true, std::nullopt, 0},
                    Request_Case{"select_of_a_point_nothing_serves", Cmd_Select, 0x86, true, std::nullopt, 1},
                    Request_Case{"execute_without_its_select", Cmd_Execute, 0x86, true, std::nullopt, 1},
                    Request_Case{"execute_of_an_address_not_ready", Cmd_Execute, 0x86, false, std::nullopt, 1},
                    Request_Case{"clock_part_of_an_address_not_ready", Cmd_Set_Year, 0x26, false, std::nullopt, 0},
                    Request_Case{"overflow_reset_of_an_address_not_ready", Cmd_Reset_Overflow, 0, false, std::nullopt,
                                 0}),
    [](const testing::TestParamInfo<Request_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoSlaveServer, OrdersAreCarriedOutForAnAddressNotReady) {
  Sarvo_Address_Ready[A] = 2;
  {
    std::lock_guard lock(Sarvo_Mutex);
    Sarvo_Event_Overflow[A] = 1;
  }
  // No controller answers for the address: the overflow mark is its own.
  EXPECT_TRUE(Ask(Cmd_Reset_Overflow).empty());
  {
    std::lock_guard lock(Sarvo_Mutex);
    EXPECT_EQ(Sarvo_Event_Overflow[A], 0);
  }
  Ask(Cmd_Set_Year, 0x26);
  Ask(0xF2, 0x12);
  Ask(0xF3, 0x24);
  Move_On();
  ASSERT_EQ(setter.Count(), 1);
  EXPECT_EQ(setter.Last()->Day, 24);
}

// A read of the address's values between the parts of a clock setting
// ends the setting: the parts before it count no more. Other reads leave
// the parts alone.
struct Clock_Read_Case {
  const char* Name;
  uint8_t Command;
  bool Ends_Setting;
};

class SarvoSlaveClockReads : public SarvoSlaveServer, public testing::WithParamInterface<Clock_Read_Case> {};

TEST_P(SarvoSlaveClockReads, EndAnUnfinishedClockSettingOrNot) {
  const Clock_Read_Case& c = GetParam();
  Ask(Cmd_Set_Year, 0x26);
  Ask(0xF2, 0x12);
  Ask(c.Command);
  Ask(0xF3, 0x24);
  Move_On();
  EXPECT_EQ(setter.Count(), c.Ends_Setting ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoSlaveClockReads,
                         testing::Values(Clock_Read_Case{"counters", Cmd_Counters_1, true},
                                         Clock_Read_Case{"analog_bytes", Cmd_Analog_Bytes, true},
                                         Clock_Read_Case{"analog_group_3", Cmd_Analog_Group_3, true},
                                         Clock_Read_Case{"analog_words", Cmd_Analog_Words, true},
                                         Clock_Read_Case{"status", Cmd_Status, true},
                                         Clock_Read_Case{"newest_event", Cmd_Newest_Event, false},
                                         Clock_Read_Case{"increments", Cmd_Increments, false},
                                         Clock_Read_Case{"read_clock", Cmd_Read_Clock, false}),
                         [](const testing::TestParamInfo<Clock_Read_Case>& i) { return std::string(i.param.Name); });

struct Analog_Case {
  const char* Name;
  uint8_t Kind;
  uint8_t Command, Data;
  uint8_t Answer_Command;
  size_t Count;
  int First_Position;  // 0-based position of the first value; its word is position * 16
};

class SarvoSlaveAnalog : public SarvoSlaveServer, public testing::WithParamInterface<Analog_Case> {};

TEST_P(SarvoSlaveAnalog, SendsItsPositionsInOneByte) {
  const Analog_Case& c = GetParam();
  Upper_Channels[Upper].Prot_Ver = c.Kind;
  for (int p = 1; p <= Sarvo_AI_Count; ++p) Sarvo_AI_Values[A][static_cast<size_t>(p)] = static_cast<uint16_t>((p - 1) * 16);
  Bytes want;
  for (size_t i = 0; i < c.Count; ++i) {
    const int position = c.First_Position + static_cast<int>(i);
    want.push_back(position < 64 ? static_cast<uint8_t>(position) : 0);
  }
  EXPECT_EQ(Ask(c.Command, c.Data), Frame(c.Answer_Command, want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveAnalog,
    testing::Values(Analog_Case{"kind1_group1", 1, 0x90, 1, 0x91, 16, 16},
                    Analog_Case{"kind1_group3", 1, 0x90, 3, 0x93, 16, 48},
                    Analog_Case{"kind9_sixteen", 9, 0x90, 0, 0x90, 16, 0},
                    Analog_Case{"other_twentyfour", 5, 0x90, 0, 0x90, 24, 0},
                    Analog_Case{"kind1_0x92", 1, 0x92, 0, 0x92, 16, 32},
                    // Positions past the table's 64 values go as 0.
                    Analog_Case{"other_0x93_past_the_table", 5, 0x93, 0, 0x93, 24, 48}),
    [](const testing::TestParamInfo<Analog_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoSlaveServer, Kind1GroupAbove3GetsNoAnswer) {
  Upper_Channels[Upper].Prot_Ver = 1;
  EXPECT_TRUE(Ask(0x90, 4).empty());
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(SarvoSlaveServer, OneByteValuesAreClampedBeforeTheShift) {
  Sarvo_AI_Values[A][1] = 5000;  // a two-byte RTU's raw value
  const Bytes a = Ask(0x90);
  ASSERT_EQ(a.size(), 27u);
  EXPECT_EQ(a[2], 0xFF);  // not 5000 >> 4 = 312, which wraps to 56
}

TEST_F(SarvoSlaveServer, TwoByteValuesAndCountersLeastSignificantFirst) {
  Sarvo_AI_Values[A][1] = 0x0ABC;
  Sarvo_II_Values[A][1] = 258;
  const Bytes words = Ask(Cmd_Analog_Words);
  ASSERT_EQ(words.size(), 51u);
  EXPECT_EQ(words[2], 0xBC);
  EXPECT_EQ(words[3], 0x0A);
  const Bytes counters = Ask(Cmd_Counters_1);
  ASSERT_EQ(counters.size(), 35u);
  EXPECT_EQ(Bytes(counters.begin() + 2, counters.begin() + 6), (Bytes{0x02, 0x01, 0x00, 0x00}));
}

TEST_F(SarvoSlaveServer, IncrementsAreReadAndClearedOnce) {
  Add_Sarvo_Increments(A, 0x0102, 7);
  EXPECT_EQ(Ask(Cmd_Increments), Frame(Cmd_Increments, {0x02, 0x01, 0x07, 0x00}));
  EXPECT_EQ(Ask(Cmd_Increments), Frame(Cmd_Increments, {0, 0, 0, 0}));
}

struct Status_Case {
  const char* Name;
  uint8_t Kind;
  Bytes Data;
};

class SarvoSlaveStatus : public SarvoSlaveServer, public testing::WithParamInterface<Status_Case> {};

TEST_P(SarvoSlaveStatus, SendsTheKindsBytesAndFlagByte) {
  const Status_Case& c = GetParam();
  Upper_Channels[Upper].Prot_Ver = c.Kind;
  for (size_t i = 0; i < Sarvo_Status_Bytes; ++i) Sarvo_Status_Bits[A][i] = static_cast<uint8_t>(0x10 + i);
  Sarvo_Event_Overflow[A] = 1;
  Add_Sarvo_Event(A, 1, false);  // an unread event
  EXPECT_EQ(Ask(Cmd_Status), Frame(Cmd_Status, c.Data));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SarvoSlaveStatus,
    testing::Values(Status_Case{"kind1_inverted", 1, {0xEF, 0xEE, 0xED, 0xEC, 0xEB, 0xEA}},
                    Status_Case{"kind7_flags", 7, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x1B}},
                    Status_Case{"kind9_unchanged", 9, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}},
                    Status_Case{"other_flags", 5, {0x10, 0x11, 0x12, 0x13, 0x13}}),
    [](const testing::TestParamInfo<Status_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoSlaveServer, EventsNewestFirstThroughTheRing) {
  for (int i = 0; i < 3; ++i) Add_Sarvo_Event(A, static_cast<uint8_t>(i + 1), false);
  const Bytes newest = Ask(Cmd_Newest_Event);
  ASSERT_EQ(newest.size(), 13u);
  EXPECT_EQ(newest[2], 34);  // point 3 set
  EXPECT_EQ(Ask(Cmd_Older_Event)[2], 33);
  EXPECT_EQ(Ask(Cmd_Older_Event)[2], 32);
  // The 199th older event after the newest is still answered, the 200th not.
  Ask(Cmd_Newest_Event);
  for (int i = 1; i <= 199; ++i) ASSERT_EQ(Ask(Cmd_Older_Event).size(), 13u) << i;
  EXPECT_TRUE(Ask(Cmd_Older_Event).empty());
}

TEST_F(SarvoSlaveServer, EmptyRingIsAnsweredWithoutWritingItsIndex) {
  const Bytes newest = Ask(Cmd_Newest_Event);
  ASSERT_EQ(newest.size(), 13u);
  std::lock_guard lock(Sarvo_Mutex);
  EXPECT_EQ(Sarvo_Event_Write_Index[A], 0);
}

TEST_F(SarvoSlaveServer, AcknowledgedNewestClearsTheUnreadCount) {
  Add_Sarvo_Event(A, 1, false);
  Ask(Cmd_Newest_Event);
  server.Acknowledged();
  std::lock_guard lock(Sarvo_Mutex);
  EXPECT_EQ(Sarvo_Slave_Event_Counts[Upper].Pending[A], 0);
}

// The date and the time of one setting set the clock once, to the instant
// they name together, in whatever order they come.
TEST_F(SarvoSlaveServer, ClockPartsInAnyOrderSetTheClockOnce) {
  clock_.Set_Local({2026, 5, 2, 20, 8, 0, 0, 0});
  TControllerRec& rtu = Channels[1].Controllers[4];
  rtu.Retr_Addr = A;
  Ask(Cmd_Set_Second, 0x07);
  Ask(Cmd_Set_Year, 0x26);
  Ask(0xF2, 0x12);
  Ask(0xF3, 0x24);
  Ask(0xF4, 0x13);
  EXPECT_EQ(setter.Count(), 0);
  Ask(0xF5, 0x45);
  ASSERT_EQ(setter.Count(), 1);
  EXPECT_EQ(*setter.Last(), (platform::TSystemTime{2026, 12, 4, 24, 13, 45, 7, 0}));
  EXPECT_EQ(rtu.GI_Request.load(), 1);
  EXPECT_EQ(Local_Time().Hour, 13);
  Move_On();
  EXPECT_EQ(setter.Count(), 1);
}

// The master's clock and the PC's on either side of New Year's midnight,
// a few seconds apart. Found by testers: the date and the time were set
// as two settings, each joined to the PC's other half, and between them
// the clock stood a whole day off (01.01.2027 23:59:58 for 31.12.2026
// 23:59:58), long enough for the hour's and the day's work to run for
// the wrong day. The instant is built whole and set once, whatever the
// order of the parts; a time of day that waits for its date goes on by
// the wait.
struct Midnight_Case {
  const char* Name;
  platform::TSystemTime Pc;
  platform::TSystemTime Master;
  std::array<uint8_t, 6> Order;  // the commands in the order sent
  int Wait_Ms = 0;               // after the third part
};

class SarvoSlaveMidnight : public SarvoSlaveServer, public testing::WithParamInterface<Midnight_Case> {};

TEST_P(SarvoSlaveMidnight, SetsTheMastersInstantOnce) {
  const Midnight_Case& c = GetParam();
  clock_.Set_Local(c.Pc);
  Refresh_Local_Time();
  const platform::TSystemTime& m = c.Master;
  const auto part = [&m](uint8_t command) -> uint8_t {
    const std::array<int, 6> fields{m.Year % 100, m.Month, m.Day, m.Hour, m.Minute, m.Second};
    return platform::Byte_To_BCD(static_cast<uint8_t>(fields[static_cast<size_t>(command - Cmd_Set_Year)]));
  };
  for (size_t i = 0; i < c.Order.size(); ++i) {
    EXPECT_EQ(setter.Count(), 0) << "before part " << i + 1;
    Ask(c.Order[i], part(c.Order[i]));
    if (i == 2 && c.Wait_Ms > 0) clock_.Advance(std::chrono::milliseconds(c.Wait_Ms));
  }
  Move_On();
  ASSERT_EQ(setter.Count(), 1);
  const platform::TSystemTime expected =
      platform::Instant_To_Local(platform::Local_To_Instant(c.Master) + c.Wait_Ms);
  EXPECT_EQ(*setter.Last(), expected);
  EXPECT_EQ(Local_Time(), expected);
  EXPECT_TRUE(log.empty());
}

constexpr std::array<uint8_t, 6> Seconds_First{0xF6, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5};  // as a Sarvo master sends
constexpr std::array<uint8_t, 6> Date_First{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6};
constexpr std::array<uint8_t, 6> Time_First{0xF4, 0xF5, 0xF6, 0xF1, 0xF2, 0xF3};
constexpr std::array<uint8_t, 6> Mixed{0xF3, 0xF4, 0xF1, 0xF5, 0xF2, 0xF6};
constexpr platform::TSystemTime Old_Year_End{2026, 12, 4, 31, 23, 59, 58, 0};
constexpr platform::TSystemTime New_Year_Start{2027, 1, 5, 1, 0, 0, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveMidnight,
    testing::Values(Midnight_Case{"master_before_midnight_seconds_first", New_Year_Start, Old_Year_End, Seconds_First},
                    Midnight_Case{"master_before_midnight_date_first", New_Year_Start, Old_Year_End, Date_First},
                    Midnight_Case{"master_before_midnight_time_first", New_Year_Start, Old_Year_End, Time_First},
                    Midnight_Case{"master_before_midnight_mixed", New_Year_Start, Old_Year_End, Mixed},
                    Midnight_Case{"master_after_midnight_seconds_first", Old_Year_End, New_Year_Start, Seconds_First},
                    Midnight_Case{"master_after_midnight_time_first", Old_Year_End, New_Year_Start, Time_First},
                    Midnight_Case{"time_that_waits_for_its_date", New_Year_Start, Old_Year_End, Time_First, 1500}),
    [](const testing::TestParamInfo<Midnight_Case>& i) { return std::string(i.param.Name); });

// A master that reads its clock for each part it sends: its date, a pause
// (its retries, its turns with other stations), then its time of day as
// its clock shows it then. Found by testers: with the master and the PC
// on either side of midnight and a pause past the slave's wait, the date
// was set alone with the PC's time of day, a day off the master's instant,
// and the time then joined to that day (the master's 01.01.2027 00:00:28
// set as 31.12.2026 00:00:06). A date that could be a day wrong alone
// waits for its time, and the time goes with it by the span between them:
// no setting is further from the master's clock than the PC was, and the
// last is the master's instant.
struct Paused_Master_Case {
  const char* Name;
  platform::TSystemTime Pc;
  platform::TSystemTime Master;  // as its first half goes
  int Pause_S;
  bool Time_First = false;
};

class SarvoSlavePausedMaster : public SarvoSlaveServer, public testing::WithParamInterface<Paused_Master_Case> {};

TEST_P(SarvoSlavePausedMaster, SetsTheMastersInstantAndNothingADayOff) {
  const Paused_Master_Case& c = GetParam();
  clock_.Set_Local(c.Pc);
  Refresh_Local_Time();
  const platform::TInstant pc_start = platform::Local_To_Instant(c.Pc);
  const platform::TInstant master_start = platform::Local_To_Instant(c.Master);
  const auto master_now = [&] {
    return platform::Instant_To_Local(master_start + platform::Local_To_Instant(clock_.Now_Local()) - pc_start);
  };
  const auto send = [&](std::array<uint8_t, 3> commands) {
    const platform::TSystemTime m = master_now();
    const std::array<int, 6> fields{m.Year % 100, m.Month, m.Day, m.Hour, m.Minute, m.Second};
    for (uint8_t command : commands)
      Ask(command,
          platform::Byte_To_BCD(static_cast<uint8_t>(fields[static_cast<size_t>(command - Cmd_Set_Year)])));
  };
  constexpr std::array<uint8_t, 3> Date{0xF1, 0xF2, 0xF3};
  constexpr std::array<uint8_t, 3> Time{0xF4, 0xF5, 0xF6};
  send(c.Time_First ? Time : Date);
  // The slave's reads time out through the pause, each seeing the time gone.
  const auto wait = Sarvo_Clock_Half_Wait(Upper_Channels[Upper].Baud_Index);
  for (int second = 1; second <= c.Pause_S; ++second) {
    const int before = setter.Count();
    clock_.Advance(std::chrono::seconds(1));
    server.End_Overdue_Clock_Settings(wait);
    if (setter.Count() != before) {
      const int64_t off = platform::Local_To_Instant(*setter.Last()) - platform::Local_To_Instant(master_now());
      EXPECT_LE(std::llabs(off), std::llabs(master_start - pc_start)) << "set " << second << " s into the pause";
    }
  }
  send(c.Time_First ? Date : Time);
  // A half whose other half was set before it waits for none.
  Move_On();
  ASSERT_GE(setter.Count(), 1);
  EXPECT_EQ(*setter.Last(), master_now());
  EXPECT_EQ(Local_Time(), master_now());
  EXPECT_TRUE(log.empty());
}

constexpr platform::TSystemTime Pc_After_Midnight{2027, 1, 5, 1, 0, 0, 1, 0};
constexpr platform::TSystemTime Master_Before_Midnight{2026, 12, 4, 31, 23, 59, 58, 0};
constexpr platform::TSystemTime Pc_Before_Midnight{2026, 12, 4, 31, 23, 59, 58, 0};
constexpr platform::TSystemTime Master_After_Midnight{2027, 1, 5, 1, 0, 0, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlavePausedMaster,
    testing::Values(
        Paused_Master_Case{"master_before_midnight_pause_2_s", Pc_After_Midnight, Master_Before_Midnight, 2},
        Paused_Master_Case{"master_before_midnight_pause_9_s", Pc_After_Midnight, Master_Before_Midnight, 9},
        Paused_Master_Case{"master_before_midnight_pause_30_s", Pc_After_Midnight, Master_Before_Midnight, 30},
        Paused_Master_Case{"master_after_midnight_pause_2_s", Pc_Before_Midnight, Master_After_Midnight, 2},
        Paused_Master_Case{"master_after_midnight_pause_9_s", Pc_Before_Midnight, Master_After_Midnight, 9},
        Paused_Master_Case{"master_after_midnight_pause_30_s", Pc_Before_Midnight, Master_After_Midnight, 30},
        Paused_Master_Case{"master_before_midnight_time_first_pause_2_s", Pc_After_Midnight, Master_Before_Midnight,
                           2, true},
        // Both on the old year's last day, the pause across midnight.
        Paused_Master_Case{"both_before_midnight_pause_9_s", {2026, 12, 4, 31, 23, 59, 50, 0},
                           {2026, 12, 4, 31, 23, 59, 55, 0}, 9},
        Paused_Master_Case{"both_before_midnight_pause_30_s", {2026, 12, 4, 31, 23, 59, 50, 0},
                           {2026, 12, 4, 31, 23, 59, 55, 0}, 30},
        Paused_Master_Case{"same_day_pause_30_s", {2026, 6, 3, 10, 12, 0, 0, 0}, {2026, 6, 3, 10, 11, 59, 40, 0},
                           30}),
    [](const testing::TestParamInfo<Paused_Master_Case>& i) { return std::string(i.param.Name); });

// A time of day sent alone is of the day that puts it nearest the PC's
// clock: the master's 23:59:58 a moment after the PC's midnight is of the
// day before.
TEST_F(SarvoSlaveServer, ATimeAloneIsOfTheDayNearestThePcsClock) {
  clock_.Set_Local({2027, 1, 5, 1, 0, 0, 1, 0});
  Ask(0xF4, 0x23);
  Ask(0xF5, 0x59);
  Ask(Cmd_Set_Second, 0x58);
  EXPECT_EQ(setter.Count(), 0) << "a date may follow";
  Move_On();
  ASSERT_EQ(setter.Count(), 1);
  EXPECT_EQ(*setter.Last(), (platform::TSystemTime{2026, 12, 4, 31, 23, 59, 58, 0}));
}

// The master's time carries no summer-time mark: in the autumn's repeated
// hour it is the pass nearest the clock; in the spring's gap it is no time.
TEST_F(SarvoSlaveServer, AClockTimeOfTheChangesOfSummerTimeIsOneTheClockShows) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  clock_.Set_Local({2026, 10, 0, 25, 3, 50, 0, 0, true});  // the first pass
  Ask(0xF4, 0x03);
  Ask(0xF5, 0x10);
  Ask(Cmd_Set_Second, 0x00);
  Move_On();
  ASSERT_EQ(setter.Count(), 1);
  EXPECT_EQ(setter.Last()->Hour, 3);
  EXPECT_FALSE(setter.Last()->Summer_Time) << "03:10 of the second pass is 20 minutes ahead, of the first 40 back";
  clock_.Set_Local({2026, 3, 0, 29, 2, 50, 0, 0});
  log.clear();
  Ask(0xF4, 0x03);
  Ask(0xF5, 0x30);
  Ask(Cmd_Set_Second, 0x00);
  Move_On();
  EXPECT_EQ(setter.Count(), 1) << "03:30 on 29 March is no time in Tallinn";
  EXPECT_EQ(log.size(), 1u);
}

// The master's date at New Year: its two-digit year goes with the century
// nearest the clock's, so its 1 January sent a moment before the PC's
// midnight is the new year's, and its 31 December a moment after it the
// old year's. Found by testers: the PC's year was kept, and the PC was set
// a year wrong.
struct New_Year_Case {
  const char* Name;
  platform::TSystemTime Now;
  std::vector<std::pair<uint8_t, uint8_t>> Parts;  // command, BCD value
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
};

class SarvoSlaveNewYear : public SarvoSlaveServer, public testing::WithParamInterface<New_Year_Case> {};

TEST_P(SarvoSlaveNewYear, SetsTheDateOfTheMastersYear) {
  const New_Year_Case& c = GetParam();
  clock_.Set_Local(c.Now);
  for (const auto& [command, value] : c.Parts) Ask(command, value);
  Move_On();
  ASSERT_EQ(setter.Count(), 1);
  EXPECT_EQ(setter.Last()->Year, c.Year);
  EXPECT_EQ(setter.Last()->Month, c.Month);
  EXPECT_EQ(setter.Last()->Day, c.Day);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveNewYear,
    testing::Values(
        New_Year_Case{"first_of_january_before_midnight", {2024, 12, 2, 31, 23, 59, 59, 500},
                      {{0xF1, 0x25}, {0xF2, 0x01}, {0xF3, 0x01}, {0xF4, 0x00}, {0xF5, 0x00}, {0xF6, 0x00}}, 2025, 1, 1},
        New_Year_Case{"last_of_december_after_midnight", {2025, 1, 3, 1, 0, 0, 0, 500},
                      {{0xF1, 0x24}, {0xF2, 0x12}, {0xF3, 0x31}, {0xF4, 0x23}, {0xF5, 0x59}, {0xF6, 0x59}}, 2024, 12,
                      31},
        New_Year_Case{"leap_day_of_the_masters_year", {2027, 12, 5, 31, 23, 59, 59, 0},
                      {{0xF1, 0x28}, {0xF2, 0x02}, {0xF3, 0x29}}, 2028, 2, 29}),
    [](const testing::TestParamInfo<New_Year_Case>& i) { return std::string(i.param.Name); });

// A master that missed the acknowledge of a part sends it again
// unchanged; a master may also send a part its half already holds. Found
// by testers: every part was counted, so a repeat completed its half with
// a part of the setting before (the minute of 00 in 23:00:58) or with none
// (a date refused, day 0). A part its half holds replaces it and completes
// nothing, and the part just taken, sent again as it was, changes nothing
// even where it completed its half. The PC's clock reads 31.12.2026
// 23:59:57.
struct Repeat_Case {
  const char* Name;
  std::vector<std::pair<uint8_t, uint8_t>> Parts;  // command, BCD value, in the order sent
  std::optional<platform::TSystemTime> Set;        // the one setting, or none
};

class SarvoSlaveRepeatedPart : public SarvoSlaveServer, public testing::WithParamInterface<Repeat_Case> {};

TEST_P(SarvoSlaveRepeatedPart, ReplacesAndCompletesNothing) {
  const Repeat_Case& c = GetParam();
  clock_.Set_Local({2026, 12, 4, 31, 23, 59, 57, 0});
  TControllerRec& rtu = Channels[1].Controllers[4];
  rtu.Retr_Addr = A;
  for (const auto& [command, value] : c.Parts) Ask(command, value);
  Move_On();
  ASSERT_EQ(setter.Count(), c.Set ? 1 : 0);
  if (c.Set) {
    EXPECT_EQ(*setter.Last(), *c.Set);
  }
  EXPECT_TRUE(log.empty()) << log.front();
  // Six parts of one setting mark the RTUs once, repeats or not.
  EXPECT_EQ(rtu.GI_Request.load(), c.Set ? 1 : 0);
}

constexpr platform::TSystemTime Masters_Instant{2026, 12, 4, 31, 23, 59, 58, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveRepeatedPart,
    testing::Values(
        Repeat_Case{"hour_repeated",
                    {{0xF6, 0x58}, {0xF1, 0x26}, {0xF2, 0x12}, {0xF3, 0x31}, {0xF4, 0x23}, {0xF4, 0x23}, {0xF5, 0x59}},
                    Masters_Instant},
        Repeat_Case{"year_repeated",
                    {{0xF6, 0x58}, {0xF1, 0x26}, {0xF1, 0x26}, {0xF2, 0x12}, {0xF3, 0x31}, {0xF4, 0x23}, {0xF5, 0x59}},
                    Masters_Instant},
        Repeat_Case{"second_repeated_first",
                    {{0xF6, 0x58}, {0xF6, 0x58}, {0xF1, 0x26}, {0xF2, 0x12}, {0xF3, 0x31}, {0xF4, 0x23}, {0xF5, 0x59}},
                    Masters_Instant},
        Repeat_Case{"day_that_completed_the_date_repeated",
                    {{0xF6, 0x58}, {0xF1, 0x26}, {0xF2, 0x12}, {0xF3, 0x31}, {0xF3, 0x31}, {0xF4, 0x23}, {0xF5, 0x59}},
                    Masters_Instant},
        Repeat_Case{"last_part_repeated_after_the_setting",
                    {{0xF6, 0x58}, {0xF1, 0x26}, {0xF2, 0x12}, {0xF3, 0x31}, {0xF4, 0x23}, {0xF5, 0x59}, {0xF5, 0x59}},
                    Masters_Instant},
        Repeat_Case{"second_sent_again_after_the_hour_replaces_it",
                    {{0xF6, 0x10}, {0xF4, 0x23}, {0xF6, 0x58}, {0xF1, 0x26}, {0xF2, 0x12}, {0xF3, 0x31}, {0xF5, 0x59}},
                    Masters_Instant},
        // Without its year a date is not whole: the month and day of a
        // day sent twice are set nowhere.
        Repeat_Case{"day_sent_twice_is_no_year", {{0xF2, 0x01}, {0xF3, 0x01}, {0xF3, 0x01}}, std::nullopt}),
    [](const testing::TestParamInfo<Repeat_Case>& i) { return std::string(i.param.Name); });

struct Bad_Clock_Case {
  const char* Name;
  uint8_t Command;
  uint8_t Value;
};

class SarvoSlaveBadClock : public SarvoSlaveServer, public testing::WithParamInterface<Bad_Clock_Case> {};

TEST_P(SarvoSlaveBadClock, IsDroppedWithALogLine) {
  const Bad_Clock_Case& c = GetParam();
  Ask(Cmd_Set_Year, 0x26);
  Ask(0xF2, 0x02);
  Ask(0xF3, 0x10);
  Ask(0xF4, 0x10);
  Ask(0xF5, 0x10);
  Ask(Cmd_Set_Second, 0x10);
  const int before = setter.Count();
  log.clear();
  Ask(c.Command, c.Value);
  // Two more parts of the same kind, as good as before, complete a setting.
  const std::array<std::pair<uint8_t, uint8_t>, 6> good{
      {{0xF1, 0x26}, {0xF2, 0x02}, {0xF3, 0x10}, {0xF4, 0x10}, {0xF5, 0x10}, {0xF6, 0x10}}};
  for (const auto& [command, value] : good)
    if (command != c.Command && (command <= 0xF3) == (c.Command <= 0xF3)) Ask(command, value);
  EXPECT_EQ(setter.Count(), before);
  EXPECT_EQ(log.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoSlaveBadClock,
                         testing::Values(Bad_Clock_Case{"month_13", 0xF2, 0x13}, Bad_Clock_Case{"month_0", 0xF2, 0x00},
                                         Bad_Clock_Case{"feb_30", 0xF3, 0x30},
                                         Bad_Clock_Case{"not_bcd_day", 0xF3, 0x1A},
                                         Bad_Clock_Case{"hour_24", 0xF4, 0x24},
                                         Bad_Clock_Case{"minute_60", 0xF5, 0x60},
                                         Bad_Clock_Case{"second_60", 0xF6, 0x60}),
                         [](const testing::TestParamInfo<Bad_Clock_Case>& i) { return std::string(i.param.Name); });

class SarvoSlaveCommands : public SarvoSlaveServer {
 protected:
  void SetUp() override {
    SarvoSlaveServer::SetUp();
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Sarvo;
    ch.In_Use = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 9;
    c.In_Use = 1;
    c.Retr_Addr = A;
    c.Active_Control_Channel = 255;
  }

  // Controller 21 of the IEC channel 3 and its command object 4321 (source
  // address 1234), command 7 of station address 5, which no Sarvo
  // controller feeds.
  static constexpr int32_t Other = 5;
  TControllerRec& Iec_Command_Object() {
    Sarvo_Address_In_Use[Other] = 1;
    Sarvo_Address_Ready[Other] = 1;
    Sarvo_Address_Blocked[Other] = 0;
    TChannelRec& iec = Channels[3];
    iec.Number = 3;
    iec.Protocol = TChannelProtocol::Iec;
    iec.In_Use = 1;
    iec.Controller_Count = 1;
    TControllerRec& rtu = iec.Controllers[1];
    rtu.Number = 21;
    rtu.In_Use = 1;
    rtu.Active_Control_Channel = 255;
    TObjectRec o = Object(4321, TObjectType::BO_S_E, TRoutingCode::Iec_To_Svx);
    o.Upper_Controllers[1] = Other;
    o.Upper_Address = 7;
    o.Source_Controller = 21;
    o.Source_Address = 1234;
    o.Active_Control_Channel = 255;
    Add_Object(o);
    return rtu;
  }
};

TEST_F(SarvoSlaveCommands, SelectThenExecuteHandsTheCommandToTheSarvoController) {
  EXPECT_EQ(Ask(Cmd_Select, 0x86), Frame(Cmd_Select, {0x86}));
  EXPECT_TRUE(Ask(Cmd_Execute, 0x86).empty());
  TControllerRec& c = Channels[1].Controllers[1];
  EXPECT_EQ(c.Command_Address, 0x85);
  EXPECT_EQ(c.Pending_Command.load(), 1);
  EXPECT_EQ(Channels[1].Request.load(), 1);
}

// A command withdrawn at its deadline left its answer slot's number in the
// controller's fields. The slave's next command there is handed over
// whole, its own answer slot with it: its master takes it as standing and
// carries it out, and its end is told as its own.
TEST_F(SarvoSlaveCommands, TheDirectPathHandsItsOwnCommandOverAfterAWithdrawnOne) {
  TChannelRec& ch = Channels[1];
  TControllerRec& c = ch.Controllers[1];
  const int16_t stale = Claim_Command_Answer();
  ASSERT_EQ(Give_Command(ch, c, {0x02, 0, 0, 1, 0, No_Command_Object, "", stale}), THandOver::Given);
  ASSERT_TRUE(Withdraw_Untaken_Command(ch, c, stale, TCommandEnd::Not_Answered));
  ASSERT_EQ(Command_Result(stale), Command_Failed);

  EXPECT_EQ(Ask(Cmd_Select, 0x86), Frame(Cmd_Select, {0x86}));
  EXPECT_TRUE(Ask(Cmd_Execute, 0x86).empty());
  const TCommandTake take =
      Take_Command(ch, 6, [](uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; });
  ASSERT_EQ(take.Taken.Slot, 1);
  EXPECT_EQ(take.Taken.Command.Address, 0x85);
  EXPECT_NE(take.Taken.Command.Ticket, stale);
  EXPECT_TRUE(Running_Command_Stands(ch, take.Taken.Command.Ticket, 6)) << "carried out, not taken as failed";
  ASSERT_TRUE(End_Running_Command(ch, 1, take.Taken.Command.Ticket, Command_Done, TCommandEnd::None, 6));
  server.Tell_Ended_Commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Sarvo Up command at address " + std::to_string(A) + ", point 5 from channel " +
                        std::to_string(Upper) + " to channel 1, station 9: carried out");
  Release_Command_Answer(stale);
}

// A second command to a Sarvo station while its first still runs (its
// master's busy time) or waits is refused with a log line, never written
// over it; the first ends as its own.
TEST_F(SarvoSlaveCommands, ASecondCommandWhileTheFirstRunsIsRefusedNotWrittenOver) {
  TChannelRec& ch = Channels[1];
  TControllerRec& c = ch.Controllers[1];
  EXPECT_EQ(Ask(Cmd_Select, 0x86), Frame(Cmd_Select, {0x86}));
  EXPECT_TRUE(Ask(Cmd_Execute, 0x86).empty());
  const TCommandTake take =
      Take_Command(ch, 6, [](uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; });
  ASSERT_EQ(take.Taken.Slot, 1);
  // The select of the second is answered by nobody; an execute that comes
  // all the same (its select armed before the first was taken) is refused.
  EXPECT_TRUE(Ask(Cmd_Select, 0x83).empty());
  Sarvo_Command_Slots[static_cast<size_t>(A)].Selected = 0x82;
  Sarvo_Command_Slots[static_cast<size_t>(A)].Select_State = 6;
  EXPECT_TRUE(Ask(Cmd_Execute, 0x83).empty());
  EXPECT_EQ(c.Command_Address, 0x85) << "the running command's fields";
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Sarvo Up command at address " + std::to_string(A) + ", point 2 from channel " +
                            std::to_string(Upper) + " to channel 1, station 9: refused, a command runs at the station");
  ASSERT_TRUE(Report_Running_Command(ch, 1, take.Taken.Command.Ticket, Command_Done, TCommandEnd::None, 2));
  log.clear();
  server.Tell_Ended_Commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("point 5 from channel"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(": carried out"), std::string::npos) << log[0];
}

TEST_F(SarvoSlaveCommands, RefusedSelectArmsNoExecute) {
  Channels[1].Controllers[1].Pending_Command = 1;  // the controller is busy
  EXPECT_TRUE(Ask(Cmd_Select, 0x86).empty());
  Channels[1].Controllers[1].Pending_Command = 0;
  EXPECT_TRUE(Ask(Cmd_Execute, 0x86).empty());
  EXPECT_EQ(Channels[1].Request.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), 0);
}

TEST_F(SarvoSlaveCommands, CommandObjectGoesToItsIecController) {
  const TChannelRec& iec = Channels[3];
  const TControllerRec& rtu = Iec_Command_Object();
  // ON (bit 7) for command 7, sent as 8 by a master of kind 5.
  EXPECT_EQ(Ask(Cmd_Select, 0x88, Other), Frame(Cmd_Select, {0x88}, Other));
  EXPECT_EQ(iec.Request.load(), 0);  // a select changes nothing below
  EXPECT_TRUE(Ask(Cmd_Execute, 0x88, Other).empty());
  EXPECT_EQ(iec.Request.load(), 1);
  EXPECT_EQ(rtu.Command_Address, 1234);
  EXPECT_NE(rtu.Pending_Command.load(), 0);
}

// One line for each command the master gave a lower controller, once it
// has ended, naming the channels, the station and the object and how it
// ended; nothing while it runs.
struct Command_Line_Case {
  const char* Name;
  int16_t Result;
  TCommandEnd Reason;
  const char* Ending;
};

class SarvoSlaveCommandLines : public SarvoSlaveCommands, public testing::WithParamInterface<Command_Line_Case> {};

TEST_P(SarvoSlaveCommandLines, TellHowEachCommandEnded) {
  const Command_Line_Case& k = GetParam();
  const TControllerRec& rtu = Iec_Command_Object();
  Ask(Cmd_Select, 0x88, Other);
  Ask(Cmd_Execute, 0x88, Other);
  const int16_t ticket = rtu.Command_Ticket.load();
  ASSERT_NE(ticket, 0);
  log.clear();
  ASSERT_TRUE(Answer_Command(ticket, Command_Sent));
  server.Tell_Ended_Commands();
  EXPECT_TRUE(log.empty()) << "a command still running";
  ASSERT_TRUE(Answer_Command(ticket, k.Result, k.Reason));
  server.Tell_Ended_Commands();
  server.Tell_Ended_Commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], std::string("Sarvo Up command at address 5, point 7 from channel ") + std::to_string(Upper) +
                        " to channel 3, station 21, object 4321: " + k.Ending);
  EXPECT_FALSE(Answer_Command(ticket, Command_Done)) << "its answer slot is free again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveCommandLines,
    testing::Values(Command_Line_Case{"carried_out", Command_Done, TCommandEnd::None, "carried out"},
                    Command_Line_Case{"refused", Command_Negative, TCommandEnd::Refused, "refused by the station"},
                    Command_Line_Case{"timed_out", Command_Failed, TCommandEnd::Not_Answered,
                                      "not answered in time, dropped"},
                    Command_Line_Case{"station_failed", Command_Failed, TCommandEnd::Station_Failed,
                                      "not carried out, the station failed"}),
    [](const testing::TestParamInfo<Command_Line_Case>& i) { return std::string(i.param.Name); });

// A command whose answer never comes (its channel's thread stopped) is
// told as not answered in time once its deadline has passed, withdrawn,
// and its answer slot freed; an answer that comes later is not told again.
TEST_F(SarvoSlaveCommands, ACommandNeverAnsweredIsToldOnceAtItsDeadline) {
  TControllerRec& rtu = Iec_Command_Object();
  Ask(Cmd_Select, 0x88, Other);
  Ask(Cmd_Execute, 0x88, Other);
  const int16_t ticket = rtu.Command_Ticket.load();
  ASSERT_NE(ticket, 0);
  log.clear();
  clock_.Advance(Command_Answer_Deadline - std::chrono::seconds(1));
  server.Tell_Ended_Commands();
  EXPECT_TRUE(log.empty()) << "still within its time";
  clock_.Advance(std::chrono::seconds(1));
  server.Tell_Ended_Commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], std::string("Sarvo Up command at address 5, point 7 from channel ") + std::to_string(Upper) +
                        " to channel 3, station 21, object 4321: not answered in time, dropped");
  EXPECT_EQ(rtu.Pending_Command.load(), 0) << "withdrawn: its thread never sends it";
  EXPECT_EQ(Command_Answers[static_cast<size_t>(ticket & 0x1FF)].Held.load(), 0) << "its answer slot is free";
  EXPECT_FALSE(Answer_Command(ticket, Command_Done));
  server.Tell_Ended_Commands();
  EXPECT_EQ(log.size(), 1u);
}

// The slave's thread ends in order (a stop, a reconfiguration) while its
// command is open: one line says what is known of it, and no more; one
// no thread took is withdrawn and never goes out. Its answer slot is free
// and its end is not told again.
struct Stop_Case {
  const char* Name;
  bool Taken;        // the station's channel thread took the command
  int16_t Answered;  // what its thread answered before the stop (idle: nothing)
  const char* Ending;
};

class SarvoSlaveStop : public SarvoSlaveCommands, public testing::WithParamInterface<Stop_Case> {};

TEST_P(SarvoSlaveStop, TellsEachOpenCommandWhatIsKnown) {
  const Stop_Case& k = GetParam();
  TChannelRec& iec = Channels[3];
  TControllerRec& rtu = Iec_Command_Object();
  Ask(Cmd_Select, 0x88, Other);
  Ask(Cmd_Execute, 0x88, Other);
  const int16_t ticket = rtu.Command_Ticket.load();
  ASSERT_NE(ticket, 0);
  const auto take = [] {
    return Take_Command(Channels[3], 6, [](uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; });
  };
  if (k.Taken) {
    ASSERT_EQ(take().Taken.Slot, 1);
  }
  if (k.Answered == Command_Done) {
    ASSERT_TRUE(End_Running_Command(iec, 1, ticket, Command_Done, TCommandEnd::None, 6));
  } else if (k.Answered != Command_Idle) {
    ASSERT_TRUE(Answer_Command(ticket, k.Answered));
  }
  log.clear();

  EXPECT_EQ(server.Close_Commands_At_Stop(),
            (std::vector<std::string>{std::string("Sarvo Up command at address 5, point 7 from channel ") +
                                      std::to_string(Upper) + " to channel 3, station 21, object 4321: " + k.Ending}));
  EXPECT_TRUE(log.empty()) << "the thread writes the lines itself";
  EXPECT_EQ(Command_Answers[static_cast<size_t>(ticket & 0x1FF)].Held.load(), 0) << "its answer slot is free";
  if (!k.Taken) {
    EXPECT_EQ(rtu.Pending_Command.load(), 0) << "withdrawn";
    EXPECT_EQ(iec.Request.load(), 0);
    EXPECT_EQ(take().Taken.Slot, 0) << "its channel's thread never takes it";
  }
  server.Tell_Ended_Commands();
  EXPECT_TRUE(server.Close_Commands_At_Stop().empty());
  EXPECT_TRUE(log.empty()) << "told once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoSlaveStop,
    testing::Values(Stop_Case{"untaken", false, Command_Idle, "not sent before the stop"},
                    Stop_Case{"taken_not_confirmed", true, Command_Idle,
                              "sent, not confirmed by the station before the stop"},
                    Stop_Case{"confirmed_awaiting_its_end", true, Command_Sent,
                              "confirmed, its end not received before the stop"},
                    Stop_Case{"carried_out_not_yet_told", true, Command_Done, "carried out"}),
    [](const testing::TestParamInfo<Stop_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoSlaveCommands, CommandObjectOfABusyControllerIsNotSelected) {
  constexpr int32_t Other = 5;
  Sarvo_Address_In_Use[Other] = 1;
  Sarvo_Address_Ready[Other] = 1;
  Sarvo_Address_Blocked[Other] = 0;
  TChannelRec& iec = Channels[3];
  iec.Protocol = TChannelProtocol::Iec;
  iec.In_Use = 1;
  iec.Controllers[1].Number = 21;
  iec.Controllers[1].In_Use = 1;
  // A command of another requester waits there, untaken.
  iec.Controllers[1].Pending_Command = 31;
  iec.Request = 1;
  TObjectRec o = Object(4321, TObjectType::BO_S_E, TRoutingCode::Iec_To_Svx);
  o.Upper_Controllers[1] = Other;
  o.Upper_Address = 7;
  o.Source_Controller = 21;
  Add_Object(o);
  EXPECT_TRUE(Ask(Cmd_Select, 0x88, Other).empty());
  EXPECT_EQ(log.size(), 1u);
}

// A dial-up channel named by its connection point alone, with no
// connection object; another channel's connection object is beside it.
struct Connect_Case {
  const char* Name;
  uint8_t Data;  // kind 5: the selected byte is the data byte less 1
  uint8_t Expected_State;
  const char* Dial_Out;
};

class SarvoSlaveConnection : public SarvoSlaveServer, public testing::WithParamInterface<Connect_Case> {};

TEST_P(SarvoSlaveConnection, ReachesTheChannelOfItsConnectionPoint) {
  const Connect_Case& k = GetParam();
  constexpr int32_t Station = 5;  // no Sarvo controller answers for it
  Sarvo_Address_In_Use[Station] = 1;
  Sarvo_Address_Ready[Station] = 1;
  Settings.offline_dial_out = 1;
  TChannelRec& elsewhere = Channels[2];
  elsewhere.Call_Command_Object = 900;
  elsewhere.Modem_Call_State = 3;
  TChannelRec& ch = Channels[4];
  ch.Sarvo_Address = Station;
  ch.Call_Command_Point = 7;
  ch.Phone = "5551234";
  ch.Modem_Dial_Mode = 1;
  ch.Modem_Call_State = k.Expected_State == 3 ? 6 : 3;  // a call stands before the hang-up
  EXPECT_EQ(Ask(Cmd_Select, k.Data, Station), Frame(Cmd_Select, {k.Data}, Station));
  EXPECT_TRUE(Ask(Cmd_Execute, k.Data, Station).empty());
  EXPECT_EQ(ch.Modem_Call_State.load(), k.Expected_State);
  EXPECT_EQ(Dial_Out_Numbers.Waiting(1), k.Dial_Out);
  EXPECT_EQ(elsewhere.Modem_Call_State.load(), 3);
  EXPECT_TRUE(log.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoSlaveConnection,
                         testing::Values(Connect_Case{"on_through_the_dial_out_line", 0x88, 0, "5551234"},
                                         Connect_Case{"off_hangs_up", 0x08, 3, ""}),
                         [](const testing::TestParamInfo<Connect_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoSlaveCommands, ResetOfTheOverflowGoesToTheFirstController) {
  EXPECT_TRUE(Ask(Cmd_Reset_Overflow).empty());
  EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), 255);
  EXPECT_EQ(Channels[1].Request.load(), 1);
}

struct Limit_Case {
  const char* Name;
  uint16_t Multiplier, Constant;
  uint32_t Limit;
};

class SarvoSlaveFailureLimit : public ImageTest, public testing::WithParamInterface<Limit_Case> {};

TEST_P(SarvoSlaveFailureLimit, IsAbout8SecondsOfReads) {
  const Limit_Case& c = GetParam();
  Comm_Timeouts_Table.Read_Total_Multiplier[6] = c.Multiplier;
  Comm_Timeouts_Table.Read_Total_Constant[6] = c.Constant;
  EXPECT_EQ(Sarvo_Slave_Failure_Limit(6), c.Limit);
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoSlaveFailureLimit,
                         testing::Values(Limit_Case{"per_read_54_ms", 1, 50, 148},
                                         Limit_Case{"per_read_2_s", 0, 2000, 4},
                                         Limit_Case{"longer_than_8_s", 0, 9000, 1},
                                         // No time per read: a count of receives instead of a division by 0.
                                         Limit_Case{"zero_time_outs", 0, 0, 8}),
                         [](const testing::TestParamInfo<Limit_Case>& i) { return std::string(i.param.Name); });

TEST(SarvoSlaveLine, WritePauseOwnerIsNeverALowerChannels) {
  Shared<uint8_t> running;
  for (uint8_t u = 1; u <= Max_Upper_Channels; ++u) EXPECT_GT(Upper_Port_View(u, &running).Gate_Owner, Max_Channels);
}

// A control centre on IEC 104 (upper channel 4) commands the station the
// Sarvo master commands (an object of its own there). Its command finds an older one untaken at the
// station and waits its grace; whatever comes to the station meanwhile
// is not that older command, and is never withdrawn for it: above all a
// Sarvo master's command, which its master had acknowledged before the
// slave gave it and which the protocol has no way to take back. The
// centre's command is refused instead (its negative confirmation), and
// the Sarvo master's goes out and ends as its own.
class SarvoAndControlCentre : public SarvoSlaveCommands {
 protected:
  static constexpr uint8_t Centre = 4;
  void SetUp() override {
    SarvoSlaveCommands::SetUp();
    TUpperChannelRec& u = Upper_Channels[Centre];
    u.Number = Centre;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec_Tcp_Ip;
    u.Prot_Ver = 104;
    u.ASDU_Addr = 7;
    u.ASDU_Addr_Len = 2;
    u.IOA_Len = 3;
    u.Init_Done = 1;
    Iec_Command_Object();
    // The centre's own command object of station 21, at its address 5000.
    TObjectRec o = Object(4322, TObjectType::BO_S_E, TRoutingCode::Iec_To_Iec, Centre);
    o.Upper_Address = 5000;
    o.Source_Controller = 21;
    o.Source_Address = 1235;
    o.Active_Control_Channel = 255;
    Add_Object(o);
  }
  // The centre's single command ON to its object.
  static Bytes Centre_Command() { return {45, 1, 6, 3, 7, 0, 0x88, 0x13, 0, 0x01}; }
  static TTakeRule Take_Every_Command(uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; }
};

TEST_F(SarvoAndControlCentre, ASarvoCommandGivenDuringTheGraceIsNeverWithdrawn) {
  TChannelRec& iec = Channels[3];
  TControllerRec& rtu = iec.Controllers[1];
  // The operator's command waits untaken.
  ASSERT_EQ(Give_Command(iec, rtu, {1111, 1, 0, 31, 0, 4321, "operator"}), THandOver::Given);
  IecUpperSession centre(Centre, Upper_Transport::Tcp_104,
                         [this](std::string_view t, int32_t, int32_t) { log.emplace_back(t); });
  // The grace ends at the session's next pass.
  centre.Set_Command_Hooks({{}, std::chrono::milliseconds(0)});
  ASSERT_TRUE(centre.Handle_Asdu(Centre_Command()));
  EXPECT_TRUE(centre.Asdu().empty()) << "the centre's command waits its grace";
  ASSERT_TRUE(centre.Next_Grace_End().has_value()) << (log.empty() ? "" : log.back());
  // Meanwhile the station's thread takes the operator's command and ends
  // it; the Sarvo master selects and executes, acknowledged.
  ASSERT_EQ(Take_Command(iec, 16, Take_Every_Command).Taken.Command.Address, 1111);
  ASSERT_TRUE(End_Running_Command(iec, 1, 0, Command_Done, TCommandEnd::None, 16));
  ASSERT_FALSE(Ask(Cmd_Select, 0x88, Other).empty());
  ASSERT_TRUE(Ask(Cmd_Execute, 0x88, Other).empty());
  const int16_t sarvo_ticket = rtu.Command_Ticket.load();
  ASSERT_TRUE(centre.Build_Event_Response());
  const auto refused = centre.Asdu();
  EXPECT_EQ(Bytes(refused.begin(), refused.end()), (Bytes{45, 1, 0x47, 3, 7, 0, 0x88, 0x13, 0, 0x01}))
      << "the centre's command is refused";
  ASSERT_NE(sarvo_ticket, 0);
  EXPECT_EQ(Command_Result(sarvo_ticket), Command_Idle) << "the Sarvo master's command stands";
  EXPECT_EQ(rtu.Command_Address, 1234);
  const TCommandTake take = Take_Command(iec, 16, Take_Every_Command);
  ASSERT_EQ(take.Taken.Command.Ticket, sarvo_ticket);
  ASSERT_TRUE(End_Running_Command(iec, 1, sarvo_ticket, Command_Done, TCommandEnd::None, 16));
  log.clear();
  server.Tell_Ended_Commands();
  EXPECT_EQ(log, (std::vector<std::string>{"Sarvo Up command at address 5, point 7 from channel " +
                                           std::to_string(Upper) +
                                           " to channel 3, station 21, object 4321: carried out"}));
}

// A Sarvo master's command that waits untaken is never withdrawn: the
// centre's command is refused at once, without a grace.
TEST_F(SarvoAndControlCentre, ACentresCommandBesideAnAcknowledgedSarvoCommandIsRefusedAtOnce) {
  TControllerRec& rtu = Channels[3].Controllers[1];
  ASSERT_FALSE(Ask(Cmd_Select, 0x88, Other).empty());
  ASSERT_TRUE(Ask(Cmd_Execute, 0x88, Other).empty());
  const int16_t sarvo_ticket = rtu.Command_Ticket.load();
  IecUpperSession centre(Centre, Upper_Transport::Tcp_104);
  ASSERT_TRUE(centre.Handle_Asdu(Centre_Command()));
  EXPECT_FALSE(centre.Next_Grace_End().has_value()) << "no grace is given";
  const auto refused = centre.Asdu();
  EXPECT_EQ(Bytes(refused.begin(), refused.end()), (Bytes{45, 1, 0x47, 3, 7, 0, 0x88, 0x13, 0, 0x01}));
  EXPECT_EQ(rtu.Command_Ticket.load(), sarvo_ticket);
  EXPECT_EQ(Command_Result(sarvo_ticket), Command_Idle);
}


}  // namespace
}  // namespace conc
