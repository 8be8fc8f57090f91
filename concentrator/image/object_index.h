#pragma once
// Look-ups of objects by id and by source key.
//
// Every look-up answers exactly what a scan of `Objects` from position 1
// would answer: the first object that matches, as a 1-based position, or 0
// when none does. Which of several matching objects wins therefore depends
// on the order the loader sorted `Objects` into, as it always did. The
// index turns those scans into hash look-ups so that a store costs the
// same with a thousand objects as with a hundred thousand.
//
// The loader calls Build_Object_Index() after it has filled and sorted
// `Objects` and set `Object_Count`, while no channel thread runs (the
// configuration fields it reads are written only then). The index is then
// read-only until the next load, so look-ups take no lock. A look-up made
// before the index was built for the current `Objects` falls back to the
// scan itself, so it is never wrong, only slower.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "concentrator/image/process_image.h"

namespace conc {

// (Re)builds the index over Objects[1..Object_Count].
void Build_Object_Index();
// Drops the index (the loader calls it before it replaces `Objects`).
void Clear_Object_Index();

// First object whose Id is id.
int32_t Find_Object_By_Id(int32_t id);

// First object with the given routing and Id (for example routing 9,
// MOD->IEC, for the feedback of Modbus set points).
int32_t Find_Routed_Object_By_Id(TRoutingCode routing, int32_t id);

// First INTERNAL object of object_type (type 30 stands for any command
// type 30..39) whose upper address or Id is id. 0 at once for id 0.
int32_t Find_Internal_Object(uint8_t object_type, int32_t id);

// First object of the BI family (20..29), B_PS (70) or BI_ACK (71), any
// routing, whose upper address or Id is id. 0 at once for id 0.
int32_t Find_Binary_Object(int32_t id);

// First object whose routing is one of `routings` (the routing family of
// the acquisition protocol asking) and whose (Object_Type,
// Source_Controller, Source_Address) is the one given.
int32_t Find_Source_Object(std::span<const TRoutingCode> routings, TObjectType type, int16_t controller,
                           int32_t address);
inline int32_t Find_Source_Object(std::initializer_list<TRoutingCode> routings, TObjectType type, int16_t controller,
                                  int32_t address) {
  return Find_Source_Object(std::span<const TRoutingCode>(routings.begin(), routings.size()), type, controller,
                            address);
}

// Every object whose (Source_Controller, Source_Address) is the one given,
// as 1-based positions in rising order, whatever its type and routing: for
// a look-up whose match rule is wider than one key (a family of types, a
// routing family, the next match after a given position), which walks
// this short list and keeps the scan's first-match order. Without a
// current index the positions are gathered by a scan into `scratch`.
std::span<const int32_t> Find_Objects_At_Source(int16_t controller, int32_t address, std::vector<int32_t>& scratch);

// The direct look-up of the IEC master's elements: the objects of routing
// IEC->SVX or IEC->IEC whose source controller is the one in slot `slot`
// of channel `channel` (the controller its common address named) and
// whose source address is `address`, in table order. Built with the index
// from the controllers loaded before the objects; for a slot whose
// controller number is not the one the index was built with, or without a
// current index, the positions are gathered through
// Find_Objects_At_Source into `scratch`.
std::span<const int32_t> Find_Iec_Source_Objects(uint8_t channel, uint8_t slot, int32_t address,
                                                 std::vector<int32_t>& scratch);

// The first 0-based position at or after `from` whose Source_Address is
// above `address`, or Object_Count when there is none: where a scan of
// `Objects` from `from` that stops at the first object of a higher
// address (the Modbus look-ups) ends. Built with the index, so that no
// channel thread ever builds or changes it.
int32_t First_Position_Above(int32_t from, int32_t address);

// True while the index matches the current `Objects` (tests, benchmarks).
bool Object_Index_Current();

}  // namespace conc
