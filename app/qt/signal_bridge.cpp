#include "app/qt/signal_bridge.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace conc {

namespace {

int g_fds[2] = {-1, -1};
// Every signal whose default would end the program without a core, and
// that a person or another program sends to it.
constexpr int Stop_Signals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

sigset_t Stop_Signal_Set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : Stop_Signals) sigaddset(&set, s);
  return set;
}

void On_Signal(int signal) {
  const int saved = errno;
  const auto c = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto n = write(g_fds[0], &c, 1);
  errno = saved;
}

void Set_Disposition(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int s : Stop_Signals) sigaction(s, &sa, nullptr);
}

}  // namespace

void TSignalBridge::Hold_Stop_Signals() {
  const sigset_t set = Stop_Signal_Set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

std::string TSignalBridge::Signal_Name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    default: return "signal " + std::to_string(signal);
  }
}

TSignalBridge::TSignalBridge(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  // Not blocking: a burst of signals that fills the pair drops bytes
  // rather than stopping the handler inside a write.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) == 0) {
    notifier_ = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      unsigned char c = 0;
      if (read(g_fds[1], &c, 1) != 1) return;
      if (on_signal_) on_signal_(c);
    });
    Set_Disposition(On_Signal);
  } else {
    // Held for ever they would stop nothing: better the default's end
    // than a program that no stop reaches.
    std::fprintf(stderr, "vnk: stop signals cannot be taken (%s): they end the program without its write-back\n",
                 std::strerror(errno));
    Set_Disposition(SIG_DFL);
  }
  // A signal held since the start reaches the handler here, and the event
  // loop once it runs.
  const sigset_t set = Stop_Signal_Set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TSignalBridge::~TSignalBridge() {
  Set_Disposition(SIG_IGN);
  notifier_.reset();
  for (int& fd : g_fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace conc
