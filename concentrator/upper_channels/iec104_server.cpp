/*
 * Accepts control centres and gives each an upper channel, then moves bytes between its socket and
 * either that channel's input queue or, on Standby, a relay connection to the partner. The socket
 * handlers fill the queue and wake the channel's thread, which fetches with Take_Input, answers
 * with Send and, after a disconnect, collects the unread rest with Take_Left_Input. Handlers,
 * channel threads and the main cycle share the client and channel tables under mutex_. That mutex
 * is not recursive, so a helper called with it held must not lock it again. Connection id 0 means
 * none throughout.
 */
#include "concentrator/upper_channels/iec104_server.h"

#include <cstdio>

#include "concentrator/settings/settings.h"

namespace conc {

using platform::Tcp_Connection_Id;

// Looks at protocol and version alone, so a channel that is switched off qualifies too; callers
// that need a working channel test In_Use themselves.
bool Is_Iec104_Server_Channel(const TUpperChannelRec& u) {
  return u.Protocol == TUpperProtocol::Iec_Tcp_Ip && u.Prot_Ver == 104;
}

bool Iec104_Server_Needed() {
  for (uint8_t c = 1; c <= Max_Upper_Channels; ++c)
    if (Upper_Channels[c].In_Use != 0 && Is_Iec104_Server_Channel(Upper_Channels[c])) return true;
  return false;
}

// No number of the time is padded, the milliseconds included: 7 ms gives ".7" and 70 ms gives
// ".70", so the part after the dot is a count and not a decimal fraction.
std::string Format_104_Trace_Line(const platform::TSystemTime& t, bool sent, std::string_view address,
                                  std::span<const uint8_t> bytes) {
  std::string line = std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" + std::to_string(t.Second) + "." +
                     std::to_string(t.Milliseconds);
  const char* arrow = sent ? " -> " : " <- ";
  line += arrow;
  line += address;
  line += arrow;
  // Two hex digits, the blank and the terminating zero fill the four characters exactly: 0x0B
  // becomes "0B ".
  char hex[4];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X ", b);
    line += hex;
  }
  return line;
}

// Only builds the handlers and the socket object; nothing listens until Open. The handlers capture
// this, which is why the class can be neither copied nor assigned.
Iec104_Server::Iec104_Server(Iec104_Server_Services services) : services_(std::move(services)) {
  platform::Tcp_Server_Handler h;
  h.Accepted = [this](Tcp_Connection_Id id, const platform::Tcp_Peer& p) { return On_Accepted(id, p); };
  h.Connected = [this](Tcp_Connection_Id id) { On_Connected(id); };
  h.Received = [this](Tcp_Connection_Id id, std::span<const uint8_t> b) { On_Received(id, b); };
  h.Closed = [this](Tcp_Connection_Id id, platform::Tcp_Close_Reason, const platform::Tcp_Error&) { On_Closed(id); };
  tcp_ = std::make_unique<platform::Tcp_Server>(std::move(h));
}

Iec104_Server::~Iec104_Server() { Close(); }

void Iec104_Server::Log(std::string_view text, int32_t a, int32_t b) const {
  if (services_.Log) services_.Log(text, a, b);
}

// Without a Trace function the answer is no; with Trace but no Trace_On it is yes; with both,
// Trace_On decides anew for each frame.
bool Iec104_Server::Tracing() const { return services_.Trace && (!services_.Trace_On || services_.Trace_On()); }

void Iec104_Server::Trace(bool sent, std::string_view address, std::span<const uint8_t> bytes) const {
  // A line of hex text per frame costs more than the frame: none is made
  // while nobody reads it.
  if (!Tracing()) return;
  services_.Trace(Format_104_Trace_Line(platform::Current_Clock().Now_Local(), sent, address, bytes));
}

bool Iec104_Server::Open(std::string_view address, uint16_t port, std::string* why) {
  platform::Tcp_Error error;
  const auto id = tcp_->Listen(address, port, error);
  if (!id) {
    if (why) *why = error.Message;
    return false;
  }
  // The port is read back from the listener, so Port() reports what was really bound. A failed
  // Listen returns earlier and leaves port_ as it was.
  port_ = tcp_->Listener_Port(*id);
  tcp_->Start();
  return true;
}

