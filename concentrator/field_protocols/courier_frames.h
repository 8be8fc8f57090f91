#pragma once
// The Courier master's side of the wire: its requests in FT1.2 frames,
// the walk over a controller's cells for a cell read, and the check of an
// answer before its user data are decoded.
//
// Requests are variable frames with a two-octet address field (the link
// address's low octet, then its second octet or 0x00; FF 00 for a
// broadcast). Functions 3, 10 and 11 carry FCV and the slot's FCB, which is
// toggled before each such frame (the first after opening carries 0x7B for
// function 11, the next 0x5B); other functions carry 0x40 | function, or
// 0x60 | function in a broadcast.
//
//   link reset      68 03 03 68 40 A A CS 16
//   status poll     05 10                    function 11 (broadcast: 4)
//   event fetch     05 23                    function 11
//   event accept    05 24                    function 11
//   cell read       n x (07 14 cell-lo cell-hi), n = 1..30, function 11
//   control write   07 1C 10 00 52 value 00  function 11
//   time set        05 45 3C 07 ms-lo ms-hi minute hour day month year  (broadcast, function 4)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/image/process_image.h"
#include "platform/clock.h"

namespace conc {

inline constexpr size_t Courier_Cells_Per_Read = 30;
// 68 L L 68 C A A, 30 cells of four octets, checksum, 16.
inline constexpr size_t Courier_Request_Max = 7 + 4 * Courier_Cells_Per_Read + 2;
inline constexpr uint8_t Courier_Broadcast_Address = 0xFF;

// The request codes of the short requests.
inline constexpr uint8_t Courier_Status_Poll = 0x10;
inline constexpr uint8_t Courier_Event_Fetch = 0x23;
inline constexpr uint8_t Courier_Event_Accept = 0x24;

// The link function of a user-data answer.
inline constexpr uint8_t Courier_User_Data_Function = 8;

// A controller's request sequence. A turn steps it on by one before it
// serves it: a status poll and a cell read take turns; a control write
// leaves Command_Written, so two cell reads follow it; while an event
// fetch is outstanding the turns stay at status polls.
enum class Courier_Poll_Step : uint8_t {
  Start = 0,              // the sequence starts over
  Status_Poll = 1,        // status poll
  Events_Or_Cells = 2,    // event fetch when events wait, else a cell read; then over
  Command_Written = 3,    // a control write was sent; served: a cell read
  Command_Cells = 4,      // cell read
  Last_Command_Cells = 5, // cell read, then the sequence starts over
  Event_Awaited = 6,      // an event fetch is outstanding
  Event_Awaited_Poll = 7, // status poll while the event is awaited
};

// The master's work state of one controller slot (0 is the broadcast).
struct Courier_Slot {
  std::array<uint8_t, Courier_Request_Max> Request{};
  size_t Request_Length = 0;  // 0: no frame built
  uint8_t Link_Reset_Needed = 1;
  uint8_t Fcb = 0;
  uint8_t Answer_Received = 0;
  uint8_t Answer_Good = 1;
  Courier_Poll_Step Poll_Step = Courier_Poll_Step::Start;
  // The link address, least significant octet first (slot 0: FF 00).
  uint8_t Address_Length = 0;
  std::array<uint8_t, 3> Address{};
  uint8_t Failed_Exchanges = 0;  // consecutive, at most 254
  uint8_t Contact_Seen = 0;      // answered since the thread started
  // Written by the decoder of the answers.
  uint8_t Busy = 0;
  uint8_t Events_Waiting = 0;
  uint8_t Event_State = 0;  // 0 none, 1 event fetch sent, 2 event received: accept it next
  TTimeTag Event_Time{};
  // The cells of the last cell read and how many it asked for; where the
  // next cell read goes on in the controller's list of cell objects.
  std::array<uint16_t, Courier_Cells_Per_Read> Cells{};
  uint8_t Cell_Count = 0;
  size_t Search_Position = 0;

  uint8_t Is_Broadcast = 0;  // slot 0: the requests to every relay, which none answers

  bool Broadcast() const { return Is_Broadcast != 0; }
};

// The slot's address fields from the controller's link address and its
// length (the broadcast slot gets FF 00).
void Set_Slot_Address(Courier_Slot& slot, int32_t link_addr, uint8_t length);
void Set_Broadcast_Address(Courier_Slot& slot);

// Whether a link address fits its length (1..3 octets).
bool Link_Address_Fits(int32_t link_addr, uint8_t length);

// The control field of a request, toggling the slot's FCB for functions
// 3, 10 and 11.
uint8_t Courier_Control(Courier_Slot& slot, uint8_t function);

// The builders write the request into the slot's buffer, set its length
// and return it.
size_t Build_Frame(Courier_Slot& slot, uint8_t function, std::span<const uint8_t> data);
size_t Build_Reset_Link(Courier_Slot& slot);
size_t Build_Short_Request(Courier_Slot& slot, uint8_t code);
// The cells given (at most 30 are taken); they become the slot's cells of
// the last cell read.
size_t Build_Cell_Request(Courier_Slot& slot, std::span<const uint16_t> cells);
// n: the command object's address, state: 1 on, 0 off.
size_t Build_Control_Request(Courier_Slot& slot, int32_t n, int16_t state);
size_t Build_Time_Set(Courier_Slot& slot, const platform::TSystemTime& t);

// The control write's value: 8(n-1)+1 for off, 8(n-1)+2 for on; 0 for any
// other state, and for an address whose value would not fit its octet.
uint8_t Control_Write_Value(int32_t n, int16_t state);

// Up to 30 cells from `cells_in_order` (a controller's cell objects in
// table order), from `search` on: at the end the walk goes on once from
// the first, a second end stops it; a cell already taken is not taken
// again. `search` is left where the next walk goes on.
size_t Walk_Cells(std::span<const uint16_t> cells_in_order, size_t& search,
                  std::array<uint16_t, Courier_Cells_Per_Read>& out);

enum class Courier_Answer_Status : uint8_t {
  Good,
  No_Frame,      // the first byte starts no frame of this master
  Truncated,     // fewer bytes than the frame announces
  Bad_Length,    // the length octets differ, or the second start octet is missing
  Too_Short_L,   // L leaves no room for the address and the byte after it
  Bad_Checksum,
  Bad_End,
  Other_Address,
};

std::string_view Answer_Status_Text(Courier_Answer_Status s);

struct Courier_Answer {
  Courier_Answer_Status Status = Courier_Answer_Status::No_Frame;
  uint8_t Control = 0;
  // Of a good variable frame with function 8: address, the byte after it,
  // the items.
  std::span<const uint8_t> User_Data;
};

// Checks a whole answer of a controller whose link address has
// `address_length` octets: a short frame 10 C A CS 16, or a variable
// frame 68 L L 68 C A x items CS 16 whose length octets agree, whose
// bytes match L, whose checksum is right and which ends with 16.
Courier_Answer Check_Courier_Answer(std::span<const uint8_t> frame, uint8_t address_length, int32_t link_addr);

}  // namespace conc
