#include "concentrator/iec_master/monitor_handlers.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/iec_element_lengths.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/settings/settings.h"
#include "platform/byte_reader.h"
#include "platform/text_helpers.h"

namespace conc {

using namespace iec_type;

namespace {

bool Is_Event_Cause(uint8_t cause) { return cause == 3 || cause == 11 || cause == 12; }
bool Is_Single_Point(uint8_t t) { return t == M_SP_NA_1 || t == M_SP_TA_1 || t == M_SP_TB_1; }
bool Is_Double_Point(uint8_t t) { return t == M_DP_NA_1 || t == M_DP_TA_1 || t == M_DP_TB_1; }
bool Is_Momentary(TObjectType t) {
  return t == TObjectType::BI_RO || t == TObjectType::BI_RO_NG || t == TObjectType::BI_SGL_R ||
         t == TObjectType::BI_DBL_R;
}

// What one element says, before it meets its object.
struct Element_Value {
  int32_t Raw = 0;         // SPI, DPI, VTI value, NVA, SVA, counter
  uint32_t Bits = 0;       // BSI, first octet the most significant
  float Real = 0;          // short float
  uint16_t Quality = 0;    // the quality octet as received
  uint8_t Vti_Transient = 0;
  std::optional<TTimeTag> Time;
};

std::optional<Element_Value> Read_Element(uint8_t type, std::span<const uint8_t> body, const TRtuDate& rtu,
                                          const platform::TSystemTime& local) {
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
    e.Time = Read_Cp24_Time(t->first<Cp24_Length>(), rtu, local);
  } else if (Has_Cp56_Time(type)) {
    const auto t = r.Take(Cp56_Length);
    if (!t) return std::nullopt;
    e.Time = Read_Cp56_Time(t->first<Cp56_Length>());
  }
  return e;
}

// The quality descriptor that an integrated total's sequence octet stands
// for: its invalid (0x80) and adjusted (0x40) flags in their places, its
// carry (0x20) as an overflow. The low five bits count the readings and say
// nothing about the value.
uint16_t Counter_Quality(uint16_t sequence_octet) {
  uint16_t q = sequence_octet & (Quality_Invalid | Quality_Not_Topical);
  if (sequence_octet & 0x20) q |= Quality_Overflow;
  return q;
}

// What must happen once the image lock is released.
struct After_Store {
  TServerFrame Frame;
  std::string Log;
};

double Power_Of_Ten(unsigned d) { return std::pow(10.0, d); }
unsigned Scaled_Decimals(const TObjectRec& o) { return o.Decimal_Shift != 0 ? o.Decimal_Shift : o.Decimals; }

bool Routed_To_Sarvo(const TObjectRec& o) { return o.Routing == TRoutingCode::Iec_To_Svx; }
uint8_t Sarvo_Address_Of(const TObjectRec& o) { return static_cast<uint8_t>(o.Upper_Controllers[1] & 0xFF); }
bool Sarvo_Address_Ok(const TObjectRec& o) {
  return o.Upper_Controllers[1] >= 1 && o.Upper_Controllers[1] <= Sarvo_Address_Count;
}

// A value of 2 or more (ON of a double point, ON of a single point stored
// as 2) clears the point; a smaller one sets it.
void Set_Sarvo_Status_Point(const TObjectRec& o, double value) {
  if (!Routed_To_Sarvo(o) || !Sarvo_Address_Ok(o) || o.Upper_Address < 1 || o.Upper_Address > Sarvo_Point_Count) return;
  const auto point = static_cast<uint8_t>(o.Upper_Address);
  if (value >= 2)
    Clear_Sarvo_Point(Sarvo_Address_Of(o), point, false);
  else
    Set_Sarvo_Point(Sarvo_Address_Of(o), point, false);
}

void Set_Sarvo_Analog(const TObjectRec& o, uint16_t value) {
  if (Routed_To_Sarvo(o)) conc::Set_Sarvo_Analog(o.Upper_Controllers[1], o.Upper_Address, value);
}

// A scaled value on the Sarvo 12-bit scale, 0..4095.
std::optional<uint16_t> Sarvo_Scale(const TObjectRec& o, double value) {
  if (o.Scale_Max == o.Scale_Min) return std::nullopt;
  const double v = (value - o.Scale_Min) * 4095.0 / (static_cast<double>(o.Scale_Max) - o.Scale_Min);
  if (!(v > 0)) return uint16_t{0};  // below the range, or no number
  return static_cast<uint16_t>(std::min(v, 4095.0));
}

// An event of a time-tagged indication ("S") stamped with the controller's
// date and the element's minute and milliseconds.
void Add_Indication_Event(const TObjectRec& o, const TTimeTag& t, const TRtuDate& rtu, double value, uint8_t cause) {
  if (!Routed_To_Sarvo(o) || !Sarvo_Address_Ok(o)) return;
  if (!(cause == 3 || cause == 7 || cause == 11 || cause == 12)) return;
  const auto point = static_cast<uint8_t>(o.Upper_Address & 0xFF);
  const uint8_t code = point == 0 ? 255 : static_cast<uint8_t>(value > 1 ? point - 1 : point + 31);
  Add_Sarvo_Event_Stamped(Sarvo_Address_Of(o), Sarvo_Event_Stamp(code, rtu.Year, rtu.Month, rtu.Day, rtu.Hour,
                                                                 static_cast<uint8_t>(t.Minute & 0x3F), t.Msec));
}

// The kind a slot keeps of an element's type: bitstrings as single points.
uint8_t Slot_Kind(uint8_t type) { return type == M_BO_NA_1 ? M_SP_NA_1 : type == M_BO_TA_1 ? M_SP_TA_1 : type; }

// Starts the new slot: type, cause and time tag; the caller fills value
// and quality. Returns the slot.
uint8_t Open_Slot(const ImageLock& lock, TObjectRec& o, uint8_t type, uint8_t cause, const TTimeTag& time,
                  bool& all_full) {
  const uint8_t s = Next_Value_Slot(lock, o, all_full);
  const uint8_t kind = Slot_Kind(type);
  o.Value_Type = kind;
  o.Slot_Type[s] = kind;
  o.Slot_Cause[s] = cause;
  o.Times[s] = time;
  return s;
}

void Close_Slot(const ImageLock& lock, TObjectRec& o, int32_t n, bool all_full) {
  Set_Object_Valid(lock, o, 1);
  Mark_Object_For_Upper_Channels(lock, o);
  o.Changed = 1;
  // Only objects retransmitted to IEC upper channels go into the event ring.
  if (o.Routing == TRoutingCode::Iec_To_Iec) Queue_Change(lock, n, all_full);
}

void Store_Indication(const ImageLock& lock, const Asdu_Context& asdu, int32_t n, const Element_Value& e,
                      const TTimeTag& time, After_Store& out) {
  TObjectRec& o = Object_At(n);
  const uint8_t type = asdu.Header.Type;
  const uint8_t cause = asdu.Header.Cause;
  const TControllerRec& c = asdu.Thread.Controller(asdu.Slot);
  const bool single = Is_Single_Point(type);
  const bool timed = e.Time.has_value();
  double v = single ? ((e.Raw ^ (o.Inversion ? 1 : 0)) + 1) : (e.Raw ^ (o.Inversion ? 3 : 0));
  uint16_t q = e.Quality;
  const uint8_t current = o.Slot;
  const double old_value = o.Values[current];
  const bool was_valid = o.Valid != 0;

  bool all_full = false;
  const uint8_t s = Open_Slot(lock, o, type, cause, time, all_full);
  uint16_t status;
  const bool quality_good = (q & 0xC0) == 0;
  if (cause == 3 && c.Prot_Variant == 4 && quality_good) {
    status = Status_Spontaneous;
  } else {
    o.Slot_Cause[s] = 1;
    status = 0;
  }
  if (o.Object_Type == TObjectType::BI_SGL || o.Object_Type == TObjectType::BI_SGL_R) {
    o.Value_Type = timed ? M_SP_TA_1 : M_SP_NA_1;
    o.Slot_Type[s] = o.Value_Type;
    if (!single && (v == 0 || v == 3)) {
      v = 1;
      q |= Quality_Invalid;
    }
  } else if (o.Object_Type == TObjectType::BI_DBL || o.Object_Type == TObjectType::BI_DBL_R) {
    o.Value_Type = timed ? M_DP_TA_1 : M_DP_NA_1;
    o.Slot_Type[s] = o.Value_Type;
  }
  if (was_valid && v != old_value) {
    if (quality_good) status |= Status_Spontaneous;
    o.Slot_Cause[s] = 3;
  }
  if (o.Object_Type == TObjectType::BI_NGI || o.Object_Type == TObjectType::BI_RO_NG) Objects_Write_Back_Request = 1;
  o.Values[s] = v;
  o.Slot_Quality[s] = q;
  if (cause < 20) ++o.Change_Count;
  Map_Quality_Flags(status, q);
  out.Frame = Build_Value_Frame(lock, 'D', status, n, true, static_cast<float>(v), s, true);
  o.Board_Value = static_cast<float>(v);
  Set_Board_State_From_Quality(lock, status, o);

  const bool on = single ? v == 2 : v > 1;
  bool outputs = true;
  if (o.Object_Type == TObjectType::BI_F && on) {
    if (o.Unacknowledged) {
      outputs = false;  // the alarm still waits for its acknowledgement
    } else if (Is_Event_Cause(cause)) {
      Acknowledge_Delay_Counter = 2;
      o.Unacknowledged = 1;
    }
  }
  if (outputs) {
    if (single || v == 1 || v == 2) Set_Sarvo_Status_Point(o, v);
    if (Is_Event_Cause(cause) || (status & Status_Spontaneous))
      Queue_Board_Command(lock, o, true, v);
    else if (!was_valid)
      Queue_Board_Command(lock, o, false, v);
    if (timed) Add_Indication_Event(o, time, asdu.State.Ctl[asdu.Slot].Rtu_Date, v, cause);
  }
  Close_Slot(lock, o, n, all_full);
}

// Measured values: normalised, scaled, float, step positions, counters.
void Store_Measurand(const ImageLock& lock, const Asdu_Context& asdu, int32_t n, const Element_Value& e,
                     const TTimeTag& time, After_Store& out) {
  TObjectRec& o = Object_At(n);
  const uint8_t type = asdu.Header.Type;
  const uint8_t cause = asdu.Header.Cause;
  const TControllerRec& c = asdu.Thread.Controller(asdu.Slot);
  const uint8_t current = o.Slot;
  uint16_t q = e.Quality;

  double stored = 0;  // what the value ring keeps
  double sent = 0;    // the converted value for the server and the boards
  bool counts_change = true;
  bool deadband_applies = false;
  uint16_t status = 0;
  bool counter = false;
  bool limits = true;
  const unsigned d = Scaled_Decimals(o);
  switch (type) {
    case M_ME_NA_1: case M_ME_TA_1: case M_ME_TD_1:
      stored = e.Raw / 32768.0;
      sent = Scale_Normalised(o, stored);
      deadband_applies = cause < 2 || cause == 3;
      break;
    case M_ME_NB_1: case M_ME_TB_1: case M_ME_TE_1:
      stored = e.Raw;
      sent = e.Raw / Power_Of_Ten(d);
      deadband_applies = cause < 2;
      break;
    case M_ME_NC_1: case M_ME_TC_1: case M_ME_TF_1: {
      double f = e.Real;
      if (!std::isfinite(f)) {
        f = 0;
        q = Quality_Invalid;
      } else if (o.Decimal_Shift > 0) {
        f /= Power_Of_Ten(o.Decimal_Shift);
      }
      stored = sent = f;
      counts_change = cause < 20;
      deadband_applies = cause < 2 || cause == 3;
      break;
    }
    case M_ST_NA_1: case M_ST_TA_1: case M_ST_TB_1:
      stored = sent = e.Raw;
      status = Is_Event_Cause(cause) ? Status_Spontaneous : 0;
      limits = false;
      break;
    default:  // integrated totals
      stored = sent = Counter_Value(o, e.Raw);
      counter = true;
      limits = false;
      break;
  }

  if (deadband_applies && o.Valid) {
    const double band = Measurand_Deadband(o, type, cause);
    if (std::fabs(stored - o.Values[current]) < band && q == o.Slot_Quality[current]) return;  // nothing new
  }

  bool all_full = false;
  const uint8_t s = Open_Slot(lock, o, type, cause, time, all_full);
  if (deadband_applies && o.Valid) o.Slot_Cause[s] = 3;
  o.Values[s] = stored;
  o.Slot_Quality[s] = q;
  if (counts_change) ++o.Change_Count;
  if (limits) status = Check_Limits(lock, o, o.Slot_Cause[s], static_cast<float>(sent));
  Map_Quality_Flags(status, counter ? Counter_Quality(q) : q);
  if (limits && std::fabs(sent) < o.Zero_Threshold) {
    sent = 0;
    status |= Status_Below_Zero_Threshold;
  }
  if ((type == M_ME_NA_1 || type == M_ME_TA_1 || type == M_ME_TD_1) && c.Prot_Ver == 12)
    status |= e.Time ? 0x6000 : 0x4000;
  out.Frame = Build_Value_Frame(lock, 'A', status, n, true, static_cast<float>(sent), s, true);
  o.Board_Value = static_cast<float>(sent);
  Set_Board_State_From_Quality(lock, status, o);

  if (Routed_To_Sarvo(o) && Sarvo_Address_Ok(o)) {
    if (type == M_ME_NA_1 || type == M_ME_TA_1 || type == M_ME_TD_1) {
      const int32_t nva = e.Raw;
      const int32_t v = o.Scale_Min >= 0 ? std::max(nva, 0) / 8 : (nva + 32768) / 16;
      Set_Sarvo_Analog(o, static_cast<uint16_t>(v));
    } else if (type == M_ME_NB_1 || type == M_ME_TB_1 || type == M_ME_TE_1 || type == M_ME_NC_1 || type == M_ME_TC_1 ||
               type == M_ME_TF_1) {
      if (auto v = Sarvo_Scale(o, sent)) Set_Sarvo_Analog(o, *v);
    } else if (Object_Class_Of_Type(type) == 60 && o.Upper_Address >= 1 && o.Upper_Address <= Sarvo_II_Count) {
      std::lock_guard sarvo(Sarvo_Mutex);
      Sarvo_II_Values[Sarvo_Address_Of(o)][static_cast<size_t>(o.Upper_Address)] = static_cast<uint32_t>(e.Raw);
    }
  }
  Close_Slot(lock, o, n, all_full);
}

// Bit `Command_Qualifier` of a bitstring, for objects of type BI_BIT_S.
void Store_Bitstring(const ImageLock& lock, const Asdu_Context& asdu, int32_t n, const Element_Value& e,
                     const TTimeTag& time, After_Store& out) {
  TObjectRec& o = Object_At(n);
  if (o.Object_Type != TObjectType::BI_BIT_S) return;  // other objects take nothing from a bitstring
  if (o.Command_Qualifier < 0 || o.Command_Qualifier > 31) {
    // A 32-bit string has no such bit; shifting by it would be undefined.
    out.Log = "IEC bitstring bit number out of range (object id, bit) :";
    return;
  }
  const uint8_t cause = asdu.Header.Cause;
  const double old_value = o.Values[o.Slot];
  const auto bit = static_cast<unsigned>(o.Command_Qualifier);
  const double v = (((e.Bits >> bit) & 1u) ^ (o.Inversion ? 1u : 0u)) + 1;
  Changed_Value change;
  change.Value = v;
  change.Type = Slot_Kind(asdu.Header.Type);
  change.Cause = cause;
  change.Quality = e.Quality;
  change.Time = &time;
  change.Count_Change = cause < 20 && v != old_value;
  // Only objects retransmitted to IEC upper channels go into the event ring.
  change.Queue = o.Routing == TRoutingCode::Iec_To_Iec;
  Store_Changed_Value(lock, n, change);
  Set_Object_Valid(lock, o, 1);
  o.Board_Value = static_cast<float>(v);
  Set_Sarvo_Status_Point(o, v);
}

// False when the element was not taken for this object: an interrogation
// answer that a spontaneous value of the same interrogation overtook.
bool Store_Once(const Asdu_Context& asdu, int32_t n, std::span<const uint8_t> body) {
  const uint8_t type = asdu.Header.Type;
  const uint8_t cause = asdu.Header.Cause;
  Iec_Controller_State& cs = asdu.State.Ctl[asdu.Slot];
  const platform::TSystemTime local = Local_Time();
  if (asdu.Thread.Controller(asdu.Slot).Prot_Ver == 1) Set_Rtu_Date_From_Local(cs.Rtu_Date, local);
  const auto e = Read_Element(type, body, cs.Rtu_Date, local);
  if (!e) return false;  // the walk hands over whole elements only
  const TTimeTag time = e->Time ? *e->Time : Local_Time_Tag(local, Time_Source_Local);

  After_Store out;
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_At(n);
    // A spontaneous value that came during the interrogation is newer than
    // the interrogation's answer for the same object.
    if (cause == 20 && o.Spontaneous_During_Gi) {
      o.Spontaneous_During_Gi = 0;
      return false;
    }
    if (cause != 20 && cs.Gi_Running) o.Spontaneous_During_Gi = 1;
    if (Is_Single_Point(type) || Is_Double_Point(type))
      Store_Indication(lock, asdu, n, *e, time, out);
    else if (type == M_BO_NA_1 || type == M_BO_TA_1 || type == M_BO_TB_1)
      Store_Bitstring(lock, asdu, n, *e, time, out);
    else
      Store_Measurand(lock, asdu, n, *e, time, out);
  }
  Deliver_Value_Frame(out.Frame);
  if (!out.Log.empty()) asdu.Thread.Log(out.Log, Object_At(n).Id, Object_At(n).Command_Qualifier);
  return true;
}

}  // namespace

