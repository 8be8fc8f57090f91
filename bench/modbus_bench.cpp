// The Modbus master's own work and its Modbus TCP path:
//  - One_Exchange_Work: the processor work of one exchange of 120 mixed
//    registers (80 scaled analog registers and 20 floats of two registers):
//    the request built with its CRC, the answer checked with its CRC, the
//    registers decoded and stored into images of 1,000 and 100,000
//    objects. The cost per register should not depend on the image's size
//    (items_per_second), and should stay far below the exchange's line time
//    at 115,200 baud (line_us; cpu_share = processor time / line time).
//  - Tcp_Read_120_Ours / Tcp_Read_120_Libmodbus: reads of 120 holding
//    registers from a libmodbus server on loopback, through the master's
//    exchange (request, MBAP, transaction and answer checks) and through
//    libmodbus's own client (modbus_read_registers), side by side.
//  - Rtu_Gap_On_Pty: the running master on a pseudo-terminal polling a
//    24-register device: the time from the last byte of an answer written
//    by the device to the first byte of the next request (manual time).

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cerrno>
#include <thread>
#include <vector>

#include "concentrator/codecs/modbus/modbus_frames.h"
#include "concentrator/field_protocols/modbus_decoders.h"
#include "concentrator/field_protocols/modbus_master.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "platform/gui_invoker.h"
#include "platform/serial_port_names.h"
#include "support/no_status_marks.h"
#include "support/pty_pair.h"

namespace {

using namespace conc;

constexpr uint16_t Registers = 120;
constexpr uint16_t Scaled_Registers = 80;  // the rest: floats of two registers
constexpr uint8_t Unit = 1;

double Line_Us(size_t octets) { return static_cast<double>(octets) * 10 * 1e6 / 115200; }

std::vector<uint8_t> With_Crc(std::vector<uint8_t> b) {
  const uint16_t crc = modbus::Crc16(b);
  b.push_back(static_cast<uint8_t>(crc & 0xFF));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}

// The image in the loader's order (by address): the other controllers'
// objects spread evenly over the whole register range, the controller's
// own objects among them at their registers: the scaled registers 0..79,
// then a float on every second register.
void Fill_Image(int32_t object_count) {
  constexpr int32_t Own = Scaled_Registers + (Registers - Scaled_Registers) / 2;
  const int32_t others = object_count - Own;
  Objects.clear();
  Objects.reserve(static_cast<size_t>(object_count));
  auto add = [](int16_t controller, int32_t address, TObjectType type) {
    TObjectRec o;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Mod_To_Iec;
    o.Source_Controller = controller;
    o.Source_Address = address;
    o.Scale_Min = -100;
    o.Scale_Max = 100;
    Objects.push_back(o);
  };
  for (int32_t j = 0; j < Own; ++j)
    add(1, j < Scaled_Registers ? j : Scaled_Registers + 2 * (j - Scaled_Registers),
        j < Scaled_Registers ? TObjectType::AI : TObjectType::II);
  for (int32_t n = 0; n < others; ++n)
    add(static_cast<int16_t>(2 + n % 30), static_cast<int32_t>(int64_t{n} * 65536 / others), TObjectType::AI);
  std::stable_sort(Objects.begin(), Objects.end(),
                   [](const TObjectRec& a, const TObjectRec& b) { return a.Source_Address < b.Source_Address; });
  for (size_t i = 0; i < Objects.size(); ++i) Objects[i].Id = static_cast<int32_t>(i + 1);
  Object_Count = object_count;
  Build_Object_Index();
}

void One_Exchange_Work(benchmark::State& bench) {
  const auto object_count = static_cast<int32_t>(bench.range(0));
  Reset_Process_Image();
  Is_Active = 0;  // no server link: the cost measured is the master's own work
  Fill_Image(object_count);
  const modbus::Block block{10, 1};
  // Two answers in turn, so that every value is a change beyond the band.
  std::vector<uint8_t> answers[2];
  for (int a = 0; a < 2; ++a) {
    std::vector<uint8_t> b{Unit, modbus::Fn_Read_Holding, static_cast<uint8_t>(2 * Registers)};
    for (uint16_t i = 0; i < Registers; ++i) {
      const auto v = static_cast<uint16_t>(i < Scaled_Registers ? (a == 0 ? 1000 + 37 * i : 30000 - 41 * i)
                                                                : (i % 2 == 0 ? 0x4049 + a : 0x0FDB));
      b.push_back(static_cast<uint8_t>(v >> 8));
      b.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    answers[a] = With_Crc(b);
  }
  int turn = 0;
  size_t request_octets = 0;
  for (auto _ : bench) {
    const modbus::Request r = modbus::Read_Request(Unit, modbus::Fn_Read_Holding, 0, Registers);
    const modbus::Wire_Frame f = modbus::Rtu_Frame(r, false);
    request_octets = f.Length;
    benchmark::DoNotOptimize(f.Bytes.data());
    const std::vector<uint8_t>& answer = answers[turn];
    if (modbus::Check_Rtu_Answer(answer, r) != modbus::Answer_Fault::None) bench.SkipWithError("answer refused");
    modbus::Decode_Register_Block(block, std::span<const uint8_t>(answer).first(answer.size() - 2), 0);
    turn ^= 1;
  }
  int32_t stored = 0;
  for (const TObjectRec& o : Objects) stored += o.Source_Controller == 1 && o.Valid != 0;
  if (stored != Scaled_Registers + (Registers - Scaled_Registers) / 2) bench.SkipWithError("not every object stored");
  const double line_us = Line_Us(request_octets + answers[0].size());
  bench.counters["line_us"] = line_us;
  // Seconds per exchange over the line's seconds per exchange.
  bench.counters["cpu_share"] = benchmark::Counter(
      line_us * 1e-6, benchmark::Counter::Flags(benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert));
  bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()) * Registers);
  Clear_Object_Index();
  Reset_Process_Image();
}

