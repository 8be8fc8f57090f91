#pragma once
// The PC speaker. A tone is asked for and the caller goes on at once: the
// GUI thread that beeps while a device is down must not stand still for
// the length of the tone. Tones asked for while one sounds follow it, so a
// row of beeps stays a row of beeps.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

class Beeper {
 public:
  virtual ~Beeper() = default;
  // A tone of `hz` for `ms`; returns at once.
  virtual void Tone(int hz, int ms) = 0;
};

// The speaker of this machine: the PC-speaker input device, the event
// device under `dev_input` whose sound capabilities in `sysfs_input` offer
// tones (EV_SND / SND_TONE). Without one that can be written, the first
// tone writes one line through `report` and every tone stays silent.
class LinuxBeeper final : public Beeper {
 public:
  explicit LinuxBeeper(std::function<void(std::string_view)> report,
                       std::filesystem::path sysfs_input = "/sys/class/input",
                       std::filesystem::path dev_input = "/dev/input");
  ~LinuxBeeper() override;
  LinuxBeeper(const LinuxBeeper&) = delete;
  LinuxBeeper& operator=(const LinuxBeeper&) = delete;

  void Tone(int hz, int ms) override;
  bool Has_Speaker() const { return fd_ >= 0; }
  // The pause between two queued tones (tests shorten it).
  void Set_Gap(std::chrono::milliseconds gap) { gap_ms_ = static_cast<int>(gap.count()); }

 private:
  struct Pending {
    int Hz;
    int Ms;
  };
  void Play(std::stop_token stop);
  void Write_Tone(int hz);

  std::function<void(std::string_view)> report_;
  int fd_ = -1;
  std::string missing_;  // why there is no speaker
  bool reported_ = false;
  std::atomic<int> gap_ms_{100};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Pending> queue_;
  std::jthread player_;
};

// Records the tones asked for.
class FakeBeeper final : public Beeper {
 public:
  struct Call {
    int Hz;
    int Ms;
    friend bool operator==(const Call&, const Call&) = default;
  };
  void Tone(int hz, int ms) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({hz, ms});
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace platform
