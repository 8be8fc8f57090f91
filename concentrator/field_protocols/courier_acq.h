#pragma once
// The Courier master thread of one lower channel (protocol 3, "iec_cour"):
// on the channel thread frame it polls the protection relays of its serial
// line in turn with Courier requests in FT1.2 frames (courier_frames.h),
// checks each answer and decodes its items into the process image
// (courier_decode.h), broadcasts the time at start and at every clock
// synchronisation, writes the switching commands handed to the channel,
// and supervises the relays: a relay that fails allowed_comm_err exchanges
// in a row is failed (status points and objects, error count, its objects
// marked not topical), the next good answer restores it, and with every
// relay failed the port is re-opened.
//
// One request is outstanding at a time. The master's own state (per slot:
// the request, FCB, poll step, the relay's busy and event flags, the cells
// of its last cell read) is the thread's alone. The configuration is read
// once at the start: each relay's cell objects in table order, so that a
// cell read costs the same in an image of a thousand objects as in one of
// a hundred thousand. A relay whose link address does not fit its length,
// and an object whose cell does not fit 16 bits, are logged once and not
// requested.
//
// The program creates one per channel and owns it:
//   auto t = std::make_unique<comm_COUR_acq>(channel, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/poll_loop.h"
#include "concentrator/field_protocols/courier_decode.h"
#include "concentrator/field_protocols/courier_frames.h"
#include "concentrator/image/controller_commands.h"

namespace conc {

class comm_COUR_acq final : public Channel_Thread, private Poll_Loop_Steps {
 public:
  comm_COUR_acq(uint8_t channel, Channel_Thread_Services services);
  ~comm_COUR_acq() override;

  // The work state of a slot 0..32; read by tests after Stop().
  const Courier_Slot& Slot(uint8_t k) const { return slots_[k]; }
  // Whether the relay of a slot is polled (in use, with an address that
  // fits its length).
  bool Polled(uint8_t k) const { return k >= 1 && k <= Max_Controllers && polled_[k]; }

  // ---- the routines of the loop, public for the tests that drive them
  // on a thread that is not started.
  // The relays' addresses and cell objects from the configuration (the
  // thread start does it); logs what it leaves out.
  void Read_Configuration();
  uint8_t First_Used_Controller() const;
  uint8_t Next_Used_Controller(uint8_t k) const;
  // Chooses and builds the next request into the slot of the controller
  // it goes to, which becomes Current_Controller; returns its length.
  size_t Build_Next_Request();
  void Take_Command_Request();
  // A failed exchange of the current controller, and a good answer.
  void Check_Channel_Failure();
  void Update_Controller_State();
  // A whole answer of the current controller: true when it is good; a
  // good answer's items are decoded.
  bool Check_Answer(std::span<const uint8_t> frame);

  Courier_Slot& Work_Slot(uint8_t k) { return slots_[k]; }
  bool Advance() const { return advance_; }

 protected:
  void Main_Loop() override;
  void Before_Open() override;
  void Reset_Protocol_State(bool keep) override;

 private:
  void Reset_Slots();
  void Step_Send() override;
  void Step_Receive() override;
  void Step_After_Exchange() override;
  bool Step_No_Controller() override;
  bool Send_Request(uint8_t k);
  // The requests by the rule that chose them (Build_Next_Request).
  std::optional<size_t> Time_Set_Request(uint8_t k);
  size_t Command_Request(Courier_Slot& s);
  size_t Busy_Status_Poll(Courier_Slot& s);
  size_t Sequence_Request(uint8_t k);
  size_t Cell_Request(uint8_t k);
  bool Command_Stands();
  void End_Command(int16_t result, TCommandEnd reason);
  void Withdraw_Unanswered_Write();
  int16_t Find_Controller_By_Address(uint32_t address) const;
  void Process_User_Data(std::span<const uint8_t> user_data);
  void Log_Bad_Input(std::string_view text);

  std::array<Courier_Slot, Max_Controllers + 1> slots_{};
  std::array<bool, Max_Controllers + 1> polled_{};
  // Each polled relay's cell objects' cells, in table order.
  std::array<std::vector<uint16_t>, Max_Controllers + 1> cells_{};
  std::array<uint8_t, Ft12_Max_Frame> answer_{};  // the largest frame: 68 L L 68, L = 255, CS, 16
  Courier_Decoder decoder_;
  Poll_Step state_ = Poll_Step::Start;
  bool restart_ = false;
  bool advance_ = false;
  uint8_t saved_controller_ = 0;
  // The command in progress: its controller, step and the step last taken,
  // and the data taken over with it.
  uint8_t command_controller_ = 0;
  uint8_t command_step_ = 0;
  uint8_t last_command_step_ = 0;
  int32_t command_address_ = 0;
  int16_t command_value_ = 0;
  int16_t command_ticket_ = 0;  // the command's answer slot
  // The control write is built and waits for its relay's reply, which
  // alone confirms the command.
  bool write_awaits_reply_ = false;
};

}  // namespace conc
