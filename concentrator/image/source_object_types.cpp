#include "concentrator/image/source_object_types.h"

namespace conc {

Value_Source Value_Source_Of(TChannelProtocol protocol, int16_t version) {
  using P = TChannelProtocol;
  switch (protocol) {
    case P::Iec: case P::Iec_Bal_D: case P::Iec_Gprs: case P::Iec_Gprs_B: case P::Iec_Gprs_4: case P::Iec_Tcp_Ip:
    case P::Iec_B_Tcp:
      return version == 102 || version == 103 ? Value_Source::Iec103_Relay : Value_Source::Iec_Station;
    case P::Modbus: case P::Modbus_Nw: case P::Modbus_Tcp: return Value_Source::Modbus;
    case P::Dnp: return Value_Source::Dnp3;
    case P::Iec_Cour: return Value_Source::Courier;
    case P::Sarvo: return Value_Source::Sarvo_Rtu;
    case P::Meter_62056_21: case P::Meter_62056_21_G: case P::Meter_62056_21_T: return Value_Source::Meter;
    case P::Opc: return Value_Source::Opc;
    case P::None: break;
  }
  return Value_Source::None;
}

bool Source_Reads_Routing(Value_Source s, TRoutingCode r) {
  using R = TRoutingCode;
  switch (s) {
    case Value_Source::Iec_Station: case Value_Source::Iec103_Relay: return Fed_By_Iec_Station(r);
    case Value_Source::Modbus: return r == R::Mod_To_Svx || r == R::Mod_To_Iec;
    case Value_Source::Dnp3: return r == R::Dnp_To_Svx || r == R::Dnp_To_Iec;
    case Value_Source::Courier: return r == R::Cor_To_Svx || r == R::Cor_To_Iec;
    case Value_Source::Sarvo_Rtu: return r == R::Svx_To_Iec;
    // Their look-ups ask no routing.
    case Value_Source::Meter: case Value_Source::Opc: return r != R::Internal;
    case Value_Source::None: break;
  }
  return false;
}

bool Is_Fed_Point_Type(TObjectType t) {
  return Is_Binary_Type(t) || t == TObjectType::AI || t == TObjectType::AI_D || t == TObjectType::II;
}

bool Source_Fills_Object(Value_Source s, const TObjectRec& o) {
  const TObjectType t = o.Object_Type;
  if (!Is_Fed_Point_Type(t)) return true;
  using T = TObjectType;
  const bool binary = Is_Binary_Type(t);
  switch (s) {
    // A station's point takes any binary object (the decoders type it as
    // the object's type says); its measured values only AI.
    case Value_Source::Iec_Station: return t != T::AI_D;
    // A relay's floats take AI_D too.
    case Value_Source::Iec103_Relay: return true;
    case Value_Source::Modbus: return binary ? Is_Modbus_Bit_Type(t) : t != T::AI_D;
    case Value_Source::Dnp3:
      return binary ? Is_Dnp_Binary_Input_Type(t) || Is_Dnp_Double_Bit_Input_Type(t) : t != T::AI_D;
    // A relay's values go into AI objects; a bit of its flags words into
    // the object of any type whose AT_VALJ_TUUP names that bit (1 to 32,
    // with or without a letter's mark above them). It counts nothing.
    case Value_Source::Courier:
      return binary || t == T::AI || ((o.Command_Qualifier & 0x3F) >= 1 && (o.Command_Qualifier & 0x3F) <= 32);
    // An RTU's points, analogs and counters, each of the plain type.
    case Value_Source::Sarvo_Rtu: return binary ? t == T::BI : t != T::AI_D;
    // A meter's inputs take any binary object, its values AI.
    case Value_Source::Meter: return binary || t == T::AI;
    // An item goes into a BI or an AI object.
    case Value_Source::Opc: return t == T::BI || t == T::AI;
    case Value_Source::None: break;
  }
  return true;
}

}  // namespace conc
