/*
 * Carries calls from worker threads to the thread that drains the queue. A caller queues a shared
 * item under mutex_; the draining thread takes items in order and runs each with the mutex
 * released. An item's state changes only under mutex_, so a stopping caller and the draining
 * thread agree on whether its call runs.
 */
#include "platform/gui_invoker.h"

namespace platform {

void Gui_Invoker::Serve_Until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Queued_Gui_Invoker::Serve_Until(const std::function<bool()>& done) {
  while (!done()) Run_Pending_For(std::chrono::milliseconds(5));
}

void Queued_Gui_Invoker::Post(std::function<void()> call) {
  auto item = std::make_shared<Item>();
  item->call = std::move(call);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
  }
  queued_cv_.notify_all();
}

bool Queued_Gui_Invoker::Call(std::function<void()> call, std::stop_token stop) {
  auto item = std::make_shared<Item>();
  item->call = std::move(call);
  item->waited = true;
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return false;
  // A copy of the pointer goes in: the code below still reads the item's state.
  queue_.push_back(item);
  queued_cv_.notify_all();
  done_cv_.wait(lock, stop, [&] { return item->state == State::Done; });
  if (item->state == State::Done) return true;
  if (item->state == State::Queued) {
    // The GUI thread has not taken it: it never will.
    item->state = State::Cancelled;
    return false;
  }
  // Taken: the GUI thread is running it, not waiting for us.
  done_cv_.wait(lock, [&] { return item->state == State::Done; });
  return true;
}

size_t Queued_Gui_Invoker::Run_Locked(std::unique_lock<std::mutex>& lock) {
  size_t ran = 0;
  while (!queue_.empty()) {
    auto item = std::move(queue_.front());
    queue_.pop_front();
    // A cancelled item stays queued until here, and is not counted.
    if (item->state == State::Cancelled) continue;
    item->state = State::Running;
    // Without the mutex, the call can itself Post; this loop then runs that item too.
    lock.unlock();
    item->call();
    // Destroys the captures before Done lets a waiting caller go on, since they may refer to its
    // locals.
    item->call = nullptr;
    lock.lock();
    item->state = State::Done;
    ++ran;
    if (item->waited) done_cv_.notify_all();
  }
  return ran;
}

size_t Queued_Gui_Invoker::Run_Pending() {
  std::unique_lock lock(mutex_);
  return Run_Locked(lock);
}

size_t Queued_Gui_Invoker::Run_Pending_For(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  queued_cv_.wait_for(lock, d, [this] { return !queue_.empty(); });
  return Run_Locked(lock);
}

}  // namespace platform
