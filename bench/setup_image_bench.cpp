// The binary setup image of a station at the image's ceiling: about
// 64,000 object records (the header's 16-bit counts) in two shapes,
// 16 x 4,000 and 240 x 266, commented objects without unique names, 64
// formula objects, setup version 4 with the device XML in the tail
// (bench/support/large_setup.h).
//
//   write     BuildImage: formulas compiled, positions resolved, the tail
//             built and packed, every record placed;
//   read      LoadFromImage into an emptied configuration: the walk, every
//             record, the tail unpacked and taken apart, the XML merged;
//   bare      libbz2 packing (unpacking) the same tail text plus the image
//             bytes made from (into) words, for reference.
//
// Goals: write within 1.5x of bare_write, read within 1.5x of bare_read.
// ReadAgainstBare gives the read's ratio from pairs timed together, the
// figure to trust on a busy machine.
//
//   cmake --preset release && cmake --build --preset release --target setup_image_bench
//   build/release/bench/setup_image_bench

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "setup/formats/binary_setup_format.h"
#include "setup/formats/device_xml_writer.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/general_conf.h"
#include "setup/model/setup_data.h"
#include "support/large_setup.h"

namespace {

setup::TSetupDataParts Parts() {
  setup::TSetupDataParts parts;
  parts.MakeBinFormat = [] { return std::make_unique<setup::TBINFormat>(); };
  parts.MakeXmlConf = [] { return std::make_unique<setup::TDeviceXmlConf>(); };
  return parts;
}

struct Station {
  Station(int devices, int objects) : data(Parts()) {
    data.OwnSettings().SetCode("QB4");
    data.InitTemplates();
    data.ResetConfiguration();
    bench_support::Fill_Large_Station(data, devices, objects);
    data.General->SetFirmwareVersion(1203);
    data.General->SetSetupVer(4);
    format().KeepFormulaErrors = true;
  }
  setup::TBINFormat& format() { return static_cast<setup::TBINFormat&>(*data.BinFormat); }
  setup::TGWSetupData data;
};

struct Shape {
  int devices;
  int objects;
};
constexpr Shape kShapes[] = {{16, 4000}, {240, 266}};

void Counters(benchmark::State& state, const std::vector<uint16_t>& words) {
  state.counters["image_words"] = static_cast<double>(words.size());
  state.SetItemsProcessed(state.iterations() * kShapes[state.range(0)].devices * kShapes[state.range(0)].objects);
}

std::string TailText(const std::vector<uint16_t>& words) {
  const setup::TImageWalk walk = setup::WalkImage(words);
  const auto tail = std::span(words).subspan(walk.Layout->TailPos, walk.Layout->TailWords());
  return setup::UnpackTailWords(tail).Text.value_or("");
}

void BM_Write(benchmark::State& state) {
  const Shape shape = kShapes[state.range(0)];
  Station station(shape.devices, shape.objects);
  std::vector<uint16_t> words;
  for (auto _ : state) {
    if (!station.format().BuildImage(words, true, 4)) state.SkipWithError("the image was not built");
    benchmark::DoNotOptimize(words.data());
  }
  Counters(state, words);
}

void BM_BareWrite(benchmark::State& state) {
  const Shape shape = kShapes[state.range(0)];
  Station station(shape.devices, shape.objects);
  std::vector<uint16_t> words;
  station.format().BuildImage(words, true, 4);
  const std::string text = TailText(words);
  for (auto _ : state) {
    auto packed = setup::PackTailText(text);
    auto bytes = setup::ImageBytesFromWords(words);
    benchmark::DoNotOptimize(packed);
    benchmark::DoNotOptimize(bytes.data());
  }
  Counters(state, words);
}

std::vector<uint16_t> ImageOf(Shape shape) {
  std::vector<uint16_t> words;
  Station station(shape.devices, shape.objects);
  station.format().BuildImage(words, true, 4);
  return words;
}

// An empty configuration to read into, with a zone list of its own.
struct ReadTarget {
  ReadTarget() {
    for (std::string_view entry : setup::DefaultZoneEntries) zones.Add(entry);
    station.format().Zones = &zones;
  }
  Station station{0, 0};
  setup::TTimeZoneList zones;
};

void BM_Read(benchmark::State& state) {
  const std::vector<uint16_t> words = ImageOf(kShapes[state.range(0)]);
  ReadTarget read;
  Station& target = read.station;
  for (auto _ : state) {
    state.PauseTiming();
    target.data.ResetConfiguration();
    state.ResumeTiming();
    if (!target.format().LoadFromImage(words)) state.SkipWithError("the image was not read");
  }
  Counters(state, words);
}

void BM_BareRead(benchmark::State& state) {
  const std::vector<uint16_t> words = ImageOf(kShapes[state.range(0)]);
  const auto bytes = setup::ImageBytesFromWords(words);
  const setup::TImageWalk walk = setup::WalkImage(words);
  for (auto _ : state) {
    auto back = setup::ImageWordsFromBytes(bytes, nullptr);
    auto text = setup::UnpackTailWords(std::span(*back).subspan(walk.Layout->TailPos, walk.Layout->TailWords()));
    benchmark::DoNotOptimize(text.Text);
  }
  Counters(state, words);
}

// The goal's ratio measured in pairs: each iteration a bare read and then
// the read, both in this thread's CPU time, so that a busy machine slows
// both sides of a pair alike; read_over_bare is the median of the pairs.
// Run it long enough for several pairs (--benchmark_min_time=10).
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_ReadAgainstBare(benchmark::State& state) {
  const std::vector<uint16_t> words = ImageOf(kShapes[state.range(0)]);
  const auto bytes = setup::ImageBytesFromWords(words);
  const setup::TImageWalk walk = setup::WalkImage(words);
  ReadTarget read;
  Station& target = read.station;
  std::vector<double> ratios, bares, reads;
  const auto median = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  for (auto _ : state) {
    state.PauseTiming();
    target.data.ResetConfiguration();
    state.ResumeTiming();
    const double start = ThreadCpuSeconds();
    {
      auto back = setup::ImageWordsFromBytes(bytes, nullptr);
      auto text = setup::UnpackTailWords(std::span(*back).subspan(walk.Layout->TailPos, walk.Layout->TailWords()));
      benchmark::DoNotOptimize(text.Text);
    }
    const double bare = ThreadCpuSeconds();
    if (!target.format().LoadFromImage(words)) state.SkipWithError("the image was not read");
    const double end = ThreadCpuSeconds();
    ratios.push_back((end - bare) / (bare - start));
    bares.push_back((bare - start) * 1e3);
    reads.push_back((end - bare) * 1e3);
  }
  state.counters["read_over_bare"] = median(ratios);
  state.counters["bare_cpu_ms"] = median(bares);
  state.counters["read_cpu_ms"] = median(reads);
  Counters(state, words);
}

BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAgainstBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
