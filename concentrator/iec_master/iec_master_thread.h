#pragma once
// The IEC 60870-5-101 master thread of one lower channel: on the channel
// thread frame it polls the channel's controllers in turn, has each request
// built, sends it, checks and decodes the answer, supervises failures, and
// takes the commands, clock and interrogation requests that the rest of the
// program leaves in the channel and controller records.
//
// It serves serial lines (protocols 1 "iec", unbalanced, and 100
// "iec_bal-d", balanced), IEC 101 frames over GPRS (11, 12) and over TCP
// (121, 122), and IEC 104 stations over TCP (121 with controller 1 of
// version 104) and over GPRS (14). A dial-up channel logs once that its
// transport is not available and stays idle until it is stopped; IEC
// 60870-5-103 devices and parameter transfers are logged as not available
// where they appear.
//
// The network links are transports of the thread frame; Iec_Master_Transports
// gives the frame's Make_Transport what this class needs.
//
// The program creates one per channel and owns it:
//   Image_Status_Marks marks;                 // shared by all threads
//   Channel_Thread_Services services;
//   services.Gui = &gui_invoker;
//   services.Marks = &marks;
//   auto t = std::make_unique<comm_IEC_acq>(channel, 0, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/modem.h"
#include "concentrator/channels/poll_loop.h"
#include "concentrator/codecs/iec/asdu.h"
#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

class comm_IEC_acq final : public Channel_Thread, private Poll_Loop_Steps {
 public:
  comm_IEC_acq(uint8_t channel, uint8_t modem, Channel_Thread_Services services);
  ~comm_IEC_acq() override;

  // A channel this build can poll: protocol 1, 100, 11, 12, 14, 121 or
  // 122; a dial-up port on protocol 1 or 100.
  static bool Serves(const TChannelRec& channel, uint8_t modem);

  // The ASDU of an IEC 104 I-frame (the IEC 104 link hands it over).
  void Take_104_Asdu(const Asdu& asdu);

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
  void Count_Request_Waits(uint8_t slot) override;

 protected:
  void Main_Loop() override;
  void Reset_Protocol_State(bool keep) override;
  void Modem_Start_Up() override { modem_.Start_Up(); }
  void Channel_Terminated() override;

 private:
  void Idle_Without_Transport();
  void Plan_Requests();
  void Start_Pending_Command();
  Poll_Step Step_After_Start() override;
  void Step_Send() override;
  // The parts of a send step, in their order; those that return false end
  // the pass.
  void Count_Failed_Turn(uint8_t k);
  bool Send_Station_Reply(uint8_t k);
  bool Build_Or_Repeat(uint8_t k);
  void Balanced_Turn(uint8_t k);
  bool Send_Turn_Frame(uint8_t k);
  void Finish_104_Turn(uint8_t k);
  void Step_Receive() override;
  void Step_After_Exchange() override;
  bool Step_No_Controller() override;
  void Step_Unknown(Poll_Step step) override;
  bool Idle_Pause();
  // A modem thread's step: incoming calls, the dial scheduling.
  bool Step_Modem_Line() override;
  void Modem_Dial_Manager();
  // Before a poll on a modem thread: false when the pass ends because the
  // line is down or was hung up.
  bool Modem_Line_Stands();
  void Standby_Pass();
  // "Connections": the TCP links reconnect while Active.
  enum class Connection_Pass : uint8_t {
    Nothing,      // connected, or nothing to connect through
    Attempted,    // a reconnection was tried (after its growing wait)
    Thread_Ends,  // a stop, or the recreation asked for after failed connects
  };
  Connection_Pass Keep_Connections();
  bool Reconnect_104();
  bool Reconnect_Tcp_101();
  bool Growing_Wait();
  // `rounds` restoration delays of the channel's IEC 104 timer set, the
  // alive check cleared after each; false on a stop request.
  bool Restoration_Delays(int rounds);
  bool Connect_Failed_For_Good();
  void Gprs_Link_Down();
  bool Modem_Away_104();
  void Empty_Gprs_Received();
  // Waits up to `d` unless the 104 link has octets waiting; false on a
  // stop request.
  bool Pause_104(std::chrono::milliseconds d);
  bool Serial_Channel() const;
  bool Is_104_Channel() const;

  Iec_Master_State state_;
  Poll_Step loop_step_ = Poll_Step::Start;
  bool sent_ = false;
  bool renew_ = false;
  bool was_active_ = true;
  // A GPRS IEC 104 channel's modem was found away, and its loss counted.
  bool modem_away_ = false;
  uint8_t incoming_call_ = 0;
  Hayes_Modem modem_{*this, Iec_Modem_Rules()};
};

// The network transports of an IEC master thread (TCP, GPRS, IEC 104) for
// Channel_Thread_Services::Make_Transport.
std::function<std::unique_ptr<Channel_Transport>(Transport_Kind, Channel_Thread&)> Iec_Master_Transports();

}  // namespace conc
