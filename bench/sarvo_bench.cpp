// The Sarvo master's handlers of one RTU's answers: status (80 points),
// analog values (24) and counters (8), stored into images of 1,000 and of
// 100,000 objects whose Sarvo objects are spread over the whole table.
// The cost per answer should not grow with the image (index look-ups, not
// scans) and should stay below 1 % of the answer's time on the line:
// line_us is that time at 9,600 baud (request, acknowledge and answer, ten
// bits a character), next to the measured cost.
//
// Slave_Answer_Delay: the Sarvo slave thread on a pseudo-terminal; from the
// last byte of a status request to its 0x55 (ack_us) and to the last byte
// of its answer (answer_us). One character at 9,600 baud is 1,042 us.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/field_protocols/sarvo_master_handlers.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/upper_channels/sarvo_slave.h"
#include "platform/gui_invoker.h"
#include "platform/serial_port_names.h"
#include "support/no_status_marks.h"
#include "support/pty_pair.h"

namespace {

using namespace conc;
using namespace conc::sarvo;

constexpr int16_t Kontr = 1;

// Objects of controller 1: 80 binary, 24 analog, 8 counters, spread evenly
// over `object_count`; the rest belong to other controllers.
void Fill(int32_t object_count) {
  Reset_Process_Image();
  Is_Active = 1;
  Sarvo_Address_In_Use[3] = 1;
  Objects.assign(static_cast<size_t>(object_count), TObjectRec{});
  constexpr int32_t own = 80 + 24 + 8;
  const int32_t step = object_count / own;
  for (int32_t n = 1; n <= object_count; ++n) {
    TObjectRec& o = Objects[static_cast<size_t>(n - 1)];
    o.Id = n;
    o.Routing = TRoutingCode::Svx_To_Iec;
    o.Scale_Max = 100;
    const int32_t i = (n - 1) / step;
    if ((n - 1) % step == 0 && i < own) {
      o.Source_Controller = Kontr;
      o.Object_Type = i < 80 ? TObjectType::BI : i < 104 ? TObjectType::AI : TObjectType::II;
      o.Source_Address = i < 80 ? i + 1 : i < 104 ? i - 79 : i - 103;
    } else {
      o.Source_Controller = static_cast<int16_t>(2 + n % 30);
      o.Object_Type = TObjectType::AI;
      o.Source_Address = n;
    }
  }
  Object_Count = object_count;
  Build_Object_Index();
}

std::vector<uint8_t> Answer(uint8_t command, size_t data_bytes, uint8_t fill) {
  std::vector<uint8_t> a{2, command};
  for (size_t i = 0; i < data_bytes; ++i) a.push_back(static_cast<uint8_t>(fill + i));
  a.push_back(Check_Sum(a));
  return a;
}

Rtu Rtu_Of(int32_t kind) {
  Rtu r;
  r.Controller = Kontr;
  r.Sarvo_Address = 3;
  r.Kind = kind;
  r.Confirmations = 1;
  return r;
}

// Request 4, acknowledge 1, answer n, acknowledge 1: ten bits a character.
double Line_Us(size_t answer) { return (4 + 1 + answer + 1) * 10 * 1e6 / 9600; }

void Status_Answer(benchmark::State& bench) {
  Fill(static_cast<int32_t>(bench.range(0)));
  const Rtu rtu = Rtu_Of(7);  // 10 status bytes: 80 points
  const auto a = Answer(Cmd_Status, 10, 0x00);
  const auto b = Answer(Cmd_Status, 10, 0x55);
  bool flip = false;
  for (auto _ : bench) {
    Handle_Status(rtu, flip ? a : b);
    flip = !flip;
  }
  bench.counters["line_us"] = Line_Us(a.size());
}

void Analog_Answer(benchmark::State& bench) {
  Fill(static_cast<int32_t>(bench.range(0)));
  const Rtu rtu = Rtu_Of(6);
  const auto a = Answer(Cmd_Analog_Words, 48, 0x10);
  const auto b = Answer(Cmd_Analog_Words, 48, 0x90);
  bool flip = false;
  for (auto _ : bench) {
    Handle_Analog_Words(rtu, flip ? a : b);
    flip = !flip;
  }
  bench.counters["line_us"] = Line_Us(a.size());
}

void Counter_Answer(benchmark::State& bench) {
  Fill(static_cast<int32_t>(bench.range(0)));
  const Rtu rtu = Rtu_Of(5);
  const auto a = Answer(Cmd_Counters_1, 32, 0x01);
  const auto b = Answer(Cmd_Counters_1, 32, 0x41);
  bool flip = false;
  for (auto _ : bench) {
    Handle_Counters(rtu, flip ? a : b, Cmd_Counters_1);
    flip = !flip;
  }
  bench.counters["line_us"] = Line_Us(a.size());
}

// Reads until `n` bytes came; false after a second without them.
bool Read_Bytes(int fd, size_t n) {
  size_t got = 0;
  uint8_t b[64];
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    const ssize_t r = ::read(fd, b, std::min(sizeof b, n - got));
    if (r > 0) got += static_cast<size_t>(r);
  }
  return true;
}

void Slave_Answer_Delay(benchmark::State& bench) {
  Reset_Process_Image();
  Is_Active = 1;
  testing_support::PtyPair pty;
  platform::Map_Serial_Port(9, pty.Slave_Path());
  TUpperChannelRec& u = Upper_Channels[1];
  u.Number = 1;
  u.Protocol = TUpperProtocol::Sarvo;
  u.In_Use = 1;
  u.Port = 9;
  u.Baud_Index = 8;
  u.Prot_Ver = 5;
  Sarvo_Address_In_Use[3] = 1;
  Sarvo_Address_Ready[3] = 1;
  Sarvo_Address_Blocked[3] = 0;
  platform::Queued_Gui_Invoker gui;
  testing_support::No_Status_Marks marks;
  Channel_Thread_Services s;
  s.Gui = &gui;
  s.Marks = &marks;
  comm_Svx_retr slave(1, s);
  slave.Start();
  const auto request = Request(3, Cmd_Status, 0);
  const uint8_t ack = Poll_Byte;
  double ack_us = 0;
  double answer_us = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    testing_support::Write_All(pty.Master_Fd(), request.data(), request.size());
    if (!Read_Bytes(pty.Master_Fd(), 1)) {
      bench.SkipWithError("no acknowledge");
      break;
    }
    const auto acked = std::chrono::steady_clock::now();
    if (!Read_Bytes(pty.Master_Fd(), 8)) {
      bench.SkipWithError("no answer");
      break;
    }
    const auto answered = std::chrono::steady_clock::now();
    testing_support::Write_All(pty.Master_Fd(), &ack, 1);
    ack_us += std::chrono::duration<double, std::micro>(acked - start).count();
    answer_us += std::chrono::duration<double, std::micro>(answered - start).count();
    // The slave's acknowledge read ends before the next request.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto n = static_cast<double>(bench.iterations());
  bench.counters["ack_us"] = n > 0 ? ack_us / n : 0;
  bench.counters["answer_us"] = n > 0 ? answer_us / n : 0;
  slave.Stop();
}

BENCHMARK(Slave_Answer_Delay)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(Status_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Analog_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Counter_Answer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
