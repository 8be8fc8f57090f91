#pragma once
// The fixed-size records of the setup image for ports, devices and TCP/IP
// settings, and the name stream of the objects' unique names: one codec
// per record for both directions, so the writer and the reader cannot
// disagree on a bit. The spans given are exactly one record long (the
// layout walk has checked that they lie inside the image).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

class Device;
class Port;

// Generation 5 (model 0) keeps Route and SupEch in whole bytes, generation
// 6 packs them with the reset of event hours and the time settings.
void WritePortRecord(std::span<uint16_t> record, const Port& port, size_t index, int generation);
// The record's fields into the port and an empty comment.
void ReadPortRecord(std::span<const uint16_t> record, Port& port, int generation);

void WriteDeviceRecord(std::span<uint16_t> record, const Device& device, int generation);
// The record's fields, the object count into ImageObjectCount, an empty
// comment, and the time-sync interval the device uses when the record
// turns synchronisation off (the interval itself is not stored).
void ReadDeviceRecord(std::span<const uint16_t> record, Device& device);

// The longest name the stream's length byte can hold.
inline constexpr size_t kMaxStreamName = 255;
// Length-prefixed texts packed into words, a zero pad byte at the end when
// the bytes are odd. A longer name is cut to 255 bytes (its length byte
// would otherwise wrap and the name read back empty). The stream is
// appended to `words`: its length word, then its words.
void AppendNameStream(std::vector<uint16_t>& words, const std::vector<std::string_view>& names);
// The words of the stream a list of names takes, its length word included.
size_t NameStreamWords(const std::vector<std::string_view>& names);
// `count` names from a stream body the walk has checked holds them.
std::vector<std::string> ReadNameStream(std::span<const uint16_t> body, size_t count);

}  // namespace setup
