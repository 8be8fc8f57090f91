/*
 * Keeps status bits, analog words, counters and increments per address, and appends events to a
 * ring per address and to a common log. Each public routine that touches these tables checks the
 * address first, then takes Sarvo_Mutex, so the tables are not indexed with a bad number. The
 * event paths build their stamp before the lock and meet in Add_Event_Locked, which numbers the
 * record, writes ring and log, and raises the counts of running channels. The lock_guard parameter
 * of the inner helpers shows that the caller already holds a lock.
 */
#include "concentrator/image/sarvo_image_services.h"

#include <algorithm>
#include <mutex>

#include "platform/text_helpers.h"

namespace conc {

// Channels count from 1, so Add_Event_Locked leaves element 0 alone.
std::array<TSarvoSlaveEventCounts, Max_Upper_Channels + 1> Sarvo_Slave_Event_Counts{};

namespace {

bool Address_In_Range(unsigned address) { return address >= 1 && address <= Sarvo_Address_Count; }
bool Point_In_Range(unsigned point) { return point >= 1 && point <= Sarvo_Point_Count; }

// Point p is bit (p - 1) mod 8 of byte (p - 1) div 8; callers checked both
// numbers, so neither the byte index nor the shift can leave its range.
void Write_Point(const std::lock_guard<std::mutex>&, unsigned address, unsigned point, bool on) {
  // Point 10 gives byte 1 and bit 1, mask 2. Sarvo_Point reads with the same arithmetic, so the
  // two must change together.
  uint8_t& byte = Sarvo_Status_Bits[address][(point - 1) / 8];
  const auto mask = static_cast<uint8_t>(1u << ((point - 1) % 8));
  byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Positions run from 1 to Sarvo_Event_Log_Size and then start again at 1; 0 also leads to 1.
int32_t Next_Log_Position(int32_t n) { return n >= Sarvo_Event_Log_Size ? 1 : n + 1; }

// `now` is read before Sarvo_Mutex is taken: no other lock is taken while
// it is held.
TSarvoEventRec Local_Stamp(const platform::TSystemTime& now, uint8_t code) {
  // Sequence and the two spare bytes are not filled in here, because Add_Event_Locked sets them
  // for the concentrator's own events.
  TSarvoEventRec e;
  e.Code = code;
  e.Year = platform::Byte_To_BCD(static_cast<uint8_t>(now.Year % 100));
  e.Month = platform::Byte_To_BCD(static_cast<uint8_t>(now.Month));
  e.Day = platform::Byte_To_BCD(static_cast<uint8_t>(now.Day));
  e.Hour = platform::Byte_To_BCD(static_cast<uint8_t>(now.Hour));
  e.Minute = platform::Byte_To_BCD(static_cast<uint8_t>(now.Minute));
  e.Second = platform::Byte_To_BCD(static_cast<uint8_t>(now.Second));
  // The clock's milliseconds are not carried over, so local events are stamped to the whole
  // second.
  e.Hundredths = 0;
  e.Ms_Digit = 0;
  return e;
}

// The concentrator's own events get the next sequence number of the
// ring; an RTU's events keep the RTU's number and kind (keep_sequence),
// which the master's chain check compares with the ring's newest.
void Add_Event_Locked(const std::lock_guard<std::mutex>&, uint8_t address, const TSarvoEventRec& stamp,
                      bool keep_sequence = false) {
  auto& ring = Sarvo_Event_Rings[address];
  uint16_t& write_index = Sarvo_Event_Write_Index[address];
  // An index beyond the ring counts as 255, and 255 + 1 taken as a byte starts the numbering at 0.
  const uint8_t prev = write_index <= Sarvo_Ring_Size ? ring[write_index].Sequence : 255;
  // The index moves before the write, so between calls it names the newest record, which
  // Newest_Sarvo_Sequence relies on.
  write_index = write_index >= Sarvo_Ring_Size ? 1 : static_cast<uint16_t>(write_index + 1);

  TSarvoEventRec& e = ring[write_index];
  if (keep_sequence) {
    e = stamp;
  } else {
    const auto sequence = static_cast<uint8_t>(prev + 1);
    // The spare bytes stay those of the record being replaced and must be saved before the stamp
    // overwrites them; the stamp's own are not used.
    const uint8_t spare1 = e.Spare1;
    const uint8_t spare2 = e.Spare2;
    e = stamp;
    // Numbers run from 0 to Sarvo_Ring_Size - 1, then begin again at 0.
    e.Sequence = sequence >= Sarvo_Ring_Size ? 0 : sequence;
    e.Spare1 = spare1;
    e.Spare2 = spare2;
  }

  Sarvo_Event_Log_Count = Next_Log_Position(Sarvo_Event_Log_Count);
  // Copied from the ring after numbering, so the log entry carries the final sequence number.
  Sarvo_Event_Log[Sarvo_Event_Log_Count] = {address, e};
  if (Sarvo_Event_Log_Count == Sarvo_Event_Log_Flushed) {
    // The log caught up with the entry last written to the file: the
    // oldest unwritten event is lost, which the mark tells the file writer.
    Sarvo_Event_Log_Count = Next_Log_Position(Sarvo_Event_Log_Count);
    TSarvoEventLogEntry mark;
    // No real address reaches 0xFFFF, which sets the mark apart from an event of code 255 for
    // point 0.
    mark.Address = 0xFFFF;
    mark.Event.Code = 0xFF;
    Sarvo_Event_Log[Sarvo_Event_Log_Count] = mark;
    // Flagged for the address whose event filled the log, which need not be the address of the
    // lost one.
    Sarvo_Event_Overflow[address] = 1;
  }

  for (int slot = 1; slot <= Max_Upper_Channels; ++slot) {
    auto& counts = Sarvo_Slave_Event_Counts[slot];
    // A channel that is not running keeps its count as it stands. At the limit the count stops,
    // though the event is still in ring and log.
    if (counts.Running.load() != 0 && counts.Pending[address] < Sarvo_Pending_Limit) ++counts.Pending[address];
  }
}

void Change_Point(uint8_t address, uint8_t point, bool log, bool on) {
  if (!Address_In_Range(address)) return;  // nothing at all, not even the event
  const platform::TSystemTime now = Local_Time();
  std::lock_guard lock(Sarvo_Mutex);
  // Bit and event change under one lock, so a reader holding the mutex finds both or neither.
  if (Point_In_Range(point)) Write_Point(lock, address, point, on);
  if (log) Add_Event_Locked(lock, address, Local_Stamp(now, Sarvo_Event_Code(point, !on)));
}

}  // namespace

uint8_t Sarvo_Event_Code(uint8_t point, bool cleared) {
  if (point == 0) return 255;
  // Point 5 gives 36 when set and 4 when cleared. The sum is cut to a byte: point 240 set is 271,
  // kept as 15.
  return static_cast<uint8_t>(cleared ? point - 1 : point + 31);
}

void Set_Sarvo_Point(uint8_t address, uint8_t point, bool log) { Change_Point(address, point, log, true); }
void Clear_Sarvo_Point(uint8_t address, uint8_t point, bool log) { Change_Point(address, point, log, false); }

void Set_Sarvo_Bit(int32_t address, int32_t point) {
  if (address < 0 || point < 0) return;
  // Compared at full width: point 257 is refused here, where a cast to a byte would have made it
  // point 1.
  if (!Address_In_Range(static_cast<unsigned>(address)) || !Point_In_Range(static_cast<unsigned>(point))) return;
  std::lock_guard lock(Sarvo_Mutex);
  Write_Point(lock, address, point, true);
}

uint8_t Sarvo_Event_Point(int32_t upper_address) {
  // 300 gives 0, not its low byte 44, so an oversized address cannot pass for another point.
  return upper_address >= 0 && upper_address <= 0xFF ? static_cast<uint8_t>(upper_address) : 0;
}

bool Sarvo_Point(uint8_t address, uint8_t point) {
  if (!Address_In_Range(address) || !Point_In_Range(point)) return false;
  std::lock_guard lock(Sarvo_Mutex);
  return (Sarvo_Status_Bits[address][(point - 1) / 8] >> ((point - 1) % 8)) & 1;
}

void Set_Sarvo_Analog(int32_t address, int32_t point, uint16_t word) {
  if (address < 1 || address > Sarvo_Address_Count || point < 1 || point > Sarvo_AI_Count) return;
  std::lock_guard lock(Sarvo_Mutex);
  Sarvo_AI_Values[static_cast<size_t>(address)][static_cast<size_t>(point)] = std::min<uint16_t>(word, 4095);
}

void Set_Sarvo_Counter(int32_t address, int32_t point, uint32_t value) {
  if (address < 1 || address > Sarvo_Address_Count || point < 1 || point > Sarvo_II_Count) return;
  std::lock_guard lock(Sarvo_Mutex);
  Sarvo_II_Values[static_cast<size_t>(address)][static_cast<size_t>(point)] = value;
}

void Add_Sarvo_Event(uint8_t address, uint8_t point, bool cleared) {
  if (!Address_In_Range(address)) return;
  const platform::TSystemTime now = Local_Time();
  std::lock_guard lock(Sarvo_Mutex);
  Add_Event_Locked(lock, address, Local_Stamp(now, Sarvo_Event_Code(point, cleared)));
}

TSarvoEventRec Sarvo_Event_Stamp(uint8_t code, uint8_t year, uint8_t month, uint8_t day, uint8_t hour,
                                 uint8_t minute, uint16_t msec) {
  TSarvoEventRec e;
  e.Code = code;
  e.Year = platform::Byte_To_BCD(year);
  e.Month = platform::Byte_To_BCD(month);
  e.Day = platform::Byte_To_BCD(day);
  e.Hour = platform::Byte_To_BCD(hour);
  e.Minute = platform::Byte_To_BCD(minute);
  // An msec of 12345 becomes 12 seconds, 34 hundredths and digit 5. From 60000 on the seconds wrap
  // without a carry into the minute: 61000 gives second 1.
  e.Second = platform::Byte_To_BCD(static_cast<uint8_t>((msec / 1000) % 60));
  e.Hundredths = platform::Byte_To_BCD(static_cast<uint8_t>((msec % 1000) / 10));
  e.Ms_Digit = platform::Byte_To_BCD(static_cast<uint8_t>((msec % 1000) % 10));
  return e;
}

void Add_Sarvo_Event_Stamped(uint8_t address, const TSarvoEventRec& stamp) {
  if (!Address_In_Range(address)) return;
  std::lock_guard lock(Sarvo_Mutex);
  Add_Event_Locked(lock, address, stamp);
}

void Add_Sarvo_Rtu_Event(uint8_t address, const TSarvoEventRec& record) {
  if (!Address_In_Range(address)) return;
  std::lock_guard lock(Sarvo_Mutex);
  Add_Event_Locked(lock, address, record, true);
}

uint8_t Newest_Sarvo_Sequence(uint8_t address) {
  if (!Address_In_Range(address)) return 255;
  std::lock_guard lock(Sarvo_Mutex);
  const uint16_t w = Sarvo_Event_Write_Index[address];
  // Index 0 means that nothing has been written to this ring yet.
  if (w < 1 || w > Sarvo_Ring_Size) return 255;
  // An RTU's record brings its own Spare1; a concentrator event holds the one inherited from the
  // record it replaced.
  return Sarvo_Event_Rings[address][w].Spare1;
}

void Set_Sarvo_Status_Bytes(int32_t address, std::span<const uint8_t> bytes) {
  if (address < 1 || address > Sarvo_Address_Count) return;
  std::lock_guard lock(Sarvo_Mutex);
  auto& table = Sarvo_Status_Bits[static_cast<size_t>(address)];
  // A short answer leaves the remaining bytes as they were, and a long one is cut at the table's
  // size. No events are added for bits that change this way.
  std::copy_n(bytes.begin(), std::min(bytes.size(), table.size()), table.begin());
}

void Set_Sarvo_Analog_Raw(int32_t address, int32_t point, uint16_t word) {
  if (address < 1 || address > Sarvo_Address_Count || point < 1 || point > Sarvo_AI_Count) return;
  std::lock_guard lock(Sarvo_Mutex);
  // Shares its table with Set_Sarvo_Analog, so readers cannot count on 4095 as the upper bound:
  // 5000 stays 5000 here.
  Sarvo_AI_Values[static_cast<size_t>(address)][static_cast<size_t>(point)] = word;
}

void Add_Sarvo_Increments(int32_t address, uint16_t first, uint16_t second) {
  if (address < 1 || address > Sarvo_Address_Count) return;
  std::lock_guard lock(Sarvo_Mutex);
  auto& counts = Sarvo_CE_Values[static_cast<size_t>(address)];
  // The sum wraps at 65536, so 65530 plus 10 leaves 4.
  counts[1] = static_cast<uint16_t>(counts[1] + first);
  counts[2] = static_cast<uint16_t>(counts[2] + second);
}

std::array<uint16_t, 2> Take_Sarvo_Increments(int32_t address) {
  if (address < 1 || address > Sarvo_Address_Count) return {0, 0};
  std::lock_guard lock(Sarvo_Mutex);
  auto& counts = Sarvo_CE_Values[static_cast<size_t>(address)];
  // Counts 1 and 2 come back as elements 0 and 1. A refused address returns the same zeros as an
  // address without increments.
  const std::array<uint16_t, 2> taken{counts[1], counts[2]};
  counts[1] = 0;
  counts[2] = 0;
  return taken;
}

}  // namespace conc
