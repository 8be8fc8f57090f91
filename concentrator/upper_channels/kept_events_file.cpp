#include "concentrator/upper_channels/kept_events_file.h"

#include <algorithm>
#include <bit>
#include <map>
#include <string_view>
#include <system_error>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/address_type.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/upper_channel_reads.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/byte_reader.h"
#include "platform/crc32.h"
#include "platform/file_io.h"

namespace conc {

namespace {

constexpr std::string_view Magic = "VNKKEPT2";
constexpr std::string_view Earlier_Magic = "VNKKEPT1";
constexpr std::string_view Note_Magic = "VNKSENT1";
constexpr size_t Head_Fixed = 8 + 2;
constexpr size_t Part_Entry_Size = 10;
// A file larger than this is none the program wrote.
constexpr uintmax_t Largest_File =
    Head_Fixed + Max_Upper_Channels * Part_Entry_Size + 4 +
    uintmax_t{Max_Upper_Channels} * Kept_Changes_Limit * Kept_Record_Size;
// So many numbered names are tried before a damaged file is said not kept.
constexpr int Aside_Names = 1000;

void Put_Le(std::vector<uint8_t>& out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put_Record(std::vector<uint8_t>& out, const Upper_Change& c) {
  Put_Le(out, static_cast<uint32_t>(c.Object_Id), 4);
  out.insert(out.end(), {c.Type, c.Cause, static_cast<uint8_t>(c.Quality), c.Time.Source});
  Put_Le(out, std::bit_cast<uint64_t>(c.Value), 8);
  Put_Le(out, c.Time.Msec, 2);
  out.insert(out.end(), {c.Time.Minute, static_cast<uint8_t>(c.Time.Hour | (c.Time.Summer_Time ? 0x80 : 0)),
                         c.Time.Day, c.Time.Month, c.Time.Year, static_cast<uint8_t>(c.Quality >> 8)});
}

// One record; none when a field holds what no stop writes.
std::optional<Upper_Change> Read_Record(platform::ByteReader& r) {
  Upper_Change c;
  c.Object_Id = static_cast<int32_t>(r.U32_Le());
  c.Type = r.U8();
  c.Cause = r.U8();
  c.Quality = r.U8();
  c.Time.Source = r.U8();
  uint64_t value = 0;
  const std::span<const uint8_t> v = r.Bytes(8);
  for (size_t i = 0; i < v.size(); ++i) value |= uint64_t{v[i]} << (8 * i);
  c.Value = std::bit_cast<double>(value);
  c.Time.Msec = r.U16_Le();
  c.Time.Minute = r.U8();
  const uint8_t hour = r.U8();
  c.Time.Hour = hour & 0x7F;
  c.Time.Summer_Time = (hour & 0x80) != 0;
  c.Time.Day = r.U8();
  c.Time.Month = r.U8();
  c.Time.Year = r.U8();
  // The quality's high octet holds a step position's transient bit alone.
  const uint8_t quality_high = r.U8();
  c.Quality = static_cast<uint16_t>(c.Quality | quality_high << 8);
  if (!r.Ok() || (c.Quality & ~(0xFF | Vti_Transient_Quality)) != 0 || !Iec_Type_Row(c.Type) || !Kept_Across_A_Stop(c.Cause) || c.Time.Msec >= 60000 ||
      (c.Time.Minute & 0x7F) >= 60 || c.Time.Hour >= 24 || c.Time.Day > 31 || c.Time.Month > 12 ||
      c.Time.Year > 99 || c.Time.Source > Time_Source_Invalid)
    return std::nullopt;
  return c;
}

std::string Channel_Text(uint8_t number) { return "IEC UP channel " + std::to_string(number); }

std::string Changes_Text(size_t n) { return std::to_string(n) + (n == 1 ? " change" : " changes"); }
const char* Are(size_t n) { return n == 1 ? " is" : " are"; }

// The objects' ids, each once: "1005, 1006, 1007 and 2 more".
std::string Ids_Text(const std::vector<int32_t>& ids) {
  std::vector<int32_t> once;
  for (int32_t id : ids)
    if (std::find(once.begin(), once.end(), id) == once.end()) once.push_back(id);
  std::string text;
  const size_t shown = std::min<size_t>(once.size(), 5);
  for (size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : ", ") + std::to_string(once[i]);
  if (once.size() > shown) text += " and " + std::to_string(once.size() - shown) + " more";
  return text;
}

std::vector<uint8_t> Note_Bytes(uint32_t head_check, const std::vector<uint32_t>& delivered) {
  std::vector<uint8_t> out(Note_Magic.begin(), Note_Magic.end());
  Put_Le(out, head_check, 4);
  Put_Le(out, delivered.size(), 2);
  for (uint32_t d : delivered) Put_Le(out, d, 4);
  Put_Le(out, platform::Crc32(out), 4);
  return out;
}

// What a note beside the file says.
struct Note_Reading {
  // What went of each part of the file it notes; none when the note is
  // of another file (one a stop replaced before it could take the note
  // away) or damaged.
  std::optional<std::vector<uint32_t>> Delivered;
  bool Damaged = false;  // it fails its own check, or counts what no note holds
};

// The note `bytes` against the file of `head_check` with `records` per part.
Note_Reading Read_Note(std::span<const uint8_t> bytes, uint32_t head_check, const std::vector<uint32_t>& records) {
  Note_Reading note;
  note.Damaged = true;
  platform::ByteReader r(bytes);
  const std::span<const uint8_t> magic = r.Bytes(Note_Magic.size());
  if (!r.Ok() || !std::equal(magic.begin(), magic.end(), Note_Magic.begin())) return note;
  const uint32_t check = r.U32_Le();
  const uint16_t parts = r.U16_Le();
  if (!r.Ok() || parts > Max_Upper_Channels) return note;
  std::vector<uint32_t> delivered;
  for (uint16_t i = 0; i < parts; ++i) delivered.push_back(r.U32_Le());
  const size_t end = r.Position();
  const uint32_t crc = r.U32_Le();
  if (!r.Ok() || !r.At_End() || crc != platform::Crc32(bytes.first(end))) return note;
  note.Damaged = false;
  if (check != head_check || parts != records.size()) return note;
  for (size_t i = 0; i < parts; ++i)
    if (delivered[i] > records[i]) {
      note.Damaged = true;
      return note;
    }
  note.Delivered = std::move(delivered);
  return note;
}

// A part's changes made ready for its channel in this run: each to its
// object, at the object's address, in the type the control centre knows
// the object by. What cannot go is dropped, and the log says why.
struct Resolved {
  std::vector<Upper_Change> Changes;
  std::vector<uint32_t> Records;  // the record each change was (for the delivery)
};

// `changes` (of channel `channel`'s part, `whose` saying whose they are)
// made ready for the channel in row `row`.
Resolved Resolve(std::span<const Upper_Change> changes, uint8_t channel, uint8_t row, std::string_view whose) {
  const TUpperChannelRec& u = Upper_Channels[row];
  Resolved out;
  std::vector<int32_t> gone, elsewhere, refused;
  std::map<std::pair<uint8_t, uint8_t>, size_t> converted;
  {
    const ImageLock lock = Lock_Image();
    for (uint32_t i = 0; i < changes.size(); ++i) {
      Upper_Change c = changes[i];
      const int32_t n = Find_Object_By_Id(c.Object_Id);
      if (n < 1 || n > Object_Count) {
        gone.push_back(c.Object_Id);
        continue;
      }
      const TObjectRec& o = Object_At(n);
      if (!Upper_Channel_Retransmits(o, u.Number)) {
        elsewhere.push_back(c.Object_Id);
        continue;
      }
      Typed_Value v{c.Type, c.Value, c.Quality};
      const Type_Fit fit = Fit_To_Held_Type(o.Value_Type, v);
      const uint8_t type = Sent_Type(u, v.Type);
      if (fit == Type_Fit::Refused || !Is_Sendable_Type(type)) {
        refused.push_back(c.Object_Id);
        continue;
      }
      if (type != c.Type) ++converted[{c.Type, type}];
      c.Type = type;
      c.Value = v.Value;
      c.Quality = v.Quality;
      c.Address = o.Upper_Address;
      c.Scale = Upper_Nva_Scale(o);
      out.Changes.push_back(c);
      out.Records.push_back(i);
    }
  }
  const std::string who = Channel_Text(channel) + ": ";
  const auto what = [&](size_t n) { return who + Changes_Text(n) + std::string(whose) + Are(n); };
  if (!gone.empty())
    Report_Problem(what(gone.size()) + " dropped: no object has their id any more (" + Ids_Text(gone) + ")");
  if (!elsewhere.empty())
    Report_Problem(what(elsewhere.size()) + " dropped: their objects are no longer sent to this channel (" +
                   Ids_Text(elsewhere) + ")");
  if (!refused.empty())
    Report_Problem(what(refused.size()) +
                   " dropped: the type their objects are now known by cannot hold their values (" +
                   Ids_Text(refused) + ")");
  for (const auto& [types, count] : converted)
    WriteLog(who + Changes_Text(count) + std::string(whose) + " as type " + std::to_string(types.first) +
             " go as type " + std::to_string(types.second) + ", the type the control centre knows their objects by");
  return out;
}

// The row of the IEC upper channel in use numbered `number`; 0 for none.
uint8_t Row_Of_Channel(uint8_t number) {
  for (uint8_t c = 1; c <= Max_Upper_Channels; ++c) {
    const TUpperChannelRec& u = Upper_Channels[c];
    if (u.In_Use != 0 && u.Number == number && Is_Iec_Upper_Channel(u)) return c;
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> Kept_File_Bytes(std::span<const Kept_Part> parts) {
  std::vector<uint8_t> out(Magic.begin(), Magic.end());
  Put_Le(out, parts.size(), 2);
  std::vector<std::vector<uint8_t>> records;
  for (const Kept_Part& p : parts) {
    std::vector<uint8_t>& r = records.emplace_back();
    for (const Upper_Change& c : p.Changes) Put_Record(r, c);
    out.insert(out.end(), {p.Channel, 0});
    Put_Le(out, p.Changes.size(), 4);
    Put_Le(out, platform::Crc32(r), 4);
  }
  Put_Le(out, platform::Crc32(out), 4);
  for (const std::vector<uint8_t>& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

Kept_File_Reading Read_Kept_File(std::span<const uint8_t> bytes) {
  Kept_File_Reading reading;
  platform::ByteReader r(bytes);
  const std::span<const uint8_t> magic = r.Bytes(Magic.size());
  if (!r.Ok() || !std::equal(magic.begin(), magic.end(), Magic.begin())) {
    reading.Earlier_Version = r.Ok() && std::equal(magic.begin(), magic.end(), Earlier_Magic.begin());
    reading.Unreadable = reading.Earlier_Version
                             ? "was written by an earlier version of the program, which named the control centres by "
                               "their rows in Ylem_kanal and the objects by their addresses there: its changes "
                               "cannot be told to the objects they belong to"
                             : "is no file of kept changes";
    return reading;
  }
  const uint16_t count = r.U16_Le();
  if (!r.Ok() || count > Max_Upper_Channels) {
    reading.Unreadable = r.Ok() ? "is damaged in its head" : "is cut short in its head";
    return reading;
  }
  struct Entry {
    uint8_t Channel, Spare;
    uint32_t Records, Check;
  };
  std::vector<Entry> entries;
  for (uint16_t i = 0; i < count; ++i) entries.push_back({r.U8(), r.U8(), r.U32_Le(), r.U32_Le()});
  const size_t head_end = r.Position();
  const uint32_t head_check = r.U32_Le();
  if (!r.Ok()) {
    reading.Unreadable = "is cut short in its head";
    return reading;
  }
  if (head_check != platform::Crc32(bytes.first(head_end))) {
    reading.Unreadable = "is damaged in its head";
    return reading;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const bool twice = std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i),
                                   [&](const Entry& before) { return before.Channel == e.Channel; });
    if (e.Channel == 0 || e.Spare != 0 || e.Records > Kept_Changes_Limit || twice) {
      reading.Unreadable = "holds a head no stop writes";
      return reading;
    }
  }
  reading.Head_Check = head_check;
  size_t at = r.Position();
  for (const Entry& e : entries) {
    Kept_File_Reading::Part part;
    part.Kept.Channel = e.Channel;
    part.Records = e.Records;
    part.Check = e.Check;
    const size_t length = size_t{e.Records} * Kept_Record_Size;
    if (at > bytes.size() || bytes.size() - at < length) {
      part.Damage = "the file is cut short";
      at = bytes.size() + 1;  // every later part is cut off too
    } else {
      const std::span<const uint8_t> records = bytes.subspan(at, length);
      at += length;
      if (platform::Crc32(records) != e.Check) {
        part.Damage = "its part of the file is damaged";
      } else {
        platform::ByteReader rr(records);
        for (uint32_t k = 0; k < e.Records && part.Damage.empty(); ++k) {
          std::optional<Upper_Change> c = Read_Record(rr);
          if (!c) {
            part.Damage = "its part of the file holds a record no stop writes";
            break;
          }
          part.Kept.Changes.push_back(*c);
        }
      }
    }
    if (!part.Damage.empty()) part.Kept.Changes.clear();
    reading.Parts.push_back(std::move(part));
  }
  if (at < bytes.size()) reading.Trailing = "has " + std::to_string(bytes.size() - at) + " octets after its last part";
  return reading;
}

Kept_Events_File::~Kept_Events_File() { Unhook(); }

void Kept_Events_File::Unhook() {
  if (hooked_ == nullptr) return;
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) hooked_->Kept_Asdus(g).Set_Delivered({});
  hooked_ = nullptr;
}

std::optional<std::filesystem::path> Kept_Events_File::Set_Aside(std::string* error, bool leave_in_place) const {
  const std::filesystem::path file = File();
  for (int i = 1; i <= Aside_Names; ++i) {
    std::filesystem::path aside = file;
    aside += i == 1 ? std::string(".damaged") : ".damaged." + std::to_string(i);
    std::error_code ec;
    // A name taken, by a file or anything else, is never written over.
    if (std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found) continue;
    if (!leave_in_place) {
      std::filesystem::rename(file, aside, ec);
    } else {
      // A second name for the same octets; a copy where the folder takes
      // no hard link.
      std::filesystem::create_hard_link(file, aside, ec);
      if (ec) {
        std::error_code link_ec = ec;
        ec.clear();
        std::filesystem::copy_file(file, aside, std::filesystem::copy_options::none, ec);
        if (ec && error) *error = link_ec.message() + "; " + ec.message();
        if (ec) return std::nullopt;
      }
    }
    if (!ec) return aside;
    if (error) *error = ec.message();
    return std::nullopt;
  }
  if (error) *error = "the names up to .damaged." + std::to_string(Aside_Names) + " are all taken";
  return std::nullopt;
}

void Kept_Events_File::Forget() {
  std::error_code ec;
  std::filesystem::remove(File(), ec);
  std::filesystem::remove(Note(), ec);
  owed_.clear();
  tracked_ = false;
}

bool Kept_Events_File::Write_Note(const std::vector<uint32_t>& delivered) {
  std::string error;
  if (platform::Write_File_Atomically(Note(), std::span<const uint8_t>(Note_Bytes(head_check_, delivered)), &error))
    return true;
  // Without the note, a start after a crash sends the delivered part of
  // the file once more: the file itself stays right.
  Report_Problem("What the control centres have of the changes the last stop kept cannot be noted in " +
                 Note().string() + " (" + error + "): a start before the next orderly stop sends them all again");
  return false;
}

void Kept_Events_File::Load(Iec104_Server& server, const std::filesystem::path& folder) {
  std::lock_guard writing(write_mutex_);
  std::lock_guard lock(mutex_);
  Reset(folder);
  if (std::optional<Kept_File_Reading> reading = Read_File()) {
    std::vector<uint32_t> delivered = Noted_Deliveries(*reading);
    const bool trusted = Renew_Damaged(*reading, delivered);
    head_check_ = reading->Head_Check;
    for (size_t i = 0; i < reading->Parts.size(); ++i) Put_Part(server, reading->Parts[i], i, delivered[i]);
    Track(server, trusted);
  }
  // Only a load that ran through has taken the file: a stop before it, or
  // after a load an exception cut short, leaves the file as it found it.
  taken_ = true;
}

void Kept_Events_File::Reset(const std::filesystem::path& folder) {
  taken_ = false;
  noted_ = true;
  whole_.clear();
  last_note_.reset();
  Unhook();
  folder_ = folder;
  owed_.clear();
  tracked_ = false;
}

std::optional<Kept_File_Reading> Kept_Events_File::Read_File() {
  const std::filesystem::path file = File();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    Remove_Lone_Note();
    return std::nullopt;
  }
  // A file this start cannot take is set aside, never removed: what it
  // holds stays for an engineer to look at, and the next start does not
  // meet it again.
  const auto unreadable = [&](std::string_view why) -> std::optional<Kept_File_Reading> {
    std::string error;
    const std::optional<std::filesystem::path> aside = Set_Aside(&error, false);
    std::filesystem::remove(Note(), ec);
    Report_Problem("The changes the last stop kept for the control centres are lost: " + file.string() + " " +
                   std::string(why) + "; " +
                   (aside ? "it is kept as " + aside->string()
                          : "it could not be set aside (" + error + "), and is NOT kept: the next stop writes over it"));
    return std::nullopt;
  };
  if (status.type() == std::filesystem::file_type::symlink) return unreadable("is a symbolic link, no file a stop writes");
  if (status.type() != std::filesystem::file_type::regular) return unreadable("is not a file");
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return unreadable("cannot be read (" + ec.message() + ")");
  if (size > Largest_File) return unreadable("is larger than any file of kept changes (" + std::to_string(size) + " octets)");
  const std::optional<std::vector<uint8_t>> bytes = platform::Read_File_Bytes(file);
  if (!bytes) return unreadable("cannot be read");
  Kept_File_Reading reading = Read_Kept_File(*bytes);
  if (!reading.Unreadable.empty()) return unreadable(reading.Unreadable);
  return reading;
}

void Kept_Events_File::Remove_Lone_Note() {
  std::error_code ec;
  if (std::filesystem::symlink_status(Note(), ec).type() == std::filesystem::file_type::not_found) return;
  std::filesystem::remove(Note(), ec);
  // Its file was removed by hand (a stop never leaves a note without one):
  // whatever that file still owed its control centres does not go.
  Report_Problem(Note().string() + " noted what went of " + File().string() +
                 ", which is not there: the note is removed, and what that file kept is not sent");
}

std::vector<uint32_t> Kept_Events_File::Noted_Deliveries(const Kept_File_Reading& reading) const {
  std::vector<uint32_t> records;
  for (const Kept_File_Reading::Part& p : reading.Parts) records.push_back(p.Records);
  std::vector<uint32_t> delivered(records.size(), 0);
  std::error_code ec;
  if (std::filesystem::symlink_status(Note(), ec).type() == std::filesystem::file_type::not_found) return delivered;
  const std::optional<std::vector<uint8_t>> bytes = platform::Read_File_Bytes(Note());
  const Note_Reading note = bytes ? Read_Note(*bytes, reading.Head_Check, records) : Note_Reading{{}, true};
  if (note.Delivered) return *note.Delivered;
  if (!note.Damaged) return delivered;  // the note of a file a stop replaced: this one goes whole
  // Every whole part goes from its first change: a centre may have had
  // all of its own part already.
  size_t again = 0;
  size_t most = 0;
  for (const Kept_File_Reading::Part& p : reading.Parts) {
    if (!p.Damage.empty()) continue;
    again += p.Records;
    most = std::max<size_t>(most, p.Records);
  }
  Report_Problem(Note().string() + ": the note of what went is damaged: " + Changes_Text(again) +
                 (again == 1 ? " goes" : " go") + " again, and a centre may get up to " + std::to_string(most) +
                 " of them twice");
  return delivered;
}

bool Kept_Events_File::Renew_Damaged(Kept_File_Reading& reading, std::vector<uint32_t>& delivered) {
  // A damaged part (or a file with more after it) is said and set aside
  // with the file; the whole parts go on from a file written anew, of what
  // they still owe.
  bool damaged = !reading.Trailing.empty();
  for (const Kept_File_Reading::Part& p : reading.Parts) {
    if (p.Damage.empty()) continue;
    damaged = true;
    Report_Problem(Channel_Text(p.Kept.Channel) + ": the " + Changes_Text(p.Records) +
                   " the last stop kept for its control centre" + Are(p.Records) + " lost: " + p.Damage);
  }
  if (!damaged) return true;
  const std::filesystem::path file = File();
  std::string said = file.string() + (reading.Trailing.empty() ? " is damaged" : " " + reading.Trailing);
  std::vector<Kept_File_Reading::Part> whole;
  for (size_t i = 0; i < reading.Parts.size(); ++i) {
    Kept_File_Reading::Part& p = reading.Parts[i];
    if (!p.Damage.empty()) continue;
    p.Kept.Changes.erase(p.Kept.Changes.begin(), p.Kept.Changes.begin() + delivered[i]);
    p.Records = static_cast<uint32_t>(p.Kept.Changes.size());
    if (p.Records > 0) whole.push_back(std::move(p));
  }
  reading.Parts = std::move(whole);
  delivered.assign(reading.Parts.size(), 0);
  std::error_code ec;
  // The damaged file stays in its place until the one of its whole parts
  // has taken it (a crash in between leaves the damaged one, which the
  // next start sets aside again), and so does its note.
  std::string error;
  const std::optional<std::filesystem::path> aside = Set_Aside(&error, !reading.Parts.empty());
  said += aside ? "; it is kept as " + aside->string() : "; it could not be set aside (" + error + ")";
  bool trusted = true;  // the file on disk is the one `delivered` counts
  if (!reading.Parts.empty()) {
    std::vector<Kept_Part> parts;
    for (const Kept_File_Reading::Part& p : reading.Parts) parts.push_back(p.Kept);
    const std::vector<uint8_t> renewed = Kept_File_Bytes(parts);
    trusted = aside && platform::Write_File_Atomically(file, std::span<const uint8_t>(renewed), &error);
    if (trusted) {
      reading.Head_Check = Read_Kept_File(renewed).Head_Check;
      said += "; its whole parts go on from " + file.string() + ", written anew";
    } else {
      // Its octets are in the file set aside.
      if (aside) std::filesystem::remove(file, ec);
      said += "; its whole parts go on, but are not kept until delivered: " +
              (aside ? "the file cannot be written anew (" + error + ")" : std::string("the file is in the way"));
    }
  }
  std::filesystem::remove(Note(), ec);
  Report_Problem(said);
  return trusted;
}

void Kept_Events_File::Put_Part(Iec104_Server& server, Kept_File_Reading::Part& p, size_t index, uint32_t delivered) {
  Owed owed{p.Kept.Channel, p.Records, delivered, 0};
  const uint8_t row = Row_Of_Channel(p.Kept.Channel);
  if (owed.Delivered >= owed.Records) {
    owed_.push_back(owed);
    return;
  }
  const std::string what =
      Channel_Text(p.Kept.Channel) + ": " + Changes_Text(owed.Records - owed.Delivered) + " the last stop kept";
  if (row == 0) {
    Report_Problem(what + Are(owed.Records - owed.Delivered) + " dropped: no IEC upper channel of that number is in use");
    owed.Delivered = owed.Records;
    owed_.push_back(owed);
    return;
  }
  Resolved resolved = Resolve(std::span<const Upper_Change>(p.Kept.Changes).subspan(owed.Delivered), p.Kept.Channel,
                              row, " the last stop kept");
  for (uint32_t& r : resolved.Records) r += owed.Delivered;
  // What the file held of the part is in the resolved changes now.
  p.Kept.Changes = {};
  const uint8_t group = Upper_Group_Of(row);
  IecUpperSession builder(row, Is_Iec104_Server_Channel(Upper_Channels[row]) ? Upper_Transport::Tcp_104
                                                                           : Upper_Transport::Serial_101);
  std::vector<size_t> ends;
  std::deque<Outgoing_Asdu> asdus = builder.Build_Change_Asdus(resolved.Changes, std::nullopt, &ends);
  for (size_t k = 0; k < asdus.size(); ++k) {
    asdus[k].Kept_Part = static_cast<uint16_t>(index + 1);
    // The last one completes the part, with the records dropped after it.
    asdus[k].Kept_Upto = k + 1 == asdus.size() ? owed.Records : resolved.Records[ends[k] - 1] + 1;
  }
  owed.Changes = resolved.Changes.size();
  if (asdus.empty()) {
    owed.Delivered = owed.Records;
  } else {
    WriteLog(what + (owed.Delivered > 0 ? " and its control centre did not have yet" : "") + ": " +
             Changes_Text(owed.Changes) + (owed.Changes == 1 ? " goes" : " go") + " to its control centre first");
  }
  server.Kept_Asdus(group).Put_Back(std::move(asdus));
  owed_.push_back(owed);
}

void Kept_Events_File::Track(Iec104_Server& server, bool trusted) {
  if (std::all_of(owed_.begin(), owed_.end(), [](const Owed& o) { return o.Delivered >= o.Records; })) {
    Forget();
    return;
  }
  tracked_ = trusted;
  if (!tracked_) return;
  hooked_ = &server;
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g)
    server.Kept_Asdus(g).Set_Delivered([this](uint16_t part, uint32_t upto) { Delivered(part, upto); });
}

void Kept_Events_File::Delivered(uint16_t part, uint32_t upto) {
  std::lock_guard lock(mutex_);
  if (!tracked_ || part == 0 || part > owed_.size()) return;
  Owed& o = owed_[part - 1];
  if (upto <= o.Delivered) return;
  o.Delivered = std::min(upto, o.Records);
  if (o.Delivered == o.Records) whole_.push_back(part - 1);
  noted_ = false;
}

std::vector<std::string> Kept_Events_File::Take_Whole_Lines() {
  std::vector<std::string> lines;
  for (size_t i : whole_)
    lines.push_back(Channel_Text(owed_[i].Channel) + ": its control centre has the " +
                    Changes_Text(owed_[i].Changes) + " the last stop kept");
  whole_.clear();
  return lines;
}

bool Kept_Events_File::Write_Note_Due(std::chrono::steady_clock::time_point now) {
  std::lock_guard writing(write_mutex_);
  std::vector<uint32_t> delivered;
  std::vector<std::string> lines;
  bool all = true;
  {
    std::lock_guard lock(mutex_);
    if (noted_ || !tracked_ || (last_note_ && now - *last_note_ < Kept_Note_Interval)) return false;
    for (const Owed& o : owed_) {
      delivered.push_back(o.Delivered);
      all = all && o.Delivered >= o.Records;
    }
    lines = Take_Whole_Lines();
    noted_ = true;
    last_note_ = now;
    if (all) {
      owed_.clear();
      tracked_ = false;
    }
  }
  // Written outside mutex_: the channel threads go on noting meanwhile,
  // and this one's next call writes what they noted.
  for (const std::string& line : lines) WriteLog(line);
  if (all) {
    std::error_code ec;
    std::filesystem::remove(File(), ec);
    std::filesystem::remove(Note(), ec);
    return true;
  }
  if (!Write_Note(delivered)) {
    std::lock_guard lock(mutex_);
    tracked_ = false;
  }
  return true;
}

void Kept_Events_File::Note_Channels_Before_Reload() {
  std::lock_guard lock(mutex_);
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) numbers_[g] = Upper_Channels[g].Number;
}

void Kept_Events_File::Reroute_After_Reload(Iec104_Server& server) {
  std::lock_guard writing(write_mutex_);
  struct Left {
    uint8_t Channel = 0;
    std::deque<Outgoing_Asdu> Asdus;
  };
  std::vector<Left> left;
  {
    std::lock_guard lock(mutex_);
    for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) {
      std::deque<Outgoing_Asdu> all = server.Kept_Asdus(g).Take_All();
      if (!all.empty()) left.push_back({numbers_[g], std::move(all)});
    }
  }
  // Marks of the kept file whose ASDUs are all dropped: the records they
  // complete are done with.
  std::vector<std::pair<uint16_t, uint32_t>> done;
  for (Left& l : left) {
    const uint8_t row = l.Channel == 0 ? 0 : Row_Of_Channel(l.Channel);
    std::vector<Upper_Change> changes;
    std::vector<size_t> ends;  // where each ASDU's changes end in `changes`
    size_t answers = 0;
    for (const Outgoing_Asdu& a : l.Asdus) {
      changes.insert(changes.end(), a.Changes.begin(), a.Changes.end());
      ends.push_back(changes.size());
      answers += a.Changes.empty() ? 1 : 0;
    }
    const std::string who = Channel_Text(l.Channel) + ": ";
    // An answer to a request of the run, or a clock message, names
    // nothing the new tables could route: a stop keeps none, a reload
    // neither (the control centre asks again on its new connection).
    if (answers > 0)
      WriteLog(who + std::to_string(answers) + (answers == 1 ? " answer" : " answers") +
               " to its control centre's requests or clock messages waiting at the reload " +
               (answers == 1 ? "is" : "are") + " not sent");
    if (row == 0) {
      if (!changes.empty())
        Report_Problem(who + Changes_Text(changes.size()) + " still on their way at the reload" + Are(changes.size()) +
                       " dropped: no IEC upper channel of that number is in use");
      for (const Outgoing_Asdu& a : l.Asdus)
        if (a.Kept_Part != 0) done.emplace_back(a.Kept_Part, a.Kept_Upto);
      continue;
    }
    if (changes.empty()) continue;
    const Resolved resolved = Resolve(changes, l.Channel, row, " still on their way at the reload");
    IecUpperSession builder(row, Is_Iec104_Server_Channel(Upper_Channels[row]) ? Upper_Transport::Tcp_104
                                                                              : Upper_Transport::Serial_101);
    // Built anew as a start builds them, many to an ASDU; an ASDU that
    // completed records of the file hands its mark to the one its last
    // change goes in now, or, all its changes dropped, to the last one
    // before it of the same part.
    std::vector<size_t> rebuilt_ends;
    std::deque<Outgoing_Asdu> out = builder.Build_Change_Asdus(resolved.Changes, std::nullopt, &rebuilt_ends);
    std::map<uint16_t, size_t> last_of_part;
    size_t r = 0;
    for (size_t k = 0; k < l.Asdus.size(); ++k) {
      while (r < resolved.Records.size() && resolved.Records[r] < ends[k]) ++r;
      const Outgoing_Asdu& a = l.Asdus[k];
      if (a.Kept_Part == 0) continue;
      const bool any = r > 0 && resolved.Records[r - 1] >= (k == 0 ? 0 : ends[k - 1]);
      std::optional<size_t> into;
      if (any) {
        into = static_cast<size_t>(std::upper_bound(rebuilt_ends.begin(), rebuilt_ends.end(), r - 1) - rebuilt_ends.begin());
      } else if (const auto before = last_of_part.find(a.Kept_Part); before != last_of_part.end()) {
        into = before->second;
      }
      if (!into || *into >= out.size()) {
        done.emplace_back(a.Kept_Part, a.Kept_Upto);
        continue;
      }
      out[*into].Kept_Part = a.Kept_Part;
      out[*into].Kept_Upto = std::max(out[*into].Kept_Upto, a.Kept_Upto);
      last_of_part[a.Kept_Part] = *into;
    }
    if (!resolved.Changes.empty())
      WriteLog(who + Changes_Text(resolved.Changes.size()) + " still on their way at the reload go to its control " +
               "centre as the tables in force now route them");
    server.Kept_Asdus(Upper_Group_Of(row)).Put_Back(std::move(out));
  }
  for (const auto& [part, upto] : done) Delivered(part, upto);
}

