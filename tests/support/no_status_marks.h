#pragma once
// Status marks that go nowhere: for a channel thread whose line and
// controller marks do not matter (benchmarks, fuzz harnesses).

#include "concentrator/channels/channel_thread.h"

namespace testing_support {

class No_Status_Marks final : public conc::Status_Marks {
 public:
  void Set_Sarvo_Point(uint8_t, uint8_t, bool) override {}
  void Clear_Sarvo_Point(uint8_t, uint8_t, bool) override {}
  void Set_Status_Object(int32_t, uint8_t) override {}
};

}  // namespace testing_support
