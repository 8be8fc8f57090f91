// A refused request keeps the IEC 101 link, through the real program:
// make_config builds the site's tables, vnk polls a scripted IEC 104
// station and is the IEC 101 slave of a scripted control centre on a
// pseudo-terminal, which polls it unbalanced as control centres do. The
// centre reads energy totals with a counter interrogation, which the
// program does not take, and gives a command while the station still
// holds its last one. Each request is acknowledged on the link and comes
// back negative as class 1 data, its own ASDU with the cause; the held
// command is still answered, and the station's next change reaches the
// centre. Found in the field: each refusal was a NACK, the control
// centre's master repeated its request for ever (or stopped polling) and
// got no data until it was restarted.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "concentrator/iec_master/scripted_iec104_station.h"
#include "concentrator/upper_channels/scripted_iec101_master.h"
#include "support/child_program.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The control centre's serial channel in place of the site's IEC 104 one:
// IEC 101 on COM port 2 at 9600 baud, link address 1 of one octet, common
// address 7 of two octets, object addresses of three.
const std::string Iec104_Centre_Row = "1;iec_tcp_ip;104;7;2;3;J;Control centre";
const std::string Iec101_Centre_Row = "1;iec;6;7;2;3;J;IEC 101 centre;2;9600;N;D;1;1";

class VnkIec101Refusals : public ::testing::Test {
 protected:
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  void TearDown() override {
    if (vnk_) {
      EXPECT_TRUE(vnk_->Stop()) << Log();
      EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
    }
  }

  // The master polls as a control centre does, class 1 while the station
  // announces data (ACD), class 2 otherwise, until `done` or the limit.
  bool Poll_Until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    return master_.Poll_Until(done, limit);
  }
  bool Got(const Bytes& asdu, size_t from) const {
    const auto& got = master_.Asdus();
    return std::find(got.begin() + static_cast<long>(from), got.end(), asdu) != got.end();
  }
  // A positive acknowledgement of the link (ACK) that announces class 1
  // data (ACD).
  static bool Ack_With_Acd(const Bytes& a) {
    return a == Bytes{0x10, 0x20, 0x01, 0x21, 0x16};
  }
  std::string Received_Text() const {
    std::string text;
    for (const Bytes& a : master_.Asdus()) {
      for (uint8_t b : a) text += std::to_string(b) + " ";
      text += "\n";
    }
    return text;
  }

  // The site: an IEC 104 station with a breaker's state at 101 and its
  // command at 401, the program started and the station interrogated.
  void Start_Site() {
    ASSERT_TRUE(line_.Ok());
    station_.Set_Points({{1, 1001, 0, 0, {}}});
    station_.Start();
    std::string description = testing_support::Site_Description(
        {"1;iec_tcp_ip;" + std::to_string(station_.Port()) + ";127.0.0.1;J;9600;IEC 104 station"},
        {"1;1;104;1;1;1;2;3;;J;IEC 104 station"},
        {"1;BI;1;1001;;IEC->IEC;1;101;Breaker", "2;BO_D_E;1;2001;;IEC->IEC;1;401;Breaker command"});
    description.replace(description.find(Iec104_Centre_Row), Iec104_Centre_Row.size(), Iec101_Centre_Row);
    ASSERT_NE(testing_support::Write_Site(dir_, MAKE_CONFIG_BINARY, description,
                                          "log_level = 1\ncom2 = " + line_.Slave_Path() + "\n"),
              0);
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()});
    ASSERT_TRUE(vnk_->Started());
    ASSERT_TRUE(master_.Reset_Link(testing_support::Scaled(testing_support::Program_Start_Limit))) << Log();
    ASSERT_TRUE(Poll_Until(
        [&] {
          for (const auto& r : station_.Requests())
            if (r.Type == 100) return true;
          return false;
        },
        testing_support::Program_Start_Limit))
        << "the station was not interrogated\n" << Log();
  }
  // Commands the station received.
  size_t Station_Commands() const {
    size_t n = 0;
    for (const auto& r : station_.Requests())
      if (r.Type == 45 || r.Type == 46 || r.Type == 48) ++n;
    return n;
  }

  testing_support::TempDir dir_;
  testing_support::PtyPair line_;
  testing_support::Scripted_Iec101_Master master_{line_.Master_Fd(), 1};
  testing_support::Scripted_Iec104_Station station_;
  std::unique_ptr<testing_support::Child_Program> vnk_;
};

