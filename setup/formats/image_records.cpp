/*
 * Converts the configuration's ports, devices, objects, formulas, TCP/IP settings and names to and
 * from the 16-bit words of the binary image. Writers and readers pair up by word and bit position,
 * so a layout change has to be made on both sides; the QBK I/O record has a writer alone. The
 * generation, the object form and the model select between layouts and are not stored in the
 * records, so the reader must be given the values used for writing. Spans are indexed without a
 * length check: the caller passes one long enough for the whole record.
 */
#include "setup/formats/image_records.h"

#include <algorithm>

#include "setup/formats/binary_setup_image.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/tcp_ip_conf.h"

namespace setup {

namespace {

uint8_t Low(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
uint8_t High(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
bool Bit(uint16_t w, int bit) { return (w >> bit) & 1; }

}  // namespace

void WritePortRecord(std::span<uint16_t> r, const Port& p, size_t index, int generation) {
  // Clears this record's words and leaves the rest of the span alone, so whatever is not set below
  // is stored as zero and not as leftovers.
  std::fill(r.begin(), r.begin() + kPortRecordWords, uint16_t{0});
  r[0] = p.Baud;
  r[1] = HighLow(p.StopBits, p.Parity);
  r[2] = p.CommMode;
  r[3] = p.LinkAddr;
  r[4] = p.AsduAddr;
  r[5] = p.PollDelay;
  r[6] = p.ObjAddrLen;
  r[7] = p.AsduAddrLen;
  r[8] = p.Protocol;
  // The index is stored for the image's sake; ReadPortRecord does not take it back, so a port's
  // place comes from the order in which the caller reads.
  r[9] = static_cast<uint16_t>(index);
  // Generation 5 gives the two switches a byte each and carries neither ResetEventHours nor
  // TimeType. Otherwise the word is packed by bits: AllowRouting 1, SuppressEcho 1 and TimeType 2
  // give 1 + 2 + (2 << 5) = 67.
  if (generation == 5)
    r[10] = HighLow(p.SuppressEcho, p.AllowRouting);
  else
    r[10] = static_cast<uint16_t>((p.AllowRouting & 1) | (p.SuppressEcho & 1) << 1 | (p.ResetEventHours & 1) << 3 |
                                  (p.TimeType & 7) << 5);
  r[11] = p.DataBits;
  r[12] = p.UpProtocolSubVersion;
  r[13] = p.QueryTimeout;
  r[14] = HighLow(p.DisableTO, p.TOCount);
}

void ReadPortRecord(std::span<const uint16_t> r, Port& p, int generation) {
  p.Baud = Low(r[0]);
  p.Parity = Low(r[1]);
  p.StopBits = High(r[1]);
  p.SetCommMode(Low(r[2]));
  p.LinkAddr = r[3];
  p.AsduAddr = r[4];
  p.PollDelay = r[5];
  p.ObjAddrLen = Low(r[6]);
  p.AsduAddrLen = Low(r[7]);
  p.Protocol = Low(r[8]);
  // On generation 5 the port keeps the ResetEventHours and TimeType it had, since the word does
  // not hold them.
  if (generation == 5) {
    p.AllowRouting = Low(r[10]);
    p.SuppressEcho = High(r[10]);
  } else {
    p.AllowRouting = Bit(r[10], 0);
    p.SuppressEcho = Bit(r[10], 1);
    p.ResetEventHours = Bit(r[10], 3);
    p.SetTimeType(static_cast<uint8_t>((r[10] >> 5) & 7));
  }
  p.DataBits = Low(r[11]);
  p.SetUpProtocolSubVersion(r[12]);
  p.QueryTimeout = r[13];
  p.TOCount = Low(r[14]);
  p.DisableTO = High(r[14]);
  // The record carries no comment text, so one left from earlier contents is dropped.
  p.SetComment("");
}

void WriteDeviceRecord(std::span<uint16_t> r, const Device& d, int generation) {
  std::fill(r.begin(), r.begin() + kDeviceRecordWords, uint16_t{0});
  r[0] = static_cast<uint16_t>(d.ObjectCount());
  // The link address takes the low byte and the switches start at bit 8. Bit 11 belongs to
  // generation 5 and bit 12 to generation 6; for another generation they stay zero even if the
  // device has the value set.
  uint16_t flags = d.LinkAddr;
  if (d.GetInUse()) flags |= 1u << 8;
  if (d.GetMinuteTimeSync()) flags |= 1u << 9;
  if (d.GetTimeSyncForward()) flags |= 1u << 10;
  if (generation == 5 && d.ResetEventHours) flags |= 1u << 11;
  if (generation == 6 && d.TakeoverValid) flags |= 1u << 12;
  r[1] = flags;
  r[2] = d.AsduAddr;
  r[3] = d.AsduAddrLen;
  r[4] = d.ObjAddrLen;
  r[5] = d.PortNr;
  r[6] = d.GetSubVersionFlags();
  // 24 bits of the address are stored, shifted by one byte across two words: 0x123456 becomes
  // 0x5600 in word 8 and 0x1234 in word 9. Word 7 stays zero.
  const auto blocking = static_cast<uint32_t>(d.SignalBlockingAddr);
  r[8] = static_cast<uint16_t>((blocking & 0xFF) << 8);
  r[9] = static_cast<uint16_t>((blocking >> 8) & 0xFFFF);
}

void ReadDeviceRecord(std::span<const uint16_t> r, Device& d) {
  // The count is just noted here; the objects themselves are not created or read by this function.
  d.ImageObjectCount = r[0];
  d.LinkAddr = Low(r[1]);
  d.SetInUse(Bit(r[1], 8));
  d.SetMinuteTimeSync(Bit(r[1], 9));
  d.SetTimeSyncForward(Bit(r[1], 10));
  // Bits 11 and 12 are read without asking for the generation, which works because the writer
  // leaves the bit of the other generation zero.
  d.ResetEventHours = Bit(r[1], 11);
  d.TakeoverValid = Bit(r[1], 12);
  d.AsduAddr = r[2];
  d.AsduAddrLen = Low(r[3]);
  d.ObjAddrLen = Low(r[4]);
  d.PortNr = Low(r[5]);
  d.SetSubVersionFlags(r[6]);
  d.SignalBlockingAddr = static_cast<int32_t>(High(r[8]) | (uint32_t{r[9]} << 8));
  // The record has no interval, so it is derived from the switches and this must come after they
  // are set: 30 without forwarding, 60 with forwarding but no minute sync. With both on, the
  // interval stays as it was.
  if (!d.GetTimeSyncForward())
    d.SetTimeSyncInterval(30);
  else if (!d.GetMinuteTimeSync())
    d.SetTimeSyncInterval(60);
  d.SetComment("");
}

// Two separate version ranges qualify: 199 does, 200 to 294 do not, and from 295 on all do.
bool FirmwareHasNoFlagsBit(uint16_t firmware_version) {
  return (firmware_version >= 165 && firmware_version <= 199) || firmware_version >= 295;
}

namespace {

// The same word holds a port mask on generation 5 and a port triple otherwise; read with the wrong
// generation it would name different ports.
uint16_t ForbiddenPortsWord(const Objekt& o, int generation) {
  return generation == 5 ? o.ForbPorts.GetPortMask() : o.ForbPorts.GetPortTriple();
}
void SetForbiddenPorts(Objekt& o, uint16_t word, int generation) {
  o.SetForbPortsMaskFor(generation == 5 ? 0 : 6, word);
}

void PutFloat(std::span<uint16_t> r, size_t at, float value) {
  const auto pair = FloatToWords(value);
  r[at] = pair[0];
  r[at + 1] = pair[1];
}
float GetFloat(std::span<const uint16_t> r, size_t at) { return WordsToFloat(r[at], r[at + 1]); }

// Words 4-7 and the scaling floats from 10 on, common to objects and
// formulas.
void PutUpperAndScaling(std::span<uint16_t> r, const Objekt& o) {
  // The upper address is split into 16 low bits and 8 high bits, the latter sharing word 5 with
  // DB2: address 0x012345 and DB2 3 give 0x2345 and 0x0301. Words 8 and 9 are left to the caller,
  // because objects keep RawMax there and formulas their delay and DenyDO.
  const auto up = static_cast<uint32_t>(o.GetObjAddrUp());
  r[4] = static_cast<uint16_t>(up & 0xFFFF);
  r[5] = HighLow(o.DB2, up >> 16);
  r[6] = o.DB1;
  r[7] = HighLow(o.CritMax, o.CritMin);
  PutFloat(r, 10, o.RawMin);
  PutFloat(r, 12, o.ScaleMax);
  PutFloat(r, 14, o.ScaleMin);
}
void GetUpperAndScaling(std::span<const uint16_t> r, Objekt& o) {
  o.SetObjAddrUp(static_cast<int32_t>(r[4] | uint32_t{Low(r[5])} << 16));
  o.DB2 = High(r[5]);
  o.DB1 = r[6];
  o.CritMin = Low(r[7]);
  o.CritMax = High(r[7]);
  o.RawMin = GetFloat(r, 10);
  o.ScaleMax = GetFloat(r, 12);
  o.ScaleMin = GetFloat(r, 14);
}

}  // namespace

void WriteObjectRecord(std::span<uint16_t> r, const Objekt& o, const TObjectRecordForm& form) {
  std::fill(r.begin(), r.begin() + kObjectRecordWords, uint16_t{0});
  // The type has seven bits, the flags sit above it: type 36 with Invert and AnalogGroup 2 gives
  // 36 + 256 + 2048 = 2340. Bit 7 is used only where the form allows it.
  uint16_t w0 = o.ObjType & 0x7F;
  if (form.NoFlagsBit && o.NoFlags) w0 |= 1u << 7;
  if (o.Invert) w0 |= 1u << 8;
  if (o.CallingForbidden) w0 |= 1u << 9;
  w0 |= static_cast<uint16_t>((o.AnalogGroup & 3) << 10);
  if (o.ImageFlag) w0 |= 1u << 15;
  r[0] = w0;
  r[1] = HighLow(o.SubTypeDown, o.SubTypeUp);
  // The index is stored less one. Zero is caught so that it does not wrap to 255; it is stored
  // like 1, and both read back as 1.
  const unsigned index_byte = o.Index == 0 ? 0 : o.Index - 1u;
  const auto down = static_cast<uint32_t>(o.ObjAddrDown);
  // Here word 2 carries the function and information codes in place of the lower address, which is
  // not stored.
  if (form.Iec103) {
    r[2] = HighLow(o.ICode, o.FnCode);
    r[3] = HighLow(index_byte, 0);
  } else {
    r[2] = static_cast<uint16_t>(down & 0xFFFF);
    r[3] = HighLow(index_byte, down >> 16);
  }
  PutUpperAndScaling(r, o);
  PutFloat(r, 8, o.RawMax);
  r[16] = ForbiddenPortsWord(o, form.Generation);
  r[17] = o.ChannelNr;
}

void ReadObjectRecord(std::span<const uint16_t> r, Objekt& o, const TObjectRecordForm& form) {
  o.ObjType = r[0] & 0x7F;
  o.NoFlags = form.NoFlagsBit ? Bit(r[0], 7) : 0;
  o.Invert = Bit(r[0], 8);
  o.CallingForbidden = Bit(r[0], 9);
  o.AnalogGroup = static_cast<uint8_t>((r[0] >> 10) & 3);
  // Bit 15 is not taken over; an object that was read starts with the flag off.
  o.ImageFlag = 0;
  o.SubTypeUp = Low(r[1]);
  o.SubTypeDown = High(r[1]);
  if (form.Iec103) {
    o.FnCode = Low(r[2]);
    o.ICode = High(r[2]);
    // The lower address is rebuilt from the codes and the type, so ObjType must already be read.
    // FnCode 160, ICode 1 and type 30 give 416 + 30 * 65536 = 1966496.
    o.ObjAddrDown = static_cast<int32_t>(r[2] + (uint32_t{o.ObjType} << 16));
  } else {
    o.FnCode = 0;
    o.ICode = 0;
    o.ObjAddrDown = static_cast<int32_t>(r[2] | uint32_t{Low(r[3])} << 16);
  }
  o.Index = static_cast<uint8_t>(High(r[3]) + 1);
  GetUpperAndScaling(r, o);
  o.RawMax = GetFloat(r, 8);
  SetForbiddenPorts(o, r[16], form.Generation);
  o.ChannelNr = Low(r[17]);
  o.Comment.clear();
}

// A reduced object record: type, subtype, both addresses and the forbidden ports. Scaling, index
// and flags stay zero.
void WriteQbkIoRecord(std::span<uint16_t> r, const Objekt& o, int generation) {
  std::fill(r.begin(), r.begin() + kObjectRecordWords, uint16_t{0});
  r[0] = o.ObjType & 0x7F;
  r[1] = o.GetSubType();
  const auto down = static_cast<uint32_t>(o.ObjAddrDown);
  r[2] = static_cast<uint16_t>(down & 0xFFFF);
  r[3] = static_cast<uint16_t>((down >> 16) & 0xFF);
  const auto up = static_cast<uint32_t>(o.GetObjAddrUp());
  r[4] = static_cast<uint16_t>(up & 0xFFFF);
  r[5] = static_cast<uint16_t>((up >> 16) & 0xFF);
  r[16] = ForbiddenPortsWord(o, generation);
}

void WriteIoObjectRecord(std::span<uint16_t> r, const Objekt& o, int generation) {
  std::fill(r.begin(), r.begin() + kObjectRecordWords, uint16_t{0});
  r[0] = static_cast<uint16_t>(o.ObjType | (o.Invert & 1) << 8 | (o.CallingForbidden & 1) << 9 |
                               (o.ImageFlag & 1) << 15);
  r[1] = HighLow(o.SubTypeDown, o.SubTypeUp);
  const auto down = static_cast<uint32_t>(o.ObjAddrDown);
  r[2] = static_cast<uint16_t>(down & 0xFFFF);
  // No index is written beside the address, so for an address of at most 24 bits the reader
  // arrives at Index 1.
  r[3] = static_cast<uint16_t>(down >> 16);
  PutUpperAndScaling(r, o);
  PutFloat(r, 8, o.RawMax);
  r[16] = ForbiddenPortsWord(o, generation);
}

void ReadIoObjectRecord(std::span<const uint16_t> r, Objekt& o, int generation) {
  o.ObjType = r[0] & 0x7F;
  o.Invert = Bit(r[0], 8);
  o.CallingForbidden = Bit(r[0], 9);
  o.SubTypeUp = Low(r[1]);
  o.SubTypeDown = High(r[1]);
  o.ObjAddrDown = static_cast<int32_t>(r[2] | uint32_t{Low(r[3])} << 16);
  // No form is passed in, so word 2 is read both ways, as part of the address and as the two
  // codes: 0x01A0 also gives FnCode 160 and ICode 1.
  o.FnCode = Low(r[2]);
  o.ICode = High(r[2]);
  o.Index = static_cast<uint8_t>(High(r[3]) + 1);
  GetUpperAndScaling(r, o);
  o.RawMax = GetFloat(r, 8);
  SetForbiddenPorts(o, r[16], generation);
}

void WriteFormulaRecord(std::span<uint16_t> r, const ObjektFrm& f, int generation, uint8_t model) {
  std::fill(r.begin(), r.begin() + kObjectRecordWords, uint16_t{0});
  r[0] = static_cast<uint16_t>((f.ObjType & 0x7F) | (f.Invert & 1) << 8 | (f.CallingForbidden & 1) << 9 |
                               (f.BlinkLED & 1) << 12 | (f.GetExecutionCount() & 3) << 13);
  // Model 0 uses the word for the subtype alone. Other models keep three bits of it and add two
  // switches: subtype 5 with both switches on gives 5 + 8 + 16 = 29.
  if (model == 0)
    r[1] = f.SubTypeUp;
  else
    r[1] = static_cast<uint16_t>((f.SubTypeUp & 7) | (f.DelayInMinutes & 1) << 3 | (f.EnableFirstEvent & 1) << 4);
  const auto down = static_cast<uint32_t>(f.ObjAddrDown);
  r[2] = static_cast<uint16_t>(down & 0xFFFF);
  r[3] = static_cast<uint16_t>((down >> 16) & 0xFF);
  PutUpperAndScaling(r, f);
  const auto deny = static_cast<uint32_t>(f.DenyDO);
  // DenyDO's low byte shares word 8 with the delay and its next 16 bits fill word 9: 0x010203 with
  // delay 5 gives 0x0305 and 0x0102.
  r[8] = HighLow(deny, f.Delay);
  r[9] = static_cast<uint16_t>((deny >> 8) & 0xFFFF);
  r[16] = ForbiddenPortsWord(f, generation);
  r[17] = HighLow(f.LedNr, f.Module);
}

void ReadFormulaRecord(std::span<const uint16_t> r, ObjektFrm& f, int generation, uint8_t model) {
  f.ObjType = r[0] & 0x7F;
  f.Invert = Bit(r[0], 8);
  f.CallingForbidden = Bit(r[0], 9);
  f.SetBlinkLED(Bit(r[0], 12));
  f.SetExecutionCount((r[0] >> 13) & 3);
  // With model 0 the delay unit and the first-event switch are not in the record and keep the
  // values the formula had.
  if (model == 0) {
    f.SubTypeUp = Low(r[1]);
  } else {
    f.SubTypeUp = r[1] & 7;
    f.SetDelayInMinutes(Bit(r[1], 3));
    f.EnableFirstEvent = Bit(r[1], 4);
  }
  f.ObjAddrDown = static_cast<int32_t>(r[2] | uint32_t{Low(r[3])} << 16);
  GetUpperAndScaling(r, f);
  f.Delay = Low(r[8]);
  f.DenyDO = static_cast<int32_t>(High(r[8]) | uint32_t{r[9]} << 8);
  SetForbiddenPorts(f, r[16], generation);
  f.Module = Low(r[17]);
  f.LedNr = High(r[17]);
  f.Comment.clear();
}

void WriteTcpIpRecord(std::span<uint16_t> r, const TTcpIpConf& conf) {
  // The six words are passed through as the configuration delivers them; nothing beyond them is
  // cleared.
  for (int i = 0; i < 6; ++i) r[static_cast<size_t>(i)] = conf.GetWord(i);
}

void ReadTcpIpRecord(std::span<const uint16_t> r, TTcpIpConf& conf) {
  for (int i = 0; i < 6; ++i) conf.SetWord(i, r[static_cast<size_t>(i)]);
}

namespace {
size_t StreamBytes(const std::vector<std::string_view>& names) {
  size_t bytes = 0;
  // One length byte plus the name, cut at the limit. AppendNameStream sizes its buffer from this
  // sum, so both must cut alike or it would write past the end.
  for (std::string_view n : names) bytes += 1 + std::min(n.size(), kMaxStreamName);
  return bytes;
}
}  // namespace

// Counts the leading length word too: "AB" and "C" take 3 + 2 = 5 bytes, rounded up to 3 words, so
// 4 in all.
size_t NameStreamWords(const std::vector<std::string_view>& names) { return 1 + (StreamBytes(names) + 1) / 2; }

void AppendNameStream(std::vector<uint16_t>& words, const std::vector<std::string_view>& names) {
  const size_t length = (StreamBytes(names) + 1) / 2;
  // The stored length is in words and does not include itself.
  words.push_back(static_cast<uint16_t>(length));
  const size_t start = words.size();
  words.resize(start + length, 0);
  size_t k = 0;
  auto put = [&](uint8_t byte) {
    uint16_t& w = words[start + k / 2];
    // The low byte of a word is filled first, so "AB" and "C" become 0x4102, 0x0142 and 0x0043,
    // the last high byte being padding.
    w = static_cast<uint16_t>(k % 2 == 0 ? (w & 0xFF00) | byte : (w & 0x00FF) | (byte << 8));
    ++k;
  };
  for (std::string_view n : names) {
    const size_t size = std::min(n.size(), kMaxStreamName);
    // The length has one byte, so the name limit must not exceed 255.
    put(static_cast<uint8_t>(size));
    for (size_t i = 0; i < size; ++i) put(static_cast<uint8_t>(n[i]));
  }
}

// Expects the body without its leading length word. Reading ends at `count` names or at the end of
// the bytes, so fewer may come back. The count has to be right: a padding byte taken as a length
// would yield an extra empty name.
std::vector<std::string> ReadNameStream(std::span<const uint16_t> body, size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  const size_t bytes = body.size() * 2;
  size_t k = 0;
  for (size_t i = 0; i < count && k < bytes; ++i) {
    const size_t length = ByteOfWords(body, k);
    ++k;
    // A length that reaches past the body is cut to the bytes left, which gives a shortened last
    // name instead of a read beyond the span.
    const size_t n = std::min(length, bytes - k);
    std::string name(n, '\0');
    for (size_t j = 0; j < n; ++j) name[j] = static_cast<char>(ByteOfWords(body, k++));
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace setup
