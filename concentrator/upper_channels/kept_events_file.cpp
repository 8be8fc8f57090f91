#include "concentrator/upper_channels/kept_events_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/byte_reader.h"
#include "platform/file_io.h"

namespace conc {

namespace {

constexpr std::string_view Magic = "VNKKEPT1";

// The layout a group's channel builds its ASDUs in.
struct Layout {
  uint8_t Link = 0;  // 1 serial, 2 IEC 104
  uint8_t Cause_Length = 0;
  uint8_t Common_Address_Length = 0;
  uint8_t Object_Address_Length = 0;
  uint16_t Common_Address = 0;
  friend bool operator==(const Layout&, const Layout&) = default;
};

Layout Layout_Of(const TUpperChannelRec& u) {
  const bool tcp = Is_Iec104_Server_Channel(u);
  return {static_cast<uint8_t>(tcp ? 2 : 1), static_cast<uint8_t>(tcp ? 2 : 1),
          static_cast<uint8_t>(u.ASDU_Addr_Len == 1 ? 1 : 2), std::clamp<uint8_t>(u.IOA_Len, 1, 3),
          static_cast<uint16_t>(u.ASDU_Addr)};
}

// A change the event ring gave, not an answer to a request of the run.
bool Carries_Changes(const Asdu& a) {
  if (a.Size() < 3) return false;
  switch (a.Bytes()[2] & 0x3F) {
    case iec_cot::Periodic: case iec_cot::Background: case iec_cot::Spontaneous: case iec_cot::Return_Remote:
    case iec_cot::Return_Local: return true;
    default: return false;
  }
}

void Put_Le(std::vector<uint8_t>& out, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string Counted(size_t asdus, size_t objects) {
  return std::to_string(asdus) + " ASDUs (" + std::to_string(objects) + " information objects)";
}

}  // namespace

Kept_Events_Saved Save_Kept_Events(Iec104_Server& server, const std::filesystem::path& file) {
  Kept_Events_Saved saved;
  std::vector<uint8_t> out(Magic.begin(), Magic.end());
  std::vector<std::string> lines;
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) {
    std::deque<Asdu> kept = server.Kept_Asdus(g).Take_All();
    std::erase_if(kept, [](const Asdu& a) { return !Carries_Changes(a); });
    if (kept.empty()) continue;
    saved.Groups.push_back(g);
    const Layout l = Layout_Of(Upper_Channels[g]);
    out.insert(out.end(), {g, l.Link, l.Cause_Length, l.Common_Address_Length, l.Object_Address_Length});
    Put_Le(out, l.Common_Address, 2);
    Put_Le(out, static_cast<uint32_t>(kept.size()), 4);
    size_t objects = 0;
    for (const Asdu& a : kept) {
      out.push_back(static_cast<uint8_t>(a.Size()));
      out.insert(out.end(), a.Bytes().begin(), a.Bytes().end());
      objects += Information_Objects(a);
    }
    lines.push_back("IEC UP channel " + std::to_string(Upper_Channels[g].Number) + ": " +
                    Counted(kept.size(), objects) + " its control centre did not get");
  }
  std::error_code ec;
  if (saved.Groups.empty()) {
    std::filesystem::remove(file, ec);
  } else {
    saved.Written = platform::Write_File_Atomically(file, std::span<const uint8_t>(out), &saved.Error);
    for (const std::string& line : lines)
      WriteLog(line + (saved.Written ? ", kept in " + file.string() + " for the next start" : ", NOT kept"));
    if (!saved.Written) {
      Report_Problem("The changes the control centres did not get are NOT kept for the next start: " + saved.Error);
      for (uint8_t g : saved.Groups) Upper_Channels[g].Events_Not_Kept = 1;
    }
  }
  // Changes no channel of a group passed on nor kept (one that did not end
  // in time, or never ran). A Standby concentrator keeps none: its partner
  // sends.
  if (Is_Active.load() == 0) return saved;
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) {
    if (!Reads_Event_Ring(g)) continue;
    bool unsent = false;
    {
      auto lock = Lock_Image();
      unsent = Group_Events_Unsent(lock, g);
    }
    if (!unsent) continue;
    Upper_Channels[g].Events_Not_Kept = 1;
    saved.Unsent.push_back(g);
    Report_Problem("IEC UP channel " + std::to_string(Upper_Channels[g].Number) +
                   ": changes queued for its control centre were neither delivered nor kept at the stop");
  }
  return saved;
}

void Load_Kept_Events(Iec104_Server& server, const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  const std::optional<std::vector<uint8_t>> bytes = platform::Read_File_Bytes(file);
  // A file this start cannot take is set aside, not removed: what it holds
  // stays for an engineer to look at, and the next start does not meet it.
  const auto unreadable = [&file](std::string_view why) {
    std::filesystem::path aside = file;
    aside += ".damaged";
    std::error_code moved;
    std::filesystem::rename(file, aside, moved);
    Report_Problem("The changes the last stop kept for the control centres are lost: " + file.string() + " " +
                   std::string(why) +
                   (moved ? ", and could not be set aside (" + moved.message() + ")"
                          : "; it is kept as " + aside.string()));
    if (moved) std::filesystem::remove(file, moved);
  };
  if (!bytes) return unreadable("cannot be read");
  platform::ByteReader r(*bytes);
  const std::span<const uint8_t> magic = r.Bytes(Magic.size());
  if (!r.Ok() || !std::equal(magic.begin(), magic.end(), Magic.begin())) return unreadable("is not such a file");
  // The whole file is read before any store takes from it.
  struct Group_Asdus {
    uint8_t Group = 0;
    Layout Built_For;
    std::deque<Asdu> Asdus;
  };
  std::vector<Group_Asdus> groups;
  while (r.Ok() && !r.At_End()) {
    Group_Asdus g;
    g.Group = r.U8();
    g.Built_For.Link = r.U8();
    g.Built_For.Cause_Length = r.U8();
    g.Built_For.Common_Address_Length = r.U8();
    g.Built_For.Object_Address_Length = r.U8();
    g.Built_For.Common_Address = r.U16_Le();
    const uint32_t count = r.U32_Le();
    for (uint32_t i = 0; r.Ok() && i < count; ++i) {
      const uint8_t length = r.U8();
      const std::optional<Asdu> a = Asdu::Of(r.Bytes(length));
      if (!r.Ok() || !a || a->Empty()) break;
      g.Asdus.push_back(*a);
    }
    if (!r.Ok() || g.Asdus.size() != count || g.Group < 1 || g.Group > Max_Upper_Channels)
      return unreadable("is cut short or damaged");
    groups.push_back(std::move(g));
  }
  std::filesystem::remove(file, ec);
  for (Group_Asdus& g : groups) {
    const TUpperChannelRec& u = Upper_Channels[g.Group];
    size_t objects = 0;
    for (const Asdu& a : g.Asdus) objects += Information_Objects(a);
    const std::string what = "IEC UP channel " + std::to_string(u.Number != 0 ? u.Number : g.Group) + ": " +
                             Counted(g.Asdus.size(), objects) + " the last stop kept";
    if (u.In_Use == 0 || !Is_Iec_Upper_Channel(u) || Layout_Of(u) != g.Built_For) {
      Report_Problem(what + " are dropped: the channel is no longer in use with the link and addresses they were "
                            "built for");
      continue;
    }
    WriteLog(what + " go to its control centre first");
    server.Kept_Asdus(g.Group).Put_Back(std::move(g.Asdus));
  }
}

}  // namespace conc
