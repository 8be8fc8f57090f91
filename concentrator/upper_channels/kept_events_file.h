#pragma once
// What the IEC upper channels could not deliver at an orderly stop, kept in
// the data folder for the next start: for each redundancy group the ASDUs
// of the changes its control centre did not acknowledge or never got, in
// the order they were to go, with the layout of the group's channel they
// were built for (link, address lengths, common address). The next start
// puts them into the groups' stores, and each group's channel sends them
// before anything new.
//
// The file: "VNKKEPT1", then per group its number, the link (1 serial, 2
// IEC 104), the lengths of the cause of transmission, the common address
// and the object address, the common address (two octets, least
// significant first), the number of ASDUs (four octets), and each ASDU as
// its length (one octet) and its octets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "concentrator/upper_channels/iec104_server.h"

namespace conc {

inline constexpr const char* Kept_Events_File_Name = "Kept_upper_events.dat";

struct Kept_Events_Saved {
  bool Written = true;  // the file holds them (or nothing was to be kept)
  std::string Error;    // why it was not written
  // The groups that had ASDUs to keep (written or not).
  std::vector<uint8_t> Groups;
  // The groups whose changes still wait in the event ring.
  std::vector<uint8_t> Unsent;
};

// Once every upper channel's thread has ended: takes every group's store
// and writes the ASDUs that carry changes (causes 1, 2, 3, 11 and 12: an
// answer to a control centre's request of this run, a confirmation or an
// interrogation's, is not kept) into `file`, whole; removes the file when
// none is kept. Each group's count goes into the log. A group whose
// changes are lost (the file not written, or changes still queued in the
// event ring of an Active concentrator) is said, and marked
// Events_Not_Kept.
Kept_Events_Saved Save_Kept_Events(Iec104_Server& server, const std::filesystem::path& file);

// Reads the file a stop left into the groups' stores and removes it. A
// group whose channel is no longer an IEC upper channel in use of the same
// layout has its ASDUs dropped, and the log says so; an unreadable file is
// said and dropped whole.
void Load_Kept_Events(Iec104_Server& server, const std::filesystem::path& file);

}  // namespace conc
