#pragma once
// A serial line as the channel threads use it: speed, 7 or 8 data bits,
// parity, one stop bit; reads and writes bounded by the classic per-port
// time-outs (interval, total multiplier, total constant); purge, the
// transmitter's state, line events (break, line errors) and the modem lines
// behind their own small interface, because pseudo-terminals and USB
// adapters without handshake wires have none and tests replace them with a
// fake (Fake_Modem_Lines here, a whole port with line timing in
// platform/fake_serial_port.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2 };

struct Serial_Settings {
  uint32_t Baud_Rate = 9600;  // 0: keep the speed the port has
  uint8_t Data_Bits = 8;  // 7 or 8
  Parity Parity_Mode = Parity::None;
};

// Time-outs in ms, with the meaning they have on the serial ports the
// concentrator was first written for:
//  - a read ends when the count arrived, when Read_Total_Multiplier x count
//    + Read_Total_Constant has passed since the read began (0 and 0: no
//    total limit), or when Read_Interval passes between two bytes after the
//    first one arrived (0: no interval limit);
//  - a write ends when every byte went out or Write_Total_Multiplier x
//    count + Write_Total_Constant has passed (0 and 0: twice the time the
//    bytes take at the line's speed and a little more, so that a stuck
//    adapter never holds a thread).
struct Serial_Timeouts {
  uint32_t Read_Interval = 0;
  uint32_t Read_Total_Multiplier = 0;
  uint32_t Read_Total_Constant = 0;
  uint32_t Write_Total_Multiplier = 0;
  uint32_t Write_Total_Constant = 0;
};

// When a read of `count` bytes that began at `start` ends if nothing more
// comes: at the total limit, or Read_Interval after `last_byte` once bytes
// came (`got` > 0), whichever is first; nullopt when neither limit is set.
// Every implementation of the line keeps its reads by this one rule.
std::optional<std::chrono::steady_clock::time_point> Read_Deadline(const Serial_Timeouts& t,
                                                                   std::chrono::steady_clock::time_point start,
                                                                   size_t count, size_t got,
                                                                   std::chrono::steady_clock::time_point last_byte);
// When a write of `count` bytes that began at `start` gives up; nullopt when
// there is no limit.
std::optional<std::chrono::steady_clock::time_point> Write_Deadline(const Serial_Timeouts& t,
                                                                    std::chrono::steady_clock::time_point start,
                                                                    size_t count);

// The input lines, read together.
struct Modem_Status {
  bool Cts = false;
  bool Dcd = false;
};

// RTS and DTR out, CTS and DCD in.
class Modem_Lines {
 public:
  virtual ~Modem_Lines() = default;
  virtual bool Set_Rts(bool on) = 0;
  virtual bool Set_Dtr(bool on) = 0;
  // One read of the input lines; nullopt when they cannot be read (a
  // driver without modem lines, an adapter that is gone). A failed read is
  // never a level: the UPS watch must not take it for a signal.
  virtual std::optional<Modem_Status> Status() = 0;
};

// What the line reported since it was last asked.
struct Line_Events {
  bool Break = false;
  bool Error = false;  // framing, parity or overrun
  // Which errors (for the channel's error text).
  bool Framing = false;
  bool Parity = false;
  bool Overrun = false;     // the UART lost characters
  bool Input_Full = false;  // the driver's input buffer overflowed
};

// Which buffers Purge empties.
enum Purge_Flags : uint8_t {
  Purge_Tx_Abort = 0x01,
  Purge_Rx_Abort = 0x02,
  Purge_Tx_Clear = 0x04,
  Purge_Rx_Clear = 0x08,
  Purge_All = 0x0F,
};

class Serial_Line {
 public:
  virtual ~Serial_Line() = default;
  // Puts the line in raw mode with the settings; false when they cannot be
  // applied (the line is then left as it was).
  virtual bool Configure(const Serial_Settings& settings) = 0;
  virtual void Set_Timeouts(const Serial_Timeouts& timeouts) = 0;
  // Reads up to buffer.size() bytes under the read time-outs; returns the
  // number read (fewer on a time-out, an error or a cancel).
  virtual size_t Read(std::span<uint8_t> buffer) = 0;
  // Writes under the write time-outs and returns once the bytes have left
  // the line, so that an answer's time-outs start after the request; a
  // time-out or a cancel ends it early. Returns the number of bytes that
  // left the driver's queue.
  virtual size_t Write(std::span<const uint8_t> data) = 0;
  virtual void Purge(uint8_t flags) = 0;
  // True when the last bit of everything written has left: the driver's
  // queue, the UART's FIFO and its shift register are empty; on a driver
  // that cannot tell about the UART, when its queue is empty. Never waits.
  virtual bool Transmitter_Idle() = 0;
  // Breaks and line errors counted since the previous call.
  virtual Line_Events Take_Line_Events() = 0;
  virtual void Clear_Break() = 0;
  virtual Modem_Lines& Lines() = 0;
  // Makes every running and later Read and Write return at once; used when
  // the owning thread is asked to stop. Safe from any thread.
  virtual void Cancel() = 0;
};

enum class Open_Mode : uint8_t { Read_Write, Write_Only };

// Opens a tty device exclusively. nullptr when it cannot be opened, errno
// saying why (ENOENT, ENOTTY, EBUSY for a line another program holds). The
// modem lines are the device's own unless `lines` replaces them.
std::unique_ptr<Serial_Line> Open_Serial_Line(const std::string& device_path, Open_Mode mode = Open_Mode::Read_Write,
                                              std::shared_ptr<Modem_Lines> lines = nullptr);

// The speeds a line can be set to (those of the speed table); others fail.
bool Is_Supported_Baud_Rate(uint32_t baud);

// Modem lines for tests and for lines without handshake wires: RTS and DTR
// are remembered with the time of each change, CTS and DCD are what the
// test sets, or CTS follows RTS after a set delay.
class Fake_Modem_Lines final : public Modem_Lines {
 public:
  struct Change {
    char Line;  // 'R' RTS, 'D' DTR
    bool On;
    std::chrono::steady_clock::time_point At;
  };
  bool Set_Rts(bool on) override;
  bool Set_Dtr(bool on) override;
  std::optional<Modem_Status> Status() override;

  void Set_Cts(bool on);
  void Set_Dcd(bool on);
  // CTS comes this long after RTS rises (and falls with RTS).
  void Cts_Follows_Rts(std::chrono::milliseconds delay);
  bool Rts() const;
  bool Dtr() const;
  int Status_Reads() const;
  std::vector<Change> Changes() const;

 private:
  mutable std::mutex mutex_;
  bool rts_ = false, dtr_ = false, cts_ = false, dcd_ = false;
  bool follow_ = false;
  int status_reads_ = 0;
  std::chrono::milliseconds follow_delay_{0};
  std::chrono::steady_clock::time_point rts_raised_{};
  std::vector<Change> changes_;
};

}  // namespace platform
