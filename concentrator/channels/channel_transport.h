#pragma once
// What a channel thread sends frames over: its serial line, or one of the
// network links (IEC 101 over TCP, GPRS, the IEC 104 client), which plug
// in here through Channel_Thread_Services::Make_Transport.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {
class Modem_Lines;
}

namespace conc {

class Channel_Thread;

struct Receive_Result {
  bool Ok = false;       // every byte asked for arrived
  size_t Received = 0;   // bytes stored at the start of the buffer
};

class Channel_Transport {
 public:
  virtual ~Channel_Transport() = default;
  // Opens the link; returns when it is open or the thread is asked to stop.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Is_Open() const = 0;
  // The link to the device stands (a connected socket, a registered GPRS
  // modem); for a line, that it is open.
  virtual bool Link_Up() const { return Is_Open(); }
  // Sends one frame of controller slot `slot`. A zero-length frame asks a
  // link that keeps a protocol of its own (IEC 104) to send what it owes.
  virtual bool Send(std::span<const uint8_t> frame, uint8_t slot) = 0;
  // Reads exactly into.size() bytes, or fewer when the time-outs end the
  // read; never writes beyond `into`.
  virtual Receive_Result Receive(std::span<uint8_t> into, uint8_t slot) = 0;
  // Looks at the line events without waiting long (breaks, line errors).
  virtual void Wait_For_Comm_Event(uint8_t /*slot*/) {}
  // Empties the receive and send buffers.
  virtual void Purge(uint8_t /*flags*/) {}
  // Makes a running Receive or Send return at once (thread stop).
  virtual void Cancel() {}
  // A line's: after a break or a line error, clears the break and the
  // error state and empties both buffers.
  virtual void Clear_Comm_Errors() {}
  // A line's modem control lines; nullptr on a link without them.
  virtual platform::Modem_Lines* Line_Controls() { return nullptr; }
};

// The serial line of `thread` (serial_transport.cpp). Every thread makes
// its own line; declared here, beside the interface it is used through, so
// that the thread does not depend on how its line works (which depends on
// the thread).
std::unique_ptr<Channel_Transport> Make_Serial_Transport(Channel_Thread& thread);

}  // namespace conc
