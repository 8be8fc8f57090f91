#pragma once
// A serial port without hardware, for the tests of everything that runs on
// a serial line. A pseudo-terminal has no line timing; this port has:
//  - its transmitter sends one character per character time at the speed
//    the line was set to (start bit, data bits, parity bit, stop bit), the
//    driver handing the bytes on to a UART FIFO of `fifo` bytes;
//  - the device behind it answers a frame as the test scripts it, its bytes
//    arriving one character time each and reaching the reader in bursts, as
//    a UART hands them over;
//  - reads and writes keep the line's time-outs by the same rule as the
//    real line (Read_Deadline, Write_Deadline). Whether a byte came in time
//    is judged by when it arrived on the line, not by when the reading
//    thread happened to wake up, so the outcome does not depend on the load
//    of the machine.
// Lines are opened on the port as on a device path; the settings stay with
// the port between opens, as a tty keeps them. Time is the steady clock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/serial_line.h"

namespace platform {

class Fake_Serial_Port : public std::enable_shared_from_this<Fake_Serial_Port> {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Create with std::make_shared: the lines opened on the port share it.
  explicit Fake_Serial_Port(std::shared_ptr<Fake_Modem_Lines> lines = std::make_shared<Fake_Modem_Lines>(),
                            size_t fifo = 16);
  Fake_Serial_Port(const Fake_Serial_Port&) = delete;
  Fake_Serial_Port& operator=(const Fake_Serial_Port&) = delete;

  // A line on this port, as Open_Serial_Line gives one for a device.
  std::unique_ptr<Serial_Line> Open();

  // ---- the device side
  // The device answers the next frame written: the first byte of `reply`
  // begins `delay` after that frame's last stop bit, each byte takes one
  // character time, and the reader gets them `burst` at a time; a last
  // burst that is not full is handed over 4 character times after its last
  // byte, as a UART's receive time-out does.
  void Answer_Next_Frame(std::vector<uint8_t> reply, std::chrono::milliseconds delay, size_t burst = 1);
  // Every byte the lines wrote, in order (bytes a purge dropped before they
  // left are not among them).
  std::vector<uint8_t> Written() const;
  // When the stop bit of the last byte written ends.
  Time Last_Bit_Out() const;
  // When each read on the port began.
  std::vector<Time> Read_Starts() const;
  // What each read asked for and got: a read that got less waited for
  // bytes that never came, until its time-out.
  struct Read_Size {
    size_t Asked = 0;
    size_t Got = 0;
  };
  std::vector<Read_Size> Read_Sizes() const;

 private:
  class Line;
  struct Sent {
    uint8_t Value;
    Time End;  // its stop bit ends
  };
  struct Delivery {
    Time At;  // handed to the reader
    std::vector<uint8_t> Bytes;
    size_t Taken = 0;
  };
  struct Reply {
    std::vector<uint8_t> Bytes;
    std::chrono::milliseconds Delay;
    size_t Burst;
  };

  std::chrono::nanoseconds Character_Time_Locked() const;
  // Bytes that end by the returned time were in the UART at `t`: a purge
  // or a write time-out at `t` no longer stops them.
  Time Queue_Horizon_Locked(Time t) const;
  Time Tx_End_Locked() const { return sent_.empty() ? Time{} : sent_.back().End; }

  const std::shared_ptr<Fake_Modem_Lines> lines_;
  const size_t fifo_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Serial_Settings settings_{};
  std::vector<Sent> sent_;
  std::deque<Delivery> deliveries_;
  std::optional<Reply> reply_;
  std::vector<Time> read_starts_;
  std::vector<Read_Size> read_sizes_;
};

}  // namespace platform
