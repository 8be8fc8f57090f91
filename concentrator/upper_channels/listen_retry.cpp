/*
 * Keeps trying to open a wanted listening socket: Open and Tick both lead to Attempt, and waiting_
 * carries the last outcome between them, gating the ticks and the log lines.
 */
#include "concentrator/upper_channels/listen_retry.h"

#include <utility>

namespace conc {

Listen_Retry::Listen_Retry(Listen_Retry_Services services, std::chrono::steady_clock::duration pace)
    : services_(std::move(services)), pace_(pace) {}

void Listen_Retry::Open(Time now) {
  if (!services_.Wanted() || services_.Listening()) {
    waiting_ = false;
    return;
  }
  // Does not look at next_attempt_: a reload tries at once, even between two retries.
  Attempt(now);
}

void Listen_Retry::Tick(Time now) {
  if (!waiting_ || now < next_attempt_) return;
  // A reload may have taken away the last channel that wanted it.
  if (!services_.Wanted() || services_.Listening()) {
    waiting_ = false;
    return;
  }
  Attempt(now);
}

void Listen_Retry::Attempt(Time now) {
  const uint16_t port = services_.Port();
  std::string why;
  if (services_.Listen(port, &why)) {
    // waiting_ still tells of the attempt before, so it is read before it is cleared; a first-try
    // success stays silent.
    if (waiting_) services_.Say(services_.Server + " listens on port " + std::to_string(port) + " now");
    waiting_ = false;
    return;
  }
  if (!waiting_) {
    const auto pace = std::chrono::duration_cast<std::chrono::seconds>(pace_).count();
    services_.Say(services_.Server + " cannot listen on port " + std::to_string(port) + ": " + why + "; " +
                  services_.Unreached + " until it can, tried again every " + std::to_string(pace) + " s (" +
                  services_.Setting + ")");
  }
  waiting_ = true;
  // Counted from this attempt, so late ticks never pile up: failed at 12 s, next at 17 s.
  next_attempt_ = now + pace_;
}

}  // namespace conc