std::vector<Kept_Part> Kept_Events_File::Take_Parts(Iec104_Server& server, Kept_Events_Saved& saved,
                                                    std::vector<std::string>& lines) {
  for (const std::string& line : Take_Whole_Lines()) WriteLog(line);
  // The stores' hooks stay: a thread the stop could not end may still
  // call one, which finds nothing tracked any more (tracked_, under the
  // leaf mutex). They go with this object.
  std::vector<Kept_Part> parts;
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) {
    Iec104_Kept_Asdus& store = server.Kept_Asdus(g);
    // How many changes each ASDU carries, those that carry any. The
    // changes an ASDU carries are those a stop keeps (the session notes no
    // other): answers to the requests of the run and clock messages carry
    // none.
    std::vector<size_t> carried;
    Kept_Part part{Upper_Channels[g].Number, {}};
    for (const Outgoing_Asdu& a : store.Take_All()) {
      part.Changes.insert(part.Changes.end(), a.Changes.begin(), a.Changes.end());
      if (!a.Changes.empty()) carried.push_back(a.Changes.size());
    }
    if (part.Changes.empty()) continue;
    saved.Groups.push_back(g);
    const std::string who = Channel_Text(part.Channel) + ": ";
    size_t asdus = carried.size();
    if (part.Changes.size() > Kept_Changes_Limit) {
      const size_t dropped = part.Changes.size() - Kept_Changes_Limit;
      part.Changes.erase(part.Changes.begin(), part.Changes.begin() + static_cast<std::ptrdiff_t>(dropped));
      saved.Dropped += dropped;
      // The ASDUs counted are those that still carry a kept change.
      for (size_t i = 0, gone = 0; i < carried.size() && gone + carried[i] <= dropped; ++i) {
        gone += carried[i];
        --asdus;
      }
      Upper_Channels[g].Events_Not_Kept = 1;
      Report_Problem(who + "the " + Changes_Text(dropped) + " its control centre has not acknowledged first are " +
                     "dropped: the file keeps at most " + std::to_string(Kept_Changes_Limit) +
                     " changes for one control centre, the newest");
    }
    lines.push_back(who + Changes_Text(part.Changes.size()) + " (" + std::to_string(asdus) +
                    " ASDUs) its control centre has not acknowledged");
    parts.push_back(std::move(part));
  }
  return parts;
}

