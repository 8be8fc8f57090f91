#pragma once
// What the IEC upper channels could not deliver at an orderly stop, kept
// in the data folder for the next start, and kept there until their
// control centres have it.
//
// The file holds changes, not frames: for each control centre (named by
// its upper channel's number, the group's own channel of a redundancy
// group) the changes in the order they were to go, each naming its object
// by MOOTMISE_ID. The next start sends a change only to that channel and
// object, at the object's present address and in the type the control
// centre knows the object by (converted as a station's value is), and says
// what it drops and why: a channel or object no longer there, no longer
// sent to that centre, a value the object's type cannot hold. It keeps no
// clock message and no answer to a request of the run.
//
// Every octet is checked: the head with its counts and the check of each
// part carries a check of its own, and each part's records theirs, so
// that a damaged part or a file cut short is found, said and set aside
// while the whole parts go on; nothing damaged goes up as a value.
//
// The file (all numbers least significant octet first):
//   "VNKKEPT2"
//   parts                 2 octets, 0..20
//   per part, 10 octets:  upper channel number 1..255, 0, records (4
//                         octets, at most Kept_Changes_Limit), CRC-32 of
//                         its records (4 octets)
//   CRC-32 of the above   4 octets
//   the records of each part in turn, 24 octets each:
//     MOOTMISE_ID (4, signed), type identification, cause, quality octet,
//     the tag's source (Time_Source_*), value (IEEE 754 double, 8),
//     milliseconds (2), minute (bit 7: the invalid mark), hour (bit 7:
//     summer time), day, month, year modulo 100, the quality's high octet
//     (1: a step position in transition, else 0)
//
// A start leaves the file where it is and notes beside it, in
// "Kept_upper_events.sent" (the check of the file's head, then per part
// the records its control centre has, then a CRC-32 of those), what went:
// a start after a crash sends only what is still owed, and once every part
// is delivered both files go. The note is written by the main cycle, at
// most once a Kept_Note_Interval, never by a channel thread while it
// answers its control centre: a crash sends again at most the changes
// delivered in the last interval. A stop writes the file anew (whole, written
// then renamed) from what is still owed and what its run left, and takes
// the note away. A file the start cannot read whole is set aside, each as
// "Kept_upper_events.dat.damaged" or, that name taken, ".damaged.2" and
// on; the whole parts of it go on in a file written anew.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "concentrator/image/upper_change.h"
#include "concentrator/upper_channels/iec104_server.h"

namespace conc {

inline constexpr const char* Kept_Events_File_Name = "Kept_upper_events.dat";
inline constexpr const char* Kept_Events_Note_Name = "Kept_upper_events.sent";
// The most changes the file keeps for one control centre: more than the
// event ring holds entries, so that only a centre away over several stops
// of busy runs reaches it; the oldest go first, and the log counts them.
inline constexpr uint32_t Kept_Changes_Limit = 100000;
inline constexpr size_t Kept_Record_Size = 24;
// How often, at most, the note of what went is written while a part
// drains: a sync takes milliseconds, an acknowledged ASDU far less.
inline constexpr std::chrono::milliseconds Kept_Note_Interval{1000};

// One part of the file: a control centre's changes, oldest first. Only
// their object, type, cause, quality, value and tag are kept.
struct Kept_Part {
  uint8_t Channel = 0;  // the upper channel's number
  std::vector<Upper_Change> Changes;
};

// The file's octets.
std::vector<uint8_t> Kept_File_Bytes(std::span<const Kept_Part> parts);

// What a reading of the file found: the parts it could read whole, and
// what it could not, in words.
struct Kept_File_Reading {
  struct Part {
    Kept_Part Kept;
    uint32_t Records = 0;  // as the head counts them
    uint32_t Check = 0;    // the CRC-32 of its records, as the head gives it
    // Why it is not taken (damaged, cut short); empty when it is whole.
    std::string Damage;
  };
  std::vector<Part> Parts;
  // Why nothing of the file is taken (not such a file, an earlier
  // version's, a damaged head); empty when its head was read.
  std::string Unreadable;
  bool Earlier_Version = false;
  // Something more is wrong with it (octets after the last part): it is
  // set aside, its whole parts taken.
  std::string Trailing;
  uint32_t Head_Check = 0;  // the CRC-32 of the head, which names the file
};
Kept_File_Reading Read_Kept_File(std::span<const uint8_t> bytes);

struct Kept_Events_Saved {
  bool Written = true;  // the file holds them (or nothing was to be kept)
  std::string Error;    // why it was not written
  // The groups that had changes to keep (written or not).
  std::vector<uint8_t> Groups;
  // The groups whose changes still wait in the event ring.
  std::vector<uint8_t> Unsent;
  // Changes dropped by the limit, oldest first.
  uint64_t Dropped = 0;
  // Changes the stations acknowledged that are lost: not written, still
  // queued in the ring, or dropped by the limit.
  bool Lost() const { return !Written || !Unsent.empty() || Dropped > 0; }
};

// The kept file of a data folder and its delivery, from a start to the
// stop. The channel threads tell it what their control centres have
// (through the groups' stores); it keeps its own lock for that, a leaf
// under which it writes the note beside the file.
class Kept_Events_File {
 public:
  Kept_Events_File() = default;
  // The stores it hooked tell it nothing more.
  ~Kept_Events_File();
  Kept_Events_File(const Kept_Events_File&) = delete;
  Kept_Events_File& operator=(const Kept_Events_File&) = delete;

