// The DNP3 master's own work beside the time the same octets take on the
// line at 115,200 baud (ten bits a character; line_us):
//  - link and transport decoding, with every check, of the frames of one
//    2,048-octet fragment;
//  - storing a class 0 answer of 1,000 analog points into images of 1,000
//    and 100,000 objects: the cost per point should not depend on the
//    image's size (items_per_second);
//  - the OPC DA thread storing a data change of 1,000 items into the same
//    two images: the same cost per item in both.

#include <benchmark/benchmark.h>

#include <vector>

#include "concentrator/codecs/dnp3/dnp3_application.h"
#include "concentrator/codecs/dnp3/dnp3_link_frame.h"
#include "concentrator/codecs/dnp3/dnp3_master.h"
#include "concentrator/codecs/dnp3/dnp3_transport.h"
#include "concentrator/field_protocols/dnp_acq.h"
#include "concentrator/field_protocols/opc_acq.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "platform/gui_invoker.h"
#include "spread_image.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;
using namespace conc::dnp3;

constexpr uint32_t Points = 1000;

double Line_Us(size_t octets) { return static_cast<double>(octets) * 10 * 1e6 / 115200; }

// The link frames of one fragment, segment by segment.
std::vector<std::vector<uint8_t>> Frames_Of(const std::vector<uint8_t>& fragment) {
  std::vector<std::vector<uint8_t>> frames;
  uint8_t sequence = 0;
  for (size_t at = 0; at < fragment.size(); at += Max_Segment_Payload) {
    const size_t end = std::min(fragment.size(), at + Max_Segment_Payload);
    std::vector<uint8_t> segment{static_cast<uint8_t>((at == 0 ? Transport_Fir : 0) |
                                                      (end == fragment.size() ? Transport_Fin : 0) | sequence++)};
    segment.insert(segment.end(), fragment.begin() + static_cast<std::ptrdiff_t>(at),
                   fragment.begin() + static_cast<std::ptrdiff_t>(end));
    frames.push_back(Encode_Link_Frame(0x44, 254, 10, segment));
  }
  return frames;
}

void Link_And_Transport_Decode(benchmark::State& bench) {
  std::vector<uint8_t> fragment{0xC0, 0x81, 0, 0, 0x1E, 0x04, 0x01, 0, 0, 0, 0};
  const uint16_t count = static_cast<uint16_t>((Max_Fragment - fragment.size()) / 2);
  fragment[9] = static_cast<uint8_t>((count - 1) & 0xFF);
  fragment[10] = static_cast<uint8_t>((count - 1) >> 8);
  while (fragment.size() < Max_Fragment) fragment.push_back(static_cast<uint8_t>(fragment.size()));
  const auto frames = Frames_Of(fragment);
  size_t octets = 0;
  for (const auto& f : frames) octets += f.size();
  Transport_Reassembler reassembler;
  Link_Frame frame;
  size_t fragments = 0;
  for (auto _ : bench) {
    for (const auto& f : frames) {
      if (Decode_Link_Frame(f, frame) != Link_Check::Good) bench.SkipWithError("a frame failed its checks");
      if (reassembler.Take(frame.User_Data()) == Transport_Reassembler::Result::Complete) ++fragments;
    }
  }
  benchmark::DoNotOptimize(fragments);
  if (reassembler.Fragment().size() != Max_Fragment) bench.SkipWithError("the fragment was not put together");
  bench.counters["line_us"] = Line_Us(octets);
  bench.counters["frames"] = static_cast<double>(frames.size());
}

