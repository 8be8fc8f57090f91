#include "platform/beeper.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// More tones than this waiting means the caller asks faster than they
// sound; the surplus is dropped rather than piling up.
constexpr size_t Queue_Limit = 8;

// The sound capability mask of an input device offers tones: the last
// word of the hexadecimal list holds the low bits.
bool Offers_Tones(const std::filesystem::path& capabilities) {
  std::ifstream in(capabilities);
  std::string word, last;
  while (in >> word) last = word;
  if (last.empty()) return false;
  unsigned long mask = 0;
  std::istringstream(last) >> std::hex >> mask;
  return (mask >> SND_TONE) & 1u;
}

}  // namespace

LinuxBeeper::LinuxBeeper(std::function<void(std::string_view)> report, std::filesystem::path sysfs_input,
                         std::filesystem::path dev_input)
    : report_(std::move(report)) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(sysfs_input, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("event", 0) != 0) continue;
    if (!Offers_Tones(it->path() / "device" / "capabilities" / "snd")) continue;
    const std::filesystem::path device = dev_input / name;
    fd_ = ::open(device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) break;
    missing_ = device.string() + ": " + std::strerror(errno);
  }
  if (fd_ < 0 && missing_.empty()) missing_ = "no sound device with tones under " + dev_input.string();
  if (fd_ >= 0) player_ = std::jthread([this](std::stop_token stop) { Play(stop); });
}

LinuxBeeper::~LinuxBeeper() {
  if (player_.joinable()) {
    player_.request_stop();
    player_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

void LinuxBeeper::Tone(int hz, int ms) {
  if (fd_ < 0) {
    std::lock_guard lock(mutex_);
    if (!reported_ && report_) report_("No PC speaker to beep with, tones stay silent: " + missing_);
    reported_ = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= Queue_Limit) return;
    queue_.push_back({hz, ms});
  }
  wake_.notify_one();
}

void LinuxBeeper::Write_Tone(int hz) {
  input_event events[2]{};
  events[0].type = EV_SND;
  events[0].code = SND_TONE;
  events[0].value = hz;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  // A speaker that refuses a tone is not worth a log line per beep.
  [[maybe_unused]] const auto n = ::write(fd_, events, sizeof events);
}

void LinuxBeeper::Play(std::stop_token stop) {
  const auto never = [] { return false; };
  std::unique_lock lock(mutex_);
  while (wake_.wait(lock, stop, [this] { return !queue_.empty(); })) {
    const Pending tone = queue_.front();
    queue_.pop_front();
    lock.unlock();
    Write_Tone(tone.Hz);
    lock.lock();
    // The length is waited for here, not by the caller; a stop cuts it short.
    wake_.wait_for(lock, stop, std::chrono::milliseconds(tone.Ms), never);
    lock.unlock();
    Write_Tone(0);
    lock.lock();
    if (!queue_.empty()) wake_.wait_for(lock, stop, std::chrono::milliseconds(gap_ms_.load()), never);
  }
}

}  // namespace platform