void Iec104_Server::Close() {
  // Comes before the lock because the handlers take mutex_ themselves: waiting here for a running
  // handler while holding it would deadlock.
  tcp_->Stop();
  std::lock_guard lock(mutex_);
  clients_ = {};
  // Wake stays in place, as do the kept ASDUs: attached threads remain attached across a Close,
  // and unacknowledged ASDUs wait for a later connection.
  for (auto& c : channels_) {
    c.Connection = 0;
    c.Input.clear();
    c.Left_From = 0;
    c.Left.clear();
  }
}

void Iec104_Server::Attach(uint8_t channel, std::function<void()> wake) {
  if (channel == 0 || channel > Max_Upper_Channels) return;
  std::lock_guard lock(mutex_);
  channels_[channel].Wake = std::move(wake);
}

void Iec104_Server::Detach(uint8_t channel) {
  if (channel == 0 || channel > Max_Upper_Channels) return;
  std::lock_guard lock(mutex_);
  channels_[channel].Wake = nullptr;
}

// The bytes and the connection id are taken under one lock, so the id returned is the connection
// those bytes belong to. The caller can compare it with the id it knew to notice a new or ended
// connection.
Tcp_Connection_Id Iec104_Server::Take_Input(uint8_t channel, std::vector<uint8_t>& into) {
  if (channel == 0 || channel > Max_Upper_Channels) return 0;
  std::lock_guard lock(mutex_);
  Channel_Slot& s = channels_[channel];
  into.insert(into.end(), s.Input.begin(), s.Input.end());
  s.Input.clear();
  return s.Connection;
}

void Iec104_Server::Take_Left_Input(uint8_t channel, Tcp_Connection_Id id, std::vector<uint8_t>& into) {
  if (channel == 0 || channel > Max_Upper_Channels || id == 0) return;
  std::lock_guard lock(mutex_);
  Channel_Slot& s = channels_[channel];
  // Bytes left by one connection must not be read as another's, since their acknowledgements refer
  // to that connection's sequence numbers. A match empties the store, so a second call appends
  // nothing.
  if (s.Left_From != id) return;
  into.insert(into.end(), s.Left.begin(), s.Left.end());
  s.Left_From = 0;
  s.Left.clear();
}

bool Iec104_Server::Send(uint8_t channel, Tcp_Connection_Id id, std::span<const uint8_t> frame) {
  std::string address;
  {
    std::lock_guard lock(mutex_);
    // The id is compared and the frame queued under the same lock, so the channel cannot be
    // rebound between the two. A thread still holding the id of an ended connection gets false.
    if (channel == 0 || channel > Max_Upper_Channels || id == 0 || channels_[channel].Connection != id) return false;
    if (tcp_->Send(id, frame) != platform::Tcp_Send_Result::Queued) return false;
    if (!Tracing()) return true;
    for (const Client& c : clients_)
      if (c.Connection == id) address = c.Address;
  }
  // The address was copied under the lock so that the formatting and the trace callback run
  // without it.
  Trace(true, address, frame);
  return true;
}

void Iec104_Server::Close_Client(Tcp_Connection_Id id) {
  if (id != 0) tcp_->Close(id);
}