void Store_Class0_Answer(benchmark::State& bench) {
  const auto object_count = static_cast<int32_t>(bench.range(0));
  Reset_Process_Image();
  Is_Active = 0;  // no server link: the cost measured is the master's own work
  TChannelRec& ch = Channels[1];
  ch.Number = 1;
  ch.Protocol = TChannelProtocol::Dnp;
  ch.Controller_Count = 1;
  TControllerRec& c = ch.Controllers[1];
  c.Number = 1;
  c.In_Use = 1;
  c.Link_Addr = 10;
  // The station's 1,000 analog objects (points 1..1,000) are spread over
  // the whole image; the others belong to other stations.
  bench_support::Fill_Spread_Image(object_count, Points, TRoutingCode::Dnp_To_Iec);

  platform::Queued_Gui_Invoker gui;
  testing_support::No_Status_Marks marks;
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  comm_DNP_acq thread(1, services);
  thread.Read_Configuration();

  // Two answers in turn, so that every value is a change beyond the band.
  Dnp3_Read_Result answers[2];
  std::vector<uint8_t> objects[2];
  for (int a = 0; a < 2; ++a) {
    objects[a] = {0x1E, 0x04, 0x01, 1, 0, static_cast<uint8_t>(Points & 0xFF), static_cast<uint8_t>(Points >> 8)};
    for (uint32_t i = 0; i < Points; ++i) {
      const auto v = static_cast<uint16_t>(a == 0 ? 10 + i % 50 : 70 + i % 20);
      objects[a].push_back(static_cast<uint8_t>(v));
      objects[a].push_back(static_cast<uint8_t>(v >> 8));
    }
    answers[a].Outcome = Dnp3_Outcome::Ok;
    Parse_Objects(objects[a], answers[a].Headers, answers[a].Data);
  }
  int turn = 0;
  for (auto _ : bench) {
    thread.Parse_Response(answers[turn], 1);
    turn ^= 1;
  }
  if (Objects[0].Valid == 0) bench.SkipWithError("the answer stored nothing");
  std::vector<uint8_t> fragment = objects[0];
  fragment.insert(fragment.begin(), {0xC0, 0x81, 0, 0});
  size_t octets = 0;
  for (const auto& f : Frames_Of(fragment)) octets += f.size();
  bench.counters["line_us"] = Line_Us(octets);
  bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()) * Points);
  gui.Run_Pending();
  Clear_Object_Index();
  Reset_Process_Image();
}

void Store_Opc_Data_Change(benchmark::State& bench) {
  const auto object_count = static_cast<int32_t>(bench.range(0));
  Reset_Process_Image();
  Is_Active = 0;
  TChannelRec& ch = Channels[1];
  ch.Number = 1;
  ch.Protocol = TChannelProtocol::Opc;
  ch.Comment = "Bench.Server.1";
  ch.Controller_Count = 1;
  TControllerRec& c = ch.Controllers[1];
  c.Number = 1;
  c.In_Use = 1;
  bench_support::Fill_Spread_Image(object_count, Points, TRoutingCode::Internal);
  for (int32_t n = 1; n <= object_count; ++n)
    if (Objects[static_cast<size_t>(n - 1)].Source_Controller == 1)
      Objects[static_cast<size_t>(n - 1)].Name = "Plant.P" + std::to_string(n);

  testing_support::No_Status_Marks marks;
  platform::Fake_Opc_Da_Client* fake = nullptr;
  Opc_Acq_Services services;
  services.Marks = &marks;
  services.Make_Client = [&fake]() -> std::unique_ptr<platform::Opc_Da_Client> {
    auto client = std::make_unique<platform::Fake_Opc_Da_Client>();
    fake = client.get();
    return client;
  };
  comm_OPC_acq thread(1, services);
  if (!thread.Set_Up()) bench.SkipWithError("the thread did not set up");
  // Two changes in turn, so that every value is stored.
  std::vector<platform::Opc_Item_Change> changes[2];
  for (int a = 0; a < 2; ++a)
    for (const auto& item : fake->items)
      changes[a].push_back({item.Cookie, platform::Opc_Value{static_cast<int32_t>(a + 1)}, 0xC0, {2024, 1, 1, 1}});
  if (changes[0].size() != Points) bench.SkipWithError("not every object is an item");
  int turn = 0;
  for (auto _ : bench) {
    thread.Server_Data_Change("Group_1", changes[turn]);
    turn ^= 1;
  }
  bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()) * Points);
  Clear_Object_Index();
  Reset_Process_Image();
}

BENCHMARK(Link_And_Transport_Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(Store_Class0_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Store_Opc_Data_Change)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
