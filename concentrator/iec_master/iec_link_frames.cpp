/*
 * Builds what an FT1.2 master sends and keeps the frame count bit (FCB) in step across slots that
 * share a link address. A request starts with Start_Asdu, gets its information objects from the
 * caller, and is finished by Place_Asdu; requests without an ASDU become fixed frames. Building a
 * counted frame already advances the FCB in the slot table, so build one only when it is to be
 * sent, and resend the stored bytes for a repeat.
 */
#include "concentrator/iec_master/iec_link_frames.h"

#include <algorithm>

namespace conc {

namespace {

// The requests that carry a valid frame count bit.
bool Counts_Frames(uint8_t function) {
  const Link_Function f = Link_Function{function};
  return f == Link_Function::User_Data_Confirm || f == Link_Function::Request_Class_1 ||
         f == Link_Function::Request_Class_2;
}

uint8_t Dir_Bit(const Ft12_Link& link) {
  return Is_Balanced(link.Channel.Protocol) && !link.Channel.No_Dir_Bit ? Ctrl_DIR : 0;
}

// The bit flips before it is used: from 0 the frame carries FCV and FCB, and the next one FCV
// alone.
uint8_t Toggle_Fcb(Ft12_Link& link, uint8_t slot) {
  Slot_Work& s = link.Slots[slot];
  s.Fcb = static_cast<uint8_t>(1 - s.Fcb);
  Share_Fcb_State(link, slot);
  return static_cast<uint8_t>(Ctrl_FCV | (s.Fcb ? Ctrl_FCB : 0));
}

std::span<const uint8_t> Link_Address(const Slot_Work& s) {
  return std::span<const uint8_t>(s.Link_Addr_Bytes).first(std::min<size_t>(s.Link_Addr_Len, Ft12_Max_Address));
}

}  // namespace

bool Is_Balanced(TChannelProtocol p) {
  return p == TChannelProtocol::Iec_Gprs_B || p == TChannelProtocol::Iec_Bal_D || p == TChannelProtocol::Iec_B_Tcp;
}

// The slot index is not checked here, so callers must pass a valid one. Only configured slots are
// compared, with the count capped at the table's limit.
void Share_Fcb_State(Ft12_Link& link, uint8_t slot) {
  const uint8_t count = std::min<uint8_t>(link.Channel.Controller_Count, Max_Controllers);
  const Slot_Work& s = link.Slots[slot];
  for (uint8_t k = 1; k <= count; ++k)
    if (link.Slots[k].Link_Addr == s.Link_Addr) link.Slots[k].Fcb = s.Fcb;
}

void Reset_Fcb_State(Ft12_Link& link, uint8_t slot) {
  link.Slots[slot].Fcb = 0;
  Share_Fcb_State(link, slot);
}

uint8_t Primary_Control_Field(Ft12_Link& link, uint8_t function, uint8_t slot) {
  // The mask keeps a function code from setting any of the flag bits above it.
  uint8_t c = static_cast<uint8_t>((function & 0x0F) | Ctrl_PRM);
  if (Counts_Frames(function) && !link.Slots[slot].No_Fcb_Fcv) c |= Toggle_Fcb(link, slot);
  return static_cast<uint8_t>(c | Dir_Bit(link));
}

size_t Build_Short_Frame(Ft12_Link& link, uint8_t function, uint8_t slot, std::span<uint8_t> out) {
  if (slot < 1 || slot > Max_Controllers) return 0;
  uint8_t c = function;
  if (function == static_cast<uint8_t>(Link_Function::Test_Link))
    c = static_cast<uint8_t>(function | Ctrl_PRM | Toggle_Fcb(link, slot));
  c |= Dir_Bit(link);
  return Build_Fixed_Frame(c, Link_Address(link.Slots[slot]), out);
}

size_t Build_Short_Frame_Fc(Ft12_Link& link, uint8_t function, uint8_t slot, std::span<uint8_t> out) {
  if (slot < 1 || slot > Max_Controllers || out.empty()) return 0;
  const int16_t version = link.Channel.Controllers[slot].Prot_Ver;
  if (version == 104) return 0;
  if (version == 66 && function == static_cast<uint8_t>(Link_Function::Request_Class_1))
    function = static_cast<uint8_t>(Link_Function::Request_Class_2);
  if (Is_Balanced(link.Channel.Protocol) && Counts_Frames(function)) {
    out[0] = 0;
    return 0;
  }
  return Build_Fixed_Frame(Primary_Control_Field(link, function, slot), Link_Address(link.Slots[slot]), out);
}

size_t Start_Asdu(const Ft12_Link& link, uint8_t type, uint8_t slot, uint8_t cause, uint8_t vsq, Asdu& asdu) {
  if (slot < 1 || slot > Max_Controllers) return 0;
  const Slot_Work& s = link.Slots[slot];
  // The returned position depends on both lengths: with a two-octet cause and a two-octet common
  // address it is 3 + 1 + 2 = 6.
  const size_t common = std::min<size_t>(s.Common_Addr_Len, 3);
  if (Is_103(link.Channel.Controllers[slot])) vsq |= 0x80;
  size_t at = 0;
  asdu.Put(at++, type);
  asdu.Put(at++, vsq);
  asdu.Put(at++, cause);
  if (link.Cot_Length == 2) asdu.Put(at++, 0);
  for (size_t k = 0; k < common; ++k) asdu.Put(at++, s.Common_Addr_Bytes[k]);
  return at;
}

size_t Place_Asdu(Ft12_Link& link, uint8_t function, uint8_t slot, const Asdu& asdu, std::span<uint8_t> out) {
  if (slot < 1 || slot > Max_Controllers || asdu.Empty()) return 0;
  // Returning before the control field is built leaves the FCB untouched for these controllers.
  if (Is_104(link.Channel.Controllers[slot])) {
    if (out.size() < asdu.Size()) return 0;
    std::ranges::copy(asdu.Bytes(), out.begin());
    return asdu.Size();
  }
  const std::span<const uint8_t> address = Link_Address(link.Slots[slot]);
  // Checked before the control field toggles the FCB: a frame that is not
  // sent must not count.
  const size_t l = 1 + address.size() + asdu.Size();  // control, address, ASDU
  // The length travels in one octet, hence the limit of 255. Four octets precede the counted part
  // (start, length twice, start) and two follow (checksum, stop): a one-octet address and a
  // 10-octet ASDU give l = 12 and need 18 octets.
  if (l > 255 || out.size() < 4 + l + 2) return 0;
  return Wrap_In_Variable_Frame(Primary_Control_Field(link, function, slot), address, asdu, out);
}

}  // namespace conc
