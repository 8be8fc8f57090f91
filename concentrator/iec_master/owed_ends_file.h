#pragma once
// The ends the stations still owe when an IEC master thread stops (a stop
// of the program, a reconfiguration), kept in the data folder for its next
// start: a station that ends a command from before the stop after the
// start must not have that end taken for a newer command's
// (command_end_match.h). One small file per thread, named for its home
// channel, "Owed_command_ends.<channel>.dat", written whole (written, then renamed)
// at the stop, read and removed at the start; a stop with nothing owed
// leaves none.
//
// The file (all numbers least significant octet first):
//   "VNKOWED1"
//   records               2 octets, at most Max_Controllers x (Max_Awaited_Ends + Max_Owed_Ends)
//   per record, 16 octets: the controller's number (2, signed), type
//                          identification, the element's length 0..3, the
//                          element (3, unused octets 0), 0, object address
//                          (4, signed), the command's confirmation (4,
//                          seconds since 1970-01-01 00:00 as the local
//                          clock read)
//   CRC-32 of the above   4 octets
// A file that is not whole is set aside as nothing owed, with a log line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

inline constexpr size_t Owed_End_Record_Size = 16;

struct Owed_End_Record {
  int16_t Controller = 0;  // the controller's number
  uint8_t Type = 0;
  Iec_Command_Element Element;
  int32_t Address = 0;
  uint32_t Confirmed_At = 0;
  friend bool operator==(const Owed_End_Record&, const Owed_End_Record&) = default;
};

std::vector<uint8_t> Encode_Owed_Ends(std::span<const Owed_End_Record> records);
// nullopt for anything but a whole file of this layout.
std::optional<std::vector<Owed_End_Record>> Decode_Owed_Ends(std::span<const uint8_t> bytes);

std::filesystem::path Owed_Ends_Path(const std::filesystem::path& folder, int channel);

// The thread stops: what its stations still owe (the commands awaiting
// their ends and those closed before them), oldest first, into the file
// of its home channel; `now` is the local clock's seconds since 1970.
void Keep_Owed_Ends(Channel_Thread& thread, const Iec_Master_State& state, const std::filesystem::path& folder,
                    int64_t now);
// The thread starts: what was owed at its stop becomes closed commands of
// its controllers (by number), older than any of this run, each logged;
// what was confirmed longer than Owed_End_Seconds ago is not owed any
// more. The file goes.
void Take_Kept_Owed_Ends(Channel_Thread& thread, Iec_Master_State& state, const std::filesystem::path& folder,
                         int64_t now);

}  // namespace conc
