#pragma once
// The meter readout thread of one lower channel (protocols 61 serial, 62
// GPRS, 63 TCP): on the channel thread frame it reads the electricity
// meters of its channel in turn by IEC 62056-21 mode C data readout
// (wake-up, sign-on, identification, option select, data block;
// meter_frames.h), stores the value lines and the digital-input messages
// into the image (meter_store.h) and supervises the meters: a meter that
// fails allowed_comm_err exchanges in a row (or for Err_Delay seconds) is
// failed, its next accepted block restores it.
//
// Readouts come round by the channel's interval (GI_Interval minutes,
// aligned to the clock), on request (Request_Readout, the main cycle's
// interrogation), after every opening of the line, and again for a meter
// whose last readout failed. The speed of a serial line is never switched:
// the meter is read at the channel's configured speed.
//
// The thread writes no log lines of its own.
//
//   auto t = std::make_unique<comm_Meter_acq>(channel, modem, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/modem.h"
#include "concentrator/codecs/meter/meter_frames.h"
#include "concentrator/field_protocols/meter_store.h"

namespace conc {

// The steps of the readout thread's loop (numbered as ever: a step
// number read in an old log or note still means the same step).
enum class Meter_Step : int32_t {
  Choose = 0,           // choose the meter whose readout is due
  Modem_Line = 1,       // a modem thread: incoming calls, dialling
  Sign_On = 2,          // the sign-on request
  Identification = 3,   // the meter's identification, then the option select
  Option_Select = 4,    // the acknowledgement with the baud rate and mode
  Data_Block = 5,       // the data block
  Next_Meter = 9,       // the pause after a readout, the next meter
  Check_Meter = 10,     // another meter in this round: sign on to it
  No_Meter = 106,       // no meter to read: the pass must not spin
};

class comm_Meter_acq final : public Channel_Thread {
 public:
  comm_Meter_acq(uint8_t channel, uint8_t modem, Channel_Thread_Services services);
  ~comm_Meter_acq() override;

  // A readout of meter slot k is asked for (any thread).
  void Request_Readout(uint8_t k);

  // ---- the routines of the loop, public for the tests that drive them
  // on a thread that is not started.
  // The periodic readout of the channel is due (reloads the countdown).
  bool Readout_Due();
  // One step of the step machine.
  void Run_Step();
  // A failed exchange of the current meter, and an accepted block.
  void Check_Channel_Failure();
  void Update_Controller_State();
  // The dial-up scheduling of a modem port's channels (step 1).
  void Modem_Dial_Manager();

  // ---- work state (the thread's own; tests read it after Stop())
  Meter_Step Loop_Step = Meter_Step::Choose;
  uint8_t Previous_Controller = 0;
  uint8_t Port_Reopened = 0;
  uint8_t Incoming_Call = 0;
  std::array<uint8_t, Max_Controllers + 1> Sign_On_Pending{};
  std::array<uint8_t, Max_Controllers + 1> Read_Done{};
  std::array<uint8_t, Max_Controllers + 1> Block_Ok{};
  std::array<uint32_t, Max_Controllers + 1> First_Fail_Tick{};
  std::array<char, Max_Controllers + 1> Speed_Character{};
  std::array<uint8_t, Max_Controllers + 1> Long_Block_Logged{};
  bool Readout_Requested(uint8_t k) const { return readout_request_[k].load() != 0; }

 protected:
  void Main_Loop() override;
  void Reset_Protocol_State(bool keep) override;
  void Channel_Terminated() override;
  void Modem_Start_Up() override { modem_.Start_Up(); }

 private:
  bool Pass();
  void Step_Choose();
  void Step_Sign_On();
  void Step_Identification();
  void Step_Data_Block();
  // The rest of a data block after its start (`kept` bytes in the area);
  // the bytes now kept in the area.
  size_t Receive_Block_Rest(Meter_Block_Check& check, size_t kept);
  // Once per meter: its block was longer than the area.
  void Log_Long_Block(uint8_t k);
  // Hangs up the call of the current channel; an answered call is over.
  void End_Call();
  void Step_Next_Meter();
  void Exchange_Failed_Here();
  // Receives up to `count` bytes into the area at `at`, never beyond it.
  Receive_Result Receive_Into(size_t at, size_t count);
  void Drop_Echo(uint8_t k);
  // Reads the 11 bytes a GPRS device may open with: true when they stay
  // as the start of the answer, false when they were a digital-input
  // message (stored) or did not all come.
  bool Gprs_Opening(uint8_t k);
  bool Store_DI_Message(uint8_t k, std::span<const uint8_t> bytes);
  void Purge_61(uint8_t flags);
  bool Is_Protocol(TChannelProtocol p) { return Channel().Protocol == p; }

  std::array<std::atomic<uint8_t>, Max_Controllers + 1> readout_request_{};
  std::array<uint8_t, Meter_Receive_Area> area_{};
  Meter_Store store_;
  Hayes_Modem modem_{*this, Meter_Modem_Rules()};
  bool was_active_ = false;
  bool first_pass_ = true;
};

// The meter's network links: TCP (63) and the GPRS modem's connection (62).
std::function<std::unique_ptr<Channel_Transport>(Transport_Kind, Channel_Thread&)> Meter_Transports();

}  // namespace conc
