#pragma once
// A Modbus slave written from the protocol's description alone, for the
// answers a well-behaved slave library never sends: another slave's frame
// with a good CRC, a stale Modbus TCP transaction id, a byte count that
// does not match, an MBAP length out of range, an answer that comes late.
// It serves RTU on the device side of a serial line (a pseudo-terminal
// master) or Modbus TCP on a loopback listener of its own, holds a map of
// registers and coils, and answers reads 1, 3, 4 and writes 5, 6, 16.
// Tests spoil its next answer one way and read back every request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace testing_support {

class LoopbackListener;

enum class Modbus_Carrier { Rtu, Tcp };

// How the next answer is spoilt.
enum class Modbus_Spoil {
  None,
  Foreign_Address,  // unit id + 1, frame otherwise sound (CRC recomputed)
  Bad_Crc,
  Short_Byte_Count,  // the byte count says two bytes less; as many data bytes as asked follow
  Byte_Count_255,    // the byte count says 255
  Exception,         // exception code 2, illegal data address
  Stale_Once,        // an answer with the previous transaction id first, then the good one
  Stale_Twice,       // two such answers, then the good one
  Mbap_Length_255,   // the MBAP length field says 255
  Silent,            // no answer at all
};

class Scripted_Modbus_Slave {
 public:
  // RTU on `line_fd` (not owned), or Modbus TCP on a listener of its own
  // (line_fd unused).
  Scripted_Modbus_Slave(Modbus_Carrier carrier, uint8_t unit, int line_fd = -1);
  ~Scripted_Modbus_Slave();
  Scripted_Modbus_Slave(const Scripted_Modbus_Slave&) = delete;
  Scripted_Modbus_Slave& operator=(const Scripted_Modbus_Slave&) = delete;

  uint16_t Port() const;  // the TCP listener's port
  void Start();
  void Stop();

  // Holding and input registers share one map; unset registers read 0.
  void Set_Register(uint16_t address, uint16_t value);
  void Set_Coil(uint16_t address, bool on);
  // The next answer is spoilt; the good answer of a stale spoil comes
  // `good_after` after the stale ones, and any answer comes `delay` after
  // its request.
  void Spoil_Next(Modbus_Spoil spoil, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                  std::chrono::milliseconds good_after = std::chrono::milliseconds(0));
  // Runs on the slave's thread for each request (unit id, function and
  // data, no CRC or MBAP), before the answer goes out.
  void On_Request(std::function<void(const std::vector<uint8_t>&)> hook);
  // A silent slave takes the requests (they are still recorded) and
  // answers none of them until it speaks again: a device that stopped
  // answering while its line or connection stays.
  void Set_Silent(bool silent);
  // The slave takes the writes (5, 6, 16: still recorded) and neither
  // carries them out nor answers them, while it answers its reads: a
  // device whose outputs are locked, or whose answers to them are lost.
  void Ignore_Writes(bool ignore);
  // The slave answers for `unit` too, from the same registers and coils,
  // as a gateway in front of several devices does (or several devices on
  // one line).
  void Add_Unit(uint8_t unit);
  // One of its units stops answering, or answers again, while the others
  // answer: a device behind a gateway, or on a line, that fell silent.
  void Set_Unit_Silent(uint8_t unit, bool silent);
  // Modbus TCP: the slave's program stopped (its connection closes, new
  // ones are refused), or runs again on the same port. Returns once the
  // slave's thread has done it.
  void Refuse_Connections(bool refuse);

  // Every request, as its unit id, function and data.
  std::vector<std::vector<uint8_t>> Requests() const;
  // The bytes of every request as they arrived on the wire.
  std::vector<std::vector<uint8_t>> Wire_Requests() const;
  size_t Answers() const;

 private:
  struct Reply {
    Modbus_Spoil Spoil = Modbus_Spoil::None;
    std::chrono::milliseconds Delay{0};
    std::chrono::milliseconds Good_After{0};
    std::vector<uint8_t> Answer;  // from the unit id on, no CRC or MBAP
  };
  // Records one request, runs the hook and takes the spoil set for it.
  Reply Take(const std::vector<uint8_t>& body, const std::vector<uint8_t>& frame);
  void Run();
  void Serve_Rtu();
  void Serve_Tcp();
  // The answer PDU (from the unit id on, no CRC) to one request.
  std::vector<uint8_t> Answer_To(const std::vector<uint8_t>& request);
  bool Serves(uint8_t unit) const;
  void Write_Bytes(int fd, const std::vector<uint8_t>& bytes);
  bool Sleep(std::chrono::milliseconds d);

  const Modbus_Carrier carrier_;
  const uint8_t unit_;
  const int line_fd_;
  std::unique_ptr<LoopbackListener> listener_;
  uint16_t port_ = 0;
  // The listener opened again after a refusal (the first one is listener_).
  int relisten_fd_ = -1;
  bool refuse_ = false;
  bool listening_ = true;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<uint16_t, uint16_t> registers_;
  std::map<uint16_t, bool> coils_;
  Modbus_Spoil spoil_ = Modbus_Spoil::None;
  bool silent_ = false;
  bool ignore_writes_ = false;
  std::set<uint8_t> units_;
  std::set<uint8_t> silent_units_;
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds good_after_{0};
  std::function<void(const std::vector<uint8_t>&)> hook_;
  std::vector<std::vector<uint8_t>> requests_;
  std::vector<std::vector<uint8_t>> wire_;
  size_t answers_ = 0;
};

// CRC-16 of Modbus RTU, bit by bit as the protocol describes it.
uint16_t Modbus_Rtu_Crc(const std::vector<uint8_t>& bytes);

}  // namespace testing_support
