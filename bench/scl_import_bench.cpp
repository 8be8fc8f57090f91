// The SCL reader and import on a generated substation SCD (bench/support/
// scl_generator.h) of 10 and 100 IEDs, against a bare pugixml parse of the
// same file:
//  - SclRead: loading the file and building every IED's signals, report
//    control and data set lists and address;
//  - SclImport: the whole import as the load dialog runs it (LoadFile,
//    the signals, the OK into an empty configuration, grids frozen);
//  - SclImportOk: the OK of that import alone;
//  - SclReimport: the OK again on the imported configuration (every
//    object matched), after the registry found the file unchanged.
// Goals: within 2x of the bare parse, and the per-IED cost of 10 and 100
// IEDs within 1.5x (see the per_ied_us counter).
//
// The same reader on one IED of 1,000 to 750,000 signals
// (Generate_Ied_Scd), beside the bare parse of the same file:
//  - BareParseIed: pugixml's load_file alone;
//  - SclReadIed: what SclRead does, for the one IED;
//  - SclOutlineIed: the outline of the file read from its text alone,
//    the first half of SclReadIed (the signals are built from it).
//  - SclReadIedFresh: SclReadIed as an engineer's single import runs it,
//    the first read in a process of its own, beside the first bare parse
//    in another (each timed inside its process, its start left out).
// Goals: within 2x of the bare parse at every size, and the same cost per
// signal from 1,000 to 750,000 (see per_signal). The reads report x_bare,
// their time over a bare parse of the same file timed between their own
// iterations: on a busy machine the ratio of the two halves of one
// iteration holds better than that of two benchmarks.
//
// Files of the engineer's own (the public examples of the IEC 61850 stacks,
// a station's SCD): with VNK_SCL_BENCH_FOLDER naming a folder, every
// .scd, .icd, .cid, .iid and .ssd file in it is read beside its bare parse
// (SclFile/<name>), and all of them in turn (SclFolder, whose x_bare is
// that of the whole set). `outline` says whether the text reader took the
// file (1) or left it to the parser (0).
//
// Either side's time depends much on the memory the allocator hands it:
// freed memory it gave back to the system is touched afresh (a page fault
// for every 4 KiB), and the bare parse after a read is slower or faster
// for what the read left. For the work alone, run the program with a heap
// that is never given back and never mapped apart (a raised mmap_threshold
// is not enough: it stops at 32 MiB, and a 750,000-signal file's text and
// lists are larger, so they would still be fresh memory every read):
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967295:glibc.malloc.mmap_max=0

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "platform/child_process.h"
#include "platform/xml_load.h"
#include "setup/model/scl/scl_file.h"
#include "setup/model/scl/scl_nodes.h"
#include "setup/model/scl/scl_outline.h"
#include "setup/model/setup_data.h"
#include "setup/scl_import/scl_load_dialog.h"
#include "support/scl_generator.h"

namespace {

std::string Station_File(int ied_count) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vnk-scl-bench-" + std::to_string(ied_count) + ".scd")).string();
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    out << scl_bench::Generate_Scd(ied_count);
  }
  return path;
}

std::string Ied_File(int signals) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vnk-scl-bench-ied-" + std::to_string(signals) + ".scd")).string();
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    out << scl_bench::Generate_Ied_Scd(signals);
  }
  return path;
}

using Clock = std::chrono::steady_clock;

double Bare_Parse_Seconds(const std::string& path) {
  const Clock::time_point start = Clock::now();
  {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_file(path.c_str()));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the file as the import does; the signals it found.
size_t Read_File(const std::string& path) {
  setup::XmlFile file;
  file.Open(path);
  const size_t signals = file.GetSignals().size();
  for (const std::string& ied : file.GetIEDNames()) {
    benchmark::DoNotOptimize(file.GetBRCBList(ied));
    benchmark::DoNotOptimize(file.GetDataSetList(ied));
    benchmark::DoNotOptimize(file.GetIEDAddress(ied));
  }
  return signals;
}

// Every iteration reads the file, then (off the clock) parses it bare:
// x_bare is the sum of the one over the sum of the other.
size_t Read_Beside_Bare_Parse(benchmark::State& state, const std::string& path) {
  size_t signals = 0;
  double read = 0;
  double bare = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    signals = Read_File(path);
    read += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    bare += Bare_Parse_Seconds(path);
    state.ResumeTiming();
  }
  state.counters["signals"] = static_cast<double>(signals);
  state.counters["x_bare"] = bare > 0 ? read / bare : 0;
  return signals;
}

