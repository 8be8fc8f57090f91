#include "concentrator/iec_master/monitor_handlers.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/iec_element_types.h"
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

// What one element says, before it meets its object: its row, the value
// and quality its codec read, and its time tag.
struct Element_Reading {
  const Iec_Element_Type* Row = nullptr;
  Iec_Element_Value Element;
  std::optional<TTimeTag> Time;
  Short_Tag_Fit Fit = Short_Tag_Fit::Within_Window;  // of a CP24 tag's hour
};

bool Is_Point(Iec_Element e) { return e == Iec_Element::Single_Point || e == Iec_Element::Double_Point; }

// `received`: the local time the element arrived, which completes a CP24
// tag.
std::optional<Element_Reading> Read_Element_Of(uint8_t type, std::span<const uint8_t> body,
                                               const platform::TSystemTime& received) {
  Element_Reading e;
  e.Row = Iec_Type_Row(type);
  if (!e.Row) return std::nullopt;
  platform::ByteReader r(body);
  const auto octets = r.Take(e.Row->Octets);
  if (!octets) return std::nullopt;
  const auto element = Read_Element(*e.Row, *octets);
  if (!element) return std::nullopt;
  e.Element = *element;
  if (e.Row->Tag == Iec_Tag::Cp24) {
    const auto t = r.Take(Cp24_Length);
    if (!t) return std::nullopt;
    e.Time = Read_Cp24_Time(t->first<Cp24_Length>(), received, &e.Fit);
  } else if (e.Row->Tag == Iec_Tag::Cp56) {
    const auto t = r.Take(Cp56_Length);
    if (!t) return std::nullopt;
    e.Time = Read_Cp56_Time(t->first<Cp56_Length>());
  }
  return e;
}

double Power_Of_Ten(unsigned d) { return std::pow(10.0, d); }
unsigned Scaled_Decimals(const TObjectRec& o) { return o.Decimal_Shift != 0 ? o.Decimal_Shift : o.Decimals; }

// The cause an element counts as (Iec_Station_Cause): a requested element
// with its full time tag is the station's event. It is handed to the store
// with the station's own cause, which the store reads by the same rule.
uint8_t Event_Cause(const Decoded_Value& r) { return Iec_Station_Cause(r.Cause, r.Full_Time_Tag); }

// What every element of the ASDU shares on its way into the image: the
// type it arrived as, its quality and its time.
Decoded_Value Element_Record(const Asdu_Context& asdu, int32_t n, const Element_Reading& e, const TTimeTag& time) {
  Decoded_Value r;
  r.Object = n;
  r.Type = e.Row->Type;
  r.Quality = e.Element.Quality;
  r.Time = time;
  r.Cause = asdu.Header.Cause;
  r.Full_Time_Tag = e.Row->Tag == Iec_Tag::Cp56;
  r.Interrogation_Running = asdu.State.Ctl[asdu.Slot].Gi_Running != 0;
  return r;
}

// An event of a time-tagged indication ("S") for the Sarvo image, stamped
// with the element's time.
std::optional<TSarvoEventRec> Indication_Event(const TObjectRec& o, const TTimeTag& t, double value, uint8_t cause) {
  if (o.Routing != TRoutingCode::Iec_To_Svx) return std::nullopt;
  if (!(Is_Event_Cause(cause) || cause == iec_cot::Activation_Con)) return std::nullopt;
  const uint8_t point = Sarvo_Event_Point(o.Upper_Address);
  const uint8_t code = point == 0 ? 255 : static_cast<uint8_t>(value > 1 ? point - 1 : point + 31);
  return Sarvo_Event_Stamp(code, t.Year, t.Month, t.Day, t.Hour, static_cast<uint8_t>(t.Minute & 0x3F), t.Msec);
}

// A station whose every spontaneous message is an event (its controller's
// variant 4, of its PROT_VER).
bool Variant_4(const Asdu_Context& asdu) { return asdu.Thread.Controller(asdu.Slot).Prot_Variant == 4; }

