#pragma once
// The Modbus master thread of one lower channel: RTU on a serial line
// (protocol 5, "modbus"), the same RTU frames over a TCP connection (151,
// "modbus_nw") and Modbus TCP (152, "modbus_tcp"). It polls every in-use
// controller by the polling plan of its Modbus variant (Prot_Ver), hands
// each good answer to the decoders, writes the operators' commands, writes
// the day/night tariff into meters each minute, sets the clock of variant-12
// devices and supervises the controllers (states, status objects, Sarvo
// points, a port re-open after repeated failures). It writes no log lines
// while it runs; a variant without a polling plan is said by the load of
// the controller table.
//
// The program creates one per channel and owns it:
//   auto t = std::make_unique<comm_MODB_acq>(channel, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/codecs/modbus/modbus_frames.h"
#include "concentrator/codecs/modbus/modbus_plans.h"
#include "concentrator/image/controller_commands.h"

namespace conc {

class Tcp_Client_Transport;

// The registers block `block` of a plan reads, as they are counted in the
// objects' addresses (variant 4 sends the start less one).
struct Modbus_Block_Range {
  uint16_t Start = 0;
  uint16_t Count = 0;
};
Modbus_Block_Range Block_Range_Of(const modbus::Modbus_Plan& plan, int16_t variant, uint16_t block);

// What a controller's Fault_Bits say on the Modbus master: the objects of
// a request are marked invalid (its first failed answer, or the
// controller's declared failure) until its next good answer.
inline constexpr uint8_t Modbus_Bits_Marked = 0x01;  // the bit request's
// Bits 1..5: register blocks 0..4 (Modbus_Block_Marked(block)).
constexpr uint8_t Modbus_Block_Marked(uint16_t block) { return static_cast<uint8_t>(1u << (1 + std::min<uint16_t>(block, 4))); }
// The blocks past the fifth of a meter, marked together by a declared
// failure (a failed answer of theirs marks nothing).
inline constexpr uint8_t Modbus_Later_Blocks_Marked = 0x40;

// The steps of the Modbus master's loop; Step() gives the number.
enum class Modbus_Step : int32_t {
  Start = 0,                       // a round begins (a failed pulse reset first)
  Poll_Request = 4,                // the read request of the next block
  Poll_Answer = 5,                 // its answer
  Tariff_Next_Controller = 6,      // the tariff write to the next tariff controller
  Tariff_Next_Object = 7,          // the next tariff object of the same controller
  Command_Write = 16,              // the command's write
  Pulse_Reset = 18,                // the write that ends a variant-3 pulse
  Clock_Write = 26,                // the clock write
  Nothing_To_Poll = 111,           // no controller to poll: the pass must not spin
  Bit_Request = 204,               // the read request of the bits
  Bit_Answer = 205,                // its answer
  Round_End = 206,                 // the exchange is over: the next round
  Pause_Between_Controllers = 207, // the pause before the next controller
};

class comm_MODB_acq final : public Channel_Thread {
 public:
  comm_MODB_acq(uint8_t channel, Channel_Thread_Services services);
  ~comm_MODB_acq() override;

  // ---- the routines of the loop, public for the tests that drive them
  // on a thread that is not started.
  const modbus::Modbus_Plan& Plan(uint8_t k) const { return plans_[k]; }
  int32_t Step() const { return static_cast<int32_t>(step_); }
  void Run_Step();
  void Start_Pending_Command();
  // The commands the take answered "failed" at once, one log line each.
  void Log_Refused_Commands(const TCommandTake& take);
  // Ends the command of controller `k` with its device's answer.
  void End_Command(uint8_t k, int16_t result, TCommandEnd reason);
  void Check_Channel_Failure(uint8_t k, bool forced);
  void Update_Controller_State(uint8_t k);
  // The tariff value for controller k now: 0 none, 1 day, 2 night.
  uint8_t Tariff_Value(uint8_t k) const;
  uint8_t Failed_Exchanges_Of(uint8_t k) const { return fails_[k].load(); }
  // One exchange: sends `r` and reads its answer into the controller's
  // buffer; the answer from the unit id on, without CRC, or empty.
  std::span<const uint8_t> Exchange(const modbus::Request& r, uint8_t k);
  modbus::Answer_Fault Last_Fault() const { return last_fault_; }

 protected:
  void Main_Loop() override;
  void Reset_Protocol_State(bool keep) override;
  void Channel_Terminated() override;

