#include "app/qt/signal_bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace conc {

namespace {

int g_fds[2] = {-1, -1};

void On_Signal(int) {
  const char c = 1;
  [[maybe_unused]] const auto n = write(g_fds[0], &c, 1);
}

}  // namespace

TSignalBridge::TSignalBridge(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char c = 0;
    [[maybe_unused]] const auto n = read(g_fds[1], &c, 1);
    if (on_signal_) on_signal_();
  });
  struct sigaction sa {};
  sa.sa_handler = On_Signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

TSignalBridge::~TSignalBridge() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  notifier_.reset();
  for (int& fd : g_fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace conc