void Per_Signal(benchmark::State& state, size_t signals) {
  state.counters["per_signal"] = benchmark::Counter(static_cast<double>(signals),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void Per_Ied(benchmark::State& state) {
  state.counters["per_ied_us"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_BarePugixmlParse(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_file(path.c_str()));
  }
  Per_Ied(state);
}

void BM_SclRead(benchmark::State& state) {
  Read_Beside_Bare_Parse(state, Station_File(static_cast<int>(state.range(0))));
  Per_Ied(state);
}

void BM_BareParseIed(benchmark::State& state) {
  const std::string path = Ied_File(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_file(path.c_str()));
  }
  Per_Signal(state, static_cast<size_t>(state.range(0)));
}

void BM_SclReadIed(benchmark::State& state) {
  const size_t signals = Read_Beside_Bare_Parse(state, Ied_File(static_cast<int>(state.range(0))));
  if (signals != static_cast<size_t>(state.range(0))) state.SkipWithError("the file gave another signal count");
  Per_Signal(state, signals);
}

// The command line of a child that does one thing once: "read" the file
// as Read_File does, or parse it "bare". It prints the seconds that took
// and the signals found.
constexpr std::string_view Once_Option = "--once";

int Run_Once(std::string_view what, const std::string& path) {
  if (what == "bare") {
    std::cout << Bare_Parse_Seconds(path) << " 0" << std::endl;
    return 0;
  }
  if (what != "read") {
    std::cerr << Once_Option << ": \"" << what << "\" is neither \"read\" nor \"bare\"\n";
    return 2;
  }
  const Clock::time_point start = Clock::now();
  const size_t signals = Read_File(path);
  std::cout << std::chrono::duration<double>(Clock::now() - start).count() << ' ' << signals << std::endl;
  return 0;
}

struct Once_Result {
  double seconds = 0;
  size_t signals = 0;
};

// What a child of this program doing `what` once printed; nullopt, said on
// stderr, when it could not be started or failed.
std::optional<Once_Result> In_Fresh_Process(const char* what, const std::string& path) {
  platform::Child_Process child;
  platform::Child_Start_Options options;
  options.piped = true;
  std::string error;
  if (!child.Start({"/proc/self/exe", std::string(Once_Option), what, path}, options, &error)) {
    std::cerr << "a child for " << what << ": " << error << "\n";
    return std::nullopt;
  }
  std::string output;
  char buffer[256];
  for (;;) {
    child.Wait_For_Output(std::chrono::seconds(1));
    size_t got = 0;
    const platform::Child_Read read = child.Read_Output(buffer, got);
    if (read == platform::Child_Read::End) break;
    output.append(buffer, got);
  }
  const std::optional<int> status = child.Wait();
  Once_Result result;
  std::istringstream fields(output);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || !(fields >> result.seconds >> result.signals)) {
    std::cerr << "the child for " << what << " failed: " << output << "\n";
    return std::nullopt;
  }
  return result;
}

void BM_SclReadIedFresh(benchmark::State& state) {
  const std::string path = Ied_File(static_cast<int>(state.range(0)));
  double read = 0;
  double bare = 0;
  for (auto _ : state) {
    const std::optional<Once_Result> once = In_Fresh_Process("read", path);
    const std::optional<Once_Result> bare_once = In_Fresh_Process("bare", path);
    if (!once || !bare_once) {
      state.SkipWithError("a child failed");
      break;
    }
    if (once->signals != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the file gave another signal count");
      break;
    }
    state.SetIterationTime(once->seconds);
    read += once->seconds;
    bare += bare_once->seconds;
  }
  state.counters["x_bare"] = bare > 0 ? read / bare : 0;
  Per_Signal(state, static_cast<size_t>(state.range(0)));
}

void BM_SclOutlineIed(benchmark::State& state) {
  const std::string path = Ied_File(static_cast<int>(state.range(0)));
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    setup::SclOutline outline;
    if (!setup::Outline_Scl_Text(text, false, outline)) state.SkipWithError("not taken");
  }
  Per_Signal(state, static_cast<size_t>(state.range(0)));
}

struct FrozenGrids : setup::TSclGrids {
  void BeginGridsUpdate() override {}
  void EndGridsUpdate() override {}
};

// One import into a fresh configuration; the objects it made.
int Import(setup::TGWSetupData& data, const std::string& path, FrozenGrids& grids) {
  setup::TFiec61850LoadForm form;
  form.Bind(&data, &data.Iec61850, &grids);
  form.LoadFile(path);
  form.cbCreate = true;
  form.btnOKClick();
  return data.ObjectCount();
}

void BM_SclImport(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  FrozenGrids grids;
  int objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<setup::TGWSetupData>(setup::TSetupDataParts{});
    state.ResumeTiming();
    objects = Import(*data, path, grids);
    state.PauseTiming();
    data.reset();
    state.ResumeTiming();
  }
  state.counters["objects"] = objects;
  Per_Ied(state);
}