// Returns the lowest-numbered match. With channel 2 commented "A" and channel 5 "*A", the first
// connection from A gets 2, a second gets 5, and a third is refused even if channel 7 is free.
uint8_t Iec104_Server::Bind_Channel(const std::string& address) const {
  // mutex_ held. Pass 1: the channels whose comment names the address.
  bool named = false;
  for (uint8_t c = 1; c <= Max_Upper_Channels; ++c) {
    const TUpperChannelRec& u = Upper_Channels[c];
    if (!Is_Iec104_Server_Channel(u)) continue;
    std::string_view comment = u.Comment;
    const std::string_view bare = !comment.empty() && comment.front() == '*' ? comment.substr(1) : comment;
    if (bare != address && comment != address) continue;
    // Set before In_Use and the binding are looked at: a channel that names the address but is
    // busy or switched off still rules out pass 2.
    named = true;
    if (u.In_Use != 0 && channels_[c].Connection == 0) return c;
  }
  if (named) return 0;
  // Pass 2: the first free channel that reserves itself for no one.
  for (uint8_t c = 1; c <= Max_Upper_Channels; ++c) {
    const TUpperChannelRec& u = Upper_Channels[c];
    if (!Is_Iec104_Server_Channel(u) || u.In_Use == 0) continue;
    const std::string_view comment = u.Comment;
    // A comment without the star is a preference only, so a channel commented "B" can be given to
    // A here while B is away.
    if (!comment.empty() && comment.front() == '*') continue;
    if (channels_[c].Connection == 0) return c;
  }
  return 0;
}

std::string Iec104_Server::Mirror_Address() const {
  return services_.Mirror_Address.empty() ? Settings.mirror_ip : services_.Mirror_Address;
}

uint16_t Iec104_Server::Mirror_Port() const {
  return services_.Mirror_Port != 0 ? services_.Mirror_Port : Settings.iec104_server_port;
}

// Every condition must hold: the retransmission setting on, a mirror data path other than "?", and
// a mirror address that is neither empty nor all zeros. Evaluated on each call, so a changed
// setting counts from the next one.
bool Iec104_Server::Relays() const {
  const std::string mirror = Mirror_Address();
  return Settings.iec104_server_socket_retransmission != 0 && Settings.mirror_data_path != "?" && !mirror.empty() &&
         mirror != "0.0.0.0";
}

// A client at the mirror's own address is excluded, as its input would otherwise be sent back to
// where it came from.
bool Iec104_Server::Relays_For(const Client& c) const { return Relays() && c.Address != Mirror_Address(); }

// May be called again and again: an existing relay, connected or still connecting, is left alone.
// After a failed attempt Relay stays 0, so the client's next input or the minute tick tries again,
// and bytes already in Relay_Early wait for that relay.
void Iec104_Server::Open_Relay(Client& c) {
  if (c.Relay != 0) return;
  platform::Tcp_Error error;
  const auto id = tcp_->Connect(Mirror_Address(), Mirror_Port(), error);
  if (!id) {
    Log("IEC 104 server: the relay of control centre " + c.Address + " to the partner " + Mirror_Address() +
        " cannot connect: " + error.Message);
    return;
  }
  c.Relay = *id;
  // Connect has only begun the connection here; On_Connected sets the flag, and until then input
  // collects in Relay_Early.
  c.Relay_Connected = false;
}

void Iec104_Server::Wake(uint8_t channel) const {
  // Called with mutex_ held: Detach takes it too, so a thread that has
  // detached (and may be gone) is never woken.
  if (channels_[channel].Wake) channels_[channel].Wake();
}

// Returning false refuses the connection. Both refusals come before any table is changed, so they
// leave nothing to undo.
bool Iec104_Server::On_Accepted(Tcp_Connection_Id id, const platform::Tcp_Peer& peer) {
  {
    std::lock_guard lock(mutex_);
    size_t i = 0;
    while (i < clients_.size() && clients_[i].Connection != 0) ++i;
    if (i == clients_.size()) {
      Log("IEC 104 server: control centre " + peer.Address + " refused, " + std::to_string(clients_.size()) +
          " control centres are connected already");
      return false;
    }
    const uint8_t channel = Bind_Channel(peer.Address);
    if (channel == 0) {
      Log("IEC 104 server: control centre " + peer.Address + " refused, no upper channel in use takes it");
      return false;
    }
    Client& c = clients_[i];
    c = Client{};
    c.Connection = id;
    // Fifteen characters hold the longest dotted IPv4 address, four groups of three digits and
    // three dots. Binding above used the uncut address.
    c.Address = peer.Address.substr(0, 15);
    c.Channel = channel;
    channels_[channel].Connection = id;
    // Left and Left_From are not touched: the channel's thread may still have to fetch what the
    // previous connection sent last.
    channels_[channel].Input.clear();
    if (Relays_For(c) && services_.Standby() && services_.Mirror_Reachable()) Open_Relay(c);
    Log("IEC 104 server: control centre " + c.Address + " connected on upper channel " +
            std::to_string(Upper_Channels[channel].Number),
        0, 0);
    Wake(channel);
  }
  return true;
}

