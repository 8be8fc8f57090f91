#pragma once
// The information element types of IEC 60870-5-101/104 in the monitor
// direction, one row each: what the element is made of, its time tag, its
// octets, the same element with another tag, the type an interrogation
// answers it in, which quality octet it carries and which objects it feeds.
//
// Everything that asks what a type is reads its row: the master's element
// walk and decoder, the value store (its policy, a mark's quality bit, a
// repeat without its time tag), the write-back and the load, and the IEC
// 101 slave and IEC 104 server as they encode and answer interrogations.
// A new type is a row here and, for a new kind of element, its codec in
// iec_elements.cpp; a switch over type numbers elsewhere would drift from
// the row.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace conc {

// The kinds of information element: each one codec (iec_elements.h).
enum class Iec_Element : uint8_t {
  None,
  Single_Point,           // SIQ
  Double_Point,           // DIQ
  Step_Position,          // VTI, QDS
  Bitstring,              // BSI (32 bits), QDS
  Normalised,             // NVA, QDS
  Scaled,                 // SVA, QDS
  Short_Float,            // IEEE 754 single, QDS
  Integrated_Total,       // BCR (32-bit count, sequence octet)
  Protection_Event,       // SEP, CP16 elapsed time
  Packed_Start_Events,    // SPE, QDP, CP16 relay duration
  Packed_Output_Circuit,  // OCI, QDP, CP16 relay operating time
  Packed_Single_Points,   // SCD (16 states, 16 change detections), QDS
  Normalised_No_Quality,  // NVA alone
};

enum class Iec_Tag : uint8_t { No_Tag, Cp24, Cp56 };

// The octet that holds an element's quality, as IEC 60870-5-101 7.2.6
// lays it out. Every bit of it that is not the value's is the station's
// and goes up as it came, the reserved ones too; a mark of our own never
// takes one of them.
enum class Iec_Quality : uint8_t {
  None,      // NVA without quality descriptor: nothing can mark it
  Siq,       // IV NT SB BL, three reserved bits, SPI (the value's)
  Diq,       // IV NT SB BL, two reserved bits, DPI (the value's)
  Qds,       // IV NT SB BL, three reserved bits, OV
  Sequence,  // a BCR's: IV, CA (adjusted), CY (carry), the sequence number in bits 0-4
  Sep,       // IV NT SB BL EI (elapsed time invalid), one reserved bit, ES (the value's)
  Qdp,       // IV NT SB BL EI, three reserved bits
};

// The object types an element feeds (the search by address takes only
// these): binary objects, measured values, integrated totals.
inline constexpr uint8_t Feeds_Binary = 20;
inline constexpr uint8_t Feeds_Analog = 10;
inline constexpr uint8_t Feeds_Counter = 60;

struct Iec_Element_Type {
  uint8_t Type = 0;  // the type identification
  Iec_Element Element = Iec_Element::None;
  Iec_Tag Tag = Iec_Tag::No_Tag;
  uint8_t Octets = 0;  // of the element, its time tag not counted
  // The same element without a time tag; the type itself where the
  // standard has none without (the protection events).
  uint8_t Untagged = 0;
  // The same element with a CP56 tag: what goes where a CP24 tag may not
  // (an IEC 104 link, a channel that sends CP56 for CP24); the type
  // itself where the standard has none with one.
  uint8_t Long_Tagged = 0;
  // The type of an interrogation's answer for an object of this type; 0
  // where the element answers none (the protection events, which exist
  // only as what happened).
  uint8_t Interrogated_As = 0;
  Iec_Quality Quality = Iec_Quality::None;
  // The bits of the quality octet that are quality, not value: the image
  // keeps them as the station sent them.
  uint8_t Quality_Bits = 0;
  // The quality bit a control centre reads as "not topical" in this
  // element: NT, but in a BCR that bit says "adjusted" and a counter
  // without its reading is invalid instead; 0 for an element without
  // quality, which nothing can mark.
  uint8_t Not_Topical_Bit = 0;
  // The reserved bit that a control centre of variant 128 reads as "not a
  // change" (bit 3 of SIQ, DIQ and QDS); 0 where bit 3 has a meaning of
  // its own (a BCR's sequence number, the EI of SEP and QDP) or there is
  // no quality octet: there the mark is not sent.
  uint8_t Variant_128_Bit = 0;
  uint8_t Feeds = 0;  // Feeds_Binary, Feeds_Analog or Feeds_Counter
  // A newer one supersedes an unsent older one, and it waits for a running
  // interrogation (the untagged measured values and the CP24 normalised
  // value, as the channels have always sent them).
  bool Measured = false;

  size_t Tag_Octets() const { return Tag == Iec_Tag::Cp24 ? 3 : Tag == Iec_Tag::Cp56 ? 7 : 0; }
  // The element carries a quality octet: a value of it can be marked not
  // topical.
  bool Carries_Quality() const { return Quality != Iec_Quality::None; }
  // Octets after the information object address.
  size_t Length() const { return Octets + Tag_Octets(); }
};

// The row of a monitor type identification; nullptr for any other type.
const Iec_Element_Type* Iec_Type_Row(uint8_t type);

// Every row, in type order.
size_t Iec_Type_Row_Count();
const Iec_Element_Type& Iec_Type_Row_At(size_t i);

// The type of `element` with time tag `tag`; 0 where the standard has no
// such type.
uint8_t Iec_Type_Of(Iec_Element element, Iec_Tag tag);

// The kind of element of a type; None for a type without a row.
Iec_Element Iec_Element_Of(uint8_t type);

// The same element without its time tag; the type itself where there is
// none without, and for a type without a row.
uint8_t Iec_Untagged_Type(uint8_t type);

// The element's name, as a log line names it ("short float").
std::string_view Iec_Element_Name(Iec_Element element);

// Elements whose value is a number of bits the station set, no state of
// a point and no measured value: bitstrings, packed single points, the
// events of protection equipment.
constexpr bool Is_Bits_Element(Iec_Element e) {
  return e == Iec_Element::Bitstring || e == Iec_Element::Packed_Single_Points || e == Iec_Element::Protection_Event ||
         e == Iec_Element::Packed_Start_Events || e == Iec_Element::Packed_Output_Circuit;
}

}  // namespace conc
