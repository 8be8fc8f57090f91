/*
 * Builds Courier requests in a slot's own buffer and checks the frames that come back. The request
 * builders assemble their data octets and pass them to Build_Frame, which takes the control octet
 * from Courier_Control and the address from the slot, so one of the address setters must have run
 * first. Building changes the slot: the frame count bit may flip, and a cell read also records
 * which cells it asked for. Check_Courier_Answer touches no slot and works from the bytes, address
 * length and link address it is given.
 */
#include "concentrator/field_protocols/courier_frames.h"

#include <algorithm>

#include "concentrator/codecs/iec/ft12_check.h"

namespace conc {

namespace {

bool Counts_Frames(uint8_t function) { return function == 3 || function == 10 || function == 11; }

uint8_t Low(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t High(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

}  // namespace

void Set_Slot_Address(Courier_Slot& slot, int32_t link_addr, uint8_t length) {
  slot.Is_Broadcast = 0;
  slot.Address_Length = std::min<uint8_t>(length, 3);
  const auto a = static_cast<uint32_t>(link_addr);
  // Address 0x1234 is stored as 34 12 00. All three octets are kept whatever the length, and
  // nothing here checks the range; Link_Address_Fits does that.
  slot.Address = {Low(a), High(a), Low(a >> 16)};
}

void Set_Broadcast_Address(Courier_Slot& slot) {
  slot.Is_Broadcast = 1;
  slot.Address_Length = 2;
  slot.Address = {Courier_Broadcast_Address, 0x00, 0x00};
}

bool Link_Address_Fits(int32_t link_addr, uint8_t length) {
  if (length < 1 || length > 3 || link_addr < 0) return false;
  // Two octets give a limit of 1 << 16, so 65535 fits and 65536 does not.
  return static_cast<int64_t>(link_addr) < (int64_t{1} << (8 * length));
}

uint8_t Courier_Control(Courier_Slot& slot, uint8_t function) {
  const auto fc = static_cast<uint8_t>(function & 0x0F);
  if (Counts_Frames(fc)) {
    // Relies on Fcb being 0 or 1. Each call flips it, so calling this twice for one frame would
    // put the count out of step.
    slot.Fcb = static_cast<uint8_t>(1 - slot.Fcb);
    return static_cast<uint8_t>(Ctrl_PRM | Ctrl_FCV | (slot.Fcb ? Ctrl_FCB : 0) | fc);
  }
  return static_cast<uint8_t>((slot.Broadcast() ? Ctrl_PRM | Ctrl_FCB : Ctrl_PRM) | fc);
}

size_t Build_Frame(Courier_Slot& slot, uint8_t function, std::span<const uint8_t> data) {
  // The address field is always two octets: a third address octet is not
  // sent (the answer still carries all of them).
  const std::array<uint8_t, 2> address{slot.Address[0], slot.Address_Length >= 2 ? slot.Address[1] : uint8_t{0}};
  // Cleared first, so that a frame that does not fit leaves length 0 and not the length of the
  // previous request.
  slot.Request_Length = 0;
  // The control octet is made here, before the size check, so a counted function flips the FCB
  // even when the build then returns 0. Sending the same frame again with the same FCB means
  // reusing slot.Request, not building anew.
  const size_t head = Build_Variable_Header(Courier_Control(slot, function), address, data.size(), slot.Request);
  if (head == 0 || head + data.size() + 2 > slot.Request.size()) return 0;
  std::copy(data.begin(), data.end(), slot.Request.begin() + static_cast<long>(head));
  slot.Request_Length = Close_Variable_Frame(slot.Request, head + data.size());
  return slot.Request_Length;
}

size_t Build_Reset_Link(Courier_Slot& slot) {
  return Build_Frame(slot, static_cast<uint8_t>(Link_Function::Reset_Remote_Link), {});
}

size_t Build_Short_Request(Courier_Slot& slot, uint8_t code) {
  const std::array<uint8_t, 2> data{0x05, code};
  const auto function = slot.Broadcast() && code == Courier_Status_Poll ? Link_Function::User_Data_No_Reply
                                                                        : Link_Function::Request_Class_2;
  return Build_Frame(slot, static_cast<uint8_t>(function), data);
}

size_t Build_Cell_Request(Courier_Slot& slot, std::span<const uint16_t> cells) {
  const size_t n = std::min(cells.size(), Courier_Cells_Per_Read);
  std::array<uint8_t, 4 * Courier_Cells_Per_Read> data{};
  // Cell 0x0A21 goes out as 07 14 21 0A. Entries of slot.Cells beyond Cell_Count stay from earlier
  // reads and must not be used.
  for (size_t i = 0; i < n; ++i) {
    data[4 * i] = 0x07;
    data[4 * i + 1] = 0x14;
    data[4 * i + 2] = Low(cells[i]);
    data[4 * i + 3] = High(cells[i]);
    slot.Cells[i] = cells[i];
  }
  slot.Cell_Count = static_cast<uint8_t>(n);
  return Build_Frame(slot, static_cast<uint8_t>(Link_Function::Request_Class_2),
                     std::span<const uint8_t>(data).first(4 * n));
}

uint8_t Control_Write_Value(int32_t n, int16_t state) {
  if (state != 0 && state != 1) return 0;
  // Computed in 64 bits so that no n can overflow before the range check. For n = 3, on gives 8 *
  // 2 + 2 = 18; n = 32 is the last that fits, with 249 and 250, while n = 33 gives 257 or more and
  // n = 0 a negative value, both returned as 0.
  const int64_t v = 8 * (static_cast<int64_t>(n) - 1) + (state == 0 ? 1 : 2);
  // A value beyond its octet would name another command of the relay.
  if (v < 1 || v > 255) return 0;
  return static_cast<uint8_t>(v);
}

size_t Build_Control_Request(Courier_Slot& slot, int32_t n, int16_t state) {
  const std::array<uint8_t, 7> data{0x07, 0x1C, 0x10, 0x00, 0x52, Control_Write_Value(n, state), 0x00};
  return Build_Frame(slot, static_cast<uint8_t>(Link_Function::Request_Class_2), data);
}

size_t Build_Time_Set(Courier_Slot& slot, const platform::TSystemTime& t) {
  // Seconds and milliseconds share one 16-bit count: 12 s 345 ms is 12345, or 0x3039, sent as 39
  // 30. The largest normal value, 59999, still fits.
  const auto ms = static_cast<uint16_t>(t.Second * 1000 + t.Milliseconds);
  const std::array<uint8_t, 11> data{0x05,
                                     0x45,
                                     0x3C,
                                     0x07,
                                     Low(ms),
                                     High(ms),
                                     static_cast<uint8_t>(t.Minute),
                                     static_cast<uint8_t>(t.Hour),
                                     static_cast<uint8_t>(t.Day),
                                     static_cast<uint8_t>(t.Month),
                                     static_cast<uint8_t>(t.Year % 100)};
  return Build_Frame(slot, static_cast<uint8_t>(Link_Function::User_Data_No_Reply), data);
}

size_t Walk_Cells(std::span<const uint16_t> cells_in_order, size_t& search,
                  std::array<uint16_t, Courier_Cells_Per_Read>& out) {
  size_t n = 0;
  size_t p = search;
  bool wrapped = false;
  while (n < Courier_Cells_Per_Read) {
    // With 40 different cells and search = 35, the walk takes positions 35 to 39, wraps, takes 0
    // to 24 and leaves search at 25. An empty list meets the end twice and returns 0. Search may
    // be left equal to the list size; the next walk then wraps at once, which also covers a list
    // that has since become shorter.
    if (p >= cells_in_order.size()) {
      if (wrapped) break;
      wrapped = true;
      p = 0;
      continue;
    }
    const uint16_t cell = cells_in_order[p++];
    // Only the first n entries are compared, since the rest of out may hold cells of an earlier
    // walk.
    if (std::find(out.begin(), out.begin() + static_cast<long>(n), cell) == out.begin() + static_cast<long>(n))
      out[n++] = cell;
  }
  search = p;
  return n;
}

std::string_view Answer_Status_Text(Courier_Answer_Status s) {
  switch (s) {
    case Courier_Answer_Status::Good: return "good";
    case Courier_Answer_Status::No_Frame: return "no frame start";
    case Courier_Answer_Status::Truncated: return "short frame";
    case Courier_Answer_Status::Bad_Length: return "length octets disagree";
    case Courier_Answer_Status::Too_Short_L: return "length too short for the address";
    case Courier_Answer_Status::Bad_Checksum: return "wrong checksum";
    case Courier_Answer_Status::Bad_End: return "no end octet";
    case Courier_Answer_Status::Other_Address: return "answer from another address";
  }
  return "?";
}

Courier_Answer Check_Courier_Answer(std::span<const uint8_t> frame, uint8_t address_length, int32_t link_addr) {
  Courier_Answer a;
  // The empty test must come before frame[0] is read. The early return keeps the default status,
  // No_Frame.
  if (frame.empty() || (frame[0] != Ft12_Start_Fixed && frame[0] != Ft12_Start_Variable)) return a;
  const uint8_t n = std::min<uint8_t>(address_length, 3);
  switch (Check_Ft12_Frame(frame, n)) {
    case Ft12_Status::Ok: break;
    case Ft12_Status::Bad_Length: a.Status = Courier_Answer_Status::Bad_Length; return a;
    case Ft12_Status::Bad_Checksum: a.Status = Courier_Answer_Status::Bad_Checksum; return a;
    case Ft12_Status::Bad_End: a.Status = Courier_Answer_Status::Bad_End; return a;
    default: a.Status = Courier_Answer_Status::Truncated; return a;
  }
  const bool variable = frame[0] == Ft12_Start_Variable;
  const size_t at = variable ? 5 : 2;  // the first address octet
  // L counts the control octet, the n address octets and the one after them, so a two-octet
  // address needs L of at least 4.
  if (variable && frame[1] < 1 + n + 1) {
    a.Status = Courier_Answer_Status::Too_Short_L;
    return a;
  }
  uint32_t address = 0;
  for (uint8_t i = 0; i < n; ++i) address |= static_cast<uint32_t>(frame[at + i]) << (8 * i);
  // At most three octets are gathered, so a negative link address, which converts to a value above
  // 0xFFFFFF, never matches.
  if (address != static_cast<uint32_t>(link_addr)) {
    a.Status = Courier_Answer_Status::Other_Address;
    return a;
  }
  a.Status = Courier_Answer_Status::Good;
  a.Control = frame[variable ? 4 : 1];
  if (variable && (a.Control & 0x0F) == Courier_User_Data_Function)
    a.User_Data = frame.subspan(5, size_t{frame[1]} - 1);
  return a;
}

}  // namespace conc
