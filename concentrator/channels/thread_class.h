#pragma once
// The channel thread classes that share the frame and the serial
// transport, with the parameters each gives the transport, and how the
// transport of a channel is chosen from its protocol.

#include <cstdint>
#include <string_view>

#include "concentrator/image/process_image.h"

namespace conc {

enum class Thread_Class : uint8_t {
  comm_IEC_acq,
  comm_Meter_acq,
  comm_COUR_acq,
  comm_MODB_acq,
  comm_IEC_retr,
  comm_Svx_retr,
  comm_Svx_acq,
  Comm_MBoard,
  Comm_Board_N,
  Comm_D_Out,
  comm_DNP_acq,
};

// Line events a class asks for (the classic event mask bits).
inline constexpr uint8_t EV_RXCHAR = 0x01;
inline constexpr uint8_t EV_TXEMPTY = 0x04;
inline constexpr uint8_t EV_BREAK = 0x40;
inline constexpr uint8_t EV_ERR = 0x80;

// What a class's thread writes before it uses a freshly opened port.
enum class Open_Greeting : uint8_t {
  None,
  Read_Write,  // "Start " through a first read-write open, closed again
  Write_Only,  // "Start " through a first write-only open, closed again
};

// What a port that cannot be opened marks.
enum class Unopened_Port_Marks : uint8_t {
  None,    // nothing: the protocol's failed exchanges supervise the controllers
  Silent,  // every controller slot and the channel marked failed, without a log line
  Logged,  // the same with a log line, and the channel shown alive meanwhile
  // The same whatever port_failure_causes_restart says: the thread keeps
  // trying, and a port that stays away must show upstream meanwhile.
  Logged_Always,
};

// The pause after the last byte left and before RTS drops.
enum class Rts_Tail_Rule : uint8_t {
  Iec_Versions,    // the channel's Delay, else by the controller's IEC version
  Meter_Versions,  // the channel's Delay, else by the controller's meter version
  Line_Delay,      // the line's Delay alone
  // The channel's Delay on a keyed line (Rts_Handshake), after the frames
  // of the Modbus register devices (variants 3, 4, 5, 10, 11, 12) only.
  Keyed_Register_Devices,
  None,
};

// What a controller's Prot_Ver carries besides the protocol variant.
enum class Prot_Ver_Rule : uint8_t {
  Iec_Options,    // 1101: no FCB/FCV; 13101: polled three times; decoded at the thread start
  Meter_Repeats,  // 10000 + n: repeats reloaded from Prot_Ver on each turn
  Plain,          // the variant only
};

// The rules a class's thread follows where the classes differ: how the
// port is opened, how a half-duplex send keys RTS, what the frame does
// with log lines, trace lines and the controllers' options. Each class
// has one; a class that has not been built yet keeps the IEC master's.
struct Thread_Class_Rules {
  // ---- opening the serial port
  bool Open_Retries = true;  // every 600 ms until it opens; else one try
  Open_Greeting Greeting = Open_Greeting::Read_Write;
  Unopened_Port_Marks Unopened_Port = Unopened_Port_Marks::Logged;
  bool Rts_Off_After_Setup = false;  // RTS dropped (then 100 ms) once the line is set up
  // ---- sending on a half-duplex (radio) line
  bool Delay_Before_Cts = true;     // the channel's Delay after RTS rises
  bool Delay_Replaces_Cts = false;  // a Delay is waited instead of looking at CTS
  uint8_t Cts_Rounds = 41;          // CTS looked at up to this many times ...
  uint8_t Cts_Round_Ms = 5;         // ... this far apart
  bool Delay_Before_Tx_Empty = false;  // the Delay after the write, before the transmitter is watched
  uint8_t Tx_Empty_Rounds = 41;     // the transmitter looked at up to this many times ...
  uint8_t Tx_Empty_Round_Ms = 5;    // ... this far apart
  Rts_Tail_Rule Rts_Tail = Rts_Tail_Rule::Iec_Versions;
  // Both buffers emptied as soon as the transmitter is done, then 1 ms,
  // before the tail: an answer that begins during the tail is kept.
  bool Purge_Before_Tail = false;
  bool Purge_Receive_After_Send = false;  // the receiver emptied once RTS dropped
  uint8_t Settle_After_Rts_Drop_Ms = 0;   // the line left quiet this long once RTS dropped
  // A line still keyed (RTS up) with a channel Delay is not keyed again:
  // no CTS is looked for.
  bool Keyed_Line_Skips_Cts = false;
  bool Radio_Suffix = true;               // FF FF after each frame on a radio line ...
  bool Radio_Suffix_For_103 = false;      // ... also after frames of 102/103 controllers
  // RTS rises around each send like a driver's toggle (no CTS, no Delay)
  // unless the channel is M-keyed (Rts_Handshake), which waits for CTS.
  bool Cts_Only_When_Keyed = false;
  // A one-byte frame (the Sarvo acknowledge) gets no suffix and leaves RTS
  // up; the next frame then keys without the Delay and drops RTS at its end.
  bool Lone_Byte_Keeps_Rts = false;
  // Before keying a radio line: this pause, unless CTS already stands.
  uint8_t Pre_Key_Wait_Ms = 0;
  bool Sends_Wait_For_Reopen = true;      // sends pause while another thread re-opens its port ...
  bool Reopen_Wait_Unlimited = false;     // ... as long as it takes (else a bounded number of rounds)
  bool Polls_Line_Events = true;          // breaks and line errors looked at in the loop
  // ---- the frame
  bool Thread_Log_Lines = true;
  bool Log_Through_Gui = true;  // else written by the thread itself (WriteLog takes any thread)
  Prot_Ver_Rule Prot_Ver = Prot_Ver_Rule::Iec_Options;
  bool Link_Test_In_Minutes = true;   // a GI_Interval of 1..60 counts minutes
  bool Trace_Always_To_View = false;  // else only with gprs_debug_window
  bool Trace_To_Comm_Log = true;
  bool Iec_104_Controllers = true;    // a controller of version 104 is an IEC 104 link
};

struct Thread_Class_Parameters {
  std::string_view Name;
  uint16_t Input_Queue;   // bytes; Linux sizes its tty queues itself
  uint16_t Output_Queue;
  uint8_t Event_Mask;
  uint8_t Data_Bits;
  Thread_Class_Rules Rules;
};

const Thread_Class_Parameters& Parameters_Of(Thread_Class c);

// The transport a channel, or one controller's frames, go through.
enum class Transport_Kind : uint8_t {
  None,     // nothing is opened (port number above 100, or no serial port for a 104 controller)
  Serial,   // the channel's serial line
  Tcp_101,  // IEC 101 frames over a TCP client connection
  Gprs,     // a GPRS modem connection held by the GPRS server
  Iec_104,  // the IEC 104 client link
};

// The transport Open_Port opens for a channel: `controller1_version` is the
// Prot_Ver of controller 1, `port` the channel's port number.
Transport_Kind Channel_Transport_Kind(Thread_Class c, TChannelProtocol protocol, int16_t controller1_version, uint16_t port);
// The transport a frame of one controller is sent and received on.
Transport_Kind Frame_Transport_Kind(Thread_Class c, TChannelProtocol protocol, int16_t controller_version);
// A channel whose frames never go over its own serial line.
bool Is_Network_Protocol(Thread_Class c, TChannelProtocol protocol);

}  // namespace conc
