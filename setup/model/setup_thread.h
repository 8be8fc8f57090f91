#pragma once
// The base of the configurator's worker threads (the console-program
// runner). Every live setup thread is entered in one program-wide list, so
// that the debug window can show the running threads.
//
// A thread is made suspended and started with Start once its object is
// complete; Execute runs on its own thread and should return soon after a
// stop is requested (Terminate). The owner requests the stop and waits
// (WaitFor) before it destroys a derived object; the base destructor does
// both again as a last guard, but by then the derived part is gone.
//
// Threads touch nothing of the GUI: Synchronize runs a call on the GUI
// thread through the invoker and waits for it; it gives up, without
// running the call, when the thread is asked to stop first, so a GUI thread
// that terminates and waits for a thread never deadlocks with it.

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/gui_invoker.h"

namespace setup {

class TThread;

// The live setup threads. Threads enter and leave in their constructor and
// destructor, on whichever thread runs them; a reader holds the list's
// lock while it walks it.
class TSetupThreadList {
 public:
  class Locked {
   public:
    explicit Locked(TSetupThreadList& list) : lock_(list.mutex_), threads_(list.threads_) {}
    const std::vector<TThread*>& Threads() const { return threads_; }

   private:
    std::unique_lock<std::mutex> lock_;
    const std::vector<TThread*>& threads_;
  };

  Locked LockList() { return Locked(*this); }
  size_t Count();

 private:
  friend class TThread;
  void Add(TThread* thread);
  void Remove(TThread* thread);

  std::mutex mutex_;
  std::vector<TThread*> threads_;
};

// The program's list, made on first use.
TSetupThreadList& SetupThreadList();

class TThread {
 public:
  // Suspended, and entered in SetupThreadList.
  TThread();
  // Requests the stop, waits for the end and leaves SetupThreadList.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs Execute on a thread of its own; a second call does nothing.
  void Start();
  void Terminate() { stop_.request_stop(); }
  bool Terminated() const { return stop_.stop_requested(); }
  // Waits until Execute has returned (at once when never started).
  void WaitFor();
  // The id of the running thread; a default id before Start.
  std::thread::id ThreadId() const { return id_.load(); }

 protected:
  virtual void Execute(std::stop_token stop) = 0;

  // Runs `call` on the GUI thread and waits; false, without running it,
  // when this thread is asked to stop before the GUI thread took it.
  bool Synchronize(platform::Gui_Invoker& gui, std::function<void()> call);

 private:
  std::stop_source stop_;
  std::thread thread_;
  std::atomic<std::thread::id> id_{};
  std::mutex start_mutex_;  // Start and WaitFor against each other
};

}  // namespace setup
