#pragma once
// Sarvo RTUs played on the device side of a serial line (a pseudo-terminal
// master), written from the protocol's description alone and not from the
// concentrator's own Sarvo module: each RTU answers at its station address
// the requests of a Sarvo master with 0x55 and, for reads, its answer
// frame (wire address = station - 1, command, data, 8-bit sum), by the
// answer lengths of its kind. Tests script what each RTU holds, make it
// misbehave (no acknowledge, an answer of another station, a bad sum, a
// wrong echo) and read back every frame the master sent, acknowledges
// included.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

using Sarvo_Bytes = std::vector<uint8_t>;

struct Sarvo_Rtu_Holds {
  int Kind = 5;
  Sarvo_Bytes Status;                  // data bytes, as many as the kind answers
  Sarvo_Bytes Analog_Bytes;            // one-byte values (24, 16 or 16 per group)
  std::vector<uint16_t> Analog_Words;  // 24 two-byte values
  std::array<uint32_t, 24> Counters{}; // blocks 0x17, 0x18, 0x19
  std::array<uint16_t, 2> Increments{};
  std::vector<std::array<uint8_t, 10>> Events;  // newest first
};

enum class Sarvo_Fault : uint8_t {
  None,
  No_Acknowledge,   // the answer without the 0x55 before it
  Foreign_Station,  // the answer carries another wire address
  Bad_Sum,
  Wrong_Echo,       // the select comes back with another command byte
  Silent,
  // The RTU answers its polls but neither answers nor carries out a
  // command: its select and execute (Ignores_Commands), or only its
  // execute, after an answered select (Ignores_Execute).
  Ignores_Commands,
  Ignores_Execute,
};

class Scripted_Sarvo_Peer {
 public:
  explicit Scripted_Sarvo_Peer(int fd);
  ~Scripted_Sarvo_Peer();
  Scripted_Sarvo_Peer(const Scripted_Sarvo_Peer&) = delete;
  Scripted_Sarvo_Peer& operator=(const Scripted_Sarvo_Peer&) = delete;

  void Add_Rtu(int station, const Sarvo_Rtu_Holds& holds);
  void Start();
  void Stop();

  void Set_Fault(int station, Sarvo_Fault fault);
  void Set_Holds(int station, const Sarvo_Rtu_Holds& holds);

  // Every frame the master sent, in order (0x55 alone as a one-byte frame;
  // a radio trailer FF FF as its own entry when `keep_trailers`).
  std::vector<Sarvo_Bytes> Frames() const;
  void Clear_Frames();
  // The clock parts set per station: command (0xF1..0xF6) to BCD value.
  std::map<uint8_t, uint8_t> Clock_Parts(int station) const;
  // Commands executed per station, in order.
  std::vector<uint8_t> Executed(int station) const;

 private:
  struct Rtu {
    Sarvo_Rtu_Holds Holds;
    Sarvo_Fault Fault = Sarvo_Fault::None;
    size_t Event_Pointer = 0;
    uint8_t Selected = 0;
    std::map<uint8_t, uint8_t> Clock;
    std::vector<uint8_t> Executed;
  };
  void Run();
  bool Read_Byte(uint8_t& b, std::chrono::milliseconds limit);
  void Serve(const Sarvo_Bytes& request);
  void Send(const Sarvo_Bytes& bytes);
  Sarvo_Bytes Answer(Rtu& rtu, uint8_t wire, uint8_t command, uint8_t data);

  int fd_;
  mutable std::mutex mutex_;
  std::map<int, Rtu> rtus_;
  std::vector<Sarvo_Bytes> frames_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace testing_support
