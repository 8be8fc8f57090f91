#pragma once
// A real SSH device on the loopback interface for the device-link tests:
// OpenSSH's sshd on a free port with a throwaway ed25519 host key and a
// configuration of its own, password login of the test device account
// that "scripts/install-deps --tests" makes (a bash login, as a gateway's
// shell is; the machine's own SSH server refuses it), and PATH in the
// sessions set to a fake
// device bin folder of links to the real tools. A scenario swaps entries
// of that folder: no md5sum, a mismatching md5sum, an scp cut by ulimit or
// slowed down, a fast sleep. The device tree is a folder of the test's own
// given to the link as --root-path.
//
// The clients get a PUTTYDIR of their own: a "Default Settings" session
// with the port (the command lines stay as the link builds them) and a
// fresh host-key cache.
//
// sshd needs root (it logs another user in) and openssh-server; without
// them Start answers false with the reason, for GTEST_SKIP.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "support/child_program.h"
#include "support/temp_dir.h"

namespace testing_support {

inline constexpr const char* DeviceUser = "vnk-test-device";
// Where the set-up keeps the account's password, made anew by every set-up
// and readable by root alone: no file of the project holds it.
inline constexpr const char* DevicePasswordFile = "/var/lib/vnk-tests/device-password";

// The test device account's password (the first line of its file); empty
// when the file cannot be read (no set-up, or not root).
inline std::string DevicePassword() {
  std::ifstream in(DevicePasswordFile);
  std::string password;
  std::getline(in, password);
  return password;
}

// Runs a program to its end; its output and exit code.
struct Program_Run {
  std::string output;
  int exit_code = -1;
};

inline Program_Run Run_Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                               const std::string& input = {}) {
  platform::Child_Process child;
  platform::Child_Start_Options options;
  options.piped = true;
  options.environment = environment;
  Program_Run run;
  if (!child.Start(argv, options, &run.output)) return run;
  if (!input.empty()) child.Write_Input(input);
  std::array<char, 4096> buffer{};
  for (;;) {
    size_t got = 0;
    const platform::Child_Read read = child.Read_Output(buffer, got);
    if (read == platform::Child_Read::End) break;
    if (read == platform::Child_Read::Data) run.output.append(buffer.data(), got);
    if (read == platform::Child_Read::Nothing_Yet) child.Wait_For_Output(std::chrono::milliseconds(100));
  }
  const std::optional<int> status = child.Wait();
  if (status && WIFEXITED(*status)) run.exit_code = WEXITSTATUS(*status);
  return run;
}

