/*
 * Builds and checks the frames exchanged with Sarvo stations, describes what each station kind
 * answers, and converts event records. Requests and longer answers share one layout: wire address,
 * command, data and a check sum over all that precedes it, while a lone Poll_Byte serves as
 * acknowledge. Kind numbers are first reduced by Reduce_Kind, and the reduced kind selects lengths
 * and decoding. Events pass between their ten wire bytes and TSarvoEventRec, whose BCD time
 * Event_Moment turns into one comparable number. The functions hold no state between calls.
 */
#include "concentrator/codecs/sarvo/sarvo_protocol.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace conc::sarvo {

// The sum is kept modulo 256: 0xF0 and 0x20 give 0x10.
uint8_t Check_Sum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

std::array<uint8_t, Request_Length> Request(int32_t address, uint8_t command, uint8_t data) {
  std::array<uint8_t, Request_Length> r{Wire_Address(address), command, data, 0};
  r[3] = Check_Sum(std::span(r).first(3));
  return r;
}

size_t Build_Answer(uint8_t wire_address, uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> out) {
  const size_t n = data.size() + 3;
  // Returns 0 without writing when the answer does not fit. Address, command and check sum add
  // three bytes, so four data bytes need room for seven.
  if (out.size() < n) return 0;
  out[0] = wire_address;
  out[1] = command;
  std::copy(data.begin(), data.end(), out.begin() + 2);
  out[n - 1] = Check_Sum(out.first(n - 1));
  return n;
}

// Two complete requests, select and execute, with Poll_Byte between them. Each check sum covers
// the three bytes of its own request, bytes 0 to 2 and 5 to 7; Poll_Byte belongs to neither.
std::array<uint8_t, 9> Duplex_G_Command(int32_t address, uint8_t value) {
  const uint8_t a = Wire_Address(address);
  std::array<uint8_t, 9> f{a, Cmd_Select, value, 0, Poll_Byte, a, Cmd_Execute, value, 0};
  f[3] = Check_Sum(std::span(f).first(3));
  f[8] = Check_Sum(std::span(f).subspan(5, 3));
  return f;
}

// The same bytes as the last five of Duplex_G_Command, for sending the execute separately. The
// check sum skips the leading Poll_Byte.
std::array<uint8_t, 5> Acknowledged_Execute(int32_t address, uint8_t value) {
  const uint8_t a = Wire_Address(address);
  std::array<uint8_t, 5> f{Poll_Byte, a, Cmd_Execute, value, 0};
  f[4] = Check_Sum(std::span(f).subspan(1, 3));
  return f;
}

const char* Answer_Fault_Text(Answer_Fault f) {
  switch (f) {
    case Answer_Fault::None: return "good";
    case Answer_Fault::No_Acknowledge: return "no acknowledge";
    case Answer_Fault::Short: return "short answer";
    case Answer_Fault::Wrong_Command: return "wrong command";
    case Answer_Fault::Bad_Sum: return "bad check sum";
    case Answer_Fault::Foreign_Station: return "answer of another station";
  }
  return "?";
}

Answer_Fault Check_Answer(bool acknowledged, std::span<const uint8_t> received, size_t expected_length,
                          uint8_t command, uint8_t wire_address) {
  // An expected length of 1 means that the acknowledge is the whole answer. It is then looked for
  // in the received bytes, and the `acknowledged` argument plays no part.
  if (expected_length == 1) {
    if (received.empty()) return Answer_Fault::Short;
    return received[0] == Poll_Byte ? Answer_Fault::None : Answer_Fault::No_Acknowledge;
  }
  if (!acknowledged) return Answer_Fault::No_Acknowledge;
  platform::ByteReader r(received);
  const auto frame = r.Take(expected_length);
  // Must come before the indexing below: address, command and check sum need three bytes, and a
  // length of 0 would make the last index wrap round.
  if (!frame || expected_length < 3) return Answer_Fault::Short;
  if ((*frame)[1] != command) return Answer_Fault::Wrong_Command;
  if ((*frame)[expected_length - 1] != Check_Sum(frame->first(expected_length - 1))) return Answer_Fault::Bad_Sum;
  // The address is compared last, so Foreign_Station means a frame whose command and check sum
  // were right.
  return (*frame)[0] == wire_address ? Answer_Fault::None : Answer_Fault::Foreign_Station;
}

// Moves the frame one place left over a leading acknowledge and zeroes the place freed at the end.
// The size stays the same, so the caller still has one byte to account for. A single byte is left
// alone, as it may itself be the whole answer.
bool Drop_Leading_Acknowledge(std::span<uint8_t> frame) {
  if (frame.size() < 2 || frame[0] != Poll_Byte) return false;
  std::copy(frame.begin() + 1, frame.end(), frame.begin());
  frame.back() = 0;
  return true;
}

// Tests the check sum alone; command and station are left to Check_Answer.
bool Frame_Good(std::span<const uint8_t> frame) {
  if (frame.empty()) return false;
  if (frame.size() == 1) return frame[0] == Poll_Byte;
  return frame.back() == Check_Sum(frame.first(frame.size() - 1));
}