  // At the start, before any thread is made: puts what the file in
  // `folder` (the data folder) still owes into the groups' stores of
  // `server`, built for each group's channel, and asks the stores to tell
  // what was delivered.
  void Load(Iec104_Server& server, const std::filesystem::path& folder);
  // Once every upper channel's thread has ended: takes every group's store
  // and writes what carries changes into the file, whole, in place of the
  // one the start read; removes it when none is kept. A file no start has
  // taken (the run ended before its Load, or during it) stays as it is,
  // with its note. Each group's count
  // goes into the log. A group whose changes are lost (the file not
  // written, or changes still queued in the event ring of an Active
  // concentrator) is said, and marked Events_Not_Kept.
  Kept_Events_Saved Save(Iec104_Server& server, const std::filesystem::path& folder);

  // From a channel thread: the control centre has the first `upto`
  // records of part `part` (1..). Only noted in memory.
  void Delivered(uint16_t part, uint32_t upto);
  // From the main cycle: writes the note when something more went and
  // the last was written a Kept_Note_Interval ago or more (or removes
  // both files once every part went), and logs the parts delivered whole.
  // True when it wrote.
  bool Write_Note_Due(std::chrono::steady_clock::time_point now);

  // Around a reload of the tables, from the GUI thread while no upper
  // channel's thread runs: before it, the channel number of each group
  // (the tables still in force); after it, every change still waiting in
  // a group's store is resolved again as a start resolves a kept change
  // (to its channel by number, to its object by MOOTMISE_ID, at the
  // object's address now and in the type its centre knows it by now) and
  // put into the store of its channel's group now, or dropped and said.
  void Note_Channels_Before_Reload();
  void Reroute_After_Reload(Iec104_Server& server);

  std::filesystem::path File() const { return folder_ / Kept_Events_File_Name; }
  std::filesystem::path Note() const { return folder_ / Kept_Events_Note_Name; }

 private:
  struct Owed {
    uint8_t Channel = 0;
    uint32_t Records = 0;
    uint32_t Delivered = 0;
    size_t Changes = 0;  // of those the start sends (for the log)
  };
  // Sets the file aside under the first free numbered name (moved there,
  // or, `leave_in_place`, also there until a file written anew replaces
  // it); the name, or none with `error` saying why.
  std::optional<std::filesystem::path> Set_Aside(std::string* error, bool leave_in_place) const;
  // The steps of Load, in their order (under both locks).
  void Reset(const std::filesystem::path& folder);
  // The file read whole; none when there is none to take (said and set
  // aside where it is not a file of kept changes).
  std::optional<Kept_File_Reading> Read_File();
  // A note whose file is gone is removed, and said.
  void Remove_Lone_Note();
  // What the note says each part's centre has; a damaged note is said,
  // and counts nothing.
  std::vector<uint32_t> Noted_Deliveries(const Kept_File_Reading& reading) const;
  // A damaged file: its whole parts, less what went, written anew in its
  // place and the file set aside. False when the file on disk is not the
  // one `delivered` counts then (it could not be written).
  bool Renew_Damaged(Kept_File_Reading& reading, std::vector<uint32_t>& delivered);
  // Part `index`, less what its centre has, into its channel's group's store.
  void Put_Part(Iec104_Server& server, Kept_File_Reading::Part& part, size_t index, uint32_t delivered);
  // Follows the deliveries, or forgets the file when nothing is owed.
  void Track(Iec104_Server& server, bool trusted);
  // The steps of Save (under both locks): every group's store into parts,
  // with the lines that count them; the parts into the file.
  std::vector<Kept_Part> Take_Parts(Iec104_Server& server, Kept_Events_Saved& saved,
                                    std::vector<std::string>& lines);
  void Write_Parts(const std::vector<Kept_Part>& parts, const std::vector<std::string>& lines,
                   Kept_Events_Saved& saved);
  // Writes the note of `delivered` (per part); false when it could not.
  bool Write_Note(const std::vector<uint32_t>& delivered);
  void Forget();      // the file and the note removed, nothing owed
  // The lines of the parts delivered whole since the last (under mutex_).
  std::vector<std::string> Take_Whole_Lines();
  void Unhook();      // the stores' hooks cleared

  std::filesystem::path folder_;
  // Held by the GUI thread while it writes or removes either file (taken
  // before mutex_, never under it): a channel thread that notes a
  // delivery meanwhile is not held by the disk.
  std::mutex write_mutex_;
  std::mutex mutex_;  // guards what follows once the threads run
  uint32_t head_check_ = 0;
  std::vector<Owed> owed_;
  // A start has taken the file (Load ran through): only then may a stop
  // write or remove it.
  bool taken_ = false;
  bool tracked_ = false;  // the file on disk is the one owed_ counts
  bool noted_ = true;     // the note on disk says what owed_ says
  std::vector<size_t> whole_;  // parts delivered whole, not yet logged
  std::optional<std::chrono::steady_clock::time_point> last_note_;
  // The groups' channel numbers before a reload (0: none).
  std::array<uint8_t, Max_Upper_Channels + 1> numbers_{};
  Iec104_Server* hooked_ = nullptr;  // whose stores tell it what was delivered
};

}  // namespace conc
