#pragma once
// Courier protection relays played on the device side of a serial line (a
// pseudo-terminal master, or any tty), written from the protocol's
// description alone: each relay answers at its own link address the
// requests a Courier master sends in FT1.2 frames (link reset, status
// poll, event fetch and accept, cell read, control write) and takes the
// broadcasts (status poll, time set) without answering. Tests script what
// each relay holds (the item of each cell, its status octet, events to
// deliver), make it silent, have it answer one request with bytes of
// their own, and read back every frame the master sent.

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testing_support {

using Courier_Bytes = std::vector<uint8_t>;

// One request as a relay (or every relay, for a broadcast) received it.
struct Courier_Request_Seen {
  Courier_Bytes Frame;  // as sent, without a radio suffix
  uint8_t Control = 0;
  uint16_t Address = 0;  // the two address octets, low first
  bool Broadcast = false;
  Courier_Bytes Data;  // the octets after the address
  bool Link_Reset() const { return Data.empty() && (Control & 0x0F) == 0; }
  bool Short(uint8_t code) const { return Data.size() == 2 && Data[0] == 0x05 && Data[1] == code; }
  bool Cell_Read() const { return !Data.empty() && Data[0] == 0x07 && Data.size() % 4 == 0 && Data[1] == 0x14; }
  bool Control_Write() const { return Data.size() == 7 && Data[0] == 0x07 && Data[1] == 0x1C; }
  bool Time_Set() const { return Data.size() == 11 && Data[0] == 0x05 && Data[1] == 0x45; }
  std::vector<uint16_t> Cells() const;
};

// Items as a relay writes them: head octet (type | length, or type with a
// length octet after it for longer data), then the data.
Courier_Bytes Courier_Item(uint8_t type, const Courier_Bytes& data);
// An event group: kind, length and the nested items.
Courier_Bytes Courier_Event_Group(uint8_t kind, const Courier_Bytes& nested);
// Items one after the other, as an answer or a group carries them.
Courier_Bytes Courier_Joined(std::initializer_list<Courier_Bytes> items);
// The value items the tests script most: a float (type 0x34), an unsigned
// 16-bit number (0x24), a 32-bit flags word (0x20), low octets first; and
// a cell reference (0x44).
Courier_Bytes Courier_Float_Item(float value);
Courier_Bytes Courier_Unsigned_Item(uint16_t value);
Courier_Bytes Courier_Flags_Item(uint32_t word);
Courier_Bytes Courier_Cell_Item(uint16_t cell);

class Scripted_Courier_Slave {
 public:
  explicit Scripted_Courier_Slave(int fd);
  ~Scripted_Courier_Slave();
  Scripted_Courier_Slave(const Scripted_Courier_Slave&) = delete;
  Scripted_Courier_Slave& operator=(const Scripted_Courier_Slave&) = delete;

  // A relay at link address `address` whose answers carry `address_length`
  // address octets. Before Start.
  void Add_Relay(uint32_t address, uint8_t address_length = 1);
  void Start();
  void Stop();

  // The item a cell read of `cell` gets; a cell without one gets a value
  // of another kind (48).
  void Set_Cell(uint32_t relay, uint16_t cell, Courier_Bytes item);
  // The status octet every answer ends with (bit 3 busy, bit 5 events).
  void Set_Status(uint32_t relay, uint8_t status);
  // Delivered (with the status) to the next event fetch; the accept
  // removes it, and the events-waiting bit is set while one is queued.
  void Queue_Event(uint32_t relay, Courier_Bytes group);
  // Busy (status bit 3) for the next `answers` answers, then free again.
  void Busy_For(uint32_t relay, int answers);
  void Set_Silent(uint32_t relay, bool silent);
  // The line loses every control write to the relay while set: the relay
  // neither carries it out nor answers it; other requests are answered.
  void Lose_Control_Writes(uint32_t relay, bool lose);
  // Answers the next n requests, then falls silent.
  void Fall_Silent_After(uint32_t relay, int answers);
  // The next request to the relay is answered with these bytes instead.
  void Answer_Next_With(uint32_t relay, Courier_Bytes raw);
  // The same for the next cell read.
  void Answer_Next_Cell_Read_With(uint32_t relay, Courier_Bytes raw);
  // Runs for every frame received, on the relays' thread, before the
  // answer.
  void On_Request(std::function<void(const Courier_Request_Seen&)> hook);

  std::vector<Courier_Request_Seen> Requests() const;
  std::vector<Courier_Request_Seen> Requests_To(uint32_t relay) const;
  size_t Request_Count() const;
  // Octets on the line that belonged to no whole frame.
  size_t Broken_Octets() const;

 private:
  struct Relay {
    uint32_t Address = 0;
    uint8_t Address_Length = 1;
    std::map<uint16_t, Courier_Bytes> Cells;
    uint8_t Status = 0;
    int Busy_Answers = 0;
    std::deque<Courier_Bytes> Events;
    bool Silent = false;
    bool Lose_Writes = false;
    int Answers_Left = -1;  // -1: no such script
    std::optional<Courier_Bytes> Raw_Next;
    std::optional<Courier_Bytes> Raw_Cell_Read;
  };

  void Run(std::stop_token stop);
  void Take_Frames();
  void Handle(const Courier_Request_Seen& r);
  Relay* Find(uint16_t address);
  Courier_Bytes Status_Item(Relay& relay);
  void Send_Short(const Relay& relay);
  void Send_User_Data(const Relay& relay, const Courier_Bytes& items);
  void Write(const Courier_Bytes& bytes);

  int fd_;
  mutable std::mutex mutex_;
  std::vector<Relay> relays_;
  std::vector<Courier_Request_Seen> requests_;
  std::function<void(const Courier_Request_Seen&)> hook_;
  Courier_Bytes rx_;
  size_t broken_ = 0;
  std::jthread thread_;
};

}  // namespace testing_support
