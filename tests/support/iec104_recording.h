#pragma once
// A station's octets from memory as the IEC 104 link's source: a
// benchmark or a fuzz target replays them through the link's receive
// without a socket. Reads take what is left, never waiting.

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include <memory>

#include "concentrator/iec_master/iec104_link.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/process_image.h"
#include "support/quiet_services.h"

namespace testing_support {

class Iec104_Recording final : public conc::Iec104_Octet_Source {
 public:
  void Replay(std::span<const uint8_t> octets) {
    octets_ = octets;
    at_ = 0;
  }
  bool Done() const { return at_ >= octets_.size(); }

  int Read(std::span<uint8_t> into, std::chrono::milliseconds, std::string&) override {
    const size_t n = std::min(into.size(), octets_.size() - at_);
    if (n > 0) std::memcpy(into.data(), octets_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  bool More_Waiting() override { return !Done(); }

 private:
  std::span<const uint8_t> octets_;
  size_t at_ = 0;
};

// Channel 1 with one IEC 104 controller (number 1, link address 1, common
// address 1 of two octets, IOA of three octets) and its IEC master thread
// object, opened but never started: the caller drives its link.
struct Iec104_Channel_Harness {
  Inline_Gui gui;
  No_Status_Marks marks;
  std::unique_ptr<conc::comm_IEC_acq> thread;
  conc::Iec104_Link* link = nullptr;

  // On protocol 121 the link connects to 127.0.0.1:port (while Active); on
  // 14 it opens without a connection of its own.
  void Open(conc::TChannelProtocol protocol, uint16_t port) {
    using namespace conc;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = protocol;
    ch.Port = port;
    ch.Phone = "127.0.0.1";
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 1;
    c.In_Use = 1;
    c.Prot_Ver = 104;
    c.Link_Addr_Len = 1;
    c.Link_Addr = 1;
    c.ASDU_Addr_Len = 2;
    c.ASDU_Addr = 1;
    c.IOA_Len = 3;
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.0;
    s.Make_Transport = Iec_Master_Transports();
    thread = std::make_unique<comm_IEC_acq>(1, 0, s);
    thread->Open_Port();
    thread->Current_Controller = 1;
    link = dynamic_cast<Iec104_Link*>(thread->Transport(Transport_Kind::Iec_104));
  }
};

}  // namespace testing_support
