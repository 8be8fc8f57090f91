// A Modbus TCP slave as the Modbus master's own loop reads it: the poll
// of the controller's blocks and bits, the tariff writes of a meter, the
// clock write of a variant-12 device, each answer through the master's
// TCP receive (the MBAP header, the rest it announces, an answer of an
// earlier transaction passed over, the checks against the request) and
// then its decoders, over a real loopback connection. Whatever the slave
// says, the values decoded name objects of the image and carry numbers,
// and the master goes on.
//
// The slave answers each request the master writes with the next piece of
// the input: the piece's bytes as the answer's function and data, behind
// an MBAP header with the request's transaction and unit and the right
// length (so that the fuzzer reaches past the header checks); a piece may
// name an earlier transaction, and the next piece then answers the same
// request; a piece marked raw goes on the connection as it is, and the
// slave then hangs up (the master connects again and the talk goes on).
// A slave with nothing left to say hangs up too: no read of the master
// ever waits for its time-out.
//
// Input: one option octet, then the pieces. Option bits:
//   0..2  the Modbus variant (3, 4, 5, 10, 11, 12, 101, 102)
// A piece: one octet (bit 7: raw; bits 0..6: subtracted from the
// request's transaction id, 0 for its own answer), one octet of length,
// then the bytes.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "concentrator/field_protocols/modbus_master.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "fuzz/fuzz_channel.h"
#include "fuzz/fuzz_line.h"
#include "platform/clock.h"

namespace {

using namespace conc;

constexpr int16_t Variants[8] = {3, 4, 5, 10, 11, 12, 101, 102};
constexpr uint8_t Unit = 1;
constexpr int16_t Kontr = 1;
// The channel's delay before each request; no other pause of the master
// is this long.
constexpr std::chrono::milliseconds Request_Delay{7};

// The slave's listener, made once: a new one for each input would first
// look past every closed connection a long run leaves waiting on the
// loopback ports, which took most of the time.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();  // no loopback: every input would test nothing
    port = ntohs(a.sin_port);
  }
  int fd = -1;
  uint16_t port = 0;
};

// Closes a connection of the slave's side at once, without the wait of a
// closed connection.
void Close_At_Once(int fd) {
  const linger at_once{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  ::close(fd);
}

// The slave's side of a loopback connection, played by the harness
// itself between the master's steps, without a thread of its own: the
// channel has a delay before each request, and the master's pause for it
// (after it emptied its input, before it writes the request) is where the
// slave puts its answer on the connection. The request that follows is
// the master's next transaction (the master counts them from 1), for the
// unit of the channel's one controller.
class Slave {
 public:
  Slave(const Listener& listener, std::span<const uint8_t> pieces) : listener_(listener), pieces_(pieces) {}
  // Every connection of this input goes with it: the next input's master
  // finds none of them on the listener.
  ~Slave() {
    if (fd_ >= 0) Close_At_Once(fd_);
    pollfd p{listener_.fd, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1) {
      const int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      Close_At_Once(fd);
    }
  }
  Slave(const Slave&) = delete;
  Slave& operator=(const Slave&) = delete;

  // Every piece is said.
  bool Done() const { return at_ >= pieces_.size(); }
  // The master has no connection: the next request comes on a new one.
  void Master_Disconnected() { new_connection_ = true; }

  // The master pauses before its next request.
  void Before_Request() {
    ++transaction_;
    if (new_connection_ && !Take_New_Connection()) return;
    if (fd_ < 0 || hung_up_) return;
    std::vector<uint8_t> out;
    bool raw = false;
    while (!Done()) {
      const uint8_t kind = pieces_[at_++];
      const size_t said = at_ < pieces_.size() ? pieces_[at_++] : 0;
      const size_t n = std::min(said, pieces_.size() - at_);
      const auto piece = pieces_.subspan(at_, n);
      at_ += n;
      if (kind & 0x80) {
        out.insert(out.end(), piece.begin(), piece.end());
        raw = true;
        break;
      }
      const auto id = static_cast<uint16_t>(transaction_ - (kind & 0x7F));
      const auto length = static_cast<uint16_t>(n + 1);
      out.insert(out.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0,
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), Unit});
      out.insert(out.end(), piece.begin(), piece.end());
      if ((kind & 0x7F) == 0) break;  // this request's own answer
    }
    Write_All(out);
    // What a raw piece leaves unsaid, or a slave with nothing left to say,
    // must not hold the master for its time-out: the slave hangs up.
    if (raw || Done()) Hang_Up();
  }

 private:
  // The master's connection made since it lost the last one (waited for:
  // its connect returned, the listener has it or is about to). One the
  // master already closed is an earlier one, late.
  bool Take_New_Connection() {
    for (;;) {
      pollfd p{listener_.fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return false;
      const int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return false;
      uint8_t byte = 0;
      const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        Close_At_Once(fd);
        continue;
      }
      if (fd_ >= 0) Close_At_Once(fd_);
      fd_ = fd;
      hung_up_ = false;
      new_connection_ = false;
      return true;
    }
  }
  void Hang_Up() {
    if (!hung_up_) ::shutdown(fd_, SHUT_WR);
    hung_up_ = true;
  }
  void Write_All(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  const Listener& listener_;
  std::span<const uint8_t> pieces_;
  size_t at_ = 0;
  uint16_t transaction_ = 0;
  int fd_ = -1;
  bool new_connection_ = true;
  bool hung_up_ = false;
};

