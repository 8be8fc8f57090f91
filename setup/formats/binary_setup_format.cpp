/*
 * Turns the configuration in SetupData into an image of 16-bit words and back. Saving goes through
 * WriteBinImage, which counts, compiles the formulas, swaps object addresses for record positions,
 * checks the limits, packs the text tail and only then places the records, the header and the
 * seal. Loading walks the image first, then fills the header, the records and the tail in that
 * order, since later steps hand their data to the ports, devices and objects made by earlier ones.
 * The I/O block store and QbkIoObjects are members shared by both directions. Writer and reader
 * have to agree on the order of records and tail lines, because most of them carry no name of
 * their owner.
 */
#include "setup/formats/binary_setup_format.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "platform/code_page.h"
#include "setup/formats/csv_format.h"
#include "setup/formats/image_records.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/app_settings.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

// TailLine writes and FromTail reads with this same code page; a change on one side alone would
// garble every non-ASCII comment.
constexpr uint16_t kCodePage = 1252;
// Indexed by module number. WriteIoBlock puts the value into the low five bits of the module
// block's first byte, and the module's device record takes it from there.
constexpr std::array<uint8_t, kMaxIoModules> kModuleKinds = {1, 3, 5, 2};
constexpr int kIec103Variant = 2;

// BuildTailLines writes these marks and ReadTail looks for the same texts, so a changed mark hides
// the group in images already saved. Each one begins with '#', on which ReadTail's quick look at
// the front line depends.
constexpr std::string_view kQbkIoStart = "#QBK IO CSV start";
constexpr std::string_view kQbkIoEnd = "#QBK IO CSV end";
constexpr std::string_view kNvpStart = "#Zup NVP start";
constexpr std::string_view kNvpEnd = "#Zup NVP end";
constexpr std::string_view kMirrorStart = "#Port Mirroring CSV start";
constexpr std::string_view kMirrorEnd = "#Port Mirroring CSV end";
constexpr std::string_view kTranslationStart = "#Port Direct Protocol Translation CSV start";
constexpr std::string_view kTranslationEnd = "#Port Direct Protocol Translation CSV end";
constexpr std::string_view kPortZonesStart = "#Port TimeZones CSV start";
constexpr std::string_view kPortZonesEnd = "#Port TimeZones CSV end";
constexpr std::string_view kAllZonesStart = "#All TimeZones CSV start";
constexpr std::string_view kAllZonesEnd = "#All TimeZones CSV end";
constexpr std::string_view kLyvXaStart = "#Lyv-XA CSV start";
constexpr std::string_view kLyvXaEnd = "#Lyv-XA CSV end";
// The project and setup marks contain no '#', so ReadTail has to try them at each line, outside
// its '#' test.
constexpr std::string_view kProjectStart = "<project";
constexpr std::string_view kProjectEnd = "</project";
constexpr std::string_view kSetupStart = "<setup";
constexpr std::string_view kSetupEnd = "</setup>";

// A one-line text of the tail in the code page: a line break inside a
// comment would shift every later positional line onto the wrong owner.
std::string TailLine(std::string_view utf8) {
  std::string line(utf8);
  // Each break character becomes one space, so "A\r\nB" ends up as "A  B" with two spaces and
  // still takes exactly one tail line.
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  // If the conversion gives no result, the unconverted line is stored, so the line count stays
  // right in that case too.
  return platform::Utf8_To_Code_Page(line, kCodePage, platform::TUnmappable::Question_Mark).value_or(line);
}

// The reverse of TailLine. If the bytes cannot be converted, they are returned as they are instead
// of being dropped.
std::string FromTail(std::string_view bytes) {
  return platform::Code_Page_To_Utf8(bytes, kCodePage, platform::TUndefinedByte::As_Control)
      .value_or(std::string(bytes));
}

// Splits a text of several lines into separate tail lines. It suits the marked groups, whose
// length is free; a positional entry must go through TailLine, which keeps it to one line.
void AppendTextLines(std::vector<std::string>& lines, std::string_view text) {
  for (std::string& line : SplitTailLines(text)) lines.push_back(std::move(line));
}

// Modes 3, 4 and 5 have a TCP/IP record. The count T and WriteNetworkAndNameRecords both use this
// test; if they differed, the buffer sized from T would not match the records placed in it.
bool IsTcpIpMode(uint8_t mode) { return mode >= 3 && mode <= 5; }

// Decides the form of the device's object records when writing and when reading. The answer
// depends on the port's protocol and the device's variant, so both must be loaded before the first
// object record is read. A device without a port gives false.
bool IsIec103(const Device& device) {
  const Port* port = device.GetPort();
  return port != nullptr && port->GetProtocol() == ProtocolIecMaster &&
         device.GetProtocolVariant() == kIec103Variant;
}

// Gives null both for a null object and for one without filters, so the Put and Take helpers below
// need a single check for the two cases.
ObjektFilters* FilterObject(Objekt* object) { return dynamic_cast<ObjektFilters*>(object); }

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12, and GetLe16 puts it
// together again.
void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}
uint16_t GetLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// Fills one 12-byte entry. With no filter object the entry keeps the bytes it had in the store.
void PutDiEntry(uint8_t* entry, Objekt* object) {
  ObjektFilters* filters = FilterObject(object);
  if (filters == nullptr) return;
  TDIFilterRecord record{};
  filters->GetDIFilter(record);
  std::copy(record.begin(), record.end(), entry);
  // The last two of the 12 bytes are cleared, so nothing left in the store from an earlier image
  // gets into a new one.
  entry[10] = entry[11] = 0;
}
// Copies just the filter record's own length out of the entry; the trailing bytes cleared by
// PutDiEntry are not needed to rebuild it.
void TakeDiEntry(const uint8_t* entry, Objekt* object) {
  ObjektFilters* filters = FilterObject(object);
  if (filters == nullptr) return;
  TDIFilterRecord record{};
  std::copy(entry, entry + record.size(), record.begin());
  filters->SetDIFilter(record);
}
void PutPulse(uint8_t* at, Objekt* object) {
  if (ObjektFilters* filters = FilterObject(object)) PutLe16(at, filters->GetPulseLength());
}
void TakePulse(const uint8_t* at, Objekt* object) {
  if (ObjektFilters* filters = FilterObject(object)) filters->SetPulseLength(GetLe16(at));
}
// Packs a 24-bit filter value into four bytes: 0x012345 becomes 45 23 01 00. Bits above the 24th
// are not stored.
void PutAiEntry(uint8_t* entry, Objekt* object) {
  ObjektFilters* filters = FilterObject(object);
  if (filters == nullptr) return;
  const uint32_t packed = filters->GetAIFilter();
  PutLe16(entry, static_cast<uint16_t>(packed & 0xFFFF));
  entry[2] = static_cast<uint8_t>(packed >> 16);
  entry[3] = 0;
}
// Rebuilds the value from the first three bytes, so 45 23 01 gives 0x012345 again. The fourth byte
// is ignored.
void TakeAiEntry(const uint8_t* entry, Objekt* object) {
  if (ObjektFilters* filters = FilterObject(object))
    filters->SetAIFilter(GetLe16(entry) | static_cast<uint32_t>(entry[2]) << 16);
}

// Positions in the module and base blocks.
constexpr size_t kModuleDiAt = 4;
// Follows directly on the 16 DI entries: 4 + 16 * 12 = 196. A change to the entry size or to the
// start of the entries has to be carried over here.
constexpr size_t kModulePulseAt = 196;
constexpr size_t kDiEntryBytes = 12;
// The base block starts with two DI entries, 2 * 12 = 24 bytes, and the pulse length comes next.
constexpr size_t kBasePulseAt = 24;
// The pulse length takes bytes 24 and 25, and six AI entries of four bytes start at 28. Bytes 26
// and 27 are not touched by the copying code.
constexpr size_t kBaseAiAt = 28;

// Lyv-A numbers its built-in objects within their kind.
constexpr std::array<int32_t, kBaseUnitObjects> kLyvABaseNumbers = {1, 2, 1, 1, 2, 3, 4, 5, 6, 1, 2};

// The separator goes between the lines and not after the last one; an empty list gives an empty
// text.
std::string Join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// The size test comes first, so a longer name that merely contains the other text, such as
// "localtime2" against "localtime", is no match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LineHasMark(a, b);
}

}  // namespace

// The number is one-based: callers hold a zero-based index and pass i + 1.
std::string FormulaErrorCaption(size_t n) { return "Formula No. " + std::to_string(n) + " Error."; }

// ---------------------------------------------------------------------------
// What the writer has counted and prepared before anything is placed.

