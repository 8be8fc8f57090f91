#pragma once
// A listening socket of the program (the IEC 104 server, the GPRS
// registration server) whose port another program held when it was
// wanted: a previous run still closing, a tool left running. It is tried
// again at a steady pace for as long as a channel wants it, so the server
// comes up once the port is free rather than at the next start. The
// failure is said once with the system's error, not at every attempt, and
// the listening once when it comes after a failure.
//
// Runs in the GUI thread: the start-up and a reload open, the main cycle
// ticks. The time is given by the caller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace conc {

// How often a port in use is tried again.
inline constexpr std::chrono::seconds Listen_Retry_Pace{5};

struct Listen_Retry_Services {
  // What is said: "IEC 104 server", "no control centre reaches it",
  // "104_server_port of Vnk.conf".
  std::string Server;
  std::string Unreached;
  std::string Setting;
  // Whether a channel in use wants the socket now.
  std::function<bool()> Wanted;
  // Whether the server listens already.
  std::function<bool()> Listening;
  // The port the settings give.
  std::function<uint16_t()> Port;
  // Listens on the port; false with the system's error in `why`.
  std::function<bool(uint16_t port, std::string* why)> Listen;
  // A line the engineer must see (Report_Problem).
  std::function<void(const std::string&)> Say;
};

class Listen_Retry {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit Listen_Retry(Listen_Retry_Services services,
                        std::chrono::steady_clock::duration pace = Listen_Retry_Pace);

  // Start-up and reload: listens when the socket is wanted and does not
  // listen yet; a port in use is tried again from the ticks.
  void Open(Time now);
  // The main cycle's tick: once the pace has passed since the last failed
  // attempt, tries again while the socket is still wanted.
  void Tick(Time now);
  // A failed attempt waits for the next.
  bool Waiting() const { return waiting_; }

 private:
  void Attempt(Time now);

  Listen_Retry_Services services_;
  std::chrono::steady_clock::duration pace_;
  bool waiting_ = false;
  Time next_attempt_{};
};

}  // namespace conc
