// The IEC 104 server of the upper channels against scripted control
// centres on the loopback interface: the binding of clients to channels,
// the channel thread's connection from STARTDT to data and interrogation
// (read back by tshark's IEC 104 dissector), the redundancy group and the
// relay of a Standby concentrator to its mirror.

#include "concentrator/image/object_record.h"
#include "concentrator/upper_channels/iec104_server.h"

#include <gtest/gtest.h>

#include <tuple>

#include "concentrator/image/controller_commands.h"
#include "concentrator/image/event_ring_signal.h"
#include "iec104_server_fixture.h"
#include "support/tshark.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

struct Binding_Case {
  const char* name;
  const char* comment_1;
  const char* comment_2;
  std::vector<const char*> clients;  // source addresses, connected in order
  std::vector<int> channels;         // the channel each gets, 0 declined
};
class Iec104Binding : public Iec104ServerTest, public ::testing::WithParamInterface<Binding_Case> {};

TEST_P(Iec104Binding, BindsClientsByTheChannelComment) {
  const Binding_Case& c = GetParam();
  for (uint8_t ch = 3; ch <= 6; ++ch) Upper_Channels[ch].In_Use = 0;
  Make_104_Channel(1, c.comment_1);
  Make_104_Channel(2, c.comment_2);
  Open_Server();
  std::vector<std::unique_ptr<Scripted_Iec104_Client>> clients;
  size_t bound = 0;
  for (size_t i = 0; i < c.clients.size(); ++i) {
    SCOPED_TRACE(c.clients[i]);
    auto client = std::make_unique<Scripted_Iec104_Client>();
    ASSERT_TRUE(client->Connect(server_->Port(), c.clients[i]));
    if (c.channels[i] == 0) {
      EXPECT_TRUE(client->Closed_By_Server());
      EXPECT_TRUE(log_.Has("IEC 104 server: control centre " + std::string(c.clients[i]) +
                           " refused, no upper channel in use takes it"));
    } else {
      ++bound;
      ASSERT_TRUE(Bound_To(static_cast<uint8_t>(c.channels[i]), bound));
    }
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(server_->Client_Count(), bound);
}
INSTANTIATE_TEST_SUITE_P(
    Table, Iec104Binding,
    ::testing::Values(
        // '*A' reserves channel 1 for A; others take the open channel.
        Binding_Case{"reserved_then_open", "*127.0.0.1", "", {"127.0.0.1", "127.0.0.3"}, {1, 2}},
        Binding_Case{"other_address_skips_reserved", "*127.0.0.1", "", {"127.0.0.3", "127.0.0.1"}, {2, 1}},
        // A named client never falls back to another channel.
        Binding_Case{"named_client_declined_when_busy", "*127.0.0.1", "", {"127.0.0.1", "127.0.0.1"}, {1, 0}},
        // 'A' prefers A but takes others too.
        Binding_Case{"preferred_takes_others", "127.0.0.1", "*127.0.0.9", {"127.0.0.3", "127.0.0.1"}, {1, 0}},
        Binding_Case{"no_channel_for_address", "*127.0.0.5", "*127.0.0.6", {"127.0.0.1"}, {0}},
        Binding_Case{"empty_comments_in_order", "", "", {"127.0.0.1", "127.0.0.3", "127.0.0.4"}, {1, 2, 0}}),
    [](const auto& i) { return std::string(i.param.name); });

// A control centre's connection and its end are said with its address
// and the upper channel (its Ylem_kanal KANAL) that serves it.
TEST_F(Iec104ServerTest, AControlCentresConnectionIsLoggedWithItsAddressAndUpperChannel) {
  for (uint8_t ch = 1; ch <= 6; ++ch) Upper_Channels[ch].In_Use = 0;
  Make_104_Channel(2, "*127.0.0.3");
  Upper_Channels[2].Number = 12;
  Open_Server();
  auto client = std::make_unique<Scripted_Iec104_Client>();
  ASSERT_TRUE(client->Connect(server_->Port(), "127.0.0.3"));
  ASSERT_TRUE(Bound_To(2, 1));
  EXPECT_TRUE(log_.Has("IEC 104 server: control centre 127.0.0.3 connected on upper channel 12"));
  client.reset();
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return log_.Has("IEC 104 server: control centre 127.0.0.3 disconnected from upper channel 12"); }));
}

// A centre's last bytes (its last acknowledgement) that came before its
// connection ended stay for its channel's thread, which has not taken them
// yet; only that connection's thread gets them, and only once.
TEST_F(Iec104ServerTest, TheLastBytesOfAnEndedConnectionStayForItsThread) {
  Open_Server();
  auto client = std::make_unique<Scripted_Iec104_Client>();
  ASSERT_TRUE(client->Connect(server_->Port()));
  ASSERT_TRUE(Bound_To(1, 1));
  const platform::Tcp_Connection_Id id = server_->Bound_Connection(1);
  ASSERT_TRUE(client->Send(S_Frame(5)));
  client.reset();
  ASSERT_TRUE(testing_support::Eventually([&] { return server_->Bound_Connection(1) == 0; }));
  std::vector<uint8_t> input, left;
  EXPECT_EQ(server_->Take_Input(1, input), 0u);
  EXPECT_TRUE(input.empty()) << "the ended connection's bytes are no new connection's input";
  server_->Take_Left_Input(1, id + 1, left);
  EXPECT_TRUE(left.empty()) << "another connection's thread gets nothing";
  server_->Take_Left_Input(1, id, left);
  EXPECT_EQ(left, S_Frame(5));
  left.clear();
  server_->Take_Left_Input(1, id, left);
  EXPECT_TRUE(left.empty()) << "taken once";
}

