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
class Objekt;
class ObjektFrm;
class Port;
struct TTcpIpConf;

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

// How an ordinary object's record is written and read on this image.
struct TObjectRecordForm {
  int Generation = 6;  // the forbidden-ports word's form
  // Firmware 165-199 and from 295 on carry NoFlags in bit 7 of word 0.
  bool NoFlagsBit = false;
  // IEC 60870-5-103 devices keep function and information codes in word 2.
  bool Iec103 = false;
};
bool FirmwareHasNoFlagsBit(uint16_t firmware_version);

// An Index of 0 is written as 1 (the device counts from 1).
void WriteObjectRecord(std::span<uint16_t> record, const Objekt& object, const TObjectRecordForm& form);
// The record's fields; Marker cleared and the comment empty (comments and
// names travel elsewhere).
void ReadObjectRecord(std::span<const uint16_t> record, Objekt& object, const TObjectRecordForm& form);

// A QBK I/O module object: type, sub-type, both addresses and the
// forbidden ports only. The reader passes over these records (the
// module's settings come back from the tail).
void WriteQbkIoRecord(std::span<uint16_t> record, const Objekt& object, int generation);

// A built-in I/O module or base-unit object: the whole type byte and the
// 32-bit lower address are written; the reader takes the type's low seven
// bits, the lower address's low 24 bits, FnCode and ICode from word 2 and
// the Index from word 3. Word 17 is neither written nor read.
void WriteIoObjectRecord(std::span<uint16_t> record, const Objekt& object, int generation);
void ReadIoObjectRecord(std::span<const uint16_t> record, Objekt& object, int generation);

// RawMax is not in the formula record. `model` 0 keeps the whole SubTypeUp
// in word 1, the others pack the delay unit and the first event there.
void WriteFormulaRecord(std::span<uint16_t> record, const ObjektFrm& formula, int generation, uint8_t model);
void ReadFormulaRecord(std::span<const uint16_t> record, ObjektFrm& formula, int generation, uint8_t model);

void WriteTcpIpRecord(std::span<uint16_t> record, const TTcpIpConf& conf);
void ReadTcpIpRecord(std::span<const uint16_t> record, TTcpIpConf& conf);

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
