#pragma once
// The Sarvo point image as the upper Sarvo channels serve it: status points
// per Sarvo address, a ring of timestamped events per address and one
// common log of every event in the order the events happened, which the
// main cycle writes to the day event file.
//
// Every routine here takes Sarvo_Mutex itself; a caller that holds
// Image_Mutex may call them (the lock order is Image before Sarvo), a
// caller that holds Sarvo_Mutex may not. Addresses outside 1..48 are
// refused before anything is indexed.

#include <array>
#include <cstdint>
#include <span>

#include "concentrator/image/process_image.h"

namespace conc {

// Per upper Sarvo channel 1..20: the number of events not yet fetched by
// its master, per Sarvo address 1..48 (capped at 200). The channel's thread
// sets Running while it runs and clears it at its end; it lowers its counts
// under Sarvo_Mutex as it hands events on.
struct TSarvoSlaveEventCounts {
  Shared<uint8_t> Running;
  std::array<int32_t, Sarvo_Address_Count + 1> Pending{};  // under Sarvo_Mutex
};
extern std::array<TSarvoSlaveEventCounts, Max_Upper_Channels + 1> Sarvo_Slave_Event_Counts;
inline constexpr int32_t Sarvo_Pending_Limit = 200;

// Event code of a point change: p + 31 when the point became 1, p - 1 when
// it became 0, 255 for point 0; taken as a byte.
uint8_t Sarvo_Event_Code(uint8_t point, bool cleared);

// Sets (clears) point 1..80 of address 1..48; with log an event is added,
// also when the point was out of range and no bit changed.
void Set_Sarvo_Point(uint8_t address, uint8_t point, bool log);
void Clear_Sarvo_Point(uint8_t address, uint8_t point, bool log);
// Sets the point's bit without an event. Taken whole: a YT_OBJ beyond the
// points is none of them, whatever its low bits.
void Set_Sarvo_Bit(int32_t address, int32_t point);
// The point a Sarvo event code is made of: YT_OBJ when it fits the octet
// of the code, else 0 (no point, code 255).
uint8_t Sarvo_Event_Point(int32_t upper_address);
// The point's bit (false for an address or point out of range).
bool Sarvo_Point(uint8_t address, uint8_t point);

// Writes the analog word of point 1..64 of address 1..48 on the 12-bit
// scale (above 4095 it is 4095); nothing for another address or point.
void Set_Sarvo_Analog(int32_t address, int32_t point, uint16_t word);
// Writes the counter of point 1..8 of address 1..48; nothing for another
// address or point.
void Set_Sarvo_Counter(int32_t address, int32_t point, uint32_t value);

// Appends an event of the local clock to the address's ring and the common
// log, marks a log overflow, and raises the running Sarvo slaves' counts.
void Add_Sarvo_Event(uint8_t address, uint8_t point, bool cleared);

// The stamp of an event at a device's time: date, hour and minute as
// given, the milliseconds within the minute as BCD seconds, hundredths
// and last digit of the milliseconds.
TSarvoEventRec Sarvo_Event_Stamp(uint8_t code, uint8_t year, uint8_t month, uint8_t day, uint8_t hour,
                                 uint8_t minute, uint16_t msec);

// Appends an event whose code and time stamp the caller made (the IEC
// master stamps device time and codes its own kinds of event) to the
// address's ring and the common log, like Add_Sarvo_Event; the ring's
// sequence number is the only field the stamp's own value does not set.
void Add_Sarvo_Event_Stamped(uint8_t address, const TSarvoEventRec& stamp);

// Appends an event read from an RTU: the record keeps the RTU's sequence
// number (byte 9, copied in byte 10) and its kind (byte 11), so that the
// master's next read can find where the RTU's chain joins the ring.
void Add_Sarvo_Rtu_Event(uint8_t address, const TSarvoEventRec& record);
// The RTU sequence number (byte 10) of the address's newest ring record;
// 255 for an empty ring or another address.
uint8_t Newest_Sarvo_Sequence(uint8_t address);

// The status data bytes of an RTU's answer into the address's status
// bytes from the first (at most 10).
void Set_Sarvo_Status_Bytes(int32_t address, std::span<const uint8_t> bytes);
// The analog word of point 1..64 as the RTU sent it (a two-byte value may
// lie above 4095; the one-byte answers clamp it when they send it).
void Set_Sarvo_Analog_Raw(int32_t address, int32_t point, uint16_t word);
// The RTU's increments added to the address's two counts, in 16 bits;
// and the slave's read of both counts, which clears them in the same step
// so that no increment added in between is lost.
void Add_Sarvo_Increments(int32_t address, uint16_t first, uint16_t second);
std::array<uint16_t, 2> Take_Sarvo_Increments(int32_t address);

}  // namespace conc