void Kept_Events_File::Write_Parts(const std::vector<Kept_Part>& parts, const std::vector<std::string>& lines,
                                   Kept_Events_Saved& saved) {
  if (parts.empty()) {
    Forget();
    return;
  }
  saved.Written = platform::Write_File_Atomically(File(), std::span<const uint8_t>(Kept_File_Bytes(parts)), &saved.Error);
  std::error_code ec;
  // The note counted the file this one replaces; a file not written
  // leaves both as they were: what they still owe goes at the next start.
  if (saved.Written) std::filesystem::remove(Note(), ec);
  for (const std::string& line : lines)
    WriteLog(line + (saved.Written ? ", kept in " + File().string() + " for the next start" : ", NOT kept"));
  if (!saved.Written && tracked_ && !noted_) {
    // The file the start read stays: what went of it since the last
    // note is noted now, so that the next start sends it no more.
    std::vector<uint32_t> delivered;
    for (const Owed& o : owed_) delivered.push_back(o.Delivered);
    Write_Note(delivered);
  }
  if (!saved.Written) {
    Report_Problem("The changes the control centres have not acknowledged are NOT kept for the next start: " +
                   saved.Error);
    for (uint8_t g : saved.Groups) Upper_Channels[g].Events_Not_Kept = 1;
  }
  owed_.clear();
  tracked_ = false;
}

