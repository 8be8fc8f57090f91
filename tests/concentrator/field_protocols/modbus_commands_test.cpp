// The Modbus master's commands against a scripted slave on a serial line,
// its steps run one by one on the test's thread. A command's write waits
// while another channel re-opens its port; one whose time runs out
// meanwhile (the main cycle drops it and answers it "failed") is never
// written, whether its requester waits for its answer or not; one whose
// time still runs is written and answered by the device's echo.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "concentrator/channels/write_pause.h"
#include "concentrator/image/controller_commands.h"
#include "modbus_step_fixture.h"

namespace conc {
namespace {

using testing_support::Modbus_Carrier;

struct Expiry_Case {
  const char* Name;
  int16_t Pending;     // class and kind: 0x201 a coil, 0x301 a register
  bool Answer_Slot;    // the requester waits for the answer
  bool Time_Runs_Out;  // the main cycle drops the command before its write
  uint8_t Function;    // the write the device sees, when it sees one
};

void PrintTo(const Expiry_Case& c, std::ostream* os) { *os << c.Name; }

class ModbusCommandExpiry : public ModbusStepTest, public testing::WithParamInterface<Expiry_Case> {
 protected:
  // The writes (functions 5 and 6) the slave received.
  std::vector<uint8_t> Writes() const {
    std::vector<uint8_t> out;
    for (const auto& q : slave->Requests())
      if (q.size() > 1 && (q[1] == 5 || q[1] == 6)) out.push_back(q[1]);
    return out;
  }
};

TEST_P(ModbusCommandExpiry, ACommandAnsweredFailedByItsTimeIsNeverWritten) {
  const Expiry_Case& p = GetParam();
  Open(Modbus_Carrier::Rtu, 10);
  ASSERT_TRUE(Run_Until_In_Contact());
  TChannelRec& ch = Channels[1];
  TControllerRec& c = ch.Controllers[1];
  const int16_t ticket = p.Answer_Slot ? Claim_Command_Answer() : int16_t{0};
  ASSERT_EQ(Give_Command(ch, c, {20, 1, 1.0f, p.Pending, 0, 0, "", ticket}), THandOver::Given);
  // Channel 2 re-opens its port while the command is taken; the master's
  // first pause for it is when the main cycle's seconds run (all at once).
  constexpr uint8_t Reopening_Channel = 2;
  ASSERT_TRUE(Write_Pause.Try_Take(Reopening_Channel));
  bool taken_before_the_pause = false;
  bool expired = false;
  waits.On_Wait([&](std::chrono::milliseconds) {
    if (!Write_Pause.Held()) return;
    taken_before_the_pause = ch.Running_Command_Slot.load() == 1 && ch.Command_Busy.load() != 0;
    if (p.Time_Runs_Out) {
      for (int second = 0; second < 256 && !expired; ++second) expired = Count_Down_Command_Busy(ch);
      Expire_Running_Command(ch);
    }
    Write_Pause.Give_Back(Reopening_Channel);
  });
  thread->Run_Step();
  waits.On_Wait(nullptr);
  EXPECT_TRUE(taken_before_the_pause);
  EXPECT_EQ(expired, p.Time_Runs_Out);
  if (p.Time_Runs_Out) {
    EXPECT_TRUE(Writes().empty()) << "a command answered failed went out";
    EXPECT_EQ(c.Pending_Command.load(), Command_Idle);
    EXPECT_EQ(ch.Command_Busy.load(), 0);
  } else {
    EXPECT_EQ(Writes(), std::vector<uint8_t>{p.Function});
    EXPECT_EQ(c.Pending_Command.load(), Command_Done);
  }
  if (p.Answer_Slot) {
    EXPECT_EQ(Command_Result(ticket), p.Time_Runs_Out ? Command_Failed : Command_Done);
    Release_Command_Answer(ticket);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModbusCommandExpiry,
    testing::Values(Expiry_Case{"coil_with_answer_slot_expired", 0x201, true, true, 5},
                    Expiry_Case{"coil_without_answer_slot_expired", 0x201, false, true, 5},
                    Expiry_Case{"register_without_answer_slot_expired", 0x301, false, true, 6},
                    Expiry_Case{"coil_without_answer_slot_in_time", 0x201, false, false, 5},
                    Expiry_Case{"register_with_answer_slot_in_time", 0x301, true, false, 6}),
    [](const testing::TestParamInfo<Expiry_Case>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