// A libmodbus Modbus TCP server on 127.0.0.1 serving one client at a time
// from its own thread, its holding registers counting up.
class Libmodbus_Server {
 public:
  Libmodbus_Server() {
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    map_ = modbus_mapping_new(0, 0, Registers, 0);
    for (uint16_t i = 0; i < Registers; ++i) map_->tab_registers[i] = i;
    listen_ = modbus_tcp_listen(ctx_, 1);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
  }
  ~Libmodbus_Server() {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = write(stop_[1], &b, 1);
    thread_.join();
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
    modbus_mapping_free(map_);
    modbus_free(ctx_);
  }
  uint16_t Port() const { return port_; }

 private:
  void Serve() {
    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents & POLLIN) return;
      if (!(p[0].revents & POLLIN)) continue;
      int s = listen_;
      const int client = modbus_tcp_accept(ctx_, &s);
      if (client < 0) continue;
      // Until the client goes: then modbus_receive fails.
      for (;;) {
        pollfd c[2] = {{client, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(c, 2, -1) < 0 && errno != EINTR) break;
        if (c[1].revents & POLLIN) {
          close(client);
          return;
        }
        const int n = modbus_receive(ctx_, q);
        if (n < 0) break;
        if (n > 0) modbus_reply(ctx_, q, n, map_);
      }
      close(client);
    }
  }

  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* map_ = nullptr;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

// Channel 1 of `protocol` with one controller of `variant` at unit Unit.
TChannelRec& Set_Up_Channel(TChannelProtocol protocol, int16_t variant) {
  Reset_Process_Image();
  TChannelRec& ch = Channels[1];
  ch.Number = 1;
  ch.In_Use = 1;
  ch.Protocol = protocol;
  ch.Controller_Count = 1;
  TControllerRec& c = ch.Controllers[1];
  c.Number = 1;
  c.In_Use = 1;
  c.Link_Addr = Unit;
  c.Prot_Ver = variant;
  return ch;
}

