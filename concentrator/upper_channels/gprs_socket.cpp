/*
 * Accepts the TCP connections of GPRS modems, finds the channel each one serves, and carries bytes
 * between the sockets and the channels' buffers. The socket callbacks only keep the unread count
 * and post to the GUI thread, where the records change. slots_ leads from a connection id to its
 * record, a record shares its index with its entry in GPRS_Client_Buffers, and channels_ holds the
 * id of the connection that serves each channel. An id of 0 means none. Where these disagree,
 * Gprs_Reindex_Pending asks for a pass of Adjust_socket_indexes, which Second_Tick runs.
 */
#include "concentrator/upper_channels/gprs_socket.h"

#include <algorithm>
#include <cstring>

#include "concentrator/image/image_services.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/gprs_registration.h"
#include "platform/tcp_client.h"

namespace conc {

namespace {

bool Served_By_Gprs(TChannelProtocol p) {
  switch (p) {
    case TChannelProtocol::Iec_Gprs:
    case TChannelProtocol::Iec_Gprs_B:
    case TChannelProtocol::Iec_Gprs_4:
    case TChannelProtocol::Meter_62056_21_G:
      return true;
    default:
      return false;
  }
}

// Used on both sides of the address comparison, so that blanks around or within a configured
// address do not keep a modem out.
std::string Without_Blanks(std::string_view s) {
  std::string out;
  for (const char c : s)
    if (c != ' ') out += c;
  return out;
}

// Channels count from 1; element 0 of the channel arrays is not a channel.
bool Valid_Channel(int c) { return c >= 1 && c <= Max_Channels; }

}  // namespace

// Work posted to the GUI thread can still be queued when this object is gone. Each posted call
// therefore holds a weak reference to alive_ and tests it before it touches any member.
// services.Gui has to be set, as the callbacks use it without a test.
Gprs_Socket_Server::Gprs_Socket_Server(Gprs_Socket_Services services) : services_(std::move(services)) {
  std::weak_ptr<bool> alive = alive_;
  platform::Gui_Invoker* gui = services_.Gui;
  platform::Tcp_Server_Handler h;
  h.Accepted = [this, alive, gui](platform::Tcp_Connection_Id id, const platform::Tcp_Peer& peer) {
    // Counted from its first byte: what a modem sends before the GUI
    // thread has taken its connection counts too.
    unread_.Track(id);
    // This has to run before the first read posted for the same id, because a read that finds no
    // record closes the connection.
    gui->Post([this, alive, id, peer] {
      if (alive.lock()) GPRS_Socket1ClientConnect(id, peer);
    });
    return true;
  };
  h.Received = [this, alive, gui](platform::Tcp_Connection_Id id, std::span<const uint8_t> bytes) {
    // Counted here, before anything is copied: a modem (or whatever else
    // connects to the port) that sends more than its channel takes, or
    // while the GUI thread is busy, is cut off at the bound, however far
    // behind the GUI thread is.
    unread_.Receive(
        *tcp_, id, bytes,
        [this, alive, gui, id](std::vector<uint8_t> copy) {
          gui->Post([this, alive, id, copy = std::move(copy)]() mutable {
            if (alive.lock()) GPRS_Socket1ClientRead(id, std::move(copy));
          });
        },
        [this, alive, gui, id] {
          gui->Post([this, alive, id] {
            if (alive.lock()) GPRS_Socket1ClientOverflow(id);
          });
        });
  };
  h.Closed = [this, alive, gui](platform::Tcp_Connection_Id id, platform::Tcp_Close_Reason reason,
                                const platform::Tcp_Error& error) {
    // Ends the count that Accepted began, whether or not the connection ever got a record.
    unread_.Forget(id);
    gui->Post([this, alive, id, reason, error] {
      if (!alive.lock()) return;
      // A connection closed here was released when it was closed.
      if (closing_.erase(id) > 0) return;
      // The error is reported before the disconnect, as the message takes the modem's address and
      // identifier from the record, which the disconnect empties.
      if (reason == platform::Tcp_Close_Reason::Error) GPRS_Socket1ClientError(id, "General ", error.Code);
      GPRS_Socket1ClientDisconnect(id);
    });
  };
  tcp_ = std::make_unique<platform::Tcp_Server>(std::move(h));
  tcp_->Start();
}

Gprs_Socket_Server::~Gprs_Socket_Server() {
  // The order matters: Close still needs tcp_ to end the connections, then dropping alive_ turns
  // calls that are still queued into no-ops, and Stop comes last, so that whatever the callbacks
  // post until then does nothing either.
  Close();
  alive_.reset();
  tcp_->Stop();
  // Nothing is left to repair: no thread may wait for a pass that never
  // comes.
  Gprs_Reindex_Pending = 0;
}

std::string Gprs_Socket_Server::Identifier_Words(const Record& r) {
  // The registration is 0 for a modem bound by its address and for one that has not registered
  // yet; neither has a number to show.
  return r.Registration != 0 ? ", modem #" + std::to_string(r.Registration) : std::string();
}

std::string Gprs_Socket_Server::Modem_Words(int k) const {
  // Takes the -1 of Slot_Of as well, so callers can log a connection without first testing whether
  // it has a record.
  if (k < 0 || k >= Gprs_Max_Connections) return "a connection that has no record";
  const Record& r = records_[static_cast<size_t>(k)];
  return "the modem at " + r.Address + Identifier_Words(r);
}

void Gprs_Socket_Server::Log(std::string_view text, int32_t a, int32_t b) const {
  if (services_.Log)
    services_.Log(text, a, b);
  else
    WriteLog(text, a, b);
}

// The protocols are those of Served_By_Gprs. A new one has to be added to both lists, or a channel
// would count here and yet never be given a modem.
bool Gprs_Server_Needed() {
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (ch.In_Use == 0) continue;
    switch (ch.Protocol) {
      case TChannelProtocol::Iec_Gprs:
      case TChannelProtocol::Iec_Gprs_B:
      case TChannelProtocol::Iec_Gprs_4:
      case TChannelProtocol::Meter_62056_21_G: return true;
      default: break;
    }
  }
  return false;
}