// ---------------------------------------------------------- station kinds

Rtu_Kind_Setup Kind_Setup(int32_t kind) {
  Rtu_Kind_Setup s;  // kind 6 and every kind not listed
  switch (kind) {
    case 4:
    case 14:
      s.Status_Length = 7;
      s.Analog_Length = 27;
      // Kinds 14 to 17 share the case of the kind ten lower and differ from it in having no
      // counters.
      s.Counter_Length = kind == 4 ? 35 : 0;
      break;
    case 5:
    case 15:
      s.Analog_Length = 27;
      s.Counter_Length = kind == 5 ? 35 : 0;
      break;
    case 6:
    case 16:
      s.Analog_Command = Cmd_Analog_Words;
      s.Counter_Length = kind == 6 ? 35 : 0;
      break;
    case 7:
    case 17:
      s.Status_Length = 13;
      s.Analog_Length = 0;
      s.Group_Count = 0;
      s.Counter_Length = kind == 7 ? 35 : 0;
      s.Command_Length = 0;
      break;
    case 8:
      s.Analog_Length = 0;
      break;
    case 9:
      s.Status_Length = 10;
      s.Analog_Length = 19;
      s.Counter_Length = 0;
      break;
    default:
      if ((kind >= 80 && kind <= 83) || (kind >= 90 && kind <= 93) || kind == 88 || kind == 98) {
        s.Status_Length = 9;
        s.Analog_Length = kind % 10 == 8 ? 0 : 19;
        // The last digit counts groups from 0: kind 83 has four.
        s.Group_Count = static_cast<uint8_t>(kind % 10 + 1);
        s.Counter_Length = 0;
      }
      break;
  }
  return s;
}

Analog_Decoding Analog_Decoding_Of(int32_t kind) {
  switch (kind) {
    case 4:
    case 5:
    case 9:
    case 14:
    case 15: return Analog_Decoding::One_Byte;
    case 6:
    case 16: return Analog_Decoding::Two_Byte;
    // Kinds 7, 8 and 17 end here as None; every number from 80 up is decoded by group, whether
    // Kind_Setup lists it or not.
    default: return kind >= 80 ? Analog_Decoding::Group : Analog_Decoding::None;
  }
}

bool Status_Only(int32_t kind) { return kind == 8 || kind == 88 || kind == 98; }

bool Reads_Events_Repeatedly(int32_t kind, bool with_17) {
  return (kind >= 4 && kind <= 8) || (kind >= 14 && kind <= 16) || (with_17 && kind == 17);
}

Kind_Options Reduce_Kind(int32_t prot_ver, uint8_t speed_index) {
  Kind_Options o;
  o.Confirmations = speed_index > 4 ? 6 : 3;
  o.Kind = prot_ver;
  // 200 is tested first because such numbers would also pass the test for 100. 104 becomes kind 4
  // with one confirmation; 204 becomes the same without event objects.
  if (prot_ver >= 200) {
    o.Kind = prot_ver - 200;
    o.Confirmations = 1;
    o.No_Event_Objects = true;
  } else if (prot_ver >= 100) {
    o.Kind = prot_ver - 100;
    o.Confirmations = 1;
  }
  // Works on the reduced kind, so it must follow the subtraction above. It overrides the 3 or 6
  // confirmations taken from the speed.
  if (Group_Kind(o.Kind) && Kind_Setup(o.Kind).Status_Length == 9) {
    o.Confirmations = 1;
    o.No_Event_Objects = true;
  }
  if (o.Kind == 9) o.Events_Read = true;
  return o;
}

Emulated_Kind Emulated(int32_t prot_ver) {
  switch (prot_ver) {
    case 1: return Emulated_Kind::Kind_1;
    case 7:
    case 37: return Emulated_Kind::Kind_7;
    case 9:
    case 39: return Emulated_Kind::Kind_9;
    default: return Emulated_Kind::Other;
  }
}

// 37 and 39 are emulated as 7 and 9 but leave the clock alone; this must be asked with the full
// number, since Emulated_Kind no longer tells them apart.
bool Emulated_Sets_Clock(int32_t prot_ver) { return prot_ver != 36 && prot_ver != 37 && prot_ver != 39; }

uint8_t Emulated_Status_Bytes(Emulated_Kind k) {
  switch (k) {
    case Emulated_Kind::Kind_1: return 6;
    case Emulated_Kind::Kind_7: return 10;
    case Emulated_Kind::Kind_9: return 7;
    case Emulated_Kind::Other: return 5;
  }
  return 5;
}

uint8_t Flag_Byte(uint8_t status_byte, bool unread_events, bool overrun, bool blocked) {
  // The three low bits are cleared first so that old flags do not survive: 0xFF with overrun alone
  // gives 0xFA.
  uint8_t b = static_cast<uint8_t>(status_byte & ~0x07);
  if (unread_events) b |= 0x01;
  if (overrun) b |= 0x02;
  if (blocked) b |= 0x04;
  return b;
}

