// A serial adapter whose transmitter is stuck, as some USB adapters get:
// its driver has no line status query, its drain never ends and its output
// queue never empties. Played by replacing the C library's tcdrain and the
// queue query of ioctl in this test program for the line under test (every
// other tty and request goes to the kernel), on a pseudo-terminal that
// otherwise behaves as the line.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/serial_line.h"
#include "support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far longer than any wait the tests allow: a line that waits for the
// drain fails them.
constexpr auto Stuck_For = 20s;

std::atomic<dev_t> g_stuck_device{0};
std::mutex g_mutex;
std::condition_variable g_released;
bool g_release = false;

struct Stuck_Line_Guard {
  explicit Stuck_Line_Guard(dev_t device) { g_stuck_device = device; }
  ~Stuck_Line_Guard() {
    {
      std::lock_guard lock(g_mutex);
      g_release = true;
    }
    g_released.notify_all();
    g_stuck_device = 0;
  }
};

// The device whose driver reports bytes in its output queue for ever.
std::atomic<dev_t> g_full_queue_device{0};
constexpr int Stuck_Queue_Bytes = 5;

bool Is_Device(int fd, dev_t device) {
  struct stat st {};
  return device != 0 && ::fstat(fd, &st) == 0 && st.st_rdev == device;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (request == TIOCOUTQ && Is_Device(fd, g_full_queue_device.load())) {
    *static_cast<int*>(arg) = Stuck_Queue_Bytes;
    return 0;
  }
  return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg));
}

extern "C" int tcdrain(int fd) {
  struct stat st {};
  if (g_stuck_device.load() != 0 && ::fstat(fd, &st) == 0 && st.st_rdev == g_stuck_device.load()) {
    std::unique_lock lock(g_mutex);
    g_released.wait_for(lock, Stuck_For, [] { return g_release; });
    return 0;
  }
  return ::ioctl(fd, TCSBRK, 1);
}

namespace {

TEST(StuckAdapter, NeitherAWriteNorItsCancelNorTheCloseWaitsForItsDrain) {
  testing_support::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  struct stat st {};
  ASSERT_EQ(::stat(pty.Slave_Path().c_str(), &st), 0);
  auto line = platform::Open_Serial_Line(pty.Slave_Path());
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->Configure({9600, 8, platform::Parity::None}));
  line->Set_Timeouts({0, 0, 0, 0, 0});  // a write without time-outs of its own
  const Stuck_Line_Guard stuck(st.st_rdev);
  const auto t0 = Clock::now();
  const uint8_t frame[] = {0x10, 0x49, 0x05, 0x4E, 0x16};
  std::thread writer([&] { line->Write(frame); });
  std::this_thread::sleep_for(50ms);
  line->Cancel();  // a thread asked to stop
  writer.join();
  line->Transmitter_Idle();
  line.reset();
  EXPECT_LT(Clock::now() - t0, Stuck_For / 2);
}

// A write that has no time-outs of its own, on an adapter whose queue
// never empties, ends by itself (after twice the time its bytes take and a
// little more) and says that none of its bytes left.
TEST(StuckAdapter, AWriteWithoutTimeOutsEndsWhenTheQueueNeverEmpties) {
  testing_support::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  struct stat st {};
  ASSERT_EQ(::stat(pty.Slave_Path().c_str(), &st), 0);
  auto line = platform::Open_Serial_Line(pty.Slave_Path());
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->Configure({9600, 8, platform::Parity::None}));
  line->Set_Timeouts({0, 0, 0, 0, 0});
  g_full_queue_device = st.st_rdev;
  const uint8_t frame[] = {0x10, 0x49, 0x05, 0x4E, 0x16};
  auto written = std::async(std::launch::async, [&] { return line->Write(frame); });
  const bool ended = written.wait_for(Stuck_For / 2) == std::future_status::ready;
  if (!ended) line->Cancel();  // frees the writer of a line that waits for ever
  EXPECT_TRUE(ended);
  EXPECT_EQ(written.get(), 0u);
  g_full_queue_device = 0;
}

}  // namespace
