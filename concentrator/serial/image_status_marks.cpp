/*
 * Forwards a channel thread's status marks unchanged to the image services; the conc:: prefix
 * matters, because without it each call would find the member of the same name and recurse without
 * end.
 */
#include "concentrator/serial/image_status_marks.h"

#include "concentrator/core/image_services.h"
#include "concentrator/core/sarvo_image_services.h"

namespace conc {

void Image_Status_Marks::Set_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) {
  conc::Set_Sarvo_Point(sarvo_address, point, log);
}

void Image_Status_Marks::Clear_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) {
  conc::Clear_Sarvo_Point(sarvo_address, point, log);
}

void Image_Status_Marks::Set_Status_Object(int32_t object_id, uint8_t value) {
  conc::Set_Status_Object(object_id, value);
}

}  // namespace conc
