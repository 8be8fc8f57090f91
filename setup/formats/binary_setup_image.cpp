/*
 * Turns setup images between file bytes, 16-bit words and the header fields of the configuration,
 * and works out where the parts of an image lie. On the way in, ReadImageFile gives the words,
 * WalkImage tests the checksum and the counts and yields a layout, and ReadImageHeader takes that
 * layout together with the words. On the way out, WriteImageHeader fills the start of the words,
 * and SealImage has to run after the last change to them, because it sums what it finds. Nothing
 * is kept between calls: the position and damage text of a walk live in a LayoutWalker made for
 * that walk.
 */
#include "setup/formats/binary_setup_image.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/byte_reader.h"
#include "platform/file_io.h"
#include "platform/ipv4_text.h"
#include "setup/model/general_conf.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_constants.h"

namespace setup {

// Adds every word but the last, which is the checksum's own place, to the seed. Carries above 16
// bits are dropped at the end, so the 32-bit sum may grow freely without changing the result.
uint16_t ImageChecksum(std::span<const uint16_t> words) {
  uint32_t sum = kImageChecksumSeed;
  if (!words.empty())
    for (size_t i = 0; i + 1 < words.size(); ++i) sum += words[i];
  return static_cast<uint16_t>(sum);
}

// The empty test has to come first, as back() needs a word. WalkImage relies on an empty span
// failing here.
bool ImageChecksumMatches(std::span<const uint16_t> words) {
  return !words.empty() && ImageChecksum(words) == words.back();
}

// The word count goes in before the sum is taken, because word 0 is part of the checksum. A count
// above 65535 keeps its low 16 bits there; the walk takes its size from the span, not from word 0.
void SealImage(std::span<uint16_t> words) {
  if (words.empty()) return;
  words[0] = static_cast<uint16_t>(words.size());
  words.back() = ImageChecksum(words);
}

// An odd last byte is dropped: 7 bytes give 3 words. Empty input gives an empty image rather than
// an error, and that is then refused by the checksum test. `error` may be null.
std::optional<ImageWords> ImageWordsFromBytes(std::span<const uint8_t> bytes, std::string* error) {
  if (bytes.size() > kMaxImageFileBytes) {
    if (error)
      *error = "The file holds " + std::to_string(bytes.size()) + " bytes; a setup image holds at most " +
               std::to_string(kMaxImageFileBytes) + " bytes";
    return std::nullopt;
  }
  platform::ByteReader reader(bytes);
  ImageWords words(bytes.size() / 2);
  for (uint16_t& w : words) w = reader.U16_Le();
  return words;
}

// Low byte first whatever the host's byte order, matching the U16_Le reads above: 0x1234 becomes
// 0x34, 0x12.
std::vector<uint8_t> ImageBytesFromWords(std::span<const uint16_t> words) {
  std::vector<uint8_t> bytes;
  bytes.reserve(words.size() * 2);
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

// The size is asked for before the content, so an oversized file is refused without being loaded.
// ImageWordsFromBytes tests the limit again on the bytes really read, which covers a file that
// grew in between.
std::optional<ImageWords> ReadImageFile(const std::filesystem::path& path, std::string* error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    if (error) *error = "cannot read " + path.string() + ": " + ec.message();
    return std::nullopt;
  }
  if (size > kMaxImageFileBytes) {
    if (error)
      *error = path.string() + " holds " + std::to_string(size) + " bytes; a setup image holds at most " +
               std::to_string(kMaxImageFileBytes) + " bytes";
    return std::nullopt;
  }
  const auto bytes = platform::Read_File_Bytes(path);
  if (!bytes) {
    if (error) *error = "cannot read " + path.string();
    return std::nullopt;
  }
  return ImageWordsFromBytes(*bytes, error);
}

// The byte vector is a temporary that the span only points into; it lives until the call returns,
// so the span must not be kept in a variable of its own.
bool WriteImageFile(const std::filesystem::path& path, std::span<const uint16_t> words, std::string* error) {
  // The text tail carries the device XML with the web server's login.
  return platform::Write_File_Atomically(path, std::span<const uint8_t>(ImageBytesFromWords(words)), error, 0600);
}

std::array<uint16_t, 2> AddressToHeaderPair(uint32_t address) {
  return {static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address & 0xFFFF)};
}

uint32_t HeaderPairToAddress(uint16_t first, uint16_t second) {
  return (static_cast<uint32_t>(first) << 16) | second;
}

namespace {
uint16_t SwapBytes(uint16_t w) { return static_cast<uint16_t>((w >> 8) | (w << 8)); }
}  // namespace

