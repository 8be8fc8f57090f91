/*
 * Runs the write function on a thread that lives only while there is work: Start launches it or
 * marks the running one to go round again, Run loops until no mark is left, and the mutex covers
 * the flags and the result texts but not the write, so a query does not wait for a slow one.
 */
#include "app/object_write_back.h"

#include <exception>
#include <string>

#include "app/program_errors.h"
#include "concentrator/settings/log_files.h"

namespace conc {

TObjectWriteBack::~TObjectWriteBack() {
  if (thread_.joinable()) thread_.join();
}

void TObjectWriteBack::Start() {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
  }
  // The previous writer has ended (it cleared running_ as its last act).
  if (thread_.joinable()) thread_.join();
  // Assigning to a std::thread that is still joinable calls std::terminate, hence the join first.
  thread_ = std::thread([this] { Run(); });
}

bool TObjectWriteBack::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool TObjectWriteBack::Wait_For(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, d, [this] { return !running_; });
}

std::optional<std::string> TObjectWriteBack::Last_Failure() const {
  std::lock_guard lock(mutex_);
  return last_failure_;
}

std::optional<std::string> TObjectWriteBack::Last_Written_Part() const {
  std::lock_guard lock(mutex_);
  return last_written_part_;
}

void TObjectWriteBack::Run() {
  for (;;) {
    std::optional<std::string> failure;
    std::optional<std::string> written_part;
    try {
      write_();
    } catch (const TWriteBackIncomplete& e) {
      failure = e.what();
      written_part = e.Written;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (failure) WriteLog("Write-back of the objects failed: " + *failure);
    std::lock_guard lock(mutex_);
    last_failure_ = failure;
    last_written_part_ = written_part;
    // Tested under the same lock that clears running_, so no request falls between: Start either
    // leaves its mark in time or finds running_ false and starts a thread. Three requests during
    // one write make one more write.
    if (again_) {
      again_ = false;
      continue;
    }
    running_ = false;
    ended_.notify_all();
    return;
  }
}

}  // namespace conc
