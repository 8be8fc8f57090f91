#pragma once
// The type a control centre knows an object's address by, and what the
// store does with a value of another type.
//
// A control centre keeps one type per information object address and
// refuses or alarms on another. The first type it is sent stays the
// address's: the one the load gave the object from its configuration
// (object_table.cpp), else the type of the object's first value, which
// the object's Value_Type holds from then on. A value of another type
// goes up in it where the one element holds the other's value: a single
// point as a double point and back (a double point's indeterminate states
// as an invalid OFF), and any measured value or count as another (the
// encoder of the object's element converts the number: a normalised or
// scaled value into a float is exact, a float beyond a normalised or
// scaled value's range goes at its end with OV). Where it cannot (a
// bitstring for a point, a point for a measured value) the value is not
// stored. Either way the log names the object once in a run, with its
// type and the type its device sends.

#include <cstdint>
#include <string>
#include <vector>

#include "concentrator/image/process_image.h"

namespace conc {

enum class Type_Fit : uint8_t {
  Same,       // the object's element (or one of them has no IEC type: a command's, none yet)
  Converted,  // the value goes up in the object's element
  Refused,    // no value of its element fits the object's
};

// A value as the store is handed it: its type identification, value and
// quality.
struct Typed_Value {
  uint8_t Type = 0;
  double Value = 0;
  uint16_t Quality = 0;
};

// Fits `v` to `held`, the type of the object's values (Value_Type): its
// type becomes the held element's with the value's own time tag (or the
// held type's, where that element has no such tag), a double point's 0 or
// 3 as a single point becomes an invalid 1.
Type_Fit Fit_To_Held_Type(uint8_t held, Typed_Value& v);

// Notes the object's mismatch (a fit other than Same) for the log, once
// in a run; under Image_Mutex, which guards the notes.
void Note_Type_Mismatch(const ImageLock& lock, TObjectRec& o, uint8_t value_type, Type_Fit fit);
// The lines noted since the last take, to be logged after the lock is
// released.
std::vector<std::string> Take_Type_Mismatch_Lines(const ImageLock& lock);

}  // namespace conc
