#pragma once
// The link to the upper server: ClientSocket1 (rotating over up to four
// server addresses) and ClientSocket3 (the second server at one address),
// their connection life and reconnect timers, the keep-alive, the reading
// of the server's messages and the resend of undelivered values.
//
// Everything here runs in the GUI thread. The sockets are connections of
// one platform::Tcp_Server whose I/O thread posts every event through the
// GUI invoker; the value senders of the channel threads reach the same
// connections through Send_To_Server_Socket (concentrator/server_link/server_link.h).
//
// A server message whose handler must wait (a command that lets an older
// one finish, the switch to Active) holds the queue: messages arriving
// meanwhile wait and are handled in order once the wait has run out, never
// inside it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/upper_channels/server_messages.h"
#include "platform/gui_invoker.h"
#include "platform/tcp_server.h"
#include "platform/tcp_unread_bound.h"

namespace conc {

// What a message handler asks for when it must wait before finishing: the
// queue holds for `Wait`, then `Then` runs and the queue goes on.
struct Server_Message_Hold {
  std::chrono::milliseconds Wait{0};
  std::function<void()> Then;
};

using Server_Message_Handler =
    std::function<std::optional<Server_Message_Hold>(int link, std::span<const uint8_t> frame)>;

struct Upper_Server_Link_Services {
  platform::Gui_Invoker* Gui = nullptr;
  // Monotonic time for the reconnect timers and message holds.
  std::function<std::chrono::steady_clock::time_point()> Now;
  Server_Message_Handler Dispatch;
  // True while start-up has not finished or a configuration reload runs:
  // the reconnect timers do nothing then.
  std::function<bool()> Timers_Held;
  // A connection was made: the program's 3 s keep-alive timer runs from now.
  std::function<void()> Keepalive_Started;
  // A "not a socket" error: the next 6 s tick recreates the sockets.
  std::function<void()> Socket_Error;
  std::function<void(std::string_view, int32_t, int32_t)> Log;
};

// The bytes of one link received and not yet read (handed to the GUI
// thread or waiting there for the 10,000-byte reads): a server sends a few
// frames of at most 30 bytes at a time, so one that has sent this much
// more than has been read is broken, and its connection is dropped before
// it fills the memory.
inline constexpr size_t Server_Unread_Max = 64 * 1024;

// The keep-alive's period, and how long a link's server may acknowledge
// nothing of what waits for it before the link takes the path for dead:
// the link carries no acknowledgement of its own, and a path that drops
// every packet (a cut beyond the first switch, a server that no longer
// reads) leaves the connection standing while the kernel retries for many
// minutes, every change sent meanwhile lost. With the keep-alive something
// always waits on a dead path. Checked at each keep-alive, so a dead path
// is dropped 9 to 12 s after its last acknowledgement.
inline constexpr std::chrono::milliseconds Keep_Alive_Period{3000};
inline constexpr std::chrono::milliseconds Dead_Path_Silence = 3 * Keep_Alive_Period;

// Reconnect intervals.
inline constexpr std::chrono::milliseconds Reconnect_Fast{1000};
inline constexpr std::chrono::milliseconds Reconnect_Active{2000};
inline constexpr std::chrono::milliseconds Reconnect_Standby{10000};

// The next rotation slot (1..4) after `index` whose address is not
// "0.0.0.0"; index itself when every slot is (at most four full turns).
uint16_t Select_Next_Server_Address(uint16_t index);

class Upper_Server_Link {
 public:
  explicit Upper_Server_Link(Upper_Server_Link_Services services);
  ~Upper_Server_Link();
  Upper_Server_Link(const Upper_Server_Link&) = delete;
  Upper_Server_Link& operator=(const Upper_Server_Link&) = delete;

  // Frees both sockets and creates them again, opening them when a server
  // is configured; tick counters and read backlogs start at 0.
  void Create_socket();
  void Close_Server_Sockets();
  void Keep_alive_message();
  // The program's timer work: the reconnect timers and a message hold that
  // has run out.
  void Poll(std::chrono::steady_clock::time_point now);
  // The main cycle's 1 s tick: one more piece of an over-long read.
  void Read_Backlog_Tick(bool sockets_failed);

  void Timer3Timer();
  void Timer3_2Timer();
  // After becoming Active: both reconnect timers at 1 s, counters at 0.
  void Reset_Reconnect_Timers();
  // Switches on the reconnect timer of each link that is not connected
  // (the 6 s tick).
  void Enable_Reconnect_Where_Needed();

  // A reply goes back on the link the request came from, whole or not at all.
  bool Reply(int link, std::span<const uint8_t> frame);

