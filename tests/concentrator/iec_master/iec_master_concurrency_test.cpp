// The IEC master's decoders and failure supervision while the GUI thread
// works on the same objects and controllers: run under ThreadSanitizer
// (label tsan), any report is a bug in the master's code.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "concentrator/iec_master/failure_supervision.h"
#include "concentrator/image/image_services.h"
#include "iec_unit_fixture.h"

namespace conc {
namespace {

class IecMasterConcurrency : public IecUnitTest {};

// An alarm object whose every store overtakes the upper channel's reader
// (so each store marks what the reader lost) while the operator
// acknowledges it from the GUI thread, which moves its slot too.
TEST_F(IecMasterConcurrency, OvertakingStoresAndTheOperatorsAcknowledgeShareTheObject) {
  Settings.log_level = 2;
  Add_Iec_Channel(1);
  TObjectRec o = Object(1, TObjectType::BI_F, TRoutingCode::Iec_To_Iec, 1);
  o.Source_Controller = 1;
  o.Source_Address = 10;
  const int32_t n = Add_Object(o);
  // The reader stands right behind the writer: every queueing overtakes it.
  Upper_Channels[1].Event_Read_Index = Object_Event_Write_Index + 1;

  constexpr int Stores = 400;
  std::atomic<bool> decoding{true};
  std::thread operator_thread([&] {
    while (decoding.load()) Acknowledge_Objects(0);
  });
  for (int k = 0; k < Stores; ++k) Decode(1, 3, 1, {10, 0, static_cast<uint8_t>(k % 2)});
  decoding = false;
  operator_thread.join();

  auto lock = Lock_Image();
  EXPECT_GT(Object_At(n).Overrun_Count, 0);
  EXPECT_EQ(Event_Ring_Overrun, 1);
}

// The channel thread counts a failed exchange while the operator resets the
// controller's counters: the reset must never be undone by an increment that
// read the counter before it.
TEST_F(IecMasterConcurrency, AResetOfTheErrorCounterIsNeverUndoneByACountInFlight) {
  constexpr int Rounds = 200;
  constexpr int Errors = 2000;
  TControllerRec& c = Channels[1].Controllers[1];
  for (int round = 0; round < Rounds; ++round) {
    c.Error_Count = 0;
    std::atomic<int> counted{0};
    std::atomic<int> counted_before_reset{-1};
    std::thread channel_thread([&] {
      for (int k = 0; k < Errors; ++k) {
        Count_Comm_Error(c);
        counted.fetch_add(1);
      }
    });
    std::thread gui_thread([&] {
      while (counted.load() < Errors / 2) std::this_thread::yield();
      counted_before_reset = counted.load();
      Reset_Controller_Counters(1, 1);
    });
    channel_thread.join();
    gui_thread.join();
    // At least counted_before_reset errors were counted before the reset,
    // so at most the rest can show after it.
    ASSERT_LE(c.Error_Count.load(), Errors - counted_before_reset.load()) << "round " << round;
  }
}

}  // namespace
}  // namespace conc