std::array<uint16_t, 2> AddressToRecordPair(uint32_t address) {
  const auto pair = AddressToHeaderPair(address);
  return {SwapBytes(pair[0]), SwapBytes(pair[1])};
}

uint32_t RecordPairToAddress(uint16_t first, uint16_t second) {
  return HeaderPairToAddress(SwapBytes(first), SwapBytes(second));
}

// Low half first, the opposite of the address pairs: 1.0f is 0x3F800000 and gives 0x0000, 0x3F80.
// The bits are copied unchanged, so WordsToFloat restores the same pattern.
std::array<uint16_t, 2> FloatToWords(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  return {static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16)};
}

float WordsToFloat(uint16_t low, uint16_t high) {
  return std::bit_cast<float>((static_cast<uint32_t>(high) << 16) | low);
}

namespace {

struct ModelOf {
  uint8_t model;
  int generation;
};
// Settings without an owner count as model 7 of generation 6, so the gateway words are used for
// them and the GPS bits are not.
ModelOf ModelOfSettings(const TGeneralConf& g) {
  if (!g.Owner) return {7, 6};
  return {g.Owner->GetModelType(), g.Owner->GetGeneration()};
}

// The system resolver's reading gives the bytes a.b.c.d in network order;
// the header wants a most significant.
uint32_t GatewayAddress(std::string_view text) {
  // Going through the bytes in memory instead of shifting `n` gives the same result on hosts of
  // either byte order.
  const uint32_t n = IPv4ToNetworkOrder(text);
  const auto* b = reinterpret_cast<const uint8_t*>(&n);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

// `w` must hold at least kImageHeaderWords words. The checksum is not set here; that is left to
// SealImage once the rest of the image is in place.
void WriteImageHeader(std::span<uint16_t> w, const TGeneralConf& g, const TImageCounts& c, bool with_device_info,
                      uint16_t setup_version) {
  const ModelOf m = ModelOfSettings(g);
  // Clearing first matters: the fields skipped by the conditions below, and words 19, 20 and 31,
  // which are not set here, go out as 0 instead of old content.
  std::fill(w.begin(), w.begin() + kImageHeaderWords, uint16_t{0});
  w[0] = static_cast<uint16_t>(c.WordCount);
  w[1] = g.GetPortMirrorMask(2);
  w[2] = g.AnalogGroup1;
  w[3] = g.AnalogGroup2;
  w[4] = g.AnalogGroup3;
  if (m.generation == 6) {
    const auto pair = AddressToHeaderPair(GatewayAddress(g.GatewayIp));
    w[5] = pair[0];
    w[6] = pair[1];
  }
  w[7] = setup_version;
  if (with_device_info) {
    w[8] = HighLow(g.ImageHeader.MinSetupVer, g.ImageHeader.MaxSetupVer);
    w[9] = g.FirmwareVersion;
    w[10] = g.ImageHeader.ProtocolMaskUp;
    w[11] = g.ImageHeader.ProtocolMaskDown;
    w[16] = g.ImageHeader.DigitalDepth;
    w[17] = g.ImageHeader.AnalogDepth;
    w[18] = g.ImageHeader.CounterDepth;
  }
  if (g.IpConfigured) {
    const auto pair = AddressToHeaderPair(IPv4StrToIntSafe(g.InterfaceIp));
    w[12] = pair[0];
    w[13] = pair[1];
    w[14] = g.EthernetPort;
    // The word holds the number of host bits, not the prefix: a /24 network is stored as 8.
    w[15] = static_cast<uint16_t>(32 - g.NetMaskBitCount);
  }
  // The module count sits in the top four bits and 0x0800 marks the block as present: two modules
  // give 0x2800. Walk takes both apart again.
  w[21] = c.IoBlock ? static_cast<uint16_t>((c.M << 12) | 0x0800) : 0;
  w[22] = static_cast<uint16_t>((c.ModemBlock ? 1 : 0) | (g.DisableGwXmlGeneration ? 2 : 0) |
                                (c.QbkIoObjects ? 4 : 0));
  w[23] = g.FirmwareVersion >= kExtendedFirmware ? HighLow(static_cast<unsigned>(c.P), static_cast<unsigned>(c.T))
                                                 : static_cast<uint16_t>(c.P);
  w[24] = static_cast<uint16_t>(c.DeviceRecords);
  w[25] = static_cast<uint16_t>(c.ObjectRecords);
  w[26] = static_cast<uint16_t>(c.E);
  w[27] = g.GetPortMirrorMask(0);
  w[28] = g.GetPortMirrorMask(1);
  w[29] = g.DevInitTimeout;
  // The cast to a byte keeps the sign of a negative correction out of the flag bits above it: -5
  // becomes 0x00FB, and 0x01FB with the daylight saving flag. The reader casts the low byte back
  // to a signed one.
  uint16_t zone = static_cast<uint8_t>(g.TimeZoneCorr);
  if (g.DaySavNotInUse) zone |= 0x0100;
  if (m.model >= 1 && m.model <= 6) {
    if (g.EnableGPS) zone |= 0x0200;
    zone |= static_cast<uint16_t>((g.GpsPort & 3) << 10);
  }
  w[30] = zone;
}

// Needs the layout of a successful walk over the same words, since the split counts come from it.
// Model and generation come from the owning configuration, not from the image, so the owner must
// have them before this runs.
void ReadImageHeader(std::span<const uint16_t> w, const TImageLayout& l, TGeneralConf& g) {
  const ModelOf m = ModelOfSettings(g);
  g.ConfigSizeWords = static_cast<uint32_t>(l.WordCount);
  g.SetPortMirrorMask(2, w[1]);
  g.AnalogGroup1 = w[2];
  g.AnalogGroup2 = w[3];
  g.AnalogGroup3 = w[4];
  if (m.generation == 6) g.SetGatewayIp(platform::Format_Ipv4(HeaderPairToAddress(w[5], w[6])));
  g.SetSetupVer(w[7]);
  g.SetReadSetupVer(w[7]);
  g.ImageHeader.MinSetupVer = w[8] >> 8;
  g.ImageHeader.MaxSetupVer = w[8] & 0xFF;
  g.SetFirmwareVersion(w[9]);
  g.ImageHeader.ProtocolMaskUp = w[10];
  g.ImageHeader.ProtocolMaskDown = w[11];
  // The writer leaves words 12 to 15 at 0 when no address is configured, so a zero here reads back
  // as not configured.
  g.IpConfigured = w[13] != 0;
  g.InterfaceIp = platform::Format_Ipv4(HeaderPairToAddress(w[12], w[13]));
  g.EthernetPort = w[14];
  // A prefix cannot be longer than the address: a damaged word gives 0,
  // not a wrapped byte.
  const unsigned host_bits = w[15] & 0xFF;
  // 8 host bits give prefix 24, while 40 gives 0. The 0 written for an unconfigured interface
  // reads back as prefix 32.
  g.NetMaskBitCount = static_cast<uint8_t>(host_bits <= 32 ? 32 - host_bits : 0);
  g.ImageHeader.DigitalDepth = w[16];
  g.ImageHeader.AnalogDepth = w[17];
  g.ImageHeader.CounterDepth = w[18];
  g.ImageCount68 = static_cast<uint8_t>(l.M);
  g.DisableGwXmlGeneration = (w[22] & 2) ? 1 : 0;
  g.ImagePortCount = static_cast<uint8_t>(l.P);
  g.ImageCount67 = static_cast<uint8_t>(l.T);
  g.ImageDeviceRecords = static_cast<uint8_t>(l.DeviceRecordCount);
  g.ImageHeader.ImageObjectCount = w[25];
  g.ImageHeader.FormulaMembers = w[26];
  g.SetPortMirrorMask(0, w[27]);
  g.SetPortMirrorMask(1, w[28]);
  g.DevInitTimeout = w[29];
  g.TimeZoneCorr = static_cast<int8_t>(w[30] & 0xFF);
  g.DaySavNotInUse = (w[30] & 0x0100) ? 1 : 0;
  if (m.model >= 1 && m.model <= 6) g.EnableGPS = (w[30] & 0x0200) ? 1 : 0;
  if (m.model == 1 || m.model == 2) g.SetGpsPort(static_cast<uint8_t>((w[30] >> 10) & 3));
  g.ImageHeader.FirstErrorCode = w[31];
}

std::string ImageDamagedMessage(std::string_view what) { return "Image is damaged: " + std::string(what); }

namespace {

// Positions are checked against `end`, the checksum word, before any word
// at them is read; every count is at most 16 bits, so no sum can wrap.
class LayoutWalker {
 public:
  // `words` must not be empty, or the end would wrap; WalkImage ensures this by testing the
  // checksum first. The position starts behind the header, so Walk has to refuse shorter images
  // before the first Take.
  explicit LayoutWalker(std::span<const uint16_t> words) : words_(words), end_(words.size() - 1) {}

  // A part of `count` words at the current position; false (with the part
  // named in the damage text) when it would reach the checksum word.
  bool Take(size_t count, const char* part, size_t& position) {
    // The position never passes the end, so this subtraction cannot wrap. A count of 0 is accepted
    // even at the very end.
    if (count > end_ - pos_) {
      damage_ = std::string(part) + " reach past the end of the image (" + std::to_string(pos_ + count) +
                " words needed, " + std::to_string(end_) + " before the checksum)";
      return false;
    }
    position = pos_;
    pos_ += count;
    return true;
  }
  size_t Position() const { return pos_; }
  size_t RemainingWords() const { return end_ - pos_; }
  uint16_t Word(size_t i) const { return words_[i]; }
  std::span<const uint16_t> Words(size_t from, size_t count) const { return words_.subspan(from, count); }
  // Returns false so that a caller can record the damage and leave in one statement.
  bool Fail(std::string what) {
    damage_ = std::move(what);
    return false;
  }
  const std::string& Damage() const { return damage_; }

 private:
  std::span<const uint16_t> words_;
  size_t end_;
  size_t pos_ = kImageHeaderWords;
  std::string damage_;
};

// A length word, then that many words of length-prefixed texts: `names`
// of them must lie inside the stream.
bool WalkTextStream(LayoutWalker& walker, size_t names, const char* what, size_t& position) {
  size_t length_pos = 0;
  if (!walker.Take(1, what, length_pos)) return false;
  const size_t length = walker.Word(length_pos);
  size_t body = 0;
  if (!walker.Take(length, what, body)) return false;
  // The position handed back is that of the length word, not of the first text, so a reader has to
  // step over that word.
  position = length_pos;
  const auto stream = walker.Words(body, length);
  const size_t bytes = length * 2;
  size_t k = 0;
  for (size_t i = 0; i < names; ++i) {
    if (k >= bytes)
      return walker.Fail(std::string(what) + " ends before text " + std::to_string(i + 1) + " of " +
                         std::to_string(names));
    const size_t n = ByteOfWords(stream, k);
    // `k` is below `bytes` here, so the right side cannot wrap. In a stream of 3 words, two texts
    // of 2 bytes take 3 bytes each: the second passes with 2 against 6 - 3 - 1 = 2, and a third
    // would fail above at k = 6. Bytes left over after the last text are accepted.
    if (n > bytes - k - 1)
      return walker.Fail(std::string(what) + ": text " + std::to_string(i + 1) + " of " + std::to_string(n) +
                         " bytes reaches past the stream's " + std::to_string(length) + " words");
    k += 1 + n;
  }
  return true;
}

// The start of a bzip2 stream of block size 9 tells the packed tail apart
// from the device reference stream that older writers put before it.
bool StartsWithTailSignature(std::span<const uint16_t> words) {
  // Makes no length test of its own; the caller first checks that enough bytes remain.
  for (size_t k = 0; k < BzipStreamSignature.size(); ++k)
    if (ByteOfWords(words, k) != BzipStreamSignature[k]) return false;
  return true;
}

// The order of the Take calls is the order of the parts in the image, as each one starts where the
// last ended. On false the layout is only partly filled and must not be used.
bool Walk(LayoutWalker& w, size_t count, TImageLayout& l) {
  if (count < kImageHeaderWords + 1)
    return w.Fail("it holds " + std::to_string(count) + " words, less than its header and checksum");
  l.WordCount = count;
  l.FirmwareVersion = w.Word(9);
  l.Extended = l.FirmwareVersion >= kExtendedFirmware;
  const uint16_t io_word = w.Word(21);
  l.IoBlock = (io_word & 0x0800) != 0;
  l.M = io_word >> 12;
  if (l.IoBlock && l.M > kMaxIoModules)
    return w.Fail(std::to_string(l.M) + " I/O modules, at most " + std::to_string(kMaxIoModules));
  const uint16_t flags = w.Word(22);
  l.ModemBlock = (flags & 0x0001) != 0;
  l.QbkIoObjects = (flags & 0x0004) != 0;
  const uint16_t ports = w.Word(23);
  // From kExtendedFirmware on, the word is shared: 0x0203 means 2 port records and 3 TCP/IP
  // records. Below that version the low byte is the port count and there are no TCP/IP records.
  l.P = l.Extended ? ports >> 8 : ports & 0xFF;
  l.T = l.Extended ? ports & 0xFF : 0;
  l.DeviceRecordCount = w.Word(24) & 0xFF;
  // Without the I/O block the module count was not checked against its limit, so it must not enter
  // the sums below.
  const size_t io_modules = l.IoBlock ? l.M : 0;
  // One record belongs to the formulas and, with the I/O block, one to each module and one to the
  // base unit. With two modules that makes 4, so a count of 7 leaves 3 ordinary devices.
  const size_t fixed_devices = 1 + (l.IoBlock ? io_modules + 1 : 0);
  if (l.DeviceRecordCount < fixed_devices)
    return w.Fail(std::to_string(l.DeviceRecordCount) + " device records, at least " +
                  std::to_string(fixed_devices) + " needed");
  l.D = l.DeviceRecordCount - fixed_devices;
  l.E = w.Word(26);

  if (l.IoBlock && !w.Take(kIoBaseBlockWords + kIoModuleBlockWords * io_modules, "the I/O block", l.IoBlockPos))
    return false;
  if (l.ModemBlock && !w.Take(kModemBlockWords, "the modem block", l.ModemPos)) return false;
  if (!w.Take(kPortRecordWords * l.P, "the port records", l.PortPos)) return false;
  if (!w.Take(kDeviceRecordWords * l.DeviceRecordCount, "the device records", l.DevicePos)) return false;
  // The formula device is the last record, and its first word is the number of formula records.
  // The check above guarantees at least one record, so the subtraction cannot wrap.
  l.FormulaDevicePos = l.DevicePos + kDeviceRecordWords * (l.DeviceRecordCount - 1);
  l.F = w.Word(l.FormulaDevicePos);

  size_t device_objects = 0;
  for (size_t d = 0; d < l.D; ++d) device_objects += w.Word(l.DevicePos + kDeviceRecordWords * d);
  const size_t fixed_objects =
      l.F + (l.IoBlock ? kModuleObjects * io_modules + kBaseUnitObjects : 0) + (l.QbkIoObjects ? kQbkIoRecords : 0);
  // The header total must equal the sum of the parts. With 2 formulas, no I/O parts and devices of
  // 3, 4 and 3 objects, it has to be 12. The first comparison keeps the subtraction in the second
  // from wrapping.
  const size_t object_records = w.Word(25);
  if (object_records < fixed_objects || object_records - fixed_objects != device_objects)
    return w.Fail(std::to_string(object_records) + " object records in the header, but the device records give " +
                  std::to_string(device_objects + fixed_objects));
  l.O = device_objects;

  if (!w.Take(kObjectRecordWords * l.O, "the object records", l.ObjectPos)) return false;
  if (l.QbkIoObjects && !w.Take(kObjectRecordWords * kQbkIoRecords, "the QBK I/O object records", l.QbkIoPos))
    return false;
  if (l.IoBlock &&
      !w.Take(kObjectRecordWords * (kModuleObjects * io_modules + kBaseUnitObjects), "the I/O object records",
              l.IoObjectPos))
    return false;
  if (!w.Take(kObjectRecordWords * l.F, "the formula records", l.FormulaPos)) return false;
  if (!w.Take(kCodeEntryWords * l.E, "the formula code entries", l.CodePos)) return false;
  if (l.Extended) {
    if (!w.Take(kTcpIpRecordWords * l.T, "the TCP/IP records", l.TcpIpPos)) return false;
    // The stream must hold one text for each ordinary device object; formula and I/O objects are
    // not counted.
    if (!WalkTextStream(w, l.O, "the name stream", l.NameStreamPos)) return false;
    // Ten bytes are needed before the signature can be told; a shorter
    // rest can only be a (broken) tail.
    if (w.RemainingWords() * 2 >= BzipStreamSignature.size() &&
        !StartsWithTailSignature(w.Words(w.Position(), w.RemainingWords())) &&
        !WalkTextStream(w, l.D, "the device reference stream", l.ReferenceStreamPos))
      return false;
  }
  // What is left before the checksum word is the tail. It may be empty, and its content is not
  // checked here.
  l.TailPos = w.Position();
  return true;
}

}  // namespace

// There are three outcomes: a checksum failure with ChecksumFailed set, damaged counts with the
// damage text alone, or success with the layout set. The layout is copied only on success, so a
// caller cannot pick up a half-filled one.
TImageWalk WalkImage(std::span<const uint16_t> words) {
  TImageWalk walk;
  if (!ImageChecksumMatches(words)) {
    walk.ChecksumFailed = true;
    walk.Damage = "its checksum does not match";
    return walk;
  }
  LayoutWalker walker(words);
  TImageLayout layout;
  if (Walk(walker, words.size(), layout))
    walk.Layout = layout;
  else
    walk.Damage = walker.Damage();
  return walk;
}

}  // namespace setup