class LoopbackSshd {
 public:
  LoopbackSshd() {
    // Our temporary folder is private; the device user must reach its tree.
    ::chmod(dir_.path().c_str(), 0755);
    for (const char* sub : {"bin", "root", "client", "client/sessions"}) std::filesystem::create_directories(dir_ / sub);
    for (const char* tool : {"bash", "sh", "mv", "touch", "md5sum", "cat", "rm", "scp", "ls", "head"}) {
      Link_Tool(tool);
    }
    // The device's sleep only paces its own work: a fast one keeps tests quick.
    Write_Script("sleep", "#!/bin/sh\nexit 0\n");
    std::filesystem::create_directories(dir_ / "root/usr/local/etc/sarvo");
    std::filesystem::create_directories(dir_ / "root/var/local/sarvo");
    if (passwd* user = ::getpwnam(DeviceUser)) {
      user_uid_ = user->pw_uid;
      user_gid_ = user->pw_gid;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "root")) {
        (void)::chown(entry.path().c_str(), user_uid_, user_gid_);
      }
      (void)::chown((dir_ / "root").c_str(), user_uid_, user_gid_);
    }
  }
  ~LoopbackSshd() { Stop(); }

  // False, with the reason, when this machine cannot run the device.
  bool Start(std::string* why) {
    if (::geteuid() != 0) return Fail(why, "the loopback sshd needs root (it logs another user in)");
    if (!std::filesystem::exists("/usr/sbin/sshd")) return Fail(why, "openssh-server is not installed");
    if (user_uid_ == 0)
      return Fail(why, std::string("the login ") + DeviceUser + " is missing (scripts/install-deps --tests)");
    if (DevicePassword().empty())
      return Fail(why, std::string("no password in ") + DevicePasswordFile + " (scripts/install-deps --tests)");
    std::filesystem::create_directories("/run/sshd");
    if (!New_Host_Key()) return Fail(why, "ssh-keygen failed");
    port_ = Free_Loopback_Port();
    std::ofstream(dir_ / "sshd_config") << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey "
                                        << (dir_ / "host_key").string() << "\nPidFile "
                                        << (dir_ / "sshd.pid").string()
                                        << "\nUsePAM no\nPasswordAuthentication yes\n"
                                           "KbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
                                           "AllowUsers "
                                        << DeviceUser << "\nStrictModes no\nSetEnv PATH=" << (dir_ / "bin").string()
                                        << "\n";
    std::ofstream(dir_ / "client/sessions/Default%20Settings") << "Protocol=ssh\nPortNumber=" << port_ << "\n";
    return Launch(why);
  }

  void Stop() {
    if (sshd_.Is_Running()) sshd_.End_Group(std::chrono::milliseconds(2000));
  }

  // The same device with another host key (a changed key for the clients).
  bool Restart_With_New_Key(std::string* why) {
    Stop();
    if (!New_Host_Key()) return Fail(why, "ssh-keygen failed");
    return Launch(why);
  }

  int Port() const { return port_; }
  std::string Root() const { return (dir_ / "root").string(); }
  std::string Bin() const { return (dir_ / "bin").string(); }
  std::string Putty_Dir() const { return (dir_ / "client").string(); }
  std::vector<std::string> Client_Environment() const { return {"PUTTYDIR=" + Putty_Dir()}; }
  // "SHA256:..." of the current host key, as ssh-keygen -lf gives it.
  std::string Fingerprint() const {
    const Program_Run run = Run_Program({"ssh-keygen", "-lf", (dir_ / "host_key.pub").string()});
    const size_t start = run.output.find("SHA256:");
    if (start == std::string::npos) return {};
    return run.output.substr(start, run.output.find(' ', start) - start);
  }
  // Accepts the current host key into the clients' cache, as an engineer
  // answering "y" once would.
  bool Trust_Host_Key() {
    const std::string password_file = (dir_ / "trust.pw").string();
    std::ofstream(password_file) << DevicePassword();
    ::chmod(password_file.c_str(), 0600);
    const Program_Run run = Run_Program({"plink", "-pwfile", password_file, "-l", DeviceUser, "127.0.0.1", "exit 0"},
                                        Client_Environment(), "y\r");
    return run.exit_code == 0;
  }

  // Scenario switches of the device's bin folder.
  void Remove_Tool(const char* tool) { std::filesystem::remove(dir_ / "bin" / tool); }
  void Link_Tool(const char* tool) {
    std::filesystem::remove(dir_ / "bin" / tool);
    const Program_Run which = Run_Program({"sh", "-c", std::string("command -v ") + tool});
    std::string path = which.output.substr(0, which.output.find('\n'));
    if (!path.empty() && path.front() == '/') std::filesystem::create_symlink(path, dir_ / "bin" / tool);
  }
  void Write_Script(const char* tool, const std::string& text) {
    std::filesystem::remove(dir_ / "bin" / tool);
    std::ofstream(dir_ / "bin" / tool) << text;
    ::chmod((dir_ / "bin" / tool).c_str(), 0755);
  }
  // An md5sum that finds every file changed.
  void Mismatching_Md5sum() { Write_Script("md5sum", "#!/bin/sh\necho 'md5sum: WARNING: 1 computed checksum did NOT match'\nexit 1\n"); }
  // An scp that may write at most `blocks` of 512 bytes.
  void Cut_Scp(int blocks) {
    Write_Script("scp", "#!/bin/bash\nulimit -f " + std::to_string(blocks) + "\nexec /usr/bin/scp \"$@\"\n");
  }
  // An scp that waits before it works (a transfer to cancel).
  void Slow_Scp() { Write_Script("scp", "#!/bin/bash\n/bin/sleep 30\nexec /usr/bin/scp \"$@\"\n"); }

  std::string Read_Device_File(const std::string& path) const {
    std::ifstream in(Root() + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write_Device_File(const std::string& path, const std::string& bytes) const {
    std::ofstream(Root() + path, std::ios::binary) << bytes;
    (void)::chown((Root() + path).c_str(), user_uid_, user_gid_);
  }

 private:
  static bool Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
  }
  bool New_Host_Key() {
    std::filesystem::remove(dir_ / "host_key");
    std::filesystem::remove(dir_ / "host_key.pub");
    return Run_Program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "host_key").string()})
               .exit_code == 0;
  }
  bool Launch(std::string* why) {
    std::string error;
    platform::Child_Start_Options options;
    options.detached = true;
    if (!sshd_.Start({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()}, options, &error)) {
      return Fail(why, "sshd: " + error);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (!sshd_.Is_Running()) return Fail(why, "sshd ended at once");
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Fail(why, "sshd did not listen");
  }

  TempDir dir_;
  platform::Child_Process sshd_;
  int port_ = 0;
  uid_t user_uid_ = 0;
  gid_t user_gid_ = 0;
};

}  // namespace testing_support
