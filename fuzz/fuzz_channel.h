#pragma once
// What the harnesses that run a channel thread on the input share: the
// services they give the thread (their own GUI thread, no status marks,
// the values recorded, no waits, a scratch folder for the log), the check
// the values are held to, and the meter harnesses' objects.

#include <cmath>
#include <cstdint>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "fuzz/fuzz_line.h"
#include "fuzz/fuzz_support.h"
#include "support/no_status_marks.h"
#include "support/recording_value_sink.h"

namespace fuzzing {

// A meter's measured values in the image: the address codes of the usual
// lines (1.8.0 is 180, C.1.0 is 1210), each with and without a star
// qualifier, numbered from `id` on (which is left past them).
inline void Add_Meter_Line_Objects(int32_t controller, int32_t& id) {
  for (int32_t code : {0, 1, 91, 180, 181, 280, 1210, 9990}) {
    for (int32_t star : {0, 12}) {
      conc::TObjectRec o;
      o.Id = id++;
      o.Object_Type = conc::TObjectType::AI;
      o.Routing = conc::TRoutingCode::Iec_To_Iec;
      o.Source_Controller = controller;
      o.Source_Address = code;
      o.Command_Qualifier = star;
      o.Scale_Max = 1000;
      conc::Objects.push_back(o);
    }
  }
}

// One per harness, kept across inputs.
class Channel_Harness {
 public:
  // The services of one input's run, the values of the run before
  // dropped; the run logs into the harness's scratch folder.
  conc::Channel_Thread_Services Services() {
    values_.Clear();
    folder_.Use();
    conc::Channel_Thread_Services services;
    services.Gui = &gui_;
    services.Marks = &marks_;
    services.Values = &values_;
    services.Wait_Scale = 0.0;
    return services;
  }

  // After the run: the calls posted to the GUI thread run, then every
  // value must name an object of the image whose source controller
  // `from_source` takes, and (with `finite`) carry a number.
  template <typename From_Source>
  void Check_Values(const From_Source& from_source, bool finite = true) {
    gui_.Run_Pending();
    for (const conc::Decoded_Value& v : values_.Values()) {
      if (v.Object < 1 || v.Object > conc::Object_Count) __builtin_trap();
      if (!from_source(conc::Object_At(v.Object).Source_Controller)) __builtin_trap();
      if (finite && !std::isfinite(v.Value)) __builtin_trap();
    }
  }

 private:
  Scratch_Data_Folder folder_;
  Inline_Gui_Invoker gui_;
  testing_support::No_Status_Marks marks_;
  testing_support::Recording_Value_Sink values_;
};

}  // namespace fuzzing
