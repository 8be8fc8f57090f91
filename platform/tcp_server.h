#pragma once
// Non-blocking IPv4 TCP for the program's servers and relays, driven by one
// poll thread: listeners that accept clients, the accepted connections and
// outgoing connections (a relay towards a partner concentrator). Every
// connection carries a stable id that is never reused, so a consumer that
// holds an id can never write to another client after a disconnect.
//
// Events go to the handler on the I/O thread, without any lock of the
// server held: a handler may call Send and Close at once. Consumers that
// must not work on the I/O thread hand the events on: the IEC 104 channels
// push the bytes into their own queues and wake their thread; the GUI side
// posts them through its invoker.
//
// Output is bounded per connection. Send queues a whole frame or nothing:
// a frame that does not fit is refused and the caller decides (close or try
// later); bytes queued on a connection that is still connecting wait until
// it is connected. A connection whose write fails is closed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tcp_client.h"

namespace platform {

using Tcp_Connection_Id = uint64_t;
using Tcp_Listener_Id = uint64_t;

// The peer's address as the settings write it: "::ffff:a.b.c.d" (an IPv4
// client reaching an IPv6 socket) becomes "a.b.c.d"; anything else is
// returned unchanged.
std::string Normalise_Peer_Address(std::string_view address);

struct Tcp_Peer {
  std::string Address;  // dotted, normalised
  uint16_t Port = 0;
  Tcp_Listener_Id Listener = 0;  // the listener that accepted it (0 for outgoing)
};

enum class Tcp_Close_Reason : uint8_t {
  Peer_Closed,  // orderly end from the peer
  Error,        // a read, write or connect failed (the error says which)
  Local,        // Close() was called
};

struct Tcp_Server_Handler {
  // A client was accepted; false closes it at once and nothing more is
  // reported for it.
  std::function<bool(Tcp_Connection_Id, const Tcp_Peer&)> Accepted;
  // An outgoing connection is established.
  std::function<void(Tcp_Connection_Id)> Connected;
  // Bytes arrived (in the order sent; never empty).
  std::function<void(Tcp_Connection_Id, std::span<const uint8_t>)> Received;
  // The connection has ended; the last event of its id. Not reported for
  // connections still open when the server stops.
  std::function<void(Tcp_Connection_Id, Tcp_Close_Reason, const Tcp_Error&)> Closed;
};

// How far the peer has taken a connection's output: the bytes its TCP has
// acknowledged since the connection was made, and those that wait for it
// (queued here, or in the kernel sent or not yet sent). A path that has
// gone silent, or a peer that no longer reads, acknowledges nothing while
// bytes wait, whatever the kernel still retries.
struct Tcp_Output_Progress {
  uint64_t Acknowledged = 0;
  size_t Waiting = 0;
};

enum class Tcp_Send_Result : uint8_t {
  Queued,
  Full,            // the frame does not fit the bounded output: nothing queued
  No_Connection,   // unknown or closed id
};

class Tcp_Server {
 public:
  static constexpr size_t Default_Output_Limit = 64 * 1024;

  explicit Tcp_Server(Tcp_Server_Handler handler, size_t output_limit = Default_Output_Limit);
  ~Tcp_Server();
  Tcp_Server(const Tcp_Server&) = delete;
  Tcp_Server& operator=(const Tcp_Server&) = delete;

  // Starts the I/O thread; listeners and connections made before wait for it.
  void Start();
  // Ends the I/O thread and closes every socket.
  void Stop();

  // Binds and listens at once (in the caller's thread), so that a port in
  // use is reported to the caller. Address "0.0.0.0" listens on every
  // interface; port 0 takes a free port (Listener_Port tells which).
  std::optional<Tcp_Listener_Id> Listen(std::string_view address, uint16_t port, Tcp_Error& error);
  uint16_t Listener_Port(Tcp_Listener_Id id) const;
  void Close_Listener(Tcp_Listener_Id id);

  // Starts an outgoing connection; Connected or Closed follows. Only the
  // canonical dotted form is taken as an address.
  std::optional<Tcp_Connection_Id> Connect(std::string_view address, uint16_t port, Tcp_Error& error);

  Tcp_Send_Result Send(Tcp_Connection_Id id, std::span<const uint8_t> frame);
  // Closes the connection; what was queued and not written is dropped.
  // Closed follows with reason Local.
  void Close(Tcp_Connection_Id id);
  // Closes the connection with a reset: what is queued and what the kernel
  // still holds unacknowledged are discarded, so that nothing of it can
  // reach the peer after the close (a caller that sends it again on a new
  // connection would otherwise have it arrive twice). Closed follows with
  // reason Local.
  void Abort(Tcp_Connection_Id id);
  // Bytes queued and not yet written (0 for an unknown id).
  size_t Queued_Output(Tcp_Connection_Id id) const;
  // The output's progress; none for an unknown id or where the kernel
  // cannot say.
  std::optional<Tcp_Output_Progress> Output_Progress(Tcp_Connection_Id id) const;
  bool Is_Open(Tcp_Connection_Id id) const;

 private:
  struct Connection {
    int Fd = -1;
    bool Connecting = false;
    bool Close_Requested = false;
    bool Abort_Requested = false;  // with a reset
    std::vector<uint8_t> Output;  // bytes not yet written, front first
    uint64_t Written = 0;          // bytes handed to the kernel since the connection was made
  };
  struct Listener {
    int Fd = -1;
    uint16_t Port = 0;
  };
  using Connections = std::map<Tcp_Connection_Id, Connection>;
  // Proof that the caller holds mutex_: the tables below are touched only
  // under it.
  using Held = std::lock_guard<std::mutex>;
  struct Event;
  struct Poll_Set;
  using Accepted_Clients = std::vector<std::pair<Tcp_Connection_Id, Tcp_Peer>>;

  void Run();
  void Wake();
  void Close_All();

  // The steps of one pass of the I/O thread.
  void Gather_Poll_Set(Poll_Set& set, std::vector<Event>& events);
  void Serve_Ready(const Poll_Set& set, std::vector<uint8_t>& buffer, Accepted_Clients& accepted,
                   std::vector<Event>& events);
  void Accept_Clients(const Held&, Tcp_Listener_Id id, int polled_fd, Accepted_Clients& accepted);
  void Serve_Connection(const Held&, Tcp_Connection_Id id, short revents, std::vector<uint8_t>& buffer,
                        std::vector<Event>& events);
  void Finish_Connect(const Held&, Connections::iterator it, short revents, std::vector<Event>& events);
  bool Read_Input(const Held&, Connections::iterator it, std::vector<uint8_t>& buffer, std::vector<Event>& events);
  void Write_Output(const Held&, Connections::iterator it, std::vector<uint8_t>& buffer, std::vector<Event>& events);
  void Drain_Input(Connections::iterator it, std::vector<uint8_t>& buffer, std::vector<Event>& events);
  Connections::iterator Drop(const Held&, Connections::iterator it, Tcp_Close_Reason reason, Tcp_Error error,
                             std::vector<Event>& events);
  void Offer_Accepted(const Accepted_Clients& accepted);
  void Report(const std::vector<Event>& events);

  Tcp_Server_Handler handler_;
  size_t output_limit_;
  int wake_fd_ = -1;
  mutable std::mutex mutex_;  // guards listeners_, connections_, next_id_
  std::map<Tcp_Listener_Id, Listener> listeners_;
  Connections connections_;
  uint64_t next_id_ = 1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform
