#include "concentrator/upper_channels/upper_server_link.h"

#include <algorithm>
#include <cerrno>

#include "concentrator/image/process_image.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "concentrator/upper_channels/server_resend.h"
#include "platform/tcp_client.h"

namespace conc {

namespace {

constexpr std::string_view No_Address = "0.0.0.0";

struct Rotation_Slot {
  const std::string& Address;
  int32_t Port;
};

Rotation_Slot Rotation(uint16_t index) {
  switch (index) {
    case 2:
      return {Settings.server_ip2, Settings.server_port2};
    case 3:
      return {Settings.server_ip_nw2, Settings.server_port_nw2};
    case 4:
      return {Settings.reserv_server_ip_nw2, Settings.reserv_server_port_nw2};
    default:
      return {Settings.server_ip, Settings.server_port};
  }
}

uint16_t Port_Of(int32_t port) { return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0; }

}  // namespace

uint16_t Select_Next_Server_Address(uint16_t index) {
  uint16_t i = index;
  for (int step = 0; step < 16; ++step) {
    i = i >= 4 ? 1 : static_cast<uint16_t>(i + 1);
    if (Rotation(i).Address != No_Address) return i;
  }
  return i;
}

// What the value senders of the channel threads write to: the connection
// of one link as it is at the moment.
struct Upper_Server_Link::Link_Adapter final : ServerLink {
  explicit Link_Adapter(platform::Tcp_Server& tcp) : tcp_(tcp) {}

  bool Connected() const override { return connected_.load(); }
  TLinkSendResult Send(std::span<const uint8_t> bytes) override {
    // The server queues a frame whole or not at all.
    switch (tcp_.Send(id_.load(), bytes)) {
      case platform::Tcp_Send_Result::Queued:
        return {static_cast<int32_t>(bytes.size()), false};
      case platform::Tcp_Send_Result::Full:
        return {0, false};
      case platform::Tcp_Send_Result::No_Connection:
        break;
    }
    return {0, true};
  }
  // The values of the frames not acknowledged go again on the next
  // connection: none of them may still reach the server on this one.
  void Drop() override { tcp_.Abort(id_.load()); }
  std::optional<uint64_t> Acknowledged_Output() const override {
    const std::optional<platform::Tcp_Output_Progress> p = tcp_.Output_Progress(id_.load());
    if (!p) return std::nullopt;
    return p->Acknowledged;
  }

  // GUI thread: the link's connection from now on (0: none).
  void Set(platform::Tcp_Connection_Id id, bool connected) {
    id_ = id;
    connected_ = connected;
  }