Channel_Thread_Services Services(platform::Gui_Invoker& gui, Status_Marks& marks) {
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  return services;
}

void Tcp_Read_120_Ours(benchmark::State& bench) {
  Libmodbus_Server server;
  TChannelRec& ch = Set_Up_Channel(TChannelProtocol::Modbus_Tcp, 12);
  ch.Phone = "127.0.0.1";
  ch.Port = server.Port();
  platform::Queued_Gui_Invoker gui;
  testing_support::No_Status_Marks marks;
  {
    comm_MODB_acq thread(1, Services(gui, marks));
    thread.Open_Port();
    const modbus::Request r = modbus::Read_Request(Unit, modbus::Fn_Read_Holding, 0, Registers);
    for (auto _ : bench) {
      const auto answer = thread.Exchange(r, 1);
      if (answer.size() != size_t{3} + 2 * Registers || answer[6] != 1) {
        bench.SkipWithError(std::string(modbus::Fault_Text(thread.Last_Fault())).c_str());
        break;
      }
    }
  }
  bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()));
  gui.Run_Pending();
  Reset_Process_Image();
}

void Tcp_Read_120_Libmodbus(benchmark::State& bench) {
  Libmodbus_Server server;
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.Port());
  modbus_set_slave(ctx, Unit);
  if (modbus_connect(ctx) != 0) bench.SkipWithError("libmodbus client did not connect");
  uint16_t values[Registers];
  for (auto _ : bench) {
    if (modbus_read_registers(ctx, 0, Registers, values) != Registers || values[1] != 1) {
      bench.SkipWithError(modbus_strerror(errno));
      break;
    }
  }
  modbus_close(ctx);
  modbus_free(ctx);
  bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()));
}

void Rtu_Gap_On_Pty(benchmark::State& bench) {
  testing_support::PtyPair pty;
  TChannelRec& ch = Set_Up_Channel(TChannelProtocol::Modbus, 4);
  ch.Port = 7;
  ch.Baud_Index = 12;
  platform::Map_Serial_Port(7, pty.Slave_Path());
  // The answer to variant 4's one block: 24 holding registers.
  std::vector<uint8_t> answer{Unit, modbus::Fn_Read_Holding, 48};
  answer.resize(answer.size() + 48, 0);
  answer = With_Crc(answer);
  platform::Queued_Gui_Invoker gui;
  testing_support::No_Status_Marks marks;
  comm_MODB_acq thread(1, Services(gui, marks));
  thread.Start();
  using Steady = std::chrono::steady_clock;
  Steady::time_point answered{};
  const int fd = pty.Master_Fd();
  // Reads one whole request (8 bytes); the time its first byte came.
  auto request = [fd]() -> std::optional<Steady::time_point> {
    std::optional<Steady::time_point> first;
    size_t got = 0;
    uint8_t buf[8];
    while (got < sizeof buf) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1) return std::nullopt;
      const ssize_t n = read(fd, buf + got, sizeof buf - got);
      if (n <= 0) continue;
      if (!first) first = Steady::now();
      got += static_cast<size_t>(n);
    }
    return first;
  };
  if (!request()) bench.SkipWithError("no first request");
  testing_support::Write_All(fd, answer.data(), answer.size());
  answered = Steady::now();
  for (auto _ : bench) {
    const auto next = request();
    if (!next) {
      bench.SkipWithError("no request");
      break;
    }
    bench.SetIterationTime(std::chrono::duration<double>(*next - answered).count());
    testing_support::Write_All(fd, answer.data(), answer.size());
    answered = Steady::now();
  }
  thread.Stop();
  gui.Run_Pending();
  Reset_Process_Image();
}

BENCHMARK(One_Exchange_Work)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Tcp_Read_120_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Tcp_Read_120_Libmodbus)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Rtu_Gap_On_Pty)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
