#pragma once
// The IEC 104 server of the upper channels with real channel threads, and
// scripted control centres on the loopback interface.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/upper_channels/iec104_server.h"
#include "concentrator/upper_channels/iec_upper_thread.h"
#include "scripted_iec104_client.h"
#include "support/eventually.h"
#include "support/no_status_marks.h"
#include "upper_session_fixture.h"

namespace conc {

using testing_support::Scripted_Iec104_Client;
using namespace testing_support::iec104_frames;
inline Bytes Asdu_Of_Apdu(const Bytes& apdu) { return apdu.size() > 6 ? Bytes(apdu.begin() + 6, apdu.end()) : Bytes{}; }

struct Log_Record {
  struct Line {
    std::string Text;
    int32_t A = 0;
    int32_t B = 0;
  };
  std::mutex mutex;
  std::vector<Line> lines;
  void Add(std::string_view text, int32_t a = 0, int32_t b = 0) {
    std::lock_guard l(mutex);
    lines.push_back({std::string(text), a, b});
  }
  bool Has(std::string_view text) { return !With(text).empty(); }
  // The event ring's overrun lines: the changes each says were dropped
  // and the channel it names.
  struct Overrun {
    int32_t Lost = 0;
    int32_t Channel = 0;
  };
  std::vector<Overrun> Overruns() {
    std::lock_guard l(mutex);
    std::vector<Overrun> found;
    constexpr std::string_view head = "Event ring overrun: ";
    constexpr std::string_view channel = "IEC UP channel ";
    for (const auto& s : lines) {
      if (!s.Text.starts_with(head)) continue;
      const size_t at = s.Text.find(channel);
      found.push_back({std::stoi(s.Text.substr(head.size())),
                       at == std::string::npos ? 0 : std::stoi(s.Text.substr(at + channel.size()))});
    }
    return found;
  }
  // The lines of this text, with their numbers.
  std::vector<Line> With(std::string_view text) {
    std::lock_guard l(mutex);
    std::vector<Line> found;
    for (const auto& s : lines)
      if (s.Text == text) found.push_back(s);
    return found;
  }
};

class Iec104ServerTest : public UpperSessionTest {
 protected:
  void SetUp() override {
    UpperSessionTest::SetUp();
    Is_Active = 1;
    for (uint8_t c = 1; c <= 6; ++c) Make_104_Channel(c, "");
  }
  void TearDown() override {
    threads_.clear();
    server_.reset();
    UpperSessionTest::TearDown();
  }
  static void Make_104_Channel(uint8_t c, std::string_view comment, uint8_t partner = 0) {
    TUpperChannelRec& u = Upper_Channels[c];
    u.Number = c;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec_Tcp_Ip;
    u.Prot_Ver = 104;
    u.Prot_Sub = 109;
    u.Link_Addr_Len = 1;
    u.ASDU_Addr = 7;
    u.ASDU_Addr_Len = 2;
    u.IOA_Len = 3;
    u.Init_Done = 1;
    u.Comment = comment;
    u.Partner = partner;
  }
  void Open_Server(Iec104_Server_Services s = {}) {
    s.Log = [this](std::string_view text, int32_t, int32_t) { log_.Add(text); };
    server_ = std::make_unique<Iec104_Server>(std::move(s));
    ASSERT_TRUE(server_->Open("127.0.0.1", 0));
  }
  void Start_Thread(uint8_t channel, std::chrono::microseconds event_gather = Iec_Upper_Services{}.Event_Gather,
                    double wait_scale = 1.0) {
    Iec_Upper_Services s;
    s.Event_Gather = event_gather;
    s.Wait_Scale = wait_scale;
    s.Marks = &marks_;
    s.Server = server_.get();
    s.Log = [this](std::string_view text, int32_t a, int32_t b) { log_.Add(text, a, b); };
    auto t = std::make_unique<comm_IEC_retr>(channel, s);
    t->Start();
    threads_.push_back(std::move(t));
  }
  // Waits until the client is bound to `channel` (or, with 0, declined).
  bool Bound_To(uint8_t channel, size_t clients) {
    return testing_support::Eventually([&] {
      return server_->Client_Count() == clients && (channel == 0 || server_->Bound_Connection(channel) != 0);
    });
  }

  Log_Record log_;
  testing_support::No_Status_Marks marks_;
  std::unique_ptr<Iec104_Server> server_;
  std::vector<std::unique_ptr<comm_IEC_retr>> threads_;
};

}  // namespace conc
