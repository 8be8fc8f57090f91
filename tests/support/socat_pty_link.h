#pragma once
// Two pseudo-terminals linked back to back by socat, each reachable by a
// path, as two serial ports joined by a null-modem cable. The link ends
// with the object (and with the test program, should it die first).

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/eventually.h"

namespace testing_support {

class Socat_Pty_Link {
 public:
  Socat_Pty_Link(std::filesystem::path end1, std::filesystem::path end2) : end1_(std::move(end1)), end2_(std::move(end2)) {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const std::string a = "pty,raw,echo=0,link=" + end1_.string();
      const std::string b = "pty,raw,echo=0,link=" + end2_.string();
      execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Socat_Pty_Link() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Socat_Pty_Link(const Socat_Pty_Link&) = delete;
  Socat_Pty_Link& operator=(const Socat_Pty_Link&) = delete;

  // Both ends exist (socat makes them once it runs).
  bool Ready() const {
    return pid_ > 0 && Eventually([&] { return std::filesystem::exists(end1_) && std::filesystem::exists(end2_); });
  }

 private:
  std::filesystem::path end1_, end2_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
