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
//
// An object of no type yet is left out of the interrogations until its
// first value; the log names it then, with what types it from the start.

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

// Notes the first value of a binary object whose configuration gave it no
// type (no TUUP BI_SGL or BI_DBL, no type kept in VAARTUS), which the
// value has just given it (Value_Type), where a control centre
// interrogates the object: a start with its row as it stands leaves it out
// of the interrogation until its device's first value. The load cannot
// know what a station, a relay or an OPC server will send; the value
// shows it, so the line names the one change of the row that types the
// object so and keeps every value its device sends: TUUP BI_SGL or BI_DBL
// for a plain BI's point where its master stores points as TUUP types
// them (`tuup_types_points`), else VAARTUS 256 x the type (a point's OFF
// state added). An element that answers no interrogation (a protection
// equipment's event) needs no type before it comes: nothing is noted.
// Under Image_Mutex.
void Note_First_Type(const ImageLock& lock, const TObjectRec& o, bool tuup_types_points);

// The lines noted since the last take, to be logged after the lock is
// released.
std::vector<std::string> Take_Address_Type_Lines(const ImageLock& lock);

}  // namespace conc
