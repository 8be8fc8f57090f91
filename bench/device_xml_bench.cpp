// The device XML of a real station at the largest size the setup holds:
// 16 x 4,096 and 256 x 4,096 objects on 16 master ports and two upper
// ports, 64 formulas (bench/support/large_setup.h).
//
//   build     NewDocument, BuildFromSetup, GetXmlText and the atomic write
//             of the text (goal: within 10x of bare_write);
//   merge     Read_File, LoadXmlTextInPlace and MergeIntoSetup into the
//             station (goal: within 10x of bare_read);
//   import    Read_File, LoadXmlTextInPlace and BuildSetupFromXml into an
//             empty configuration (goal: within 20x of bare_read);
//   bare_*    Write_File_Atomically and Read_File of the same bytes.
//
// items_per_second counts objects; the cost per object of 16 x 4,096 and
// 256 x 4,096 should be within 1.5x. document_over_text is the heap the
// load adds to the text read (the nodes; the text itself becomes the
// document's strings) over the text's size (goal: at most 3);
// with_text_over_text counts the text as well.
//
//   cmake --preset release && cmake --build --preset release --target device_xml_bench
//   build/release/bench/device_xml_bench

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "setup/formats/device_xml_writer.h"
#include "setup/model/setup_data.h"
#include "support/large_setup.h"
#include "support/temp_dir.h"

namespace {

int64_t HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

setup::TSetupDataParts Parts() {
  setup::TSetupDataParts parts;
  parts.MakeXmlConf = [] { return std::make_unique<setup::TDeviceXmlConf>(); };
  return parts;
}

class Station : public setup::TGWSetupData {
 public:
  explicit Station(int devices) : setup::TGWSetupData(Parts()) {
    OwnSettings().SetCode("QB4");
    InitTemplates();
    ResetConfiguration();
    if (devices > 0) bench_support::Fill_Large_Station(*this, devices, 4096);
  }
  setup::TDeviceXmlConf& Xml() { return static_cast<setup::TDeviceXmlConf&>(*XmlConf); }
  std::string Text() {
    Xml().NewDocument();
    Xml().BuildFromSetup();
    return Xml().GetXmlText();
  }
};

void BM_Build(benchmark::State& state) {
  testing_support::TempDir dir;
  Station station(static_cast<int>(state.range(0)));
  const std::string path = (dir / "setup.xml").string();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = station.Text();
    bytes = text.size();
    if (!platform::Write_File_Atomically(path, std::string_view(text))) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * station.ObjectCount());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Build)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_BareWrite(benchmark::State& state) {
  testing_support::TempDir dir;
  Station station(static_cast<int>(state.range(0)));
  const std::string path = (dir / "setup.xml").string();
  const std::string text = station.Text();
  for (auto _ : state) platform::Write_File_Atomically(path, std::string_view(text));
  state.SetItemsProcessed(state.iterations() * station.ObjectCount());
}
BENCHMARK(BM_BareWrite)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
  testing_support::TempDir dir;
  Station station(static_cast<int>(state.range(0)));
  const std::string path = (dir / "setup.xml").string();
  platform::Write_File_Atomically(path, std::string_view(station.Text()));
  const double text_bytes = static_cast<double>(std::filesystem::file_size(path));
  int64_t document = 0;
  for (auto _ : state) {
    std::string text = *platform::Read_File(path);
    station.Xml().NewDocument();
    const int64_t before = HeapBytes();
    if (!station.Xml().LoadXmlTextInPlace(std::move(text))) {
      state.SkipWithError("load failed");
      break;
    }
    document = HeapBytes() - before;
    station.Xml().MergeIntoSetup();
  }
  state.SetItemsProcessed(state.iterations() * station.ObjectCount());
  state.counters["document_over_text"] = static_cast<double>(document) / text_bytes;
  state.counters["with_text_over_text"] = static_cast<double>(document) / text_bytes + 1;
}
BENCHMARK(BM_Merge)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
  testing_support::TempDir dir;
  const std::string path = (dir / "setup.xml").string();
  int64_t objects = 0;
  {
    Station station(static_cast<int>(state.range(0)));
    platform::Write_File_Atomically(path, std::string_view(station.Text()));
    objects = station.ObjectCount();
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<Station>(0);
    target->ClearPorts();
    target->ClearDevicesSilent();
    state.ResumeTiming();
    if (!target->Xml().LoadXmlTextInPlace(*platform::Read_File(path)) || !target->Xml().BuildSetupFromXml()) {
      state.SkipWithError("import failed");
      break;
    }
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * objects);
}
BENCHMARK(BM_Import)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_BareRead(benchmark::State& state) {
  testing_support::TempDir dir;
  const std::string path = (dir / "setup.xml").string();
  Station station(static_cast<int>(state.range(0)));
  platform::Write_File_Atomically(path, std::string_view(station.Text()));
  for (auto _ : state) benchmark::DoNotOptimize(platform::Read_File(path));
  state.SetItemsProcessed(state.iterations() * station.ObjectCount());
}
BENCHMARK(BM_BareRead)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