struct TBINFormat::TWriteState {
  // Points to the configuration being saved and does not own it. The values given to the fields
  // below are only defaults, which WriteBinImage replaces.
  TGWSetupData* Data = nullptr;
  uint8_t Model = 7;
  int Generation = 6;
  bool WithDeviceInfo = false;
  uint16_t SetupVersion = 0;
  // Set from the firmware version. It adds the TCP/IP records and the name stream to the image,
  // and one reference line per device to the tail.
  bool Extended = false;
  // Whether the I/O modules and the base unit are in the image. The flag touches several places at
  // once: their byte blocks, their device records, their object records and their comment lines.
  bool IoBlock = false;
  bool ModemBlock = false;
  unsigned M = 4;
  // Counts of ports, devices, device objects, formulas, code entries and TCP/IP ports. The buffer
  // is sized from them, while the objects are written by walking the devices, so O has to equal
  // the sum of all devices' object counts.
  size_t P = 0, D = 0, O = 0, F = 0, E = 0, T = 0;
  // Every formula's code with object references as image positions.
  std::vector<std::vector<TCompiledEntry>> Code;
  // Copies: preparing the device XML must not be able to move a name
  // the stream is written from.
  std::vector<std::string> NameTexts;
  // Views into NameTexts. They are made once that list is complete, and the list must not change
  // while they are in use.
  std::vector<std::string_view> Names;
  std::vector<uint16_t> Tail;
  size_t FixedWords = 0;  // the image without its tail

  // The modules and the base unit count as devices, and one more record stands for the formulas.
  // With 10 devices, 4 modules and the I/O block that is 10 + 5 + 1 = 16; without the block it is
  // 11.
  size_t DeviceRecords() const { return D + (IoBlock ? M + 1 : 0) + 1; }
  size_t IoObjects() const { return IoBlock ? kModuleObjects * M + kBaseUnitObjects : 0; }
  // The terms stand in the order in which the records lie in the image, formulas last. The QBK
  // flag is passed in because it is a member of the format and not of this state.
  size_t ObjectRecords(bool qbk) const { return O + IoObjects() + (qbk ? kQbkIoRecords : 0) + F; }
};

struct TBINFormat::TReadState {
  // One entry per record of the image; null where the configuration had
  // no room and the record was stepped over.
  std::vector<Port*> Ports;
  // The index is the record's position in the image, so null entries must stay: the tail's
  // comments and the name stream are matched to these lists by index.
  std::vector<Device*> Devices;
  // The object count declared by each device record. It is kept for a skipped device as well, so
  // that ReadObjectRecords can step over that device's objects.
  std::vector<size_t> DeviceObjects;
  std::vector<Objekt*> Objects;
  std::vector<ObjektFrm*> Formulas;
  size_t SkippedPorts = 0, SkippedDevices = 0, SkippedObjects = 0, SkippedFormulas = 0;
};

// By default the zones found in an image go into the global list and so remain there after the
// load, for every other user of that list.
TBINFormat::TBINFormat() : Zones(&GlobalTimeZoneList()) {}

// ---------------------------------------------------------------------------
// Whole operations

bool TBINFormat::LoadFromImage(std::span<const uint16_t> words) {
  // Adds to whatever SetupData holds; the reset is done by LoadFromFile. A refused image ends the
  // load before the XML is touched. The result of LoadSetupXmlLines is not checked because a
  // broken XML does not undo the records already loaded.
  return RunLoad([&] {
    if (SetupData == nullptr) return false;
    std::vector<std::string> xml_lines;
    if (!ReadBinImage(words, xml_lines)) return false;
    LoadSetupXmlLines(std::move(xml_lines));
    return FinishLoad();
  });
}

bool TBINFormat::BuildImage(std::vector<uint16_t>& words, bool with_device_info, int setup_version) {
  // Emptied first. Every refusal in WriteBinImage comes before the records are placed, so a
  // refused save leaves this list empty.
  words.clear();
  return RunSave([&] { return SetupData != nullptr && WriteBinImage(words, with_device_info, setup_version); });
}

// A present layout is the only sign of success. A checksum failure is shown to the user, while
// other damage is also written to the log with its details.
bool TBINFormat::AcceptWalk(const TImageWalk& walk) {
  if (walk.Layout) return true;
  if (walk.ChecksumFailed) {
    Ask(kCrcFailedText, kCrcFailedCaption);
  } else {
    SetupLog().AddError("Setup", ImageDamagedMessage(walk.Damage));
    Ask(ImageDamagedMessage(walk.Damage), kImageErrorCaption);
  }
  return false;
}

// Reads the words and walks them here, before the reset; ReadBinImage then walks them a second
// time as part of the load.
bool TBINFormat::LoadFromFile(const std::string& file_name) {
  std::string error;
  const auto words = ReadImageFile(file_name, &error);
  if (!words) {
    SetupLog().AddError("Setup", error);
    Ask(error, ReadingFailedText());
    return false;
  }
  // Checked before the reset: a damaged file leaves the configuration
  // being edited as it was.
  if (!AcceptWalk(WalkImage(*words))) return false;
  if (SetupData != nullptr) SetupData->ResetConfiguration();
  return LoadFromImage(*words);
}

bool TBINFormat::SaveToFile(const std::string& file_name, int setup_version, bool with_device_info) {
  if (SetupData == nullptr) return false;
  // Versions 0 and 1 become 3, which turns on both the modem block (from 2) and the I/O block
  // (from 3). Version 2 is kept and gives the modem block alone.
  if (setup_version <= 1) setup_version = 3;
  TGeneralConf& g = *SetupData->General;
  // The version range is put into the header data before BuildImage, because WriteImageHeader is
  // given this same object.
  g.ImageHeader.MinSetupVer = 1;
  g.ImageHeader.MaxSetupVer = static_cast<uint16_t>(setup_version);
  // An unset firmware version has to be replaced before the image is built, since WriteBinImage
  // chooses the module count and the extended form by it. With version 1, for instance, the test
  // for 316 and below would give three modules.
  if (g.FirmwareVersion <= 1 && SetupData->GetGeneration() == 6) g.SetFirmwareVersion(1171);
  std::vector<uint16_t> words;
  return BuildImage(words, with_device_info, setup_version) && WriteWordsToFile(file_name, words);
}

// A failed write is both logged and shown, and returned as false.
bool TBINFormat::WriteWordsToFile(const std::string& file_name, std::span<const uint16_t> words) {
  std::string error;
  if (WriteImageFile(file_name, words, &error)) return true;
  SetupLog().AddError("Setup", error);
  Ask(error, WritingFailedText());
  return false;
}

// The folder has to exist before the file is written. If it cannot be made, that is only logged,
// without a message box, and nothing is saved.
bool TBINFormat::SaveWorkFile() {
  std::string error;
  if (!EnsureDirectory(WorkFolder, &error)) {
    SetupLog().AddError("Setup", "Cannot make the work folder " + WorkFolder + ": " + error);
    return false;
  }
  return SaveToFile(WorkFileName, 3, true);
}

// Unlike LoadFromFile, this does not reset the configuration, as only the device XML and the
// product code are wanted.
bool TBINFormat::LoadSetupXmlFromFile(const std::string& file_name) {
  std::string error;
  const auto words = ReadImageFile(file_name, &error);
  if (!words) {
    SetupLog().AddError("Setup", error);
    Ask(error, ReadingFailedText());
    return false;
  }
  return LoadSetupXmlOnly(*words);
}

bool TBINFormat::LoadSetupXmlOnly(std::span<const uint16_t> words) {
  // Set before the read and replaced only once the XML has loaded, so a failed read cannot leave
  // the product code of an image opened earlier.
  ProductSettings.SetCode("");
  std::vector<std::string> xml_lines;
  const bool read = ReadBinSetupXml(words, xml_lines);
  // An image without device XML is no error: the method still returns true, as the result only
  // says whether the image itself was accepted.
  if (read && !xml_lines.empty() && SetupData != nullptr) {
    TKovrimXMLConf_v1& xml = *SetupData->XmlConf;
    std::string error;
    if (xml.LoadXmlLines(xml_lines, &error))
      ProductSettings.SetCode(xml.ProductSettings.GetCodeText());
    else
      SetupLog().AddError("Setup", "The device XML of the image cannot be read: " + error);
  }
  // Nothing was loaded into the lists: the after-load hook must not look
  // for the built-in QBK pair there.
  GprsModemAdded = IoModuleAdded = false;
  // Reached after a refused image as well, so the load is closed on every path.
  EndLoad();
  return read;
}

// Returns true on every path. An XML that cannot be parsed is logged and not merged, and the
// configuration read from the records stays loaded.
bool TBINFormat::LoadSetupXmlLines(std::vector<std::string> lines) {
  TKovrimXMLConf_v1& xml = *SetupData->XmlConf;
  if (lines.empty()) {
    // Without lines a new document is started, so the XML of the configuration loaded before does
    // not stay attached to this one.
    xml.NewDocument();
    return true;
  }
  // The XML block is mostly one line of megabytes: taken, not copied.
  const std::string text = lines.size() == 1 ? std::move(lines.front()) : Join(lines, "\n");
  std::string error;
  if (!xml.LoadXmlText(text, &error)) {
    SetupLog().AddError("Setup", "The device XML of the image cannot be read: " + error);
    return true;
  }
  // Merging comes only after a successful parse, and LoadFromImage calls this method after the
  // records and the tail, so the merge finds the ports, devices and objects in place.
  xml.MergeIntoSetup();
  return true;
}

// The last step of a load: it copies from the general settings, which by then hold the image's
// header and tail values and the merged XML.
bool TBINFormat::FinishLoad() {
  if (SetupData->ProductSettings().HasFeature(TProductFeature::pfLinuxConfig)) SetupData->SyncLinuxConfFromGeneral();
  return true;
}

