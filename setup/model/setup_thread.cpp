/*
 * Runs Execute on a std::thread and keeps each TThread, started or not, in one mutex-guarded list
 * until its destruction; one stop source serves both Execute and Synchronize.
 */
#include "setup/model/setup_thread.h"

#include <algorithm>
#include <utility>

namespace setup {

// The temporary Locked holds the list's mutex until the size has been read.
size_t TSetupThreadList::Count() { return LockList().Threads().size(); }

void TSetupThreadList::Add(TThread* thread) {
  std::lock_guard lock(mutex_);
  threads_.push_back(thread);
}

void TSetupThreadList::Remove(TThread* thread) {
  std::lock_guard lock(mutex_);
  threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
}

TSetupThreadList& SetupThreadList() {
  static TSetupThreadList list;
  return list;
}

TThread::TThread() { SetupThreadList().Add(this); }

TThread::~TThread() {
  Terminate();
  WaitFor();
  SetupThreadList().Remove(this);
}

void TThread::Start() {
  std::lock_guard lock(start_mutex_);
  // The thread stays joinable after Execute has returned, until WaitFor joins it, so Start does
  // nothing in that time either.
  if (thread_.joinable()) return;
  // The stop source is the object's, so a Terminate before Start is seen
  // by Execute at once.
  thread_ = std::thread([this, token = stop_.get_token()] { Execute(token); });
  id_.store(thread_.get_id());
}

void TThread::WaitFor() {
  std::lock_guard lock(start_mutex_);
  if (thread_.joinable()) thread_.join();
}

bool TThread::Synchronize(platform::Gui_Invoker& gui, std::function<void()> call) {
  return gui.Call(std::move(call), stop_.get_token());
}

}  // namespace setup