void Sarvo_Status_Point_Of(const TObjectRec& o, double value) { Set_Sarvo_Status_Point(o, value); }
void Sarvo_Analog_Of(const TObjectRec& o, uint16_t value) { Set_Sarvo_Analog(o, value); }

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
  if (v < 0) v += limit;
  if (v >= limit) v = std::fmod(v, limit);
  return v;
}

double Measurand_Deadband(const TObjectRec& o, uint8_t type, uint8_t cause) {
  const double range = static_cast<double>(o.Scale_Max) - o.Scale_Min;
  const double db = o.Deadband;
  switch (type) {
    case M_ME_NA_1: case M_ME_TA_1: case M_ME_TD_1:
      if (db != 0) return db;
      return cause == 3 ? 0 : 0.02;
    case M_ME_NB_1: case M_ME_TB_1: case M_ME_TE_1: {
      const double p = Power_Of_Ten(Scaled_Decimals(o));
      const double band = (db != 0 ? db : 0.02) * p * range;
      return band == 0 ? 1.0 : band;
    }
    default:
      return (db != 0 ? db : 0.02) * range;
  }
}

void Store_Monitor_Element(const Asdu_Context& asdu, int32_t n, std::span<const uint8_t> body) {
  if (n < 1 || n > Object_Count) return;
  // A skipped element is skipped whole: a momentary object then records
  // neither its ON nor the OFF behind it.
  if (!Store_Once(asdu, n, body)) return;
  // A momentary object records each ON followed at once by an OFF.
  const uint8_t type = asdu.Header.Type;
  if (!Is_Momentary(Object_At(n).Object_Type) || !(Is_Single_Point(type) || Is_Double_Point(type))) return;
  std::array<uint8_t, 8> second{};
  std::copy(body.begin(), body.end(), second.begin());
  if (Is_Single_Point(type) && (second[0] & 0x01) == 1) second[0] = static_cast<uint8_t>(second[0] - 1);
  if (Is_Double_Point(type) && (second[0] & 0x03) == 2) second[0] = static_cast<uint8_t>(second[0] - 1);
  Store_Once(asdu, n, std::span<const uint8_t>(second.data(), body.size()));
}

}  // namespace conc
