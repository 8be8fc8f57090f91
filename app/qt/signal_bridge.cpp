#include "app/qt/signal_bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace conc {

namespace {

int g_fds[2] = {-1, -1};
constexpr int Stop_Signals[] = {SIGTERM, SIGINT, SIGHUP};

void On_Signal(int signal) {
  const int saved = errno;
  const auto c = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto n = write(g_fds[0], &c, 1);
  errno = saved;
}

}  // namespace

std::string TSignalBridge::Signal_Name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

TSignalBridge::TSignalBridge(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  // Not blocking: a burst of signals that fills the pair drops bytes
  // rather than stopping the handler inside a write.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    unsigned char c = 0;
    if (read(g_fds[1], &c, 1) != 1) return;
    if (on_signal_) on_signal_(c);
  });
  struct sigaction sa {};
  sa.sa_handler = On_Signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int s : Stop_Signals) sigaction(s, &sa, nullptr);
}

TSignalBridge::~TSignalBridge() {
  for (const int s : Stop_Signals) signal(s, SIG_DFL);
  notifier_.reset();
  for (int& fd : g_fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace conc