 private:
  bool Is_Tcp() const;
  void Head_Of_Round();
  // Every controller's request that starts a variant-12 device's clock write.
  void Ask_Clock_Writes();
  void Poll_Request();
  void Poll_Answer();
  void Bit_Request();
  void Bit_Answer();
  void Pause_Between_Controllers();
  void Tariff_Step(bool next_controller);
  void Command_Write();
  void Pulse_Reset();
  void Clock_Write();
  void Failed_Serial_Pause(uint8_t k);
  // What a failed exchange of controller k says of its TCP connection,
  // the one path of every device of the channel: whether every request of
  // each is to be marked, and whether the failure is a failed exchange of
  // each, at least the `At_Least`th in a row.
  struct Connection_Failure {
    bool Mark_All = false;
    bool Count_All = false;
    uint16_t At_Least = 0;
  };
  Connection_Failure Judge_Connection(uint8_t k);
  // An answer came on the connection (a good one or not).
  void Note_Heard();
  // One failed exchange of controller k, its count at least `at_least`;
  // true when k is at its failure limit (or `forced`) and so declared
  // failed.
  bool Count_Failed_Exchange(uint8_t k, bool forced, uint16_t at_least);
  // A controller declared failed, or its TCP connection lost: every object
  // of it is marked, whatever request reads it, not only those of the
  // requests that failed so far (a lost connection fails the others'
  // requests only in their turn).
  void Mark_Every_Request(uint8_t k);
  bool Send(const modbus::Request& r, uint8_t k);
  std::span<const uint8_t> Receive(const modbus::Request& r, uint8_t k);
  // A Modbus TCP read of exactly into.size() bytes, each wait `factor`
  // times `ip_timeout`.
  Receive_Result Receive_Tcp(std::span<uint8_t> into, uint8_t k, uint32_t factor);
  Tcp_Client_Transport* Tcp();
  // What is left of the RTU silent interval since the last octet received
  // (0 on a TCP carrier).
  std::chrono::milliseconds Silent_Interval_Left() const;
  void Empty_Input();
  TControllerRec& Ctl(uint8_t k) { return Controller(k); }
  const TControllerRec& Ctl(uint8_t k) const { return Channels[Current_Channel()].Controllers[k]; }
  int16_t Variant(uint8_t k) const { return Ctl(k).Prot_Ver.load(); }
  uint8_t Unit(uint8_t k) const { return static_cast<uint8_t>(Ctl(k).Link_Addr & 0xFF); }

  std::array<modbus::Modbus_Plan, Max_Controllers + 1> plans_{};
  // Counted by the thread; Shared, as the supervision tests read it while
  // the thread runs.
  std::array<Shared<uint8_t>, Max_Controllers + 1> fails_{};
  std::array<uint16_t, Max_Controllers + 1> transactions_{};
  std::array<std::array<uint8_t, modbus::Answer_Buffer_Size>, Max_Controllers + 1> answers_{};
  Modbus_Step step_ = Modbus_Step::Start;
  uint8_t k_ = 1;
  uint8_t poll_ = 0;
  uint16_t block_ = 0;
  uint16_t last_block_ = 0;
  uint16_t start_ = 0;
  uint16_t count_ = 0;
  int last_minute_ = -1;
  bool reopened_ = false;
  // When the last octet of an answer came on the serial line.
  std::optional<std::chrono::steady_clock::time_point> last_byte_in_;
  bool keep_states_ = false;  // the open under way is a re-open
  modbus::Answer_Fault last_fault_ = modbus::Answer_Fault::None;
  // The last request sent: its controller, function and address.
  uint32_t sent_request_ = 0;
  // Modbus TCP: the answers heard on the connection (an exception is one
  // too), and the requests that went unanswered with that count then. A
  // request unanswered again after the slave has answered others is
  // silent alone (a gateway's dead unit, a range a device does not
  // serve): no sign of the connection.
  uint32_t heard_ = 0;
  std::map<uint32_t, uint32_t> unanswered_;
  // The other unanswered requests in a row, the device of the first, and
  // whether they are of more than one device: only then is the silence
  // the connection's for certain, not one device's behind it.
  uint16_t silent_run_ = 0;
  uint8_t silent_run_device_ = 0;
  bool silent_run_spans_ = false;
  // The command in progress.
  uint8_t cmd_k_ = 0;
  uint8_t cmd_class_ = 0;
  uint8_t cmd_kind_ = 0;
  int16_t cmd_ticket_ = 0;  // the command's answer slot
  // The command's fields as taken: once its time ran out they are the
  // next requester's.
  int32_t cmd_address_ = 0;
  int16_t cmd_value_ = 0;
  int32_t cmd_qualifier_ = 0;
  uint16_t cmd_address_sent_ = 0;
  uint16_t cmd_value_sent_ = 0;
  bool after_command_ = false;
  uint16_t after_command_count_ = 0;
  bool pulse_pending_ = false;  // a variant-3 pulse reset still owed
  uint8_t pulse_k_ = 0;
  uint16_t pulse_address_ = 0;
  // Tariff.
  uint8_t tariff_value_ = 0;
  int32_t tariff_object_ = 0;
};

}  // namespace conc