void Iec104_Server::On_Connected(Tcp_Connection_Id id) {
  std::lock_guard lock(mutex_);
  for (Client& c : clients_) {
    if (c.Relay != id || c.Connection == 0) continue;
    c.Relay_Connected = true;
    // The held bytes go out under mutex_, which On_Received also needs, so later input cannot
    // overtake them.
    if (!c.Relay_Early.empty()) tcp_->Send(id, c.Relay_Early);
    c.Relay_Early.clear();
  }
}

// One handler serves both directions, since clients and their relays are connections of the same
// socket server. An id found as a client's Relay carries the mirror's answer; one found as a
// Connection carries the centre's input.
void Iec104_Server::On_Received(Tcp_Connection_Id id, std::span<const uint8_t> bytes) {
  std::string address;
  bool close = false;
  bool from_mirror = false;
  {
    std::lock_guard lock(mutex_);
    Client* client = nullptr;
    for (Client& c : clients_) {
      if (c.Connection != 0 && c.Connection == id) client = &c;
      if (c.Connection != 0 && c.Relay == id) {
        // The mirror's answer goes to its client unchanged.
        if (tcp_->Send(c.Connection, bytes) != platform::Tcp_Send_Result::Queued) close = true;
        address = c.Address;
        // From here id means the client, so a failed hand-over closes the client's connection and
        // not the relay's.
        id = c.Connection;
        from_mirror = true;
        break;
      }
    }
    if (!from_mirror) {
      if (client == nullptr) return;  // closed meanwhile
      address = client->Address;
      // Decided anew for each piece of input, so a switch between Active and Standby redirects a
      // client's bytes without a new connection.
      if (Relays_For(*client) && services_.Standby()) {
        if (services_.Mirror_Reachable()) {
          Open_Relay(*client);
          if (client->Relay_Connected) {
            close = tcp_->Send(client->Relay, bytes) != platform::Tcp_Send_Result::Queued;
          } else if (client->Relay_Early.size() + bytes.size() <= Relay_Early_Limit) {
            client->Relay_Early.insert(client->Relay_Early.end(), bytes.begin(), bytes.end());
          } else {
            close = true;
          }
        }
      } else {
        Channel_Slot& s = channels_[client->Channel];
        // Exactly the limit is still accepted: with 1,048,570 bytes waiting, 6 more fit and 7
        // close the connection. Nothing of the refused piece is queued.
        if (s.Input.size() + bytes.size() > Iec104_Input_Limit) {
          Log("IEC 104 server: control centre " + client->Address + " on upper channel " +
              std::to_string(Upper_Channels[client->Channel].Number) + " sent more than " +
              std::to_string(Iec104_Input_Limit) + " bytes its channel has not read: Too Long IEC-104 message, "
              "connection closed");
          close = true;
        } else {
          s.Input.insert(s.Input.end(), bytes.begin(), bytes.end());
          Wake(client->Channel);
        }
      }
    }
  }
  // Bytes from the mirror are traced as sent, because they travel towards the control centre.
  Trace(from_mirror, address, bytes);
  if (close) tcp_->Close(id);
}

