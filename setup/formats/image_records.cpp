#include "setup/formats/image_records.h"

#include <algorithm>

#include "setup/formats/binary_setup_image.h"
#include "setup/model/device.h"
#include "setup/model/port.h"

namespace setup {

namespace {

uint16_t HighLow(unsigned high, unsigned low) { return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF)); }
uint8_t Low(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
uint8_t High(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
bool Bit(uint16_t w, int bit) { return (w >> bit) & 1; }

}  // namespace

void WritePortRecord(std::span<uint16_t> r, const Port& p, size_t index, int generation) {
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
  r[9] = static_cast<uint16_t>(index);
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
  p.SetComment("");
}

void WriteDeviceRecord(std::span<uint16_t> r, const Device& d, int generation) {
  std::fill(r.begin(), r.begin() + kDeviceRecordWords, uint16_t{0});
  r[0] = static_cast<uint16_t>(d.ObjectCount());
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
  const auto blocking = static_cast<uint32_t>(d.SignalBlockingAddr);
  r[8] = static_cast<uint16_t>((blocking & 0xFF) << 8);
  r[9] = static_cast<uint16_t>((blocking >> 8) & 0xFFFF);
}

void ReadDeviceRecord(std::span<const uint16_t> r, Device& d) {
  d.ImageObjectCount = r[0];
  d.LinkAddr = Low(r[1]);
  d.SetInUse(Bit(r[1], 8));
  d.SetMinuteTimeSync(Bit(r[1], 9));
  d.SetTimeSyncForward(Bit(r[1], 10));
  d.ResetEventHours = Bit(r[1], 11);
  d.TakeoverValid = Bit(r[1], 12);
  d.AsduAddr = r[2];
  d.AsduAddrLen = Low(r[3]);
  d.ObjAddrLen = Low(r[4]);
  d.PortNr = Low(r[5]);
  d.SetSubVersionFlags(r[6]);
  d.SignalBlockingAddr = static_cast<int32_t>(High(r[8]) | (uint32_t{r[9]} << 8));
  if (!d.GetTimeSyncForward())
    d.SetTimeSyncInterval(30);
  else if (!d.GetMinuteTimeSync())
    d.SetTimeSyncInterval(60);
  d.SetComment("");
}

namespace {
size_t StreamBytes(const std::vector<std::string_view>& names) {
  size_t bytes = 0;
  for (std::string_view n : names) bytes += 1 + std::min(n.size(), kMaxStreamName);
  return bytes;
}
}  // namespace

size_t NameStreamWords(const std::vector<std::string_view>& names) { return 1 + (StreamBytes(names) + 1) / 2; }

void AppendNameStream(std::vector<uint16_t>& words, const std::vector<std::string_view>& names) {
  const size_t length = (StreamBytes(names) + 1) / 2;
  words.push_back(static_cast<uint16_t>(length));
  const size_t start = words.size();
  words.resize(start + length, 0);
  size_t k = 0;
  auto put = [&](uint8_t byte) {
    uint16_t& w = words[start + k / 2];
    w = static_cast<uint16_t>(k % 2 == 0 ? (w & 0xFF00) | byte : (w & 0x00FF) | (byte << 8));
    ++k;
  };
  for (std::string_view n : names) {
    const size_t size = std::min(n.size(), kMaxStreamName);
    put(static_cast<uint8_t>(size));
    for (size_t i = 0; i < size; ++i) put(static_cast<uint8_t>(n[i]));
  }
}

std::vector<std::string> ReadNameStream(std::span<const uint16_t> body, size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  const size_t bytes = body.size() * 2;
  size_t k = 0;
  for (size_t i = 0; i < count && k < bytes; ++i) {
    const size_t length = ByteOfWords(body, k);
    ++k;
    const size_t n = std::min(length, bytes - k);
    std::string name(n, '\0');
    for (size_t j = 0; j < n; ++j) name[j] = static_cast<char>(ByteOfWords(body, k++));
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace setup
