#pragma once
// GPRS_Socket1: the listening socket that GPRS modems connect to. It finds
// the lower channel of each connection (by the modem's address, or by the
// identifier of its registration text), binds the connection to it, and
// relays the channel's frames between the modem and the channel's thread
// through the client records of concentrator/channels/gprs_clients.h.
//
// Everything here runs in the GUI thread: the I/O thread of its own
// platform::Tcp_Server posts every socket event through the GUI invoker
// (counting each connection's unread bytes first, and closing one that
// passes Gprs_Waiting_Limit), and the channel threads reach the
// Gprs_Server operations through their synchronous GUI calls.
//
// A connection claims a free client record when it is accepted and gives
// it back when it ends; the record number is its index for the life of the
// connection, and a channel's slot holds that number and the connection's
// id. Records are never moved, so a frame a thread put into a record can
// only go to the connection that record was claimed for.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/channels/gprs_clients.h"
#include "concentrator/image/process_image.h"
#include "platform/clock.h"
#include "platform/gui_invoker.h"
#include "platform/tcp_server.h"
#include "platform/tcp_unread_bound.h"

namespace conc {

// Connections with a record index of this or above are refused; the last
// record is never bound.
inline constexpr int Gprs_Max_Connections = Gprs_Client_Slots - 1;
// Minutes an unregistered connection may stay before a repair pass closes
// it; set again at every connection and disconnection.
inline constexpr uint16_t Gprs_Recheck_Minutes = 3;
// Seconds a newly bound channel waits before its thread uses the link.
inline constexpr int32_t Gprs_Link_Delay_Seconds = 6;
// Bytes a connection may hold back beyond what its channel took (handed
// to the GUI thread or waiting there for the channel's reads): a modem that
// sends faster than its channel reads is cut off there.
inline constexpr size_t Gprs_Waiting_Limit = 16 * Gprs_Buffer_Size;
// Failed repair passes after which the program restarts the computer.
inline constexpr uint16_t Gprs_Adjust_Failure_Limit = 30;

struct Gprs_Socket_Services {
  platform::Gui_Invoker* Gui = nullptr;
  // WriteLog when empty.
  std::function<void(std::string_view, int32_t, int32_t)> Log;
  // The channel's presence object (conc::Set_Status_Object when empty).
  std::function<void(int32_t object_id, uint8_t state)> Set_Status_Object;
  // A modem registered for the channel: its thread re-initialises.
  std::function<void(int channel)> Registered;
  // A repair pass gave up; true when that was one too many and the
  // computer is to restart.
  std::function<bool()> Adjust_Failed;
  // The trace memo of the main window (while gprs_debug_window is on).
  std::function<void(const std::string&)> Trace_View;
  // The local time of a trace line (Local_Time refreshed when empty).
  std::function<platform::TSystemTime()> Now;
};

// Whether a channel in use is reached through a GPRS modem (IEC 101 or
// 104 over GPRS, a GPRS meter): the registration server listens only then.
bool Gprs_Server_Needed();

class Gprs_Socket_Server final : public Gprs_Server {
 public:
  explicit Gprs_Socket_Server(Gprs_Socket_Services services);
  ~Gprs_Socket_Server() override;
  Gprs_Socket_Server(const Gprs_Socket_Server&) = delete;
  Gprs_Socket_Server& operator=(const Gprs_Socket_Server&) = delete;

  // Zeroes the records and the channel table and listens on `port`
  // (gprs_port) on every interface; false, with the system's error in
  // `why` when given, when the port cannot be had. The caller says it: it
  // tries again while the port is in use, and says so once.
  bool Open(uint16_t port, std::string_view address = "0.0.0.0", std::string* why = nullptr);
  void Close();
  uint16_t Port() const;

  // The main cycle: every second the repair pass when one is requested;
  // every minute the re-check countdowns.
  void Second_Tick();
  void Minute_Tick();
  // Adjust_socket_indexes: unbinds stale channel bindings and closes
  // connections that never registered once their countdown has run out.
  void Adjust_socket_indexes();

