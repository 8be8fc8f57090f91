#include "concentrator/outputs/event_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/byte_reader.h"
#include "platform/disk_space.h"
#include "platform/file_io.h"
#include "platform/text_helpers.h"

namespace conc {

Shared<uint8_t> Events_Busy{0};
std::filesystem::path Events_File_Path;
std::filesystem::path Mirror_Events_File_Path;
Shared<uint8_t> Events_Synchronized{0};
int32_t Events_File_Limit = Events_File_Limit_Default;

namespace {

namespace fs = std::filesystem;

// What a holder of the busy flag was about to do, as the log says it.
const char* Operation_Name(TEventsCaller caller) {
  switch (caller) {
    case TEventsCaller::Write_New: return "writing the new events";
    case TEventsCaller::Rotate: return "rotating the events file";
    case TEventsCaller::Reload: return "reading the events back into the rings";
  }
  return "an operation";
}

int g_busy_attempts = 10;
std::chrono::milliseconds g_busy_pause{5};
constexpr int Mirror_Attempts = 3;
constexpr std::chrono::milliseconds Mirror_Pause{50};

// Holds Events_Busy for one operation; gives up (and logs) when another
// holder keeps it through every attempt.
class EventsBusyGuard {
 public:
  explicit EventsBusyGuard(TEventsCaller caller) {
    for (int i = 0; i < g_busy_attempts && Events_Busy.load() != 0; ++i) std::this_thread::sleep_for(g_busy_pause);
    owned_ = Events_Busy.exchange(1) == 0;
    if (!owned_)
      WriteLog(std::string("Sarvo events file busy with another operation: ") + Operation_Name(caller) +
               " left undone");
  }
  ~EventsBusyGuard() {
    if (owned_) Events_Busy = 0;
  }
  EventsBusyGuard(const EventsBusyGuard&) = delete;
  EventsBusyGuard& operator=(const EventsBusyGuard&) = delete;
  bool owned() const { return owned_; }

