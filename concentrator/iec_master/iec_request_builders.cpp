/*
 * Builds the application requests a master sends to a controller, as IEC 60870-5-101 or 5-103
 * ASDUs, and places each framed request in the slot's send buffer. The builders start an ASDU with
 * the slot's header, append the address and information octets, and return a size, where 0 means
 * no frame was built. Commands run through the shared Iec_Master_State: Begin_Taken_Command must
 * first record the command and its slot, then Build_Command or Build_General_Command reads them
 * back and notes what was built in the Last_Command fields. Interrogation, reset, clock and
 * disturbance requests take the slot directly and leave that state alone.
 */
#include "concentrator/iec_master/iec_request_builders.h"

#include <algorithm>
#include <array>
#include <span>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/asdu.h"
#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/iec_link_frames.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

constexpr uint8_t User_Data = static_cast<uint8_t>(Link_Function::User_Data_Confirm);

// A request's ASDU, complete up to `end`, into the slot's send buffer as
// its link sends it (user data, confirm expected).
size_t Place_Request(Channel_Thread& thread, Ft12_Link& link, uint8_t slot, Asdu& asdu, size_t end) {
  return asdu.Set_Size(end) ? Place_Asdu(link, User_Data, slot, asdu, thread.Send_Buffers[slot]) : 0;
}

// An ASDU with user data (confirm expected), qualifier 1: the header, then
// the information object address, then `info`.
size_t Asdu_Frame(Channel_Thread& thread, uint8_t slot, uint8_t type, uint8_t cause, uint32_t ioa,
                  std::span<const uint8_t> info) {
  // The slot indexes thread.Slots with no range check here, so it must already be valid.
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  const size_t ioa_len = std::min<size_t>(thread.Slots[slot].IOA_Len, 3);
  Asdu asdu;
  size_t at = Start_Asdu(link, type, slot, cause, 1, asdu);
  if (at == 0) return 0;
  // The address goes out low octet first, cut to the slot's length: 0x1234 with two octets becomes
  // 34 12. For a 103 controller the low octet therefore falls where the function type belongs and
  // the next one where the information number belongs.
  for (size_t k = 0; k < ioa_len; ++k) asdu.Put(at++, static_cast<uint8_t>(ioa >> (8 * k)));
  for (uint8_t b : info) asdu.Put(at++, b);
  return Place_Request(thread, link, slot, asdu, at);
}

}  // namespace

size_t Build_Interrogation(Channel_Thread& thread, uint8_t slot, uint8_t qualifier, uint8_t cause, uint8_t code) {
  if (Is_103(thread.Controller(slot))) {
    // Function type and information number take the address's place.
    Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
    // Function type and information number need two octets, so a shorter configured address length
    // is raised to 2; a third octet is filled with zero.
    const size_t ioa_len = std::max<size_t>(std::min<size_t>(thread.Slots[slot].IOA_Len, 3), 2);
    Asdu asdu;
    size_t at = Start_Asdu(link, iec103_type::General_Interrogation, slot, cause, 1, asdu);
    if (at == 0) return 0;
    asdu.Put(at++, code);
    for (size_t k = 1; k < ioa_len; ++k) asdu.Put(at++, 0);
    asdu.Put(at++, qualifier);
    return Place_Request(thread, link, slot, asdu, at);
  }
  const uint8_t info[] = {qualifier};
  // Only the counter interrogation code is passed through; any other code gives a station
  // interrogation.
  const uint8_t type = code == iec_type::C_CI_NA_1 ? iec_type::C_CI_NA_1 : iec_type::C_IC_NA_1;
  return Asdu_Frame(thread, slot, type, cause, 0, info);
}

size_t Build_Reset_Process(Channel_Thread& thread, uint8_t qualifier, uint8_t slot) {
  const uint8_t info[] = {qualifier};
  return Asdu_Frame(thread, slot, iec_type::C_RP_NA_1, iec_cot::Activation, 0, info);
}

