#pragma once
// A station's command through the IEC master's own builder and decoders,
// with the station's answers fed in as they come off the line: one
// controller, a double command object (BO_D_E) at address 4001, the log in
// a folder of its own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/asdu.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/settings/settings.h"
#include "iec_unit_fixture.h"
#include "support/gui_thread.h"
#include "support/temp_dir.h"
#include "support/written_command.h"

namespace conc {

inline constexpr uint8_t Breaker_On = 0x02, Breaker_Off = 0x01;
inline constexpr uint8_t Cause_Con = 7, Cause_Term = 10;

class IecCommandTest : public IecUnitTest {
 protected:
  void SetUp() override {
    IecUnitTest::SetUp();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    Settings.data_path = dir.path().string() + "/";
    Settings.log_level = 2;
    Settings.allowed_comm_err = 0;
    Add_Iec_Object(2, TObjectType::BO_D_E, 4001);
    Channels[1].Controllers[1].State = State_In_Contact;
    Failure_Tick = 1000;
  }
  void TearDown() override {
    gui_thread->Stop();
    for (int16_t t : tickets) Release_Command_Answer(t);
    IecUnitTest::TearDown();
  }
  // The command to the breaker goes out as the thread builds it.
  int16_t Give(uint8_t dco) {
    const int16_t ticket = Claim_Command_Answer();
    tickets.push_back(ticket);
    TControllerRec& c = Channels[1].Controllers[1];
    c.Command_Address = 4001;
    c.Command_Value = dco == Breaker_On ? 1 : 0;
    c.Pending_Command = 34;
    c.Command_Ticket = ticket;
    Channels[1].Command_Busy = 10;
    Note_Taken_Command(state, 1, testing_support::Written_Command(c));
    EXPECT_GT(Build_Command(*thread, state, true), 0u);
    return ticket;
  }
  void Station(uint8_t cause, uint8_t dco) {
    const std::vector<uint8_t> data{46, 1, cause, 1, 0xA1, 0x0F, dco};
    Process_User_Data(*thread, state, 1, *Asdu::Of(data), 1);
  }
  std::string Log() {
    gui.Run_Pending();
    return dir.Read("cs_log.txt");
  }
  testing_support::TempDir dir;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::vector<int16_t> tickets;
};

}  // namespace conc
