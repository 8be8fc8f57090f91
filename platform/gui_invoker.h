#pragma once
// The one way worker threads reach the GUI thread: post a call, or run a
// call there and wait for it. A waiting call gives up when the caller's
// thread is asked to stop, so a GUI thread that is stopping (and joining)
// a worker never deadlocks with that worker waiting for the GUI.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace platform {

class Gui_Invoker {
 public:
  virtual ~Gui_Invoker() = default;
  // Queues `call` for the GUI thread and returns at once.
  virtual void Post(std::function<void()> call) = 0;
  // Runs `call` in the GUI thread and waits until it ran. Returns false,
  // without running it, when `stop` is requested before the GUI thread
  // took it; once taken, it is waited for to the end.
  virtual bool Call(std::function<void()> call, std::stop_token stop) = 0;
  // GUI side: keeps running the calls that arrive until `done` answers
  // true. An owner that waits on the GUI thread for a worker whose waiting
  // calls must still be served (a stopped console runner relays its last
  // lines and its end) waits through this. The base polls `done` only,
  // for invokers that run every call at once.
  virtual void Serve_Until(const std::function<bool()>& done);
};

// An invoker whose GUI side is whatever thread calls Run_Pending: the
// event loop of a test, or of a program without a window.
class Queued_Gui_Invoker final : public Gui_Invoker {
 public:
  void Post(std::function<void()> call) override;
  bool Call(std::function<void()> call, std::stop_token stop) override;
  void Serve_Until(const std::function<bool()>& done) override;

  // GUI side: runs every queued call; returns how many ran.
  size_t Run_Pending();
  // GUI side: waits up to `d` for a first call, then runs all queued.
  size_t Run_Pending_For(std::chrono::milliseconds d);

 private:
  enum class State : uint8_t { Queued, Running, Done, Cancelled };
  struct Item {
    std::function<void()> call;
    State state = State::Queued;
    bool waited = false;
  };
  size_t Run_Locked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable_any queued_cv_;
  std::condition_variable_any done_cv_;
  std::deque<std::shared_ptr<Item>> queue_;
};

}  // namespace platform
