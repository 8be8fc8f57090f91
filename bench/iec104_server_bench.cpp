// Changes queued by Queue_Object_Event leaving an IEC 104 upper channel:
// the channel thread, the 104 server and its poll thread, to a loopback
// client that acknowledges every w I-frames. Each iteration changes every
// one of 10,000 short-float objects once; the client checks that every
// change arrives exactly once with the iteration's value, and the changes
// of each type in the order they were queued.
//
// Two cases: alternating type ids (13 and 36 by turns) and one type for
// all. With alternating types every change goes in an ASDU of its own,
// because the next entry of the ring, sent in ring order, is of the other
// type. With one type the ASDUs are packed throughout.
// Beside them, the bare socket write rate of the same I-frames from one
// thread to a reader on loopback: the ratio of the two says what the
// server costs above the socket.
//
// Goal: at least 120,000 single-element spontaneous ASDUs/s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "concentrator/codecs/iec/apci.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/value_ring.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec104_server.h"
#include "concentrator/upper_channels/iec_upper_thread.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

constexpr int32_t Object_Count_Bench = 10000;
constexpr uint16_t Ack_Every = 6;  // w of the client

using Bytes = std::vector<uint8_t>;

int Connect_Loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return fd;
}

void Write_All(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) throw std::runtime_error("send");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Reads APDUs from a stream buffer.
class Apdu_Reader {
 public:
  explicit Apdu_Reader(int fd) : fd_(fd) {}
  // The next APDU (start, L, control, ASDU); throws on a closed link.
  std::span<const uint8_t> Next() {
    for (;;) {
      if (end_ - pos_ >= 2 && end_ - pos_ >= static_cast<size_t>(buf_[pos_ + 1]) + 2) {
        const size_t n = static_cast<size_t>(buf_[pos_ + 1]) + 2;
        std::span<const uint8_t> a(buf_.data() + pos_, n);
        pos_ += n;
        return a;
      }
      if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      const ssize_t got = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
      if (got <= 0) throw std::runtime_error("closed");
      end_ += static_cast<size_t>(got);
    }
  }

 private:
  int fd_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 20);
  size_t pos_ = 0, end_ = 0;
};

