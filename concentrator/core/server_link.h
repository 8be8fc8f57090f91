#pragma once
// The two client connections of the upper-server link as the value sender
// sees them: link 1 (ClientSocket1, the primary server address of the
// moment) and link 2 (ClientSocket3, the second server). The upper-server
// link installs its connections here; the value sender, the resend of
// unsent values and the keep-alive send through Send_To_Server_Socket.
//
// Frames never interleave on a connection: each link has its own lock,
// held across the whole frame, so two threads that send at once put their
// frames on the wire one after the other. A link lock is never held
// together with Image_Mutex or Sarvo_Mutex.

#include <cstdint>
#include <memory>
#include <span>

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
// drops the connection.
bool Send_To_Server_Socket(int link, std::span<const uint8_t> frame);

}  // namespace conc