 private:
  bool owned_ = false;
};

bool Mirror_Wanted() {
  return Settings.mirror_data_path != "?" && Settings.no_sarvo_event_sync == 0;
}

// The partner's copy of a file; none while events are not mirrored, when
// mirror_data_path may name no folder of this machine.
fs::path Mirror_File(const std::string& name) {
  return Mirror_Wanted() ? fs::path(Settings.mirror_data_path) / name : fs::path();
}

// Set while appends to the events file fail, so that a lasting failure is
// logged once, not every second. Only the holder of Events_Busy uses it.
bool g_append_failing = false;

// The partner's copy: three attempts, 50 ms apart, then dropped.
template <class Fn>
void With_Mirror_Retries(Fn&& attempt) {
  for (int i = 0; i < Mirror_Attempts; ++i) {
    if (attempt()) return;
    if (i + 1 < Mirror_Attempts) std::this_thread::sleep_for(Mirror_Pause);
  }
}

// A rename that, like the move of the system it replaces, refuses to
// replace an existing file.
bool Move_File(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(to, ec)) return false;
  fs::rename(from, to, ec);
  return !ec;
}

bool Matches(std::string_view mask, const std::string& name) {
  return ::fnmatch(std::string(mask).c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// The ring dump that starts a new file: per address, oldest to newest,
// empty entries left out. The rings are copied under Sarvo_Mutex first.
std::vector<uint8_t> Ring_Dump() {
  decltype(Sarvo_Event_Rings) rings;
  decltype(Sarvo_Event_Write_Index) write_index;
  {
    std::lock_guard lock(Sarvo_Mutex);
    rings = Sarvo_Event_Rings;
    write_index = Sarvo_Event_Write_Index;
  }
  std::vector<uint8_t> out;
  for (int a = 1; a <= Sarvo_Address_Count; ++a) {
    int e = write_index[static_cast<size_t>(a)];
    for (int n = 0; n < Sarvo_Ring_Size; ++n) {
      e = e >= Sarvo_Ring_Size || e < 1 ? 1 : e + 1;
      const auto& ev = rings[static_cast<size_t>(a)][static_cast<size_t>(e)];
      if (!ev.Empty()) Append_Event_Record(out, static_cast<uint16_t>(a), ev);
    }
  }
  return out;
}

}  // namespace

void Set_Events_Busy_Wait(int attempts, std::chrono::milliseconds pause) {
  g_busy_attempts = attempts;
  g_busy_pause = pause;
}

std::string Events_File_Name(const platform::TSystemTime& day) {
  std::string year = std::to_string(day.Year);
  if (year.size() < 3) year.insert(0, 3 - year.size(), '0');
  return year + platform::Zero_Pad_2(std::to_string(day.Month)) + platform::Zero_Pad_2(std::to_string(day.Day)) + ".evn";
}

void Append_Event_Record(std::vector<uint8_t>& out, uint16_t address, const TSarvoEventRec& e) {
  const uint8_t rec[Event_Record_Size] = {
      static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8),
      e.Code, e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.Hundredths, e.Ms_Digit, e.Sequence,
      e.Spare1, e.Spare2};
  out.insert(out.end(), rec, rec + Event_Record_Size);
}

std::vector<TSarvoEventLogEntry> Decode_Event_Records(std::span<const uint8_t> bytes) {
  std::vector<TSarvoEventLogEntry> out;
  out.reserve(bytes.size() / Event_Record_Size);
  platform::ByteReader r(bytes);
  while (r.Remaining() >= Event_Record_Size) {
    TSarvoEventLogEntry entry;
    entry.Address = r.U16_Le();
    auto& e = entry.Event;
    for (uint8_t* field : {&e.Code, &e.Year, &e.Month, &e.Day, &e.Hour, &e.Minute, &e.Second, &e.Hundredths,
                           &e.Ms_Digit, &e.Sequence, &e.Spare1, &e.Spare2})
      *field = r.U8();
    out.push_back(entry);
  }
  return out;
}

int32_t Events_File_Limit_For(int64_t controllers) {
  const int64_t sum = controllers * Events_File_Bytes_Per_Controller;
  if (sum <= 0) return Events_File_Limit_Default;
  return static_cast<int32_t>(std::min<int64_t>(sum, Events_File_Limit_Max));
}

void Find_Events_File() {
  const fs::path data = Data_Path();
  const std::string today = Events_File_Name(Local_Time());
  std::string name = today;
  std::error_code ec;
  if (fs::is_regular_file(data / today, ec)) {
    Events_Synchronized = 1;
  } else {
    Events_Synchronized = 0;
    std::string newest;
    for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().string();
      if (Matches("*.evn", file) && file > newest) newest = file;
    }
    if (!newest.empty()) name = newest;
  }
  Events_File_Path = data / name;
  Mirror_Events_File_Path = Mirror_File(name);
}

bool Reload_Sarvo_Event_Rings() {
  EventsBusyGuard busy(TEventsCaller::Reload);
  if (!busy.owned()) return false;
  const auto file = platform::Read_File(Events_File_Path);
  std::vector<TSarvoEventLogEntry> records;
  if (file) records = Decode_Event_Records(std::span(reinterpret_cast<const uint8_t*>(file->data()), file->size()));
  std::lock_guard lock(Sarvo_Mutex);
  for (auto& ring : Sarvo_Event_Rings) ring.fill(TSarvoEventRec{});
  for (int a = 1; a <= Sarvo_Address_Count; ++a) Sarvo_Event_Write_Index[static_cast<size_t>(a)] = 1;
  for (const auto& rec : records) {
    if (rec.Address == 0 || rec.Address > Sarvo_Address_Count) continue;
    auto& index = Sarvo_Event_Write_Index[rec.Address];
    index = index >= Sarvo_Ring_Size ? 1 : static_cast<uint16_t>(index + 1);
    Sarvo_Event_Rings[rec.Address][index] = rec.Event;
  }
  Sarvo_Event_Log_Count = 1;
  Sarvo_Event_Log_Flushed = 1;
  return true;
}

