#pragma once
// The object table Objektid: loading it into `Objects` (keywords, value
// decoding, board and Sarvo marking, sort key, sort), restoring last values
// from the copy Objektid_p (then deleting it and its companion files),
// writing run-time values back, and resetting change counters. GUI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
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

// The numbers of the Kontr rows the last load of Kontr left out (their
// KANAL names no channel, or their channel's slots were full), filled by
// LoadControllerTable: each was said there, so the objects that name one
// in AT_KONTR are not said again as naming no controller.
extern std::unordered_set<int32_t> Unloaded_Controllers;

// Sorts positions 1..count by Sort_Key as unsigned numbers.
void Sort_Object_Array(std::vector<TObjectRec>& objects, int32_t count);

// A binary object's stored value: state in the low byte, ASDU type above,
// read without its time tag (0 as 1, 2 and 30 as 1, 4 and 31 as 3); an
// element that is a number of bits (a bitstring, packed points, a
// protection event) holds them above the type, from bit 16 on.
struct TBinaryValue {
  double state = 0;
  uint8_t type = 1;
};
TBinaryValue Decode_Binary_Value(double stored);
// The stored value of a binary object's state of that type.
double Encode_Binary_Value(double state, uint8_t type);

// Last values from Objektid_p of the configuration folder, when it exists;
// the file and its companions are deleted afterwards.
void Read_prev_object_values();

// What a write-back wrote: of how many objects, and which it could not
// write (their ids, each with why). True when the table was saved with
// every object's values.
struct TWriteBack {
  int32_t Objects = 0;
  bool Saved = false;   // the table was written; nothing was when not
  int32_t Written = 0;  // objects whose values are in the table saved
  struct Left_Out {
    int32_t Id = 0;
    const char* Why = "";  // "no row with that MOOTMISE_ID", ...
  };
  std::vector<Left_Out> Not_Written;
  explicit operator bool() const { return Saved && Written == Objects; }
};

// Writes the run-time values of every object back into Objektid (one whole
// file), each into the row found by its MOOTMISE_ID, keyed table or not:
// VAARTUS (a binary object's with its type, state + 256 x type; a binary
// object of no type yet null), MUUTUSI, NULLIMISE_AEG, TUNNUSED (in a long
// column with the status bit 12, and on a measured value with the type of
// VAARTUS above the status word, 65536 x type; on an integrated total an
// IEC station feeds, its reading's sequence octet there, 65536 x (octet +
// 1)), an AI's limits and, on an
// object an IEC station feeds, MUUTUSE_AEG: the station's time tag of
// VAARTUS (its newest event's while VAARTUS is that event's value) where a
// timestamp column gives it back whole (kept_time_tag.h), else null; null
// too where an upper channel that sends the object lost a change at the
// stop (TUpperChannelRec.Events_Not_Kept), so that the station's repeat
// goes up after the start; and, where the table has KVALITEET, on an
// object a device feeds the quality its device gave VAARTUS, tied to that
// value. The load and the restore from Objektid_p read the types, the tags
// and the qualities back. An object without a row is logged with its id and left
// out; a value that is not a number is written as null and logged with
// the object's id; the other objects are written all the same. While
// Object_Table_Open is set it writes nothing and logs who holds the
// table; a table that cannot be opened or saved takes nothing either, nor
// does one whose object list shrank while it was written (a load that did
// not wait for it may have brought another table, which the copy in hand
// would overwrite): that is logged too.
// `yield` as above, after every 11 objects.
TWriteBack Write_Back_Objects(const std::function<void()>& yield = {});

// What a write-back that wrote some objects and not others did, in words:
// "4 of 5 objects' last values written back, NOT those of object 1005 (no
// row with that MOOTMISE_ID)".
std::string Written_Part(const TWriteBack& done);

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
