// What a GPRS modem sends, as the channel thread behind it receives it:
// the modem's octets arrive at the server's socket in pieces of any size,
// the server's read moves them into the client slot, and the channel's
// receive asks for answers of any length. Every answer delivered must be
// exactly the next octets the modem sent, none lost or doubled, and no
// receive may write past the caller's buffer; a received count the server
// left out of range must count as nothing.
//
// Input: a sequence of operations, each one octet, some followed by data:
//   0x00..0x7F  the next (op & 0x3F) + 1 octets of the input arrive at the
//               socket (op bit 6: the server's read moves them at once)
//   0x80..0xFE  the channel asks for an answer of (op & 0x7F) + 1 octets
//   0xFF        the slot's count is spoiled (taken from the next two octets)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "concentrator/channels/gprs_clients.h"
#include "concentrator/channels/gprs_transport.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "fuzz/fuzz_support.h"
#include "support/no_status_marks.h"
#include "support/quiet_services.h"

namespace {

constexpr int16_t Slot = 3;

// The server side: octets that reached the modem's socket wait there until
// the GUI thread's read moves them into the slot.
class Fuzz_Server final : public conc::Gprs_Server {
 public:
  bool Server_Running() const override { return true; }
  bool GPRS_Socket1_Client_Write(int16_t slot, int32_t, uint8_t) override {
    conc::Gprs_Release_Send_Buffer(slot);
    return true;
  }
  void GPRS_Socket1_Client_Read(int16_t slot, uint8_t) override {
    const size_t n = conc::Gprs_Append_Received(slot, socket);
    socket.erase(socket.begin(), socket.begin() + static_cast<std::ptrdiff_t>(n));
    conc::GPRS_Client_Buffers[static_cast<size_t>(slot)].Waiting_In_Socket = static_cast<int16_t>(socket.size());
  }
  void GPRS_Socket1_disconnect_client(int16_t) override {}
  std::vector<uint8_t> socket;
};

struct Harness {
  Harness() {
    conc::Settings.gprs_timeout = 1;
    conc::Channels[1].Protocol = conc::TChannelProtocol::Iec_Gprs_B;
    conc::Channels[1].In_Use = 1;
    conc::Install_Gprs_Server(server);
    conc::Channel_Thread_Services services;
    services.Gui = &gui;
    services.Marks = &marks;
    services.Wait_Scale = 0.0;
    thread = std::make_unique<conc::comm_IEC_acq>(1, 0, services);
    transport = std::make_unique<conc::Gprs_Transport>(*thread);
  }
  fuzzing::Scratch_Installation installation;
  std::shared_ptr<Fuzz_Server> server = std::make_shared<Fuzz_Server>();
  testing_support::Inline_Gui gui;
  testing_support::No_Status_Marks marks;
  std::unique_ptr<conc::comm_IEC_acq> thread;
  std::unique_ptr<conc::Gprs_Transport> transport;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = fuzzing::Harness_State<Harness>();
  conc::Reset_Gprs_Clients();
  conc::GPRS_Client_Buffers[Slot].Connected = 1;
  conc::Gprs_Bind_Channel(1, Slot);
  h.server->socket.clear();

  // The modem's octets in order, not yet delivered: those in the slot,
  // then those still in the socket.
  std::deque<uint8_t> sent;
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    if (op < 0x80) {
      const size_t n = std::min<size_t>((op & 0x3F) + 1u, size - at);
      h.server->socket.insert(h.server->socket.end(), data + at, data + at + n);
      sent.insert(sent.end(), data + at, data + at + n);
      at += n;
      conc::GPRS_Client_Buffers[Slot].Waiting_In_Socket = static_cast<int16_t>(h.server->socket.size());
      if (op & 0x40) h.server->GPRS_Socket1_Client_Read(Slot, 1);
    } else if (op < 0xFF) {
      const size_t asked = (op & 0x7Fu) + 1u;
      // A guard zone behind the answer: no octet may land there.
      std::vector<uint8_t> into(asked + 16, 0xA5);
      const conc::Receive_Result r = h.transport->Receive(std::span<uint8_t>(into).first(asked), 1);
      for (size_t k = asked; k < into.size(); ++k) Check(into[k] == 0xA5);
      if (r.Ok) {
        Check(r.Received == asked && sent.size() >= asked);
        for (size_t k = 0; k < asked; ++k) Check(into[k] == sent[k]);
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(asked));
      } else {
        // A failed receive drops what the slot held; what still waits in
        // the socket comes next.
        Check(conc::Gprs_Received_Count(Slot) == 0);
        sent.assign(h.server->socket.begin(), h.server->socket.end());
      }
    } else {
      if (size - at < 2) break;
      const auto count = static_cast<int16_t>(data[at] | data[at + 1] << 8);
      at += 2;
      conc::TGprsClientBuffer& b = conc::GPRS_Client_Buffers[Slot];
      std::lock_guard lock(b.Receive_Mutex);
      const auto limit = static_cast<int16_t>(b.Receive_Buffer.size());
      const auto held = b.Received_Count >= 0 && b.Received_Count <= limit ? static_cast<size_t>(b.Received_Count) : 0u;
      const bool in_range = count >= 0 && count <= limit;
      // Out of range the count stands for nothing; a shorter one drops the
      // end. A longer one would bring back octets already taken: not a
      // state the server leaves.
      if (!in_range || static_cast<size_t>(count) <= held) {
        const size_t kept = in_range ? static_cast<size_t>(count) : 0u;
        sent.erase(sent.begin() + static_cast<std::ptrdiff_t>(kept), sent.begin() + static_cast<std::ptrdiff_t>(held));
        b.Received_Count = count;
      }
    }
  }
  return 0;
}
