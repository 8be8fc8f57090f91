// The upper-server link's cost for the acquisition threads, which send
// their value frames synchronously: 22-byte value frames through the real
// link (Send_Value_To_Server, the poll TCP server, loopback) to a server
// that reads and counts, from 1 and 8 threads, beside the bare socket
// write of the same frames; and the resend scan over 100,000 objects with
// 100 of them unsent, with the time of one slice under Image_Mutex.
//
//   build/release/bench/server_link_bench

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/server_resend.h"
#include "concentrator/upper_channels/upper_server_link.h"
#include "support/gui_thread.h"
#include "support/loopback_tcp.h"

namespace {

using namespace conc;

// Reads everything its client sends and counts the bytes.
class Counting_Server {
 public:
  // The reader thread takes a single client: if none is accepted, it ends and the count stays 0.
  // After that it adds up the size of every read until a stop is requested.
  Counting_Server() {
    reader_ = std::jthread([this](std::stop_token st) {
      if (!listener_.Accept(5000)) return;
      while (!st.stop_requested()) bytes_ += listener_.Read(65536, 50).size();
    });
  }
  uint16_t Port() const { return listener_.Port(); }
  // The count grows on the reader thread, so it can trail what a client has already sent.
  uint64_t Bytes() const { return bytes_.load(); }

 private:
  // Declared before reader_, so destroyed after it: the jthread's destructor requests the stop and
  // joins while the listener and counter still exist.
  testing_support::LoopbackListener listener_;
  std::atomic<uint64_t> bytes_{0};
  std::jthread reader_;
};

struct Link_Rig {
  Link_Rig() {
    Reset_Process_Image();
    // Eight objects, one for each thread of the largest run: table numbers 1 to 8 carry Ids 100 to
    // 107.
    for (int i = 0; i < 8; ++i) {
      TObjectRec o;
      o.Id = 100 + i;
      o.Object_Type = TObjectType::BI;
      o.Valid = 1;
      Objects.push_back(o);
    }
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
    Is_Active = 1;
    Settings.Server_Link_Configured = 1;
    Settings.server_ip = "127.0.0.1";
    Settings.server_port = server.Port();
    Upper_Server_Link_Services s;
    s.Gui = &gui;
    link = std::make_unique<Upper_Server_Link>(std::move(s));
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    // Create_socket is queued for the GUI thread, so the constructor waits until the link reports
    // itself connected; otherwise the first timed frames would meet a link still connecting.
    gui.Post([this] { link->Create_socket(); });
    while (!Server_Link_Connected(Server_Link_1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Declared first so that it outlives the link and the GUI thread, which both hold on to it.
  platform::Queued_Gui_Invoker gui;
  Counting_Server server;
  std::unique_ptr<Upper_Server_Link> link;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
};

// Built by the first caller while other benchmark threads wait on the static's initialization.
// Runs with 1 and 8 threads share its one connection, as the server accepts only once.
Link_Rig& Rig() {
  static Link_Rig rig;
  return rig;
}

void BM_ValueFramesThroughTheLink(benchmark::State& state) {
  Link_Rig& rig = Rig();
  const int32_t object = 1 + state.thread_index() % 8;
  // Earlier runs on the shared rig have already raised the count, so only the difference belongs
  // to this run.
  const uint64_t before = rig.server.Bytes();
  int64_t sent = 0;
  for (auto _ : state) {
    // The value alternates 0, 1, 0, so a thread never sends the same value twice in a row.
    Send_Value_To_Server('D', 0, object, false, static_cast<float>(sent & 1));
    ++sent;
  }
  state.SetItemsProcessed(sent);
  if (state.thread_index() == 0) {
    // Gives the reader time to drain what is still in the sockets. Every thread runs the same
    // number of iterations, so 8 threads of 1,000 frames divide the bytes by 8,000.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.counters["bytes_read_per_frame"] =
        static_cast<double>(rig.server.Bytes() - before) / static_cast<double>(sent * state.threads());
  }
}
BENCHMARK(BM_ValueFramesThroughTheLink)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareSocketWrite(benchmark::State& state) {
  Counting_Server server;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server.Port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect");
    return;
  }
  // Encoded once, outside the loop, so that the socket write alone is timed.
  const TServerFrame frame = Encode_Value_Frame('D', 100, 1.0f, 0, Frame_Time_Local, TTimeTag{});
  int64_t sent = 0;
  for (auto _ : state) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a process-ending SIGPIPE; a
    // partial write counts as failure too.
    if (::send(fd, frame.Bytes.data(), frame.Length, MSG_NOSIGNAL) != frame.Length) state.SkipWithError("send");
    ++sent;
  }
  state.SetItemsProcessed(sent);
  ::close(fd);
}
BENCHMARK(BM_BareSocketWrite)->UseRealTime();

// A link that takes every frame: the scan's own cost.
class Taking_Link final : public ServerLink {
 public:
  bool Connected() const override { return true; }
  // Reports the full length as sent, so no frame is left over for want of room.
  TLinkSendResult Send(std::span<const uint8_t> bytes) override { return {static_cast<int32_t>(bytes.size()), false}; }
  void Drop() override {}
};

void BM_ResendScan100000(benchmark::State& state) {
  Reset_Process_Image();
  Objects.assign(100000, TObjectRec{});
  for (int32_t n = 0; n < 100000; ++n) {
    Objects[static_cast<size_t>(n)].Id = n + 1;
    Objects[static_cast<size_t>(n)].Object_Type = TObjectType::AI;
    Objects[static_cast<size_t>(n)].Valid = 1;
  }
  Object_Count = 100000;
  Build_Object_Index();
  Is_Active = 1;
  Install_Server_Link(Server_Link_1, std::make_shared<Taking_Link>());
  double longest_slice_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Marked again off the clock, so each scan starts with the same 100 owed objects, spread from
    // index 0 to 99 * 997 = 98,703.
    for (int32_t k = 0; k < 100; ++k) Objects[static_cast<size_t>(k * 997)].Unsent_Link_1 = 1;
    Server_Resend_Pending = 1;
    state.ResumeTiming();
    send_the_meantime_www_messages();
    state.PauseTiming();
    // One slice of the scan as it runs under the lock: two byte tests per object.
    const auto t0 = std::chrono::steady_clock::now();
    int owed = 0;
    {
      auto lock = Lock_Image();
      for (int32_t n = 1; n <= Resend_Scan_Slice; ++n) owed += Object_At(n).Unsent_Link_1 | Object_At(n).Unsent_Link_2;
    }
    benchmark::DoNotOptimize(owed);
    // Keeps the worst iteration, not the mean. The clock is read outside the lock's scope, so
    // acquiring and releasing it are included.
    longest_slice_us = std::max(
        longest_slice_us, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    state.ResumeTiming();
  }
  state.counters["longest_slice_hold_us"] = longest_slice_us;
  Install_Server_Link(Server_Link_1, nullptr);
}
// Must run after BM_ValueFramesThroughTheLink: it replaces the image and the first link, which Rig
// sets up only once.
BENCHMARK(BM_ResendScan100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
