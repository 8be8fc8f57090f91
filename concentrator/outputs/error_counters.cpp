/*
 * Keeps the controllers' error counters on disk as one image of fixed-size little-endian records,
 * placed by channel and controller slot. Saving copies the fields out of Channels and writes the
 * file only when Counters_Changed was set; loading checks the length, then writes into the same
 * fields. Both directions place records through Record_Offset but spell out the field order
 * themselves, so a change of layout must be made in both.
 */
#include "concentrator/outputs/error_counters.h"

#include <cstring>

#include "concentrator/image/object_load_services.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/byte_reader.h"
#include "platform/file_io.h"

namespace conc {

namespace {

constexpr const char* Counter_File_Name = "Cnt_errs.pfl";

// Both numbers are 1-based, and a channel's slots lie together: channel 2, slot 1 starts at
// Max_Controllers * Counter_Record_Size. A 0 would wrap around in size_t.
size_t Record_Offset(int channel, int slot) {
  return (static_cast<size_t>(channel - 1) * Max_Controllers + static_cast<size_t>(slot - 1)) * Counter_Record_Size;
}

// Low byte first on any host: 0x1234 with n = 2 becomes 34 12.
void Put_Le(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> Build_Error_Counter_File() {
  // The zero fill also gives byte 7 of each record, which is not written below, a fixed value.
  std::vector<uint8_t> out(Counter_File_Size, 0);
  for (int c = 1; c <= Max_Channels; ++c)
    for (int k = 1; k <= Max_Controllers; ++k) {
      const TControllerRec& ctl = Channels[static_cast<size_t>(c)].Controllers[static_cast<size_t>(k)];
      uint8_t* p = out.data() + Record_Offset(c, k);
      const float sent = ctl.Sent_Count;
      const double reset = ctl.Counters_Reset_Time;
      uint32_t sent_bits;
      uint64_t reset_bits;
      std::memcpy(&sent_bits, &sent, 4);
      std::memcpy(&reset_bits, &reset, 8);
      Put_Le(p, sent_bits, 4);
      Put_Le(p + 4, ctl.Error_Count, 2);
      p[6] = ctl.State;
      Put_Le(p + 8, reset_bits, 8);
    }
  return out;
}

bool Apply_Error_Counter_File(std::span<const uint8_t> bytes) {
  // Checked before the first controller is touched, so a short file changes no counter; bytes
  // beyond the size are ignored.
  if (bytes.size() < Counter_File_Size) return false;
  platform::ByteReader r(bytes.first(Counter_File_Size));
  for (int c = 1; c <= Max_Channels; ++c)
    for (int k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& ctl = Channels[static_cast<size_t>(c)].Controllers[static_cast<size_t>(k)];
      r.Seek(Record_Offset(c, k));
      const uint32_t sent_bits = r.U32_Le();
      const uint16_t errors = r.U16_Le();
      r.Skip(2);  // state and spare: not taken back
      const uint64_t reset_bits = uint64_t{r.U32_Le()} | (uint64_t{r.U32_Le()} << 32);
      float sent;
      double reset;
      std::memcpy(&sent, &sent_bits, 4);
      std::memcpy(&reset, &reset_bits, 8);
      ctl.Sent_Count = sent;
      ctl.Error_Count = errors;
      ctl.Counters_Reset_Time = reset;
    }
  return r.Ok();
}

void Save_Error_Counters() {
  // Clear first: a change made while the image is built sets it again and
  // is saved next time.
  if (Counters_Changed.exchange(0) == 0) return;
  std::string error;
  if (!platform::Write_File_Atomically(Data_Path() / Counter_File_Name, std::span<const uint8_t>(Build_Error_Counter_File()),
                                       &error)) {
    // Marks the counters as unsaved again, so the next call retries even if nothing changes
    // meanwhile.
    Counters_Changed = 1;
    WriteLog("Cnt_errs.pfl not written: " + error);
  }
}

void Load_Error_Counters() {
  const auto file = platform::Read_File(Data_Path() / Counter_File_Name);
  // A missing or empty file leaves the counters as they are, without a log entry.
  if (!file || file->empty()) return;
  if (!Apply_Error_Counter_File(std::span(reinterpret_cast<const uint8_t*>(file->data()), file->size()))) {
    WriteLog("Cnt_errs.pfl shorter than 51200 bytes, not read", static_cast<int32_t>(file->size()));
    return;
  }
  Show_Error_Counters();
}

}  // namespace conc