TEST_F(Iec104ServerTest, ASeventhClientIsClosed) {
  Open_Server();
  std::vector<std::unique_ptr<Scripted_Iec104_Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Scripted_Iec104_Client>());
    ASSERT_TRUE(clients.back()->Connect(server_->Port()));
    ASSERT_TRUE(Bound_To(static_cast<uint8_t>(i + 1), static_cast<size_t>(i + 1)));
  }
  Make_104_Channel(7, "");
  Scripted_Iec104_Client seventh;
  ASSERT_TRUE(seventh.Connect(server_->Port()));
  EXPECT_TRUE(seventh.Closed_By_Server());
  EXPECT_TRUE(log_.Has("IEC 104 server: control centre 127.0.0.1 refused, 6 control centres are connected already"));
  EXPECT_EQ(server_->Client_Count(), 6u);
}

// A control centre starts data transfer, receives a change as a
// spontaneous I-frame, interrogates the station and synchronises the
// clock by broadcast; tshark's dissector decodes every frame the server
// sent as the test expects.
TEST_F(Iec104ServerTest, AControlCentreReceivesChangesInterrogatesAndSynchronises) {
  const int32_t bi = Add_Object(TObjectType::BI, 70000);
  const int32_t flt = Add_Object(TObjectType::AI, 70001, 1, 13);
  Open_Server();
  Start_Thread(1);
  Scripted_Iec104_Client client;
  ASSERT_TRUE(client.Connect(server_->Port()));
  ASSERT_TRUE(Bound_To(1, 1));
  std::vector<Bytes> from_server;
  const auto read = [&] {
    Bytes a = client.Read_Non_S();
    from_server.push_back(a);
    return a;
  };
  ASSERT_TRUE(client.Send(Startdt_Act));
  EXPECT_EQ(read(), Startdt_Con);

  Store(bi, 2, 2);
  Bytes spont = read();
  ASSERT_GE(spont.size(), 12u);
  EXPECT_EQ(Bytes(spont.begin(), spont.begin() + 6), (Bytes{0x68, static_cast<uint8_t>(spont.size() - 2), 0x00, 0x00, 0x00, 0x00}));
  // The change comes with its time tag as type 30, cause 3, CA 7, IOA 70000.
  EXPECT_EQ(Bytes(spont.begin() + 6, spont.begin() + 15),
            (Bytes{30, 0x01, 0x03, 0x00, 0x07, 0x00, 0x70, 0x11, 0x01}));

  const Bytes gi{100, 1, 6, 0, 7, 0, 0, 0, 0, 20};
  ASSERT_TRUE(client.Send(I_Frame(0, 1, gi)));
  Bytes confirm = read();
  EXPECT_EQ(Asdu_Of_Apdu(confirm), (Bytes{100, 1, 7, 0, 7, 0, 0, 0, 0, 20}));
  std::vector<uint8_t> causes;
  for (int i = 0; i < 4 && (causes.empty() || causes.back() != 10); ++i) causes.push_back(read().at(8));
  EXPECT_EQ(causes, (std::vector<uint8_t>{20, 20, 10}));

  // Clock synchronisation to the broadcast address.
  const Bytes sync{103, 1, 6, 0, 0xFF, 0xFF, 0, 0, 0, 0x10, 0x27, 30, 9, 4, 3, 24};
  ASSERT_TRUE(client.Send(I_Frame(1, 5, sync)));
  Bytes sync_con = read();
  ASSERT_GE(sync_con.size(), 12u);
  EXPECT_EQ(sync_con[6], 103);
  EXPECT_EQ(sync_con[8], 7);

  ASSERT_TRUE(client.Send(S_Frame(6)));
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  const auto rows = testing_support::Tshark_Fields(
      from_server, 2404, "iec60870_104", {},
      {"iec60870_104.type", "iec60870_104.tx", "iec60870_asdu.typeid", "iec60870_asdu.causetx",
       "iec60870_asdu.addr", "iec60870_asdu.ioa", "_ws.malformed"});
  ASSERT_EQ(rows.size(), from_server.size());
  for (const auto& r : rows) EXPECT_TRUE(r[6].empty()) << r[6];
  EXPECT_EQ(rows[1][2], "30");
  EXPECT_EQ(rows[1][3], "3");
  EXPECT_EQ(rows[1][4], "7");
  EXPECT_EQ(rows[1][5], "70000");
  EXPECT_EQ(rows[2][1], "1");
  EXPECT_EQ(rows[2][2], "100");
  EXPECT_EQ(rows[2][3], "7");
  EXPECT_EQ(rows.back()[2], "103");
  (void)flt;
}

