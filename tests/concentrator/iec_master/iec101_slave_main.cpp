// iec101_slave: an IEC 60870-5-101 controlled station on a serial line, for
// demonstrations and hand tests of the concentrator.
//
//   iec101_slave --pty                 opens a pseudo-terminal and prints its path
//   iec101_slave --device /dev/ttyS1   serves a serial device (raw, 9600 baud)
//   options: --link N (link address, 1), --common N (common address, 1),
//            --balanced (balanced transmission), --period MS (value changes, 1000)
//
// The station has a single point (100), a double point (101), a normalised
// value (200), a short float (201) and an integrated total (300); every
// period one of them changes and is sent spontaneously.

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "scripted_iec101_slave.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void On_Signal(int) { g_stop = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: iec101_slave (--pty | --device PATH) [--link N] [--common N] [--balanced] [--period MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device;
  bool use_pty = false;
  testing_support::Slave_Config config;
  long period_ms = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--pty") {
      use_pty = true;
    } else if (a == "--device") {
      const char* v = value();
      if (!v) return Usage();
      device = v;
    } else if (a == "--link" || a == "--common" || a == "--period") {
      const char* v = value();
      if (!v) return Usage();
      const long n = std::strtol(v, nullptr, 10);
      if (a == "--link") config.Link_Addr = static_cast<uint8_t>(n);
      if (a == "--common") config.Common_Addr = static_cast<uint16_t>(n);
      if (a == "--period") period_ms = n > 10 ? n : 10;
    } else if (a == "--balanced") {
      config.Balanced = true;
    } else {
      return Usage();
    }
  }
  if (use_pty == !device.empty()) return Usage();

  int fd = -1;
  int keep_open = -1;  // the pty's own side, held so the line stays up between clients
  termios raw{};
  cfmakeraw(&raw);
  if (use_pty) {
    char name[256] = {};
    if (openpty(&fd, &keep_open, name, &raw, nullptr) != 0) {
      std::perror("openpty");
      return 1;
    }
    std::printf("%s\n", name);
    std::fflush(stdout);
  } else {
    fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
      std::perror(device.c_str());
      return 1;
    }
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    raw.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &raw);
  }

  testing_support::Scripted_Iec101_Slave slave(fd, config);
  slave.Set_Points({{1, 100, 1, 0, {}}, {3, 101, 2, 0, {}}, {9, 200, 0.25, 0, {}}, {13, 201, 50.0, 0, {}},
                    {15, 300, 1000, 0, {}}});
  slave.Start();
  std::signal(SIGINT, On_Signal);
  std::signal(SIGTERM, On_Signal);
  for (unsigned tick = 0; !g_stop; ++tick) {
    // In short steps: a signal ends the program at once, whatever the period.
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(period_ms);
    while (!g_stop && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_stop) break;
    switch (tick % 5) {
      case 0: slave.Change_Point(100, tick / 5 % 2); break;
      case 1: slave.Change_Point(101, 1 + tick / 5 % 2); break;
      case 2: slave.Change_Point(200, (tick % 100) / 100.0); break;
      case 3: slave.Change_Point(201, 50.0 + tick % 10); break;
      default: slave.Change_Point(300, 1000 + tick); break;
    }
  }
  slave.Stop();
  ::close(fd);
  if (keep_open >= 0) ::close(keep_open);
  return 0;
}
