// The mimic board's search for the next lamp command after a wake-up, in
// images of 1,000 and 100,000 objects of which 500, spread over the whole
// table, have a lamp. Each search starts right after the one object with a
// command waiting, so it walks the whole list once around: the worst case.
// The cost should not depend on the image's size and should stay below 1 %
// of one 4-byte lamp frame's time on a 9,600 baud line (frame_us, 10 bits a
// character), which budget_us gives.

#include <benchmark/benchmark.h>

#include "concentrator/field_protocols/boards.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "platform/gui_invoker.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

constexpr int32_t Lamps = 500;

void Next_Board_Command(benchmark::State& bench) {
  const auto object_count = static_cast<int32_t>(bench.range(0));
  Reset_Process_Image();
  Objects.assign(static_cast<size_t>(object_count), TObjectRec{});
  const int32_t step = object_count / Lamps;
  for (int32_t n = 1; n <= object_count; ++n) {
    TObjectRec& o = Objects[static_cast<size_t>(n - 1)];
    o.Id = n;
    const bool lamp = (n - 1) % step == 0 && (n - 1) / step < Lamps;
    o.Object_Type = lamp ? TObjectType::BI : TObjectType::AI;
    o.Board_Controller = lamp ? static_cast<uint16_t>(1 + (n - 1) / step % 32) : 0;
    o.Board_Output = lamp ? static_cast<int16_t>(1 + (n - 1) / step / 32) : 0;
  }
  Object_Count = object_count;

  platform::Queued_Gui_Invoker gui;
  testing_support::No_Status_Marks marks;
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  Comm_MBoard thread(services);
  thread.Build_Object_List();
  const auto& listed = thread.Objects_Listed();
  if (listed.size() != static_cast<size_t>(Lamps)) bench.SkipWithError("not every lamp is listed");
  // The object before the scan position: the search walks the list around.
  size_t next = listed.size() - 1;
  Comm_MBoard::Board_Object found;
  for (auto _ : bench) {
    {
      auto lock = Lock_Image();
      Object_Under_Lock<TObjectBoardState>(lock, listed[next].Position).Board_Command = 0x12;
    }
    thread.Start_Pass();
    if (!thread.Take_Next_Command(found)) bench.SkipWithError("no command found");
    next = (next + listed.size() - 1) % listed.size();
  }
  bench.counters["frame_us"] = 4 * 10 * 1e6 / 9600;
  bench.counters["budget_us"] = 4 * 10 * 1e6 / 9600 / 100;
  Reset_Process_Image();
}

BENCHMARK(Next_Board_Command)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
