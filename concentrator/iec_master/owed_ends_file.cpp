/*
 * Carries unfinished command ends across a stop as a checksummed byte image. At the stop both end
 * tables of each controller are gathered, sorted and encoded; at the start the image is accepted
 * or refused as a whole, and its records go into Owed_Ends only. Encoder and decoder must change
 * together, since the decoder insists on the exact size and field order. Ages cross the stop as
 * clock seconds and are then set against the new run's Failure_Tick.
 */
#include "concentrator/iec_master/owed_ends_file.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "concentrator/image/process_image.h"
#include "platform/byte_reader.h"
#include "platform/crc32.h"
#include "platform/file_io.h"

namespace conc {

namespace {

constexpr std::string_view Magic = "VNKOWED1";
constexpr size_t Max_Records = Max_Controllers * (Max_Awaited_Ends + Max_Owed_Ends);

void Put_Le(std::vector<uint8_t>& out, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> Encode_Owed_Ends(std::span<const Owed_End_Record> records) {
  std::vector<uint8_t> out(Magic.begin(), Magic.end());
  Put_Le(out, static_cast<uint32_t>(records.size()), 2);
  for (const Owed_End_Record& r : records) {
    Put_Le(out, static_cast<uint16_t>(r.Controller), 2);
    out.push_back(r.Type);
    out.push_back(r.Element.Length);
    // Octets past Length go out as 0, whatever the element holds there, and the record keeps its
    // fixed size: 2 + 1 + 1 + 3 + 1 + 4 + 4 = 16.
    for (size_t i = 0; i < r.Element.Octets.size(); ++i) out.push_back(i < r.Element.Length ? r.Element.Octets[i] : 0);
    out.push_back(0);
    Put_Le(out, static_cast<uint32_t>(r.Address), 4);
    Put_Le(out, r.Confirmed_At, 4);
  }
  // The checksum is computed before Put_Le appends it, so it covers everything ahead of itself.
  Put_Le(out, platform::Crc32(out), 4);
  return out;
}

std::optional<std::vector<Owed_End_Record>> Decode_Owed_Ends(std::span<const uint8_t> bytes) {
  platform::ByteReader r(bytes);
  const std::span<const uint8_t> magic = r.Bytes(Magic.size());
  const uint16_t count = r.U16_Le();
  // The size must match the count exactly: 14 octets for no records, 30 for one. This also
  // guarantees the four checksum octets that the next step cuts off.
  if (!r.Ok() || !std::ranges::equal(magic, std::span(reinterpret_cast<const uint8_t*>(Magic.data()), Magic.size())) ||
      count > Max_Records || bytes.size() != Magic.size() + 2 + count * Owed_End_Record_Size + 4)
    return std::nullopt;
  const uint32_t check = platform::Crc32(bytes.first(bytes.size() - 4));
  std::vector<Owed_End_Record> out;
  for (uint16_t i = 0; i < count; ++i) {
    Owed_End_Record e;
    e.Controller = r.I16_Le();
    e.Type = r.U8();
    e.Element.Length = r.U8();
    const std::span<const uint8_t> element = r.Bytes(e.Element.Octets.size());
    const uint8_t spare = r.U8();
    e.Address = static_cast<int32_t>(r.U32_Le());
    e.Confirmed_At = r.U32_Le();
    // Length is checked before the copy below, which would otherwise run past Octets.
    if (!r.Ok() || e.Type == 0 || e.Element.Length > e.Element.Octets.size() || spare != 0) return std::nullopt;
    std::copy_n(element.begin(), e.Element.Length, e.Element.Octets.begin());
    out.push_back(e);
  }
  if (r.U32_Le() != check || !r.At_End()) return std::nullopt;
  return out;
}

std::filesystem::path Owed_Ends_Path(const std::filesystem::path& folder, int channel) {
  return folder / ("Owed_command_ends." + std::to_string(channel) + ".dat");
}

void Keep_Owed_Ends(Channel_Thread& thread, const Iec_Master_State& state, const std::filesystem::path& folder,
                    int64_t now) {
  const uint32_t tick = Failure_Tick.load();
  std::vector<std::pair<uint32_t, Owed_End_Record>> owed;  // by the order they were taken
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    const Iec_Controller_State& s = state.Ctl[k];
    // Confirmed_At is the clock less the command's age in ticks: now 1000000, tick 50 and Since 20
    // give 999970. The unsigned subtraction yields the right age even when the tick has wrapped.
    const auto keep = [&](std::span<const Iec_Awaited_End> places) {
      for (const Iec_Awaited_End& e : places)
        if (e.Type != 0)
          owed.push_back({e.Taken,
                          {thread.Controller(k).Number, e.Type, e.Element, e.Address,
                           static_cast<uint32_t>(now - static_cast<int64_t>(tick - e.Since))}});
    };
    keep(s.Awaited_Ends);
    keep(s.Owed_Ends);
  }
  // The start took the file away: with nothing owed there is none.
  if (owed.empty()) return;
  const std::filesystem::path path = Owed_Ends_Path(folder, thread.Home_Channel());
  // The signed difference keeps the order across a wrap of Taken: 0xFFFFFFFE against 1 gives -3,
  // so it sorts first.
  std::ranges::stable_sort(owed, [](const auto& a, const auto& b) { return static_cast<int32_t>(a.first - b.first) < 0; });
  std::vector<Owed_End_Record> records;
  for (const auto& [taken, r] : owed) records.push_back(r);
  std::string error;
  if (!platform::Write_File_Atomically(path, Encode_Owed_Ends(records), &error))
    thread.Log("IEC command ends still owed not kept for the next start: " + error, 0, 0);
}

void Take_Kept_Owed_Ends(Channel_Thread& thread, Iec_Master_State& state, const std::filesystem::path& folder,
                         int64_t now) {
  const std::filesystem::path path = Owed_Ends_Path(folder, thread.Home_Channel());
  const std::optional<std::vector<uint8_t>> bytes = platform::Read_File_Bytes(path);
  if (!bytes) return;
  const std::optional<std::vector<Owed_End_Record>> records = Decode_Owed_Ends(*bytes);
  std::error_code gone;
  if (!records) {
    std::filesystem::path aside = path;
    aside += ".damaged";
    std::filesystem::rename(path, aside, gone);
    thread.Log("IEC command ends owed at the stop not read, the file is damaged; set aside as " + aside.string(), 0, 0);
    return;
  }
  // Removed even if no record is taken below: Keep_Owed_Ends writes nothing when nothing is owed,
  // so a file left here would be read again at the next start.
  std::filesystem::remove(path, gone);
  const uint32_t tick = Failure_Tick.load();
  // Counts down so that the newest record gets the highest Taken: with 3 records and
  // Commands_Taken 0 the values are 2^32 - 3, 2^32 - 2 and 2^32 - 1, which the signed comparison
  // places before 0. Skipped records only leave gaps.
  uint32_t order = static_cast<uint32_t>(records->size());
  for (const Owed_End_Record& r : *records) {
    --order;
    // A clock set back since the stop would give a negative age; it counts as 0.
    const int64_t age = std::max<int64_t>(0, now - static_cast<int64_t>(r.Confirmed_At));
    uint8_t k = 1;
    while (k <= Max_Controllers && !(thread.Controller(k).In_Use && thread.Controller(k).Number == r.Controller)) ++k;
    if (k > Max_Controllers || age >= Owed_End_Seconds) continue;
    Iec_Controller_State& s = state.Ctl[k];
    auto place = std::ranges::find_if(s.Owed_Ends, [](const Iec_Awaited_End& e) { return e.Type == 0; });
    if (place == s.Owed_Ends.end()) continue;
    // Older than any command of this run, in the order they were taken.
    *place = Iec_Awaited_End{r.Type,          r.Address, r.Element, 0, tick - static_cast<uint32_t>(age),
                             s.Commands_Taken - order - 1};
    thread.Log("IEC command termination owed from before the start (controller, object address) :", r.Controller,
               r.Address);
  }
}

}  // namespace conc
