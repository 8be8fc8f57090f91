#pragma once
// The IEC 60870-5-101 master thread of one lower channel: on the channel
// thread frame it polls the channel's controllers in turn, has each request
// built, sends it, checks and decodes the answer, supervises failures, and
// takes the commands, clock and interrogation requests that the rest of the
// program leaves in the channel and controller records.
//
// This build carries serial lines with protocols 1 ("iec", unbalanced) and
// 100 ("iec_bal-d", balanced). A channel of another IEC protocol (GPRS,
// TCP, IEC 104) or a dial-up channel logs once that its transport is not
// available and stays idle until it is stopped; IEC 60870-5-103 devices
// and parameter transfers are logged as not available where they appear.
//
// The program creates one per channel and owns it:
//   Image_Status_Marks marks;                 // shared by all threads
//   Channel_Thread_Services services;
//   services.Gui = &gui_invoker;
//   services.Marks = &marks;
//   auto t = std::make_unique<comm_IEC_acq>(channel, 0, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <cstdint>

#include "concentrator/iec_master/iec_master_state.h"
#include "concentrator/serial/channel_thread.h"

namespace conc {

class comm_IEC_acq final : public Channel_Thread {
 public:
  comm_IEC_acq(uint8_t channel, uint8_t modem, Channel_Thread_Services services);
  ~comm_IEC_acq() override;

  // A channel this build can poll: protocol 1 or 100, not a dial-up port.
  static bool Serves(const TChannelRec& channel, uint8_t modem);

  // Requests of the GUI thread (the main cycle and the thread set).
  void Request_Reinitialisation() { state_.Reinit_Channel = 1; }
  void Request_Clock_Sync(uint8_t slot) {
    if (slot >= 1 && slot <= Max_Controllers) state_.Clock_Request[slot] = 1;
  }

  void Request_General_Interrogation(uint8_t slot) {
    if (slot >= 1 && slot <= Max_Controllers) state_.Gi_Request[slot] = 1;
  }

  // The work state; read by tests after Stop().
  const Iec_Master_State& Work() const { return state_; }

  // Counts a rejected or missing answer; Step_Receive decides whether it
  // counts against the controller.
  void Exchange_Failed(uint8_t slot) override;

 protected:
  void Main_Loop() override;
  void Reset_Protocol_State(bool keep) override;

 private:
  void Idle_Without_Transport();
  void Plan_Requests();
  void Start_Pending_Command();
  void Step_Send();
  void Step_Receive();
  void Step_Next_Controller();
  bool Idle_Pause();
  void Standby_Pass();

  Iec_Master_State state_;
  int32_t loop_step_ = 0;
  bool sent_ = false;
  bool renew_ = false;
  bool was_active_ = true;
};

}  // namespace conc