bool Gprs_Socket_Server::Open(uint16_t port, std::string_view address, std::string* why) {
  // Earlier connections are closed while their records still exist, and all tables are emptied
  // before listening starts, so that no new modem meets old bindings. On failure running_ stays
  // false, and the reason is handed over only if the caller gave a place for it.
  Close();
  Reset_Gprs_Clients();
  for (Record& r : records_) r = Record{};
  for (Channel_Binding& b : channels_) b = Channel_Binding{};
  platform::Tcp_Error error;
  listener_ = tcp_->Listen(address, port, error);
  if (!listener_) {
    if (why) *why = error.Message;
    return false;
  }
  running_ = true;
  return true;
}

void Gprs_Socket_Server::Close() {
  running_ = false;
  // The listener goes first, so that no further modem is accepted while the existing connections
  // are being closed.
  if (listener_) tcp_->Close_Listener(*listener_);
  listener_.reset();
  for (int k = 0; k < Gprs_Client_Slots; ++k)
    if (records_[static_cast<size_t>(k)].Id != 0) Close_Connection(k);
}

uint16_t Gprs_Socket_Server::Port() const { return listener_ ? tcp_->Listener_Port(*listener_) : 0; }

int Gprs_Socket_Server::Slot_Of(platform::Tcp_Connection_Id id) const {
  // The id 0 of an unbound channel is not found either and gives -1, so callers need no separate
  // test for it.
  const auto it = slots_.find(id);
  return it == slots_.end() ? -1 : it->second;
}

// ------------------------------------------------------------ socket events

void Gprs_Socket_Server::GPRS_Socket1ClientConnect(platform::Tcp_Connection_Id id, const platform::Tcp_Peer& peer) {
  int k = 0;
  while (k < Gprs_Max_Connections && records_[static_cast<size_t>(k)].Id != 0) ++k;
  // Fifteen characters hold the longest dotted IPv4 address: four groups of three digits and three
  // points.
  const std::string address = peer.Address.substr(0, 15);
  Log("GPRS Socket Connect " + address);
  if (k >= Gprs_Max_Connections) {
    Log("GPRS Server Socket Unsuccessful Connect " + address + ": all " + std::to_string(Gprs_Max_Connections) +
        " GPRS connections are taken");
    // There is no record to release, so the id is noted in closing_: the Closed event that follows
    // finds it there, removes it and does nothing more.
    closing_.insert(id);
    tcp_->Close(id);
    return;
  }
  Record& r = records_[static_cast<size_t>(k)];
  r = Record{};
  r.Id = id;
  r.Address = address;
  // The time a modem has to register. Minute_Tick counts it down, and at 0 the check may close a
  // connection that is still unbound.
  r.Countdown = Gprs_Recheck_Minutes;
  slots_[id] = k;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(k)];
  b.Waiting_In_Socket = 0;
  b.Connected = 1;

  // A channel that names its modem by address takes the connection from
  // that address at once; other addresses are not let in.
  bool by_address = false;
  const std::string from = Without_Blanks(address);
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    // A point in Phone marks it as an address. A Phone without one is left to
    // Register_GPRS_Client, which compares it as a number.
    if (!ch.In_Use || !Served_By_Gprs(ch.Protocol) || ch.Phone.str().find('.') == std::string::npos) continue;
    by_address = true;
    if (Without_Blanks(ch.Phone.str()) == from) {
      Bind_GPRS_Client(k, c, 0);
      return;
    }
  }
  // If no GPRS channel in use names an address, the connection stays open and unbound, and what it
  // sends next is read as its registration.
  if (by_address) {
    Log("GPRS Server Socket Unsuccessful Connect, wrong IP " + address +
        ": the GPRS channels name their modems by address, none by this one");
    Close_Connection(k);
  }
}

