#pragma once
// The DNP3 master thread of one lower channel (protocol 4, "dnp"): on the
// channel thread frame and its serial transport it polls the outstations
// (meters, feeder units, relays) of its line in turn through the DNP3
// layers of dnp3/, stores their binary and double-bit inputs (and the
// events of both, with their own times), analog inputs, counters and
// analog output states into the process image (each with the quality its
// flags give), writes the day/night tariff to meters in object-read mode,
// clears an outstation's restart indication once and logs the restart,
// carries out the binary commands handed to the channel as select/operate
// or direct operate, and supervises the outstations: one failed exchange
// per visit, a controller failed after allowed_comm_err of them in a row
// (status points and objects, error count, its objects marked not
// topical), restored by the next good one, and with every controller
// failed the port re-opened.
//
// The main loop runs in states: 0 start, 1 poll one controller, 2 tariff
// write, 3 wait the channel's Delay, 6 command. A controller of Prot_Ver 1
// (object-read mode) is read in blocks of 96 of its 16-octet records up to
// its highest index (ASDU_Addr_Len); Prot_Ver 2 commands paired points
// (ON and OFF are two points, both pulsed on); any other is polled by a
// class 0 read.
//
// The program creates one per channel and owns it:
//   auto t = std::make_unique<comm_DNP_acq>(channel, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/codecs/dnp3/dnp3_master.h"
#include "concentrator/field_protocols/dnp_points.h"
#include "concentrator/image/controller_commands.h"

namespace conc {

// The quality a point came with (Quality_Invalid, ...).
struct Dnp_Point_Quality {
  uint16_t Bits = 0;
};

// The steps of the DNP3 acquisition loop; State() gives the number.
enum class Dnp_Step : int32_t {
  Start = 0,    // the loop begins: a poll first
  Poll = 1,     // the next controller's poll
  Tariff = 2,   // a tariff write due to the polled controller
  Pause = 3,    // the channel's pause at the end of a round
  Command = 6,  // the command taken from the channel
};

class comm_DNP_acq final : public Channel_Thread {
 public:
  comm_DNP_acq(uint8_t channel, Channel_Thread_Services services);
  ~comm_DNP_acq() override;

  // ---- the routines of the loop, public for the tests that drive them
  // on a thread that is not started.
  // The own address, the outstation addresses and the tariff objects from
  // the configuration (the thread start does it); logs what it leaves out.
  void Read_Configuration();
  uint16_t Own_Address() const { return master_->Own_Address(); }
  bool Polled(uint8_t k) const { return k >= 1 && k <= Max_Controllers && polled_[k]; }
  // The answer of a read of controller slot k into the image, through the
  // thread's value sink in one batch.
  void Parse_Response(const dnp3::Dnp3_Read_Result& r, uint8_t k);
  // A point's record for the thread's batch: the object of the key found
  // by source. A binary or double-bit input (or its event) goes in with
  // its flags' quality, an event with its own time where it has one.
  void Store_Binary_Inputs(int32_t object, const Dnp_Point& point);
  void Store_Analog_Inputs(int32_t object, double raw, Dnp_Point_Quality quality = {});
  void Store_Analog_Record(int32_t object, std::span<const uint8_t> record);
  void Store_Counter(int32_t object, double raw, Dnp_Point_Quality quality = {});
  // The object of a DNP routing with this type (30: any command type),
  // controller number and point index; 0 when there is none.
  static int32_t Find_Object(uint8_t type, int16_t controller, int32_t index);
  // The object a binary input (BI, BI_SGL) or a double-bit input (BI_DBL)
  // of this controller number and index fills; 0 when there is none.
  static int32_t Find_Binary_Object(Dnp_Point_Kind kind, int16_t controller, int32_t index);
  // The tariff words for controller slot k now; empty when it has nothing
  // to write. `start` gets the first index.
  std::vector<uint8_t> Prepare_Tariff_Write(uint8_t k, uint16_t& start);
  void Take_Command();
  // One poll of the next controller: link set-up, read, store, and the
  // clearing of a restart the answer showed.
  void Poll_Step();
  void Check_Channel_Failure(uint8_t k);
  void Update_Controller_State(uint8_t k);
  int32_t State() const { return static_cast<int32_t>(state_); }
  uint16_t Read_Start() const { return read_start_; }

 protected:
  void Main_Loop() override;
  void Before_Open() override;
  void Reset_Protocol_State(bool keep) override;
  void Channel_Terminated() override;

 private:
  class Line;
  void Tariff_Step();
  void Command_Step();
  // The next polled controller after `k` (of Prot_Ver 1 only, with
  // meters_only), wrapping; 0 when there is none.
  uint8_t Next_Controller(uint8_t k, bool meters_only) const;
  uint16_t Highest_Index(uint8_t k) const;
  uint16_t Address(uint8_t k) const { return static_cast<uint16_t>(Controller(k).Link_Addr & 0xFFFF); }
  const TControllerRec& Controller(uint8_t k) const { return Channels[Current_Channel()].Controllers[k]; }
  TControllerRec& Controller(uint8_t k) { return Channel_Thread::Controller(k); }
  // After an answer of controller slot k: a device restart (IIN1.7) is
  // logged and cleared once; a write the outstation leaves unanswered is
  // tried again at most once a minute while the polls go on.
  void Clear_Restart(uint8_t k, uint8_t iin1);
  void Command_Succeeded(bool ok);
  void End_Command(int16_t result, TCommandEnd reason);
  void Log_Bad_Input(std::string_view text);

  std::unique_ptr<Line> line_;
  std::unique_ptr<dnp3::Dnp3_Master> master_;
  Dnp_Step state_ = Dnp_Step::Start;
  bool reopened_ = false;
  uint8_t poll_controller_ = 0;
  uint8_t tariff_controller_ = 0;
  uint16_t read_start_ = 0;
  std::array<bool, Max_Controllers + 1> polled_{};
  std::array<bool, Max_Controllers + 1> link_up_{};
  std::array<bool, Max_Controllers + 1> contact_seen_{};
  std::array<uint8_t, Max_Controllers + 1> failures_{};
  // Where each controller's restart stands: the bit not seen, seen and
  // logged, written without an answer, or cleared by the write.
  enum class Restart_Mark : uint8_t { None, Seen, Unanswered, Cleared };
  std::array<Restart_Mark, Max_Controllers + 1> restart_{};
  // When each controller's restart was last written.
  std::array<std::chrono::steady_clock::time_point, Max_Controllers + 1> restart_written_{};
  // The first tariff object (AO_T) of each controller, 0: none.
  std::array<int32_t, Max_Controllers + 1> tariff_object_{};
  // The command in progress.
  uint8_t command_controller_ = 0;
  int16_t command_pending_ = 0;
  uint16_t command_index_ = 0;   // the point the block goes to
  uint16_t command_object_ = 0;  // the command object's point index
  int16_t command_value_ = 0;
  int16_t command_ticket_ = 0;  // the command's answer slot
  // When each bad-input text was last written.
  std::map<std::string, std::chrono::steady_clock::time_point> bad_input_logged_;
};

}  // namespace conc
