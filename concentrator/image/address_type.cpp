#include "concentrator/image/address_type.h"

#include <utility>

#include "concentrator/codecs/iec/iec_element_types.h"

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

// What types an object for the values its device sends. A number of bits
// (a bitstring, packed single points, ...) on a point: no TUUP types one,
// its type is kept in VAARTUS (256 x its type), on a binary object the
// table does not type; one bit of a bitstring is a single point of its own.
std::string Refusal_Fix(uint8_t held, uint8_t sent) {
  const Iec_Element element = Iec_Element_Of(sent);
  if (!Is_Bits_Element(element) || !Is_Point(Iec_Element_Of(held)))
    return "give the object the type its device sends";
  const unsigned type = Iec_Untagged_Type(sent);
  std::string fix = "give it TUUP BI and VAARTUS " + std::to_string(256 * type) + " (256 x type " +
                    std::to_string(type) + ", " + std::string(Iec_Element_Name(element)) +
                    "), which types it as its device sends it";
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
    line += "; not stored: " + Refusal_Fix(o.Value_Type, value_type);
  Noted_Lines.push_back(std::move(line));
}

std::vector<std::string> Take_Type_Mismatch_Lines(const ImageLock&) { return std::exchange(Noted_Lines, {}); }

}  // namespace conc