void Gprs_Socket_Server::GPRS_Socket1ClientRead(platform::Tcp_Connection_Id id, std::vector<uint8_t> bytes) {
  // Bytes that were posted before the connection was closed here can still arrive; they are
  // dropped.
  if (closing_.count(id) > 0) return;
  const int k = Slot_Of(id);
  if (k < 0) {
    Log("GPRS - Invalid Socket Index on Read: input of a connection that has no record, the connection is closed");
    closing_.insert(id);
    tcp_->Close(id);
    return;
  }
  Record& r = records_[static_cast<size_t>(k)];
  // New bytes go behind those still waiting, which keeps the stream in order when earlier reads
  // were put off.
  r.Waiting.insert(r.Waiting.end(), bytes.begin(), bytes.end());
  Read_Event(k);
}

void Gprs_Socket_Server::GPRS_Socket1ClientOverflow(platform::Tcp_Connection_Id id) {
  if (closing_.count(id) > 0) return;
  const int k = Slot_Of(id);
  if (k < 0) return;  // released already
  // The channel does not take what its modem sends: holding more would
  // only grow without end.
  const Record& r = records_[static_cast<size_t>(k)];
  // Logged before the close, which empties the record that r refers to.
  Log("GPRS input not taken, connection closed " + r.Address + " (more than " + std::to_string(Gprs_Waiting_Limit) +
      " bytes wait unread)" + Identifier_Words(r));
  Close_Connection(k);
}

void Gprs_Socket_Server::GPRS_Socket1ClientDisconnect(platform::Tcp_Connection_Id id) {
  const int k = Slot_Of(id);
  if (k >= 0) Release(k);
}

void Gprs_Socket_Server::GPRS_Socket1ClientError(platform::Tcp_Connection_Id id, std::string_view kind, int code) {
  const int k = Slot_Of(id);
  Log("GPRS Socket Error " + std::string(kind) + platform::Error_Number_Text(code) + " on the connection of " +
      Modem_Words(k));
}

// ------------------------------------------------------------------ reading

void Gprs_Socket_Server::Publish_Waiting(int k) {
  // The shared field has 16 bits, so a larger backlog is shown as 32767 instead of turning
  // negative.
  const size_t n = records_[static_cast<size_t>(k)].Waiting.size();
  GPRS_Client_Buffers[static_cast<size_t>(k)].Waiting_In_Socket =
      static_cast<int16_t>(std::min<size_t>(n, INT16_MAX));
}

