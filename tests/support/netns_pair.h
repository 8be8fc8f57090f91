#pragma once
// Two network namespaces joined by a veth pair, for programs that must each
// have an address of their own on the same port (the two concentrators of a
// redundant pair). The test process moves into the first ("near") one, so
// that every socket it opens and every program it starts lives there; the
// second ("far") one is held by a child process, and programs are started
// in it through nsenter. The host's own network is never touched. Making
// namespaces needs root (CAP_SYS_ADMIN): without it Ok() is false and
// Why_Not() says why, for the test to skip.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.h"

namespace testing_support {

class Netns_Pair {
 public:
  // Addresses with their prefix ("10.56.0.1/24"); the near side may carry
  // several, the first naming the near end.
  Netns_Pair(const std::vector<std::string>& near_addresses, const std::string& far_address) {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
      why_not_ = std::string("no network namespace can be made here (it needs root): ") + std::strerror(errno);
      return;
    }
    moved_ = true;
    if (!Shell("ip link set lo up")) {
      why_not_ = "the ip tool (iproute2) does not work here";
      return;
    }
    holder_ = std::make_unique<Child_Program>(
        std::vector<std::string>{"/bin/sh", "-c", "exec setpriv --pdeathsig KILL unshare --net sleep 3600"});
    if (!holder_->Started() || !Holder_Moved()) {
      why_not_ = "setpriv and unshare (util-linux) cannot hold a network namespace here";
      return;
    }
    std::string near = "ip link add vnk_near type veth peer name vnk_far netns " + std::to_string(holder_->Pid());
    for (const std::string& a : near_addresses) near += " && ip addr add " + a + " dev vnk_near";
    near += " && ip link set vnk_near up && " + Ping_For_All;
    const std::string far = "ip link set lo up && ip addr add " + far_address +
                            " dev vnk_far && ip link set vnk_far up && " + Ping_For_All;
    if (!Shell(near) || !Shell(In_Far_Command(far))) {
      why_not_ = "the veth pair could not be set up";
      return;
    }
    ok_ = true;
  }

  ~Netns_Pair() {
    holder_.reset();
    if (moved_) ::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
  }
  Netns_Pair(const Netns_Pair&) = delete;
  Netns_Pair& operator=(const Netns_Pair&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Why_Not() const { return why_not_; }

  // Runs `make` with the calling thread in the far namespace, so that the
  // sockets it opens (a scripted peer's listener) live there; the thread is
  // back in the near one after it. False, with nothing run, when the
  // thread cannot go.
  bool In_Far_Namespace(const std::function<void()>& make) const {
    const int far = ::open(Far_Path().c_str(), O_RDONLY | O_CLOEXEC);
    const int near = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const bool went = far >= 0 && near >= 0 && ::setns(far, CLONE_NEWNET) == 0;
    if (went) {
      make();
      ::setns(near, CLONE_NEWNET);
    }
    if (far >= 0) ::close(far);
    if (near >= 0) ::close(near);
    return went;
  }

  // The command line that runs `args` in the far namespace (the program
  // takes over nsenter's process, so stopping it stops the program).
  std::vector<std::string> In_Far(std::vector<std::string> args) const {
    std::vector<std::string> line{"/bin/sh", "-c", "exec nsenter --net=" + Far_Path() + " -- \"$@\"", "sh"};
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }

 private:
  // ICMP echo through datagram sockets (the partner check) for every group.
  static inline const std::string Ping_For_All = "echo 0 2147483647 > /proc/sys/net/ipv4/ping_group_range";

  static bool Shell(const std::string& command) {
    return Run_To_End({"/bin/sh", "-c", command + " >/dev/null 2>&1"}) == 0;
  }
  std::string Far_Path() const { return "/proc/" + std::to_string(holder_->Pid()) + "/ns/net"; }
  std::string In_Far_Command(const std::string& command) const {
    return "nsenter --net=" + Far_Path() + " sh -c \"" + command + "\"";
  }
  // The holder has left this namespace once its namespace link differs.
  // A loaded machine may take seconds to start it: only a holder that has
  // not moved after half a minute (or has ended) cannot make one.
  bool Holder_Moved() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path own = fs::read_symlink("/proc/thread-self/ns/net", ec);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && !holder_->Ended()) {
      const fs::path held = fs::read_symlink(Far_Path(), ec);
      if (!ec && held != own) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int home_ = -1;
  bool moved_ = false;
  bool ok_ = false;
  std::string why_not_;
  std::unique_ptr<Child_Program> holder_;
};

}  // namespace testing_support
