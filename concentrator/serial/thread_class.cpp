/*
 * Looks up the fixed parameters of a thread class and picks a transport from class, protocol and
 * controller version. The channel chooser and the frame chooser share the two network tests but
 * apply them in a different order, and that order decides the result.
 */
#include "concentrator/serial/thread_class.h"

#include <array>

namespace conc {

namespace {

// Only the IEC master and the meter readout give the data bits here; the
// other classes set theirs when they are built, 8 until then.
constexpr std::array<Thread_Class_Parameters, 10> Table{{
    {"comm_IEC_acq", 256, 256, 0xC5, 8, false},
    {"comm_Meter_acq", 256, 256, 0xC4, 7, true},
    {"comm_COUR_acq", 256, 256, 0xC4, 8, false},
    {"comm_MODB_acq", 256, 120, 0xC4, 8, false},
    {"comm_IEC_retr", 256, 256, 0xC5, 8, false},
    {"comm_Svx_retr", 10, 60, 0xC4, 8, false},
    {"comm_Svx_acq", 60, 10, 0xC5, 8, false},
    {"Comm_MBoard", 60, 10, 0xC5, 8, false},
    {"Comm_Board_N", 60, 10, 0xC4, 8, false},
    {"Comm_D_Out", 60, 10, 0xC4, 8, false},
}};

// The meter class knows only its own protocol here, so an Iec_Gprs value under it counts as not
// GPRS.
bool Is_Gprs(Thread_Class c, TChannelProtocol p) {
  if (c == Thread_Class::comm_Meter_acq) return p == TChannelProtocol::Meter_62056_21_G;
  return p == TChannelProtocol::Iec_Gprs || p == TChannelProtocol::Iec_Gprs_B || p == TChannelProtocol::Iec_Gprs_4;
}

bool Is_Tcp(Thread_Class c, TChannelProtocol p) {
  if (c == Thread_Class::comm_Meter_acq) return p == TChannelProtocol::Meter_62056_21_T;
  return p == TChannelProtocol::Iec_Tcp_Ip || p == TChannelProtocol::Iec_B_Tcp;
}

}  // namespace

// The enum value is the row number, unchecked: a new class needs its row at the same position.
const Thread_Class_Parameters& Parameters_Of(Thread_Class c) { return Table[static_cast<size_t>(c)]; }

bool Is_Network_Protocol(Thread_Class c, TChannelProtocol p) { return Is_Gprs(c, p) || Is_Tcp(c, p); }

Transport_Kind Channel_Transport_Kind(Thread_Class c, TChannelProtocol p, int16_t controller1_version, uint16_t port) {
  if (Is_Gprs(c, p)) return Transport_Kind::Gprs;
  // Iec_B_Tcp stays Tcp_101 even when controller 1 has version 104.
  if (c != Thread_Class::comm_Meter_acq && p == TChannelProtocol::Iec_Tcp_Ip && controller1_version == 104)
    return Transport_Kind::Iec_104;
  if (Is_Tcp(c, p)) return Transport_Kind::Tcp_101;
  // Tested after the network protocols, so their port number never matters; port 100 is still
  // serial, 101 opens nothing.
  if (port > 100) return Transport_Kind::None;
  if (c != Thread_Class::comm_Meter_acq && controller1_version == 104) return Transport_Kind::None;
  return Transport_Kind::Serial;
}

Transport_Kind Frame_Transport_Kind(Thread_Class c, TChannelProtocol p, int16_t controller_version) {
  const bool meter = c == Thread_Class::comm_Meter_acq;
  if (Is_Tcp(c, p) && (meter || controller_version != 104)) return Transport_Kind::Tcp_101;
  // Iec_Gprs_4 is held back so that its version 104 controllers reach Iec_104 below; version 104
  // on Iec_Gprs still gives Gprs.
  if (Is_Gprs(c, p) && p != TChannelProtocol::Iec_Gprs_4) return Transport_Kind::Gprs;
  if (!meter && controller_version == 104) return Transport_Kind::Iec_104;
  // A controller of another version on an IEC 104 GPRS channel has no
  // serial line to fall back on.
  if (p == TChannelProtocol::Iec_Gprs_4) return Transport_Kind::None;
  return Transport_Kind::Serial;
}

}  // namespace conc
