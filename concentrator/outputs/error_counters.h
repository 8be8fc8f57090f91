#pragma once
// Cnt_errs.pfl in the data folder: the frame and error counters of every
// controller slot, kept across restarts. Exactly 51,200 bytes, one 16-byte
// record per slot k (1..32) of channel c (1..100) at ((c-1)*32+(k-1))*16:
// float32 Sent_Count, uint16 Error_Count, uint8 State (written, not read
// back), one spare byte, float64 Counters_Reset_Time; little-endian.

#include <cstdint>
#include <span>
#include <vector>

namespace conc {

inline constexpr size_t Counter_Record_Size = 16;
inline constexpr size_t Counter_File_Size = 100 * 32 * Counter_Record_Size;  // 51,200

// The file image of the current counters.
std::vector<uint8_t> Build_Error_Counter_File();
// Takes the counters from a file image; false (nothing taken) when it is
// shorter than a whole file. Of a longer one the first 51,200 bytes count.
bool Apply_Error_Counter_File(std::span<const uint8_t> bytes);

// Writes the file while Counters_Changed is set and clears the flag; a
// file that cannot be written leaves the flag set for the next try.
void Save_Error_Counters();
// Reads the file back into the controller slots (a missing or empty file
// leaves the counters as they are) and shows them in each in-use
// controller's three counter objects.
void Load_Error_Counters();

}  // namespace conc
