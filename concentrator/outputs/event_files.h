#pragma once
// The day event files: every Sarvo event the concentrator creates is kept
// in a file named after the day (YYYYMMDD.evn, older files of the same day
// YYYYMMDD.ev0, .ev1, ...) in the data folder, a sequence of 14-byte
// records (Sarvo address, then the 12-byte event), and copied to the
// partner concentrator's data folder while this one is Active. The files
// refill the Sarvo event rings at every configuration load.
//
// Everything here runs in the GUI thread. Events_Busy orders the users of
// the rings and the file in this module; the rings and the event log
// themselves are read and written under Sarvo_Mutex, never across file I/O.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/image/process_image.h"
#include "concentrator/image/shared_value.h"

namespace conc {

inline constexpr size_t Event_Record_Size = 14;
inline constexpr int32_t Events_File_Limit_Default = 102400;
inline constexpr int32_t Events_File_Limit_Max = 300000;
inline constexpr int32_t Events_File_Bytes_Per_Controller = 5601;
inline constexpr uint64_t Disk_Free_Minimum = 5124000;

// Busy flag of the rings and the events file, taken with exchange.
extern Shared<uint8_t> Events_Busy;
// Data folder and mirror folder joined with the current file name; the
// mirror's is empty while events are not mirrored.
extern std::filesystem::path Events_File_Path;
extern std::filesystem::path Mirror_Events_File_Path;
// Today's file existed at start-up (or no partner copy is awaited).
extern Shared<uint8_t> Events_Synchronized;
// Size in bytes at which the events file is closed for the day.
extern int32_t Events_File_Limit;

// The caller codes logged when the busy flag stays set.
enum class TEventsCaller : int32_t { Write_New = 1, Rotate = 2, Reload = 3 };

// "YYYYMMDD.evn" of a day.
std::string Events_File_Name(const platform::TSystemTime& day);

// One 14-byte record, and records back (a trailing partial record is
// ignored).
void Append_Event_Record(std::vector<uint8_t>& out, uint16_t address, const TSarvoEventRec& event);
std::vector<TSarvoEventLogEntry> Decode_Event_Records(std::span<const uint8_t> bytes);

// The events file limit for a total controller count: 5,601 bytes each,
// 102,400 for none, at most 300,000.
int32_t Events_File_Limit_For(int64_t controllers);

// Start-up: chooses today's file, or the newest .evn file when there is
// none of today; sets Events_Synchronized.
void Find_Events_File();
// Refills the rings from the events file. False when the busy flag stayed
// set (logged).
bool Reload_Sarvo_Event_Rings();
// Appends the events logged since the last call to the file and, while
// Active with a partner, to the partner's copy.
bool Write_New_Sarvo_Events();
// Moves the file on to today's name, or closes it at its size limit and
// starts a new one from the rings.
bool Rotate_Events_File();

// Deletes the oldest "*.ev?" files of the data folder while the data
// folder's file system has less than Disk_Free_Minimum bytes free. The
// measuring function is replaceable for tests.
using FreeSpaceFn = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
void Check_Free_Disk_Space(const FreeSpaceFn& free_bytes = {});
// Deletes the file with the smallest name matching `mask` (letter case
// ignored) in the data folder; false when nothing matches.
bool Delete_Oldest_Event_File(std::string_view mask);

// How long a busy flag is waited for: attempts x pause. Tests shorten it.
void Set_Events_Busy_Wait(int attempts, std::chrono::milliseconds pause);

}  // namespace conc