class Server_Rig {
 public:
  explicit Server_Rig(bool alternate) : alternate_(alternate) {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Settings.log_level = 0;
    Settings.iec104_server_max_unacknowledged_k = 12;
    Is_Active = 1;
    TUpperChannelRec& u = Upper_Channels[1];
    u.Number = 1;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec_Tcp_Ip;
    u.Prot_Ver = 104;
    u.Prot_Sub = 109;
    u.Link_Addr_Len = 1;
    u.ASDU_Addr = 1;
    u.ASDU_Addr_Len = 2;
    u.IOA_Len = 3;
    u.Init_Done = 1;
    {
      auto lock = Lock_Image();
      for (int32_t n = 1; n <= Object_Count_Bench; ++n) {
        TObjectRec o;
        o.Id = n;
        o.Object_Type = TObjectType::AI;
        o.Routing = TRoutingCode::Iec_To_Iec;
        o.Upper_Controllers[1] = 1;
        o.Upper_Address = n;
        o.Value_Type = alternate && n % 2 == 0 ? 36 : 13;
        o.Valid = 1;
        Objects.push_back(o);
      }
      Object_Count = Object_Count_Bench;
      Object_Event_Write_Index = 1;
      u.Event_Read_Index = 1;
      Hour_Marker_Counter = 1;
      Hour_Marker_Sent[1] = 1;
      Previous_Event_Time = Local_Time();
    }
    server_ = std::make_unique<Iec104_Server>(Iec104_Server_Services{});
    if (!server_->Open("127.0.0.1", 0)) throw std::runtime_error("listen");
    Iec_Upper_Services s;
    s.Marks = &marks_;
    s.Server = server_.get();
    thread_ = std::make_unique<comm_IEC_retr>(1, s);
    thread_->Start();
    fd_ = Connect_Loopback(server_->Port());
    reader_ = std::make_unique<Apdu_Reader>(fd_);
    const uint8_t startdt[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    Write_All(fd_, startdt, sizeof startdt);
    reader_->Next();  // STARTDT con
  }
  ~Server_Rig() {
    thread_.reset();
    ::close(fd_);
    server_.reset();
  }

  // Changes every object once with `value`; reads until all arrived.
  // False when one is missing, repeated or out of order. Returns the
  // I-frames read.
  bool Run_Iteration(float value, size_t& frames, std::vector<Bytes>* keep) {
    {
      auto lock = Lock_Image();
      for (int32_t n = 1; n <= Object_Count_Bench; ++n) {
        TObjectRec& o = Object_Record(n);
        bool all_full = false;
        const uint8_t s = Next_Value_Slot(lock, o, all_full);
        o.Values[s] = value;
        o.Times[s] = {1000, 1, 2, 3, 4, 24, 0};
        o.Slot_Type[s] = o.Value_Type;
        o.Slot_Cause[s] = 3;
        Mark_Object_For_Upper_Channels(lock, o);
        Queue_Change(lock, n, all_full);
      }
    }
    // The next object expected of each type (odd and even addresses when
    // the types alternate, every address when not).
    const bool alternate = alternate_;
    int32_t next_of[2] = {1, alternate ? 2 : 1};
    int32_t arrived = 0;
    bool ok = true;
    while (arrived < Object_Count_Bench) {
      const auto a = reader_->Next();
      if (a.size() < 6 || (a[2] & 1) != 0) continue;  // U or S
      ++frames;
      if (keep) keep->emplace_back(a.begin(), a.end());
      received_ = Next_Sequence(received_);
      if ((received_ + Sequence_Modulus - acked_) % Sequence_Modulus >= Ack_Every) Acknowledge();
      const uint8_t type = a[6];
      if (type != 13 && type != 36) continue;  // an hour marker
      const size_t count = a[7] & 0x7F;
      size_t p = 12;
      const size_t element = type == 36 ? 15 : 8;
      for (size_t e = 0; e < count; ++e) {
        if (p + element > a.size()) return false;
        const int32_t ioa = a[p] | (a[p + 1] << 8) | (a[p + 2] << 16);
        float v;
        std::memcpy(&v, &a[p + 3], 4);
        int32_t& expected = next_of[alternate && type == 36 ? 1 : 0];
        if (ioa != expected || v != value) ok = false;
        expected += alternate ? 2 : 1;
        ++arrived;
        p += element;
      }
    }
    Acknowledge();
    return ok;
  }

 private:
  void Acknowledge() {
    const auto s = Build_S_Frame(received_);
    Write_All(fd_, s.data(), s.size());
    acked_ = received_;
  }

  bool alternate_;
  testing_support::No_Status_Marks marks_;
  std::unique_ptr<Iec104_Server> server_;
  std::unique_ptr<comm_IEC_retr> thread_;
  int fd_ = -1;
  std::unique_ptr<Apdu_Reader> reader_;
  uint16_t received_ = 0;  // V(R) of the client, wrapping
  uint16_t acked_ = 0;
};

void Report(benchmark::State& state, size_t frames) {
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * Object_Count_Bench,
                                                  benchmark::Counter::kIsRate);
  state.counters["ASDUs/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

std::vector<Bytes>& Captured_Frames() {
  static std::vector<Bytes> frames;
  return frames;
}

void BM_Spontaneous(benchmark::State& state) {
  const bool alternate = state.range(0) != 0;
  Server_Rig rig(alternate);
  size_t frames = 0;
  float value = 1;
  std::vector<Bytes> captured;
  for (auto _ : state) {
    if (!rig.Run_Iteration(value, frames, captured.empty() ? &captured : nullptr)) {
      state.SkipWithError("a change was lost, repeated or out of order");
      break;
    }
    value += 1;
  }
  if (alternate) Captured_Frames() = std::move(captured);
  Report(state, frames);
}
BENCHMARK(BM_Spontaneous)->ArgNames({"alternating"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same I-frames written by one thread to a loopback reader.
void BM_Bare_Socket_Write(benchmark::State& state) {
  if (Captured_Frames().empty()) {
    Server_Rig rig(true);
    size_t frames = 0;
    rig.Run_Iteration(1, frames, &Captured_Frames());
  }
  const auto& frames = Captured_Frames();
  const int listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd, 1);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int writer = Connect_Loopback(ntohs(a.sin_port));
  const int reader = ::accept(listen_fd, nullptr, nullptr);
  size_t total = 0;
  for (const auto& f : frames) total += f.size();
  std::thread drain([reader] {
    std::vector<uint8_t> buf(1 << 16);
    while (::recv(reader, buf.data(), buf.size(), 0) > 0) {
    }
  });
  size_t sent = 0;
  for (auto _ : state) {
    for (const auto& f : frames) Write_All(writer, f.data(), f.size());
    sent += frames.size();
  }
  ::shutdown(writer, SHUT_WR);
  drain.join();
  ::close(writer);
  ::close(reader);
  ::close(listen_fd);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  (void)total;
}
BENCHMARK(BM_Bare_Socket_Write)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
