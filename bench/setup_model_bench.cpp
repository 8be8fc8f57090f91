// The configurator's configuration at the sizes file readers fill: one
// device of 4,096 objects, 256 devices of 391 objects (100,096 objects) and
// 256 devices of 4,096 objects (1,048,576), each with 256 ports.
//
//   build  the configuration through the silent inserts, as a setup file
//          reader fills it (bench/support/large_setup.h);
//   check  duplicate marking of every device and the duplicate question
//          of every object;
//   copy   every device with its objects into a second configuration
//          through InsertDevicesFrom with CopyObjects;
//   plain  the same field data built and copied as std::vectors of plain
//          structs, for reference.
//
// items_per_second counts objects; the cost per object should not grow
// with the configuration. heap_bytes_per_object is what the heap holds for
// the configuration (every allocated chunk with its header) divided by its
// objects. BM_AppendOneAtSize appends one object to a device of N objects
// and takes it away again: constant in N, since only the new position is
// numbered.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/setup_model_bench

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/setup_base_data.h"
#include "support/large_setup.h"

namespace {

// Bytes the heap holds in allocated chunks, headers included. The
// benchmark runs on one thread, so the main arena and the mapped chunks
// are all of it.
int64_t HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

}  // namespace

namespace {

using bench_support::Fill_Like_A_Reader;
using bench_support::SetupConfiguration;

// The same fields as a configuration's object, without owner, counter or
// list: what a reader would hold in a plain table.
struct PlainObject {
  int32_t ObjAddrUp = 0;
  int32_t ObjAddrDown = 0;
  int32_t Number = 0;
  uint16_t DB1 = 0;
  uint8_t ObjType = 0;
  uint8_t SubTypeUp = 0;
  uint8_t SubTypeDown = 0;
  uint8_t CritMin = 0;
  uint8_t CritMax = 0;
  uint8_t DB2 = 0;
  uint8_t Invert = 0;
  uint8_t FnCode = 0;
  uint8_t ICode = 0;
  uint8_t Index = 0;
  uint8_t AnalogGroup = 0;
  uint8_t Duplicate = 0;
  float RawMin = 0, RawMax = 0, ScaleMin = 0, ScaleMax = 0;
  std::vector<std::pair<int32_t, int32_t>> ForbiddenPorts;
  std::string UniqueName;
  std::string Comment;
};

struct PlainDevice {
  uint8_t PortNr = 0;
  uint8_t LinkAddr = 0;
  uint16_t AsduAddr = 0;
  std::string Comment;
  std::vector<PlainObject> Objects;
};

std::vector<PlainDevice> PlainBuild(int devices, int objects_per_device) {
  std::vector<PlainDevice> table;
  int32_t upper = 1;
  for (int d = 0; d < devices; ++d) {
    PlainDevice& device = table.emplace_back();
    device.PortNr = static_cast<uint8_t>(2 * d);
    device.LinkAddr = static_cast<uint8_t>(d + 1);
    device.AsduAddr = static_cast<uint16_t>(d + 1);
    device.Comment = "Device" + std::to_string(d + 1);
    for (int o = 0; o < objects_per_device; ++o) {
      PlainObject& object = device.Objects.emplace_back();
      object.Number = o;
      object.ObjType = o % 4 == 3 ? 1 : 0;
      object.ObjAddrUp = upper++;
      object.ObjAddrDown = o + 1;
      if (o % 10 == 0) {
        object.SubTypeUp = 0x40;
        object.Comment = "Bay " + std::to_string(o / 10);
      }
    }
  }
  return table;
}

int64_t Objects(const benchmark::State& state) { return state.range(0) * state.range(1); }

void BM_Build(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const int objects = static_cast<int>(state.range(1));
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<SetupConfiguration>();
    const int64_t before = HeapBytes();
    state.ResumeTiming();
    Fill_Like_A_Reader(*data, devices, objects);
    state.PauseTiming();
    bytes = HeapBytes() - before;
    data.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Objects(state));
  state.counters["heap_bytes_per_object"] = static_cast<double>(bytes) / static_cast<double>(Objects(state));
}

void BM_PlainBuild(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const int objects = static_cast<int>(state.range(1));
  int64_t bytes = 0;
  for (auto _ : state) {
    const int64_t before = HeapBytes();
    auto table = PlainBuild(devices, objects);
    state.PauseTiming();
    bytes = HeapBytes() - before;
    benchmark::DoNotOptimize(table.data());
    table = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Objects(state));
  state.counters["heap_bytes_per_object"] = static_cast<double>(bytes) / static_cast<double>(Objects(state));
}

// One filled configuration per size, kept for the check and copy runs.
using FilledCache = std::map<std::pair<int, int>, std::unique_ptr<SetupConfiguration>>;

FilledCache& Filled() {
  static FilledCache made;
  return made;
}

SetupConfiguration& Filled(int devices, int objects) {
  auto& data = Filled()[{devices, objects}];
  if (!data) {
    data = std::make_unique<SetupConfiguration>();
    Fill_Like_A_Reader(*data, devices, objects);
  }
  return *data;
}

void BM_Check(benchmark::State& state) {
  SetupConfiguration& data = Filled(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    int duplicates = 0;
    for (int d = 0; d < data.DeviceCount(); ++d) {
      setup::Device& device = *data.GetDevice(d);
      device.MarkDuplicates();
      for (int o = 0; o < device.ObjectCount(); ++o) duplicates += device.Objects.Get(o)->IsAddrDuplicate();
    }
    benchmark::DoNotOptimize(duplicates);
  }
  state.SetItemsProcessed(state.iterations() * Objects(state));
}

void BM_Copy(benchmark::State& state) {
  SetupConfiguration& source = Filled(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<SetupConfiguration>();
    state.ResumeTiming();
    for (int d = 0; d < source.DeviceCount(); ++d) target->InsertDevicesFrom(source.GetDevice(d), true, -1, 1);
    state.PauseTiming();
    benchmark::DoNotOptimize(target->ObjectCount());
    target.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Objects(state));
}

void BM_PlainCopy(benchmark::State& state) {
  const auto source = PlainBuild(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto copy = source;
    state.PauseTiming();
    benchmark::DoNotOptimize(copy.data());
    copy = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Objects(state));
}

void BM_AppendOneAtSize(benchmark::State& state) {
  SetupConfiguration data;
  Fill_Like_A_Reader(data, 1, static_cast<int>(state.range(0)), 2);
  setup::Device& device = *data.GetDevice(0);
  for (auto _ : state) {
    data.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
    device.DeleteObjects(device.ObjectCount() - 1, 1, 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"devices", "objects"})->Args({1, 4096})->Args({256, 391})->Args({256, 4096});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Build)->Apply(Sizes);
BENCHMARK(BM_PlainBuild)->Apply(Sizes);
BENCHMARK(BM_Check)->Apply(Sizes);
BENCHMARK(BM_Copy)->Apply(Sizes);
BENCHMARK(BM_PlainCopy)->Apply(Sizes);
BENCHMARK(BM_AppendOneAtSize)->Arg(16)->Arg(4096)->Arg(65536);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The configurations go while the comment registries their ports and
  // devices are counted in still live: those are made after the cache.
  Filled().clear();
  benchmark::Shutdown();
  return 0;
}
