#pragma once
// The controller mailbox: a configurator without a port of its own writes
// or reads a device's parameter words through the IEC master thread of the
// channel that holds the device as a controller. The GUI thread posts,
// polls the state, resets or cancels; the channel's thread carries the
// transfer (parameter_transfer.h).
//
// The words to write are copied into a buffer of the channel when the
// write is posted, so the caller's array may go at once; the words read
// land in the channel's read buffer of Setup_Read_Words words, and the
// state query hands out a copy.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "concentrator/image/controller_commands.h"
#include "concentrator/image/process_image.h"

namespace conc {

inline constexpr int Setup_Read_Words = 1024;

// Mailbox states and results.
inline constexpr uint8_t Mailbox_Pending = 5;
inline constexpr uint8_t Mailbox_Last_Sent = 253;
inline constexpr uint8_t Mailbox_Read_Done = 254;
inline constexpr uint8_t Mailbox_Write_Done = 255;
inline constexpr uint8_t Mailbox_Dir_Write = 0;
inline constexpr uint8_t Mailbox_Dir_Failed = 1;
inline constexpr uint8_t Mailbox_Dir_Read = 2;
inline constexpr uint8_t Mailbox_Result_Busy = 3;
inline constexpr uint8_t Mailbox_Result_Aborted = 2;
inline constexpr uint8_t Mailbox_Result_No_Controller = 250;
inline constexpr uint8_t Mailbox_Result_Idle = 251;

// The words of one channel's mailbox (guarded by Mutex, a leaf lock).
struct Channel_Mailbox {
  std::mutex Mutex;
  std::vector<uint16_t> Words;  // the words to write, copied at the post
  std::array<uint16_t, Setup_Read_Words> Setup_Read_Buffer{};
};

Channel_Mailbox& Mailbox_Of(uint8_t channel);

// The first in-use channel (1..100) with an in-use controller slot of that
// number, when that channel speaks one of `protocols` (only the IEC master
// thread serves the mailbox); 0 when none, or when the first holder is a
// channel of another protocol.
uint8_t Find_Mailbox_Channel(int16_t controller_number,
                             std::span<const TChannelProtocol> protocols = Iec_Master_Protocols);

// Mailbox operations of the GUI thread. A post to a channel whose transfer
// still runs is ignored with a log line (false).
bool Post_Controller_Write(int16_t controller_number, std::span<const uint16_t> data, uint8_t asdu_type);
bool Post_Controller_Read(int16_t controller_number, uint8_t mode);

struct Mailbox_Status {
  uint8_t Result = Mailbox_Result_No_Controller;
  int32_t Count = 0;
  int32_t Length = 0;
  bool Has_Buffer = false;            // the read buffer is handed out
  std::vector<uint16_t> Buffer;       // its copy (Setup_Read_Words words)
};
Mailbox_Status Get_Controller_Mailbox_State(int16_t controller_number);

void Reset_Controller_Mailbox(int16_t controller_number);
void Cancel_Controller_Mailbox(int16_t controller_number);

// A transfer runs on the channel: its state is pending or its last frame
// is out, and its time-out has not run down.
bool Mailbox_Transfer_Runs(const TChannelRec& channel);

}  // namespace conc