 private:
  platform::Tcp_Server& tcp_;
  std::atomic<platform::Tcp_Connection_Id> id_{0};
  std::atomic<bool> connected_{false};
};

Upper_Server_Link::Upper_Server_Link(Upper_Server_Link_Services services) : services_(std::move(services)) {
  link_1_.Number = Server_Link_1;
  link_2_.Number = Server_Link_2;
  std::weak_ptr<bool> alive = alive_;
  platform::Gui_Invoker* gui = services_.Gui;
  platform::Tcp_Server_Handler h;
  h.Accepted = [](platform::Tcp_Connection_Id, const platform::Tcp_Peer&) { return false; };
  h.Connected = [this, alive, gui](platform::Tcp_Connection_Id id) {
    // Counted from here, on the I/O thread, which reports a connection's
    // bytes only after this: what the server sends at once counts too,
    // however late the GUI thread takes the connection.
    unread_.Track(id);
    gui->Post([this, alive, id] {
      if (alive.lock()) On_Connected(id);
    });
  };
  h.Received = [this, alive, gui](platform::Tcp_Connection_Id id, std::span<const uint8_t> bytes) {
    // Counted here, before anything is copied: a server that sends faster
    // than the GUI thread reads (or while it is busy) is cut off at the
    // bound, however far behind the GUI thread is.
    unread_.Receive(
        *tcp_, id, bytes,
        [this, alive, gui, id](std::vector<uint8_t> copy) {
          gui->Post([this, alive, id, copy = std::move(copy)]() mutable {
            if (alive.lock()) On_Received(id, std::move(copy));
          });
        },
        [this, alive, gui, id] {
          gui->Post([this, alive, id] {
            if (alive.lock()) On_Overflow(id);
          });
        });
  };
  h.Closed = [this, alive, gui](platform::Tcp_Connection_Id id, platform::Tcp_Close_Reason reason,
                                const platform::Tcp_Error& error) {
    // The last event of the id: nothing more arrives to be counted.
    unread_.Forget(id);
    gui->Post([this, alive, id, reason, error] {
      if (alive.lock()) On_Closed(id, reason, error);
    });
  };
  tcp_ = std::make_unique<platform::Tcp_Server>(std::move(h));
  link_1_.Adapter = std::make_shared<Link_Adapter>(*tcp_);
  link_2_.Adapter = std::make_shared<Link_Adapter>(*tcp_);
  tcp_->Start();
  Install_Server_Link(Server_Link_1, link_1_.Adapter);
  Install_Server_Link(Server_Link_2, link_2_.Adapter);
  // Timer3_2 runs from the start; Timer3 waits for the first open.
  Enable_Timer(link_2_, true);
}

Upper_Server_Link::~Upper_Server_Link() {
  alive_.reset();
  Install_Server_Link(Server_Link_1, nullptr);
  Install_Server_Link(Server_Link_2, nullptr);
  tcp_->Stop();
}

std::string Upper_Server_Link::Link_Words(const Link_State& l) {
  return "Upper server link " + std::to_string(l.Number) + " to " + l.Address + ":" + std::to_string(l.Port);
}

void Upper_Server_Link::Log(std::string_view text, int32_t a, int32_t b) const {
  if (services_.Log)
    services_.Log(text, a, b);
  else
    WriteLog(text, a, b);
}

std::chrono::steady_clock::time_point Upper_Server_Link::Now() const {
  return services_.Now ? services_.Now() : std::chrono::steady_clock::now();
}

Upper_Server_Link::Link_State* Upper_Server_Link::By_Id(platform::Tcp_Connection_Id id) {
  if (id == 0) return nullptr;
  if (link_1_.Id == id) return &link_1_;
  if (link_2_.Id == id) return &link_2_;
  return nullptr;
}

void Upper_Server_Link::Enable_Timer(Link_State& l, bool on) {
  if (on && !l.Timer.Enabled) l.Timer.Next = Now() + l.Timer.Interval;
  l.Timer.Enabled = on;
}

void Upper_Server_Link::Create_socket() {
  Drop_Socket(link_1_);
  Drop_Socket(link_2_);
  link_1_.Timer.Ticks = link_2_.Timer.Ticks = 0;
  link_1_.Read_Backlog = link_2_.Read_Backlog = 0;
  if (Settings.Server_Link_Configured && Settings.server_ip != No_Address) {
    rotation_index_ = Select_Next_Server_Address(rotation_index_);
    Open(link_1_);
  }
  if (Settings.second_server_ip != No_Address) Open(link_2_);
}

void Upper_Server_Link::Close_Server_Sockets() {
  // The program stops: no connection follows to send again what the
  // server has not acknowledged, so the kernel is left to deliver it.
  for (Link_State* l : {&link_1_, &link_2_}) {
    const std::string words = Link_Words(*l);
    const TUnacknowledged_Values owed =
        Change_Server_Connection(l->Number, [&] { Close_Connection(*l, Close_How::Deliver_What_Waits); });
    const auto events =
        std::count_if(owed.Values.begin(), owed.Values.end(), [](const TSentValue& v) { return v.Event; });
    if (events != 0 || owed.Events_Given_Up != 0)
      Log(words + ": the server had not acknowledged " + std::to_string(events + owed.Events_Given_Up) +
          " events when the link closed at the stop; they may not reach it");
  }
}

void Upper_Server_Link::Drop_Socket(Link_State& l) {
  Change_Connection(l, [&] { Close_Connection(l, Close_How::Discard_What_Waits); });
}

void Upper_Server_Link::Close_Connection(Link_State& l, Close_How how) {
  // Its unread count goes with the close event, on the I/O thread.
  if (l.Id != 0) {
    // What waits goes again on the next connection: nothing of it may
    // still arrive on this one.
    if (how == Close_How::Discard_What_Waits)
      tcp_->Abort(l.Id);
    else
      tcp_->Close(l.Id);
    l.Dropped_Id = l.Id;
    l.Dropped_Address = l.Address;
  }
  l.Id = 0;
  l.State = Phase::Closed;
  l.Adapter->Set(0, false);
  l.Splitter.Reset();
  l.Waiting.clear();
}

void Upper_Server_Link::Change_Connection(Link_State& l, const std::function<void()>& change) {
  const std::string words = Link_Words(l);
  const TUnacknowledged_Values owed = Change_Server_Connection(l.Number, change);
  if (owed.Values.empty() && owed.Events_Given_Up == 0) return;
  const TOwed_Again r = Owe_Unacknowledged_Values(l.Number, owed);
  if (r.Again != 0)
    Log(words + ": " + std::to_string(r.Again) +
        " values the server had not acknowledged when the connection ended go again after the reconnect");
  if (r.Lost != 0)
    Log(words + ": " + std::to_string(r.Lost) +
        " events the server had not acknowledged when the connection ended cannot go again (newer changes took "
        "their place): they are lost");
}

void Upper_Server_Link::Close(Link_State& l) { Drop_Socket(l); }

// The Active member, or one without a partner, calls again sooner than a
// Standby one, so that after a lost server the Active one is heard first.
std::chrono::milliseconds Upper_Server_Link::Lost_Link_Interval() {
  return (Is_Active.load() != 0 || Settings.mirror_data_path == "?") ? Reconnect_Active : Reconnect_Standby;
}

void Upper_Server_Link::Open(Link_State& l) {
  if (l.Number == Server_Link_1) {
    const Rotation_Slot slot = Rotation(rotation_index_ == 0 ? 1 : rotation_index_);
    l.Address = slot.Address;
    l.Port = Port_Of(slot.Port);
  } else {
    l.Address = Settings.second_server_ip;
    l.Port = Port_Of(Settings.second_server_port);
  }
  platform::Tcp_Error error;
  const auto id = tcp_->Connect(l.Address, l.Port, error);
  if (!id) {
    On_Error(l, "Connect ", error.Code);
    return;
  }
  l.Id = *id;
  l.State = Phase::Connecting;
  Change_Connection(l, [&] { l.Adapter->Set(*id, false); });
}

void Upper_Server_Link::Timer3Timer() { Reconnect_Tick(link_1_); }
void Upper_Server_Link::Timer3_2Timer() { Reconnect_Tick(link_2_); }

void Upper_Server_Link::Reconnect_Tick(Link_State& l) {
  if (services_.Timers_Held && services_.Timers_Held()) return;
  // Acts on every second tick.
  if (++l.Timer.Ticks < 2) return;
  l.Timer.Ticks = 0;
  const bool first = l.Number == Server_Link_1;
  if ((first ? Settings.server_ip : Settings.second_server_ip) == No_Address) return;
  switch (l.State) {
    case Phase::Closed:
      if (first) rotation_index_ = Select_Next_Server_Address(rotation_index_);
      Open(l);
      break;
    case Phase::Connected:
      Enable_Timer(l, false);
      break;
    case Phase::Connecting:
      if (first) Log("* ClientSocket1.Close #1");
      Close(l);
      break;
  }
}

void Upper_Server_Link::Reset_Reconnect_Timers() {
  for (Link_State* l : {&link_1_, &link_2_}) {
    l->Timer.Interval = Reconnect_Fast;
    l->Timer.Ticks = 0;
    if (l->Timer.Enabled) l->Timer.Next = Now() + l->Timer.Interval;
  }
}

void Upper_Server_Link::Enable_Reconnect_Where_Needed() {
  if (link_1_.State != Phase::Connected) Enable_Timer(link_1_, true);
  if (Settings.second_server_ip != No_Address && link_2_.State != Phase::Connected) Enable_Timer(link_2_, true);
}

void Upper_Server_Link::Poll(std::chrono::steady_clock::time_point now) {
  for (Link_State* l : {&link_1_, &link_2_}) {
    if (l->Timer.Enabled && now >= l->Timer.Next) {
      l->Timer.Next = now + l->Timer.Interval;
      Reconnect_Tick(*l);
    }
  }
  if (hold_until_ && now >= *hold_until_) {
    hold_until_.reset();
    auto then = std::move(hold_then_);
    hold_then_ = nullptr;
    if (then) then();
    Drain_Messages();
  }
}

void Upper_Server_Link::Keep_alive_message() {
  const TServerBytes frame = Keep_Alive_Frame(Concentrator_Number);
  for (Link_State* l : {&link_1_, &link_2_}) {
    if (l->State == Phase::Closed) {
      Enable_Timer(*l, true);
      continue;
    }
    if (l->State != Phase::Connected) continue;
    if (Path_Dead(*l)) {
      // Closed here, the link is down for the value senders: what changes
      // from now on is kept unsent and goes again after the reconnect.
      const auto silent = std::chrono::duration_cast<std::chrono::seconds>(Now() - l->Took_At).count();
      Drop_Connection(*l, "Server socket " + l->Address + " (link " + std::to_string(l->Number) +
                              ") has acknowledged nothing for " + std::to_string(silent) +
                              " s while bytes wait for it: the path is dead, the connection is dropped");
      continue;
    }
    if (Send_To_Server_Socket(l->Number, frame.View())) continue;
    // A keep-alive that finds the connection gone closes it before its
    // close event comes, and that event then finds nothing to do: the
    // link takes the pace of a lost link here.
    if (l->Number == Server_Link_1) Log("* ClientSocket1.Close #3");
    Close(*l);
    l->Timer.Interval = Lost_Link_Interval();
    Enable_Timer(*l, true);
  }
}

bool Upper_Server_Link::Path_Dead(Link_State& l) {
  const std::optional<platform::Tcp_Output_Progress> p = tcp_->Output_Progress(l.Id);
  const auto now = Now();
  // A connection the kernel says nothing of is left to its close event.
  if (!p) return false;
  if (p->Waiting == 0 || p->Acknowledged != l.Acknowledged) {
    l.Acknowledged = p->Acknowledged;
    l.Took_At = now;
    return false;
  }
  return now - l.Took_At >= Dead_Path_Silence;
}

bool Upper_Server_Link::Reply(int link, std::span<const uint8_t> frame) {
  return Send_To_Server_Socket(link, frame);
}

void Upper_Server_Link::On_Connected(platform::Tcp_Connection_Id id) {
  Link_State* l = By_Id(id);
  if (!l) return;
  l->State = Phase::Connected;
  Change_Connection(*l, [&] { l->Adapter->Set(id, true); });
  l->Acknowledged = 0;
  l->Took_At = Now();
  Log(Link_Words(*l) + ": Socket connected");
  // The next rotation tries the address that worked first again. Only the
  // main link rotates, so only its connect steps back.
  if (l->Number == Server_Link_1 && rotation_index_ > 0) --rotation_index_;
  Enable_Timer(*l, false);
  l->Timer.Interval = Reconnect_Fast;
  Keep_alive_message();
  if (services_.Keepalive_Started) services_.Keepalive_Started();
  Server_Resend_Pending = 1;
  send_the_meantime_www_messages();
  if (const uint32_t lost = Take_Server_Link_Events_Lost(l->Number))
    Log(Link_Words(*l) + ": " + std::to_string(lost) +
        " events owed to the server were given up while the link was down (an object changed more often than its "
        "ring of " + std::to_string(Value_Slots) + " values holds): they are lost");
}

void Upper_Server_Link::On_Error(Link_State& l, std::string_view kind, int code) {
  if (code != ECONNREFUSED)
    Log(Link_Words(l) + ": Socket error " + std::string(kind) + platform::Error_Number_Text(code));
  if ((code == ENOTSOCK || code == EBADF) && services_.Socket_Error) services_.Socket_Error();
}

void Upper_Server_Link::On_Closed(platform::Tcp_Connection_Id id, platform::Tcp_Close_Reason reason,
                                  const platform::Tcp_Error& error) {
  Link_State* l = By_Id(id);
  if (!l) return;  // closed here already
  const bool was_connected = l->State == Phase::Connected;
  // Closed by the I/O thread: how far the server acknowledged the output
  // is known as of the last frame or keep-alive, and what followed goes
  // again.
  Change_Connection(*l, [&] {
    l->Id = 0;
    l->State = Phase::Closed;
    l->Adapter->Set(0, false);
  });
  l->Splitter.Reset();
  l->Waiting.clear();
  if (reason == platform::Tcp_Close_Reason::Error) On_Error(*l, was_connected ? "General " : "Connect ", error.Code);
  if (!was_connected) return;
  Log(Link_Words(*l) + ": Socket disconnected");
  l->Timer.Interval = Lost_Link_Interval();
  Enable_Timer(*l, true);
}

void Upper_Server_Link::On_Received(platform::Tcp_Connection_Id id, std::vector<uint8_t> bytes) {
  Link_State* l = By_Id(id);
  if (!l) return;
  l->Waiting.insert(l->Waiting.end(), bytes.begin(), bytes.end());
  Read_Event(*l);
}

void Upper_Server_Link::On_Overflow(platform::Tcp_Connection_Id id) {
  const auto line = [](const std::string& address, int number) {
    return "Server socket " + address + " (link " + std::to_string(number) + ") sent more than " +
           std::to_string(Server_Unread_Max) +
           " bytes that wait unread, far more than a server sends: the connection is dropped";
  };
  if (Link_State* l = By_Id(id)) {
    Drop_Connection(*l, line(l->Address, l->Number));
    return;
  }
  // Closed here meanwhile (the keep-alive of its connect found it cut
  // off, or the sockets were made anew): the line still says why.
  for (const Link_State* l : {&link_1_, &link_2_})
    if (id != 0 && l->Dropped_Id == id) Log(line(l->Dropped_Address, l->Number));
}

void Upper_Server_Link::Drop_Connection(Link_State& l, const std::string& why) {
  Log(why);
  Close(l);
  l.Timer.Interval = Lost_Link_Interval();
  Enable_Timer(l, true);
}

void Upper_Server_Link::Read_Event(Link_State& l) {
  const size_t waiting = l.Waiting.size();
  if (waiting == 0) return;
  size_t take = waiting;
  if (waiting > Server_Read_Max) {
    Log(Link_Words(l) + ": Too Long message, " + std::to_string(waiting) + " bytes wait; " +
        std::to_string(Server_Read_Max) + " are read now, the rest at the next read");
    take = Server_Read_Max;
    ++l.Read_Backlog;
  }
  std::vector<uint8_t> read(l.Waiting.begin(), l.Waiting.begin() + static_cast<std::ptrdiff_t>(take));
  l.Waiting.erase(l.Waiting.begin(), l.Waiting.begin() + static_cast<std::ptrdiff_t>(take));
  unread_.Read(l.Id, take);
  const int link = l.Number;
  // A length byte that makes a frame longer than the protocol's 30 bytes
  // is no frame of an upper server: the connection is dropped, and the
  // frames before it in the read are handled, none after it.
  bool incorrect = false;
  l.Splitter.Feed(
      read,
      [&](std::span<const uint8_t> frame) {
        if (!incorrect) queue_.push_back({link, {frame.begin(), frame.end()}});
      },
      [&] { incorrect = true; });
  if (incorrect)
    Drop_Connection(l, "Incorrect message from Server socket " + l.Address + ": a frame longer than the " +
                           std::to_string(Server_Frame_Max) + " bytes the link carries; the connection is dropped");
  Drain_Messages();
}

void Upper_Server_Link::Read_Backlog_Tick(bool sockets_failed) {
  if (sockets_failed) return;
  for (Link_State* l : {&link_1_, &link_2_}) {
    if (l->Read_Backlog == 0 || l->State == Phase::Closed) continue;
    --l->Read_Backlog;
    Read_Event(*l);
  }
}

void Upper_Server_Link::Drain_Messages() {
  while (!hold_until_ && !queue_.empty()) {
    Queued_Message m = std::move(queue_.front());
    queue_.pop_front();
    if (!services_.Dispatch) continue;
    if (auto hold = services_.Dispatch(m.Link, m.Frame)) {
      hold_until_ = Now() + hold->Wait;
      hold_then_ = std::move(hold->Then);
    }
  }
}

bool Upper_Server_Link::Connected(int link) const { return State(link).State == Phase::Connected; }
bool Upper_Server_Link::Reconnect_Enabled(int link) const { return State(link).Timer.Enabled; }
std::chrono::milliseconds Upper_Server_Link::Reconnect_Interval(int link) const { return State(link).Timer.Interval; }
std::string Upper_Server_Link::Address(int link) const { return State(link).Address; }
uint32_t Upper_Server_Link::Read_Backlog(int link) const { return State(link).Read_Backlog; }
size_t Upper_Server_Link::Unread_Bytes(int link) const { return unread_.Unread(State(link).Id); }
std::optional<platform::Tcp_Output_Progress> Upper_Server_Link::Output_Progress(int link) const {
  const Link_State& l = State(link);
  if (l.State == Phase::Closed) return std::nullopt;
  return tcp_->Output_Progress(l.Id);
}

}  // namespace conc