// Modbus objects of every kind at the starts and ends of the variants'
// blocks, and the Modbus TCP channel with its one slave, set up once; a
// clock that stands still (the tariff and clock writes come at a minute's
// change). An input changes the channel's record (the controller's state,
// fault marks and counters) and the objects' qualities: these are put back
// before every input, so that each input starts where the first one did.
struct Image {
  Image() {
    platform::Install_Clock(&clock);
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    // The slave always answers or hangs up: a read never waits for the
    // time-out, which only guards against a machine under load here.
    Settings.ip_timeout = 5000;
    Is_Active = 1;
    Refresh_Local_Time();
    int32_t id = 1;
    for (int32_t a : {0, 1, 2, 5, 23, 24, 76, 77, 99, 100, 103, 119, 120, 239, 240, 256, 308, 2561, 20480, 20481,
                      20559, 20560, 23040, 23087, 30001, 30011, 30091, 30101}) {
      for (TObjectType type : {TObjectType::AI, TObjectType::II, TObjectType::BI, TObjectType::TIME}) {
        TObjectRec o;
        o.Id = id++;
        o.Object_Type = type;
        o.Routing = (id & 1) ? TRoutingCode::Mod_To_Iec : TRoutingCode::Mod_To_Svx;
        o.Source_Controller = Kontr;
        o.Source_Address = a;
        o.Command_Qualifier = type == TObjectType::BI ? a % 16 : 1 + (id & 1);
        o.Scale_Min = -100;
        o.Scale_Max = 100;
        Objects.push_back(o);
      }
    }
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.In_Use = 1;
    ch.Protocol = TChannelProtocol::Modbus_Tcp;
    ch.Phone = "127.0.0.1";
    ch.Delay = static_cast<uint16_t>(Request_Delay.count());
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = Kontr;
    c.In_Use = 1;
    c.Link_Addr = Unit;
    kept_channel = ch;
    kept_objects = Objects;
  }
  ~Image() { platform::Install_Clock(nullptr); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  void Restore(int16_t variant, uint16_t port) {
    Channels[1] = kept_channel;
    Channels[1].Port = port;
    Channels[1].Controllers[1].Prot_Ver = variant;
    Objects = kept_objects;
  }

  platform::FakeClock clock{{2024, 3, 2, 5, 10, 20, 30, 0}};
  TChannelRec kept_channel;
  std::vector<TObjectRec> kept_objects;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static Listener listener;
  static fuzzing::Channel_Harness harness;
  if (size < 1) return 0;
  {
    Slave slave(listener, std::span<const uint8_t>(data + 1, size - 1));
    image.Restore(Variants[data[0] & 7], listener.port);
    Channel_Thread_Services services = harness.Services();
    // Every pause of the thread scaled to nothing (the longest, 2 s, to
    // half a millisecond, which counts as none), but the connect, which
    // loopback makes in microseconds, still has 2 ms.
    services.Wait_Scale = 1.0 / 4000;
    services.Wait_Observer = [&slave](std::chrono::milliseconds d) {
      if (d == Request_Delay) slave.Before_Request();
    };
    comm_MODB_acq thread(1, services);
    auto connected = [&thread] {
      const Channel_Transport* t = thread.Transport(Transport_Kind::Tcp_101);
      return t && t->Is_Open();
    };
    thread.Open_Port();
    // The master's steps while the slave has something to say, and until
    // the master has seen it hang up after its last piece.
    for (int step = 0; step < 256 && !(slave.Done() && !connected()); ++step) {
      thread.Run_Step();
      if (!connected()) slave.Master_Disconnected();
    }
    thread.Close_Port();
  }
  harness.Check_Values([](int16_t source) { return source == Kontr; });
  return 0;
}
