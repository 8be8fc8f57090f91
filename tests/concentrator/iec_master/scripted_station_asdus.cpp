#include "scripted_station_asdus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testing_support {

namespace {

// The types with a CP24 tag: the even ones of 2 to 16, and the events of
// protection equipment 17 to 19; with a CP56 tag: 30 to 40.
bool Has_Cp24(uint8_t t) { return (t >= 2 && t <= 16 && t % 2 == 0) || (t >= 17 && t <= 19); }
bool Has_Cp56(uint8_t t) { return t >= 30 && t <= 40; }
// The untimed type of a family (1, 3, 5, 7, 9, 11, 13, 15, 20, 21), and
// for the protection events, which have none, their CP24 type.
uint8_t Base_Type(uint8_t t) {
  if (t >= 38 && t <= 40) return static_cast<uint8_t>(t - 21);
  if (Has_Cp56(t)) return static_cast<uint8_t>((t - 30) * 2 + 1);
  if (Has_Cp24(t) && t <= 16) return static_cast<uint8_t>(t - 1);
  return t;
}

void Put_Le(std::vector<uint8_t>& out, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A whole number of up to 32 bits, as a register holds it.
uint32_t Bits_Of(double v) { return static_cast<uint32_t>(static_cast<int64_t>(v)); }

// IEC 60870-5-101 7.2.6 and 7.3.1: each element after its address. A
// station may set any bit of its quality, the reserved ones too.
void Put_Element(std::vector<uint8_t>& out, const Slave_Point& p) {
  const uint8_t q = static_cast<uint8_t>(p.Quality & Quality_Octet_Of(p.Type).Bits);
  switch (Base_Type(p.Type)) {
    case 1: out.push_back(static_cast<uint8_t>((p.Value != 0 ? 1 : 0) | q)); break;
    case 3: out.push_back(static_cast<uint8_t>((static_cast<int>(p.Value) & 3) | q)); break;
    case 5:  // VTI: seven bits of value, the transient state above them
      out.push_back(static_cast<uint8_t>((static_cast<int>(p.Value) & 0x7F) | (p.Transient ? 0x80 : 0)));
      out.push_back(q);
      break;
    case 7: {
      const uint32_t v = Bits_Of(p.Value);
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
      out.push_back(q);
      break;
    }
    case 9:
    case 21: {
      const double x = std::clamp(std::lround(p.Value * 32768.0), -32768L, 32767L);
      Put_Le(out, static_cast<uint16_t>(static_cast<int16_t>(x)), 2);
      if (Base_Type(p.Type) == 9) out.push_back(q);  // 21 carries no quality descriptor
      break;
    }
    case 11: Put_Le(out, static_cast<uint16_t>(static_cast<int16_t>(p.Value)), 2); out.push_back(q); break;
    case 13: {
      const auto f = static_cast<float>(p.Value);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      Put_Le(out, bits, 4);
      out.push_back(q);
      break;
    }
    case 15: Put_Le(out, Bits_Of(p.Value), 4); out.push_back(q); break;
    case 17:  // SEP: the event state, then the elapsed time (CP16)
      out.push_back(static_cast<uint8_t>((static_cast<int>(p.Value) & 3) | q));
      Put_Le(out, p.Elapsed_Ms, 2);
      break;
    case 18:  // SPE or OCI, QDP, then the relay's time (CP16)
    case 19:
      out.push_back(static_cast<uint8_t>(Bits_Of(p.Value)));
      out.push_back(q);
      Put_Le(out, p.Elapsed_Ms, 2);
      break;
    case 20: Put_Le(out, Bits_Of(p.Value), 4); out.push_back(q); break;  // SCD: 16 states, 16 changes
    default: break;
  }
  if (Has_Cp24(p.Type)) out.insert(out.end(), p.Time.begin(), p.Time.begin() + 3);
  if (Has_Cp56(p.Type)) out.insert(out.end(), p.Time.begin(), p.Time.end());
}

}  // namespace

Quality_Octet Quality_Octet_Of(uint8_t type) {
  switch (Base_Type(type)) {
    case 1: return {0, 0xFE, 0x0E};            // IV NT SB BL RES RES RES SPI
    case 3: return {0, 0xFC, 0x0C};            // IV NT SB BL RES RES DPI
    case 5: return {1, 0xFF, 0x0E};            // VTI, QDS: IV NT SB BL RES RES RES OV
    case 7: case 13: case 20: return {4, 0xFF, 0x0E};
    case 9: case 11: return {2, 0xFF, 0x0E};
    case 15: return {4, 0xFF, 0x00};           // IV CA CY and the sequence number
    case 17: return {0, 0xFC, 0x04};           // IV NT SB BL EI RES ES
    case 18: case 19: return {1, 0xFF, 0x07};  // QDP: IV NT SB BL EI RES RES RES
    default: return {};                        // 21: NVA alone
  }
}

std::vector<uint8_t> Each_Quality_Bit_And_All(uint8_t bits) {
  std::vector<uint8_t> qualities;
  for (int b = 0; b < 8; ++b)
    if (bits & (1 << b)) qualities.push_back(static_cast<uint8_t>(1 << b));
  if (bits != 0) qualities.push_back(bits);
  return qualities;
}

std::vector<uint8_t> Station_Asdus::End_Of_Initialisation(uint8_t coi) const {
  std::vector<uint8_t> out = Header(70, 1, 4);
  Put_Ioa(out, 0);
  out.push_back(coi);
  return out;
}

std::vector<uint8_t> Station_Asdus::Header(uint8_t type, uint8_t vsq, uint8_t cause) const {
  std::vector<uint8_t> a{type, vsq, cause};
  if (config_.Cot_Len == 2) a.push_back(0);  // originator address
  Put_Le(a, config_.Common_Addr, config_.Common_Len);
  return a;
}

void Station_Asdus::Put_Ioa(std::vector<uint8_t>& out, uint32_t ioa) const { Put_Le(out, ioa, config_.Ioa_Len); }

std::vector<uint8_t> Station_Asdus::Points_Asdu(uint8_t type, uint8_t cause,
                                                const std::vector<Slave_Point>& points) const {
  std::vector<uint8_t> a = Header(type, static_cast<uint8_t>(points.size() & 0x7F), cause);
  for (const Slave_Point& p : points) {
    Put_Ioa(a, p.Ioa);
    Put_Element(a, p);
  }
  return a;
}

std::vector<std::vector<uint8_t>> Station_Asdus::Points_Asdus(uint8_t type, uint8_t cause,
                                                              const std::vector<Slave_Point>& points) const {
  std::vector<std::vector<uint8_t>> out;
  std::vector<Slave_Point> part;
  size_t length = Header(type, 0, cause).size();
  for (const Slave_Point& p : points) {
    std::vector<uint8_t> element;
    Put_Ioa(element, p.Ioa);
    Put_Element(element, p);
    if (!part.empty() && (length + element.size() > Max_Asdu_Length || part.size() == Max_Asdu_Elements)) {
      out.push_back(Points_Asdu(type, cause, part));
      part.clear();
      length = Header(type, 0, cause).size();
    }
    part.push_back(p);
    length += element.size();
  }
  if (!part.empty()) out.push_back(Points_Asdu(type, cause, part));
  return out;
}

bool Station_Asdus::Read_Request(std::span<const uint8_t> asdu, Slave_Request& r) const {
  const size_t header = 3u + (config_.Cot_Len == 2 ? 1u : 0u) + config_.Common_Len;
  if (asdu.size() < header) return false;
  r.Variable = true;
  r.Type = asdu[0];
  r.Vsq = asdu[1];
  r.Cause = static_cast<uint8_t>(asdu[2] & 0x7F);
  size_t at = 3u + (config_.Cot_Len == 2 ? 1u : 0u);
  r.Common = 0;
  for (size_t i = 0; i < config_.Common_Len; ++i) r.Common = static_cast<uint16_t>(r.Common | asdu[at++] << (8 * i));
  at = header;
  r.Ioa = 0;
  for (size_t i = 0; i < config_.Ioa_Len && at < asdu.size(); ++i) r.Ioa |= uint32_t{asdu[at++]} << (8 * i);
  r.Info.assign(asdu.begin() + static_cast<long>(at), asdu.end());
  return true;
}

std::vector<std::vector<uint8_t>> Station_Asdus::Answers(const Slave_Request& r, const std::vector<Slave_Point>& points,
                                                         const std::map<uint32_t, uint8_t>& counter_causes) const {
  std::vector<std::vector<uint8_t>> out;
  if (r.Cause != 6) return out;
  auto echo = [&](uint8_t cause) {
    std::vector<uint8_t> a = Header(r.Type, 1, cause);
    Put_Ioa(a, r.Ioa);
    a.insert(a.end(), r.Info.begin(), r.Info.end());
    out.push_back(a);
  };
  switch (r.Type) {
    case 100: {
      echo(7);
      std::map<uint8_t, std::vector<Slave_Point>> by_type;
      for (const Slave_Point& p : points) by_type[p.Type].push_back(p);
      for (auto& [type, group] : by_type)
        for (auto& a : Points_Asdus(type, 20, group)) out.push_back(std::move(a));
      echo(10);
      break;
    }
    case 101: {
      echo(7);
      std::map<std::pair<uint8_t, uint8_t>, std::vector<Slave_Point>> by_type_and_cause;
      for (const Slave_Point& p : points) {
        if (Base_Type(p.Type) != 15) continue;
        const auto cause = counter_causes.find(p.Ioa);
        by_type_and_cause[{p.Type, cause == counter_causes.end() ? uint8_t{37} : cause->second}].push_back(p);
      }
      for (auto& [key, group] : by_type_and_cause)
        for (auto& a : Points_Asdus(key.first, key.second, group)) out.push_back(std::move(a));
      echo(10);
      break;
    }
    case 103:
    case 105:
      echo(7);
      break;
    case 45:
    case 46:
    case 48: {
      echo(7);
      const uint8_t octet = r.Type == 48 ? (r.Info.size() > 2 ? r.Info[2] : 0) : (r.Info.empty() ? 0 : r.Info[0]);
      if ((octet & 0x80) == 0) echo(10);  // executed: the termination follows
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace testing_support
