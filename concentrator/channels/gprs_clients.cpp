/*
 * Passes frames and received octets between the GPRS server and the channel threads through one
 * record per client slot. To send, a thread looks up its slot, claims the send buffer, fills it
 * and has the server's write send it, which frees the buffer again. Received octets are appended
 * at the back and taken from the front under the slot's mutex. A stopping thread leaves its last
 * frame in a claimed buffer, which the GUI thread collects later.
 */
#include "concentrator/channels/gprs_clients.h"

#include <algorithm>
#include <cstring>

namespace conc {

std::array<TGprsClientBuffer, Gprs_Client_Slots> GPRS_Client_Buffers;
// One entry more than there are channels, so a channel number indexes directly; the functions
// below refuse channel 0.
std::array<TGprsChannelBinding, Max_Channels + 1> GPRS_Channel_Map;
Shared<uint8_t> Gprs_Reindex_Pending;

namespace {

std::mutex g_server_mutex;
std::shared_ptr<Gprs_Server> g_server;

bool Valid_Slot(int slot) { return slot >= 0 && slot < Gprs_Client_Slots; }

// The count as the server left it; one outside the buffer is no count.
size_t Usable_Count(const TGprsClientBuffer& b, bool& bad) {
  // The caller holds the slot's Receive_Mutex. A count of 5,000, a full buffer, is still good; -1
  // or 5,001 is bad and read as 0.
  bad = b.Received_Count < 0 || static_cast<size_t>(b.Received_Count) > Gprs_Buffer_Size;
  return bad ? 0 : static_cast<size_t>(b.Received_Count);
}

}  // namespace

void Install_Gprs_Server(std::shared_ptr<Gprs_Server> server) {
  std::lock_guard lock(g_server_mutex);
  g_server = std::move(server);
}

// The lock covers only the pointer. The caller's own copy keeps the server alive through its call,
// even when another one is installed meanwhile.
std::shared_ptr<Gprs_Server> Installed_Gprs_Server() {
  std::lock_guard lock(g_server_mutex);
  return g_server;
}

int Gprs_Link_Slot(int channel) {
  if (channel < 1 || channel > Max_Channels) return -1;
  const auto server = Installed_Gprs_Server();
  if (!server || !server->Server_Running()) return -1;
  const TGprsChannelBinding& b = GPRS_Channel_Map[static_cast<size_t>(channel)];
  // The flag is read before the slot, the reverse of the order in which Gprs_Bind_Channel writes
  // them.
  if (!b.Bound.load()) return -1;
  const int slot = b.Client_Slot.load();
  if (!Valid_Slot(slot) || !GPRS_Client_Buffers[static_cast<size_t>(slot)].Connected.load()) return -1;
  return slot;
}

bool Gprs_Channel_Bound(int channel) {
  return channel >= 1 && channel <= Max_Channels && GPRS_Channel_Map[static_cast<size_t>(channel)].Bound.load() != 0;
}

void Gprs_Bind_Channel(int channel, int16_t slot) {
  if (channel < 1 || channel > Max_Channels) return;
  TGprsChannelBinding& b = GPRS_Channel_Map[static_cast<size_t>(channel)];
  // Stored unchecked; Gprs_Link_Slot turns down a slot out of range when it reads it.
  b.Client_Slot = slot;
  b.Bound = 1;
}

void Gprs_Unbind_Channel(int channel) {
  if (channel < 1 || channel > Max_Channels) return;
  // The slot number stays behind, but Gprs_Link_Slot does not use it while the flag is 0.
  GPRS_Channel_Map[static_cast<size_t>(channel)].Bound = 0;
}

bool Gprs_Claim_Send_Buffer(int slot) {
  if (!Valid_Slot(slot)) return false;
  uint8_t free = 1;
  // Test and claim are one step, so of two threads asking at once only one gets the buffer.
  return GPRS_Client_Buffers[static_cast<size_t>(slot)].Send_Free.compare_exchange(free, 0);
}

void Gprs_Release_Send_Buffer(int slot) {
  if (Valid_Slot(slot)) GPRS_Client_Buffers[static_cast<size_t>(slot)].Send_Free = 1;
}

size_t Gprs_Append_Received(int slot, std::span<const uint8_t> bytes) {
  if (!Valid_Slot(slot)) return 0;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(slot)];
  std::lock_guard lock(b.Receive_Mutex);
  bool bad = false;
  const size_t have = Usable_Count(b, bad);
  // With 4,990 octets held and 25 arriving, 10 are stored and 15 refused. The subtraction cannot
  // wrap, because a usable count is at most the buffer size.
  const size_t n = std::min(bytes.size(), Gprs_Buffer_Size - have);
  if (n > 0) std::memcpy(b.Receive_Buffer.data() + have, bytes.data(), n);
  b.Received_Count = static_cast<int16_t>(have + n);
  return n;
}