// Moves at most one buffer of waiting bytes on: to the channel's receive area when the record is
// bound, otherwise to the registration. While the channel still holds its last block nothing is
// moved, so no block is overwritten. Deferred_Reads counts the reads put off this way, and
// GPRS_Socket1_Client_Read makes up for them.
void Gprs_Socket_Server::Read_Event(int k) {
  Record& r = records_[static_cast<size_t>(k)];
  if (r.Bound && Gprs_Received_Count(k) > 0) {
    // The thread has not taken the last block: this one waits for its read.
    Log("GPRS Unprocessed messages! " + Modem_Words(k) +
        ": its channel has not taken the last block yet, this one waits for its read");
    if (r.Deferred_Reads < INT16_MAX) ++r.Deferred_Reads;
    Publish_Waiting(k);
    return;
  }
  size_t n = r.Waiting.size();
  if (n == 0) return;
  if (n > Gprs_Buffer_Size) {
    Log("Too Long GPRS message from " + Modem_Words(k) + ": " + std::to_string(n) + " bytes wait, the first " +
        std::to_string(Gprs_Buffer_Size) + " are read now, the rest at the next read");
    n = Gprs_Buffer_Size;
    if (r.Deferred_Reads < INT16_MAX) ++r.Deferred_Reads;
  }
  // A copy of its own, because the registration can close the connection and so empty the record
  // while the bytes are still in use.
  const std::vector<uint8_t> read(r.Waiting.begin(), r.Waiting.begin() + static_cast<std::ptrdiff_t>(n));
  r.Waiting.erase(r.Waiting.begin(), r.Waiting.begin() + static_cast<std::ptrdiff_t>(n));
  // Takes these bytes off the unread count. Otherwise the count would only grow, and a modem whose
  // input is taken regularly would still reach the limit.
  unread_.Read(r.Id, n);
  Trace(k, Gprs_Mark_In, read);
  if (r.Bound)
    Gprs_Append_Received(k, read);
  else
    Register_GPRS_Client(k, read);
  // If the registration has closed the connection, the record is empty by now and 0 is published.
  Publish_Waiting(k);
}

void Gprs_Socket_Server::Register_GPRS_Client(int k, std::span<const uint8_t> text) {
  Record& r = records_[static_cast<size_t>(k)];
  const Gprs_Registration reg = Read_Gprs_Registration(text, r.Id_Pending);
  if (reg.What == Gprs_Registration::Kind::Id_Pending) {
    r.Id_Pending = true;
    return;
  }
  // The pending state lasts for one packet: the text after a lone "CONNECT" is taken as the
  // identifier, and if it is no number the connection is closed below.
  r.Id_Pending = false;
  if (reg.Identifier > 0) {
    for (int c = 1; c <= Max_Channels; ++c) {
      const TChannelRec& ch = Channels[static_cast<size_t>(c)];
      if (!ch.In_Use || !Served_By_Gprs(ch.Protocol)) continue;
      // Both sides are compared as numbers, so a Phone of "012345" matches modem 12345. A Phone
      // that is not a number gives no value and equals no identifier.
      if (Gprs_Decimal_Number(ch.Phone.str()) == reg.Identifier) {
        Bind_GPRS_Client(k, c, reg.Identifier);
        return;
      }
    }
  }
  Log("GPRS - Unsuccessful Registration of the modem at " + r.Address +
      ": no GPRS channel in use has its identifier; the connection is closed");
  Close_Connection(k);
}

// ------------------------------------------------------------------ binding

void Gprs_Socket_Server::Bind_GPRS_Client(int k, int channel, int32_t identifier) {
  Record& r = records_[static_cast<size_t>(k)];
  TChannelRec& ch = Channels[static_cast<size_t>(channel)];
  // Read before the earlier connection is closed, since its release unbinds the channel and the
  // takeover could no longer be seen.
  const bool was_bound = GPRS_Channel_Map[static_cast<size_t>(channel)].Bound.load() != 0;
  // A modem that calls in again takes its channel over from the earlier
  // connection, which is closed.
  const int earlier = Slot_Of(channels_[static_cast<size_t>(channel)].Id);
  if (earlier >= 0 && earlier != k) GPRS_Socket1_disconnect_client(static_cast<int16_t>(earlier));
  ch.Alive_Check = 0;
  // Bytes that a previous connection left in this record's receive area must not reach the channel
  // as input of the new modem.
  Gprs_Clear_Received(k);
  r.Bound = true;
  r.Registration = identifier;
  channels_[static_cast<size_t>(channel)].Id = r.Id;
  if (services_.Registered) services_.Registered(channel);
  // An identifier of 0 means the modem was recognised by its address.
  if (identifier != 0)
    Log("GPRS Socket registered #" + std::to_string(identifier) + ": the modem at " + r.Address + " serves " +
        "channel " + std::to_string(ch.Number));
  else
    Log("GPRS Socket registered " + r.Address + ": the modem serves channel " + std::to_string(ch.Number));
  ch.Link_Delay = Gprs_Link_Delay_Seconds;
  // The acknowledgement goes out directly, not through the record's
  // transmit area: a thread may still own that area for a frame of the
  // record's previous connection.
  const uint8_t ack = '*';
  Send_To_Modem(k, std::span<const uint8_t>(&ack, 1));
  // After a takeover the bindings are checked once more at the next Second_Tick.
  if (was_bound) Gprs_Reindex_Pending = 1;
  // The binding is shown to the channel's thread only now, when the record, channels_ and the
  // receive area all belong to the new modem.
  Gprs_Bind_Channel(channel, static_cast<int16_t>(k));
  Set_Presence(channel, 1);
}

