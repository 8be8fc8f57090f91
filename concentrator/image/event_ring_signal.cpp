#include "concentrator/image/event_ring_signal.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace conc {

namespace {

// The signallers share it: many threads signal at once, the watchers'
// list changes only when an upper channel starts or ends.
std::shared_mutex& Watchers_Mutex() {
  static std::shared_mutex m;
  return m;
}
std::vector<platform::Interruptible_Delay*>& Watchers() {
  static std::vector<platform::Interruptible_Delay*> w;
  return w;
}
// Read without the lock so that a program without watchers pays one load
// per queued change.
std::atomic<size_t> Watcher_Count{0};

}  // namespace

void Watch_Event_Ring(platform::Interruptible_Delay* delay) {
  std::lock_guard lock(Watchers_Mutex());
  auto& w = Watchers();
  if (std::find(w.begin(), w.end(), delay) == w.end()) w.push_back(delay);
  Watcher_Count = w.size();
}

void Unwatch_Event_Ring(platform::Interruptible_Delay* delay) {
  std::lock_guard lock(Watchers_Mutex());
  auto& w = Watchers();
  w.erase(std::remove(w.begin(), w.end(), delay), w.end());
  Watcher_Count = w.size();
}

void Signal_Event_Ring_Watchers() {
  if (Watcher_Count.load(std::memory_order_relaxed) == 0) return;
  std::shared_lock lock(Watchers_Mutex());
  for (platform::Interruptible_Delay* d : Watchers()) d->Signal();
}

size_t Event_Ring_Watcher_Count() { return Watcher_Count.load(); }

}  // namespace conc
