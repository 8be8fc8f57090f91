#pragma once
// The configurator's way into the concentrator's controller mailbox. The
// front end does not know the concentrator's channel table; the program
// installs the concentrator's mailbox (the configurator hooks in
// app/) and tests install the same one or a scripted box. Without one,
// nothing is posted and every state reads as "controller not found".
//
// GUI thread only: the channel's thread sees only what the installed
// mailbox hands it.

#include <cstdint>
#include <span>
#include <vector>

namespace setup {

// The mailbox state as the window reads it: 0 finished, 1 failed, 2
// unfinished read, 3 in progress, anything else an error code (250 no
// controller, 251 nothing pending).
struct TMailboxReport {
  int State = 250;
  int32_t Transferred = 0;
  int32_t Total = 0;
  // The received words as copied out of the channel's read buffer (at most
  // that buffer); empty when the state hands out none.
  std::vector<uint16_t> Data;
};

class TControllerMailbox {
 public:
  virtual ~TControllerMailbox() = default;
  // False when nothing was posted (no channel holds the controller, or a
  // transfer still runs there).
  virtual bool Post_Read(int16_t controller, uint8_t mode) = 0;
  virtual bool Post_Write(int16_t controller, std::span<const uint16_t> words, uint8_t data_type) = 0;
  virtual TMailboxReport State(int16_t controller) = 0;
  virtual void Reset(int16_t controller) = 0;
  virtual void Cancel(int16_t controller) = 0;
  // One more unit of time-out on every channel holding the controller, so
  // that a flowing transfer does not run out in the channel's thread.
  virtual void Extend_Timeout(int16_t controller) = 0;
  // The largest number of words a read can bring.
  virtual int Read_Capacity() const = 0;
};

// The installed mailbox; null removes it. Not owned.
void SetControllerMailbox(TControllerMailbox* mailbox);
TControllerMailbox* ControllerMailbox();

}  // namespace setup
