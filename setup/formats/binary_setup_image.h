#pragma once
// The gateway's configuration in its own memory form: an array of 16-bit
// words (low byte first in a file) with a header, fixed-size records, a
// few optional blocks, a bzip2-packed text tail and a checksum word the
// device checks before it loads the image as it is. Every bit position is
// the contract with the device, so the words here are built and taken
// apart in one place for both directions.
//
// The image comes from devices and from files engineers pass around, so
// nothing is read before the whole walk of its counts has been checked
// against the words given: a damaged image is refused with one message
// and never touches the configuration being edited.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

class TGeneralConf;

using ImageWords = std::vector<uint16_t>;

// Files above this are no image a gateway can hold; refused before they
// are read into words.
inline constexpr size_t kMaxImageFileBytes = size_t{64} << 20;
inline constexpr uint16_t kImageChecksumSeed = 0x0F0F;
inline constexpr size_t kImageHeaderWords = 32;

// Record and block sizes in words.
inline constexpr size_t kIoBaseBlockWords = 26;
inline constexpr size_t kIoModuleBlockWords = 106;
inline constexpr size_t kModemBlockWords = 32;
inline constexpr size_t kPortRecordWords = 16;
inline constexpr size_t kDeviceRecordWords = 10;
inline constexpr size_t kObjectRecordWords = 18;
inline constexpr size_t kCodeEntryWords = 4;
inline constexpr size_t kTcpIpRecordWords = 6;
inline constexpr size_t kQbkIoRecords = 11;
inline constexpr size_t kModuleObjects = 20;
inline constexpr size_t kBaseUnitObjects = 11;
inline constexpr unsigned kMaxIoModules = 4;
// Firmware versions from here on carry TCP/IP records and the name stream.
inline constexpr uint16_t kExtendedFirmware = 1000;

// 0x0F0F plus words 0 to N-2, modulo 65536.
uint16_t ImageChecksum(std::span<const uint16_t> words);
// An image of at least one word whose last word is its checksum.
bool ImageChecksumMatches(std::span<const uint16_t> words);
// Word 0 := the length (its low 16 bits), the last word := the checksum.
void SealImage(std::span<uint16_t> words);

// The words of an image file: low byte first, a trailing odd byte ignored.
// Files above kMaxImageFileBytes are refused with a message.
std::optional<ImageWords> ImageWordsFromBytes(std::span<const uint8_t> bytes, std::string* error);
std::vector<uint8_t> ImageBytesFromWords(std::span<const uint16_t> words);
// The image file's words; a file above the limit is refused from its size
// before it is read. nullopt with `error` on any failure.
std::optional<ImageWords> ReadImageFile(const std::filesystem::path& path, std::string* error);
// The words written beside the file and renamed over it: a failed write
// keeps the old file and answers false. Owner only (0600): the tail
// holds the web server's login.
bool WriteImageFile(const std::filesystem::path& path, std::span<const uint16_t> words, std::string* error);

// a.b.c.d (host order, a most significant) as the header stores it: a in
// the high byte of the first word, b in its low byte, then c and d.
std::array<uint16_t, 2> AddressToHeaderPair(uint32_t address);
uint32_t HeaderPairToAddress(uint16_t first, uint16_t second);
// The TCP/IP records' reverse order: a in the low byte of the first word.
std::array<uint16_t, 2> AddressToRecordPair(uint32_t address);
uint32_t RecordPairToAddress(uint16_t first, uint16_t second);
// A word of two bytes, `high` the more significant; only the low byte of
// each is taken.
constexpr uint16_t HighLow(unsigned high, unsigned low) {
  return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
}
// A float's IEEE 754 single bits, the low half first.
std::array<uint16_t, 2> FloatToWords(float value);
float WordsToFloat(uint16_t low, uint16_t high);

// The byte k of a run of words: the low byte of word k/2 for even k.
inline uint8_t ByteOfWords(std::span<const uint16_t> words, size_t k) {
  const uint16_t w = words[k / 2];
  return static_cast<uint8_t>(k % 2 == 0 ? w & 0xFF : w >> 8);
}

// Where every part of an image lies and how many records each holds, found
// from the header and the device records alone. Positions are word
// indexes; a part that is absent has position 0.
struct TImageLayout {
  size_t WordCount = 0;
  uint16_t FirmwareVersion = 0;
  bool Extended = false;  // firmware 1000 or more
  bool IoBlock = false;   // word 21 bit 11
  unsigned M = 0;         // word 21 bits 12-15, even without the block
  bool ModemBlock = false;
  bool QbkIoObjects = false;
  size_t P = 0, T = 0, D = 0, O = 0, F = 0, E = 0;
  size_t DeviceRecordCount = 0;  // low byte of word 24

  size_t IoBlockPos = 0;
  size_t ModemPos = 0;
  size_t PortPos = 0;
  size_t DevicePos = 0;         // the D ordinary devices first
  size_t FormulaDevicePos = 0;  // always the last device record
  size_t ObjectPos = 0;
  size_t QbkIoPos = 0;
  size_t IoObjectPos = 0;
  size_t FormulaPos = 0;
  size_t CodePos = 0;
  size_t TcpIpPos = 0;
  size_t NameStreamPos = 0;       // the length word
  size_t ReferenceStreamPos = 0;  // the length word, when one is there
  size_t TailPos = 0;             // the tail runs up to the checksum word
  size_t TailWords() const { return WordCount - 1 - TailPos; }
};

struct TImageWalk {
  std::optional<TImageLayout> Layout;
  bool ChecksumFailed = false;  // the image's own checksum disagrees
  std::string Damage;           // what is wrong when Layout is empty
};

// Checks every count of the image against the words given before anything
// is read: the checksum first, then the header's record counts, the object
// counts of the device records, the name stream and each name in it, the
// optional device reference stream and the tail's start. A checksum
// failure is told apart, since it has its own question to the user.
TImageWalk WalkImage(std::span<const uint16_t> words);

// What the writer has counted for the header's count words.
struct TImageCounts {
  size_t WordCount = 0;
  unsigned M = 0;
  bool IoBlock = false;
  bool ModemBlock = false;
  bool QbkIoObjects = false;
  size_t P = 0, T = 0;
  size_t DeviceRecords = 0;  // D + (M + 1 with the I/O block) + 1
  size_t ObjectRecords = 0;  // every object and formula record
  size_t E = 0;
};

// Header words 0-31 from the general settings. The model and generation
// come from the settings' owner (model 7, generation 6 without one). Words
// 8-11 and 16-18 only with the device information; 12-15 only when the
// device address is configured; 31 always 0.
void WriteImageHeader(std::span<uint16_t> words, const TGeneralConf& general, const TImageCounts& counts,
                      bool with_device_info, uint16_t setup_version);
// The header's settings into `general`, which may be a scratch copy: an
// image that is only being identified must not change the configuration
// being edited (its setup version decides the transfer mode). The counts
// come from the walk, which has checked them.
void ReadImageHeader(std::span<const uint16_t> words, const TImageLayout& layout, TGeneralConf& general);

// The text a damaged image is reported with ("Image is damaged: <what>").
std::string ImageDamagedMessage(std::string_view what);

}  // namespace setup