// A channel watches the event ring only while it sends: stores do not wake
// it while no control centre is bound, nor while the one bound has not
// started data transfer or has stopped it. What was stored meanwhile goes
// as soon as data transfer starts.
TEST_F(Iec104ServerTest, OnlyAChannelWithDataTransferStartedIsWokenByStores) {
  for (uint8_t ch = 2; ch <= 6; ++ch) Upper_Channels[ch].In_Use = 0;
  const int32_t before_bind = Add_Object(TObjectType::BI, 100);
  const int32_t before_start = Add_Object(TObjectType::BI, 101);
  Open_Server();
  Start_Thread(1);
  // Its pass found no client.
  ASSERT_TRUE(testing_support::Eventually([] { return Upper_Channels[1].State.load() == State_Failed; }));
  EXPECT_EQ(Event_Ring_Watcher_Count(), 0u);
  Store(before_bind, 2, 2);

  Scripted_Iec104_Client client;
  ASSERT_TRUE(client.Connect(server_->Port()));
  ASSERT_TRUE(Bound_To(1, 1));
  Store(before_start, 2, 2);
  EXPECT_TRUE(client.Silent_For(300ms));
  EXPECT_EQ(Event_Ring_Watcher_Count(), 0u);

  ASSERT_TRUE(client.Send(Startdt_Act));
  ASSERT_EQ(client.Read_Non_S(), Startdt_Con);
  // Both changes, type 30 with two objects: IOA 100, then 101.
  const Bytes changes = client.Read_Non_S();
  ASSERT_GE(changes.size(), 23u);
  EXPECT_EQ(Bytes(changes.begin() + 6, changes.begin() + 8), (Bytes{30, 2}));
  EXPECT_EQ(changes[12], 100);
  EXPECT_EQ(changes[23], 101);
  EXPECT_EQ(Event_Ring_Watcher_Count(), 1u);

  Bytes stop = S_Frame(1);
  stop.insert(stop.end(), Stopdt_Act.begin(), Stopdt_Act.end());
  ASSERT_TRUE(client.Send(stop));
  ASSERT_EQ(client.Read_Non_S(), Stopdt_Con);
  EXPECT_TRUE(testing_support::Eventually([] { return Event_Ring_Watcher_Count() == 0; }));

  ASSERT_TRUE(client.Send(Startdt_Act));
  ASSERT_EQ(client.Read_Non_S(), Startdt_Con);
  EXPECT_TRUE(testing_support::Eventually([] { return Event_Ring_Watcher_Count() == 1; }));
  client.Close();
  EXPECT_TRUE(testing_support::Eventually([] { return Event_Ring_Watcher_Count() == 0; }));
}

// A command's answer from below, and a refusal the concentrator gives at
// the station's take, reach the control centre as soon as they are
// written: the answer wakes the channel as a change does. Every wait of
// the channel is stretched a thousandfold here (its turn comes every
// 1000 s): an answer that waited for the channel's next turn would not
// come within the test at all.
TEST_F(Iec104ServerTest, ACommandsAnswerWakesTheChannelAtOnce) {
  for (uint8_t ch = 2; ch <= 6; ++ch) Upper_Channels[ch].In_Use = 0;
  TChannelRec& lower = Channels[2];
  lower.Number = 2;
  lower.Protocol = TChannelProtocol::Iec;
  lower.In_Use = 1;
  lower.Controller_Count = 1;
  TControllerRec& station = lower.Controllers[1];
  station.Number = 11;
  station.In_Use = 1;
  station.State = State_In_Contact;
  const int32_t n = Add_Object(TObjectType::BO_D_E, 5000);
  {
    auto lock = Lock_Image();
    Object_Record(n).Source_Controller = 11;
    Object_Record(n).Source_Address = 400;
  }
  Open_Server();
  Start_Thread(1, Iec_Upper_Services{}.Event_Gather, 1000.0);
  Scripted_Iec104_Client client;
  ASSERT_TRUE(client.Connect(server_->Port()));
  ASSERT_TRUE(Bound_To(1, 1));
  ASSERT_TRUE(client.Send(Startdt_Act));
  ASSERT_EQ(client.Read_Non_S(), Startdt_Con);
  const auto take = [&](TTakeRule rule) {
    EXPECT_TRUE(testing_support::Eventually([&] { return lower.Request.load() != 0; }));
    return Take_Command(lower, 16, [rule](uint8_t, const TControllerRec&, const TControllerCommand&) { return rule; });
  };

  // Confirmed, then carried out, as the station's master reports them.
  ASSERT_TRUE(client.Send(I_Frame(0, 0, Bytes{46, 1, 6, 0, 7, 0, 0x88, 0x13, 0, 0x02})));
  const TCommandTake first = take(Take_It);
  ASSERT_EQ(first.Taken.Slot, 1);
  const int16_t ticket = first.Taken.Command.Ticket;
  ASSERT_TRUE(End_Running_Command(lower, 1, ticket, Command_Sent, TCommandEnd::None, 16));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{46, 1, 7, 0, 7, 0, 0x88, 0x13, 0, 0x02}));
  ASSERT_TRUE(Answer_Command(ticket, Command_Done));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{46, 1, 10, 0, 7, 0, 0x88, 0x13, 0, 0x02}));

  // Refused by the concentrator at the take: the station is not in contact.
  ASSERT_TRUE(client.Send(I_Frame(1, 2, Bytes{46, 1, 6, 0, 7, 0, 0x88, 0x13, 0, 0x01})));
  EXPECT_EQ(take(Drop_It(TCommandEnd::Not_In_Contact)).Dropped.size(), 1u);
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{46, 1, 0x47, 0, 7, 0, 0x88, 0x13, 0, 0x01}));
}

// What the channel shows of its connection after the control centre's
// steps: its state and whether data transfer is started. A frame that is
// no APDU closes the connection from this end, with the log line that
// names the channel.
enum class Centre_Step : uint8_t { Connect, Start, Stop, Close, Bad_Frame };

struct Connection_Case {
  const char* name;
  std::vector<Centre_Step> steps;
  uint8_t state;
  uint8_t transfer_started;
  bool closed_by_server;
};
class Iec104ConnectionState : public Iec104ServerTest, public ::testing::WithParamInterface<Connection_Case> {};

