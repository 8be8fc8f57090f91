#pragma once
// The two client connections of the upper-server link as the value sender
// sees them: link 1 (ClientSocket1, the primary server address of the
// moment) and link 2 (ClientSocket3, the second server). The upper-server
// link installs its connections here; the value sender, the resend of
// unsent values and the keep-alive send through Send_To_Server_Socket.
//
// Frames never interleave on a connection: each link has its own lock,
// held across the whole frame, so two threads that send at once put their
// frames on the wire one after the other. A link lock is never taken while
// Image_Mutex or Sarvo_Mutex is held; the resend of unsent values takes
// Image_Mutex inside a held link lock (Hold_Server_Link).
//
// The same lock guards the link's record of the value frames its server's
// TCP has not acknowledged (unacknowledged_frames.h): a frame is noted in
// the send that wrote it, and a change of connection takes what is left in
// one step with the change, so that no frame written to a connection is
// missed by the count of what that connection lost.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "concentrator/server_link/unacknowledged_frames.h"

namespace conc {

inline constexpr int Server_Link_1 = 1;  // ClientSocket1
inline constexpr int Server_Link_2 = 2;  // ClientSocket3

struct TLinkSendResult {
  int32_t Accepted = 0;  // bytes taken; 0 or less: none
  bool Error = false;    // the connection failed during the call
};

class ServerLink {
 public:
  virtual ~ServerLink() = default;
  virtual bool Connected() const = 0;
  // Offers the bytes once; takes all, some or none of them.
  virtual TLinkSendResult Send(std::span<const uint8_t> bytes) = 0;
  // Closes the connection after a frame could not be written whole, so that
  // the server never reads a frame that continues with the next one; the
  // link's reconnect timer opens it again.
  virtual void Drop() = 0;
  // How much of the present connection's output its peer's TCP has
  // acknowledged since the connection was made; none where that is not
  // known (then nothing noted is forgotten before the connection ends).
  virtual std::optional<uint64_t> Acknowledged_Output() const { return std::nullopt; }
};

// Installs (or, with nullptr, removes) the connection of link 1 or 2.
void Install_Server_Link(int link, std::shared_ptr<ServerLink> connection);
bool Server_Link_Connected(int link);

// Repeated offers of a frame that keep being refused or cut short are
// given up after this many further attempts.
inline constexpr int Server_Send_Attempts = 10;

// Sends one whole frame on the link. True when the frame went out whole;
// false when the link is missing or not connected, failed during the send,
// or kept refusing the frame. A frame given up after part of it was written
// drops the connection. A frame that carried `value` (Object not 0) is
// noted until the server's TCP has acknowledged it.
bool Send_To_Server_Socket(int link, std::span<const uint8_t> frame, const TSentValue& value = {});

// Runs `change` (the link's connection closes, or a new one takes its
// place) with the link's lock held, after reading how far the connection
// has been acknowledged, and returns the values of the frames it had not:
// the record starts anew for the next connection.
TUnacknowledged_Values Change_Server_Connection(int link, const std::function<void()>& change);

// Sends frames while the link's lock is held; only inside Hold_Server_Link.
using Held_Link_Send = std::function<bool(std::span<const uint8_t> frame, const TSentValue& value)>;

// Runs `work` with the link's lock held, so that no other thread's frame
// reaches this link meanwhile: a resend that reads an object's newest
// value and sends it under the lock can never put an older value on the
// wire after a newer one. `work` may take Image_Mutex (never the other
// way round) and sends through the function it is given, as
// Send_To_Server_Socket would.
void Hold_Server_Link(int link, const std::function<void(const Held_Link_Send& send)>& work);

}  // namespace conc
