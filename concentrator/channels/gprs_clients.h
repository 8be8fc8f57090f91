#pragma once
// What the GPRS server of the main window and the channel threads behind
// GPRS modems share: one buffer record per modem client slot, the map from
// a lower channel to the client slot its modem registered on, the flag that
// holds every GPRS call while the server repairs its tables, and the
// server's operations that run in the GUI thread.
//
// The server side (the listening socket with its registration) fills the
// records and binds the channels; the channel threads send and receive
// through them. Who may touch what:
//  - a send buffer changes hands through its free marker: the channel
//    thread claims a free buffer (Gprs_Claim_Send_Buffer), fills it and
//    asks the server's write in the GUI thread to send it, which marks it
//    free again (Gprs_Release_Send_Buffer). The marker's release and
//    acquire order the buffer's bytes;
//  - a receive buffer and its count are only touched under the slot's
//    lock, through the functions below: the server appends what its socket
//    read, the channel thread takes and compacts;
//  - the channel map is written by the server (slot first, bound flag
//    last) and read by the channel threads and the supervision.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "concentrator/image/process_image.h"
#include "concentrator/image/shared_value.h"

namespace conc {

inline constexpr int Gprs_Client_Slots = 101;  // slots 0..100
inline constexpr size_t Gprs_Buffer_Size = 5000;

struct TGprsClientBuffer {
  std::array<uint8_t, Gprs_Buffer_Size> Send_Buffer{};
  int32_t Send_Length = 0;
  // 1 while the send buffer is free (the first octet 0xFF of the old
  // layout): nobody but the claimer writes the buffer while it is 0.
  Shared<uint8_t> Send_Free{1};
  Shared<uint8_t> Connected;
  // Bytes the server's socket holds that the GUI thread has not moved into
  // the receive buffer yet.
  Shared<int16_t> Waiting_In_Socket;
  // The claimed send buffer holds a stopping channel thread's last frame,
  // for the modem of this channel; 0: none. Set by that thread after it
  // filled the buffer, taken by the GUI thread (Gprs_Send_Final_Frames).
  Shared<uint8_t> Final_For_Channel;

  // Guarded by Receive_Mutex; use the functions below.
  std::mutex Receive_Mutex;
  std::array<uint8_t, Gprs_Buffer_Size> Receive_Buffer{};
  int16_t Received_Count = 0;
};

struct TGprsChannelBinding {
  Shared<int16_t> Client_Slot;
  Shared<uint8_t> Bound;
};

extern std::array<TGprsClientBuffer, Gprs_Client_Slots> GPRS_Client_Buffers;
extern std::array<TGprsChannelBinding, Max_Channels + 1> GPRS_Channel_Map;  // 1..100
// Set by the server when a modem connection was lost or timed out, cleared
// when it has repaired its tables; every GPRS call of a channel thread
// returns at once meanwhile.
extern Shared<uint8_t> Gprs_Reindex_Pending;

// The server's side of a modem connection, as the channel threads need it.
class Gprs_Server {
 public:
  virtual ~Gprs_Server() = default;
  // Any thread: the listening socket is open.
  virtual bool Server_Running() const = 0;
  // GUI thread: sends the first `length` octets of the slot's send buffer
  // to the modem bound to `channel` and frees the buffer (also when it
  // sends nothing: a wrong slot or a client that is gone). True when the
  // frame went out.
  virtual bool GPRS_Socket1_Client_Write(int16_t slot, int32_t length, uint8_t channel) = 0;
  // GUI thread: moves what the client's socket holds into the slot's
  // receive buffer (Gprs_Append_Received).
  virtual void GPRS_Socket1_Client_Read(int16_t slot, uint8_t channel) = 0;
  // GUI thread: closes the modem's connection and unbinds its channel.
  virtual void GPRS_Socket1_disconnect_client(int16_t slot) = 0;
};

// Installs the server (nullptr removes it); any thread may ask for it.
void Install_Gprs_Server(std::shared_ptr<Gprs_Server> server);
std::shared_ptr<Gprs_Server> Installed_Gprs_Server();

// The client slot of a channel whose modem is registered and connected,
// with the server running; -1 when the channel's GPRS link is not up.
int Gprs_Link_Slot(int channel);
// The channel's modem has registered (the supervision and the state
// windows ask this).
bool Gprs_Channel_Bound(int channel);
// Server side: binds and unbinds a channel (slot first, flag last).
void Gprs_Bind_Channel(int channel, int16_t slot);
void Gprs_Unbind_Channel(int channel);

// Claims the slot's send buffer when it is free; false while the server
// still sends the previous frame.
bool Gprs_Claim_Send_Buffer(int slot);
void Gprs_Release_Send_Buffer(int slot);
// Channel side: `frame` into the slot's claimed send buffer (as much as it
// holds); the count put there.
size_t Gprs_Fill_Send_Buffer(int slot, std::span<const uint8_t> frame);

// A channel thread that stops may no longer wait for the GUI thread, which
// may be the one waiting for it to end: its last frame (an IEC 104 link's
// acknowledgement of what it stored) is left in the slot's send buffer
// for the modem of `channel`, and the GUI thread sends it
// (Gprs_Send_Final_Frame), which the thread asks for at once without
// waiting (a posted call). False when the buffer is busy: nothing is left
// then.
bool Gprs_Leave_Final_Frame(int slot, uint8_t channel, std::span<const uint8_t> frame);
// GUI thread: the frame left in `slot`, if any, goes through the installed
// server's write (which frees its buffer); without a running server the
// buffer is freed unsent. A frame is sent once, whoever asks first.
void Gprs_Send_Final_Frame(int slot);
// GUI thread: the same for every slot. The shutdown calls it once the
// channel threads have ended, while its GUI thread runs no posted call.
void Gprs_Send_Final_Frames();

// Server side: appends received octets; those beyond the buffer's room are
// refused. The count appended.
size_t Gprs_Append_Received(int slot, std::span<const uint8_t> bytes);

struct Gprs_Take_Result {
  size_t Taken = 0;      // octets copied to the caller
  size_t Left = 0;       // octets left in the buffer for the next take
  bool Bad_Count = false;  // the count was outside 0..5,000 and was taken as 0
};
// Channel side: takes at most into.size() octets from the front of the
// receive buffer and moves the rest to the front.
Gprs_Take_Result Gprs_Take_Received(int slot, std::span<uint8_t> into);
// Channel side: the octets that wait. A count out of range is set to 0
// (and `bad`, when given, tells so).
size_t Gprs_Received_Count(int slot, bool* bad = nullptr);
// The first octet waiting, if any.
bool Gprs_First_Received(int slot, uint8_t& first);
void Gprs_Clear_Received(int slot);

// The tables as at start-up: nothing bound, every buffer free and empty.
void Reset_Gprs_Clients();

}  // namespace conc
