#include "platform/tcp_unread_bound.h"

#include <algorithm>

namespace platform {

void Tcp_Unread_Bound::Track(Tcp_Connection_Id id) {
  if (id == 0) return;
  std::lock_guard lock(mutex_);
  counts_.try_emplace(id);
}

void Tcp_Unread_Bound::Forget(Tcp_Connection_Id id) {
  std::lock_guard lock(mutex_);
  counts_.erase(id);
}

void Tcp_Unread_Bound::Receive(Tcp_Server& tcp, Tcp_Connection_Id id, std::span<const uint8_t> bytes,
                               const std::function<void(std::vector<uint8_t>)>& hand_over,
                               const std::function<void()>& overflow) {
  enum class Arrival : uint8_t { Hand_Over, Overflow, Drop };
  Arrival arrival = Arrival::Hand_Over;
  {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(id);
    if (it != counts_.end()) {
      Count& c = it->second;
      if (c.Overflowed) {
        arrival = Arrival::Drop;
      } else {
        c.Bytes += bytes.size();
        if (c.Bytes > max_) {
          c.Overflowed = true;
          arrival = Arrival::Overflow;
        }
      }
    }
  }
  switch (arrival) {
    case Arrival::Hand_Over:
      if (hand_over) hand_over(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      return;
    case Arrival::Overflow:
      tcp.Close(id);
      if (overflow) overflow();
      return;
    case Arrival::Drop:
      return;
  }
}

void Tcp_Unread_Bound::Read(Tcp_Connection_Id id, size_t size) {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(id);
  if (it != counts_.end()) it->second.Bytes -= std::min(size, it->second.Bytes);
}

}  // namespace platform
