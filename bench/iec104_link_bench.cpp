// A station's burst of 10,000 IEC 104 I-frames (single points and short
// floats, ten objects each, as an interrogation answer carries them) read
// by the client link: from memory through the receive check's parser and
// the user-data hand-over, into images of 1,000 and 100,000 objects; beside
// it the bare Decode_Objects of the same ASDUs; and the same burst from a
// loopback socket.
//
// Goals: the APCI layer adds at most 20 % to the bare decode, and the cost
// per APDU does not depend on the object count.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/iec_master/asdu_decoder.h"
#include "concentrator/iec_master/iec104_link.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "spread_image.h"
#include "support/iec104_recording.h"

namespace {

using namespace conc;

constexpr int Frames = 10000;
constexpr int Per_Asdu = 10;
constexpr int Addresses = 1000;  // the station's objects

struct Burst {
  std::vector<std::vector<uint8_t>> Asdus;  // type .. last element
  std::vector<uint8_t> Apdus;               // the I-frames, N(S) from 0
};

// ASDU i: type 1 (single points) for even i, type 13 (short floats) for odd
// i, cause 20, common address 1 (two octets), IOA of three octets.
Burst Make_Burst() {
  Burst b;
  int ioa = 1;
  for (int i = 0; i < Frames; ++i) {
    const uint8_t type = i % 2 == 0 ? 1 : 13;
    std::vector<uint8_t> a{type, Per_Asdu, 20, 0, 1, 0};
    for (int e = 0; e < Per_Asdu; ++e) {
      a.push_back(static_cast<uint8_t>(ioa));
      a.push_back(static_cast<uint8_t>(ioa >> 8));
      a.push_back(0);
      if (type == 1) {
        a.push_back(static_cast<uint8_t>((i + e) & 1));
      } else {
        const float v = static_cast<float>((i * 7 + e) % 97);
        uint8_t f[4];
        std::memcpy(f, &v, 4);
        a.insert(a.end(), f, f + 4);
        a.push_back(0);
      }
      ioa = ioa % Addresses + 1;
    }
    const auto ns = static_cast<uint16_t>((i % Sequence_Modulus) << 1);
    b.Apdus.insert(b.Apdus.end(), {0x68, static_cast<uint8_t>(a.size() + 4), static_cast<uint8_t>(ns),
                                   static_cast<uint8_t>(ns >> 8), 0, 0});
    b.Apdus.insert(b.Apdus.end(), a.begin(), a.end());
    b.Asdus.push_back(std::move(a));
  }
  return b;
}

const Burst& The_Burst() {
  static const Burst b = Make_Burst();
  return b;
}

// Channel 1 with one IEC 104 controller over an image of `object_count`
// objects, of which the station's 1,000 (half single points, half
// analogs) are spread over the whole image.
struct Station_Image {
  testing_support::Iec104_Channel_Harness channel;
  Iec104_Link* link = nullptr;

  Station_Image(int32_t object_count, TChannelProtocol protocol, uint16_t port) {
    Reset_Process_Image();
    Settings.log_level = 0;
    bench_support::Fill_Spread_Image(object_count, Addresses, TRoutingCode::Iec_To_Iec);
    // The burst alternates types per ASDU over the same addresses: each
    // address is fed by both families, so half the objects of each family
    // are found.
    for (TObjectRec& o : Objects)
      if (o.Source_Controller == 1 && o.Source_Address % 2 == 0) o.Object_Type = TObjectType::BI;
    Build_Object_Index();
    Is_Active = 1;  // the link connects only while Active
    channel.Open(protocol, port);
    link = channel.link;
    Is_Active = 0;  // no server link: what is measured is the link and the store
  }
  ~Station_Image() {
    channel.thread.reset();
    Clear_Object_Index();
    Reset_Process_Image();
  }
};

void Per_Frame_Counters(benchmark::State& bench) {
  bench.SetItemsProcessed(bench.iterations() * Frames);
  bench.counters["ns_per_apdu"] = benchmark::Counter(static_cast<double>(bench.iterations()) * Frames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The burst from memory through the receive check and the hand-over.
void Link_Receive(benchmark::State& bench) {
  Station_Image image(static_cast<int32_t>(bench.range(0)), TChannelProtocol::Iec_Gprs_4, 0);
  testing_support::Iec104_Recording recording;
  image.link->Read_From(&recording);
  const Burst& burst = The_Burst();
  for (auto _ : bench) {
    image.link->State().V_R = 0;
    recording.Replay(burst.Apdus);
    while (!recording.Done()) image.link->Check_104_Receive();
    if (image.link->State().V_R != Frames) bench.SkipWithError("not every I-frame was taken");
  }
  Per_Frame_Counters(bench);
}

// The same ASDUs straight into the element decoder.
void Bare_Decode(benchmark::State& bench) {
  Station_Image image(static_cast<int32_t>(bench.range(0)), TChannelProtocol::Iec_Gprs_4, 0);
  Iec_Master_State state;
  state.Reset();
  const Burst& burst = The_Burst();
  for (auto _ : bench) {
    for (const auto& a : burst.Asdus) {
      Asdu_Header h;
      h.Type = a[0];
      h.Count = a[1] & 0x7F;
      h.Cause = a[2];
      h.Common_Addr = 1;
      const std::span<const uint8_t> all(a);
      benchmark::DoNotOptimize(Decode_Objects(Asdu_Context{*image.channel.thread, state, 1, h, all.subspan(6)}));
    }
  }
  Per_Frame_Counters(bench);
}

// The burst written by a station on a loopback socket.
void Link_Receive_Loopback(benchmark::State& bench) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  Settings.Timer_Sets_104[1].ip_timeout_104 = 1000;
  Station_Image image(static_cast<int32_t>(bench.range(0)), TChannelProtocol::Iec_Tcp_Ip, ntohs(a.sin_port));
  const int station = ::accept(listener, nullptr, nullptr);
  const Burst& burst = The_Burst();
  for (auto _ : bench) {
    image.link->State().V_R = 0;
    std::thread writer([&] {
      size_t done = 0;
      while (done < burst.Apdus.size()) {
        const ssize_t n = ::send(station, burst.Apdus.data() + done, burst.Apdus.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    });
    while (image.link->State().V_R != Frames && image.link->Connected()) image.link->Check_104_Receive();
    writer.join();
    if (image.link->State().V_R != Frames) bench.SkipWithError("the connection broke");
  }
  Per_Frame_Counters(bench);
  ::close(station);
  ::close(listener);
}

BENCHMARK(Link_Receive)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Bare_Decode)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Link_Receive_Loopback)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
