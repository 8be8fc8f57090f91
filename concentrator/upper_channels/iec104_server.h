#pragma once
// The IEC 104 server socket of the upper channels: it listens on
// "104_server_port", accepts at most six control centres, binds each to an
// upper channel of the 104 kind by the channel's comment, and carries the
// bytes between the connection and the channel's thread.
//
// Binding, in two passes over the 104 channels in use: first the channels
// whose comment names the client's address ("*A" reserves the channel for
// A alone, "A" prefers A); when no comment names it, the first free
// channel whose comment does not start with '*'. A client named by some
// comment never falls back to another channel.
//
// Input goes into the bound channel's byte queue and wakes its thread;
// the thread takes it whole (nothing is dropped, a partial APDU waits in
// the thread's connection). Frames go out whole through the socket's
// bounded output or the client is closed. Connections are known by their
// stable id, so a frame never reaches a client that replaced another.
//
// While this concentrator is Standby with a reachable mirror, each client's
// input is relayed to the mirror's server on the same port (a connection
// of its own per client) and the mirror's answers come back to the client
// unchanged; the channel threads stay silent. The mirror itself connecting
// as a client gets no relay.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/image/process_image.h"
#include "concentrator/upper_channels/iec104_connection.h"
#include "platform/clock.h"
#include "platform/tcp_server.h"

namespace conc {

inline constexpr size_t Max_104_Clients = 6;
// Input held for a thread that has not taken it yet; a client that sends
// more is closed rather than have its input cut.
inline constexpr size_t Iec104_Input_Limit = 1 << 20;
// Bytes a relay holds while its connection to the mirror is being made.
inline constexpr size_t Relay_Early_Limit = 64 * 1024;
// Lines the debug window keeps.
inline constexpr size_t Iec104_Trace_Lines = 1000;

// An upper channel the 104 server feeds.
bool Is_Iec104_Server_Channel(const TUpperChannelRec& u);
// Whether an upper channel in use is one: the server listens only then, so
// that a concentrator without control centres on IEC 104 offers no port.
bool Iec104_Server_Needed();

// "9:5:3.7 -> A -> 68 04 07 00 00 00 ": the time without leading zeros,
// the direction and address, every byte in upper-case hex and a blank.
std::string Format_104_Trace_Line(const platform::TSystemTime& t, bool sent, std::string_view address,
                                  std::span<const uint8_t> bytes);

struct Iec104_Server_Services {
  // Log lines (posted to the GUI thread by the program).
  std::function<void(std::string_view text, int32_t a, int32_t b)> Log;
  // The debug window's trace lines; none when empty.
  std::function<void(const std::string& line)> Trace;
  // Whether the trace is on now; the lines are formatted only then. Empty:
  // always on while Trace is given.
  std::function<bool()> Trace_On;
  // The relay to the mirror concentrator: "mirror_ip" and
  // "104_server_port" of the settings unless given here.
  std::string Mirror_Address;
  uint16_t Mirror_Port = 0;
  // Whether this concentrator is Standby and the mirror answers echo
  // requests (the program's flags).
  std::function<bool()> Standby = [] { return Is_Active.load() == 0; };
  std::function<bool()> Mirror_Reachable = [] { return true; };
};

class Iec104_Server {
 public:
  explicit Iec104_Server(Iec104_Server_Services services);
  ~Iec104_Server();
  Iec104_Server(const Iec104_Server&) = delete;
  Iec104_Server& operator=(const Iec104_Server&) = delete;

  // Listens and starts the I/O thread; false with the system's error in
  // `why` when given. The caller says it: it tries again while the port
  // is in use, and says so once.
  bool Open(std::string_view address, uint16_t port, std::string* why = nullptr);
  uint16_t Port() const { return port_; }
  void Close();

  // ------------------------------------------------ for the channel threads
  // The thread's wake-up, called on input and on a connection's end (under
  // the server's lock: it must only signal). After Detach it is never
  // called again.
  void Attach(uint8_t channel, std::function<void()> wake);
  void Detach(uint8_t channel);
  // The connection bound to the channel (0 for none); its waiting input is
  // appended to `into`.
  platform::Tcp_Connection_Id Take_Input(uint8_t channel, std::vector<uint8_t>& into);
  // What connection `id` of `channel` sent that its thread had not taken
  // when the connection ended (a centre's last acknowledgement before it
  // went), appended to `into`; nothing for any other connection.
  void Take_Left_Input(uint8_t channel, platform::Tcp_Connection_Id id, std::vector<uint8_t>& into);
  // Queues one whole frame on the channel's connection; false when the
  // connection is gone or its output is full (the caller closes it).
  bool Send(uint8_t channel, platform::Tcp_Connection_Id id, std::span<const uint8_t> frame);
  void Close_Client(platform::Tcp_Connection_Id id);

  // ------------------------------------------------ for the main cycle
  // Closes connections bound to no channel.
  void Rearrange();
  // The main cycle's tick: every second (cleans while a disconnect left
  // work) and every minute (cleans, and opens the relays while Standby).
  void Tick(bool every_minute);
  bool Rearrange_Pending() const;
  // Active/Standby switch of the upper-server link.
  void Open_Mirror_Relay_Sockets();
  void Close_Mirror_Relay_Sockets();

  // The store of unacknowledged ASDUs of a redundancy group (1..20).
  Iec104_Kept_Asdus& Kept_Asdus(uint8_t group) { return kept_[group <= Max_Upper_Channels ? group : 0]; }

  // What tests and the monitoring windows read.
  size_t Client_Count() const;
  platform::Tcp_Connection_Id Bound_Connection(uint8_t channel) const;

 private:
  struct Client {
    platform::Tcp_Connection_Id Connection = 0;
    std::string Address;
    uint8_t Channel = 0;
    platform::Tcp_Connection_Id Relay = 0;
    bool Relay_Connected = false;
    std::vector<uint8_t> Relay_Early;  // input waiting for the relay to connect
  };
  struct Channel_Slot {
    platform::Tcp_Connection_Id Connection = 0;
    std::vector<uint8_t> Input;
    // The input the last connection left untaken when it ended.
    platform::Tcp_Connection_Id Left_From = 0;
    std::vector<uint8_t> Left;
    std::function<void()> Wake;
  };

  bool On_Accepted(platform::Tcp_Connection_Id id, const platform::Tcp_Peer& peer);
  void On_Connected(platform::Tcp_Connection_Id id);
  void On_Received(platform::Tcp_Connection_Id id, std::span<const uint8_t> bytes);
  void On_Closed(platform::Tcp_Connection_Id id);
  void Wake(uint8_t channel) const;  // mutex_ held
  uint8_t Bind_Channel(const std::string& address) const;  // 0: none takes it
  bool Relays() const;
  std::string Mirror_Address() const;
  uint16_t Mirror_Port() const;
  bool Relays_For(const Client& c) const;
  void Open_Relay(Client& c);  // mutex_ held
  bool Tracing() const;
  void Trace(bool sent, std::string_view address, std::span<const uint8_t> bytes) const;
  void Log(std::string_view text, int32_t a = 0, int32_t b = 0) const;

  Iec104_Server_Services services_;
  mutable std::mutex mutex_;  // guards clients_, channels_, rearrange_pending_
  std::array<Client, Max_104_Clients> clients_;
  std::array<Channel_Slot, Max_Upper_Channels + 1> channels_;
  std::array<Iec104_Kept_Asdus, Max_Upper_Channels + 1> kept_;
  bool rearrange_pending_ = false;
  uint16_t port_ = 0;
  std::unique_ptr<platform::Tcp_Server> tcp_;
};

}  // namespace conc
