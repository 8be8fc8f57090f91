#include "concentrator/iec_master/ft12_receive.h"

#include <algorithm>
#include <string>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/settings/settings.h"

namespace conc {

Ft12_Answer Receive_Ft12_Answer(Channel_Thread& thread, uint8_t slot, std::span<uint8_t> buffer) {
  Ft12_Answer a;
  auto reject = [&](Ft12_Status status) {
    a.Status = status;
    if (status != Ft12_Status::No_Answer) thread.Purge(platform::Purge_Rx_Abort | platform::Purge_Rx_Clear);
    // A silent or failed controller answers wrongly on every turn: the
    // reason is written only at the diagnostic log levels.
    if (Settings.log_level > 1)
      thread.Log(std::string("FT1.2 answer rejected (").append(Status_Text(status)) +
                     "): " + Station_Name_At_Link(thread.Channel(), thread.Controller(slot)),
                 0, 0);
    thread.Exchange_Failed(slot);
    return a;
  };
  // Reads `n` more bytes at a.Length; false when they did not all come.
  auto read_more = [&](size_t n) {
    const Receive_Result r = thread.Receive_Frame(buffer.subspan(a.Length, n), slot);
    a.Length += r.Received;
    return r.Ok;
  };
  if (buffer.size() < 1 || !read_more(1)) return reject(Ft12_Status::No_Answer);
  size_t total = 0;
  switch (buffer[0]) {
    case Ft12_Ack:
    case Ft12_Nack:
      total = 1;
      break;
    case Ft12_Start_Fixed:
      total = std::min<size_t>(thread.Slots[slot].Link_Addr_Len, 3) + 4;
      break;
    case Ft12_Start_Variable:
      if (buffer.size() < 4) return reject(Ft12_Status::Too_Long);
      if (!read_more(3)) return reject(Ft12_Status::Truncated);
      if (buffer[1] != buffer[2] || buffer[3] != Ft12_Start_Variable) return reject(Ft12_Status::Bad_Length);
      total = size_t{buffer[1]} + 6;
      break;
    default:
      return reject(Ft12_Status::Garbage);
  }
  // The frame announces its length: refuse before reading what would not fit.
  if (total > buffer.size()) return reject(Ft12_Status::Too_Long);
  if (total > a.Length && !read_more(total - a.Length)) return reject(Ft12_Status::Truncated);
  const Ft12_Status status = Check_Ft12_Frame(buffer.first(a.Length), thread.Slots[slot].Link_Addr_Len);
  if (status != Ft12_Status::Ok) return reject(status);
  a.Status = Ft12_Status::Ok;
  return a;
}

}  // namespace conc
