#pragma once
// DNP3 outstations played on the device side of a serial line (a
// pseudo-terminal master), written from the protocol's description alone
// and sharing no code with the master: its own check (computed bit by
// bit), frame builder, segmenting and fragment layout. Each outstation
// answers at its own link address: link reset and link status, READ of
// class 0 with the object sections the test scripts, READ of 16-bit analog
// inputs in the 16-octet records of meters in object-read mode, WRITE,
// SELECT, OPERATE and DIRECT OPERATE of control relay output blocks, and
// takes the master's confirmations. After a restart its answers carry the
// device-restart indication (IIN1.7) until the master writes internal
// indication 7 to 0. Tests make it silent, split its
// answers into fragments, put unsolicited responses before an answer,
// replace an answer by raw octets, and read back every frame in both
// directions (for tshark).

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testing_support {

using Dnp_Bytes = std::vector<uint8_t>;

// One frame a station received or sent.
struct Dnp_Frame_Seen {
  bool From_Master = true;
  Dnp_Bytes Frame;   // as on the line
  uint8_t Control = 0;
  uint16_t Destination = 0;
  uint16_t Source = 0;
  Dnp_Bytes App;     // the application fragment of a user-data frame (one segment), else empty
  uint8_t Link_Function() const { return Control & 0x0F; }
  // The application function code, or -1 when the frame carries none.
  int App_Function() const { return App.size() >= 2 ? App[1] : -1; }
};

// The outstation's own check, for frames that tests build by hand.
uint16_t Dnp_Check(const Dnp_Bytes& bytes, size_t from, size_t to);
// A link frame with the checks in place: 05 64 LEN CTRL DEST SRC ...
Dnp_Bytes Dnp_Link_Frame(uint8_t control, uint16_t destination, uint16_t source, const Dnp_Bytes& user_data);

class Scripted_Dnp3_Outstation {
 public:
  explicit Scripted_Dnp3_Outstation(int fd);
  ~Scripted_Dnp3_Outstation();
  Scripted_Dnp3_Outstation(const Scripted_Dnp3_Outstation&) = delete;
  Scripted_Dnp3_Outstation& operator=(const Scripted_Dnp3_Outstation&) = delete;

  // Before Start.
  void Add_Station(uint16_t address);
  void Start();
  void Stop();

  // The object sections of a class 0 answer, each as it goes on the wire
  // (group, variation, qualifier, range, points).
  void Set_Class0(uint16_t station, std::vector<Dnp_Bytes> sections);
  // Sections per fragment: an answer of more sections goes in several
  // fragments, each asking for a confirmation before the next.
  void Set_Sections_Per_Fragment(uint16_t station, size_t sections);
  // A record of the object-read mode; a read beyond the highest record
  // index is answered with IIN2 parameter error and no objects.
  void Set_Record(uint16_t station, uint16_t index, int32_t value, uint8_t decimals);
  // The status a control function (3, 4, 5) is answered with.
  void Set_Control_Status(uint16_t station, uint8_t function, uint8_t status);
  void Set_Silent(uint16_t station, bool silent);
  // The station takes SELECT, OPERATE and DIRECT OPERATE (its link layer
  // still acknowledges them) and neither carries them out nor answers
  // them, while it answers everything else.
  void Ignore_Controls(uint16_t station, bool ignore);
  // The station restarts: IIN1.7 is set in its answers until the master
  // clears it, or for good when `clears` is false (a station that ignores
  // the write); with `answers_write` false the write gets no answer.
  void Restart(uint16_t station, bool clears = true, bool answers_write = true);
  // An unsolicited response goes out before the next answer.
  void Send_Unsolicited_Before_Next_Answer(uint16_t station, bool confirm_wanted);
  // The next user-data answer is sent as confirmed user data.
  void Send_Next_Answer_Confirmed(uint16_t station);
  // The next answer to a user-data request is these octets instead.
  void Answer_Next_With(uint16_t station, Dnp_Bytes raw);

  std::vector<Dnp_Frame_Seen> Frames() const;  // both directions, in line order
  std::vector<Dnp_Frame_Seen> Requests() const;  // from the master only
  size_t Broken_Octets() const;

 private:
  struct Station {
    uint16_t Address = 0;
    std::vector<Dnp_Bytes> Class0;
    size_t Sections_Per_Fragment = 0;  // 0: one fragment
    std::map<uint16_t, std::pair<int32_t, uint8_t>> Records;
    std::map<uint8_t, uint8_t> Control_Status;
    bool Silent = false;
    bool Ignore_Controls = false;
    uint8_t Iin1 = 0;
    bool Restart_Clears = true;
    bool Restart_Write_Answered = true;
    std::optional<bool> Unsolicited;
    bool Confirmed_Next = false;
    uint8_t Fcb = 0;
    std::optional<Dnp_Bytes> Raw_Next;
    uint8_t Transport_Sequence = 0;
    uint8_t Unsolicited_Sequence = 0;
    // Fragments of a multi-fragment answer waiting for the master's confirmation.
    std::deque<Dnp_Bytes> Waiting;
    uint16_t Master = 0;
  };

  void Run(std::stop_token stop);
  void Take_Frames();
  void Handle(const Dnp_Frame_Seen& f);
  void Answer_Application(Station& s, const Dnp_Frame_Seen& f);
  void Send_Fragment(Station& s, const Dnp_Bytes& fragment);
  void Send_Frame(Station& s, uint8_t control, const Dnp_Bytes& user_data);
  Station* Find(uint16_t address);
  template <class F>
  void Edit(uint16_t station, F change) {
    std::lock_guard lock(mutex_);
    if (Station* s = Find(station)) change(*s);
  }
  void Write(const Dnp_Bytes& bytes);

  int fd_;
  mutable std::mutex mutex_;
  std::vector<Station> stations_;
  std::vector<Dnp_Frame_Seen> frames_;
  Dnp_Bytes rx_;
  size_t broken_ = 0;
  std::jthread thread_;
};

}  // namespace testing_support
