// Configuration transfers through the device link against the loopback
// sshd of the tests, beside bare pscp and plink runs of the same work:
//   - upload and download of 64 MiB and 256 MiB incompressible files through
//     TXDevBinConf.Write / Read (to the exit event) and bare pscp -scp -q;
//   - a whole write (upload, device-side check, apply with AutoApply) through
//     the transfer controller and bare pscp plus the two bare plink commands.
// Counters: the longest gap between redraws of the step display during the
// write (goal below 250 ms). Goals: within 1.10x of bare pscp for a
// transfer, 1.15x for the whole write.
//
// Needs root, openssh-server and the throwaway login of scripts/install-deps.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "platform/gui_invoker.h"
#include "setup/device_link/console_tools.h"
#include "setup/device_link/progress_steps.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/model/app_settings.h"
#include "support/loopback_sshd.h"
#include "support/temp_dir.h"

namespace {

using namespace setup;
using testing_support::DevicePassword;
using testing_support::DeviceUser;

// Shared setting of the benchmarks: the local SSH device, a work folder, the settings and the
// source file. A failed start leaves `up` false and the cause in `reason`; each benchmark tests
// `up` first and skips itself with that text.
struct Bench {
  Bench() {
    std::string why;
    up = sshd.Start(&why) && sshd.Trust_Host_Key();
    if (!up) {
      reason = "no loopback SSH device: " + why;
      return;
    }
    std::filesystem::create_directories(dir / "app");
    std::filesystem::create_directories(dir / "tmp");
    settings = std::make_unique<TSettings>(TSettingsEnvironment{
        (dir / "app").string(), (dir / "tmp").string() + "/", "/opt/vnk/vnk", {"--root-path", sshd.Root()}, {}});
    settings->ResolveFolders();
    password_file = (dir / "pw").string();
    // The temporary stream is closed at the end of this statement, so the password is on disk
    // before a tool reads it through -pwfile.
    std::ofstream(password_file) << DevicePassword();
    std::filesystem::permissions(password_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // Writes the random source file for a size argument, or returns at once when that file is
  // already there, as the library may call a benchmark several times to settle its iteration
  // count. The argument also seeds the generator, so equal arguments give equal bytes; another
  // argument overwrites the file.
  void Make(size_t mib) {
    if (made == mib) return;
    std::mt19937_64 random(mib);
    std::ofstream out(Source(), std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    for (size_t i = 0; i < mib * 8; ++i) {
      for (uint64_t& v : block) v = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    made = mib;
  }
  std::string Source() const { return (dir / "source.bin").string(); }
  int Bare(const std::vector<std::string>& args) {
    return testing_support::Run_Program(args, sshd.Client_Environment()).exit_code;
  }
  TToolLogin Login() const { return {DeviceUser, "127.0.0.1", {"-pwfile", password_file}, {}}; }

  testing_support::LoopbackSshd sshd;
  testing_support::TempDir dir;
  std::unique_ptr<TSettings> settings;
  std::string password_file;
  bool up = false;
  std::string reason;
  size_t made = 0;
};

// Created on first use and kept until the process ends, so one server and one source file serve
// all benchmarks in turn.
Bench& TheBench() {
  static Bench bench;
  return bench;
}

const std::string Remote = "/usr/local/etc/sarvo/gwSetup.bin.new.tmp";

void BM_BarePscpUpload(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.up) return state.SkipWithError(b.reason.c_str());
  b.Make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    b.Bare({"pscp", "-scp", "-q", "-pwfile", b.password_file, "-l", DeviceUser, b.Source(),
            "127.0.0.1:" + b.sshd.Root() + Remote});
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

// Serves the GUI thread until `done`.
void Serve(platform::Queued_Gui_Invoker& gui, const std::function<bool()>& done) {
  while (!done()) gui.Run_Pending_For(std::chrono::milliseconds(5));
}

// Times an upload from Write to the exit event. The event reaches this thread through the
// invoker's queue, so the queue has to be served until the handler sets `ended`.
void BM_LinkUpload(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.up) return state.SkipWithError(b.reason.c_str());
  b.Make(static_cast<size_t>(state.range(0)));
  platform::Queued_Gui_Invoker gui;
  TXDevBinConf link(gui, b.settings.get());
  link.ToolEnvironment = b.sshd.Client_Environment();
  link.SetUser(DeviceUser);
  link.SetUserAtHost("127.0.0.1");
  link.SetPassword(DevicePassword());
  // The bare pscp run does no checksum either, so with the check off both sides time the transfer
  // alone.
  link.VerifyMd5 = false;
  link.LocalFileOverride = b.Source();
  bool ended = false;
  link.OnExit = [&](const void*, std::string_view, int) { ended = true; };
  for (auto _ : state) {
    // Cleared before the start; a true value left from the previous iteration would end the wait
    // at once.
    ended = false;
    std::string echo;
    link.Write(echo);
    Serve(gui, [&] { return ended; });
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

void BM_BarePscpDownload(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.up) return state.SkipWithError(b.reason.c_str());
  b.Make(static_cast<size_t>(state.range(0)));
  // Puts the source where the download looks for the device's configuration. Overwriting is needed
  // because an earlier call or size leaves its copy there.
  std::filesystem::copy_file(b.Source(), b.sshd.Root() + "/usr/local/etc/sarvo/gwSetup.bin",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string local = (b.dir / "received.bin").string();
  for (auto _ : state) {
    b.Bare({"pscp", "-scp", "-q", "-pwfile", b.password_file, "-l", DeviceUser,
            "127.0.0.1:" + b.sshd.Root() + "/usr/local/etc/sarvo/gwSetup.bin", local});
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

void BM_LinkDownload(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.up) return state.SkipWithError(b.reason.c_str());
  b.Make(static_cast<size_t>(state.range(0)));
  std::filesystem::copy_file(b.Source(), b.sshd.Root() + "/usr/local/etc/sarvo/gwSetup.bin",
                             std::filesystem::copy_options::overwrite_existing);
  platform::Queued_Gui_Invoker gui;
  TXDevBinConf link(gui, b.settings.get());
  link.ToolEnvironment = b.sshd.Client_Environment();
  link.SetUser(DeviceUser);
  link.SetUserAtHost("127.0.0.1");
  link.SetPassword(DevicePassword());
  link.VerifyMd5 = false;
  bool ended = false;
  link.OnExit = [&](const void*, std::string_view, int) { ended = true; };
  for (auto _ : state) {
    ended = false;
    std::string echo;
    link.Read(echo);
    Serve(gui, [&] { return ended; });
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

void BM_BareWholeWrite(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.up) return state.SkipWithError(b.reason.c_str());
  b.Make(static_cast<size_t>(state.range(0)));
  const std::string root = b.sshd.Root();
  for (auto _ : state) {
    // The local hash is taken anew in each iteration, so its cost is part of the write, like the
    // upload, check and apply that follow one after another.
    const std::string md5 = TMainLinuxComFileRWClass::LocalMd5(b.Source());
    b.Bare({"pscp", "-scp", "-q", "-pwfile", b.password_file, "-l", DeviceUser, b.Source(), "127.0.0.1:" + root + Remote});
    b.Bare(PlinkCheckArgs("plink", b.Login(), RemoteMd5Check(md5, root + Remote)));
    b.Bare(PlinkCheckArgs("plink", b.Login(), RemoteApply(root, root + "/usr/local/etc/sarvo/gwSetup.bin.new", "reset_1")));
  }
}

// Times the whole write while this thread plays the GUI: it serves the queue, passes step reports
// to the display and drives the display's timer by hand. Beside the time it records the longest
// pause between redraws.
void BM_LinkWholeWrite(benchmark::State& state) {
  Bench& b = TheBench();
  if (!b.up) return state.SkipWithError(b.reason.c_str());
  b.Make(static_cast<size_t>(state.range(0)));
  platform::Queued_Gui_Invoker gui;
  TPuttySSHComX link(gui, b.settings.get());
  link.SetToolEnvironment(b.sshd.Client_Environment());
  link.SetUser(DeviceUser);
  link.SetUserAtHost("127.0.0.1");
  link.SetPassword(DevicePassword());
  link.AutoApply = true;
  link.BinLink->LocalFileOverride = b.Source();
  TFrame_ProgressInfo display;
  bool ended = false;
  link.OnStep = [&](const void*, int step, int step_state, std::string_view text) {
    display.SetStepState(StepKey(step), step_state, text);
    // A failed step ends the wait just as the last step does; otherwise a failed write could keep
    // the loop below running.
    if (step == StepDone || step_state == StateFailed) ended = true;
  };
  auto last_draw = std::chrono::steady_clock::now();
  double longest_gap_ms = 0;
  display.Steps.OnLineDrawn = [&](int) {
    const auto now = std::chrono::steady_clock::now();
    // Keeps the worst gap of all iterations: redraws at 0, 100 and 340 ms give gaps of 100 and
    // 240, so 240 stays.
    longest_gap_ms = std::max(longest_gap_ms, std::chrono::duration<double, std::milli>(now - last_draw).count());
    last_draw = now;
  };
  for (auto _ : state) {
    ended = false;
    display.StartWriteBin();
    // Restarted here so that the pause between two iterations does not count as a gap.
    last_draw = std::chrono::steady_clock::now();
    link.WriteConfiguration();
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(TFrame_ProgressSteps::TimerIntervalMs);
    while (!ended) {
      gui.Run_Pending_For(std::chrono::milliseconds(5));
      if (std::chrono::steady_clock::now() >= next_tick) {
        display.Steps.Timer_ProgressUpdate();
        // Advancing from the planned time, not from now, keeps the schedule when a pass runs late;
        // a backlog is worked off one tick per pass.
        next_tick += std::chrono::milliseconds(TFrame_ProgressSteps::TimerIntervalMs);
      }
    }
    // The final step report alone does not end the iteration: BinLink has to be idle before the
    // next write starts.
    Serve(gui, [&] { return !link.BinLink->IsBusy(); });
  }
  state.counters["longest_redraw_gap_ms"] = longest_gap_ms;
}

// Real time, because the tools run as separate processes, whose CPU time the library's default
// clock does not see.
BENCHMARK(BM_BarePscpUpload)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkUpload)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePscpDownload)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkDownload)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
// Run at 256 only, so the whole-write ratio can be formed at that size alone.
BENCHMARK(BM_BareWholeWrite)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkWholeWrite)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