size_t Clock_Sync_To_Rtu(Channel_Thread& thread, uint8_t slot) {
  if (Settings.log_level > 1)
    thread.Log("Time_message to RTU: clock synchronisation sent to " +
                   Station_Name(thread.Channel(), thread.Controller(slot)),
               0, 0);
  // The local time is refreshed just before it is encoded, so that the controller is not set to an
  // older reading.
  Refresh_Local_Time();
  std::array<uint8_t, Cp56_Length> time{};
  Write_Cp56_Time(Local_Time(), time);
  const TControllerRec& c = thread.Controller(slot);
  if (Is_103(c))
    return Asdu_Frame(thread, slot, iec103_type::Time_Synchronisation, iec103_cot::Time_Synchronisation,
                      static_cast<uint32_t>(c.Time_Addr), time);
  return Asdu_Frame(thread, slot, iec_type::C_CS_NA_1, iec_cot::Activation, static_cast<uint32_t>(c.Time_Addr), time);
}

void Note_Taken_Command(Iec_Master_State& state, uint8_t slot, const TControllerCommand& c) {
  Iec_Taken_Command& t = state.Command;
  t.Address = c.Address;
  t.Value = c.Value;
  t.Qualifier = c.Qualifier;
  // The object type of the commanded object; an upper channel's command
  // carries 0x100 beside it.
  t.Object_Type = static_cast<uint8_t>(c.Pending & 0xFF);
  t.Ticket = c.Ticket;
  // Two addresses can stand for one object, both commanded with value 1. With Address 100 and
  // Qualifier 101, value 0 becomes ON at 101 and value 1 stays ON at 100. The address must be
  // taken before the qualifier is cleared.
  if (t.Qualifier > 4) {
    // The qualifier holds the address of the OFF command.
    if (t.Value == 0) t.Address = t.Qualifier;
    t.Qualifier = 0;
    t.Value = 1;
  }
  state.Command_Controller = slot;
  state.Execute_Sent = 0;
  // The slot is stored above even when out of range; the command builders then refuse it with 0.
  if (slot >= 1 && slot <= Max_Controllers) ++state.Ctl[slot].Commands_Taken;
}

size_t Build_Command(Channel_Thread& thread, Iec_Master_State& state, bool execute) {
  const uint8_t slot = state.Command_Controller;
  if (slot < 1 || slot > Max_Controllers) return 0;
  const Iec_Taken_Command& c = state.Command;
  // The qualifier fills bits 2 to 6 and the select flag bit 7. A single command with value 1 and
  // qualifier 1 gives 0x85 as select and 0x05 as execute.
  const auto qualifier = static_cast<uint8_t>((c.Qualifier & 0x1F) << 2);
  const uint8_t select = execute ? 0 : 0x80;
  uint8_t type = 0;
  uint8_t octet = 0;
  std::array<uint8_t, 3> info{};
  size_t info_len = 1;
  switch (c.Object_Type) {
    case 31: case 32:
      type = iec_type::C_SC_NA_1;
      octet = static_cast<uint8_t>(qualifier | (c.Value & 0x01) | select);
      info[0] = octet;
      break;
    case 33: case 34:
      type = iec_type::C_DC_NA_1;
      // A double command codes OFF as 1 and ON as 2, hence value + 1.
      octet = static_cast<uint8_t>(qualifier | ((c.Value + 1) & 0x03) | select);
      info[0] = octet;
      break;
    case 80: case 82: {
      type = iec_type::C_SE_NA_1;
      // Only the low 16 bits are sent, low octet first: 300 becomes 2C 01. The third octet carries
      // the select flag alone; the command's qualifier is not used.
      const auto v = static_cast<uint16_t>(c.Value);
      octet = select;  // QOS
      info = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), octet};
      info_len = 3;
      break;
    }
    default:
      return 0;
  }
  // An unsupported object type has returned by now, so it leaves the previous command's record
  // untouched.
  state.Last_Command_Type = type;
  state.Last_Command_Qualifier = octet;
  state.Last_Command_Element = {info, static_cast<uint8_t>(info_len)};
  state.Last_Command_Controller = slot;
  return Asdu_Frame(thread, slot, type, iec_cot::Activation, static_cast<uint32_t>(c.Address),
                    std::span<const uint8_t>(info.data(), info_len));
}

