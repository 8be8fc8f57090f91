/*
 * Keeps one byte count per tracked connection in a map behind one mutex: arrivals add, reads
 * subtract, and passing the bound marks the entry until Forget erases it.
 */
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

Tcp_Unread_Bound::Arrival Tcp_Unread_Bound::Count_Arrival(Tcp_Connection_Id id, size_t size) {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(id);
  if (it == counts_.end()) return Arrival::Hand_Over;
  Count& c = it->second;
  // The mark outlasts later reads. With a bound of 100, 90 unread plus 20 arriving answers
  // Overflow once; after that every arrival is dropped.
  if (c.Overflowed) return Arrival::Drop;
  c.Bytes += size;
  if (c.Bytes <= max_) return Arrival::Hand_Over;
  c.Overflowed = true;
  return Arrival::Overflow;
}

void Tcp_Unread_Bound::Read(Tcp_Connection_Id id, size_t size) {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(id);
  // Clamped at zero, since an unsigned count would wrap to a huge value.
  if (it != counts_.end()) it->second.Bytes -= std::min(size, it->second.Bytes);
}

size_t Tcp_Unread_Bound::Unread(Tcp_Connection_Id id) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(id);
  return it == counts_.end() ? 0 : it->second.Bytes;
}

}  // namespace platform
