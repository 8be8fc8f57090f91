#pragma once
// The status marks of a channel thread written into the process image:
// Sarvo status points through the Sarvo image services, status objects
// through the image update services. What a running program gives every
// channel thread.

#include "concentrator/serial/channel_thread.h"

namespace conc {

class Image_Status_Marks final : public Status_Marks {
 public:
  void Set_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) override;
  void Clear_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) override;
  void Set_Status_Object(int32_t object_id, uint8_t value) override;
};

}  // namespace conc