void Gprs_Socket_Server::Set_Presence(int channel, uint8_t state) {
  const int32_t presence = Channels[static_cast<size_t>(channel)].Connected_Object;
  if (services_.Set_Status_Object)
    services_.Set_Status_Object(presence, state);
  else
    Set_Status_Object(presence, state);
}

void Gprs_Socket_Server::Release(int k) {
  Record& r = records_[static_cast<size_t>(k)];
  // Id and address are saved first: the record is emptied below, but the search for its channels
  // and the log line still need them.
  const platform::Tcp_Connection_Id id = r.Id;
  const std::string address = r.Address;
  slots_.erase(id);
  r = Record{};
  r.Countdown = Gprs_Recheck_Minutes;
  TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(k)];
  b.Connected = 0;
  b.Waiting_In_Socket = 0;
  for (int c = 1; c <= Max_Channels; ++c) {
    Channel_Binding& binding = channels_[static_cast<size_t>(c)];
    if (binding.Id != id) continue;
    binding.Id = 0;
    // The slot number stays: a thread that saw the channel bound an
    // instant ago must not be pointed at another modem's record.
    Gprs_Unbind_Channel(c);
    Set_Presence(c, 0);
  }
  // A release that finds a check already asked for sets adjust_again_. When this happens during a
  // pass, Second_Tick asks for another one afterwards.
  if (Gprs_Reindex_Pending.load()) adjust_again_ = true;
  Gprs_Reindex_Pending = 1;
  Log("GPRS Socket Disconnect " + address);
}

void Gprs_Socket_Server::Close_Connection(int k) {
  const platform::Tcp_Connection_Id id = records_[static_cast<size_t>(k)].Id;
  if (id == 0) return;
  // The record is freed at once, without waiting for the socket. The Closed event that comes later
  // finds the id in closing_ and neither reports nor releases anything again.
  closing_.insert(id);
  tcp_->Close(id);
  Release(k);
}

// ----------------------------------------------------- the channels' calls

bool Gprs_Socket_Server::Send_To_Modem(int k, std::span<const uint8_t> bytes) {
  const platform::Tcp_Connection_Id id = records_[static_cast<size_t>(k)].Id;
  // Traced before the send, so the trace also shows bytes that the socket then refuses.
  Trace(k, Gprs_Mark_Out, bytes);
  platform::Tcp_Send_Result sent = tcp_->Send(id, bytes);
  // The output was full: once more, as a send that failed is tried again.
  if (sent == platform::Tcp_Send_Result::Full) sent = tcp_->Send(id, bytes);
  return sent == platform::Tcp_Send_Result::Queued;
}

// Sends the frame that the channel's thread has placed in the record's send buffer. It goes out
// only if the channel and the record still name the same connection, the record is bound and the
// socket is open; otherwise the result is false.
bool Gprs_Socket_Server::GPRS_Socket1_Client_Write(int16_t slot, int32_t length, uint8_t channel) {
  const int k = slot;
  bool sent = false;
  // Evaluated anew at each call, because the check of the bindings below can close this very
  // connection.
  const auto present = [&] { return k >= 0 && k < Gprs_Max_Connections && records_[static_cast<size_t>(k)].Id != 0; };
  if (present() && Valid_Channel(channel)) {
    if (channels_[channel].Id != records_[static_cast<size_t>(k)].Id) {
      // The channel was bound to another connection since its thread
      // took this record: the frame is not for this modem.
      if (!adjusting_) {
        Log("GPRS frame of channel " + std::to_string(Channels[channel].Number) + " not sent to " + Modem_Words(k) +
            ": the channel was bound to another connection meanwhile; the bindings are checked");
        Adjust_socket_indexes();
      }
      // The frame is not sent even if the check has put the bindings right: the caller gets false.
      // A mismatch that remains asks for a further pass.
      if (present() && channels_[channel].Id != records_[static_cast<size_t>(k)].Id) {
        Log("GPRS frame of channel " + std::to_string(Channels[channel].Number) + " not sent to " + Modem_Words(k) +
            ": the channel is still bound to another connection after the check");
        Gprs_Reindex_Pending = 1;
      }
    } else if (records_[static_cast<size_t>(k)].Bound) {
      if (!tcp_->Is_Open(records_[static_cast<size_t>(k)].Id)) {
        if (Settings.gprs_debug_window && services_.Trace_View) services_.Trace_View("Not Connected!");
      } else {
        const TGprsClientBuffer& b = GPRS_Client_Buffers[static_cast<size_t>(k)];
        // Keeps the length within the buffer: a negative one becomes 0 and one that is too large
        // is cut to Gprs_Buffer_Size.
        const size_t n = static_cast<size_t>(std::clamp<int32_t>(length, 0, static_cast<int32_t>(Gprs_Buffer_Size)));
        sent = Send_To_Modem(k, std::span<const uint8_t>(b.Send_Buffer.data(), n));
      }
    }
  }
  // Every write frees the area, whatever became of the frame.
  Gprs_Release_Send_Buffer(k);
  return sent;
}