void Begin_Taken_Command(Iec_Master_State& state, const TTakenCommand& taken) {
  Note_Taken_Command(state, taken.Slot, taken.Command);
  const int t = taken.Command.Pending & 0xFF;
  // Build_Command gives types 31 and 32 the same ASDU, likewise 33 and 34, and 80 and 82; the
  // stage is what separates them. The mask drops the upper channel's 0x100 first: 0x120 becomes 32
  // and starts at stage 2.
  state.Command_Stage = (t == 32 || t == 34 || t == 80) ? 2 : 1;
  state.Command_Stage_Sent = 0;
}

size_t Build_General_Command(Channel_Thread& thread, Iec_Master_State& state) {
  const uint8_t slot = state.Command_Controller;
  if (slot < 1 || slot > Max_Controllers) return 0;
  const Iec_Taken_Command& c = state.Command;
  // The accepted range differs from Build_Command: type 35 passes here, while set points (80, 82)
  // are refused.
  if (c.Object_Type < 31 || c.Object_Type > 35) return 0;
  // OFF is 1 and ON is 2, as in a double command, but with no select bit or qualifier.
  const auto dco = static_cast<uint8_t>(c.Value + 1);
  state.Last_Command_Type = iec103_type::General_Command;
  state.Last_Command_Qualifier = dco;
  state.Last_Command_Element = {{dco}, 1};
  state.Last_Command_Controller = slot;
  // A command of its own for the relay's acknowledgement: an answer to an
  // earlier one that comes late must not confirm this one.
  state.Last_Command_Rii = static_cast<uint8_t>(state.Last_Command_Rii + 1);
  // The execute goes out now: its echo is stamped with this time.
  Refresh_Local_Time();
  state.Command_Time = Local_Time();
  const uint8_t info[] = {dco, state.Last_Command_Rii};
  return Asdu_Frame(thread, slot, iec103_type::General_Command, iec103_cot::General_Command,
                    static_cast<uint32_t>(c.Address), info);
}

namespace {

// Types 24 and 25: function type, information number 0, the order, 1,
// fault number 0.
size_t Disturbance_Frame(Channel_Thread& thread, uint8_t slot, uint8_t type, uint8_t function_type, uint8_t order) {
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  // With a two-octet address the octets after the header are function type, 0, order, 1, 0, 0; a
  // three-octet address adds one more zero before the order.
  const size_t ioa_len = std::max<size_t>(std::min<size_t>(thread.Slots[slot].IOA_Len, 3), 2);
  Asdu asdu;
  size_t at = Start_Asdu(link, type, slot, iec103_cot::Disturbance_Data, 1, asdu);
  if (at == 0) return 0;
  asdu.Put(at++, function_type);
  for (size_t k = 1; k < ioa_len; ++k) asdu.Put(at++, 0);
  asdu.Put(at++, order);
  asdu.Put(at++, 1);
  asdu.Put(at++, 0);
  asdu.Put(at++, 0);
  return Place_Request(thread, link, slot, asdu, at);
}

}  // namespace

size_t Build_Disturbance_Order(Channel_Thread& thread, uint8_t slot, uint8_t function_type, uint8_t order) {
  return Disturbance_Frame(thread, slot, iec103_type::Disturbance_Order, function_type, order);
}

size_t Build_Disturbance_Ack(Channel_Thread& thread, uint8_t slot, uint8_t function_type, uint8_t order) {
  return Disturbance_Frame(thread, slot, iec103_type::Disturbance_Ack, function_type, order);
}

}  // namespace conc
