#pragma once
// The channel thread classes that share the frame and the serial
// transport, with the parameters each gives the transport, and how the
// transport of a channel is chosen from its protocol.

#include <cstdint>
#include <string_view>

#include "concentrator/core/process_image.h"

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
};

// Line events a class asks for (the classic event mask bits).
inline constexpr uint8_t EV_RXCHAR = 0x01;
inline constexpr uint8_t EV_TXEMPTY = 0x04;
inline constexpr uint8_t EV_BREAK = 0x40;
inline constexpr uint8_t EV_ERR = 0x80;

struct Thread_Class_Parameters {
  std::string_view Name;
  uint16_t Input_Queue;   // bytes; Linux sizes its tty queues itself
  uint16_t Output_Queue;
  uint8_t Event_Mask;
  uint8_t Data_Bits;
  // The meter readout's rules where they differ from the IEC master's: the
  // port is opened once (no retry loop), first write-only for "Start ";
  // sends do not wait for another thread's re-open; the tail before RTS
  // drops follows the meter versions; log lines through the thread are
  // not written; controller options are not decoded.
  bool Meter_Rules;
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
