// The device tree archive packed and unpacked in process against GNU tar
// with xz -6 -T1 on the same tree. The tree stands for a configuration at
// the image's ceiling: a setup CSV of about 64,000 object rows, an image
// file of the same order, and the small Linux files.
//
// Goal: within 1.2x of the tools, and a peak memory below the largest
// entry plus the xz memory limit (the peak_rss counter).
//
// BM_UnpackLargeTail: a small archive whose xz stream goes on after the
// tar's end with the argument's mebibytes of zeros (a few hundred KB
// packed, as a hostile or broken writer may hand over). Goal: its cost
// stays that of the tar entries, whatever the tail.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tar_xz.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  fs::path src;
  std::vector<platform::Tar_Xz_Item> items;
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "vnk-archive-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    src = root / "src";
    fs::create_directories(src / "Zup");
    fs::create_directories(src / "usr/local/etc/sarvo");
    fs::create_directories(src / "etc/network");
    items.push_back({"Zup", true, {}, 0755});
    {
      std::ofstream csv(src / "Zup/setup.csv", std::ios::binary);
      for (int i = 0; i < 64000; ++i)
        csv << "1;" << (i % 16) << ";" << 1000 + i << ";" << 2000 + i << ";0;0;100;0;Object comment " << i
            << " in bay " << i / 266 << ";1;0\r\n";
    }
    items.push_back({"Zup/setup.csv", false, src / "Zup/setup.csv", 0644});
    {
      std::ofstream bin(src / "usr/local/etc/sarvo/gwSetup.bin", std::ios::binary);
      uint32_t x = 7;
      for (int i = 0; i < 64000 * 36; ++i) {
        x = x * 1103515245u + 12345u;
        bin.put(static_cast<char>(i % 36 < 8 ? (x >> 16) & 0xFF : i % 7));
      }
    }
    for (const char* folder : {"usr", "usr/local", "usr/local/etc", "usr/local/etc/sarvo"})
      items.push_back({folder, true, {}, 0755});
    items.push_back({"usr/local/etc/sarvo/gwSetup.bin", false, src / "usr/local/etc/sarvo/gwSetup.bin", 0644});
    items.push_back({"etc", true, {}, 0755});
    items.push_back({"etc/network", true, {}, 0755});
    for (int i = 0; i < 20; ++i) {
      const std::string name = "etc/network/file" + std::to_string(i);
      std::ofstream(src / name) << "auto eth" << i << "\niface eth" << i << " inet static\n";
      items.push_back({name, false, src / name, 0644});
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& SharedTree() {
  static Tree tree;
  return tree;
}

void PeakRss(benchmark::State& state) {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  state.counters["peak_rss_kib"] = static_cast<double>(self.ru_maxrss);
  state.counters["tool_peak_rss_kib"] = static_cast<double>(children.ru_maxrss);
}

void BM_PackInProcess(benchmark::State& state) {
  Tree& tree = SharedTree();
  for (auto _ : state) {
    const auto result = platform::Pack_Tar_Xz(tree.root / "ours.tar.xz", tree.items);
    if (!result.ok()) state.SkipWithError(result.error.c_str());
  }
  PeakRss(state);
}

void BM_PackGnuTar(benchmark::State& state) {
  Tree& tree = SharedTree();
  const std::string command = "cd " + tree.src.string() + " && tar -cf - . | xz -6 -T1 > " +
                              (tree.root / "tool.tar.xz").string();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
  PeakRss(state);
}

void BM_UnpackInProcess(benchmark::State& state) {
  Tree& tree = SharedTree();
  platform::Pack_Tar_Xz(tree.root / "ours.tar.xz", tree.items);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(tree.root / "out");
    state.ResumeTiming();
    const auto result = platform::Unpack_Tar_Xz(tree.root / "ours.tar.xz", tree.root / "out");
    if (!result.ok()) state.SkipWithError(result.error.c_str());
  }
  PeakRss(state);
}

void BM_UnpackGnuTar(benchmark::State& state) {
  Tree& tree = SharedTree();
  platform::Pack_Tar_Xz(tree.root / "ours.tar.xz", tree.items);
  const std::string command = "mkdir -p " + (tree.root / "out").string() + " && xz -dc -T1 " +
                              (tree.root / "ours.tar.xz").string() + " | tar -xf - -C " +
                              (tree.root / "out").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(tree.root / "out");
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
  }
  PeakRss(state);
}

// The tree's tar stream with `tail_mib` MiB of zeros after its end, packed
// by xz (preset 6) into `archive`.
bool Pack_With_Tail(const fs::path& archive, const Tree& tree, int tail_mib) {
  const fs::path tar = tree.root / "tail.tar";
  const std::string command = "cd " + tree.src.string() + " && tar -cf " + tar.string() + " . && head -c " +
                              std::to_string(tail_mib) + "M /dev/zero >> " + tar.string() + " && xz -6 -T1 -c " +
                              tar.string() + " > " + archive.string() + " && rm " + tar.string();
  return std::system(command.c_str()) == 0;
}

void BM_UnpackLargeTail(benchmark::State& state) {
  Tree& tree = SharedTree();
  const fs::path archive = tree.root / ("tail" + std::to_string(state.range(0)) + ".tar.xz");
  if (!fs::exists(archive) && !Pack_With_Tail(archive, tree, static_cast<int>(state.range(0)))) {
    state.SkipWithError("packing the archive failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(tree.root / "out");
    state.ResumeTiming();
    const auto result = platform::Unpack_Tar_Xz(archive, tree.root / "out");
    if (!result.ok()) state.SkipWithError(result.error.c_str());
  }
  state.counters["archive_kib"] = static_cast<double>(fs::file_size(archive)) / 1024;
  PeakRss(state);
}

BENCHMARK(BM_PackInProcess)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PackGnuTar)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnpackInProcess)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UnpackGnuTar)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UnpackLargeTail)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(256)->Arg(2048)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
