#pragma once
// What the type identification of a monitor-direction ASDU says about its
// information elements: how many octets follow each information object
// address, and which family of object types the element feeds.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace conc {

// Octets of one element after its information object address, for the
// monitor types (their rows, iec_element_types.h) and the system types
// the decoders step over (70 end of initialisation, 100 and 101
// interrogations, 103 clock, 105 reset process, 110 parameter, 45/46
// commands, 48 set point). Nothing
// for a type whose layout this master does not know: the rest of such an
// ASDU cannot be read.
std::optional<size_t> Element_Length(uint8_t type);

// The object type family an element of this type feeds (IEC 101/104
// controllers): 20 indications, 10 measurands, 60 counters, 31 commands,
// 80 set points, 110 parameters, 0 none.
uint8_t Object_Class_Of_Type(uint8_t type);

// Does an object type belong to the family? 20 takes 20..29, 31 takes
// 31..35, 80 takes 80 and 82, any other family only itself.
bool Object_Type_Fits(uint8_t object_class, uint8_t object_type);

// Monitor types with a CP24 or CP56 time tag.
bool Has_Cp24_Time(uint8_t type);
bool Has_Cp56_Time(uint8_t type);

}  // namespace conc