// Points count from 1, lowest bit first: point 10 is bit 1 of byte 1. The result is 1 for a set
// bit and 2 for a clear one, swapped when inverted, and 0 for a point outside the data.
uint8_t Point_Value(std::span<const uint8_t> status_data, int point, bool inverted) {
  if (point < 1 || static_cast<size_t>((point - 1) / 8) >= status_data.size()) return 0;
  const bool set = (status_data[static_cast<size_t>((point - 1) / 8)] >> ((point - 1) % 8)) & 1;
  return (set != inverted) ? 1 : 2;
}

// ------------------------------------------------------------- events

bool Empty_Event_Place(std::span<const uint8_t, 10> record) {
  if (record[9] == No_Sequence) return true;
  const auto event = record.first(9);
  // A concentrator's empty ring entry: its slave gives it a number, its
  // code and time stay 0xFF (no BCD digit, so never a real event's).
  if (std::all_of(event.begin(), event.end(), [](uint8_t b) { return b == 0xFF; })) return true;
  // All zero cannot be a real event either, as its month would be 0.
  return std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; });
}

TSarvoEventRec Event_From_Wire(std::span<const uint8_t, 10> d, uint8_t kind) {
  TSarvoEventRec e;
  e.Code = d[0];
  e.Year = d[1];
  e.Month = d[2];
  e.Day = d[3];
  e.Hour = d[4];
  e.Minute = d[5];
  e.Second = d[6];
  e.Hundredths = d[7];
  e.Ms_Digit = d[8];
  e.Sequence = d[9];
  // The sequence number is stored twice and Spare2 takes the station kind. Event_To_Wire leaves
  // both spares out, so the ten wire bytes come back unchanged.
  e.Spare1 = d[9];
  e.Spare2 = kind;
  return e;
}

std::array<uint8_t, 10> Event_To_Wire(const TSarvoEventRec& e) {
  return {e.Code, e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.Hundredths, e.Ms_Digit, e.Sequence};
}

// Moves blocks of 24 codes to the blocks of 32 that Point_Of_Event expects: 24 becomes 32 and 48
// becomes 64. Codes below 24 and above 191 stay as they are.
uint8_t Convert_Block24_Code(uint8_t code) {
  if (code >= 24 && code <= 47) return static_cast<uint8_t>(code + 8);
  if (code >= 48 && code <= 191) return static_cast<uint8_t>(code + 16);
  return code;
}

// The first block of codes gives value 2, the second value 1, the same values as Point_Value. Kind
// 7 has blocks of 72, so its code 75 is point 4 with value 1; its codes from 144 on name no point.
std::optional<Event_Point> Point_Of_Event(uint8_t code, int32_t kind) {
  const int block = kind == 7 ? 72 : 32;
  if (code < block) return Event_Point{static_cast<uint8_t>(code + 1), 2};
  if (code < 2 * block) return Event_Point{static_cast<uint8_t>(code - block + 1), 1};
  return std::nullopt;
}

bool Valid_Bcd(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

namespace {
int Bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

int Days_In_Month(int year, int month) {
  static constexpr std::array<int, 13> days{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The leading 0 lets the month index the table directly. The month must be 1 to 12, which
  // Valid_Date tests before it calls this.
  return month == 2 && leap ? 29 : days[static_cast<size_t>(month)];
}

// Days from 2000-01-01 to the first of `month` in `year`.
int64_t Days_Before(int year, int month) {
  int64_t d = 0;
  for (int y = 2000; y < year; ++y) d += Days_In_Month(y, 2) == 29 ? 366 : 365;
  for (int m = 1; m < month; ++m) d += Days_In_Month(year, m);
  return d;
}
}  // namespace

bool Valid_Date(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= Days_In_Month(year, month);
}

std::optional<int64_t> Event_Moment(const TSarvoEventRec& e) {
  for (uint8_t b : {e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.Hundredths, e.Ms_Digit})
    if (!Valid_Bcd(b)) return std::nullopt;
  // 0x10 to 0x99 are valid BCD but more than one digit, and would spill into the hundredths.
  if (e.Ms_Digit > 9) return std::nullopt;
  const int year = 2000 + Bcd(e.Year);
  const int month = Bcd(e.Month);
  const int day = Bcd(e.Day);
  const int hour = Bcd(e.Hour);
  const int minute = Bcd(e.Minute);
  const int second = Bcd(e.Second);
  if (!Valid_Date(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // The 64-bit day count carries the sum below, which passes 32 bits within the first two months
  // of 2000. 2000-01-02 01:00:00.456 gives 25 hours, 90,000,456 ms.
  const int64_t days = Days_Before(year, month) + day - 1;
  const int64_t ms = second * 1000 + Bcd(e.Hundredths) * 10 + Bcd(e.Ms_Digit);
  return ((days * 24 + hour) * 60 + minute) * 60000 + ms;
}

// False also when the moments are equal or either time is invalid, so it must not be read as
// "earlier".
bool Event_Later(const TSarvoEventRec& later, const TSarvoEventRec& earlier) {
  const auto a = Event_Moment(later);
  const auto b = Event_Moment(earlier);
  return a && b && *a > *b;
}

}  // namespace conc::sarvo