bool Write_New_Sarvo_Events() {
  EventsBusyGuard busy(TEventsCaller::Write_New);
  if (!busy.owned()) return false;
  std::vector<uint8_t> bytes;
  int32_t count = 0;
  {
    std::lock_guard lock(Sarvo_Mutex);
    count = Sarvo_Event_Log_Count;
    int32_t f = Sarvo_Event_Log_Flushed;
    if (count < 1 || count > Sarvo_Event_Log_Size || f < 1 || f > Sarvo_Event_Log_Size) {
      // Positions outside the log can only come from a fault elsewhere:
      // start again from the newest entry rather than read outside it.
      Sarvo_Event_Log_Flushed = std::clamp(count, 1, Sarvo_Event_Log_Size);
      return true;
    }
    while (f != count) {
      f = f >= Sarvo_Event_Log_Size ? 1 : f + 1;
      const auto& entry = Sarvo_Event_Log[static_cast<size_t>(f)];
      Append_Event_Record(bytes, entry.Address, entry.Event);
    }
  }
  if (bytes.empty()) return true;
  std::string error;
  if (!platform::Append_To_File(Events_File_Path, bytes, &error)) {
    // The entries stay in the log and go to the file, and then to the
    // partner's copy, with the next pass: none is lost or written twice.
    if (!g_append_failing) WriteLog("Events file not written, the events wait for the next attempt: " + error);
    g_append_failing = true;
    return true;
  }
  if (g_append_failing) WriteLog("Events file written again: " + Events_File_Path.string());
  g_append_failing = false;
  if (Is_Active && Mirror_Wanted())
    With_Mirror_Retries([&] { return platform::Append_To_File(Mirror_Events_File_Path, bytes); });
  std::lock_guard lock(Sarvo_Mutex);
  Sarvo_Event_Log_Flushed = count;
  return true;
}

bool Rotate_Events_File() {
  EventsBusyGuard busy(TEventsCaller::Rotate);
  if (!busy.owned()) return false;
  const std::string today = Events_File_Name(Local_Time());
  const fs::path old_local = Events_File_Path;
  const fs::path old_mirror = Mirror_Events_File_Path;
  const fs::path new_local = Data_Path() / today;
  const fs::path new_mirror = Mirror_File(today);
  Events_File_Path = new_local;
  Mirror_Events_File_Path = new_mirror;
  std::error_code ec;

  if (!Is_Active && Mirror_Wanted()) {
    // The Active partner writes into our data folder; follow it only by
    // removing yesterday's file once it has moved its own copy on.
    if (old_local != new_local && !std::ifstream(old_mirror) && fs::exists(new_local, ec))
      fs::remove(old_local, ec);
    return true;
  }

  int64_t size = int64_t{Events_File_Limit} + 1;
  if (std::ifstream(old_local)) {
    const auto bytes = fs::file_size(old_local, ec);
    if (!ec) size = static_cast<int64_t>(bytes / Event_Record_Size * Event_Record_Size);
  }
  bool changed = false;
  bool moved = false;
  if (size < Events_File_Limit) {
    if (old_local == new_local) return true;
    moved = Move_File(old_local, new_local);
    changed = moved;
  }
  if (!moved) {
    if (old_local == new_local) {
      std::string name = today;
      for (char c = '0'; c <= '~'; ++c) {
        name.back() = c;
        if (!fs::exists(Data_Path() / name, ec)) {
          changed = Move_File(old_local, Data_Path() / name) || changed;
          break;
        }
      }
    }
    // A file of today that is already there holds events the rings may
    // no longer have (they keep 200 per address): it is kept and continued,
    // never replaced by the ring dump.
    if (!fs::exists(new_local, ec)) {
      std::string error;
      if (platform::Write_File_Atomically(new_local, std::span<const uint8_t>(Ring_Dump()), &error))
        changed = true;
      else
        WriteLog("Events file not created: " + error);
    }
  }
  if (changed && Is_Active && Mirror_Wanted()) {
    const auto local = platform::Read_File(new_local);
    if (local) With_Mirror_Retries([&] { return platform::Write_File_Atomically(new_mirror, *local); });
  }
  return true;
}

bool Delete_Oldest_Event_File(std::string_view mask) {
  const fs::path data = Data_Path();
  std::error_code ec;
  std::string oldest;
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (Matches(mask, name) && (oldest.empty() || name < oldest)) oldest = name;
  }
  if (oldest.empty()) return false;
  // A file that cannot be removed counts as nothing left to delete, so the
  // disk guard cannot spin on it.
  return fs::remove(data / oldest, ec) && !ec;
}

void Check_Free_Disk_Space(const FreeSpaceFn& free_bytes) {
  const FreeSpaceFn measure = free_bytes ? free_bytes : FreeSpaceFn(platform::Free_Disk_Bytes);
  for (;;) {
    const auto free = measure(Data_Path());
    if (free && *free >= Disk_Free_Minimum) return;
    if (!Delete_Oldest_Event_File("*.ev?")) return;
  }
}

}  // namespace conc