void Gprs_Socket_Server::GPRS_Socket1_Client_Read(int16_t slot, uint8_t channel) {
  const int k = slot;
  if (k < 0 || k >= Gprs_Max_Connections || !Valid_Channel(channel)) return;
  Record& r = records_[static_cast<size_t>(k)];
  // Passed over without a message when the slot is free, now serves another channel or has lost
  // its socket.
  if (r.Id == 0 || channels_[channel].Id != r.Id || !tcp_->Is_Open(r.Id)) return;
  if (!r.Bound) {
    Log("Invalid GPRS read repeat: a read of " + Modem_Words(k) + " before its registration passed over");
    r.Deferred_Reads = 0;
    return;
  }
  // Taken off before the read, which adds one again if it has to put bytes off. With a count of 1
  // and more than a full buffer waiting, it goes to 0 and back to 1, so a further read is still
  // called for.
  if (r.Deferred_Reads > 0) --r.Deferred_Reads;
  Read_Event(k);
}

void Gprs_Socket_Server::GPRS_Socket1_disconnect_client(int16_t slot) {
  // Logged first, as the close empties the record that names the modem.
  Log("GPRS Socket close by program: " + Modem_Words(slot));
  if (slot >= 0 && slot < Gprs_Client_Slots) Close_Connection(slot);
}

// ------------------------------------------------------------------- repair

void Gprs_Socket_Server::Second_Tick() {
  if (!Gprs_Reindex_Pending.load()) return;
  // Cleared before the pass, so that afterwards it tells only of releases that happened during it.
  adjust_again_ = false;
  Adjust_socket_indexes();
  if (adjust_again_) Gprs_Reindex_Pending = 1;
  adjust_again_ = false;
}

void Gprs_Socket_Server::Minute_Tick() {
  for (Record& r : records_) {
    // A countdown at 0 stays there, so each one asks for a single check. From 3 it goes to 2, 1
    // and 0, and the third tick asks.
    if (r.Countdown == 0) continue;
    if (--r.Countdown == 0) Gprs_Reindex_Pending = 1;
  }
}