// ---------------------------------------------------------------------------
// Block store

void TBINFormat::CollectIoBlocks() {
  // Refreshes the byte store from the objects before a save. Bytes that belong to no object keep
  // their value, so what an earlier image held there is carried into the next one.
  if (SetupData == nullptr) return;
  TGWSetupData& d = *SetupData;
  for (unsigned m = 0; m < kMaxIoModules; ++m) {
    uint8_t* block = IoModuleBlocks[m].data();
    // Objects 0 to 15 of a module have 12-byte DI entries starting at byte 4, so object 2 is at 4
    // + 2 * 12 = 28 and object 15 ends just before byte 196.
    for (int k = 0; k < 16; ++k)
      PutDiEntry(block + kModuleDiAt + kDiEntryBytes * static_cast<size_t>(k), d.GetSpecialObject(static_cast<int>(m), k));
    // Objects 16 to 19 have a pulse length of two bytes each: object 18 is at 196 + 2 * 2 = 200.
    for (int k = 16; k < 20; ++k)
      PutPulse(block + kModulePulseAt + 2 * static_cast<size_t>(k - 16), d.GetSpecialObject(static_cast<int>(m), k));
  }
  // In the base unit objects 0 and 1 have DI entries, object 2 a pulse length and objects 3 to 8
  // AI entries; object 5, for example, is at 28 + 4 * 2 = 36.
  uint8_t* base = IoBaseBlock.data();
  PutDiEntry(base, d.GetSpecialDevice4Object(0));
  PutDiEntry(base + kDiEntryBytes, d.GetSpecialDevice4Object(1));
  PutPulse(base + kBasePulseAt, d.GetSpecialDevice4Object(2));
  for (int k = 3; k < 9; ++k) PutAiEntry(base + kBaseAiAt + 4 * static_cast<size_t>(k - 3), d.GetSpecialDevice4Object(k));
}

// The reverse of CollectIoBlocks. Both use the same offsets and object numbers, and a change to
// one needs the same change in the other.
void TBINFormat::CopyIoBlocksToSetup() {
  if (SetupData == nullptr) return;
  TGWSetupData& d = *SetupData;
  for (unsigned m = 0; m < kMaxIoModules; ++m) {
    const uint8_t* block = IoModuleBlocks[m].data();
    for (int k = 0; k < 16; ++k)
      TakeDiEntry(block + kModuleDiAt + kDiEntryBytes * static_cast<size_t>(k), d.GetSpecialObject(static_cast<int>(m), k));
    for (int k = 16; k < 20; ++k)
      TakePulse(block + kModulePulseAt + 2 * static_cast<size_t>(k - 16), d.GetSpecialObject(static_cast<int>(m), k));
  }
  const uint8_t* base = IoBaseBlock.data();
  TakeDiEntry(base, d.GetSpecialDevice4Object(0));
  TakeDiEntry(base + kDiEntryBytes, d.GetSpecialDevice4Object(1));
  TakePulse(base + kBasePulseAt, d.GetSpecialDevice4Object(2));
  for (int k = 3; k < 9; ++k) TakeAiEntry(base + kBaseAiAt + 4 * static_cast<size_t>(k - 3), d.GetSpecialDevice4Object(k));
}

// ---------------------------------------------------------------------------
// Stream helpers

std::string TBINFormat::ReadShortString(platform::ByteReader& stream) {
  // One length byte, then that many bytes. If the stream ends early, the part that was there is
  // returned, so a caller has to look at the reader's state to tell a cut name from a whole one.
  const size_t length = stream.U8();
  const size_t n = std::min(length, stream.Remaining());
  const auto bytes = stream.Bytes(n);
  std::string text(bytes.begin(), bytes.end());
  if (n < length) stream.Skip(length - n);  // fails the reader
  return text;
}

// Low byte first, the same order as PutLe16.
void TBINFormat::WriteWord(std::vector<uint8_t>& stream, uint16_t value) {
  stream.push_back(static_cast<uint8_t>(value & 0xFF));
  stream.push_back(static_cast<uint8_t>(value >> 8));
}