  // For tests and the status view.
  bool Connected(int link) const;
  bool Reconnect_Enabled(int link) const;
  std::chrono::milliseconds Reconnect_Interval(int link) const;
  uint16_t Rotation_Index() const { return rotation_index_; }
  std::string Address(int link) const;
  uint32_t Read_Backlog(int link) const;
  // The bytes of the link's connection received and not yet read.
  size_t Unread_Bytes(int link) const;
  // How far the link's server has taken its output (none while closed).
  std::optional<platform::Tcp_Output_Progress> Output_Progress(int link) const;

 private:
  struct Link_Adapter;
  struct Reconnect_Timer {
    bool Enabled = false;
    std::chrono::milliseconds Interval = Reconnect_Fast;
    std::chrono::steady_clock::time_point Next{};
    uint32_t Ticks = 0;
  };
  enum class Phase : uint8_t { Closed, Connecting, Connected };
  struct Link_State {
    int Number = 0;
    platform::Tcp_Connection_Id Id = 0;
    Phase State = Phase::Closed;
    std::string Address = "0.0.0.0";
    // The connection this side closed last and its address: the I/O
    // thread may have cut it off at the bound before this thread took it
    // (a keep-alive then finds it gone), and the line still names it.
    platform::Tcp_Connection_Id Dropped_Id = 0;
    std::string Dropped_Address;
    uint16_t Port = 0;
    ServerFrameSplitter Splitter;
    std::deque<uint8_t> Waiting;  // received, not yet read
    uint32_t Read_Backlog = 0;
    // What the server had acknowledged of the output when it was last seen
    // taking some, or having nothing waiting, and when.
    uint64_t Acknowledged = 0;
    std::chrono::steady_clock::time_point Took_At{};
    Reconnect_Timer Timer;
    std::shared_ptr<Link_Adapter> Adapter;
  };
  struct Queued_Message {
    int Link = 0;
    std::vector<uint8_t> Frame;
  };

  Link_State& State(int link) { return link == 2 ? link_2_ : link_1_; }
  const Link_State& State(int link) const { return link == 2 ? link_2_ : link_1_; }
  Link_State* By_Id(platform::Tcp_Connection_Id id);
  void Log(std::string_view text, int32_t a = 0, int32_t b = 0) const;
  // A link as the log names it: "Upper server link 1 to 10.0.0.1:2402".
  static std::string Link_Words(const Link_State& l);
  std::chrono::steady_clock::time_point Now() const;
  void Enable_Timer(Link_State& l, bool on);
  // The reconnect pace after a link that stood was lost.
  static std::chrono::milliseconds Lost_Link_Interval();
  void Reconnect_Tick(Link_State& l);
  void Open(Link_State& l);
  void Close(Link_State& l);
  // Closes the link's connection; what the server has not acknowledged
  // is owed to it again (Change_Connection).
  void Drop_Socket(Link_State& l);
  enum class Close_How : uint8_t { Discard_What_Waits, Deliver_What_Waits };
  // The close itself, under the link's lock (inside Change_Connection).
  void Close_Connection(Link_State& l, Close_How how);
  // Runs `change` to the link's connection under the link's lock; the
  // values the connection it ends had not had acknowledged are owed to the
  // server again, and the log says how many, and how many events cannot go
  // again.
  void Change_Connection(Link_State& l, const std::function<void()>& change);
  // The server has acknowledged nothing of what waits for it for
  // Dead_Path_Silence: the path is dead. Notes its progress otherwise.
  bool Path_Dead(Link_State& l);

  void On_Connected(platform::Tcp_Connection_Id id);
  void On_Received(platform::Tcp_Connection_Id id, std::vector<uint8_t> bytes);
  // The I/O thread found more than Server_Unread_Max bytes unread and has
  // closed the connection.
  void On_Overflow(platform::Tcp_Connection_Id id);
  // Closes a connection the server broke, says why, and calls again at
  // the pace of a lost link.
  void Drop_Connection(Link_State& l, const std::string& why);
  void On_Closed(platform::Tcp_Connection_Id id, platform::Tcp_Close_Reason reason, const platform::Tcp_Error& error);
  void On_Error(Link_State& l, std::string_view kind, int code);
  void Read_Event(Link_State& l);
  void Drain_Messages();

  Upper_Server_Link_Services services_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Each link's received and not yet read bytes, counted by the I/O
  // thread (from its connect to its close event) before it hands them
  // over, and by this thread as it reads them.
  platform::Tcp_Unread_Bound unread_{Server_Unread_Max};
  std::unique_ptr<platform::Tcp_Server> tcp_;
  Link_State link_1_;
  Link_State link_2_;
  uint16_t rotation_index_ = 0;
  std::deque<Queued_Message> queue_;
  std::optional<std::chrono::steady_clock::time_point> hold_until_;
  std::function<void()> hold_then_;
};

}  // namespace conc
