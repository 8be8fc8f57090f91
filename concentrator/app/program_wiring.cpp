#include "concentrator/app/program_wiring.h"

#include "concentrator/core/image_services.h"
#include "concentrator/core/process_image.h"
#include "concentrator/core/sarvo_image_services.h"

namespace conc {

TCoreServices Real_Core_Services() {
  TCoreServices s;
  // Image services.
  s.Set_Status_Object = [](int32_t id, uint8_t state) { Set_Status_Object(id, state); };
  s.Set_Internal_Analog_Value = [](int32_t id, double value) { Set_Internal_Analog_Value(id, static_cast<float>(value)); };
  s.Reset_Comm_Counters = [](int channel, int controller) {
    Reset_Comm_Counters(static_cast<int16_t>(channel), static_cast<int16_t>(controller));
  };
  s.Acknowledge_Objects = [](int type) { Acknowledge_Objects(static_cast<uint8_t>(type)); };
  s.Set_Sarvo_Point = [](uint8_t address, uint8_t point, bool log) { Set_Sarvo_Point(address, point, log); };
  s.Set_Object_Valid = [](int32_t position, bool valid) {
    const ImageLock lock = Lock_Image();
    if (position >= 1 && position <= Object_Count) Set_Object_Valid(lock, Object_At(position), valid ? 1 : 0);
  };
  return s;
}

TThreadFactory Real_Thread_Factory(platform::Gui_Invoker&) {
  // No protocol thread class is part of this build yet: channels get no
  // thread and the thread set logs which class is missing.
  return [](TThreadKind, uint8_t, bool) -> std::unique_ptr<TWorkerThread> { return nullptr; };
}

}  // namespace conc
