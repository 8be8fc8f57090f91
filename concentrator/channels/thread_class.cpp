#include "concentrator/channels/thread_class.h"

#include <array>

namespace conc {

namespace {

// The meter readout where it differs from the IEC master: the port is
// opened once, first write-only for "Start "; sends do not wait for
// another thread's re-open; the tail before RTS drops follows the meter
// versions; log lines through the thread are not written; controller
// options are repeats only; trace lines go to the trace view only.
constexpr Thread_Class_Rules Meter_Rules = [] {
  Thread_Class_Rules r;
  r.Open_Retries = false;
  r.Greeting = Open_Greeting::Write_Only;
  r.Unopened_Port = Unopened_Port_Marks::Silent;
  r.Rts_Tail = Rts_Tail_Rule::Meter_Versions;
  r.Sends_Wait_For_Reopen = false;
  r.Thread_Log_Lines = false;
  r.Prot_Ver = Prot_Ver_Rule::Meter_Repeats;
  r.Link_Test_In_Minutes = false;
  r.Trace_Always_To_View = true;
  r.Trace_To_Comm_Log = false;
  r.Iec_104_Controllers = false;
  return r;
}();

// The Courier master: one open without a greeting, RTS dropped once the
// line is set up; a port that stays away shows in the failed exchanges.
// On a radio line RTS rises without the channel's Delay (that is the
// pause after each exchange), CTS is looked at 101 times 2 ms apart, the
// transmitter 21 times 10 ms apart; RTS drops at once and the receiver is
// emptied of whatever the own transmission left in it.
constexpr Thread_Class_Rules Courier_Rules = [] {
  Thread_Class_Rules r;
  r.Open_Retries = false;
  r.Greeting = Open_Greeting::None;
  r.Unopened_Port = Unopened_Port_Marks::None;
  r.Rts_Off_After_Setup = true;
  r.Delay_Before_Cts = false;
  r.Cts_Rounds = 101;
  r.Cts_Round_Ms = 2;
  r.Tx_Empty_Rounds = 21;
  r.Tx_Empty_Round_Ms = 10;
  r.Rts_Tail = Rts_Tail_Rule::None;
  r.Purge_Receive_After_Send = true;
  r.Radio_Suffix_For_103 = true;
  r.Prot_Ver = Prot_Ver_Rule::Plain;
  r.Iec_104_Controllers = false;
  return r;
}();

// The DNP3 master: 8 data bits and no FF FF suffix; on a half-duplex line
// RTS is keyed around each send as a driver's toggle does, and an M-keyed
// line raises RTS, waits for CTS and drops RTS itself. The port is tried
// every 600 ms until it opens; meanwhile the controllers and the channel
// show 251 and one log line says why. The channel's Delay is the pause
// between polls, not a wait before sending.
constexpr Thread_Class_Rules Dnp_Rules = [] {
  Thread_Class_Rules r;
  r.Greeting = Open_Greeting::None;
  r.Unopened_Port = Unopened_Port_Marks::Logged_Always;
  r.Delay_Before_Cts = false;
  r.Rts_Tail = Rts_Tail_Rule::None;
  r.Radio_Suffix = false;
  r.Cts_Only_When_Keyed = true;
  r.Prot_Ver = Prot_Ver_Rule::Plain;
  r.Iec_104_Controllers = false;
  return r;
}();

// The Modbus master: one open without a greeting; a port that stays away
// shows in the failed exchanges; no log lines. On a radio line RTS rises
// around each send as a driver's toggle does; an M-keyed line raises RTS
// (not again while it is still up on a line with a Delay), looks at CTS
// 101 times 2 ms apart, waits for the transmitter 201 rounds 1 ms apart,
// empties both buffers, waits 1 ms and the tail, drops RTS and leaves the
// line quiet for 5 ms. The radio trailer is the master's own (by variant);
// sends wait for another thread's re-open as long as it takes.
constexpr Thread_Class_Rules Modbus_Rules = [] {
  Thread_Class_Rules r;
  r.Open_Retries = false;
  r.Greeting = Open_Greeting::None;
  r.Unopened_Port = Unopened_Port_Marks::None;
  r.Delay_Before_Cts = false;
  r.Cts_Rounds = 101;
  r.Cts_Round_Ms = 2;
  r.Tx_Empty_Rounds = 201;
  r.Tx_Empty_Round_Ms = 1;
  r.Rts_Tail = Rts_Tail_Rule::Keyed_Register_Devices;
  r.Purge_Before_Tail = true;
  r.Settle_After_Rts_Drop_Ms = 5;
  r.Keyed_Line_Skips_Cts = true;
  r.Radio_Suffix = false;
  r.Cts_Only_When_Keyed = true;
  r.Reopen_Wait_Unlimited = true;
  r.Thread_Log_Lines = false;
  r.Prot_Ver = Prot_Ver_Rule::Meter_Repeats;
  r.Link_Test_In_Minutes = false;
  r.Trace_Always_To_View = true;
  r.Trace_To_Comm_Log = false;
  r.Iec_104_Controllers = false;
  return r;
}();

// The display boards and the dial-out line: their own port records, one
// line each, no greeting, RTS down once the line is set up; a line that
// stays away shows in the unanswered frames. Their log lines are written
// by the thread itself. On a radio line every frame gets the FF FF suffix.
constexpr Thread_Class_Rules Port_Record_Rules = [] {
  Thread_Class_Rules r;
  r.Greeting = Open_Greeting::None;
  r.Unopened_Port = Unopened_Port_Marks::None;
  r.Rts_Off_After_Setup = true;
  r.Cts_Rounds = 101;
  r.Cts_Round_Ms = 2;
  r.Tx_Empty_Rounds = 101;
  r.Tx_Empty_Round_Ms = 1;
  r.Rts_Tail = Rts_Tail_Rule::None;
  r.Radio_Suffix_For_103 = true;
  r.Log_Through_Gui = false;
  r.Prot_Ver = Prot_Ver_Rule::Plain;
  r.Iec_104_Controllers = false;
  return r;
}();

// The mimic board tries its port every 600 ms until it opens. On a radio
// line RTS rises, the Delay passes, CTS is looked at 101 times 2 ms
// apart; after the write the Delay passes, the transmitter is watched 101
// times 1 ms apart, and the Delay passes again before RTS drops.
constexpr Thread_Class_Rules Mimic_Board_Rules = [] {
  Thread_Class_Rules r = Port_Record_Rules;
  r.Delay_Before_Tx_Empty = true;
  r.Rts_Tail = Rts_Tail_Rule::Line_Delay;
  return r;
}();

// The numeric boards open their port once. On a radio line a Delay takes
// the place of the CTS poll; after the write the Delay passes before the
// transmitter is watched, and RTS drops at once. Line events are not
// looked at between the exchanges.
constexpr Thread_Class_Rules Numeric_Board_Rules = [] {
  Thread_Class_Rules r = Port_Record_Rules;
  r.Open_Retries = false;
  r.Delay_Replaces_Cts = true;
  r.Delay_Before_Tx_Empty = true;
  r.Polls_Line_Events = false;
  return r;
}();

// The dial-out line opens its port once; on a radio line a Delay takes
// the place of the CTS poll, and RTS drops once the transmitter is empty.
constexpr Thread_Class_Rules Dial_Out_Rules = [] {
  Thread_Class_Rules r = Port_Record_Rules;
  r.Open_Retries = false;
  r.Delay_Replaces_Cts = true;
  return r;
}();

// The Sarvo master: the port is tried every 600 ms until it opens, without
// a greeting; a port that stays away shows in the failed exchanges. RTS
// is held on. On a radio line RTS rises, the Delay passes and CTS is
// looked at 41 times 5 ms apart; after the frame the transmitter is
// watched 41 times 5 ms apart and the Delay passes before RTS drops. The
// acknowledge byte leaves RTS up for the frame that follows it.
constexpr Thread_Class_Rules Sarvo_Master_Rules = [] {
  Thread_Class_Rules r;
  r.Greeting = Open_Greeting::None;
  r.Unopened_Port = Unopened_Port_Marks::None;
  r.Rts_Tail = Rts_Tail_Rule::Line_Delay;
  r.Radio_Suffix_For_103 = true;
  r.Lone_Byte_Keeps_Rts = true;
  r.Prot_Ver = Prot_Ver_Rule::Plain;
  r.Iec_104_Controllers = false;
  return r;
}();

// The Sarvo slave: one open without a greeting, RTS dropped once the line
// is set up. On a radio line 55 ms pass before RTS rises (unless CTS
// already stands), CTS is looked at 101 times 2 ms apart; after the
// answer the transmitter is watched 201 times 1 ms apart and RTS drops
// after 1 ms.
constexpr Thread_Class_Rules Sarvo_Slave_Rules = [] {
  Thread_Class_Rules r;
  r.Open_Retries = false;
  r.Greeting = Open_Greeting::None;
  r.Unopened_Port = Unopened_Port_Marks::None;
  r.Rts_Off_After_Setup = true;
  r.Delay_Before_Cts = false;
  r.Pre_Key_Wait_Ms = 55;
  r.Cts_Rounds = 101;
  r.Cts_Round_Ms = 2;
  r.Tx_Empty_Rounds = 201;
  r.Tx_Empty_Round_Ms = 1;
  r.Rts_Tail = Rts_Tail_Rule::None;
  r.Radio_Suffix_For_103 = true;
  r.Lone_Byte_Keeps_Rts = true;
  r.Prot_Ver = Prot_Ver_Rule::Plain;
  r.Iec_104_Controllers = false;
  return r;
}();

// Only the IEC master and the meter readout give the data bits here; the
// other classes set theirs when they are built, 8 until then.
constexpr std::array<Thread_Class_Parameters, 11> Table{{
    {"comm_IEC_acq", 256, 256, 0xC5, 8, {}},
    {"comm_Meter_acq", 256, 256, 0xC4, 7, Meter_Rules},
    {"comm_COUR_acq", 256, 256, 0xC4, 8, Courier_Rules},
    {"comm_MODB_acq", 256, 120, 0xC4, 8, Modbus_Rules},
    {"comm_IEC_retr", 256, 256, 0xC5, 8, {}},
    {"comm_Svx_retr", 10, 60, 0xC4, 8, Sarvo_Slave_Rules},
    {"comm_Svx_acq", 60, 10, 0xC5, 8, Sarvo_Master_Rules},
    {"Comm_MBoard", 60, 10, 0xC5, 8, Mimic_Board_Rules},
    {"Comm_Board_N", 60, 10, 0xC4, 8, Numeric_Board_Rules},
    {"Comm_D_Out", 60, 10, 0xC4, 8, Dial_Out_Rules},
    {"comm_DNP_acq", 256, 256, 0xC5, 8, Dnp_Rules},
}};

bool Is_Gprs(Thread_Class c, TChannelProtocol p) {
  if (c == Thread_Class::comm_Meter_acq) return p == TChannelProtocol::Meter_62056_21_G;
  return p == TChannelProtocol::Iec_Gprs || p == TChannelProtocol::Iec_Gprs_B || p == TChannelProtocol::Iec_Gprs_4;
}

bool Is_Tcp(Thread_Class c, TChannelProtocol p) {
  if (c == Thread_Class::comm_Meter_acq) return p == TChannelProtocol::Meter_62056_21_T;
  if (c == Thread_Class::comm_MODB_acq) return p == TChannelProtocol::Modbus_Nw || p == TChannelProtocol::Modbus_Tcp;
  return p == TChannelProtocol::Iec_Tcp_Ip || p == TChannelProtocol::Iec_B_Tcp;
}

}  // namespace

const Thread_Class_Parameters& Parameters_Of(Thread_Class c) { return Table[static_cast<size_t>(c)]; }

bool Is_Network_Protocol(Thread_Class c, TChannelProtocol p) { return Is_Gprs(c, p) || Is_Tcp(c, p); }

Transport_Kind Channel_Transport_Kind(Thread_Class c, TChannelProtocol p, int16_t controller1_version, uint16_t port) {
  if (c == Thread_Class::comm_MODB_acq) {
    if (Is_Tcp(c, p)) return Transport_Kind::Tcp_101;
    return port > 100 ? Transport_Kind::None : Transport_Kind::Serial;
  }
  if (Is_Gprs(c, p)) return Transport_Kind::Gprs;
  // Version 104 makes an IEC 104 link only of an IEC master's controller:
  // to the other classes it is a number of their own (a Sarvo RTU of kind
  // 4 with the +100 option), and their line is the serial one.
  const bool iec_104 = Parameters_Of(c).Rules.Iec_104_Controllers && controller1_version == 104;
  if (iec_104 && p == TChannelProtocol::Iec_Tcp_Ip) return Transport_Kind::Iec_104;
  if (Is_Tcp(c, p)) return Transport_Kind::Tcp_101;
  if (port > 100) return Transport_Kind::None;
  if (iec_104) return Transport_Kind::None;
  return Transport_Kind::Serial;
}

Transport_Kind Frame_Transport_Kind(Thread_Class c, TChannelProtocol p, int16_t controller_version) {
  if (c == Thread_Class::comm_MODB_acq) return Is_Tcp(c, p) ? Transport_Kind::Tcp_101 : Transport_Kind::Serial;
  const bool iec_104 = Parameters_Of(c).Rules.Iec_104_Controllers && controller_version == 104;
  if (Is_Tcp(c, p) && !iec_104) return Transport_Kind::Tcp_101;
  if (Is_Gprs(c, p) && p != TChannelProtocol::Iec_Gprs_4) return Transport_Kind::Gprs;
  if (iec_104) return Transport_Kind::Iec_104;
  // A controller of another version on an IEC 104 GPRS channel has no
  // serial line to fall back on.
  if (p == TChannelProtocol::Iec_Gprs_4) return Transport_Kind::None;
  return Transport_Kind::Serial;
}

}  // namespace conc
