/*
 * Keeps a table of information element types, built at compile time, and answers look-ups in it.
 * Facts_Of and Quality_Of derive the quality masks, Row joins them to the figures written in the
 * table, and two index arrays are then built from the finished rows: type number to row, and
 * element with tag to type number. Rows_Agree checks the cross references between rows during the
 * build. The public functions read this constant data, so they need no set-up call; a type number
 * without a row gives nullptr, None or the number itself, depending on the function.
 */
#include "concentrator/codecs/iec/iec_element_types.h"

#include <array>

namespace conc {

namespace {

using enum Iec_Element;
using enum Iec_Tag;

// The facts of each quality octet (IEC 60870-5-101 7.2.6.1-7.2.6.4,
// 7.2.6.9-7.2.6.12).
struct Quality_Facts {
  // The complement is where the value sits: 0xFE leaves bit 0 for SPI, 0xFC leaves bits 0-1 for
  // DPI or ES, and 0xFF means the value lies in other octets.
  uint8_t Bits;        // quality, not value
  uint8_t Not_Topical; // NT; a BCR's IV, which stands for it
  // Zero for SEP and QDP, where bit 3 is EI, and for a BCR, where it belongs to the sequence
  // number; setting it there would change what the station said.
  uint8_t Reserved_3;  // bit 3 where it is reserved
};

constexpr Quality_Facts Facts_Of(Iec_Quality q) {
  switch (q) {
    case Iec_Quality::None: return {0x00, 0x00, 0x00};
    case Iec_Quality::Siq: return {0xFE, 0x40, 0x08};
    case Iec_Quality::Diq: return {0xFC, 0x40, 0x08};
    case Iec_Quality::Qds: return {0xFF, 0x40, 0x08};
    case Iec_Quality::Sequence: return {0xFF, 0x80, 0x00};
    case Iec_Quality::Sep: return {0xFC, 0x40, 0x00};
    case Iec_Quality::Qdp: return {0xFF, 0x40, 0x00};
  }
  // Reached for a number that is no enumerator; all masks are then zero, as for None.
  return {};
}

// The quality octet follows from the element alone, so the rows of one element cannot disagree
// about it: types 1, 2 and 30 all get Siq and with it 0xFE, 0x40 and 0x08.
constexpr Iec_Quality Quality_Of(Iec_Element element) {
  switch (element) {
    case None: case Normalised_No_Quality: return Iec_Quality::None;
    case Single_Point: return Iec_Quality::Siq;
    case Double_Point: return Iec_Quality::Diq;
    case Step_Position: case Bitstring: case Normalised: case Scaled: case Short_Float: case Packed_Single_Points:
      return Iec_Quality::Qds;
    case Integrated_Total: return Iec_Quality::Sequence;
    case Protection_Event: return Iec_Quality::Sep;
    case Packed_Start_Events: case Packed_Output_Circuit: return Iec_Quality::Qdp;
  }
  return Iec_Quality::None;
}

// Builds one row from the written figures and fills in the quality fields itself. Octets leaves
// out the time tag, which Length() adds: type 36 is written with 5 and has a length of 5 + 7 = 12.
constexpr Iec_Element_Type Row(uint8_t type, Iec_Element element, Iec_Tag tag, uint8_t octets, uint8_t untagged,
                               uint8_t long_tagged, uint8_t interrogated_as, uint8_t feeds, bool measured = false) {
  Iec_Element_Type r;
  r.Type = type;
  r.Element = element;
  r.Tag = tag;
  r.Octets = octets;
  r.Untagged = untagged;
  r.Long_Tagged = long_tagged;
  r.Interrogated_As = interrogated_as;
  // Must be set before Facts_Of reads it in the next statement.
  r.Quality = Quality_Of(element);
  const Quality_Facts q = Facts_Of(r.Quality);
  r.Quality_Bits = q.Bits;
  r.Not_Topical_Bit = q.Not_Topical;
  r.Variant_128_Bit = q.Reserved_3;
  r.Feeds = feeds;
  r.Measured = measured;
  return r;
}

// IEC 60870-5-101 7.3.1 and IEC 60870-5-104 (which leaves out the CP24
// types): type, element, tag, octets, untagged, with CP56, interrogated
// as, objects fed, measured.
constexpr Iec_Element_Type Rows[] = {
    Row(1, Single_Point, No_Tag, 1, 1, 30, 1, Feeds_Binary),
    Row(2, Single_Point, Cp24, 1, 1, 30, 1, Feeds_Binary),
    Row(3, Double_Point, No_Tag, 1, 3, 31, 3, Feeds_Binary),
    Row(4, Double_Point, Cp24, 1, 3, 31, 3, Feeds_Binary),
    Row(5, Step_Position, No_Tag, 2, 5, 32, 5, Feeds_Analog),
    Row(6, Step_Position, Cp24, 2, 5, 32, 5, Feeds_Analog),
    Row(7, Bitstring, No_Tag, 5, 7, 33, 7, Feeds_Binary),
    Row(8, Bitstring, Cp24, 5, 7, 33, 7, Feeds_Binary),
    Row(9, Normalised, No_Tag, 3, 9, 34, 9, Feeds_Analog, true),
    Row(10, Normalised, Cp24, 3, 9, 34, 9, Feeds_Analog, true),
    Row(11, Scaled, No_Tag, 3, 11, 35, 11, Feeds_Analog, true),
    Row(12, Scaled, Cp24, 3, 11, 35, 11, Feeds_Analog),
    Row(13, Short_Float, No_Tag, 5, 13, 36, 13, Feeds_Analog, true),
    Row(14, Short_Float, Cp24, 5, 13, 36, 13, Feeds_Analog),
    Row(15, Integrated_Total, No_Tag, 5, 15, 37, 15, Feeds_Counter),
    Row(16, Integrated_Total, Cp24, 5, 15, 37, 15, Feeds_Counter),
    Row(17, Protection_Event, Cp24, 3, 17, 38, 0, Feeds_Binary),
    Row(18, Packed_Start_Events, Cp24, 4, 18, 39, 0, Feeds_Binary),
    Row(19, Packed_Output_Circuit, Cp24, 4, 19, 40, 0, Feeds_Binary),
    Row(20, Packed_Single_Points, No_Tag, 5, 20, 20, 20, Feeds_Binary),
    Row(21, Normalised_No_Quality, No_Tag, 2, 21, 21, 21, Feeds_Analog, true),
    Row(30, Single_Point, Cp56, 1, 1, 30, 1, Feeds_Binary),
    Row(31, Double_Point, Cp56, 1, 3, 31, 3, Feeds_Binary),
    Row(32, Step_Position, Cp56, 2, 5, 32, 5, Feeds_Analog),
    Row(33, Bitstring, Cp56, 5, 7, 33, 7, Feeds_Binary),
    Row(34, Normalised, Cp56, 3, 9, 34, 9, Feeds_Analog),
    Row(35, Scaled, Cp56, 3, 11, 35, 11, Feeds_Analog),
    Row(36, Short_Float, Cp56, 5, 13, 36, 13, Feeds_Analog),
    Row(37, Integrated_Total, Cp56, 5, 15, 37, 15, Feeds_Counter),
    Row(38, Protection_Event, Cp56, 3, 38, 38, 0, Feeds_Binary),
    Row(39, Packed_Start_Events, Cp56, 4, 39, 39, 0, Feeds_Binary),
    Row(40, Packed_Output_Circuit, Cp56, 4, 40, 40, 0, Feeds_Binary),
};

constexpr size_t Row_Count = sizeof Rows / sizeof Rows[0];

// The rows by type identification, so that a look-up costs one index.
constexpr std::array<int8_t, 256> Row_Index = [] {
  std::array<int8_t, 256> index{};
  // -1 marks a type without a row. Zero could not serve, since it is the valid index of the first
  // row.
  index.fill(-1);
  // The cast to int8_t holds while there are at most 128 rows. Two rows with the same type number
  // would leave the later one in the index.
  for (size_t i = 0; i < Row_Count; ++i) index[Rows[i].Type] = static_cast<int8_t>(i);
  return index;
}();

// Relies on Normalised_No_Quality being the last enumerator of Iec_Element. A kind added after it
// would need this line changed, or its row would index past the end of the table below.
constexpr size_t Element_Count = static_cast<size_t>(Normalised_No_Quality) + 1;

// The type of each element with each tag.
constexpr std::array<std::array<uint8_t, 3>, Element_Count> Type_By_Element = [] {
  // Starts as all zeros, so a combination without a row reads as 0: Protection_Event gives 0 for
  // No_Tag, 17 for Cp24 and 38 for Cp56.
  std::array<std::array<uint8_t, 3>, Element_Count> types{};
  for (const Iec_Element_Type& r : Rows) types[static_cast<size_t>(r.Element)][static_cast<size_t>(r.Tag)] = r.Type;
  return types;
}();

// What the rows must agree on, checked as the program is built.
constexpr bool Rows_Agree() {
  for (const Iec_Element_Type& r : Rows) {
    const Iec_Element_Type* u =
        Row_Index[r.Untagged] >= 0 ? &Rows[static_cast<size_t>(Row_Index[r.Untagged])] : nullptr;
    const Iec_Element_Type* l =
        Row_Index[r.Long_Tagged] >= 0 ? &Rows[static_cast<size_t>(Row_Index[r.Long_Tagged])] : nullptr;
    // A reference to a type without a row, a forgotten 0 included, fails here before either
    // pointer is read through.
    if (!u || !l || u->Element != r.Element || l->Element != r.Element) return false;
    // The untagged form may carry a tag if the row names itself. Type 17 passes that way with its
    // CP24 tag, and type 38 names itself rather than 17.
    if (u->Tag != No_Tag && u->Type != r.Type) return false;
    // The same exception for the CP56 form: type 20 has no tagged variant and names itself.
    if (l->Tag != Cp56 && l->Type != r.Type) return false;
    // Equal sizes let an element be sent under another of its types with the tag alone changing
    // the length.
    if (u->Octets != r.Octets || l->Octets != r.Octets) return false;
    // An interrogation answer is either absent (0) or the untagged form, so type 36 has to give 13
    // in both places.
    if (r.Interrogated_As != 0 && r.Interrogated_As != r.Untagged) return false;
  }
  return true;
}
static_assert(Rows_Agree(), "every row's untagged, CP56 and interrogation forms are rows of the same element");

}  // namespace

// A uint8_t cannot exceed the 256 index entries, so the look-up needs no range check. The pointer
// refers to the constant table and stays valid for the whole run.
const Iec_Element_Type* Iec_Type_Row(uint8_t type) {
  const int8_t i = Row_Index[type];
  return i < 0 ? nullptr : &Rows[static_cast<size_t>(i)];
}

size_t Iec_Type_Row_Count() { return Row_Count; }

// The index is not checked: i must be below Iec_Type_Row_Count(). It is a position in the table,
// not a type number; position 21 holds type 30.
const Iec_Element_Type& Iec_Type_Row_At(size_t i) { return Rows[i]; }

uint8_t Iec_Type_Of(Iec_Element element, Iec_Tag tag) {
  const auto e = static_cast<size_t>(element);
  const auto t = static_cast<size_t>(tag);
  // Both bounds are tested because an enum made by a cast can hold a number outside its
  // enumerators. Short_Float with Cp56 gives 36; None with any tag gives 0, having no row.
  return e < Element_Count && t < 3 ? Type_By_Element[e][t] : 0;
}

Iec_Element Iec_Element_Of(uint8_t type) {
  const Iec_Element_Type* r = Iec_Type_Row(type);
  return r ? r->Element : Iec_Element::None;
}

uint8_t Iec_Untagged_Type(uint8_t type) {
  const Iec_Element_Type* r = Iec_Type_Row(type);
  // Type 36 becomes 13, type 38 stays 38 because its row names itself, and a number without a row
  // comes back unchanged, so the result alone does not show that the type is known.
  return r ? r->Untagged : type;
}

// The views point at string literals, so a caller may keep them without copying.
std::string_view Iec_Element_Name(Iec_Element element) {
  switch (element) {
    case None: return "no element";
    case Single_Point: return "single point";
    case Double_Point: return "double point";
    case Step_Position: return "step position";
    case Bitstring: return "bitstring";
    case Normalised: return "normalised value";
    case Scaled: return "scaled value";
    case Short_Float: return "short float";
    case Integrated_Total: return "integrated total";
    case Protection_Event: return "protection event";
    case Packed_Start_Events: return "packed start events";
    case Packed_Output_Circuit: return "packed output circuit information";
    case Packed_Single_Points: return "packed single points";
    case Normalised_No_Quality: return "normalised value without quality";
  }
  // Reached for a number that is no enumerator. With no default label above, a compiler can still
  // warn when a new kind lacks its name.
  return "no element";
}

}  // namespace conc