Kept_Events_Saved Kept_Events_File::Save(Iec104_Server& server, const std::filesystem::path& folder) {
  std::lock_guard writing(write_mutex_);
  std::lock_guard lock(mutex_);
  folder_ = folder;
  Kept_Events_Saved saved;
  std::error_code ec;
  const auto there = [&ec](const std::filesystem::path& p) {
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
  };
  if (!taken_ && (there(File()) || there(Note()))) {
    // The run ended before its start took the file (a table mistake, a
    // stop signal while it started, an exception in the load): nothing of
    // it went, and what a load cut short put into the stores is the
    // file's own.
    for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) server.Kept_Asdus(g).Take_All();
    WriteLog("The changes the last stop kept for the control centres stay in " + File().string() +
             " for the next start: this run did not take them");
  } else {
    std::vector<std::string> lines;
    const std::vector<Kept_Part> parts = Take_Parts(server, saved, lines);
    Write_Parts(parts, lines, saved);
  }
  // What is on disk now, no start has taken.
  taken_ = false;
  // Changes no channel of a group passed on nor kept (one that did not end
  // in time, or never ran). A Standby concentrator keeps none: its partner
  // sends.
  if (Is_Active.load() == 0) return saved;
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) {
    if (!Reads_Event_Ring(g)) continue;
    bool unsent = false;
    {
      auto image = Lock_Image();
      unsent = Group_Events_Unsent(image, g) || !Upper_Held_Changes[g].Queue.empty();
    }
    if (!unsent) continue;
    Upper_Channels[g].Events_Not_Kept = 1;
    saved.Unsent.push_back(g);
    Report_Problem(Channel_Text(Upper_Channels[g].Number) +
                   ": changes queued for its control centre were neither delivered nor kept at the stop");
  }
  return saved;
}

}  // namespace conc
