#include "concentrator/image/address_type.h"

#include <utility>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/image/image_building_blocks.h"

namespace conc {

namespace {

bool Is_Point(Iec_Element e) { return e == Iec_Element::Single_Point || e == Iec_Element::Double_Point; }

// The elements that hold a number: measured values, step positions, counts.
bool Is_Number(Iec_Element e) {
  switch (e) {
    case Iec_Element::Step_Position:
    case Iec_Element::Normalised:
    case Iec_Element::Scaled:
    case Iec_Element::Short_Float:
    case Iec_Element::Integrated_Total:
    case Iec_Element::Normalised_No_Quality:
      return true;
    default:
      return false;
  }
}

// The lines noted for the log (under Image_Mutex).
std::vector<std::string> Noted_Lines;

std::string Type_Name(uint8_t type) {
  return std::to_string(type) + " (" + std::string(Iec_Element_Name(Iec_Element_Of(type))) + ")";
}

// The TUUP types that type an object's points whatever its device sends:
// a single point (BI_SGL, its hand-set form, a bit of a bitstring) or a
// double point (BI_DBL, its hand-set form).
bool Tuup_Types_Point(TObjectType t) {
  using enum TObjectType;
  return t == BI_SGL || t == BI_SGL_R || t == BI_BIT_S || t == BI_DBL || t == BI_DBL_R;
}

// VAARTUS of a binary object that keeps `type` (256 x the type), with a
// point's state OFF (1); a number of bits is kept above them, none here.
int Vaartus_Of_Type(uint8_t type) {
  const bool point = Is_Point(Iec_Element_Of(type));
  return 256 * type + (point ? 1 : 0);
}

std::string Vaartus_Words(uint8_t type) {
  const Iec_Element element = Iec_Element_Of(type);
  return "VAARTUS " + std::to_string(Vaartus_Of_Type(type)) + " (256 x type " + std::to_string(type) + ", " +
         std::string(Iec_Element_Name(element)) + (Is_Point(element) ? ", OFF)" : ")");
}

// What types an object for the values its device sends. A number of bits
// (a bitstring, packed single points, ...) on a point: no TUUP types one,
// its type is kept in VAARTUS (256 x its type), on a binary object the
// table does not type (a TUUP that types points gives way to BI; any
// other stays); one bit of a bitstring is a single point of its own.
std::string Refusal_Fix(const TObjectRec& o, uint8_t sent) {
  const Iec_Element element = Iec_Element_Of(sent);
  if (!Is_Bits_Element(element) || !Is_Point(Iec_Element_Of(o.Value_Type)))
    return "give the object the type its device sends";
  const uint8_t type = Iec_Untagged_Type(sent);
  std::string fix = (Tuup_Types_Point(o.Object_Type) ? "give it TUUP BI and " : "give it ") + Vaartus_Words(type) +
                    ", which types it as its device sends it";
  if (element == Iec_Element::Bitstring)
    fix += ", or TUUP BI_BIT_S for one of its bits (AT_VALJ_TUUP) as a single point";
  return fix;
}

}  // namespace

Type_Fit Fit_To_Held_Type(uint8_t held, Typed_Value& v) {
  const Iec_Element_Type* object = Iec_Type_Row(held);
  const Iec_Element_Type* value = Iec_Type_Row(v.Type);
  if (!object || !value || object->Element == value->Element) return Type_Fit::Same;
  const bool points = Is_Point(object->Element) && Is_Point(value->Element);
  const bool numbers = Is_Number(object->Element) && Is_Number(value->Element);
  if (!points && !numbers) return Type_Fit::Refused;
  const uint8_t tagged = Iec_Type_Of(object->Element, value->Tag);
  v.Type = tagged != 0 ? tagged : object->Type;
  if (object->Element == Iec_Element::Single_Point && (v.Value == 0 || v.Value == 3)) {
    // A single point has no indeterminate state: OFF, invalid.
    v.Value = 1;
    v.Quality |= Quality_Invalid;
  }
  return Type_Fit::Converted;
}

void Note_Type_Mismatch(const ImageLock&, TObjectRec& o, uint8_t value_type, Type_Fit fit) {
  if (fit == Type_Fit::Same || o.Type_Mismatch_Noted) return;
  o.Type_Mismatch_Noted = 1;
  std::string line = "object " + std::to_string(o.Id) + " (table Objektid row " + std::to_string(o.Index) +
                     "): its control centre knows it as type " + Type_Name(o.Value_Type) + ", its device sends type " +
                     Type_Name(value_type);
  if (fit == Type_Fit::Converted)
    line += "; sent as type " + Type_Name(o.Value_Type) + " all the same";
  else
    line += "; not stored: " + Refusal_Fix(o, value_type);
  Noted_Lines.push_back(std::move(line));
}

void Note_First_Type(const ImageLock&, const TObjectRec& o, bool tuup_types_points) {
  const Iec_Element_Type* row = Iec_Type_Row(o.Value_Type);
  if (!Is_Binary_Type(o.Object_Type) || !row || row->Interrogated_As == 0 || !Retransmitted_By_Iec_Channel(o))
    return;
  const uint8_t type = row->Untagged;
  std::string fix;
  if (Is_Point(row->Element) && tuup_types_points && o.Object_Type == TObjectType::BI)
    fix = std::string("give TUUP ") + (row->Element == Iec_Element::Single_Point ? "BI_SGL" : "BI_DBL");
  else
    fix = "keep TUUP " + Object_Type_Name(o.Object_Type) + " and give " + Vaartus_Words(type);
  Noted_Lines.push_back("table Objektid row " + std::to_string(o.Index) + " (MOOTMISE_ID " + std::to_string(o.Id) +
                        "): TUUP " + Object_Type_Name(o.Object_Type) + " of controller " +
                        std::to_string(o.Source_Controller) + " had no type for its control centre before its "
                        "device's first value, which is of type " + Type_Name(type) +
                        ": a start leaves it out of the interrogation until that value; " + fix);
}

std::vector<std::string> Take_Address_Type_Lines(const ImageLock&) { return std::exchange(Noted_Lines, {}); }

}  // namespace conc
