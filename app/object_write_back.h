#pragma once
// The write-back of the objects into their table, on a thread of its own:
// a big table takes long to write, and the main cycle must keep its second
// (and the hardware watchdog its kicks) meanwhile. One write runs at a
// time; a request while one runs is served by one more write after it, so
// the values of the latest request reach the file.
//
// Start, Running, Wait_For and the destructor are called by the GUI thread
// only; the write itself runs on the writer thread (docs/concurrency.md).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace conc {

class TObjectWriteBack {
 public:
  explicit TObjectWriteBack(std::function<void()> write) : write_(std::move(write)) {}
  // Waits for a running write to end.
  ~TObjectWriteBack();
  TObjectWriteBack(const TObjectWriteBack&) = delete;
  TObjectWriteBack& operator=(const TObjectWriteBack&) = delete;

  // Starts a write, or asks for one more after the running one.
  void Start();
  bool Running() const;
  // Waits at most `d`; true when no write runs any more.
  bool Wait_For(std::chrono::milliseconds d);
  // Why the last write that ended failed (its exception's text); nullopt
  // when it succeeded or none has run.
  std::optional<std::string> Last_Failure() const;
  // What the last write that ended wrote when it wrote some objects and
  // not others (TWriteBackIncomplete); nullopt otherwise.
  std::optional<std::string> Last_Written_Part() const;

 private:
  void Run();

  std::function<void()> write_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  bool again_ = false;
  std::optional<std::string> last_failure_;
  std::optional<std::string> last_written_part_;
  std::thread thread_;
};

}  // namespace conc
