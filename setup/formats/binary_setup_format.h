#pragma once
// The whole configuration as a binary setup image (gwSetup.bin): the
// writer builds the words and the packed text tail from the configuration,
// the reader fills an emptied configuration from an image after its walk
// (binary_setup_image.h) has checked every count against the words given.
//
// Other pieces name the reader and writer TBINFormat and the file form
// TBINFileFormat on it; here the configuration owns the format through
// the model's TBINFileFormat base (the file operations and the question
// handler), and this class is the reader and writer installed behind it
// (InstallSetupBinFormat). GUI thread only.
//
// The block store (IoBaseBlock, IoModuleBlocks) lives as long as the
// format: a read replaces the parts the image holds, a write the bytes the
// filter fields cover; every other byte keeps what the last read left, as
// the device keeps it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"
#include "setup/formats/binary_setup_image.h"
#include "setup/formats/image_text_tail.h"
#include "setup/model/setup_data_parts.h"

namespace setup {

class TTimeZoneList;

inline constexpr std::string_view kCrcFailedText = "CRC check failed on read configuration. Try reading again";
inline constexpr std::string_view kCrcFailedCaption = "CRC failed";
inline constexpr std::string_view kMissingAddressText = "Formula contains object adresses that don't exist.";
inline constexpr std::string_view kImageErrorCaption = "Error.";
inline constexpr size_t kIoBaseBlockBytes = 52;
inline constexpr size_t kIoModuleBlockBytes = 212;
// Formula records past this are stepped over (their texts too).
inline constexpr int kMaxImageFormulas = 256;

// "Formula No. <n> Error." (n counted from 1).
std::string FormulaErrorCaption(size_t n);

class TBINFormat : public TBINFileFormat {
 public:
  TBINFormat();

  // --- The model's interface ---
  bool LoadFromImage(std::span<const uint16_t> words) override;
  bool BuildImage(std::vector<uint16_t>& words, bool with_device_info, int setup_version) override;
  bool LoadSetupXmlOnly(std::span<const uint16_t> words) override;
  // A file that cannot be read, above 64 MiB, with a wrong checksum or
  // damaged counts is refused with its message before the configuration
  // is reset: what is being edited stays.
  bool LoadFromFile(const std::string& file_name) override;
  // Setup version 1 or less writes 3; MinSetupVer 1, MaxSetupVer the
  // version; firmware 1 or less on generation 6 becomes 1171. Written
  // beside and renamed: a failed write keeps the old file.
  bool SaveToFile(const std::string& file_name, int setup_version, bool with_device_info) override;
  bool SaveWorkFile() override;
  // The words written beside the file and renamed; false on any error.
  bool WriteWordsToFile(const std::string& file_name, std::span<const uint16_t> words);
  bool LoadSetupXmlFromFile(const std::string& file_name) override;

  // --- Reader and writer proper ---
  // The image into the configuration (reset by the caller); the device
  // XML lines of its tail into `xml_lines`. False with one message for a
  // wrong checksum or damaged counts, touching nothing.
  bool ReadBinImage(std::span<const uint16_t> words, std::vector<std::string>& xml_lines);
  bool WriteBinImage(std::vector<uint16_t>& words, bool with_device_info, int setup_version);
  // The setup XML of an image alone: the header into a scratch record,
  // the records stepped over, the XML lines found after the positional
  // groups. The configuration is not changed.
  bool ReadBinSetupXml(std::span<const uint16_t> words, std::vector<std::string>& xml_lines);
  // No lines: a new empty document; else parsed and merged into the
  // configuration just read.
  bool LoadSetupXmlLines(std::vector<std::string> lines);
  // With the device Linux configuration the general network settings go
  // into it.
  bool FinishLoad();

  // --- The block store ---
  void CollectIoBlocks();
  void CopyIoBlocksToSetup();

