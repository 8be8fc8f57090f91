#include "concentrator/iec_master/monitor_handlers.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/iec_element_lengths.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/image/value_store.h"
#include "concentrator/settings/settings.h"
#include "platform/byte_reader.h"
#include "platform/text_helpers.h"

namespace conc {

using namespace iec_type;

namespace {

bool Is_Single_Point(uint8_t t) { return t == M_SP_NA_1 || t == M_SP_TA_1 || t == M_SP_TB_1; }
bool Is_Double_Point(uint8_t t) { return t == M_DP_NA_1 || t == M_DP_TA_1 || t == M_DP_TB_1; }

// What one element says, before it meets its object.
struct Element_Value {
  int32_t Raw = 0;         // SPI, DPI, VTI value, NVA, SVA, counter
  uint32_t Bits = 0;       // BSI, first octet the most significant
  float Real = 0;          // short float
  uint16_t Quality = 0;    // the quality octet as received
  uint8_t Vti_Transient = 0;
  std::optional<TTimeTag> Time;
  Short_Tag_Fit Fit = Short_Tag_Fit::Within_Window;  // of a CP24 tag's hour
};

// `received`: the local time the element arrived, which completes a CP24
// tag.
std::optional<Element_Value> Read_Element(uint8_t type, std::span<const uint8_t> body,
                                          const platform::TSystemTime& received) {
  platform::ByteReader r(body);
  Element_Value e;
  auto u8 = [&] { return r.Byte(); };
  if (Is_Single_Point(type) || Is_Double_Point(type)) {
    const auto b = u8();
    if (!b) return std::nullopt;
    e.Raw = Is_Single_Point(type) ? (*b & 0x01) : (*b & 0x03);
    e.Quality = static_cast<uint8_t>(*b & (Is_Single_Point(type) ? 0xFE : 0xFC));
  } else if (type == M_ST_NA_1 || type == M_ST_TA_1 || type == M_ST_TB_1) {
    const auto v = u8();
    const auto q = u8();
    if (!v || !q) return std::nullopt;
    e.Raw = (*v & 0x40) ? static_cast<int32_t>(*v & 0x7F) - 128 : (*v & 0x7F);  // signed 7 bits
    e.Vti_Transient = (*v & 0x80) ? 1 : 0;
    e.Quality = static_cast<uint16_t>(*q | (e.Vti_Transient ? 0x04 : 0));
  } else if (type == M_BO_NA_1 || type == M_BO_TA_1 || type == M_BO_TB_1) {
    const auto b = r.Take(4);
    const auto q = u8();
    if (!b || !q) return std::nullopt;
    e.Bits = (uint32_t{(*b)[0]} << 24) | (uint32_t{(*b)[1]} << 16) | (uint32_t{(*b)[2]} << 8) | (*b)[3];
    e.Quality = static_cast<uint8_t>(*q & 0xFE);
  } else if (type == M_ME_NA_1 || type == M_ME_TA_1 || type == M_ME_TD_1 || type == M_ME_NB_1 || type == M_ME_TB_1 ||
             type == M_ME_TE_1) {
    const auto v = r.Little_Endian(2);
    const auto q = u8();
    if (!v || !q) return std::nullopt;
    e.Raw = static_cast<int16_t>(*v);
    e.Quality = *q;
  } else if (type == M_ME_NC_1 || type == M_ME_TC_1 || type == M_ME_TF_1) {
    const auto v = r.Little_Endian(4);
    const auto q = u8();
    if (!v || !q) return std::nullopt;
    const uint32_t bits = *v;
    std::memcpy(&e.Real, &bits, sizeof e.Real);
    e.Quality = *q;
  } else if (type == M_IT_NA_1 || type == M_IT_TA_1 || type == M_IT_TB_1) {
    const auto v = r.Little_Endian(4);
    const auto q = u8();
    if (!v || !q) return std::nullopt;
    e.Raw = static_cast<int32_t>(*v);
    e.Quality = *q;
  } else {
    return std::nullopt;
  }
  if (Has_Cp24_Time(type)) {
    const auto t = r.Take(Cp24_Length);
    if (!t) return std::nullopt;
    e.Time = Read_Cp24_Time(t->first<Cp24_Length>(), received, &e.Fit);
  } else if (Has_Cp56_Time(type)) {
    const auto t = r.Take(Cp56_Length);
    if (!t) return std::nullopt;
    e.Time = Read_Cp56_Time(t->first<Cp56_Length>());
  }
  return e;
}

double Power_Of_Ten(unsigned d) { return std::pow(10.0, d); }
unsigned Scaled_Decimals(const TObjectRec& o) { return o.Decimal_Shift != 0 ? o.Decimal_Shift : o.Decimals; }

// The kind a slot keeps of an element's type: bitstrings as single points.
uint8_t Slot_Kind(uint8_t type) { return type == M_BO_NA_1 ? M_SP_NA_1 : type == M_BO_TA_1 ? M_SP_TA_1 : type; }

// The cause an element counts as (Iec_Station_Cause): a requested element
// with its full time tag is the station's event. It is handed to the store
// with the station's own cause, which the store reads by the same rule.
uint8_t Event_Cause(const Decoded_Value& r) { return Iec_Station_Cause(r.Cause, r.Full_Time_Tag); }

// What every element of the ASDU shares on its way into the image.
Decoded_Value Element_Record(const Asdu_Context& asdu, int32_t n, const Element_Value& e, const TTimeTag& time) {
  Decoded_Value r;
  r.Object = n;
  r.Quality = e.Quality;
  r.Time = time;
  r.Cause = asdu.Header.Cause;
  r.Full_Time_Tag = Has_Cp56_Time(asdu.Header.Type);
  r.Interrogation_Running = asdu.State.Ctl[asdu.Slot].Gi_Running != 0;
  return r;
}

// An event of a time-tagged indication ("S") for the Sarvo image, stamped
// with the element's time.
std::optional<TSarvoEventRec> Indication_Event(const TObjectRec& o, const TTimeTag& t, double value, uint8_t cause) {
  if (o.Routing != TRoutingCode::Iec_To_Svx) return std::nullopt;
  if (!(Is_Event_Cause(cause) || cause == iec_cot::Activation_Con)) return std::nullopt;
  const auto point = static_cast<uint8_t>(o.Upper_Address & 0xFF);
  const uint8_t code = point == 0 ? 255 : static_cast<uint8_t>(value > 1 ? point - 1 : point + 31);
  return Sarvo_Event_Stamp(code, t.Year, t.Month, t.Day, t.Hour, static_cast<uint8_t>(t.Minute & 0x3F), t.Msec);
}

// A station whose every spontaneous message is an event (its controller's
// variant 4, of its PROT_VER).
bool Variant_4(const Asdu_Context& asdu) { return asdu.Thread.Controller(asdu.Slot).Prot_Variant == 4; }

Decoded_Value Indication_Record(const Asdu_Context& asdu, int32_t n, const Element_Value& e, const TTimeTag& time) {
  const TObjectRec& o = Object_At(n);
  const uint8_t type = asdu.Header.Type;
  const bool single = Is_Single_Point(type);
  const bool timed = e.Time.has_value();
  Decoded_Value r = Element_Record(asdu, n, e, time);
  const uint8_t cause = Event_Cause(r);
  double v = single ? ((e.Raw ^ (o.Inversion ? 1 : 0)) + 1) : (e.Raw ^ (o.Inversion ? 3 : 0));
  r.Type = Slot_Kind(type);
  if (o.Object_Type == TObjectType::BI_SGL || o.Object_Type == TObjectType::BI_SGL_R) {
    r.Type = timed ? M_SP_TA_1 : M_SP_NA_1;
    if (!single && (v == 0 || v == 3)) {
      v = 1;
      r.Quality |= Quality_Invalid;
    }
  } else if (o.Object_Type == TObjectType::BI_DBL || o.Object_Type == TObjectType::BI_DBL_R) {
    r.Type = timed ? M_DP_TA_1 : M_DP_NA_1;
  }
  // Which of a station's points are events of their own, whatever they
  // change, is the store's policy: a station of variant 4 has a kind of
  // its own (Iec_Event).
  r.Element = Variant_4(asdu) ? Element_Kind::Iec_Point_Variant_4 : Element_Kind::Iec_Point;
  r.Value = v;
  r.Event = Is_Event_Cause(cause);
  if (timed) r.Sarvo_Event = Indication_Event(o, time, v, cause);
  return r;
}

// Measured values: normalised, scaled, float, step positions, counters.
Decoded_Value Measurand_Record(const Asdu_Context& asdu, int32_t n, const Element_Value& e, const TTimeTag& time) {
  const TObjectRec& o = Object_At(n);
  const uint8_t type = asdu.Header.Type;
  Decoded_Value r = Element_Record(asdu, n, e, time);
  r.Type = Slot_Kind(type);
  switch (type) {
    case M_ME_NA_1: case M_ME_TA_1: case M_ME_TD_1:
      r.Element = asdu.Thread.Controller(asdu.Slot).Prot_Ver == 12 ? Element_Kind::Iec_Normalised_Variant_12
                                                                   : Element_Kind::Iec_Normalised;
      r.Value = Nva_Value(static_cast<int16_t>(e.Raw));
      r.Engineering = Scale_Normalised(o, r.Value);
      r.Sarvo_Value = Normalised_Sarvo_Word(o, e.Raw);
      break;
    case M_ME_NB_1: case M_ME_TB_1: case M_ME_TE_1:
      r.Element = Element_Kind::Iec_Scaled;
      r.Value = e.Raw;
      r.Engineering = e.Raw / Power_Of_Ten(Scaled_Decimals(o));
      break;
    case M_ME_NC_1: case M_ME_TC_1: case M_ME_TF_1: {
      r.Element = Element_Kind::Iec_Float;
      double f = e.Real;
      if (!std::isfinite(f)) {
        f = 0;
        r.Quality = Quality_Invalid;
      } else if (o.Decimal_Shift > 0) {
        f /= Power_Of_Ten(o.Decimal_Shift);
      }
      r.Value = f;
      break;
    }
    case M_ST_NA_1: case M_ST_TA_1: case M_ST_TB_1:
      r.Element = Element_Kind::Iec_Step;
      r.Value = e.Raw;
      break;
    default:  // integrated totals
      r.Element = Element_Kind::Iec_Counter;
      r.Value = Counter_Value(o, e.Raw);
      r.Sarvo_Value = static_cast<uint32_t>(e.Raw);
      break;
  }
  return r;
}

// Bit `Command_Qualifier` of a bitstring, for objects of type BI_BIT_S;
// nullopt for any other object, and for a bit a 32-bit string has not.
std::optional<Decoded_Value> Bitstring_Record(const Asdu_Context& asdu, int32_t n, const Element_Value& e,
                                              const TTimeTag& time) {
  const TObjectRec& o = Object_At(n);
  if (o.Object_Type != TObjectType::BI_BIT_S) return std::nullopt;
  if (o.Command_Qualifier < 0 || o.Command_Qualifier > 31) {
    // Shifting by it would be undefined.
    asdu.Thread.Log("IEC bitstring bit number out of range (object id, bit) :", o.Id, o.Command_Qualifier);
    return std::nullopt;
  }
  const auto bit = static_cast<unsigned>(o.Command_Qualifier);
  Decoded_Value r = Element_Record(asdu, n, e, time);
  r.Element = Element_Kind::Iec_Bitstring_Bit;
  r.Value = (((e.Bits >> bit) & 1u) ^ (o.Inversion ? 1u : 0u)) + 1;
  r.Type = Slot_Kind(asdu.Header.Type);
  return r;
}

// The element's record for object n; nullopt when the element feeds it
// nothing.
std::optional<Decoded_Value> Element_Of(const Asdu_Context& asdu, int32_t n, std::span<const uint8_t> body) {
  const uint8_t type = asdu.Header.Type;
  const platform::TSystemTime local = Local_Time_Now();
  const auto e = Read_Element(type, body, local);
  if (!e) return std::nullopt;  // the walk hands over whole elements only
  Note_Short_Tag_Fit(asdu, e->Fit);
  const TTimeTag time = e->Time ? *e->Time : Local_Time_Tag(local, Time_Source_Local);
  if (Is_Single_Point(type) || Is_Double_Point(type)) return Indication_Record(asdu, n, *e, time);
  if (type == M_BO_NA_1 || type == M_BO_TA_1 || type == M_BO_TB_1) return Bitstring_Record(asdu, n, *e, time);
  return Measurand_Record(asdu, n, *e, time);
}

}  // namespace

double Scale_Normalised(const TObjectRec& o, double nva) {
  const double min = o.Scale_Min;
  const double max = o.Scale_Max;
  if (o.Scale_Min >= 0) return min + (max - min) * nva;
  return min + (max - min) * (nva + 1) / 2;
}

double Counter_Value(const TObjectRec& o, int32_t counter) {
  double v = o.Scale_Max > 0 ? counter / static_cast<double>(o.Scale_Max) : counter;
  v += o.Scale_Min;
  const double limit = o.Digits == 0 ? 1e9 : Power_Of_Ten(o.Digits);
  // The remainder keeps the sign of the count: a count below zero, however
  // far (INT32_MIN, a negative offset), comes back from the top of the
  // range. A tiny negative remainder rounds up to the limit itself, which
  // is the counter's 0.
  v = std::fmod(v, limit);
  if (v < 0) v += limit;
  if (v >= limit) v = 0;
  return v;
}

uint32_t Normalised_Sarvo_Word(const TObjectRec& o, int32_t nva) {
  return static_cast<uint32_t>(o.Scale_Min >= 0 ? std::max(nva, 0) / 8 : (nva + 32768) / 16);
}

void Note_Short_Tag_Fit(const Asdu_Context& asdu, Short_Tag_Fit fit) {
  if (fit != Short_Tag_Fit::Guessed) return;
  uint8_t& logged = asdu.State.Ctl[asdu.Slot].Short_Tag_Guess_Logged;
  if (logged) return;
  logged = 1;
  asdu.Thread.Log("IEC short time tag dated by a guess (the station's clock far ahead, or an event that late), "
                  "controller :",
                  asdu.Thread.Controller(asdu.Slot).Number, 0);
}

void Decode_Monitor_Element(const Asdu_Context& asdu, int32_t n, std::span<const uint8_t> body) {
  if (n < 1 || n > Object_Count) return;
  const auto on = Element_Of(asdu, n, body);
  if (!on) return;
  Value_Batch& batch = asdu.Thread.Values();
  batch.Add(*on);
  // A momentary object records each ON followed at once by an OFF; an ON
  // that was not stored takes its OFF with it.
  const uint8_t type = asdu.Header.Type;
  if (!Is_Momentary(Object_At(n).Object_Type) || !(Is_Single_Point(type) || Is_Double_Point(type))) return;
  std::array<uint8_t, 8> second{};
  std::copy(body.begin(), body.end(), second.begin());
  if (Is_Single_Point(type) && (second[0] & 0x01) == 1) second[0] = static_cast<uint8_t>(second[0] - 1);
  if (Is_Double_Point(type) && (second[0] & 0x03) == 2) second[0] = static_cast<uint8_t>(second[0] - 1);
  auto off = Element_Of(asdu, n, std::span<const uint8_t>(second.data(), body.size()));
  if (!off) return;
  off->Element = on->Element == Element_Kind::Iec_Point_Variant_4 ? Element_Kind::Iec_Momentary_Off_Variant_4
                                                                   : Element_Kind::Iec_Momentary_Off;
  batch.Add(*off);
}

void Store_Monitor_Element(const Asdu_Context& asdu, int32_t n, std::span<const uint8_t> body) {
  Decode_Monitor_Element(asdu, n, body);
  asdu.Thread.Values().Store_Unless_Held();
}

}  // namespace conc
