// One Courier exchange of the master's own work: building the next cell
// read of 30 cells and decoding and storing the 30-item answer, in images
// of 1,000 and 100,000 objects. The cost per exchange should not depend on
// the image's size, and should stay far below the exchange's time on the
// line: line_us is that time at 115,200 baud (request and answer, ten bits
// a character), next to the measured cost.

#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "concentrator/field_protocols/courier_acq.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "spread_image.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

constexpr int Cells = 30;

// The relay's answer: 68 L L 68 08 A 00, 30 floats, a status item, CS 16.
std::vector<uint8_t> Answer(float base) {
  std::vector<uint8_t> f{0x68, 0, 0, 0x68, 0x08, 0x01, 0x00};
  for (int i = 0; i < Cells; ++i) {
    const float v = base + static_cast<float>(i);
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    f.push_back(0x34);
    f.push_back(4);
    f.insert(f.end(), b, b + 4);
  }
  f.insert(f.end(), {0x5D, 0x00});
  f[1] = f[2] = static_cast<uint8_t>(f.size() - 4);
  f.push_back(static_cast<uint8_t>(std::accumulate(f.begin() + 4, f.end(), 0)));
  f.push_back(0x16);
  return f;
}

void Cell_Read_Exchange(benchmark::State& bench) {
  const auto object_count = static_cast<int32_t>(bench.range(0));
  Reset_Process_Image();
  Is_Active = 0;  // no server link: the cost measured is the master's own work
  TChannelRec& ch = Channels[1];
  ch.Number = 1;
  ch.Protocol = TChannelProtocol::Iec_Cour;
  ch.Controller_Count = 1;
  TControllerRec& c = ch.Controllers[1];
  c.Number = 1;
  c.In_Use = 1;
  c.Prot_Ver = 7;
  c.Link_Addr_Len = 1;
  c.Link_Addr = 1;
  // The relay's 30 analog objects are spread over the whole image; the
  // others belong to other relays of other lines.
  bench_support::Fill_Spread_Image(object_count, Cells, TRoutingCode::Cor_To_Iec);

  platform::Queued_Gui_Invoker gui;
  testing_support::No_Status_Marks marks;
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  comm_COUR_acq thread(1, services);
  thread.Read_Configuration();
  thread.Current_Controller = 1;
  Courier_Slot& slot = thread.Work_Slot(1);
  slot.Link_Reset_Needed = 0;
  // Two answers in turn, so that every value is a change beyond the band.
  const std::vector<uint8_t> answers[2] = {Answer(10), Answer(50)};
  size_t request = 0;
  int turn = 0;
  for (auto _ : bench) {
    slot.Poll_Step = Courier_Poll_Step::Events_Or_Cells;  // the sequence's next step is a cell read
    request = thread.Build_Next_Request();
    benchmark::DoNotOptimize(thread.Check_Answer(answers[turn]));
    turn ^= 1;
  }
  if (request == 0 || Objects[0].Valid == 0) bench.SkipWithError("the exchange stored nothing");
  const double octets = static_cast<double>(request + answers[0].size());
  bench.counters["line_us"] = octets * 10 * 1e6 / 115200;
  bench.counters["request_octets"] = static_cast<double>(request);
  gui.Run_Pending();
  Clear_Object_Index();
  Reset_Process_Image();
}

BENCHMARK(Cell_Read_Exchange)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
