#pragma once
// A channel's TCP client connection to its device: the address is the
// channel's Phone field, the port its Port. As a transport it carries IEC
// 101 frames over TCP (Send_Ip101, Receive_From_Socket); the IEC 104 link
// and the main loop's reconnect use the connection itself. The rules of
// each user (its log texts, the port 0 means, the stream time-out) are
// parameters, so every TCP client of the channel threads is this one.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "concentrator/channels/channel_transport.h"
#include "concentrator/image/process_image.h"
#include "platform/tcp_client.h"

namespace conc {

class Channel_Thread;

struct Tcp_Client_Rules {
  // The socket events' texts begin with it: "IP101 Socket connected".
  std::string_view Event_Prefix;
  // The events are said in words, naming the station's address and the
  // channel, a call that fails as the one before it not again until a
  // connection stands: "IEC 104 connection to 10.0.0.5:2404 (channel 3)
  // failed: Connection refused" (else the short texts, followed by the
  // channel and the station in words).
  bool Events_In_Words;
  // The port a channel's port 0 stands for; 0: port 0 is a bad setting.
  uint16_t Port_When_Zero;
  // The line of an address or port that can never connect (logged once).
  std::string_view Bad_Target_Text;
  // The stream time-out in ms: every wait for data and for room to write.
  uint32_t (*Stream_Timeout_Ms)(const TChannelRec& channel);
  // A read cut short by the time-out still gives the bytes it got (a
  // meter's data block ends in a chunk shorter than the read); else a
  // short read gives nothing.
  bool Keeps_Short_Reads = false;
  // Frames sent and received go to the frame trace (a controller whose
  // comment asks for it); a meter's readout over TCP shows nothing there.
  bool Traced = true;
};

// IEC 101 frames over TCP: `ip_timeout`, "IP101" events.
const Tcp_Client_Rules& Iec101_Tcp_Rules();
// Modbus RTU over TCP and Modbus TCP: `ip_timeout`, nothing logged.
const Tcp_Client_Rules& Modbus_Tcp_Rules();
// A meter's data readout: as IEC 101, a short read keeps its bytes, and
// nothing goes to the frame trace.
const Tcp_Client_Rules& Meter_Tcp_Rules();
// The IEC 104 client: `ip_timeout_104` of the channel's timer set, its
// events in words, port 0 is 2404.
const Tcp_Client_Rules& Iec104_Tcp_Rules();

// How long a connect may take before it counts as failed (scaled like the
// thread's pauses).
inline constexpr std::chrono::milliseconds Tcp_Connect_Timeout{10000};

class Tcp_Client_Transport final : public Channel_Transport {
 public:
  Tcp_Client_Transport(Channel_Thread& thread, const Tcp_Client_Rules& rules) : thread_(thread), rules_(rules) {}
  ~Tcp_Client_Transport() override;

  // ---- IEC 101 frames over TCP
  // Connect_Tcp_Client: a new connection; Port_Open once it stands.
  void Open() override;
  void Close() override { Drop(); }
  bool Is_Open() const override { return client_.Connected(); }
  // Send_Ip101: the whole frame, then a wait for the answer's first bytes.
  // False when the socket is not connected or took fewer bytes.
  bool Send(std::span<const uint8_t> frame, uint8_t slot) override;
  // Receive_From_Socket: exactly into.size() bytes.
  Receive_Result Receive(std::span<uint8_t> into, uint8_t slot) override { return Receive(into, slot, 1); }
  // The same with each wait for data `timeout_factor` times the stream
  // time-out (a Modbus TCP re-read after a stale answer waits longer).
  Receive_Result Receive(std::span<uint8_t> into, uint8_t slot, uint32_t timeout_factor);
  void Cancel() override { client_.Cancel(); }

  // ---- the connection
  // Connects (closing an earlier connection first) and logs the socket
  // events; false with the reason in `error`. A Phone that is no dotted
  // IPv4 address, or a port 0 the rules do not map, is logged once.
  bool Connect(platform::Tcp_Error& error);
  bool Connected() const { return client_.Connected(); }
  // Writes all bytes within the stream time-out; the count written.
  size_t Write(std::span<const uint8_t> bytes, platform::Tcp_Error& error);
  platform::Tcp_Wait Wait_For_Data(std::chrono::milliseconds timeout) { return client_.Wait_For_Data(timeout); }
  platform::Tcp_Read Read(std::span<uint8_t> into) { return client_.Read(into); }
  platform::Tcp_Read Read_Within(std::span<uint8_t> into, std::chrono::milliseconds timeout) {
    return client_.Read_Within(into, timeout);
  }
  bool Peer_Closed(platform::Tcp_Error& error) { return client_.Peer_Closed(error); }
  // Closes the connection, logging the disconnect events.
  void Drop();
  std::chrono::milliseconds Stream_Timeout() const;

 private:
  void Trace(std::span<const uint8_t> bytes, char direction, uint8_t slot);
  void Log_Event(std::string_view text);
  // "IEC 104 connection to 10.0.0.5:2404 (channel 3) " + what happened.
  void Say(std::string_view what);
  uint16_t Target_Port() const;

  Channel_Thread& thread_;
  const Tcp_Client_Rules& rules_;
  platform::Tcp_Client client_;
  bool bad_target_logged_ = false;
  // The error of the last failed call since a connection last stood (0:
  // none), said in words once.
  int failure_said_ = 0;
};

}  // namespace conc