  // --- Tail parts ---
  // "gwport <n> ifname <name>" lines: the interface names of TCP/IP ports.
  void ReadPortInterfaces(std::string_view line);
  // The QBK I/O section through the setup CSV's block reader and writer
  // (";" between cells, no value prefix).
  void ReadEmbeddedCsv(std::string_view text);
  std::string WriteEmbeddedCsv();

  // --- Memory stream helpers ---
  static uint8_t ReadByte(platform::ByteReader& stream) { return stream.U8(); }
  static uint16_t ReadWord(platform::ByteReader& stream) { return stream.U16_Le(); }
  // A length byte and that many bytes; a stream that ends early fails the
  // reader and gives what was there.
  static std::string ReadShortString(platform::ByteReader& stream);
  static void WriteByte(std::vector<uint8_t>& stream, uint8_t value) { stream.push_back(value); }
  static void WriteWord(std::vector<uint8_t>& stream, uint16_t value);
  // A text above 255 bytes is cut to 255, so the length byte never wraps.
  static void WriteShortString(std::vector<uint8_t>& stream, std::string_view text);

  // The block store: module blocks 0-3 and the base block, little-endian
  // like the image.
  std::array<std::array<uint8_t, kIoModuleBlockBytes>, kMaxIoModules> IoModuleBlocks{};
  std::array<uint8_t, kIoBaseBlockBytes> IoBaseBlock{};
  bool QbkIoObjects = false;
  // The zone list the zone groups read and write: the program's
  // (GlobalTimeZoneList) unless a test gives its own.
  TTimeZoneList* Zones;

 private:
  struct TWriteState;
  struct TReadState;

  bool CompileFormulas(TWriteState& state);
  bool ResolveObjectPositions(TWriteState& state);
  bool CheckImageLimits(const TWriteState& state);
  bool BuildTailLines(TWriteState& state, std::vector<std::string>& lines);
  struct TRecordCursor;

  // The records after the image header, in the image's order.
  void WriteRecords(const TWriteState& state, std::vector<uint16_t>& words);
  void WriteIoBlock(const TWriteState& state, TRecordCursor& out);
  void WritePortAndDeviceRecords(const TWriteState& state, TRecordCursor& out);
  void WriteObjectRecords(const TWriteState& state, TRecordCursor& out);
  void WriteFormulaRecords(const TWriteState& state, TRecordCursor& out);
  void WriteNetworkAndNameRecords(const TWriteState& state, TRecordCursor& out);
  void ReadRecords(std::span<const uint16_t> words, const TImageLayout& layout, TReadState& state);
  void ReadIoBlock(std::span<const uint16_t> words, const TImageLayout& layout);
  void ReadPortAndDeviceRecords(std::span<const uint16_t> words, const TImageLayout& layout, TReadState& state);
  void ReadObjectRecords(std::span<const uint16_t> words, const TImageLayout& layout, TReadState& state);
  void ReadFormulaRecords(std::span<const uint16_t> words, const TImageLayout& layout, TReadState& state);
  void ReadNetworkAndNameRecords(std::span<const uint16_t> words, const TImageLayout& layout, TReadState& state);
  void ReadTail(std::span<const uint16_t> words, const TImageLayout& layout, TReadState& state,
                std::vector<std::string>& xml_lines);
  // What a tail that failed its check still gives: the lines of its
  // checked blocks, the user told how many positional texts were lost.
  std::string DamagedTailText(TTailUnpack& unpacked, const TImageLayout& layout);
  void ReadPortZones(std::string_view text, size_t ports);
  // Says (Ask) a stored zone entry of `where` that does not read back as
  // the zone it was written for.
  void Say_Stored_Zone(std::string_view entry, std::string_view where);
  // The walk's verdict told to the user; false when the image is refused.
  bool AcceptWalk(const TImageWalk& walk);
};

// The factory of every configuration made from now on makes this format.
void InstallSetupBinFormat();

}  // namespace setup