void TBINFormat::WriteShortString(std::vector<uint8_t>& stream, std::string_view text) {
  // Longer texts are cut. The limit must not exceed 255, as the length is stored in a single byte;
  // the cut counts bytes, not characters.
  const size_t n = std::min(text.size(), kMaxStreamName);
  stream.push_back(static_cast<uint8_t>(n));
  stream.insert(stream.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// ---------------------------------------------------------------------------
// Writer

bool TBINFormat::CompileFormulas(TWriteState& s) {
  // Compiles all formulas and sums their code entries into E, which later sizes the image.
  // KeepFormulaErrors decides whether the first bad formula stops the save or is stored without
  // working code and reported at the end.
  TGWSetupData& d = *s.Data;
  size_t failures = 0;
  size_t first_failure = 0;
  std::string first_message;
  for (size_t i = 0; i < s.F; ++i) {
    ObjektFrm& formula = *d.GetFormulaFrm(static_cast<int>(i));
    std::string message;
    if (!d.CompileFormulaObject(formula, message)) {
      if (!KeepFormulaErrors) {
        Ask(message, FormulaErrorCaption(i + 1));
        return false;
      }
      // The failed formula's code is cleared so that no half-made or older code is saved with it.
      // If even that fails, the save stops.
      std::string zero_message;
      if (!d.ClearFormulaCode(formula, zero_message)) {
        Ask(zero_message, FormulaErrorCaption(i + 1));
        return false;
      }
      // Only the first failure's text is kept; the others are just counted.
      if (failures++ == 0) {
        first_failure = i;
        first_message = message;
      }
    }
    // Added after a possible clearing, so it is the length that will really be copied in
    // ResolveObjectPositions.
    s.E += formula.CompiledLength;
  }
  if (failures == 1) {
    Ask(first_message, FormulaErrorCaption(first_failure + 1));
  } else if (failures > 1) {
    char text[64];
    // The first failure is shown in full and the rest as a number: three bad formulas give the
    // first message followed by "And 2 other". The save goes on afterwards.
    std::snprintf(text, sizeof text, "%d", static_cast<int>(failures - 1));
    Ask(first_message + "\r\nAnd " + text + " other errorneus formula(s).", FormulaErrorCaption(first_failure + 1));
  }
  return true;
}

bool TBINFormat::ResolveObjectPositions(TWriteState& s) {
  TGWSetupData& d = *s.Data;
  // The first position of every upper address, in image order: one look
  // up per code entry instead of a search of the whole list.
  std::unordered_map<int32_t, uint32_t> positions;
  // Counts records in exactly the order WriteObjectRecords and WriteFormulaRecords place them.
  // With two devices of 3 and 2 objects and no I/O or QBK records, the first formula is at
  // position 5. A changed order here would make formulas point at other objects.
  uint32_t position = 0;
  const auto add = [&](const Objekt* object) {
    // With duplicate addresses emplace keeps the first position. A null object adds no address but
    // still advances the position, since its empty record takes up room in the image.
    if (object != nullptr) positions.emplace(object->GetObjAddrUp(), position);
    ++position;
  };
  for (int i = 0; i < d.DeviceCount(); ++i) {
    const Device& device = *d.GetDevice(i);
    for (int j = 0; j < device.ObjectCount(); ++j) add(device.Objects.Get(j));
  }
  if (QbkIoObjects)
    for (size_t k = 0; k < kQbkIoRecords; ++k) add(d.IoModuleObjects.Get(static_cast<int>(k)));
  if (s.IoBlock) {
    for (unsigned m = 0; m < s.M; ++m)
      for (size_t k = 0; k < kModuleObjects; ++k) add(d.GetSpecialObject(static_cast<int>(m), static_cast<int>(k)));
    for (size_t k = 0; k < kBaseUnitObjects; ++k) add(d.GetSpecialDevice4Object(static_cast<int>(k)));
  }
  for (size_t i = 0; i < s.F; ++i) add(d.GetFormulaFrm(static_cast<int>(i)));

  s.Code.assign(s.F, {});
  for (size_t i = 0; i < s.F; ++i) {
    const ObjektFrm& formula = *d.GetFormulaFrm(static_cast<int>(i));
    auto& code = s.Code[i];
    // Works on a copy, so the formula itself keeps addresses while the image gets positions. Only
    // the first CompiledLength entries belong to the current code.
    code.assign(formula.CompiledCode.begin(), formula.CompiledCode.begin() + formula.CompiledLength);
    for (TCompiledEntry& entry : code) {
      // Only operands of kind 0 are object addresses; the others are written unchanged.
      if (entry.OperandKind != 0) continue;
      const auto found = positions.find(entry.Operand);
      // An address that no object has cannot be expressed as a position, so the save is refused
      // and the message names the formula.
      if (found == positions.end()) {
        Ask(kMissingAddressText, FormulaErrorCaption(i + 1));
        return false;
      }
      // If address 500 belongs to the third object record, the operand 500 becomes 2.
      entry.Operand = static_cast<int32_t>(found->second);
    }
  }
  return true;
}

bool TBINFormat::CheckImageLimits(const TWriteState& s) {
  // The header keeps these counts in a byte or a word: a larger count
  // would read back as another configuration.
  const auto refuse = [&](std::string_view what, size_t count, size_t limit) {
    Ask("The image cannot hold this configuration: " + std::string(what) + " " + std::to_string(count) +
            ", at most " + std::to_string(limit),
        kImageErrorCaption);
    return false;
  };
  // These checks are what make the narrowing casts in WriteBinImage lossless, so they have to run
  // before any count is stored.
  if (s.P > 255) return refuse("port records", s.P, 255);
  if (s.T > 255) return refuse("TCP/IP records", s.T, 255);
  if (s.DeviceRecords() > 255) return refuse("device records", s.DeviceRecords(), 255);
  if (s.ObjectRecords(QbkIoObjects) > 65535) return refuse("object records", s.ObjectRecords(QbkIoObjects), 65535);
  if (s.E > 65535) return refuse("formula code entries", s.E, 65535);
  // One is taken off because the stream's first word holds its length, and that word does not
  // count itself.
  if (s.Extended && NameStreamWords(s.Names) - 1 > 65535)
    return refuse("words of object names", NameStreamWords(s.Names) - 1, 65535);
  return true;
}

// Produces the QBK's I/O table as one text. The ';' has to match the one in ReadEmbeddedCsv.
std::string TBINFormat::WriteEmbeddedCsv() {
  if (SetupData == nullptr) return {};
  TCSVFormat csv;
  SetupData->BindFormat(csv);
  std::vector<std::string> lines;
  csv.WriteIoBlock(lines, ';');
  return Join(lines, "\r\n");
}

bool TBINFormat::BuildTailLines(TWriteState& s, std::vector<std::string>& lines) {
  // Builds the tail as positional lines followed by marked groups. The positional part has to
  // agree with ReadTail, which consumes it in this order, and with PositionalTailLines, which
  // counts it. One line too many or too few would give every later comment to the wrong owner.
  TGWSetupData& d = *s.Data;
  TGeneralConf& g = *d.General;
  const TProductConfSettings& product = d.ProductSettings();
  // A missing object still gets an empty line, because the reader takes one line for each
  // position.
  const auto comment = [&](const Objekt* object) { lines.push_back(object ? TailLine(object->GetComment()) : ""); };

  // The I/O comments and formula texts stand first because WriteBinImage passes their number to
  // FitTailLines as the lines to keep when space is short.
  if (s.IoBlock) {
    for (unsigned m = 0; m < s.M; ++m)
      for (size_t k = 0; k < kModuleObjects; ++k) comment(d.GetSpecialObject(static_cast<int>(m), static_cast<int>(k)));
    for (size_t k = 0; k < kBaseUnitObjects; ++k) comment(d.GetSpecialDevice4Object(static_cast<int>(k)));
  }
  for (size_t i = 0; i < s.F; ++i) lines.push_back(TailLine(d.GetFormulaFrm(static_cast<int>(i))->Formula));
  for (size_t i = 0; i < s.F; ++i) comment(d.GetFormulaFrm(static_cast<int>(i)));
  for (int i = 0; i < d.DeviceCount(); ++i) {
    const Device& device = *d.GetDevice(i);
    for (int j = 0; j < device.ObjectCount(); ++j) comment(device.Objects.Get(j));
  }
  if (QbkIoObjects)
    for (size_t k = 0; k < kQbkIoRecords; ++k) comment(d.IoModuleObjects.Get(static_cast<int>(k)));
  for (int i = 0; i < d.DeviceCount(); ++i) lines.push_back(TailLine(d.GetDevice(i)->GetComment()));
  for (int i = 0; i < d.PortCount(); ++i) lines.push_back(TailLine(d.GetPort(i)->GetComment()));
  if (s.Extended)
    for (int i = 0; i < d.DeviceCount(); ++i) {
      const XmlFileFilter* filter = d.GetDevice(i)->GetXmlFilter();
      // A device without a filter still needs its line, so "->" is written in place of a
      // reference.
      lines.push_back(filter ? TailLine(filter->Reference(false)) : "->");
    }
  // From here on groups are found by their marks and not by position, so each may be left out when
  // the product lacks the feature.
  if (product.HasFeature(TProductFeature::pfQbkIoBlock)) {
    lines.emplace_back(kQbkIoStart);
    // With the QBK I/O option the table is left out, but both marks are still written and the
    // group reads back as empty.
    if (!product.HasQBKIoOption()) AppendTextLines(lines, WriteEmbeddedCsv());
    lines.emplace_back(kQbkIoEnd);
  }
  if (product.HasFeature(TProductFeature::pfPortInterfaceNames)) {
    lines.emplace_back(kNvpStart);
    for (int i = 0; i < d.PortCount(); ++i) {
      const Port& port = *d.GetPort(i);
      // Gives lines such as "gwport 1 ifname eth0", with the zero-based port index that
      // ReadPortInterfaces looks up. Ports in other modes are left out, which is possible because
      // each line names its port.
      if (IsTcpIpMode(port.CommMode))
        lines.push_back("gwport " + std::to_string(i) + " ifname " + TailLine(port.InterfaceName));
    }
    lines.emplace_back(kNvpEnd);
  }
  if (product.HasFeature(TProductFeature::pfPortMirroring)) {
    lines.emplace_back(kMirrorStart);
    AppendTextLines(lines, g.GetPortMirroringText());
    lines.emplace_back(kMirrorEnd);
  }
  if (product.HasFeature(TProductFeature::pfDirectTranslation)) {
    lines.emplace_back(kTranslationStart);
    AppendTextLines(lines, g.GetPortTranslationText());
    lines.emplace_back(kTranslationEnd);
  }
  if (product.HasFeature(TProductFeature::pfTimeZones)) {
    lines.emplace_back(kPortZonesStart);
    // The device's own zone has to be the first line of the group: ReadPortZones takes the first
    // entry as the current zone and the following ones as ports.
    lines.push_back(TailLine(Zones->GetCurrentEntryText()));
    for (int i = 0; i < d.PortCount(); ++i) {
      const std::string& name = d.GetPort(i)->TimeZone;
      // "localtime" is written as that word without a lookup. Another name is written as its full
      // list entry with '#' as separator, or as the bare name if the list does not know it.
      const TPosixTimezoneString* zone = EqualsNoCase(name, "localtime") ? nullptr : Zones->FindByName(name);
      lines.push_back(EqualsNoCase(name, "localtime") ? std::string("localtime")
                                                      : TailLine(zone ? zone->GetEntryText('#') : name));
    }
    lines.emplace_back(kPortZonesEnd);
    lines.emplace_back(kAllZonesStart);
    for (int i = 0; i < Zones->Count(); ++i) lines.push_back(TailLine(Zones->GetEntryText(i)));
    lines.emplace_back(kAllZonesEnd);
  }
  for (const std::string& line : d.PlcProjectText) AppendTextLines(lines, line);
  lines.emplace_back();
  if (product.HasFeature(TProductFeature::pfDeviceXml)) {
    // The addresses are prepared before the XML text is taken. An error found while building stops
    // the save, and nothing has been placed in the image yet.
    d.PrepareObjectAddresses();
    if (!d.XmlConf->BuildError.empty()) {
      Ask(d.XmlConf->BuildError, kImageErrorCaption);
      return false;
    }
    AppendTextLines(lines, d.XmlConf->GetXmlText());
  }
  return true;
}

bool TBINFormat::WriteBinImage(std::vector<uint16_t>& words, bool with_device_info, int setup_version) {
  words.clear();
  if (SetupData == nullptr) return false;
  TGWSetupData& d = *SetupData;
  TGeneralConf& g = *d.General;
  TWriteState s;
  s.Data = &d;
  s.Model = d.GetModelType();
  s.Generation = d.GetGeneration();
  s.WithDeviceInfo = with_device_info;
  // The header field is one word wide, so the version is held to 0 to 65535; the block choices
  // below use the value as it was passed in.
  s.SetupVersion = static_cast<uint16_t>(std::clamp(setup_version, 0, 65535));
  // Start values for the time before the real counts are known. They are replaced once the limits
  // are checked, and stay in General if the save is refused earlier.
  g.ImageCount68 = 4;
  g.ImageHeader.FormulaMembers = 0;
  s.ModemBlock = setup_version >= 2;
  // Has to be set before ResolveObjectPositions, the limit checks and the size sum, all of which
  // count the QBK's records by it.
  QbkIoObjects = s.Model == 5 || s.Model == 6;
  // Three modules for firmware up to 316 or when the fourth entry of the additional information is
  // set, otherwise four.
  s.M = (g.FirmwareVersion <= 316 || d.LyvAdditionalInfo[3] != 0) ? 3 : 4;
  s.Extended = g.FirmwareVersion >= kExtendedFirmware;
  const bool no_io_model = s.Model == 1 || s.Model == 2 || s.Model == 5 || s.Model == 6;
  // Models 1, 2, 5 and 6 lose the I/O block only in the extended form. At setup version 3 a model
  // 5 with older firmware therefore still gets it.
  s.IoBlock = setup_version >= 3 && !(s.Extended && no_io_model);
  s.P = static_cast<size_t>(d.PortCount());
  s.D = static_cast<size_t>(d.DeviceCount());
  s.O = static_cast<size_t>(d.ObjectCount());
  s.F = static_cast<size_t>(d.FormulaCount());
  for (int i = 0; i < d.PortCount(); ++i)
    if (IsTcpIpMode(d.GetPort(i)->CommMode)) ++s.T;
  if (s.Extended)
    for (int i = 0; i < d.DeviceCount(); ++i) {
      const Device& device = *d.GetDevice(i);
      for (int j = 0; j < device.ObjectCount(); ++j) s.NameTexts.push_back(device.Objects.Get(j)->GetUniqueName());
    }
  // The views are taken only after the last push_back: a growing vector moves its strings, which
  // would leave earlier views dangling.
  s.Names.assign(s.NameTexts.begin(), s.NameTexts.end());

  // The order matters: compiling yields the code and E, resolving needs that code, and the limit
  // check needs E and the names.
  if (!CompileFormulas(s)) return false;
  if (!ResolveObjectPositions(s)) return false;
  if (!CheckImageLimits(s)) return false;
  // The casts lose nothing here, as E and T have just passed the limit check.
  g.ImageCount68 = static_cast<uint8_t>(s.M);
  g.ImageHeader.FormulaMembers = static_cast<uint16_t>(s.E);
  g.ImageCount67 = static_cast<uint8_t>(s.T);

  // Has to add up to exactly what WriteRecords places ahead of the tail, because the record cursor
  // does not check its bounds. The final 1 is the word after the tail, which WriteRecords leaves
  // at zero and which is there when SealImage runs.
  s.FixedWords = kImageHeaderWords + (s.IoBlock ? kIoBaseBlockWords + kIoModuleBlockWords * s.M : 0) +
                 (s.ModemBlock ? kModemBlockWords : 0) + kPortRecordWords * s.P + kDeviceRecordWords * s.DeviceRecords() +
                 kObjectRecordWords * s.ObjectRecords(QbkIoObjects) + kCodeEntryWords * s.E +
                 (s.Extended ? kTcpIpRecordWords * s.T + NameStreamWords(s.Names) : 0) + 1;

  std::vector<std::string> lines;
  if (!BuildTailLines(s, lines)) return false;
  // Chosen by the configuration's own SetupVer and not by the setup_version argument. Up to 3 the
  // tail is fitted into the space by erasing comments if needed; above that all lines are packed.
  if (g.SetupVer <= 3) {
    const size_t keep = s.IoObjects() + s.F;
    TTailFit fit = FitTailLines(lines, keep, s.FixedWords);
    if (!fit.Error.empty()) {
      Ask(fit.Error, kImageErrorCaption);
      return false;
    }
    if (fit.TooLarge) {
      Ask(kImageTooLargeText, kImageTooLargeCaption);
      return false;
    }
    // Erased comments do not stop the save; the user is only told how many went.
    if (fit.Erased > 0) Ask(CommentsErasedText(fit.Erased), kCommentsErasedCaption);
    s.Tail = std::move(fit.Words);
  } else {
    std::string error;
    auto tail = PackTailText(JoinTailLines(lines, lines.size()), &error);
    if (!tail) {
      Ask(error, kImageErrorCaption);
      return false;
    }
    s.Tail = std::move(*tail);
  }

  // The header needs the final word count, so it follows the records. The seal comes last, and
  // words must not be changed after it.
  WriteRecords(s, words);
  TImageCounts counts;
  counts.WordCount = words.size();
  counts.M = s.M;
  counts.IoBlock = s.IoBlock;
  counts.ModemBlock = s.ModemBlock;
  counts.QbkIoObjects = QbkIoObjects;
  counts.P = s.P;
  counts.T = s.T;
  counts.DeviceRecords = s.DeviceRecords();
  counts.ObjectRecords = s.ObjectRecords(QbkIoObjects);
  counts.E = s.E;
  WriteImageHeader(words, g, counts, with_device_info, s.SetupVersion);
  SealImage(words);
  // The image's counts go back into General only when the save has succeeded; the limit check
  // guarantees that they fit.
  g.ImagePortCount = static_cast<uint8_t>(s.P);
  g.ImageDeviceRecords = static_cast<uint8_t>(s.DeviceRecords());
  g.ImageHeader.ImageObjectCount = static_cast<uint16_t>(counts.ObjectRecords);
  return true;
}

// Hands out the image's records one after the other, each as the span of
// its words.
struct TBINFormat::TRecordCursor {
  std::vector<uint16_t>& Words;
  size_t At;

  std::span<uint16_t> Next(size_t size) {
    // The span points into Words, so the vector must not be resized while a record is being
    // filled. There is no bounds check: the total comes from FixedWords.
    const std::span<uint16_t> r(Words.data() + At, size);
    At += size;
    return r;
  }
  // Little-endian bytes, two to a word.
  void PutBytes(const uint8_t* bytes, size_t count) {
    // The count has to be even. With 3 bytes the loop would read a fourth one, while At would move
    // on by a single word.
    for (size_t k = 0; k < count; k += 2) Words[At + k / 2] = GetLe16(bytes + k);
    At += count / 2;
  }
};

void TBINFormat::WriteRecords(const TWriteState& s, std::vector<uint16_t>& words) {
  // Everything starts at zero, so record words that are not set and the records of missing objects
  // are written as zeros.
  words.assign(s.FixedWords + s.Tail.size(), 0);
  TRecordCursor out{words, kImageHeaderWords};
  WriteIoBlock(s, out);
  WritePortAndDeviceRecords(s, out);
  WriteObjectRecords(s, out);
  WriteFormulaRecords(s, out);
  if (s.Extended) WriteNetworkAndNameRecords(s, out);
  // The cursor has to stand exactly at the tail's start here, one word before FixedWords.
  std::copy(s.Tail.begin(), s.Tail.end(), out.Next(s.Tail.size()).begin());
}

// The I/O modules' and base unit's blocks (the store takes each module's
// kind first) and the modem's block.
void TBINFormat::WriteIoBlock(const TWriteState& s, TRecordCursor& out) {
  // Runs without an I/O block too. It has to come before the kind bytes are set, and both before
  // WritePortAndDeviceRecords, which reads the kinds from the store.
  CollectIoBlocks();
  for (unsigned m = 0; m < kMaxIoModules; ++m) {
    uint8_t* kind = IoModuleBlocks[m].data();
    // Keeps the upper three bits and replaces the lower five: a byte of 0x47 in module 2, whose
    // kind is 5, becomes 0x40 | 5 = 0x45.
    kind[0] = static_cast<uint8_t>((kind[0] & 0xE0) | kModuleKinds[m]);
  }
  if (s.IoBlock) {
    // The base unit comes first and the modules after it, the order ReadIoBlock expects.
    out.PutBytes(IoBaseBlock.data(), kIoBaseBlockBytes);
    for (unsigned m = 0; m < s.M; ++m) out.PutBytes(IoModuleBlocks[m].data(), kIoModuleBlockBytes);
  }
  if (s.ModemBlock) {
    const auto r = out.Next(kModemBlockWords);
    std::copy(s.Data->ModemConfig.Words.begin(), s.Data->ModemConfig.Words.end(), r.begin());
  }
}

// The ports, the devices, the I/O modules and base unit as devices, and
// the formulas' device last.
void TBINFormat::WritePortAndDeviceRecords(const TWriteState& s, TRecordCursor& out) {
  TGWSetupData& d = *s.Data;
  for (size_t i = 0; i < s.P; ++i) WritePortRecord(out.Next(kPortRecordWords), *d.GetPort(static_cast<int>(i)), i, s.Generation);
  for (size_t i = 0; i < s.D; ++i) WriteDeviceRecord(out.Next(kDeviceRecordWords), *d.GetDevice(static_cast<int>(i)), s.Generation);
  if (s.IoBlock) {
    for (unsigned m = 0; m < s.M; ++m) {
      const auto r = out.Next(kDeviceRecordWords);
      // The mask undoes the combination made in WriteIoBlock and leaves just the kind.
      const uint8_t kind = IoModuleBlocks[m][0] & 0x1F;
      r[0] = static_cast<uint16_t>(kModuleObjects);
      r[1] = static_cast<uint16_t>(0x0100 | kind);
      // Adding one keeps this word above zero for any kind. The reader tests only for more than
      // zero, and takes zero as not fitted.
      r[2] = d.LyvAdditionalInfo[m] != 0 ? static_cast<uint16_t>(kind + 1) : 0;
      r[5] = 100;
    }
    const auto base = out.Next(kDeviceRecordWords);
    base[0] = static_cast<uint16_t>(kBaseUnitObjects);
    base[1] = 0x0100;
    base[5] = 101;
  }
  const auto r = out.Next(kDeviceRecordWords);
  // Word 0 holds the number of objects, as in a device record, so here it is the formula count.
  // This record must stay last, as the formulas' own records follow all other objects.
  r[0] = static_cast<uint16_t>(s.F);
  r[1] = 0x0100;
  r[5] = 0xFFFF;
}

// The devices' objects, the QBK's I/O objects, the I/O modules' and the
// base unit's objects.
void TBINFormat::WriteObjectRecords(const TWriteState& s, TRecordCursor& out) {
  TGWSetupData& d = *s.Data;
  TObjectRecordForm form;
  form.Generation = s.Generation;
  form.NoFlagsBit = FirmwareHasNoFlagsBit(d.General->FirmwareVersion);
  for (size_t i = 0; i < s.D; ++i) {
    Device& device = *d.GetDevice(static_cast<int>(i));
    // Worked out anew for each device, since the record form can differ from one device to the
    // next.
    form.Iec103 = IsIec103(device);
    for (int j = 0; j < device.ObjectCount(); ++j) {
      // On the internal port such an object gets its address from its place in the device: the
      // third one, j = 2, gets 1002. This and the index below change the configuration itself and
      // not only the image.
      Objekt& object = *device.Objects.Get(j);
      if (object.ObjType == ObjTypeAI && object.SubTypeDown == 3 && device.PortNr == InternalPortNr)
        object.SetObjAddrDown(1000 + j);
      if (object.Index == 0) object.Index = 1;
      WriteObjectRecord(out.Next(kObjectRecordWords), object, form);
    }
  }
  if (QbkIoObjects)
    for (size_t k = 0; k < kQbkIoRecords; ++k) {
      // The record is claimed before the object is looked at, so a missing object leaves a zeroed
      // record and the positions used by the formulas stay right.
      const auto r = out.Next(kObjectRecordWords);
      if (const Objekt* object = d.IoModuleObjects.Get(static_cast<int>(k))) WriteQbkIoRecord(r, *object, s.Generation);
    }
  if (s.IoBlock) {
    for (unsigned m = 0; m < s.M; ++m)
      for (size_t k = 0; k < kModuleObjects; ++k) {
        const auto r = out.Next(kObjectRecordWords);
        if (const Objekt* o = d.GetSpecialObject(static_cast<int>(m), static_cast<int>(k)))
          WriteIoObjectRecord(r, *o, s.Generation);
      }
    for (size_t k = 0; k < kBaseUnitObjects; ++k) {
      const auto r = out.Next(kObjectRecordWords);
      if (const Objekt* o = d.GetSpecialDevice4Object(static_cast<int>(k))) WriteIoObjectRecord(r, *o, s.Generation);
    }
  }
}

// The formulas, then their compiled code.
void TBINFormat::WriteFormulaRecords(const TWriteState& s, TRecordCursor& out) {
  TGWSetupData& d = *s.Data;
  for (size_t i = 0; i < s.F; ++i) {
    ObjektFrm& formula = *d.GetFormulaFrm(static_cast<int>(i));
    // Every model except 0 gets module 1, set in the formula itself before its record is written.
    if (s.Model != 0) formula.Module = 1;
    WriteFormulaRecord(out.Next(kObjectRecordWords), formula, s.Generation, s.Model);
  }
  for (const auto& code : s.Code)
    for (const TCompiledEntry& entry : code) {
      const auto r = out.Next(kCodeEntryWords);
      // Made unsigned first so that a negative operand keeps its bit pattern: -2 is split into
      // 0xFFFE and 0xFFFF.
      const auto operand = static_cast<uint32_t>(entry.Operand);
      r[0] = entry.FormulaNr;
      // The opcode goes into the low byte and the operand kind into the high one: opcode 0x12 with
      // kind 1 gives 0x0112.
      r[1] = static_cast<uint16_t>(entry.Opcode | entry.OperandKind << 8);
      r[2] = static_cast<uint16_t>(operand & 0xFFFF);
      r[3] = static_cast<uint16_t>(operand >> 16);
    }
}

// The extended image's TCP/IP settings of its network ports and the
// objects' names.
void TBINFormat::WriteNetworkAndNameRecords(const TWriteState& s, TRecordCursor& out) {
  TGWSetupData& d = *s.Data;
  for (size_t i = 0; i < s.P; ++i) {
    const Port& port = *d.GetPort(static_cast<int>(i));
    if (!IsTcpIpMode(port.CommMode)) continue;
    // A copy, so that setting the port number for the record does not change the port's own
    // settings. The number is the port's index, by which the reader finds the port again.
    TTcpIpConf conf = port.TcpIp;
    conf.SetPortNr(static_cast<uint8_t>(i));
    WriteTcpIpRecord(out.Next(kTcpIpRecordWords), conf);
  }
  std::vector<uint16_t> stream;
  // The length appended here has to equal NameStreamWords of the same names, from which the space
  // was reserved.
  AppendNameStream(stream, s.Names);
  std::copy(stream.begin(), stream.end(), out.Next(stream.size()).begin());
}

// ---------------------------------------------------------------------------
// Reader

bool TBINFormat::ReadBinImage(std::span<const uint16_t> words, std::vector<std::string>& xml_lines) {
  // The damage check comes before anything in the configuration changes. The tail is read last
  // because its lines go to the objects collected in the read state.
  xml_lines.clear();
  if (SetupData == nullptr) return false;
  const TImageWalk walk = WalkImage(words);
  if (!AcceptWalk(walk)) return false;
  const TImageLayout& layout = *walk.Layout;
  QbkIoObjects = layout.QbkIoObjects;
  ReadImageHeader(words, layout, *SetupData->General);
  TReadState state;
  ReadRecords(words, layout, state);
  ReadTail(words, layout, state, xml_lines);
  return true;
}

void TBINFormat::ReadRecords(std::span<const uint16_t> words, const TImageLayout& l, TReadState& s) {
  // Ports and devices have to be read before the objects, since the form of an object record
  // depends on its device's port and variant.
  ReadIoBlock(words, l);
  ReadPortAndDeviceRecords(words, l, s);
  ReadObjectRecords(words, l, s);
  ReadFormulaRecords(words, l, s);
  if (l.Extended) ReadNetworkAndNameRecords(words, l, s);
  // After the names: meter and IEC 61850 devices group their objects'
  // addresses by name.
  SetupData->AssignAddressesByName();

  // All skipped records are reported in one message after the load, which still counts as
  // successful.
  if (s.SkippedPorts + s.SkippedDevices + s.SkippedObjects + s.SkippedFormulas > 0)
    Ask("The image holds more than the configuration can take; not loaded: " + std::to_string(s.SkippedPorts) +
            " port(s), " + std::to_string(s.SkippedDevices) + " device(s), " + std::to_string(s.SkippedObjects) +
            " object(s), " + std::to_string(s.SkippedFormulas) + " formula(s)",
        kImageErrorCaption);
}

// The I/O modules' and base unit's blocks into the store and the setup,
// and the modem's block.
void TBINFormat::ReadIoBlock(std::span<const uint16_t> words, const TImageLayout& l) {
  if (l.IoBlock) {
    // Unpacks the words into the byte store. Modules beyond the image's count keep the bytes the
    // store already had.
    for (size_t k = 0; k < kIoBaseBlockBytes; ++k) IoBaseBlock[k] = ByteOfWords(words.subspan(l.IoBlockPos), k);
    const auto modules = words.subspan(l.IoBlockPos + kIoBaseBlockWords);
    for (unsigned m = 0; m < l.M; ++m)
      for (size_t k = 0; k < kIoModuleBlockBytes; ++k)
        IoModuleBlocks[m][k] = ByteOfWords(modules, kIoModuleBlockBytes * m + k);
  }
  // Called for an image without these blocks too; the objects then take what the store holds.
  CopyIoBlocksToSetup();
  if (l.ModemBlock)
    std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(l.ModemPos), kModemBlockWords,
                SetupData->ModemConfig.Words.begin());
}

// The ports and devices, each where the configuration has room, and
// whether each I/O module's additional information is fitted.
void TBINFormat::ReadPortAndDeviceRecords(std::span<const uint16_t> words, const TImageLayout& l, TReadState& s) {
  TGWSetupData& d = *SetupData;
  const int generation = d.GetGeneration();
  for (size_t i = 0; i < l.P; ++i) {
    Port* port = d.InsertPortsSilent(nullptr, -1, 1);
    if (port != nullptr)
      ReadPortRecord(words.subspan(l.PortPos + kPortRecordWords * i, kPortRecordWords), *port, generation);
    else
      ++s.SkippedPorts;
    // Null is stored as well, so that an index in this list remains the port's number in the
    // image.
    s.Ports.push_back(port);
  }
  for (size_t i = 0; i < l.D; ++i) {
    const auto r = words.subspan(l.DevicePos + kDeviceRecordWords * i, kDeviceRecordWords);
    Device* device = d.InsertDevicesSilent(nullptr, false, -1, 1);
    if (device != nullptr) {
      // Any objects that come with a new device are removed, so that it ends up with just the ones
      // the image lists.
      device->Objects.Clear();
      ReadDeviceRecord(r, *device);
    } else {
      ++s.SkippedDevices;
    }
    s.Devices.push_back(device);
    s.DeviceObjects.push_back(r[0]);
  }
  if (l.IoBlock)
    for (unsigned m = 0; m < l.M; ++m) {
      // The modules' records follow the D real devices, and word 2 above zero means fitted. The
      // two halves of the array are kept as opposites: for a fitted module 1, entry 1 becomes 1
      // and entry 5 becomes 0.
      const bool fitted = words[l.DevicePos + kDeviceRecordWords * (l.D + m) + 2] > 0;
      d.LyvAdditionalInfo[m] = fitted ? 1 : 0;
      d.LyvAdditionalInfo[m + 4] = fitted ? 0 : 1;
    }
}

// The devices' objects, then the I/O modules' and the base unit's.
void TBINFormat::ReadObjectRecords(std::span<const uint16_t> words, const TImageLayout& l, TReadState& s) {
  TGWSetupData& d = *SetupData;
  const int generation = d.GetGeneration();
  const uint8_t model = d.GetModelType();
  TObjectRecordForm form;
  form.Generation = generation;
  form.NoFlagsBit = FirmwareHasNoFlagsBit(l.FirmwareVersion);
  size_t position = l.ObjectPos;
  for (size_t i = 0; i < l.D; ++i) {
    Device* device = s.Devices[i];
    form.Iec103 = device != nullptr && IsIec103(*device);
    // The position moves on even if no object could be made, so a full configuration does not
    // shift the records of later devices.
    for (size_t j = 0; j < s.DeviceObjects[i]; ++j, position += kObjectRecordWords) {
      Objekt* object = device != nullptr ? d.InsertDeviceObjectsSilent(device, nullptr, -1, 1) : nullptr;
      if (object != nullptr)
        ReadObjectRecord(words.subspan(position, kObjectRecordWords), *object, form);
      else
        ++s.SkippedObjects;
      s.Objects.push_back(object);
    }
  }
  if (!l.IoBlock) return;
  // Jumps to the I/O records and does not just carry on: the QBK's own I/O records may lie in
  // between and are not read here. Their data comes from the CSV group of the tail.
  position = l.IoObjectPos;
  for (unsigned m = 0; m < l.M; ++m)
    for (size_t k = 0; k < kModuleObjects; ++k, position += kObjectRecordWords)
      if (Objekt* o = d.GetSpecialObject(static_cast<int>(m), static_cast<int>(k))) {
        ReadIoObjectRecord(words.subspan(position, kObjectRecordWords), *o, generation);
        // Model 3 numbers the objects within their kind: k = 0 to 15 gives 1 to 16, and k = 16 to
        // 19 starts again at 1 to 4. It is set after the record is read so that this number
        // stands.
        if (model == 3) o->ObjAddrDown = static_cast<int32_t>(k % 16 + 1);
      }
  for (size_t k = 0; k < kBaseUnitObjects; ++k, position += kObjectRecordWords)
    if (Objekt* o = d.GetSpecialDevice4Object(static_cast<int>(k))) {
      ReadIoObjectRecord(words.subspan(position, kObjectRecordWords), *o, generation);
      if (model == 3) o->ObjAddrDown = kLyvABaseNumbers[k];
    }
}

// The formulas, as many as the model takes.
void TBINFormat::ReadFormulaRecords(std::span<const uint16_t> words, const TImageLayout& l, TReadState& s) {
  TGWSetupData& d = *SetupData;
  const int generation = d.GetGeneration();
  const uint8_t model = d.GetModelType();
  for (size_t i = 0; i < l.F; ++i) {
    ObjektFrm* formula = nullptr;
    // A new formula goes to the end of the list and is fetched from there. At the limit nothing is
    // inserted, and the record is counted as skipped.
    if (d.FormulaCount() < kMaxImageFormulas && d.InsertFormulasSilent(nullptr, -1, 1) != nullptr)
      formula = d.GetFormulaFrm(d.FormulaCount() - 1);
    if (formula != nullptr)
      ReadFormulaRecord(words.subspan(l.FormulaPos + kObjectRecordWords * i, kObjectRecordWords), *formula, generation,
                        model);
    else
      ++s.SkippedFormulas;
    s.Formulas.push_back(formula);
  }
}

// The extended image's TCP/IP settings onto their ports, the objects'
// names and the devices' IEC 61850 references.
void TBINFormat::ReadNetworkAndNameRecords(std::span<const uint16_t> words, const TImageLayout& l, TReadState& s) {
  TGWSetupData& d = *SetupData;
  const auto at = [&](size_t position, size_t size) { return words.subspan(position, size); };
  for (size_t t = 0; t < l.T; ++t) {
    TTcpIpConf conf;
    ReadTcpIpRecord(at(l.TcpIpPos + kTcpIpRecordWords * t, kTcpIpRecordWords), conf);
    // The record says which port it belongs to. A number outside the image's ports, or one of a
    // skipped port, is passed over.
    const size_t port = conf.GetPortNr();
    if (port < l.P && s.Ports[port] != nullptr) s.Ports[port]->SetTcpIp(conf);
  }
  // The first word gives the stream's length, and the names start after it. Name k belongs to
  // object record k, skipped ones included.
  const auto names = ReadNameStream(at(l.NameStreamPos + 1, words[l.NameStreamPos]), l.O);
  for (size_t k = 0; k < names.size() && k < s.Objects.size(); ++k)
    if (s.Objects[k] != nullptr) s.Objects[k]->SetUniqueName(names[k]);
  // Present only in some images. The reference lines of an extended image's tail are read later
  // and set the filters again.
  if (l.ReferenceStreamPos != 0) {
    const auto references = ReadNameStream(at(l.ReferenceStreamPos + 1, words[l.ReferenceStreamPos]), l.D);
    for (size_t i = 0; i < references.size(); ++i)
      if (s.Devices[i] != nullptr) s.Devices[i]->SetXmlFilter(d.Iec61850.GetFilterByReference(references[i]));
  }
}

namespace {

constexpr std::string_view kTimeZonesCaption = "Time zones";

}  // namespace

void TBINFormat::Say_Stored_Zone(std::string_view entry, std::string_view where) {
  // Only reports an entry the list would refuse; it does not stop the caller, which goes on with
  // the entry.
  if (const platform::TextOutcome stored = TTimeZoneList::StoredEntryRefusal(entry); !stored)
    Ask(std::string(where) + ": " + stored.Message, kTimeZonesCaption);
}

void TBINFormat::ReadPortZones(std::string_view text, size_t ports) {
  TGWSetupData& d = *SetupData;
  bool current = true;
  size_t port = 0;
  for (const std::string& raw : SplitTailLines(text)) {
    if (raw.empty() || raw[0] == '#') continue;
    const std::string line = FromTail(raw);
    if (current) {
      Say_Stored_Zone(line, "The device's time zone");
      Zones->SetCurrentFromText(line);
      current = false;
      continue;
    }
    // Lines beyond the number of ports in the image are ignored.
    if (port >= ports) break;
    Port* target = d.Ports.Get(static_cast<int>(port++));
    if (target == nullptr) continue;
    std::string entry = line;
    // The port index has already been advanced at this point, so the message shows a one-based
    // number.
    Say_Stored_Zone(entry, "The time zone of port " + std::to_string(port));
    // "##" separates a name from its rule, and a single '#' stands for a comma.
    // "CET##CET-1CEST#M3.5.0#M10.5.0/3" gives the name "CET" and the zone
    // "CET-1CEST,M3.5.0,M10.5.0/3". Without "##" the whole entry is just a name.
    const size_t split = entry.find("##");
    if (split == std::string::npos) {
      std::replace(entry.begin(), entry.end(), '#', ',');
      target->TimeZone = entry;
      continue;
    }
    const std::string name = entry.substr(0, split);
    std::string zone = entry.substr(split + 2);
    std::replace(zone.begin(), zone.end(), '#', ',');
    std::string named = name;
    std::replace(named.begin(), named.end(), '#', ',');
    target->TimeZone = named;
    // The zone is entered in the list under the same name the port has just been given, so that
    // the name can be looked up there.
    Zones->AddOrUpdate(named, zone);
  }
}

void TBINFormat::ReadPortInterfaces(std::string_view line) {
  if (SetupData == nullptr) return;
  // Splits the line at spaces, runs of them included, and works through the words in pairs:
  // "gwport 1 ifname eth0" selects port 1 and then names its interface. Unknown words are passed
  // over, and a keyword without a value ends the line.
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start < line.size()) {
    while (start < line.size() && line[start] == ' ') ++start;
    size_t end = start;
    while (end < line.size() && line[end] != ' ') ++end;
    if (end > start) tokens.emplace_back(line.substr(start, end - start));
    start = end;
  }
  Port* selected = nullptr;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "gwport") {
      if (i + 1 >= tokens.size()) return;
      const std::string& number = tokens[++i];
      // At most nine digits are accepted: 999999999 still fits an int, so std::stoi cannot throw
      // for range.
      if (number.empty() || number.size() > 9 || !std::all_of(number.begin(), number.end(), [](char c) {
            return c >= '0' && c <= '9';
          }))
        return;
      selected = SetupData->Ports.Get(std::stoi(number));
    } else if (tokens[i] == "ifname") {
      if (i + 1 >= tokens.size()) return;
      const std::string& name = tokens[++i];
      // A name without a valid port selected before it has no effect.
      if (selected != nullptr) selected->InterfaceName = FromTail(name);
    }
  }
}

