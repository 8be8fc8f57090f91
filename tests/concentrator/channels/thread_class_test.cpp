/*
 * Pins the tables and small rules a channel thread works by: which transport serves a channel or a
 * frame, the serial parameters of each line, the RTS tail, the trace line and the ownership of the
 * reopen gate. The tests call free functions with literal inputs and compare the results, without
 * opening a port or starting a thread. The serial settings test resets the process image before it
 * asks for its figures. The two gate tests belong together: one fixes the owner ids, the other
 * shows that giving the gate back depends on them.
 */
#include "concentrator/channels/thread_class.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/frame_trace.h"
#include "concentrator/channels/serial_transport.h"
#include "concentrator/channels/write_pause.h"

namespace conc {
namespace {

using P = TChannelProtocol;
using K = Transport_Kind;

// One row: the four arguments of Channel_Transport_Kind and the expected kind. Rows are filled by
// position, and Version1 and Port are both integers, so exchanging them still compiles and shows
// only as a failed expectation.
struct Kind_Case {
  Thread_Class Class;
  P Protocol;
  int16_t Version1;
  uint16_t Port;
  K Expected;
};

class ChannelTransportChoice : public ::testing::TestWithParam<Kind_Case> {};

TEST_P(ChannelTransportChoice, FollowsProtocolControllerOneAndPort) {
  const Kind_Case& c = GetParam();
  EXPECT_EQ(Channel_Transport_Kind(c.Class, c.Protocol, c.Version1, c.Port), c.Expected);
}

// For the IEC master on P::Iec both version and port count: 101 on port 7 or 12 is Serial, 101 on
// port 150 is None, and 104 on port 7 is None. The GPRS and TCP protocols get their kind with port
// 0. On Iec_Tcp_Ip the version decides: 104 gives Iec_104, 101 gives Tcp_101.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelTransportChoice,
    ::testing::Values(Kind_Case{Thread_Class::comm_IEC_acq, P::Iec, 101, 7, K::Serial},
                      Kind_Case{Thread_Class::comm_IEC_acq, P::Iec, 101, 12, K::Serial},
                      Kind_Case{Thread_Class::comm_IEC_acq, P::Iec, 101, 150, K::None},
                      Kind_Case{Thread_Class::comm_IEC_acq, P::Iec, 104, 7, K::None},
                      Kind_Case{Thread_Class::comm_IEC_acq, P::Iec_Gprs, 101, 0, K::Gprs},
                      Kind_Case{Thread_Class::comm_IEC_acq, P::Iec_Gprs_4, 104, 0, K::Gprs},
                      Kind_Case{Thread_Class::comm_IEC_acq, P::Iec_Tcp_Ip, 104, 0, K::Iec_104},
                      Kind_Case{Thread_Class::comm_IEC_acq, P::Iec_Tcp_Ip, 101, 0, K::Tcp_101},
                      Kind_Case{Thread_Class::comm_IEC_acq, P::Iec_B_Tcp, 101, 0, K::Tcp_101},
                      Kind_Case{Thread_Class::comm_Meter_acq, P::Meter_62056_21, 0, 3, K::Serial},
                      Kind_Case{Thread_Class::comm_Meter_acq, P::Meter_62056_21_G, 0, 3, K::Gprs},
                      Kind_Case{Thread_Class::comm_Meter_acq, P::Meter_62056_21_T, 0, 3, K::Tcp_101},
                      Kind_Case{Thread_Class::comm_Meter_acq, P::Meter_62056_21, 104, 150, K::None},
                      // 104 is an IEC 104 link only to the IEC master: a
                      // Sarvo RTU of kind 104, a Courier or DNP3 device with
                      // that version are on the channel's serial line.
                      Kind_Case{Thread_Class::comm_Svx_acq, P::Sarvo, 104, 7, K::Serial},
                      Kind_Case{Thread_Class::comm_COUR_acq, P::Iec_Cour, 104, 7, K::Serial},
                      Kind_Case{Thread_Class::comm_DNP_acq, P::Dnp, 104, 7, K::Serial}));

// Frame_Transport_Kind takes no port; class, protocol and version decide. Its answer can differ
// from the channel's: Iec_Gprs_4 with version 104 is Gprs for Channel_Transport_Kind but Iec_104
// here, and with 101 it is None.
TEST(FrameTransportChoice, A104ControllerOnATcpChannelUsesThe104Link) {
  EXPECT_EQ(Frame_Transport_Kind(Thread_Class::comm_IEC_acq, P::Iec_Tcp_Ip, 104), K::Iec_104);
  EXPECT_EQ(Frame_Transport_Kind(Thread_Class::comm_IEC_acq, P::Iec_Tcp_Ip, 101), K::Tcp_101);
  EXPECT_EQ(Frame_Transport_Kind(Thread_Class::comm_IEC_acq, P::Iec_Gprs_4, 104), K::Iec_104);
  EXPECT_EQ(Frame_Transport_Kind(Thread_Class::comm_IEC_acq, P::Iec_Gprs_4, 101), K::None);
  EXPECT_EQ(Frame_Transport_Kind(Thread_Class::comm_IEC_acq, P::Iec_Gprs, 101), K::Gprs);
  EXPECT_EQ(Frame_Transport_Kind(Thread_Class::comm_IEC_acq, P::Iec, 101), K::Serial);
  EXPECT_EQ(Frame_Transport_Kind(Thread_Class::comm_Svx_acq, P::Sarvo, 104), K::Serial);
  EXPECT_EQ(Frame_Transport_Kind(Thread_Class::comm_COUR_acq, P::Iec_Cour, 104), K::Serial);
}

TEST(ThreadClassParameters, IecAndMeterLines) {
  EXPECT_EQ(Parameters_Of(Thread_Class::comm_IEC_acq).Data_Bits, 8);
  // The two event masks differ in the lowest bit alone: 0xC5 for the IEC line, 0xC4 for the meter
  // line.
  EXPECT_EQ(Parameters_Of(Thread_Class::comm_IEC_acq).Event_Mask, 0xC5);
  EXPECT_EQ(Parameters_Of(Thread_Class::comm_Meter_acq).Data_Bits, 7);
  EXPECT_EQ(Parameters_Of(Thread_Class::comm_Meter_acq).Event_Mask, 0xC4);
  EXPECT_FALSE(Parameters_Of(Thread_Class::comm_IEC_acq).Rules.Rts_Off_After_Setup);
  EXPECT_EQ(Parameters_Of(Thread_Class::comm_Meter_acq).Rules.Greeting, Open_Greeting::Write_Only);
  EXPECT_FALSE(Parameters_Of(Thread_Class::comm_Meter_acq).Rules.Thread_Log_Lines);
  EXPECT_EQ(Parameters_Of(Thread_Class::comm_MODB_acq).Output_Queue, 120);
  EXPECT_EQ(Parameters_Of(Thread_Class::Comm_D_Out).Name, "Comm_D_Out");
}

// The board lines and the dial-out line: no greeting, their log lines
// written by themselves; on a radio line the mimic board polls CTS, the
// others wait their Delay instead; the numeric board looks at no line
// events.
TEST(ThreadClassParameters, BoardAndDialOutLines) {
  // Holds just the values in which the three lines differ; what they share is written as literals
  // in the loop below.
  struct Case {
    Thread_Class Class;
    uint8_t Event_Mask;
    bool Open_Retries;
    bool Delay_Replaces_Cts;
    bool Polls_Line_Events;
    Rts_Tail_Rule Tail;
  } cases[] = {
      {Thread_Class::Comm_MBoard, 0xC5, true, false, true, Rts_Tail_Rule::Line_Delay},
      {Thread_Class::Comm_Board_N, 0xC4, false, true, false, Rts_Tail_Rule::None},
      {Thread_Class::Comm_D_Out, 0xC4, false, true, true, Rts_Tail_Rule::None},
  };
  for (const auto& c : cases) {
    const Thread_Class_Parameters& p = Parameters_Of(c.Class);
    // The same expectations run for three classes, so a failure has to name the class it belongs
    // to.
    SCOPED_TRACE(std::string(p.Name));
    EXPECT_EQ(p.Input_Queue, 60);
    EXPECT_EQ(p.Output_Queue, 10);
    EXPECT_EQ(p.Event_Mask, c.Event_Mask);
    EXPECT_EQ(p.Rules.Greeting, Open_Greeting::None);
    EXPECT_FALSE(p.Rules.Log_Through_Gui);
    EXPECT_EQ(p.Rules.Open_Retries, c.Open_Retries);
    EXPECT_EQ(p.Rules.Delay_Replaces_Cts, c.Delay_Replaces_Cts);
    // Rounds times round length bounds the wait: 101 rounds of 2 ms are about 202 ms for CTS, 101
    // rounds of 1 ms about 101 ms for the empty transmitter.
    EXPECT_EQ(p.Rules.Cts_Rounds, 101);
    EXPECT_EQ(p.Rules.Cts_Round_Ms, 2);
    EXPECT_EQ(p.Rules.Tx_Empty_Rounds, 101);
    EXPECT_EQ(p.Rules.Tx_Empty_Round_Ms, 1);
    EXPECT_EQ(p.Rules.Polls_Line_Events, c.Polls_Line_Events);
    EXPECT_EQ(p.Rules.Rts_Tail, c.Tail);
  }
  // Line_Delay takes the Delay as it is and ignores the version: a Delay of 0 stays 0 for version
  // 101, where Iec_Versions would give 4.
  EXPECT_EQ(Rts_Tail_Ms(0, 101, Rts_Tail_Rule::Line_Delay), 0);
  EXPECT_EQ(Rts_Tail_Ms(25, 0, Rts_Tail_Rule::Line_Delay), 25);
}

// Write_Pause knows its holder by owner id: the port-record lines must
// never pass for a lower (1..100) or upper (101..120) channel.
TEST(WritePause, PortRecordLinesHaveOwnersOfTheirOwn) {
  const std::vector<uint8_t> owners{Mimic_Board_Gate_Owner, Numeric_Board_Gate_Owner, Dial_Out_Gate_Owner};
  // The cast makes a failure print a number; a uint8_t would be streamed as a character.
  for (uint8_t o : owners) EXPECT_GT(o, 120) << int(o);
  // A set drops duplicates, so equal sizes mean that no two lines share an owner id.
  EXPECT_EQ(std::set<uint8_t>(owners.begin(), owners.end()).size(), owners.size());
  // The port views have to carry these same ids, since the gate tells holders apart by nothing
  // else.
  EXPECT_EQ(Board_Port_View(1).Gate_Owner, Mimic_Board_Gate_Owner);
  EXPECT_EQ(Board_Port_View(2).Gate_Owner, Numeric_Board_Gate_Owner);
  EXPECT_EQ(Dial_Out_Port_View(1).Gate_Owner, Dial_Out_Gate_Owner);
}

TEST(SerialSettings, SpeedAndTimeOutsComeFromTheTablesBySpeedIndex) {
  // Starts from a reset image, so that what an earlier test in the same process left there cannot
  // change the figures below.
  Reset_Process_Image();
  platform::Serial_Settings s;
  platform::Serial_Timeouts t;
  // Index 8 stands for 9600 baud and index 5, further down, for 1200. ASSERT ends the test on a
  // refusal, because the next lines read what the call filled into s and t.
  ASSERT_TRUE(Serial_Settings_For(8, 2, 8, false, s, t));
  EXPECT_EQ(s.Baud_Rate, 9600u);
  EXPECT_EQ(s.Parity_Mode, platform::Parity::Even);
  EXPECT_EQ(t.Read_Interval, 100u);
  EXPECT_EQ(t.Read_Total_Multiplier, 15u);
  EXPECT_EQ(t.Read_Total_Constant, 45u);
  ASSERT_TRUE(Serial_Settings_For(5, 1, 7, true, s, t));
  EXPECT_EQ(s.Baud_Rate, 1200u);
  EXPECT_EQ(s.Data_Bits, 7);
  EXPECT_EQ(t.Read_Total_Constant, 6245u);
  // Indexes 0 and 13 are refused, so a caller has to look at the result before it uses the
  // settings.
  EXPECT_FALSE(Serial_Settings_For(0, 0, 8, false, s, t));
  EXPECT_FALSE(Serial_Settings_For(13, 0, 8, false, s, t));
}

TEST(RtsTail, ByDelayOrControllerVersion) {
  using R = Rts_Tail_Rule;
  // A Delay other than 0 wins over the version. With a Delay of 0 the version decides: 11 gives 1,
  // 101 gives 4, and the versions in the loop give 0.
  EXPECT_EQ(Rts_Tail_Ms(25, 101, R::Iec_Versions), 25);
  for (int16_t v : {10, 102, 103, 12}) EXPECT_EQ(Rts_Tail_Ms(0, v, R::Iec_Versions), 0) << v;
  EXPECT_EQ(Rts_Tail_Ms(0, 11, R::Iec_Versions), 1);
  EXPECT_EQ(Rts_Tail_Ms(0, 101, R::Iec_Versions), 4);
  EXPECT_EQ(Rts_Tail_Ms(0, 11, R::Meter_Versions), 1);
  // Here the Delay counts only if the version is one of these and the last argument is true;
  // either condition missing gives 0, as the loop over 0, 101 and 110 shows for the version.
  for (int16_t v : {3, 4, 5, 10, 11, 12}) {
    EXPECT_EQ(Rts_Tail_Ms(25, v, R::Keyed_Register_Devices, true), 25) << v;
    EXPECT_EQ(Rts_Tail_Ms(25, v, R::Keyed_Register_Devices, false), 0) << v;
  }
  for (int16_t v : {0, 101, 110}) EXPECT_EQ(Rts_Tail_Ms(25, v, R::Keyed_Register_Devices, true), 0) << v;
  EXPECT_EQ(Rts_Tail_Ms(0, 12, R::Meter_Versions), 0);
  // Version 102 tells the two version rules apart: 4 for meters, 0 under Iec_Versions above.
  EXPECT_EQ(Rts_Tail_Ms(0, 102, R::Meter_Versions), 4);
  // The Courier master's Delay is its pause after each exchange: RTS
  // drops as soon as the transmitter is empty.
  EXPECT_EQ(Rts_Tail_Ms(25, 7, R::None), 0);
}

TEST(FrameTrace, LineShowsTimeDirectionAndBytes) {
  const platform::TSystemTime t{2024, 3, 0, 5, 9, 7, 5, 42};
  const std::vector<uint8_t> f = {0x10, 0x49, 0x05, 0x4E, 0x16};
  // The time parts are not padded (9:7:5.42), while each octet has two upper-case hex digits and a
  // blank after it, so the line ends in a blank. 'S' points right, 'R' left.
  EXPECT_EQ(Format_Trace_Line(t, f, 'S'), "9:7:5.42 -> 10 49 05 4E 16 ");
  EXPECT_EQ(Format_Trace_Line(t, std::vector<uint8_t>{0xE5}, 'R'), "9:7:5.42 <- E5 ");
}

// The comment is neither trimmed nor folded to one case: a trailing blank is enough to keep the
// trace off.
TEST(FrameTrace, OnlyTheExactCommentLLLSwitchesItOn) {
  EXPECT_TRUE(Trace_Wanted("LLL"));
  EXPECT_FALSE(Trace_Wanted("lll"));
  EXPECT_FALSE(Trace_Wanted("LLL "));
  EXPECT_FALSE(Trace_Wanted(""));
}

TEST(WritePause, OnlyTheOwnerGivesItBack) {
  Reopen_Gate gate;
  EXPECT_TRUE(gate.Try_Take(3));
  EXPECT_FALSE(gate.Try_Take(4));
  // Owner 4 never got the gate, so its call has to leave owner 3 in place; otherwise a thread that
  // was refused could free the gate under the holder.
  gate.Give_Back(4);
  EXPECT_EQ(gate.Owner(), 3);
  gate.Give_Back(3);
  EXPECT_FALSE(gate.Held());
  {
    // The hold takes the gate when constructed and gives it back when destroyed. `second` is
    // destroyed first and, having been refused, must not release what owner 5 holds.
    Reopen_Gate_Hold hold(gate, 5);
    EXPECT_TRUE(hold.Held());
    Reopen_Gate_Hold second(gate, 6);
    EXPECT_FALSE(second.Held());
  }
  EXPECT_FALSE(gate.Held());
}

}  // namespace
}  // namespace conc