  // Gprs_Server, for the channel threads (through their GUI calls).
  bool Server_Running() const override { return running_.load(); }
  bool GPRS_Socket1_Client_Write(int16_t slot, int32_t length, uint8_t channel) override;
  void GPRS_Socket1_Client_Read(int16_t slot, uint8_t channel) override;
  void GPRS_Socket1_disconnect_client(int16_t slot) override;

  // For tests and the state windows.
  int Connection_Count() const;
  bool Record_Bound(int slot) const;
  int32_t Registration_Id(int slot) const;
  int16_t Deferred_Reads(int slot) const;
  uint16_t Countdown(int slot) const;
  int Slot_Of_Channel(int channel) const;
  // The socket still holds the record's connection (its close may not
  // have been handled yet).
  bool Connection_Open(int slot) const;

  // The socket events; public for the tests that play an event the
  // loopback cannot produce at will.
  void GPRS_Socket1ClientConnect(platform::Tcp_Connection_Id id, const platform::Tcp_Peer& peer);
  void GPRS_Socket1ClientRead(platform::Tcp_Connection_Id id, std::vector<uint8_t> bytes);
  void GPRS_Socket1ClientDisconnect(platform::Tcp_Connection_Id id);
  void GPRS_Socket1ClientError(platform::Tcp_Connection_Id id, std::string_view kind, int code);
  // The I/O thread found more than Gprs_Waiting_Limit bytes of the
  // connection unread and has closed it.
  void GPRS_Socket1ClientOverflow(platform::Tcp_Connection_Id id);

 private:
  struct Record {
    platform::Tcp_Connection_Id Id = 0;  // 0: the record is free
    bool Bound = false;
    bool Id_Pending = false;
    int16_t Deferred_Reads = 0;
    std::string Address;
    int32_t Registration = 0;
    uint16_t Countdown = 0;
    // Read from the socket, not yet handed to the channel.
    std::deque<uint8_t> Waiting;
  };
  // A channel's binding as the server keeps it: the connection it is
  // bound to (0 none). The slot and the bound flag live in GPRS_Channel_Map.
  struct Channel_Binding {
    platform::Tcp_Connection_Id Id = 0;
  };

  void Log(std::string_view text, int32_t a = 0, int32_t b = 0) const;
  // A connection's modem as the log names it: "the modem at 10.1.2.3,
  // modem #12345" (its identifier once it registered).
  std::string Modem_Words(int k) const;
  static std::string Identifier_Words(const Record& r);
  int Slot_Of(platform::Tcp_Connection_Id id) const;
  void Read_Event(int k);
  void Register_GPRS_Client(int k, std::span<const uint8_t> text);
  void Bind_GPRS_Client(int k, int channel, int32_t identifier);
  void Release(int k);
  void Set_Presence(int channel, uint8_t state);
  void Close_Connection(int k);
  void Publish_Waiting(int k);
  void Trace(int k, std::string_view mark, std::span<const uint8_t> bytes);
  bool Send_To_Modem(int k, std::span<const uint8_t> bytes);
  void Request_Adjust();

  Gprs_Socket_Services services_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Each connection's received and not yet read bytes, counted by the I/O
  // thread before it hands them over and by this thread as the channel
  // or the registration takes them.
  platform::Tcp_Unread_Bound unread_{Gprs_Waiting_Limit};
  std::unique_ptr<platform::Tcp_Server> tcp_;
  std::optional<platform::Tcp_Listener_Id> listener_;
  std::atomic<bool> running_{false};
  std::array<Record, Gprs_Client_Slots> records_;
  std::array<Channel_Binding, Max_Channels + 1> channels_;
  std::map<platform::Tcp_Connection_Id, int> slots_;
  // Connections closed here whose close the I/O thread has not reported
  // yet: what they still deliver is dropped without a word.
  std::set<platform::Tcp_Connection_Id> closing_;
  bool adjusting_ = false;
  bool adjust_again_ = false;
};

}  // namespace conc