TEST_F(VnkIec101Refusals, ARefusedRequestIsAnsweredNegativelyAndTheLinkGoesOn) {
  Start_Site();
  if (HasFatalFailure()) return;

  // The counter interrogation, as the centre reads energy totals: a type
  // the program does not take.
  size_t from = master_.Asdus().size();
  EXPECT_TRUE(Ack_With_Acd(master_.Send_User_Data({101, 1, 6, 7, 0, 0, 0, 0, 5}))) << Log();
  const Bytes counter_refused{101, 1, 0x6C, 7, 0, 0, 0, 0, 5};
  EXPECT_TRUE(Poll_Until([&] { return Got(counter_refused, from); })) << Received_Text() << Log();

  // A command the station holds, and a second one while it runs there.
  station_.Hold_Commands();
  const Bytes command{46, 1, 6, 7, 0, 0x91, 0x01, 0, 0x02};  // ON at 401
  from = master_.Asdus().size();
  EXPECT_TRUE(Ack_With_Acd(master_.Send_User_Data(command))) << Log();
  ASSERT_TRUE(Poll_Until([&] { return station_.Held_Commands() == 1; })) << Log();
  EXPECT_TRUE(Ack_With_Acd(master_.Send_User_Data(command))) << Log();
  const Bytes command_refused{46, 1, 0x47, 7, 0, 0x91, 0x01, 0, 0x02};
  EXPECT_TRUE(Poll_Until([&] { return Got(command_refused, from); })) << Received_Text() << Log();
  // The held one is answered as its station says.
  station_.Answer_Held_Commands(true);
  EXPECT_TRUE(Poll_Until([&] {
    return Got({46, 1, 7, 7, 0, 0x91, 0x01, 0, 0x02}, from) && Got({46, 1, 10, 7, 0, 0x91, 0x01, 0, 0x02}, from);
  })) << Received_Text() << Log();

  // The station's next change reaches the centre.
  from = master_.Asdus().size();
  station_.Change_Point(1001, 1);
  EXPECT_TRUE(Poll_Until([&] { return Got({1, 1, 3, 7, 0, 101, 0, 0, 0x01}, from); })) << Received_Text() << Log();

  const std::string log = Log();
  EXPECT_NE(log.find("IEC UP request type 101 from channel 1: refused, a type the concentrator does not take"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("IEC UP command type 46 at address 401 from channel 1 to channel 1, station 1, object 2: "
                     "refused, a command runs"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Re-open IEC uplink"), std::string::npos) << log;
}

// A command ASDU of two objects is refused whole and no station gets
// either; requests cut short are answered in their type's whole layout;
// user data sent without reply gets no link answer, and is served. The
// link goes on throughout: the station's next change reaches the centre.
TEST_F(VnkIec101Refusals, TwoObjectsAndRequestsCutShortAreRefusedWholeAndWellFormed) {
  Start_Site();
  if (HasFatalFailure()) return;
  struct Case {
    Bytes request;
    Bytes refusal;
  };
  const Case cases[] = {
      // ON at 401, and at 999, which the centre does not have.
      {{46, 2, 6, 7, 0, 0x91, 0x01, 0, 0x02, 0xE7, 0x03, 0, 0x02},
       {46, 2, 0x47, 7, 0, 0x91, 0x01, 0, 0x02, 0xE7, 0x03, 0, 0x02}},
      // Two objects announced, one sent.
      {{46, 2, 6, 7, 0, 0x91, 0x01, 0, 0x02}, {46, 2, 0x47, 7, 0, 0x91, 0x01, 0, 0x02, 0, 0, 0, 0}},
      // A command without its qualifier; an interrogation without its QOI.
      {{46, 1, 6, 7, 0, 0x91, 0x01, 0}, {46, 1, 0x47, 7, 0, 0x91, 0x01, 0, 0}},
      {{100, 1, 6, 7, 0, 0, 0, 0}, {100, 1, 0x47, 7, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const size_t from = master_.Asdus().size();
    EXPECT_TRUE(Ack_With_Acd(master_.Send_User_Data(c.request))) << Log();
    EXPECT_TRUE(Poll_Until([&] { return Got(c.refusal, from); })) << Received_Text() << Log();
  }
  EXPECT_EQ(Station_Commands(), 0u) << "no station got a command";

  // An interrogation sent as SEND/NO REPLY (function 4, no FCV).
  const Bytes interrogation{100, 1, 6, 7, 0, 0, 0, 0, 20};
  Bytes frame{0x68, static_cast<uint8_t>(2 + interrogation.size()), static_cast<uint8_t>(2 + interrogation.size()),
              0x68, 0x44, 0x01};
  frame.insert(frame.end(), interrogation.begin(), interrogation.end());
  uint8_t sum = 0;
  for (size_t i = 4; i < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame.push_back(sum);
  frame.push_back(0x16);
  size_t from = master_.Asdus().size();
  EXPECT_TRUE(master_.Exchange(frame, testing_support::Scaled(std::chrono::milliseconds(500))).empty())
      << "no link answer";
  EXPECT_TRUE(Poll_Until([&] { return Got({100, 1, 7, 7, 0, 0, 0, 0, 20}, from); })) << Received_Text() << Log();
  EXPECT_TRUE(Poll_Until([&] { return Got({100, 1, 10, 7, 0, 0, 0, 0, 20}, from); })) << Received_Text() << Log();

  from = master_.Asdus().size();
  station_.Change_Point(1001, 1);
  EXPECT_TRUE(Poll_Until([&] { return Got({1, 1, 3, 7, 0, 101, 0, 0, 0x01}, from); })) << Received_Text() << Log();
  EXPECT_EQ(Station_Commands(), 0u);
  EXPECT_NE(Log().find("IEC UP request type 46 with 2 objects refused whole: the type carries one object"),
            std::string::npos)
      << Log();
}

}  // namespace