// A single or double point. The image keeps both as 1 off, 2 on (a double
// point's 0 and 3 as they are), so an inversion swaps 1 and 2 (and 0 and
// 3). An object typed a single or double point takes the station's point
// as that type, with the station's time tag.
Decoded_Value Indication_Record(const Asdu_Context& asdu, int32_t n, const Element_Reading& e, const TTimeTag& time) {
  const TObjectRec& o = Object_At(n);
  const bool timed = e.Time.has_value();
  Decoded_Value r = Element_Record(asdu, n, e, time);
  const uint8_t cause = Event_Cause(r);
  double v = o.Inversion ? 3 - e.Element.Value : e.Element.Value;
  if (o.Object_Type == TObjectType::BI_SGL || o.Object_Type == TObjectType::BI_SGL_R) {
    r.Type = Iec_Type_Of(Iec_Element::Single_Point, e.Row->Tag);
    if (e.Row->Element == Iec_Element::Double_Point && (v == 0 || v == 3)) {
      v = 1;
      r.Quality |= Quality_Invalid;
    }
  } else if (o.Object_Type == TObjectType::BI_DBL || o.Object_Type == TObjectType::BI_DBL_R) {
    r.Type = Iec_Type_Of(Iec_Element::Double_Point, e.Row->Tag);
  }
  // Which of a station's points are events of their own, whatever they
  // change, is the store's policy: a station of variant 4 has a kind of
  // its own (Iec_Event).
  r.Element = Variant_4(asdu) ? Element_Kind::Iec_Point_Variant_4 : Element_Kind::Iec_Point;
  r.Value = v;
  if (timed) r.Sarvo_Event = Indication_Event(o, time, v, cause);
  return r;
}

// Measured values: normalised, scaled, float, step positions, counters.
Decoded_Value Measurand_Record(const Asdu_Context& asdu, int32_t n, const Element_Reading& e, const TTimeTag& time) {
  const TObjectRec& o = Object_At(n);
  Decoded_Value r = Element_Record(asdu, n, e, time);
  const double value = e.Element.Value;
  switch (e.Row->Element) {
    case Iec_Element::Normalised:
    case Iec_Element::Normalised_No_Quality:
      r.Element = asdu.Thread.Controller(asdu.Slot).Prot_Ver == 12 ? Element_Kind::Iec_Normalised_Variant_12
                                                                   : Element_Kind::Iec_Normalised;
      r.Value = value;
      r.Engineering = Scale_Normalised(o, value);
      r.Sarvo_Value = Normalised_Sarvo_Word(o, static_cast<int32_t>(value * 32768));
      break;
    case Iec_Element::Scaled:
      r.Element = Element_Kind::Iec_Scaled;
      r.Value = value;
      r.Engineering = value / Power_Of_Ten(Scaled_Decimals(o));
      break;
    case Iec_Element::Short_Float: {
      r.Element = Element_Kind::Iec_Float;
      double f = value;
      if (!std::isfinite(f)) {
        f = 0;
        r.Quality = Quality_Invalid;
      } else if (o.Decimal_Shift > 0) {
        f /= Power_Of_Ten(o.Decimal_Shift);
      }
      r.Value = f;
      break;
    }
    case Iec_Element::Step_Position:
      r.Element = Element_Kind::Iec_Step;
      r.Value = value;
      break;
    default:  // integrated totals: the count, 0 .. 2^32 - 1
      r.Element = Element_Kind::Iec_Counter;
      r.Value = Counter_Value(o, value);
      r.Sarvo_Value = static_cast<uint32_t>(value);
      break;
  }
  return r;
}

// Bit `Command_Qualifier` of a bitstring, for an object of type BI_BIT_S: a
// single point with the string's time tag. Nothing for a bit a 32-bit
// string has not.
std::optional<Decoded_Value> Bitstring_Bit_Record(const Asdu_Context& asdu, int32_t n, const Element_Reading& e,
                                                  const TTimeTag& time) {
  const TObjectRec& o = Object_At(n);
  if (o.Command_Qualifier < 0 || o.Command_Qualifier > 31) {
    // Shifting by it would be undefined.
    asdu.Thread.Log("IEC bitstring bit " + std::to_string(o.Command_Qualifier) + " of object " + std::to_string(o.Id) +
                        " is no bit of a 32-bit string (0 to 31): the object takes no value from " +
                        Station_Name(asdu.Thread.Channel(), asdu.Thread.Controller(asdu.Slot)),
                    0, 0);
    return std::nullopt;
  }
  const auto bit = static_cast<unsigned>(o.Command_Qualifier);
  const auto bits = static_cast<uint32_t>(e.Element.Value);
  Decoded_Value r = Element_Record(asdu, n, e, time);
  r.Element = Element_Kind::Iec_Bitstring_Bit;
  r.Value = (((bits >> bit) & 1u) ^ (o.Inversion ? 1u : 0u)) + 1;
  r.Type = Iec_Type_Of(Iec_Element::Single_Point, e.Row->Tag);
  // The string's overflow bit is none of a single point's.
  r.Quality = static_cast<uint16_t>(r.Quality & ~Quality_Overflow);
  return r;
}

