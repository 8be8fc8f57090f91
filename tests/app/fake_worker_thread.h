#pragma once
// A worker thread that really runs: it reads the image until it is asked
// to stop, so that ThreadSanitizer sees any reload or free of the tables
// while it still runs. `hang` keeps it from noticing the stop request;
// `stop_delay` makes it take that long to end once it has noticed it, as a
// thread does that a busy machine schedules late.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/worker_thread.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"

namespace conc {

struct TFakeThreadLog {
  std::mutex mutex;
  std::vector<std::pair<TThreadKind, uint8_t>> created;
  std::vector<std::pair<TThreadKind, bool>> modem;
  std::atomic<int> joined{0};
  std::atomic<bool> hang{false};
  // Only the threads of this kind hang (-1: every thread), as one held in
  // a call on its port or socket.
  std::atomic<int> hang_kind{-1};
  // Runs each time the program looks whether a thread has ended (in the
  // looking thread; set before the looks begin): a test's clock moves
  // with the looks.
  std::function<void()> on_look;
  std::atomic<std::chrono::milliseconds> stop_delay{std::chrono::milliseconds(0)};
  // The next stop request reaches its thread and then fails with an
  // exception.
  std::atomic<bool> terminate_throws{false};
  std::vector<TThreadKind> missing;  // kinds the factory pretends not to have
  // How each thread was first asked to end, in order: "terminate
  // comm_IEC_acq 1", "deliver comm_IEC_retr 1" (under `mutex`).
  std::vector<std::string> stops;
  std::vector<std::string> Stops() {
    std::lock_guard lock(mutex);
    return stops;
  }
};

class TFakeWorkerThread final : public TWorkerThread {
 public:
  TFakeWorkerThread(TFakeThreadLog& log, uint8_t index, TThreadKind kind = TThreadKind::Iec_Acq)
      : log_(log), index_(index), kind_(kind) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TFakeWorkerThread() override {
    Terminate();
    log_.hang = false;
    Join();
  }
  void Terminate() override { Stop("terminate"); }
  void Deliver_And_Terminate(std::chrono::steady_clock::time_point) override { Stop("deliver"); }
  bool Finished() const override {
    if (log_.on_look) log_.on_look();
    return finished_.load();
  }
  void Join() override {
    if (thread_.joinable()) {
      thread_.join();
      ++log_.joined;
    }
  }
  void Set_Gi_Due(int controller) override { gi_due.push_back(controller); }
  void Set_Clock_Request(int controller) override { clock_requests.push_back(controller); }
  std::vector<int> gi_due;
  std::vector<int> clock_requests;

 private:
  void Stop(const char* how) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = !stop_;
      stop_ = true;
      wake_.notify_all();
    }
    if (first) {
      std::lock_guard lock(log_.mutex);
      log_.stops.push_back(std::string(how) + " " + Thread_Kind_Name(kind_) + " " + std::to_string(index_));
    }
    if (log_.terminate_throws.exchange(false)) throw std::runtime_error("the thread's stop request failed");
  }
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Reads what a channel thread reads: its channel record and the objects.
      volatile uint8_t in_use = Channels[index_ <= Max_Channels ? index_ : 0].In_Use;
      (void)in_use;
      volatile size_t n = Objects.size();
      (void)n;
      const bool held = log_.hang && (log_.hang_kind < 0 || log_.hang_kind == static_cast<int>(kind_));
      if (stop_ && !held) break;
      wake_.wait_for(lock, std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(log_.stop_delay.load());
    finished_ = true;
  }

  TFakeThreadLog& log_;
  uint8_t index_;
  TThreadKind kind_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

inline TThreadFactory Fake_Thread_Factory(TFakeThreadLog& log) {
  return [&log](TThreadKind kind, uint8_t index, bool modem) -> std::unique_ptr<TWorkerThread> {
    std::lock_guard lock(log.mutex);
    for (TThreadKind k : log.missing)
      if (k == kind) return nullptr;
    log.created.emplace_back(kind, index);
    log.modem.emplace_back(kind, modem);
    return std::make_unique<TFakeWorkerThread>(log, index, kind);
  };
}

}  // namespace conc