TEST_P(Iec104ConnectionState, FollowsTheControlCentre) {
  const Connection_Case& c = GetParam();
  for (uint8_t ch = 2; ch <= 6; ++ch) Upper_Channels[ch].In_Use = 0;
  Upper_Channels[1].State = State_Not_Yet_In_Contact;
  Settings.log_level = 1;
  Open_Server();
  Start_Thread(1);
  Scripted_Iec104_Client client;
  for (const Centre_Step step : c.steps) {
    switch (step) {
      case Centre_Step::Connect:
        ASSERT_TRUE(client.Connect(server_->Port()));
        ASSERT_TRUE(Bound_To(1, 1));
        break;
      case Centre_Step::Start:
        ASSERT_TRUE(client.Send(Startdt_Act));
        ASSERT_EQ(client.Read_Non_S(), Startdt_Con);
        break;
      case Centre_Step::Stop:
        ASSERT_TRUE(client.Send(Stopdt_Act));
        ASSERT_EQ(client.Read_Non_S(), Stopdt_Con);
        break;
      case Centre_Step::Close:
        client.Close();
        break;
      case Centre_Step::Bad_Frame:
        ASSERT_TRUE(client.Send(Bytes{0x55, 0x04, 0x07, 0x00, 0x00, 0x00}));
        break;
    }
  }
  const TUpperChannelRec& u = Upper_Channels[1];
  EXPECT_TRUE(testing_support::Eventually([&] {
    return u.State.load() == c.state && u.Transfer_Started.load() == c.transfer_started;
  })) << "state " << int{u.State.load()} << ", transfer started " << int{u.Transfer_Started.load()};
  if (c.closed_by_server) {
    EXPECT_TRUE(client.Closed_By_Server());
    const auto closed = log_.With("IEC 104 server closes the control centre's connection; upper channel 1");
    ASSERT_EQ(closed.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Iec104ConnectionState,
    ::testing::Values(
        Connection_Case{"no_control_centre", {}, State_Failed, 0, false},
        Connection_Case{"connected_and_started", {Centre_Step::Connect, Centre_Step::Start}, State_In_Contact, 1,
                        false},
        Connection_Case{"started_then_stopped", {Centre_Step::Connect, Centre_Step::Start, Centre_Step::Stop},
                        State_In_Contact, 0, false},
        Connection_Case{"closed_by_the_control_centre",
                        {Centre_Step::Connect, Centre_Step::Start, Centre_Step::Close}, State_Failed, 0, false},
        Connection_Case{"closed_for_a_frame_that_is_no_apdu",
                        {Centre_Step::Connect, Centre_Step::Start, Centre_Step::Bad_Frame}, State_Failed, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two requests in one burst, the second refused: the control centre gets
// the answers in the order of its requests (type id and cause of each).
struct Answer_Order_Case {
  const char* name;
  Bytes first;
  Bytes second;
  std::vector<std::pair<uint8_t, uint8_t>> answers;
};
class Iec104AnswerOrder : public Iec104ServerTest, public ::testing::WithParamInterface<Answer_Order_Case> {};

TEST_P(Iec104AnswerOrder, ConfirmationsLeaveInTheOrderOfTheirRequests) {
  const Answer_Order_Case& c = GetParam();
  Add_Object(TObjectType::BI, 100);
  Open_Server();
  Start_Thread(1);
  Scripted_Iec104_Client client;
  ASSERT_TRUE(client.Connect(server_->Port()));
  ASSERT_TRUE(Bound_To(1, 1));
  ASSERT_TRUE(client.Send(Startdt_Act));
  ASSERT_EQ(client.Read_Non_S(), Startdt_Con);
  Bytes burst = I_Frame(0, 0, c.first);
  const Bytes second = I_Frame(1, 0, c.second);
  burst.insert(burst.end(), second.begin(), second.end());
  ASSERT_TRUE(client.Send(burst));
  std::vector<std::pair<uint8_t, uint8_t>> got;
  for (size_t i = 0; i < c.answers.size(); ++i) {
    const Bytes a = client.Read_Non_S();
    if (a.size() < 9) break;
    got.emplace_back(a[6], a[8]);
  }
  EXPECT_EQ(got, c.answers);
}

const Bytes Interrogation{100, 1, 6, 0, 7, 0, 0, 0, 0, 20};
const Bytes Clock_Sync{103, 1, 6, 0, 7, 0, 0, 0, 0, 0x10, 0x27, 30, 9, 4, 3, 24};

INSTANTIATE_TEST_SUITE_P(
    Table, Iec104AnswerOrder,
    ::testing::Values(
        Answer_Order_Case{"a_second_interrogation", Interrogation, Interrogation,
                          {{100, 7}, {100, 0x47}, {1, 20}, {100, 10}}},
        Answer_Order_Case{"an_interrogation_of_a_bad_group",
                          Clock_Sync,
                          {100, 1, 6, 0, 7, 0, 0, 0, 0, 19},
                          {{103, 7}, {100, 0x47}}},
        Answer_Order_Case{"an_unknown_type_after_an_interrogation", Interrogation,
                          {99, 1, 6, 0, 7, 0, 0, 0, 0, 1},
                          {{100, 7}, {99, 0x6C}, {1, 20}, {100, 10}}},
        Answer_Order_Case{"a_foreign_address_after_an_interrogation", Interrogation,
                          {100, 1, 6, 0, 8, 0, 0, 0, 0, 20},
                          {{100, 7}, {100, 0x6E}, {1, 20}, {100, 10}}},
        // The station cannot take an interrogation back: it runs on.
        Answer_Order_Case{"a_deactivation_of_the_running_interrogation", Interrogation,
                          {100, 1, 8, 0, 7, 0, 0, 0, 0, 20},
                          {{100, 7}, {100, 0x49}, {1, 20}, {100, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A request the station cannot place comes back at once, as its own ASDU
// with the negative bit and the cause that says what was wrong, beside
// the log line; nothing goes down to the field. The station has a double
// command at 5000 (controller 11 on channel 2), a set-point at 5001, a
// measured value at 6000 that it sends but cannot command, a double
// command at 5003 that another control centre controls and one at 5004
// whose station's channel runs a command (controller 12 on channel 3); the
// double commands at 5005 and 5006 are given (YT_JUHT_KANAL) to an upper
// channel that does not pass them on: 5005, which channel 1 passes on, to
// channel 9, and 5006, which channel 3 passes on, to channel 1.
struct Refusal_Case {
  const char* name;
  Bytes request;
  Bytes answer;
  const char* log;
};
class Iec104Refusals : public Iec104ServerTest, public ::testing::WithParamInterface<Refusal_Case> {
 protected:
  void SetUp() override {
    Iec104ServerTest::SetUp();
    Settings.log_level = 1;
    TChannelRec& ch = Channels[2];
    ch.Number = 2;
    ch.Protocol = TChannelProtocol::Iec;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    ch.Controllers[1].Number = 11;
    ch.Controllers[1].In_Use = 1;
    ch.Controllers[1].State = State_In_Contact;
    for (const auto& [type, ioa] : {std::pair{TObjectType::BO_D_SE, 5000}, std::pair{TObjectType::AO, 5001},
                                    std::pair{TObjectType::AI, 6000}, std::pair{TObjectType::BO_D_SE, 5003}}) {
      const int32_t n = Add_Object(type, ioa);
      auto lock = Lock_Image();
      Object_Record(n).Source_Controller = 11;
      Object_Record(n).Source_Address = 400;
      if (type == TObjectType::AI) Object_Record(n).Routing = TRoutingCode::Iec_To_Svx;
      if (ioa == 5003) Object_Record(n).Active_Control_Channel = 3;
    }
    TChannelRec& busy = Channels[3];
    busy.Number = 3;
    busy.Protocol = TChannelProtocol::Iec;
    busy.In_Use = 1;
    busy.Controller_Count = 1;
    busy.Controllers[1].Number = 12;
    busy.Controllers[1].In_Use = 1;
    busy.Controllers[1].State = State_In_Contact;
    busy.Command_Busy = 16;
    {
      const int32_t n = Add_Object(TObjectType::BO_D_SE, 5004);
      auto lock = Lock_Image();
      Object_Record(n).Source_Controller = 12;
      Object_Record(n).Source_Address = 400;
    }
    for (const auto& [ioa, passed_on, given] : {std::tuple{5005, 1, 9}, std::tuple{5006, 3, 1}}) {
      const int32_t n = Add_Object(TObjectType::BO_D_SE, ioa, static_cast<uint8_t>(passed_on));
      auto lock = Lock_Image();
      TObjectRec& o = Object_Record(n);
      o.Source_Controller = 11;
      o.Source_Address = 400;
      o.Upper_Control_Channel = static_cast<uint8_t>(given);
      o.Active_Control_Channel = static_cast<uint8_t>(given);
    }
  }
};

TEST_P(Iec104Refusals, ComeBackAtOnceWithTheirCause) {
  const Refusal_Case& c = GetParam();
  Open_Server();
  Start_Thread(1);
  Scripted_Iec104_Client client;
  ASSERT_TRUE(client.Connect(server_->Port()));
  ASSERT_TRUE(Bound_To(1, 1));
  ASSERT_TRUE(client.Send(Startdt_Act));
  ASSERT_EQ(client.Read_Non_S(), Startdt_Con);
  ASSERT_TRUE(client.Send(I_Frame(0, 0, c.request)));
  const Bytes answer = client.Read_Non_S();
  ASSERT_GE(answer.size(), 6u);
  EXPECT_EQ(answer[2] & 0x01, 0) << "an I-frame";
  EXPECT_EQ(Asdu_Of_Apdu(answer), c.answer);
  EXPECT_TRUE(log_.Has(c.log)) << c.log;
  EXPECT_EQ(Channels[2].Request.load(), 0);
  EXPECT_EQ(Channels[2].Controllers[1].Pending_Command.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Iec104Refusals,
    ::testing::Values(
        // Behind a 104 connection there is no other station to answer.
        Refusal_Case{"command_to_a_foreign_common_address",
                     {46, 1, 6, 0, 8, 0, 0x88, 0x13, 0, 0x02},
                     {46, 1, 0x6E, 0, 8, 0, 0x88, 0x13, 0, 0x02},
                     "IEC UP ASDU to the foreign common address 8 not taken; upper channel 1"},
        Refusal_Case{"interrogation_of_a_foreign_common_address_keeps_the_originator",
                     {100, 1, 6, 3, 9, 0, 0, 0, 0, 20},
                     {100, 1, 0x6E, 3, 9, 0, 0, 0, 0, 20},
                     "IEC UP ASDU to the foreign common address 9 not taken; upper channel 1"},
        // The broadcast address stands for every station only in an
        // interrogation and a clock synchronisation.
        Refusal_Case{"command_to_the_broadcast_address",
                     {45, 1, 6, 0, 0xFF, 0xFF, 0x88, 0x13, 0, 0x01},
                     {45, 1, 0x6E, 0, 0xFF, 0xFF, 0x88, 0x13, 0, 0x01},
                     "IEC UP ASDU to the foreign common address 65535 not taken; upper channel 1"},
        // A broadcast interrogation is answered by the station's own address.
        Refusal_Case{"broadcast_interrogation_of_a_bad_group",
                     {100, 1, 6, 0, 0xFF, 0xFF, 0, 0, 0, 19},
                     {100, 1, 0x47, 0, 7, 0, 0, 0, 0, 19},
                     "IEC UP interrogation with QOI 19 refused: no QOI of a station or group interrogation; upper channel 1"},
        Refusal_Case{"read_command", {102, 1, 5, 0, 7, 0, 0x88, 0x13, 0}, {102, 1, 0x6C, 0, 7, 0, 0x88, 0x13, 0},
                     "IEC UP request type 102 from channel 1: refused, a type the concentrator does not take"},
        Refusal_Case{"counter_interrogation", {101, 1, 6, 0, 7, 0, 0, 0, 0, 5}, {101, 1, 0x6C, 0, 7, 0, 0, 0, 0, 5},
                     "IEC UP request type 101 from channel 1: refused, a type the concentrator does not take"},
        Refusal_Case{"command_to_an_object_another_centre_controls",
                     {46, 1, 6, 0, 7, 0, 0x8B, 0x13, 0, 0x02},
                     {46, 1, 0x47, 0, 7, 0, 0x8B, 0x13, 0, 0x02},
                     "IEC UP command type 46 at address 5003 from channel 1 to channel 2, station 11, object 5003: "
                     "refused, another control centre holds the object's control"},
        Refusal_Case{"command_while_a_command_runs_at_the_station",
                     {46, 1, 6, 0, 7, 0, 0x8C, 0x13, 0, 0x02},
                     {46, 1, 0x47, 0, 7, 0, 0x8C, 0x13, 0, 0x02},
                     "IEC UP command type 46 at address 5004 from channel 1 to channel 3, station 12, object 5004: "
                     "refused, a command runs on the station's channel"},
        Refusal_Case{"clock_synchronisation_with_a_time_no_clock_shows",
                     {103, 1, 6, 0, 7, 0, 0, 0, 0, 0, 0, 1, 1, 1, 13, 24},
                     {103, 1, 0x47, 0, 7, 0, 0, 0, 0, 0, 0, 1, 1, 1, 13, 24},
                     "IEC UP clock synchronisation with a time no clock shows refused; upper channel 1"},
        Refusal_Case{"monitor_type_from_the_control_centre",
                     {1, 1, 3, 0, 7, 0, 0x70, 0x17, 0, 0x01},
                     {1, 1, 0x6C, 0, 7, 0, 0x70, 0x17, 0, 0x01},
                     "IEC UP request type 1 from channel 1: refused, a type the concentrator does not take"},
        Refusal_Case{"command_with_a_spontaneous_cause",
                     {46, 1, 3, 0, 7, 0, 0x88, 0x13, 0, 0x02},
                     {46, 1, 0x6D, 0, 7, 0, 0x88, 0x13, 0, 0x02},
                     "IEC UP request type 46 with cause 3 where activation (6) was due: refused; upper channel 1"},
        // As every refusal, the mirror keeps the originator, not the test bit.
        Refusal_Case{"test_command_with_a_request_cause",
                     {45, 1, 0x85, 5, 7, 0, 0x88, 0x13, 0, 0x01},
                     {45, 1, 0x6D, 5, 7, 0, 0x88, 0x13, 0, 0x01},
                     "IEC UP request type 45 with cause 5 where activation (6) was due: refused; upper channel 1"},
        // A clock synchronisation knows no deactivation.
        Refusal_Case{"deactivation_of_a_clock_synchronisation",
                     {103, 1, 8, 0, 7, 0, 0, 0, 0, 0x10, 0x27, 30, 9, 4, 3, 24},
                     {103, 1, 0x6D, 0, 7, 0, 0, 0, 0, 0x10, 0x27, 30, 9, 4, 3, 24},
                     "IEC UP request type 103 with cause 8 where activation (6) was due: refused; upper channel 1"},
        // A command's deactivation is known; the station cannot take a
        // command back.
        Refusal_Case{"deactivation_of_a_double_command",
                     {46, 1, 8, 0, 7, 0, 0x88, 0x13, 0, 0x82},
                     {46, 1, 0x49, 0, 7, 0, 0x88, 0x13, 0, 0x82},
                     "IEC UP request type 46 with cause 8 where activation (6) was due: refused; upper channel 1"},
        Refusal_Case{"deactivation_of_a_set_point",
                     {48, 1, 8, 0, 7, 0, 0x89, 0x13, 0, 0x00, 0x40, 0x00},
                     {48, 1, 0x49, 0, 7, 0, 0x89, 0x13, 0, 0x00, 0x40, 0x00},
                     "IEC UP request type 48 with cause 8 where activation (6) was due: refused; upper channel 1"},
        Refusal_Case{"deactivation_of_an_interrogation",
                     {100, 1, 8, 0, 7, 0, 0, 0, 0, 20},
                     {100, 1, 0x49, 0, 7, 0, 0, 0, 0, 20},
                     "IEC UP request type 100 with cause 8 where activation (6) was due: refused; upper channel 1"},
        Refusal_Case{"command_to_an_unknown_object_address",
                     {45, 1, 6, 0, 7, 0, 0x8A, 0x13, 0, 0x01},
                     {45, 1, 0x6F, 0, 7, 0, 0x8A, 0x13, 0, 0x01},
                     "IEC UP command type 45 at address 5002 from channel 1: refused, no object at this address"},
        Refusal_Case{"set_point_to_object_address_0",
                     {48, 1, 6, 0, 7, 0, 0, 0, 0, 0x00, 0x40, 0x00},
                     {48, 1, 0x6F, 0, 7, 0, 0, 0, 0, 0x00, 0x40, 0x00},
                     "IEC UP command type 48 at address 0 from channel 1: refused, no object at this address"},
        // Known objects the command does not fit are refused as before.
        Refusal_Case{"command_to_a_sent_object_that_takes_no_commands",
                     {45, 1, 6, 0, 7, 0, 0x70, 0x17, 0, 0x01},
                     {45, 1, 0x47, 0, 7, 0, 0x70, 0x17, 0, 0x01},
                     "IEC UP command type 45 at address 6000 from channel 1: refused, the object at this address "
                     "takes no command"},
        Refusal_Case{"single_command_to_a_set_point",
                     {45, 1, 6, 0, 7, 0, 0x89, 0x13, 0, 0x01},
                     {45, 1, 0x47, 0, 7, 0, 0x89, 0x13, 0, 0x01},
                     "IEC UP command type 45 at address 5001 from channel 1 to channel 2, station 11, object 5001: "
                     "refused, the object takes no command of this type"},
        // An object given to an upper channel that does not pass it on is
        // refused for what it is, on either channel.
        Refusal_Case{"command_to_an_object_given_to_a_channel_that_does_not_pass_it",
                     {46, 1, 6, 0, 7, 0, 0x8D, 0x13, 0, 0x02},
                     {46, 1, 0x47, 0, 7, 0, 0x8D, 0x13, 0, 0x02},
                     "IEC UP command type 46 at address 5005 from channel 1 to channel 2, station 11, object 5005: "
                     "refused, the object's YT_JUHT_KANAL gives its commands to upper channel 9, which does not pass "
                     "it on"},
        Refusal_Case{"command_of_the_channel_given_an_object_it_does_not_pass",
                     {46, 1, 6, 0, 7, 0, 0x8E, 0x13, 0, 0x02},
                     {46, 1, 0x6F, 0, 7, 0, 0x8E, 0x13, 0, 0x02},
                     "IEC UP command type 46 at address 5006 from channel 1: refused, no object at this address "
                     "(object 5006 gives its commands to this channel in YT_JUHT_KANAL, but the channel does not pass "
                     "it on)"},
        // A malformed ASDU stays refused as a whole, answered in the whole
        // layout its type and qualifier announce (what is missing as zero
        // octets): a standard client closes a connection that carries a
        // malformed ASDU.
        Refusal_Case{"object_count_past_the_data",
                     {45, 2, 6, 0, 7, 0, 0x88, 0x13, 0, 0x01},
                     {45, 2, 0x47, 0, 7, 0, 0x88, 0x13, 0, 0x01, 0, 0, 0, 0},
                     "IEC UP request type 45 announces 2 objects, which its data do not hold: refused; upper channel 1"},
        Refusal_Case{"interrogation_without_its_qoi",
                     {100, 1, 6, 3, 7, 0, 0, 0, 0},
                     {100, 1, 0x47, 3, 7, 0, 0, 0, 0, 0},
                     "IEC UP request type 100 announces 1 objects, which its data do not hold: refused; upper channel 1"},
        Refusal_Case{"interrogation_whose_object_address_is_cut_short",
                     {100, 1, 6, 0, 7, 0, 0},
                     {100, 1, 0x47, 0, 7, 0, 0, 0, 0, 0},
                     "IEC UP request type 100 announces 1 objects, which its data do not hold: refused; upper channel 1"},
        Refusal_Case{"single_command_without_its_qualifier",
                     {45, 1, 6, 0, 7, 0, 0x88, 0x13, 0},
                     {45, 1, 0x47, 0, 7, 0, 0x88, 0x13, 0, 0},
                     "IEC UP request type 45 announces 1 objects, which its data do not hold: refused; upper channel 1"},
        // Two whole commands, the second to an object another centre
        // controls: refused whole, the first never handed to its station.
        Refusal_Case{"two_commands_the_second_another_centres",
                     {46, 2, 6, 0, 7, 0, 0x88, 0x13, 0, 0x02, 0x8B, 0x13, 0, 0x02},
                     {46, 2, 0x47, 0, 7, 0, 0x88, 0x13, 0, 0x02, 0x8B, 0x13, 0, 0x02},
                     "IEC UP request type 46 with 2 objects refused whole: the type carries one object; upper channel "
                     "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another requester's command waits untaken at the station when the
// centre's command comes: the thread goes on serving the connection (the
// program's clock stands still, so no grace has passed), and once the
// grace has passed the command takes the waiting one's place and its
// confirmation follows.
TEST_F(Iec104ServerTest, ACommandWaitingItsGraceHoldsNeitherTheConnectionNorItsOtherTraffic) {
  TChannelRec& ch = Channels[2];
  ch.Number = 2;
  ch.Protocol = TChannelProtocol::Iec;
  ch.In_Use = 1;
  ch.Controller_Count = 1;
  TControllerRec& station = ch.Controllers[1];
  station.Number = 11;
  station.In_Use = 1;
  station.State = State_In_Contact;
  const int32_t n = Add_Object(TObjectType::BO_D_SE, 5000);
  {
    auto lock = Lock_Image();
    Object_Record(n).Source_Controller = 11;
    Object_Record(n).Source_Address = 400;
  }
  station.Pending_Command = 33;
  ch.Request = 1;
  Open_Server();
  Start_Thread(1);
  Scripted_Iec104_Client client;
  ASSERT_TRUE(client.Connect(server_->Port()));
  ASSERT_TRUE(Bound_To(1, 1));
  ASSERT_TRUE(client.Send(Startdt_Act));
  ASSERT_EQ(client.Read_Non_S(), Startdt_Con);
  ASSERT_TRUE(client.Send(I_Frame(0, 0, {46, 1, 6, 3, 7, 0, 0x88, 0x13, 0, 0x02})));
  ASSERT_TRUE(client.Send(Testfr_Act));
  EXPECT_EQ(client.Read_Non_S(), Testfr_Con) << "the connection is served while the command waits";
  EXPECT_EQ(station.Command_Ticket.load(), 0) << "the waiting command still stands";
  clock_.Advance(Command_Take_Over_Grace);
  ASSERT_TRUE(testing_support::Eventually([&] { return station.Command_Ticket.load() != 0; }));
  Answer_Command(station.Command_Ticket.load(), Command_Sent);
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{46, 1, 7, 3, 7, 0, 0x88, 0x13, 0, 0x02}));
}

// Two connections of one redundancy group: the one that started last gets
// the data; the other stays connected, answers tests and is silent.
TEST_F(Iec104ServerTest, TheLastStartedConnectionOfAGroupGetsTheData) {
  Make_104_Channel(1, "*127.0.0.1", 1);
  Make_104_Channel(2, "*127.0.0.3", 1);
  const int32_t bi = Add_Object(TObjectType::BI, 100);
  {
    auto lock = Lock_Image();
    Object_Record(bi).Upper_Controllers[2] = 2;
  }
  Open_Server();
  Start_Thread(1);
  Start_Thread(2);
  Scripted_Iec104_Client a, b;
  ASSERT_TRUE(a.Connect(server_->Port(), "127.0.0.1"));
  ASSERT_TRUE(b.Connect(server_->Port(), "127.0.0.3"));
  ASSERT_TRUE(Bound_To(2, 2));
  ASSERT_TRUE(a.Send(Startdt_Act));
  EXPECT_EQ(a.Read_Non_S(), Startdt_Con);
  Store(bi, 2, 2);
  EXPECT_EQ(a.Read_Non_S().at(6), 30);

  ASSERT_TRUE(b.Send(Startdt_Act));
  EXPECT_EQ(b.Read_Non_S(), Startdt_Con);
  ASSERT_TRUE(testing_support::Eventually([] { return Upper_Channels[1].Transfer_Stopped.load() == 1; }));
  Store(bi, 1, 2);
  EXPECT_EQ(b.Read_Non_S().at(6), 30);
  EXPECT_TRUE(a.Silent_For(300ms));
  ASSERT_TRUE(a.Send(Testfr_Act));
  EXPECT_EQ(a.Read_Non_S(), Testfr_Con);

  // Started again on the first: it takes over.
  ASSERT_TRUE(a.Send(Startdt_Act));
  EXPECT_EQ(a.Read_Non_S(), Startdt_Con);
  ASSERT_TRUE(testing_support::Eventually([] { return Upper_Channels[2].Transfer_Stopped.load() == 1; }));
  EXPECT_EQ(Upper_Channels[1].Transfer_Stopped.load(), 0);
}

// A listener playing the mirror concentrator on another loopback address.
struct Mirror {
  int listen_fd = -1;
  int peer = -1;
  explicit Mirror(uint16_t port) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd, 4) != 0) {
      ::close(listen_fd);
      listen_fd = -1;
    }
  }
  ~Mirror() {
    if (peer >= 0) ::close(peer);
    if (listen_fd >= 0) ::close(listen_fd);
  }
  bool Accept(int timeout_ms) {
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    peer = ::accept(listen_fd, nullptr, nullptr);
    return peer >= 0;
  }
  Bytes Read(size_t n) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) break;
      uint8_t b[64];
      const ssize_t got = ::recv(peer, b, std::min(sizeof b, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), b, b + got);
    }
    return out;
  }
  bool Write(const Bytes& b) { return ::send(peer, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
};

// Standby: a control centre's frames go to the mirror and the mirror's
// answers come back unchanged; the local channel stays silent, and the
// mirror itself connecting as a client gets no relay.
TEST_F(Iec104ServerTest, AStandbyConcentratorRelaysItsClientsToTheMirror) {
  Is_Active = 0;
  Settings.mirror_data_path = "/mirror/";
  Settings.iec104_server_socket_retransmission = 1;
  Add_Object(TObjectType::BI, 100);
  Iec104_Server_Services s;
  s.Mirror_Address = "127.0.0.2";
  // The mirror listens on the server's own port at its other address.
  server_ = nullptr;
  {
    Iec104_Server probe({});
    ASSERT_TRUE(probe.Open("127.0.0.1", 0));
    s.Mirror_Port = probe.Port();
  }
  Mirror mirror(s.Mirror_Port);
  ASSERT_GE(mirror.listen_fd, 0);
  s.Log = [this](std::string_view text, int32_t, int32_t) { log_.Add(text); };
  server_ = std::make_unique<Iec104_Server>(s);
  ASSERT_TRUE(server_->Open("127.0.0.1", s.Mirror_Port));
  Start_Thread(1);

  Scripted_Iec104_Client client;
  ASSERT_TRUE(client.Connect(server_->Port(), "127.0.0.1"));
  // Sent at once, while the relay may still be connecting: held, not lost.
  ASSERT_TRUE(client.Send(Startdt_Act));
  ASSERT_TRUE(mirror.Accept(3000));
  EXPECT_EQ(mirror.Read(6), Startdt_Act);
  ASSERT_TRUE(mirror.Write(Startdt_Con));
  EXPECT_EQ(client.Read_Apdu(), Startdt_Con);
  EXPECT_TRUE(client.Silent_For(200ms));

  Scripted_Iec104_Client from_mirror;
  ASSERT_TRUE(from_mirror.Connect(server_->Port(), "127.0.0.2"));
  ASSERT_TRUE(Bound_To(2, 2));
  ASSERT_TRUE(from_mirror.Send(Startdt_Act));
  Mirror* m = &mirror;
  EXPECT_FALSE(m->Accept(300));
}

struct Trace_Case {
  const char* name;
  bool sent;
  platform::TSystemTime time;
  Bytes bytes;
  const char* line;
};
class Iec104TraceLine : public ::testing::TestWithParam<Trace_Case> {};
TEST_P(Iec104TraceLine, WritesTimeDirectionAddressAndHex) {
  const auto& c = GetParam();
  EXPECT_EQ(Format_104_Trace_Line(c.time, c.sent, "A", c.bytes), c.line);
}
INSTANTIATE_TEST_SUITE_P(
    Table, Iec104TraceLine,
    ::testing::Values(Trace_Case{"received", false, {2024, 1, 1, 1, 9, 5, 3, 7}, {0x68, 0x04, 0x07, 0x00, 0x00, 0x00},
                                 "9:5:3.7 <- A <- 68 04 07 00 00 00 "},
                      Trace_Case{"sent", true, {2024, 1, 1, 1, 23, 59, 59, 999}, {0x68, 0x04, 0x0B, 0xAB, 0x00, 0x00},
                                 "23:59:59.999 -> A -> 68 04 0B AB 00 00 "}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace conc
