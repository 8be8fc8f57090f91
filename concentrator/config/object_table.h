#pragma once
// The object table Objektid: loading it into `Objects` (keywords, value
// decoding, board and Sarvo marking, sort key, sort), restoring last values
// from the copy Objektid_p (then deleting it and its companion files),
// writing run-time values back, and resetting change counters. GUI thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "concentrator/image/process_image.h"
#include "concentrator/image/shared_value.h"
#include "platform/paradox_table.h"

namespace conc {

// Checks the columns of an Objektid table; logs and gives false when a
// required one is missing or mistyped.
bool Check_Object_Table(const platform::ParadoxTable& objektid);

// Fills a new `Objects` (rows + 1 records) from the table, sorts it and
// builds the object index; the previous array stays when the table
// cannot be used. A row whose MOOTMISE_ID an earlier row holds too (a
// table without a primary index) is left out, named with the earlier row
// in the log and on stderr: the write-back finds an object's row by that
// id and would write its values into the earlier row. `yield` (may be
// empty) is called after every 101 rows so that a window can stay
// responsive.
bool LoadObjectTable(const platform::ParadoxTable& objektid, const std::function<void()>& yield = {});

// Sorts positions 1..count by Sort_Key as unsigned numbers.
void Sort_Object_Array(std::vector<TObjectRec>& objects, int32_t count);

// A binary object's stored value: state in the low byte, ASDU type above;
// types 0, 2 and 30 read as 1, 4 and 31 as 3.
struct TBinaryValue {
  double state = 0;
  uint8_t type = 1;
};
TBinaryValue Decode_Binary_Value(double stored);

// Last values from Objektid_p of the configuration folder, when it exists;
// the file and its companions are deleted afterwards.
void Read_prev_object_values();

// Writes the run-time values of every object back into Objektid (one whole
// file), each into the row found by its MOOTMISE_ID, keyed table or not.
// An object without a row is logged with its id and makes the result
// false; a value that is not a number is written as null and logged with
// the object's id; the other objects are written all the same. While
// Object_Table_Open is set it writes nothing, logs who holds the table and
// is false. `yield` as above, after every 11 objects.
bool Write_Back_Objects(const std::function<void()>& yield = {});

// What holds Objektid open, in words for the log ("the object editor", "a
// workbook export of the objects"); null while nothing does. Set and
// cleared by the GUI thread (the object editor, the CSV and workbook
// exchanges); the writer of the object table reads it.
extern Shared<const char*> Object_Table_Open;

// Resets the change counters of the objects whose table row (Index) the
// operator marked: zero time now, count 0, written to Objektid. Returns
// the rows reset with their new zero times, for the window to show.
struct TChangeCounterReset {
  int32_t Index = 0;
  double Zero_Time = 0;
};
std::vector<TChangeCounterReset> Zero_Change_Counters(const std::function<bool(int32_t index)>& marked);

}  // namespace conc