void TBINFormat::ReadEmbeddedCsv(std::string_view text) {
  if (SetupData == nullptr) return;
  TCSVFormat csv;
  SetupData->BindFormat(csv);
  std::vector<std::string> lines;
  // Converted line by line before parsing, so the CSV reader gets UTF-8 texts.
  for (std::string& line : SplitTailLines(text)) lines.push_back(FromTail(line));
  csv.ReadIoBlock(lines, ';');
}

namespace {

// The lines the tail holds by position (comments, formula texts, the IEC
// 61850 references), before its marked groups.
size_t PositionalTailLines(const TImageLayout& l) {
  // A formula counts twice, for its text and its comment. With 2 formulas, 5 objects, 1 device and
  // 1 port in an extended image without I/O or QBK records that is 4 + 5 + 1 + 1 + 1 = 12. A new
  // positional group in BuildTailLines has to be added here too.
  return (l.IoBlock ? kModuleObjects * l.M + kBaseUnitObjects : 0) + 2 * l.F + l.O +
         (l.QbkIoObjects ? kQbkIoRecords : 0) + l.D + l.P + (l.Extended ? l.D : 0);
}

// What a damaged tail still gives, up to its last whole line: a text cut
// at a block's end would stand for the whole one (a formula "A+B*2" read
// as "A+B" still compiles).
std::string WholeLinesOf(std::string text) {
  // "A+B\r\nC*" is cut back to "A+B\r\n"; a text without any line break gives nothing.
  const size_t end = text.find_last_of("\r\n");
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

std::string TBINFormat::DamagedTailText(TTailUnpack& unpacked, const TImageLayout& l) {
  // Takes the partial text out of the unpack result, reports the damage and returns what can be
  // used, so the load goes on without the rest of the tail.
  std::string text = WholeLinesOf(std::move(unpacked.Partial));
  const size_t expected = PositionalTailLines(l);
  // Limited to the expected number, as whole lines from the marked groups may also have survived.
  // With 40 expected and 25 kept the message says 15 of the 40.
  const size_t kept = std::min(expected, SplitTailLines(text).size());
  const std::string lost = expected == 0 ? std::string()
                                          : std::to_string(expected - kept) + " of the " + std::to_string(expected) +
                                                " comments, formula texts and references could not be read and are "
                                                "left empty.";
  SetupLog().AddError("Setup", "The image's text tail: " + unpacked.Error + (lost.empty() ? "" : "; " + lost));
  Ask(lost.empty() ? std::string(kUnpackFailedText) : std::string(kUnpackFailedText) + "\r\n" + lost,
      kUnpackFailedCaption);
  return text;
}

// Hands the tail's lines to their owners, first by position and then by marks. The positional part
// mirrors BuildTailLines step by step.
void TBINFormat::ReadTail(std::span<const uint16_t> words, const TImageLayout& l, TReadState& s,
                          std::vector<std::string>& xml_lines) {
  TGWSetupData& d = *SetupData;
  TTailUnpack unpacked = UnpackTailWords(words.subspan(l.TailPos, l.TailWords()));
  std::string text = unpacked.Text ? std::move(*unpacked.Text) : DamagedTailText(unpacked, l);
  TTailLines lines = TakeTailLines(std::move(text));
  // Positional groups: each line leaves the head once used.
  const auto take = [&](auto&& use) {
    // Once a damaged tail runs out of lines, the remaining owners are simply not set.
    if (lines.empty()) return;
    use(lines.front());
    lines.pop_front();
  };
  const auto comment_of = [&](auto* owner) {
    take([&](const std::string& line) {
      // A line whose owner was skipped is still used up, otherwise all later comments would move
      // up by one.
      if (owner != nullptr) owner->SetComment(FromTail(line));
    });
  };
  if (l.IoBlock) {
    for (unsigned m = 0; m < l.M; ++m)
      for (size_t k = 0; k < kModuleObjects; ++k) comment_of(d.GetSpecialObject(static_cast<int>(m), static_cast<int>(k)));
    for (size_t k = 0; k < kBaseUnitObjects; ++k) comment_of(d.GetSpecialDevice4Object(static_cast<int>(k)));
  }
  for (ObjektFrm* formula : s.Formulas)
    take([&](const std::string& line) {
      if (formula != nullptr) formula->Formula = FromTail(line);
    });
  for (ObjektFrm* formula : s.Formulas) comment_of(formula);
  for (Objekt* object : s.Objects) comment_of(object);
  // The QBK's comment lines are taken and dropped to keep the count right; its objects are filled
  // from the CSV group further down.
  if (l.QbkIoObjects)
    for (size_t k = 0; k < kQbkIoRecords; ++k) take([](const std::string&) {});
  for (Device* device : s.Devices) comment_of(device);
  for (Port* port : s.Ports) comment_of(port);
  if (l.Extended)
    for (Device* device : s.Devices)
      take([&](const std::string& line) {
        if (device != nullptr) device->SetXmlFilter(d.Iec61850.GetFilterByReference(FromTail(line)));
      });

  // Marked groups, tried at the head in their order; then one line goes.
  const uint8_t model = d.GetModelType();
  d.PlcProjectText.clear();
  std::vector<std::string> scratch, io_lines, nvp_lines, plc_lines;
  std::string mirroring, translation, port_zones, all_zones;
  // Each round drops one line after trying the groups, so unknown lines are passed over and the
  // loop always ends.
  while (!lines.empty()) {
    // The "#" groups cannot start at a line without "#" (the megabytes of
    // the device XML): one look instead of one per group.
    if (lines.front().find('#') != std::string::npos) {
      // Model 4's group is moved into a scratch list that is not used afterwards, which just takes
      // it out of the way.
      if (model == 4) MoveSectionLines(lines, scratch, kLyvXaEnd, kLyvXaStart);
      if (model == 5 || model == 6) MoveSectionLines(lines, io_lines, kQbkIoEnd, kQbkIoStart);
      MoveSectionLines(lines, nvp_lines, kNvpEnd, kNvpStart);
      ExtractSectionText(lines, mirroring, kMirrorEnd, kMirrorStart);
      ExtractSectionText(lines, translation, kTranslationEnd, kTranslationStart);
      MoveSectionText(lines, port_zones, kPortZonesEnd, kPortZonesStart);
      MoveSectionText(lines, all_zones, kAllZonesEnd, kAllZonesStart);
    }
    MoveSectionLines(lines, plc_lines, kProjectEnd, kProjectStart);
    MoveSectionLines(lines, xml_lines, kSetupEnd, kSetupStart);
    if (!lines.empty()) lines.pop_front();
  }
  d.PlcProjectText = std::move(plc_lines);
  TGeneralConf& g = *d.General;
  // An image without this group, or with an empty one, leaves the present setting as it is; the
  // same holds for the translation text.
  if (!mirroring.empty()) g.SetPortMirroringText(FromTail(mirroring));
  if (!translation.empty()) g.SetPortTranslationText(FromTail(translation));
  if ((model == 5 || model == 6) && !io_lines.empty()) ReadEmbeddedCsv(Join(io_lines, "\r\n"));
  // Ports are set first and the full list is imported after them, so an entry of the list can
  // still update a zone added along with a port.
  if (!port_zones.empty()) ReadPortZones(port_zones, l.P);
  if (!all_zones.empty())
    for (const std::string& line : SplitTailLines(all_zones))
      if (!line.empty() && line[0] != '#') {
        Say_Stored_Zone(FromTail(line), "Time zone list");
        Zones->ImportEntry(FromTail(line));
      }
  if (d.ProductSettings().HasFeature(TProductFeature::pfPortInterfaceNames))
    for (const std::string& line : nvp_lines) ReadPortInterfaces(line);
}

bool TBINFormat::ReadBinSetupXml(std::span<const uint16_t> words, std::vector<std::string>& xml_lines) {
  xml_lines.clear();
  const TImageWalk walk = WalkImage(words);
  if (!AcceptWalk(walk)) return false;
  const TImageLayout& l = *walk.Layout;
  // The header into a scratch record: identifying a file must not change
  // the configuration being edited (its setup version decides the
  // transfer mode).
  TGeneralConf scratch;
  if (SetupData != nullptr) scratch.Owner = SetupData;
  ReadImageHeader(words, l, scratch);
  TTailUnpack unpacked = UnpackTailWords(words.subspan(l.TailPos, l.TailWords()));
  const TTailLines lines = SplitTailLines(unpacked.Text ? *unpacked.Text : DamagedTailText(unpacked, l));
  // The search starts behind the positional lines, so a comment that happens to contain "<setup"
  // is not taken for the device XML.
  size_t position = PositionalTailLines(l);
  while (position < lines.size()) {
    // Stops at the first section found. If there is none, the list stays empty and the method
    // still returns true.
    if (CopySectionLines(lines, position, kSetupEnd, kSetupStart, xml_lines)) break;
    ++position;
  }
  return true;
}

void InstallSetupBinFormat() {
  // Starts from the parts already installed and replaces only the binary format's maker, so the
  // other parts registered before stay in force.
  TSetupDataParts parts = InstalledSetupDataParts();
  parts.MakeBinFormat = [] { return std::make_unique<TBINFormat>(); };
  InstallSetupDataParts(std::move(parts));
}

}  // namespace setup