// An element kept whole, its bits as the station sent them: a bitstring
// (on any binary object but a bit's), packed single points, a protection
// equipment's event.
Decoded_Value Bits_Record(const Asdu_Context& asdu, int32_t n, const Element_Reading& e, const TTimeTag& time) {
  Decoded_Value r = Element_Record(asdu, n, e, time);
  r.Element = Element_Kind::Iec_Bits;
  r.Value = e.Element.Value;
  return r;
}

// The element's record for object n; nullopt when the element feeds it
// nothing.
std::optional<Decoded_Value> Element_Of(const Asdu_Context& asdu, int32_t n, std::span<const uint8_t> body) {
  const platform::TSystemTime local = Local_Time_Now();
  const auto e = Read_Element_Of(asdu.Header.Type, body, local);
  if (!e) return std::nullopt;  // the walk hands over whole elements only
  Note_Short_Tag_Fit(asdu, e->Fit);
  const TTimeTag time = e->Time ? *e->Time : Local_Time_Tag(local, Time_Source_Local);
  switch (e->Row->Element) {
    case Iec_Element::Single_Point:
    case Iec_Element::Double_Point:
      return Indication_Record(asdu, n, *e, time);
    case Iec_Element::Bitstring:
      if (Object_At(n).Object_Type == TObjectType::BI_BIT_S) return Bitstring_Bit_Record(asdu, n, *e, time);
      return Bits_Record(asdu, n, *e, time);
    case Iec_Element::Protection_Event:
    case Iec_Element::Packed_Start_Events:
    case Iec_Element::Packed_Output_Circuit:
    case Iec_Element::Packed_Single_Points:
      return Bits_Record(asdu, n, *e, time);
    default:
      return Measurand_Record(asdu, n, *e, time);
  }
}

}  // namespace

double Scale_Normalised(const TObjectRec& o, double nva) {
  const double min = o.Scale_Min;
  const double max = o.Scale_Max;
  if (o.Scale_Min >= 0) return min + (max - min) * nva;
  return min + (max - min) * (nva + 1) / 2;
}

double Counter_Value(const TObjectRec& o, double count) {
  double v = o.Scale_Max > 0 ? count / static_cast<double>(o.Scale_Max) : count;
  v += o.Scale_Min;
  const double limit = o.Digits == 0 ? 1e9 : Power_Of_Ten(o.Digits);
  // The remainder keeps the sign: a value below zero, however far (a
  // negative offset), comes back from the top of the range. A tiny
  // negative remainder rounds up to the limit itself, which is the
  // counter's 0. A range of ten digits or more holds every count of 32
  // bits as it is.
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
                  "from " + Station_Name(asdu.Thread.Channel(), asdu.Thread.Controller(asdu.Slot)),
                  0, 0);
}

void Decode_Monitor_Element(const Asdu_Context& asdu, int32_t n, std::span<const uint8_t> body) {
  if (n < 1 || n > Object_Count) return;
  const auto on = Element_Of(asdu, n, body);
  if (!on) return;
  Value_Batch& batch = asdu.Thread.Values();
  batch.Add(*on);
  // A momentary object records each ON followed at once by an OFF; an ON
  // that was not stored takes its OFF with it.
  const Iec_Element element = Iec_Element_Of(asdu.Header.Type);
  if (!Is_Momentary(Object_At(n).Object_Type) || !Is_Point(element)) return;
  std::array<uint8_t, 8> second{};
  std::copy(body.begin(), body.end(), second.begin());
  if (element == Iec_Element::Single_Point && (second[0] & 0x01) == 1) second[0] = static_cast<uint8_t>(second[0] - 1);
  if (element == Iec_Element::Double_Point && (second[0] & 0x03) == 2) second[0] = static_cast<uint8_t>(second[0] - 1);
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