Gprs_Take_Result Gprs_Take_Received(int slot, std::span<uint8_t> into) {
  Gprs_Take_Result r;
  if (!Valid_Slot(slot)) return r;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(slot)];
  std::lock_guard lock(b.Receive_Mutex);
  const size_t have = Usable_Count(b, r.Bad_Count);
  // With 12 octets held and room for 5, 5 are taken and 7 left; those 7 move to the front by
  // memmove, since the two ranges can overlap.
  r.Taken = std::min(have, into.size());
  if (r.Taken > 0) std::memcpy(into.data(), b.Receive_Buffer.data(), r.Taken);
  r.Left = have - r.Taken;
  // The surplus belongs to the next read: it moves to the front.
  if (r.Left > 0) std::memmove(b.Receive_Buffer.data(), b.Receive_Buffer.data() + r.Taken, r.Left);
  b.Received_Count = static_cast<int16_t>(r.Left);
  return r;
}

size_t Gprs_Received_Count(int slot, bool* bad) {
  if (!Valid_Slot(slot)) return 0;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(slot)];
  std::lock_guard lock(b.Receive_Mutex);
  bool out_of_range = false;
  const size_t n = Usable_Count(b, out_of_range);
  // Putting the count right here means a caller that polls is told of a bad count once, not at
  // each poll.
  if (out_of_range) b.Received_Count = 0;
  if (bad) *bad = out_of_range;
  return n;
}

bool Gprs_First_Received(int slot, uint8_t& first) {
  if (!Valid_Slot(slot)) return false;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(slot)];
  std::lock_guard lock(b.Receive_Mutex);
  bool bad = false;
  if (Usable_Count(b, bad) == 0) return false;
  first = b.Receive_Buffer[0];
  return true;
}

void Gprs_Clear_Received(int slot) {
  if (!Valid_Slot(slot)) return;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(slot)];
  std::lock_guard lock(b.Receive_Mutex);
  b.Received_Count = 0;
}

size_t Gprs_Fill_Send_Buffer(int slot, std::span<const uint8_t> frame) {
  if (!Valid_Slot(slot)) return 0;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(slot)];
  const size_t n = std::min(frame.size(), b.Send_Buffer.size());
  std::memcpy(b.Send_Buffer.data(), frame.data(), n);
  // The length after the cut to the buffer's size, which Gprs_Send_Final_Frame later passes to the
  // server.
  b.Send_Length = static_cast<int32_t>(n);
  return n;
}

bool Gprs_Leave_Final_Frame(int slot, uint8_t channel, std::span<const uint8_t> frame) {
  // Channel 0 is refused because a zero mark means that no frame is left, so the buffer would
  // never be collected. The claim comes last, so a failed check leaves no buffer claimed.
  if (!Valid_Slot(slot) || channel == 0 || !Gprs_Claim_Send_Buffer(slot)) return false;
  Gprs_Fill_Send_Buffer(slot, frame);
  // Set last: the GUI thread reads the buffer only once it sees this.
  GPRS_Client_Buffers[static_cast<size_t>(slot)].Final_For_Channel = channel;
  return true;
}

void Gprs_Send_Final_Frame(int slot) {
  if (!Valid_Slot(slot)) return;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(slot)];
  // Takes and clears the mark in one step: when the posted call has sent the frame, the later
  // sweep over the slots finds 0 and leaves the buffer alone.
  const uint8_t channel = b.Final_For_Channel.exchange(0);
  if (channel == 0) return;
  const auto server = Installed_Gprs_Server();
  if (server && server->Server_Running())
    server->GPRS_Socket1_Client_Write(static_cast<int16_t>(slot), b.Send_Length, channel);
  else
    Gprs_Release_Send_Buffer(slot);
}

void Gprs_Send_Final_Frames() {
  for (int slot = 0; slot < Gprs_Client_Slots; ++slot) Gprs_Send_Final_Frame(slot);
}

void Reset_Gprs_Clients() {
  for (auto& b : GPRS_Client_Buffers) {
    std::lock_guard lock(b.Receive_Mutex);
    b.Received_Count = 0;
    b.Send_Length = 0;
    // Frees the buffer even over a standing claim, so no channel thread may be between claim and
    // release while this runs.
    b.Send_Free = 1;
    b.Final_For_Channel = 0;
    b.Connected = 0;
    b.Waiting_In_Socket = 0;
  }
  for (auto& m : GPRS_Channel_Map) {
    m.Bound = 0;
    m.Client_Slot = 0;
  }
  Gprs_Reindex_Pending = 0;
}

}  // namespace conc