void Iec104_Server::On_Closed(Tcp_Connection_Id id) {
  Tcp_Connection_Id close_client = 0;
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < clients_.size(); ++i) {
      Client& c = clients_[i];
      if (c.Connection == 0) continue;
      if (c.Relay == id) {
        // A relay that cannot reach the mirror leaves the client without
        // an answer: it is closed, and reconnects when it will.
        c.Relay = 0;
        c.Relay_Connected = false;
        close_client = c.Connection;
        break;
      }
      if (c.Connection != id) continue;
      // The slot is reset below under the same lock, so a later report of this relay's end matches
      // no client and is ignored.
      if (c.Relay != 0) tcp_->Close(c.Relay);
      Log("IEC 104 server: control centre " + c.Address + " disconnected from upper channel " +
              std::to_string(Upper_Channels[c.Channel].Number),
          0, 0);
      Channel_Slot& s = channels_[c.Channel];
      if (s.Connection == id) {
        s.Connection = 0;
        // The connection's last bytes (read before its end was) stay for
        // its thread: an acknowledgement among them confirms frames that
        // would otherwise go again on the next connection.
        s.Left_From = id;
        // Replaces whatever an earlier connection left and its thread did not fetch: only the
        // latest ended connection's bytes are held.
        s.Left = std::move(s.Input);
        s.Input.clear();
        Wake(c.Channel);
        Log("IEC 104 server: upper channel " + std::to_string(Upper_Channels[c.Channel].Number) +
            " has no control centre now");
      }
      c = Client{};
      rearrange_pending_ = true;
      break;
    }
  }
  if (close_client != 0) tcp_->Close(close_client);
}

void Iec104_Server::Rearrange() {
  std::lock_guard lock(mutex_);
  // Cleared under the lock before the scan, so a disconnect handled after this call sets it again
  // and gets a pass of its own.
  rearrange_pending_ = false;
  for (size_t i = 0; i < clients_.size(); ++i) {
    const Client& c = clients_[i];
    if (c.Connection == 0) continue;
    // A client is in order when its channel's slot names the same connection; the link has to hold
    // in both directions.
    if (c.Channel != 0 && channels_[c.Channel].Connection == c.Connection) continue;
    Log("IEC 104 server: control centre " + c.Address + ", bound to no upper channel, closed on cleaning");
    tcp_->Close(c.Connection);
  }
}

void Iec104_Server::Tick(bool every_minute) {
  // On a plain second the cleaning runs only after a disconnect; on the minute it runs regardless.
  // Rearrange_Pending releases mutex_ before Rearrange locks it.
  if (every_minute || Rearrange_Pending()) Rearrange();
  if (every_minute) Open_Mirror_Relay_Sockets();
}

bool Iec104_Server::Rearrange_Pending() const {
  std::lock_guard lock(mutex_);
  return rearrange_pending_;
}

// Also gives a relay to clients that connected while this machine was Active or the mirror
// unreachable, and to those whose earlier attempt failed.
void Iec104_Server::Open_Mirror_Relay_Sockets() {
  if (!services_.Standby() || !services_.Mirror_Reachable()) return;
  std::lock_guard lock(mutex_);
  for (Client& c : clients_)
    if (c.Connection != 0 && Relays_For(c)) Open_Relay(c);
}

// Acts only once this machine is no longer Standby, so the caller must switch the state first. The
// clients stay connected, and their next input goes to their channels.
void Iec104_Server::Close_Mirror_Relay_Sockets() {
  if (services_.Standby()) return;
  std::lock_guard lock(mutex_);
  for (Client& c : clients_) {
    if (c.Connection == 0 || c.Relay == 0) continue;
    const Tcp_Connection_Id relay = c.Relay;
    // Forgotten before it is closed: On_Closed takes the end of a relay it still knows as a lost
    // mirror and would close the client as well.
    c.Relay = 0;
    c.Relay_Connected = false;
    c.Relay_Early.clear();
    tcp_->Close(relay);
  }
}

size_t Iec104_Server::Client_Count() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Client& c : clients_) n += c.Connection != 0 ? 1 : 0;
  return n;
}

Tcp_Connection_Id Iec104_Server::Bound_Connection(uint8_t channel) const {
  if (channel == 0 || channel > Max_Upper_Channels) return 0;
  std::lock_guard lock(mutex_);
  return channels_[channel].Connection;
}

}  // namespace conc
