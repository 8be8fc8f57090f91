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
  line += fit == Type_Fit::Converted ? "; sent as type " + Type_Name(o.Value_Type) + " all the same"
                                     : "; not stored: give the object the type its device sends";
  Noted_Lines.push_back(std::move(line));
}

std::vector<std::string> Take_Type_Mismatch_Lines(const ImageLock&) { return std::exchange(Noted_Lines, {}); }

}  // namespace conc
