#include "concentrator/iec_master/owed_command_ends.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/failure_supervision.h"
#include "concentrator/iec_master/iec_confirmations.h"
#include "iec_command_fixture.h"
#include "support/eventually.h"

namespace conc {
namespace {

// How the station leaves command A, confirmed and awaiting its end.
enum class Left { Restarted, Failed_And_Back, Never_Ended };

struct Return_Case {
  const char* Name;
  Left How;
  uint8_t B;            // the state command B asks (A asks ON)
  const char* Logged;   // the line that says what became of A's end
};

void PrintTo(const Return_Case& c, std::ostream* os) { *os << c.Name; }

// A station confirmed command A (ON) to its breaker and then restarted,
// failed and came back, or never ended A within the wait. Command B to
// the breaker, ON again or OFF, is confirmed: the station's next end that
// mirrors B is B's, and only B's; A's requester hears nothing of it (A
// closed, its end not told). An end of A's state that comes after B's
// confirmation is not B's when B asked another state.
class StationOwesNothingFromBefore : public IecCommandTest, public ::testing::WithParamInterface<Return_Case> {};

TEST_P(StationOwesNothingFromBefore, TheNextCommandsEndIsItsOwn) {
  const Return_Case& p = GetParam();
  const int16_t a = Give(Breaker_On);
  Station(Cause_Con, Breaker_On);
  ASSERT_EQ(Command_Result(a), Command_Sent);
  switch (p.How) {
    case Left::Restarted:
      Decode(iec_type::M_EI_NA_1, iec_cot::Initialised, 1, {0, 0, 0});
      break;
    case Left::Failed_And_Back:
      Check_Channel_Failure(*thread, state);
      ASSERT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
      Update_Controller_State(*thread, state);
      break;
    case Left::Never_Ended:
      Failure_Tick = 1000 + Termination_Wait_Seconds;
      Close_Overdue_Ends(*thread, state);
      break;
  }
  EXPECT_EQ(Command_Result(a), Command_Closed) << "A's end not told";

  Failure_Tick = Failure_Tick.load() + 60;
  const int16_t b = Give(p.B);
  Station(Cause_Con, p.B);
  ASSERT_EQ(Command_Result(b), Command_Sent);
  if (p.B != Breaker_On) {
    Station(Cause_Term, Breaker_On);  // A's end, late
    EXPECT_EQ(Command_Result(b), Command_Sent) << "A's end is not B's";
  }
  Station(Cause_Term, p.B);
  EXPECT_EQ(Command_Result(b), Command_Done) << "B's own end";
  EXPECT_EQ(Command_Result(a), Command_Closed);
  for (const Iec_Awaited_End& e : state.Ctl[1].Awaited_Ends) EXPECT_EQ(e.Type, 0) << "nothing waits";
  const std::string line = std::string(p.Logged) + " (controller, object address) :   1 - 4001";
  EXPECT_TRUE(testing_support::Eventually([&] { return Log().find(line) != std::string::npos; })) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationOwesNothingFromBefore,
    ::testing::Values(
        Return_Case{"restarted_then_the_same_state", Left::Restarted, Breaker_On,
                    "IEC command termination awaited no more, its station restarted"},
        Return_Case{"restarted_then_another_state", Left::Restarted, Breaker_Off,
                    "IEC command termination awaited no more, its station restarted"},
        Return_Case{"failed_and_back_then_the_same_state", Left::Failed_And_Back, Breaker_On,
                    "IEC command termination owed no more, its station is back after a failure"},
        Return_Case{"failed_and_back_then_another_state", Left::Failed_And_Back, Breaker_Off,
                    "IEC command termination owed no more, its station is back after a failure"},
        Return_Case{"never_ended_then_the_same_state", Left::Never_Ended, Breaker_On,
                    "IEC command termination not received in time"},
        Return_Case{"never_ended_then_another_state", Left::Never_Ended, Breaker_Off,
                    "IEC command termination not received in time"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
