/*
 * Turns a station's checked answers into image entries and value records. The poll handlers cut
 * the data out of the frame with Data_Of, put raw content into the Sarvo image under the station's
 * address, and look up the object fed by each point with Find. Its record goes into a
 * Scoped_Values over the RTU's sink. Events are also written to the address's ring, with or
 * without an object; increments end in the image alone. Quality marks and the command state run
 * apart from this path, after a failed or good answer and after an execute.
 */
#include "concentrator/field_protocols/sarvo_master_handlers.h"

#include <algorithm>
#include <cmath>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_debounce.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_marks.h"
#include "concentrator/image/value_store.h"
#include "concentrator/settings/settings.h"
#include "platform/byte_reader.h"
#include "platform/text_helpers.h"

namespace conc::sarvo {

namespace {

// Numbers for the Type field of the records: 1, 9 and 15 go with polled values, 2 with events read
// from the RTU's memory.
constexpr uint8_t Type_Single_Point = 1;
constexpr uint8_t Type_Normalised = 9;
constexpr uint8_t Type_Integrated_Total = 15;
constexpr uint8_t Type_Event = 2;

// Only objects routed SVX->IEC with this controller as source count. The result 0 means that no
// object is fed from the address, so callers must test for it before Object_At.
int32_t Find(TObjectType type, const Rtu& rtu, int32_t address) {
  return Find_Source_Object({TRoutingCode::Svx_To_Iec}, type, rtu.Controller, address);
}

// The date and time of `e` from `t`, to the millisecond.
void Stamp_Event_Time(TSarvoEventRec& e, const platform::TSystemTime& t) {
  // Seconds and milliseconds travel as one number, 12 s 345 ms as 12345; the largest, 59999, still
  // fits 16 bits. The year is cut to two digits.
  const TSarvoEventRec stamp =
      Sarvo_Event_Stamp(e.Code, static_cast<uint8_t>(t.Year % 100), static_cast<uint8_t>(t.Month),
                        static_cast<uint8_t>(t.Day), static_cast<uint8_t>(t.Hour), static_cast<uint8_t>(t.Minute),
                        static_cast<uint16_t>(t.Second * 1000 + t.Milliseconds));
  // Only the time fields are copied, so everything else in the event stays as it was read.
  e.Year = stamp.Year;
  e.Month = stamp.Month;
  e.Day = stamp.Day;
  e.Hour = stamp.Hour;
  e.Minute = stamp.Minute;
  e.Second = stamp.Second;
  e.Hundredths = stamp.Hundredths;
  e.Ms_Digit = stamp.Ms_Digit;
}

// The binary value a point stands for, swapped by the object's inversion.
uint8_t With_Inversion(const TObjectRec& o, uint8_t value) {
  // Point values are 1 for off and 2 for on, not 0 and 1, hence the swap between 1 and 2 below.
  if (o.Inversion == 0) return value;
  return value == 2 ? 1 : 2;
}

// A polled value of an RTU's object.
Decoded_Value Polled_Record(Element_Kind element, int32_t n, double value, uint8_t type_id) {
  Decoded_Value v;
  v.Object = n;
  v.Element = element;
  v.Value = value;
  v.Type = type_id;
  return v;
}

// A binary point of a status poll (the store takes a change once it has
// differed the controller's count of polls).
Decoded_Value Binary_Poll_Record(int32_t n, uint8_t point_value) {
  return Polled_Record(Element_Kind::Sarvo_Point, n, With_Inversion(Object_At(n), point_value), Type_Single_Point);
}

// The analog record of a 12-bit raw value: the normalised value K into
// the ring, the engineering value S to the server.
Decoded_Value Analog_Record(int32_t n, uint16_t raw) {
  const TObjectRec& o = Object_At(n);
  const double min = o.Scale_Min;
  const double max = o.Scale_Max;
  // The sign of Scale_Min picks the range: from zero up, raw 0..4095 becomes 0..1; with a negative
  // minimum, raw 0 becomes -1 and raw 2047 becomes 0.
  double k = min >= 0 ? raw / 4095.0 : raw / 2047.0 - 1.0;
  // In the signed range raw 4095 gives about 1.0005, and a two-byte value can hold more than 12
  // bits, so K is held at 1.
  if (k > 1) k = 1;
  Decoded_Value v = Polled_Record(Element_Kind::Sarvo_Analog, n, k, Type_Normalised);
  // With a scale of -50..50, raw 2047 gives K = 0 and S = -50 + 100 * 1 / 2 = 0; with 0..200, raw
  // 4095 gives 200.
  v.Engineering = min >= 0 ? min + (max - min) * k : min + (max - min) * (k + 1) / 2;
  return v;
}

// The image takes the raw value first, so an address without an object still shows there.
void Store_Analog(Scoped_Values& out, const Rtu& rtu, int32_t a, uint16_t raw) {
  Set_Sarvo_Analog_Raw(rtu.Sarvo_Address, a, raw);
  const int32_t n = Find(TObjectType::AI, rtu, a);
  if (n == 0) return;
  out.Add(Analog_Record(n, raw));
}

// The data bytes of an answer: from byte 2 to the sum.
std::span<const uint8_t> Data_Of(std::span<const uint8_t> answer) {
  // The size is unsigned: without this test a frame shorter than 3 bytes would make the
  // subtraction below wrap. Empty data leaves the handlers' loops nothing to read.
  if (answer.size() < 3) return {};
  return answer.subspan(2, answer.size() - 3);
}

}  // namespace

void Handle_Status(const Rtu& rtu, std::span<const uint8_t> answer) {
  if (Is_Active.load() == 0) return;
  const auto data = Data_Of(answer);
  const bool inverted = Group_Kind(rtu.Kind);
  std::array<uint8_t, Sarvo_Status_Bytes> table{};
  const size_t copied = std::min(data.size(), table.size());
  // Group kinds are complemented here, once, so that the image and the objects work from the same
  // bits.
  for (size_t i = 0; i < copied; ++i) table[i] = inverted ? static_cast<uint8_t>(~data[i]) : data[i];
  // Only bytes that arrived count as points; the zeros left in the table after a short answer must
  // not be stored as states.
  size_t points_bytes = copied;
  // Kind 4 sends four bytes; its fifth image byte repeats the fourth, and
  // so do objects 33..40, as an upper master reading the image sees them.
  if (rtu.Kind == 4 && copied > 0 && copied < table.size()) {
    table[copied] = table[copied - 1];
    points_bytes = copied + 1;
  }
  Set_Sarvo_Status_Bytes(rtu.Sarvo_Address, std::span<const uint8_t>(table).first(points_bytes));
  const auto direct = std::span<const uint8_t>(table).first(points_bytes);
  // The count the store debounces the points by, in force before they go.
  Publish_Sarvo_Confirmations(rtu.Controller, rtu.Confirmations);
  Scoped_Values out(rtu.Sink());
  std::vector<std::pair<int32_t, int32_t>> logged;  // point, value stored
  for (int p = 1; p <= static_cast<int>(points_bytes) * 8; ++p) {
    const int32_t n = Find(TObjectType::BI, rtu, p);
    if (n == 0) continue;
    const Decoded_Value v = Binary_Poll_Record(n, Point_Value(direct, p, false));
    out.Add(v);
    // Each entry pairs with the record just added, and results[i] is read against logged[i] below.
    // A point must therefore enter both lists or neither.
    logged.emplace_back(p, static_cast<int32_t>(v.Value));
  }
  std::vector<Store_Result> results(logged.size());
  // The store comes before the log test, so the log level decides only about the lines.
  out.Store(results);
  if (Settings.log_level <= 1 || !rtu.Log) return;
  for (size_t i = 0; i < logged.size(); ++i)
    if (Was_Stored(results[i]))
      rtu.Log("Sarvo BI point " + std::to_string(logged[i].first) + " of controller " + std::to_string(rtu.Controller) +
              " stored as " + std::to_string(logged[i].second - 1));
}

void Handle_Analog_Bytes(const Rtu& rtu, std::span<const uint8_t> answer) {
  const auto data = Data_Of(answer);
  Scoped_Values out(rtu.Sink());
  // A byte is raised to the 12-bit range, 128 to 2048, so that Analog_Record scales both widths
  // alike.
  for (size_t i = 0; i < data.size(); ++i)
    Store_Analog(out, rtu, static_cast<int32_t>(i + 1), static_cast<uint16_t>(data[i] * 16));
}

void Handle_Analog_Words(const Rtu& rtu, std::span<const uint8_t> answer) {
  platform::ByteReader r(Data_Of(answer));
  Scoped_Values out(rtu.Sink());
  // Addresses count from 1; an odd byte at the end is left unread.
  for (int32_t a = 1; r.Remaining() >= 2; ++a) Store_Analog(out, rtu, a, r.U16_Le());
}

void Handle_Analog_Group(const Rtu& rtu, std::span<const uint8_t> answer, uint8_t group) {
  const auto data = Data_Of(answer);
  Scoped_Values out(rtu.Sink());
  // Group 2 fills addresses 33 to 48. The limit of 16 keeps a longer answer out of the next
  // group's addresses.
  for (size_t i = 0; i < 16 && i < data.size(); ++i)
    Store_Analog(out, rtu, static_cast<int32_t>(16 * group + i + 1), static_cast<uint16_t>(data[i] * 16));
}

void Handle_Counters(const Rtu& rtu, std::span<const uint8_t> answer, uint8_t command) {
  // The block shifts the object addresses by eight: block 0 feeds 1..8, block 2 feeds 17..24.
  const int block = command == Cmd_Counters_2 ? 1 : command == Cmd_Counters_3 ? 2 : 0;
  platform::ByteReader r(Data_Of(answer));
  Scoped_Values out(rtu.Sink());
  for (int32_t c = 1; c <= 8; ++c) {
    const auto raw = r.Little_Endian(4);
    // An answer that ends early stops here; the counters before it are already added.
    if (!raw) return;
    // Only the first block has a place in the image; the other two reach objects alone.
    if (block == 0) Set_Sarvo_Counter(rtu.Sarvo_Address, c, *raw);
    const int32_t n = Find(TObjectType::II, rtu, c + 8 * block);
    if (n == 0) continue;
    const TObjectRec& o = Object_At(n);
    // For counters Scale_Max is a divisor and Scale_Min an offset: raw 12345 with 100 and 5 gives
    // 128.45. A divisor of zero or less leaves the raw count, so nothing divides by zero.
    double value = o.Scale_Max > 0 ? *raw / double{o.Scale_Max} : double(*raw);
    value += o.Scale_Min;
    out.Add(Polled_Record(Element_Kind::Sarvo_Counter, n, value, Type_Integrated_Total));
  }
}

void Handle_Increments(const Rtu& rtu, std::span<const uint8_t> answer) {
  const auto data = Data_Of(answer);
  // The lambda below indexes without a check, so both two-byte counts must be there.
  if (data.size() < 4) return;
  auto count = [&](size_t at) {
    const uint8_t first = data[at];
    const uint8_t second = data[at + 1];
    // Bytes 01 02 make 513 with the low byte first, 258 otherwise.
    return rtu.Counts_Low_Byte_First ? static_cast<uint16_t>(second << 8 | first)
                                     : static_cast<uint16_t>(first << 8 | second);
  };
  Add_Sarvo_Increments(rtu.Sarvo_Address, count(0), count(2));
}

void Mark_Answer_Objects(const Rtu& rtu, Answer_Kind kind, char letter, uint8_t status_length, uint8_t analog_length,
                         uint8_t counter_length, int group) {
  TObjectType type = TObjectType::BI;
  int32_t first = 1;
  // Starting below `first`, the range stays empty when a length leaves no data bytes.
  int32_t last = 0;
  switch (kind) {
    // The lengths are those of whole frames, three bytes more than the data: a status length of 8
    // means 5 data bytes, points 1..40.
    case Answer_Kind::Binary: last = 8 * (status_length > 3 ? status_length - 3 : 0); break;
    case Answer_Kind::Analog:
      type = TObjectType::AI;
      if (Group_Kind(rtu.Kind)) {
        first = 16 * group + 1;
        last = 16 * group + 16;
      } else {
        const int32_t values = analog_length > 3 ? analog_length - 3 : 0;
        last = (rtu.Kind == 4 || rtu.Kind == 5) ? values : values / 2;
      }
      break;
    case Answer_Kind::Counter:
      type = TObjectType::II;
      // Four bytes a counter: length 35 gives 32 data bytes and 8 counters.
      last = counter_length > 3 ? (counter_length - 3) / 4 : 0;
      break;
  }
  std::vector<Decoded_Mark> marks;
  for (int32_t a = first; a <= last; ++a) {
    const int32_t n = Find(type, rtu, a);
    if (n == 0) continue;
    Decoded_Mark m;
    m.Object = n;
    // Any letter other than 'E' takes the mark off.
    m.Mark = letter == 'E' ? Validity_Mark::Failed : Validity_Mark::Restored;
    marks.push_back(std::move(m));
  }
  Store_Marks(marks);
}

void Store_Rtu_Events(const Rtu& rtu, std::span<const std::array<uint8_t, 10>> newest_first,
                      const platform::TSystemTime& read_time) {
  if (Is_Active.load() == 0) return;
  // The address indexes the table in the next test, so the range has to be checked first.
  if (rtu.Sarvo_Address < 1 || rtu.Sarvo_Address > Sarvo_Address_Count) return;
  if (Sarvo_Address_In_Use[static_cast<size_t>(rtu.Sarvo_Address)] == 0) return;
  int32_t undated = 0;
  Scoped_Values out(rtu.Sink());
  // Walks from the oldest to the newest, so the latest state of a point is added last. The
  // decrement inside the condition ends the unsigned count at 0 and copes with an empty read.
  for (size_t i = newest_first.size(); i-- > 0;) {
    TSarvoEventRec e = Event_From_Wire(newest_first[i], static_cast<uint8_t>(rtu.Kind));
    // Converted before anything is stored, so the ring and the point look-up see the same code.
    if (rtu.Kind == 4 || rtu.Kind == 14) e.Code = Convert_Block24_Code(e.Code);
    // Remembered before the stamp below replaces the time, because the time source of the object's
    // record depends on it.
    const bool dated = Event_Moment(e).has_value();
    if (!dated) {
      // Its own moment is none: the event is not lost, it takes the time
      // it was read at.
      Stamp_Event_Time(e, read_time);
      ++undated;
    }
    Add_Sarvo_Rtu_Event(static_cast<uint8_t>(rtu.Sarvo_Address), e);
    const auto point = Point_Of_Event(e.Code, rtu.Kind);
    if (!point || rtu.No_Event_Objects) continue;
    const int32_t n = Find(TObjectType::BI, rtu, point->Point);
    if (n == 0) continue;
    // The event's own moment, or the read's; a new slot whatever the value
    // before, and the debounce of the polls starts again.
    Decoded_Value v;
    v.Object = n;
    v.Element = Element_Kind::Sarvo_Event;
    v.Value = With_Inversion(Object_At(n), point->Value);
    v.Type = Type_Event;
    v.Event = true;
    TTimeTag t;
    // The fields are BCD: second 0x12, hundredths 0x34 and digit 5 give 12000 + 340 + 5 = 12345
    // ms.
    t.Msec = static_cast<uint16_t>(platform::BCD_To_Byte(e.Second) * 1000 + platform::BCD_To_Byte(e.Hundredths) * 10 +
                                   platform::BCD_To_Byte(e.Ms_Digit));
    t.Minute = platform::BCD_To_Byte(e.Minute);
    t.Hour = platform::BCD_To_Byte(e.Hour);
    t.Day = platform::BCD_To_Byte(e.Day);
    t.Month = platform::BCD_To_Byte(e.Month);
    t.Year = platform::BCD_To_Byte(e.Year);
    t.Source = dated ? Time_Source_Device : Time_Source_Local;
    v.Time = t;
    out.Add(v);
  }
  if (undated > 0 && rtu.Log)
    rtu.Log(std::to_string(undated) + " Sarvo events of controller " + std::to_string(rtu.Controller) +
            " without a valid date, stored with the time they were read");
}

void Update_Command_Object(const Rtu& rtu, uint8_t sent_value) {
  // The wire value is one above the number, whose low seven bits name the command and whose bit 7
  // gives the state: sent 0x86 is 0x85, command 5 with value 2; sent 0x06 is command 5 with value
  // 1.
  const auto number = static_cast<uint8_t>(sent_value - 1);
  std::vector<int32_t> scratch;
  int32_t n = 0;
  for (int32_t p : Find_Objects_At_Source(rtu.Controller, number & 0x7F, scratch)) {
    const TObjectRec& o = Object_At(p);
    // The look-up goes by source alone, so routing and type are tested here; the first match wins.
    if (o.Routing == TRoutingCode::Svx_To_Iec && Is_Command_Type(o.Object_Type)) {
      n = p;
      break;
    }
  }
  if (n == 0) return;
  Decoded_Value v;
  v.Object = n;
  v.Element = Element_Kind::Command_State;
  v.Type = 45;
  v.Value = (number & 0x80) != 0 ? 2 : 1;
  rtu.Sink().Store(v);
}

}  // namespace conc::sarvo