void Gprs_Socket_Server::Adjust_socket_indexes() {
  // Cleared at the start and not at the end, so that a request made during the pass survives it.
  Gprs_Reindex_Pending = 0;
  adjusting_ = true;
  // Resets adjusting_ on every way out of the pass, early returns included. While it is set,
  // GPRS_Socket1_Client_Write does not start a second pass inside this one.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{adjusting_};
  const int count = Connection_Count();
  if (count == 0) return;
  Log("GPRS connections checked against their channels: " + std::to_string(count) + " connections");

  // A record bound to a connection the socket no longer knows: its close
  // is on its way; the pass is repeated until it has come.
  for (int x = 0; x < Gprs_Max_Connections; ++x) {
    const Record& r = records_[static_cast<size_t>(x)];
    if (!r.Bound || tcp_->Is_Open(r.Id)) continue;
    Log("GPRS connection of " + Modem_Words(x) + " is gone, its close awaited: the check is repeated");
    Gprs_Reindex_Pending = 1;
    // The service can end the pass here by returning true; without it, the remaining steps still
    // run.
    if (services_.Adjust_Failed && services_.Adjust_Failed()) return;
  }
  // Two channels on one connection: the later one loses its binding.
  for (int c = 1; c <= Max_Channels; ++c) {
    Channel_Binding& b = channels_[static_cast<size_t>(c)];
    if (b.Id == 0) continue;
    // Only lower channels are compared, so of several channels on one connection the lowest keeps
    // it.
    for (int e = 1; e < c; ++e) {
      if (channels_[static_cast<size_t>(e)].Id != b.Id) continue;
      b.Id = 0;
      Gprs_Unbind_Channel(c);
      Set_Presence(c, 0);
      Log("GPRS channel " + std::to_string(Channels[static_cast<size_t>(c)].Number) + " unbound: it shared its "
          "connection with channel " + std::to_string(Channels[static_cast<size_t>(e)].Number));
      break;
    }
  }
  // Connections that serve no channel: bound ones whose channel went, and
  // those that never registered once their countdown has run out.
  for (int x = Gprs_Max_Connections - 1; x >= 0; --x) {
    const Record& r = records_[static_cast<size_t>(x)];
    // An unbound connection is left alone while its countdown still runs, as its modem may yet
    // register.
    if (r.Id == 0 || !(r.Bound || r.Countdown == 0)) continue;
    bool served = false;
    for (int c = 1; c <= Max_Channels && !served; ++c)
      served = Channels[static_cast<size_t>(c)].In_Use && channels_[static_cast<size_t>(c)].Id == r.Id;
    if (served) continue;
    Log("GPRS connection of " + Modem_Words(x) + " serves no channel in use: closed");
    // One connection is closed per pass, from the highest slot down. The new request lets the next
    // pass start from the changed tables and deal with the others.
    Close_Connection(x);
    Gprs_Reindex_Pending = 1;
    return;
  }
}

// -------------------------------------------------------------------- trace

void Gprs_Socket_Server::Trace(int k, std::string_view mark, std::span<const uint8_t> bytes) {
  const bool memo = Settings.gprs_debug_window != 0 && services_.Trace_View;
  const bool file = Comm_Trace_On();
  if (!memo && !file) return;
  const int32_t id = records_[static_cast<size_t>(k)].Registration;
  // With a device number set, only the modem registered under it is traced. Until it is bound a
  // record has registration 0, so the registration text itself is then left out.
  if (Settings.gprs_log_dev_no != 0 && Settings.gprs_log_dev_no != id) return;
  platform::TSystemTime now;
  if (services_.Now) {
    now = services_.Now();
  } else {
    // Local_Time is read after the refresh, so that the line carries the present time and not that
    // of an earlier refresh.
    Refresh_Local_Time();
    now = Local_Time();
  }
  const std::string line = Gprs_Trace_Line(now, mark, id, bytes);
  if (memo) services_.Trace_View(line);
  if (file) WriteCommLog(line);
}

// ------------------------------------------------------------------ queries

int Gprs_Socket_Server::Connection_Count() const { return static_cast<int>(slots_.size()); }
// This and the slot queries below take any number: one outside the records gives false or 0.
bool Gprs_Socket_Server::Record_Bound(int slot) const {
  return slot >= 0 && slot < Gprs_Client_Slots && records_[static_cast<size_t>(slot)].Bound;
}
int32_t Gprs_Socket_Server::Registration_Id(int slot) const {
  return slot >= 0 && slot < Gprs_Client_Slots ? records_[static_cast<size_t>(slot)].Registration : 0;
}
int16_t Gprs_Socket_Server::Deferred_Reads(int slot) const {
  return slot >= 0 && slot < Gprs_Client_Slots ? records_[static_cast<size_t>(slot)].Deferred_Reads : 0;
}
uint16_t Gprs_Socket_Server::Countdown(int slot) const {
  return slot >= 0 && slot < Gprs_Client_Slots ? records_[static_cast<size_t>(slot)].Countdown : 0;
}
bool Gprs_Socket_Server::Connection_Open(int slot) const {
  // Can be false while the record still holds its id, namely when the socket is gone and its
  // Closed event has not been handled yet.
  return slot >= 0 && slot < Gprs_Client_Slots && records_[static_cast<size_t>(slot)].Id != 0 &&
         tcp_->Is_Open(records_[static_cast<size_t>(slot)].Id);
}
int Gprs_Socket_Server::Slot_Of_Channel(int channel) const {
  // Gives -1 both for a number that is no channel and for a channel without a connection.
  return Valid_Channel(channel) ? Slot_Of(channels_[static_cast<size_t>(channel)].Id) : -1;
}

}  // namespace conc