// The OK alone: the file is loaded before the clock runs.
void BM_SclImportOk(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  FrozenGrids grids;
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<setup::TGWSetupData>(setup::TSetupDataParts{});
    setup::TFiec61850LoadForm form;
    form.Bind(data.get(), &data->Iec61850, &grids);
    form.LoadFile(path);
    form.cbCreate = true;
    state.ResumeTiming();
    form.btnOKClick();
    state.PauseTiming();
    data.reset();
    state.ResumeTiming();
  }
  Per_Ied(state);
}

void BM_SclReimport(benchmark::State& state) {
  const std::string path = Station_File(static_cast<int>(state.range(0)));
  FrozenGrids grids;
  setup::TGWSetupData data(setup::TSetupDataParts{});
  const int objects = Import(data, path, grids);
  setup::TFiec61850LoadForm form;
  form.Bind(&data, &data.Iec61850, &grids);
  for (auto _ : state) form.Reload();
  if (data.ObjectCount() != objects) state.SkipWithError("the re-import added objects");
  state.counters["objects"] = objects;
  Per_Ied(state);
}

// The SCL files of the folder VNK_SCL_BENCH_FOLDER names, by name; none
// without it. False, said on stderr, for a folder that cannot be read or
// holds no SCL file.
bool Folder_Files(std::vector<std::filesystem::path>& files) {
  const char* folder = std::getenv("VNK_SCL_BENCH_FOLDER");
  if (!folder || !*folder) return true;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    std::cerr << "VNK_SCL_BENCH_FOLDER " << folder << ": " << error.message() << "\n";
    return false;
  }
  for (const auto& entry : entries) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (entry.is_regular_file() && (extension == ".scd" || extension == ".icd" || extension == ".cid" ||
                                    extension == ".iid" || extension == ".ssd")) {
      files.push_back(entry.path());
    }
  }
  if (files.empty()) {
    std::cerr << "VNK_SCL_BENCH_FOLDER " << folder << ": no .scd, .icd, .cid, .iid or .ssd file\n";
    return false;
  }
  std::sort(files.begin(), files.end());
  return true;
}

// Whether the text reader takes the file, as the file's read decides it:
// on its text in UTF-8 (a file in UTF-16 or a code page is converted
// first), free of what XML refuses.
bool Outline_Takes(const std::filesystem::path& path) {
  platform::Xml_Load_Limits limits;
  limits.max_bytes = setup::SclMaxFileBytes;
  const platform::Xml_File_Text file = platform::Read_Xml_File_As_Utf8(path, limits);
  if (!file.error.empty()) return false;
  setup::SclOutline outline;
  return setup::Outline_Scl_Text(file.text, !setup::Scl_Names_Are_Plain(file.text), outline);
}

void BM_SclFile(benchmark::State& state, const std::filesystem::path& path) {
  Read_Beside_Bare_Parse(state, path.string());
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.counters["outline"] = Outline_Takes(path) ? 1 : 0;
}

void BM_SclFolder(benchmark::State& state, const std::vector<std::filesystem::path>& files) {
  size_t signals = 0;
  double read = 0;
  double bare = 0;
  for (auto _ : state) {
    signals = 0;
    for (const std::filesystem::path& path : files) {
      const Clock::time_point start = Clock::now();
      signals += Read_File(path.string());
      read += std::chrono::duration<double>(Clock::now() - start).count();
      state.PauseTiming();
      bare += Bare_Parse_Seconds(path.string());
      state.ResumeTiming();
    }
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["signals"] = static_cast<double>(signals);
  state.counters["x_bare"] = bare > 0 ? read / bare : 0;
}

BENCHMARK(BM_BarePugixmlParse)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclRead)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParseIed)->Arg(1000)->Arg(10000)->Arg(75000)->Arg(750000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclReadIed)->Arg(1000)->Arg(10000)->Arg(75000)->Arg(750000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclReadIedFresh)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(75000)
    ->Arg(750000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclOutlineIed)->Arg(1000)->Arg(10000)->Arg(75000)->Arg(750000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclImport)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclImportOk)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SclReimport)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == Once_Option) return Run_Once(argv[2], argv[3]);
  std::vector<std::filesystem::path> files;
  if (!Folder_Files(files)) return 1;
  for (const std::filesystem::path& path : files) {
    benchmark::RegisterBenchmark(("BM_SclFile/" + path.filename().string()).c_str(), BM_SclFile, path)
        ->Unit(benchmark::kMicrosecond);
  }
  if (!files.empty()) benchmark::RegisterBenchmark("BM_SclFolder", BM_SclFolder, files)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
