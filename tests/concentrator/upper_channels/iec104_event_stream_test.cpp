// A backlog of changes through the real IEC 104 upper channel (its thread,
// session and connection), read by a scripted control centre that
// acknowledges as it goes. What arrives is held against what was queued:
// the same changes in the same order, and after the event ring overran,
// the present value of every object as its last one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "iec104_server_fixture.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

// One information object as the control centre files it: its address and
// the value in the image's form (two-state points 1 off, 2 on), and a
// counter's sequence octet.
struct Received_Value {
  int32_t Ioa = 0;
  double Value = 0;
  uint8_t Octet = 0;
  friend bool operator==(const Received_Value&, const Received_Value&) = default;
};
void PrintTo(const Received_Value& v, std::ostream* os) {
  *os << "{" << v.Ioa << ", " << v.Value << ", " << int(v.Octet) << "}";
}

// The cause of transmission of an ASDU.
uint8_t Cause_Of(const Bytes& asdu) { return asdu.size() > 2 ? asdu[2] & 0x3F : 0; }

// The objects of a monitor ASDU of the channel's layout (cause of two
// octets, common address of two, object address of three); only the types
// these tests store are read.
std::vector<Received_Value> Objects_Of(const Bytes& asdu) {
  std::vector<Received_Value> out;
  if (asdu.size() < 6) return out;
  const uint8_t type = asdu[0];
  const size_t count = asdu[1] & 0x7F;
  size_t element = 0;
  switch (type) {
    case 1: element = 1; break;
    case 30: element = 8; break;
    case 13: element = 5; break;
    case 15: element = 5; break;
    default: return out;
  }
  size_t at = 6;
  for (size_t i = 0; i < count && at + 3 + element <= asdu.size(); ++i, at += 3 + element) {
    Received_Value v;
    v.Ioa = asdu[at] | asdu[at + 1] << 8 | asdu[at + 2] << 16;
    if (type == 13) {
      float f = 0;
      std::memcpy(&f, &asdu[at + 3], 4);
      v.Value = f;
    } else if (type == 15) {
      v.Value = asdu[at + 3] | asdu[at + 4] << 8 | asdu[at + 5] << 16 | uint32_t{asdu[at + 6]} << 24;
      v.Octet = asdu[at + 7];
    } else {
      v.Value = (asdu[at + 3] & 1) + 1;
    }
    out.push_back(v);
  }
  return out;
}

class Iec104EventStream : public Iec104ServerTest {
 protected:
  void SetUp() override {
    Iec104ServerTest::SetUp();
    for (uint8_t c = 2; c <= 6; ++c) Upper_Channels[c].In_Use = 0;
  }

  void Store_Queued(int32_t n, double value, uint8_t type) {
    Store(n, value, type);
    queued_.push_back({Object_At(n).Upper_Address, value});
  }

  // Starts data transfer and takes the I-frames, acknowledging every sixth
  // as a control centre does, until `done` says what came is enough (or
  // the channel stays silent).
  std::vector<Received_Value> Drain(const std::function<bool(const std::vector<Received_Value>&)>& done) {
    Scripted_Iec104_Client client;
    if (!client.Connect(server_->Port()) || !Bound_To(1, 1) || !client.Send(Startdt_Act)) return {};
    std::vector<Received_Value> got;
    uint16_t received = 0;
    for (Bytes apdu = client.Read_Apdu(); !apdu.empty(); apdu = client.Read_Apdu(5000ms)) {
      if ((apdu[2] & 0x01) != 0) continue;  // S and U frames
      ++received;
      const Bytes asdu = Asdu_Of_Apdu(apdu);
      for (const Received_Value& v : Objects_Of(asdu)) {
        got.push_back(v);
        causes_.push_back(Cause_Of(asdu));
      }
      if (received % 6 == 0) client.Send(S_Frame(received));
      if (done(got)) break;
    }
    return got;
  }

  std::vector<Received_Value> queued_;
  std::vector<uint8_t> causes_;  // of each value Drain received
};

TEST_F(Iec104EventStream, ABacklogArrivesInTheOrderItWasQueued) {
  // Measured values first, then two changes of each two-state point: more
  // than one ASDU holds, so the first changes of the later points and the
  // second changes of the earlier ones meet in the walk.
  std::vector<int32_t> measured, points;
  for (int i = 0; i < 3; ++i) measured.push_back(Add_Object(TObjectType::AI, 1000 + i, 1, 13));
  for (int i = 0; i < 60; ++i) points.push_back(Add_Object(TObjectType::BI, 1 + i, 1, 30));
  Open_Server();
  Start_Thread(1);
  for (size_t i = 0; i < measured.size(); ++i) Store_Queued(measured[i], 10.5 + static_cast<double>(i), 13);
  for (double value : {2.0, 1.0})
    for (int32_t n : points) Store_Queued(n, value, 30);
  EXPECT_EQ(Drain([&](const auto& got) { return got.size() >= queued_.size(); }), queued_);
}

// Every sequence octet a counter can hold (the sequence number with
// carry, adjusted and invalid about it) reaches the control centre as the
// device gave it; those with bit 3 set, once held back, go first.
TEST_F(Iec104EventStream, EveryCounterSequenceOctetArrivesAsTheDeviceGaveIt) {
  std::vector<uint8_t> octets;
  for (const bool bit_3 : {true, false})
    for (int q = 0; q < 256; ++q)
      if (((q & 0x08) != 0) == bit_3) octets.push_back(static_cast<uint8_t>(q));
  std::vector<int32_t> counters;
  for (size_t i = 0; i < octets.size(); ++i)
    counters.push_back(Add_Object(TObjectType::II, 1 + static_cast<int32_t>(i), 1, 15));
  Open_Server();
  Start_Thread(1);
  for (size_t i = 0; i < octets.size(); ++i) {
    const double value = 70000.0 + static_cast<double>(i);
    Store(counters[i], value, 15, 3, octets[i]);
    queued_.push_back({Object_At(counters[i]).Upper_Address, value, octets[i]});
  }
  EXPECT_EQ(Drain([&](const auto& got) { return got.size() >= queued_.size(); }), queued_);
}

TEST_F(Iec104EventStream, AfterARingOverrunEveryObjectEndsAtItsPresentValueAndOneLineSaysSo) {
  Settings.log_level = 0;  // said whatever the level
  std::vector<int32_t> points;
  for (int i = 0; i < 2000; ++i) points.push_back(Add_Object(TObjectType::BI, 1 + i, 1, 30));
  const int32_t a = Add_Object(TObjectType::AI, 9001, 1, 13);
  const int32_t b = Add_Object(TObjectType::AI, 9002, 1, 13);
  const int32_t behind = Add_Object(TObjectType::BI, 9003, 1, 30);
  Open_Server();
  Start_Thread(1);
  // The two-state changes are the oldest entries: a flood of measured
  // values behind them pushes the ring over the unread ones. One point
  // changed 25 times first: its value ring dropped the oldest six before
  // the ring took the entries of the rest.
  int entries = 0;
  for (int k = 0; k < 25; ++k) Store(behind, 1 + k % 2, 30);
  entries += 19;  // the last six, each with no reader room left, join its newest entry
  for (int32_t n : points) {
    Store(n, 2, 30);
    Store(n, (n % 3 == 0) ? 2 : 1, 30);
    entries += 2;
  }
  for (int i = 0; i < Object_Event_Ring_Size; ++i, ++entries) Store(i % 2 == 0 ? a : b, i, 13);
  // The ring lost its oldest entries: every two-state change, and the
  // first measured value, which its object's newer ones had superseded
  // long before (no change lost there). The one line counts all 25
  // changes of the point that fell behind too, each once.
  ASSERT_GT(entries - (Object_Event_Ring_Size - 1), static_cast<int>(points.size()) * 2 + 19);
  const int lost = static_cast<int>(points.size()) * 2 + 25;

  std::map<int32_t, double> present;
  {
    auto lock = Lock_Image();
    for (int32_t n = 1; n <= Object_Count; ++n) present[Object_At(n).Upper_Address] = Object_At(n).Values[Object_At(n).Slot];
  }
  std::map<int32_t, double> last;
  size_t filed = 0;
  Drain([&](const std::vector<Received_Value>& got) {
    for (; filed < got.size(); ++filed) last[got[filed].Ioa] = got[filed].Value;
    return last == present;
  });
  EXPECT_EQ(last, present);
  const auto lines = log_.Overruns();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Lost, lost);
  EXPECT_EQ(lines[0].Channel, 1);
}

// A control centre that falls 25 values behind on one object gets its 19
// newest; the oldest six are gone from the object's value ring. The
// overrun line counts those the channel would have sent as changes, at
// every log level; an interrogation answer and a measured value a newer
// one superseded are no loss, a change whose station set its reserved
// quality bit 3 is one like any other. A later change of another object
// shows that the channel has caught up.
struct Behind_Case {
  const char* Name;
  TObjectType Object;
  uint8_t Type;
  uint8_t Cause;
  uint16_t Quality;
  size_t Sent;  // the newest values that go
  int Lost;
};
class Iec104FallingBehind : public Iec104EventStream, public ::testing::WithParamInterface<Behind_Case> {};

TEST_P(Iec104FallingBehind, TheOverrunLineCountsTheValuesTheChannelWouldHaveSent) {
  const Behind_Case& c = GetParam();
  Settings.log_level = 0;
  const int32_t n = Add_Object(c.Object, 100, 1, c.Type);
  const int32_t later = Add_Object(TObjectType::BI, 200, 1, 30);
  Open_Server();
  Start_Thread(1);
  std::vector<Received_Value> stored;
  for (int k = 1; k <= 25; ++k) {
    const double value = c.Type == 13 ? k + 0.5 : 1 + k % 2;
    Store(n, value, c.Type, c.Cause, c.Quality);
    stored.push_back({100, value});
  }
  std::vector<Received_Value> expected(stored.end() - static_cast<long>(c.Sent), stored.end());
  Store(later, 2, 30);
  expected.push_back({200, 2});
  EXPECT_EQ(Drain([&](const auto& got) { return got.size() >= expected.size(); }), expected);
  if (c.Lost == 0) {
    EXPECT_FALSE(testing_support::Eventually([&] { return !log_.Overruns().empty(); }, 300ms));
    return;
  }
  ASSERT_TRUE(testing_support::Eventually([&] { return !log_.Overruns().empty(); }));
  const auto lines = log_.Overruns();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Lost, c.Lost);
  EXPECT_EQ(lines[0].Channel, 1);
}
INSTANTIATE_TEST_SUITE_P(
    Table, Iec104FallingBehind,
    ::testing::Values(Behind_Case{"changes", TObjectType::BI, 30, 3, 0, 19, 6},
                      Behind_Case{"start_up_values", TObjectType::BI, 30, 1, 0, 19, 6},
                      Behind_Case{"interrogation_answers", TObjectType::BI, 30, 20, 0, 0, 0},
                      Behind_Case{"superseded_measured_values", TObjectType::AI, 13, 3, 0, 1, 0},
                      Behind_Case{"stations_quality_bit_3", TObjectType::BI, 30, 3, 0x08, 19, 6}),
    [](const auto& i) { return std::string(i.param.Name); });

// The stations' interrogation answers at start-up fill the ring past what
// it keeps before the control centre has read any of it. What the ring
// lost goes again as present values with the cause the lost entries
// carried: an unchanged start-up value is never sent as a spontaneous
// change, every object the channel sends ends at its present value, and
// the overrun line counts the changes lost, not the ring entries.
TEST_F(Iec104EventStream, AStartUpThatOverrunsTheRingSendsNoUnchangedValueAsAChange) {
  Settings.log_level = 0;
  constexpr int Unchanged = 1000;  // answered once, first
  constexpr int Changed = 200;     // a real change among the answers
  constexpr int Floats = 1000;     // measured answers (cause 20): never sent as changes
  constexpr int Bulk = 5000;       // answered in many rounds after them
  constexpr int Rounds = 17;       // within an object's value ring
  struct Queued {
    int32_t N;
    bool Change;  // one the channel sends spontaneously
  };
  std::vector<Queued> order;
  std::vector<int32_t> unchanged, changed, floats, bulk;
  for (int i = 0; i < Unchanged; ++i) unchanged.push_back(Add_Object(TObjectType::BI, 1 + i, 1, 1));
  for (int i = 0; i < Changed; ++i) changed.push_back(Add_Object(TObjectType::BI, 20001 + i, 1, 1));
  for (int i = 0; i < Floats; ++i) floats.push_back(Add_Object(TObjectType::AI, 30001 + i, 1, 13));
  for (int i = 0; i < Bulk; ++i) bulk.push_back(Add_Object(TObjectType::BI, 40001 + i, 1, 1));
  Open_Server();
  Start_Thread(1);
  for (int32_t n : unchanged) {
    Store(n, 1 + n % 2, 1, 1);
    order.push_back({n, true});
  }
  for (int32_t n : changed) {
    Store(n, 2, 1, 3);
    order.push_back({n, true});
  }
  for (int32_t n : floats) {
    Store(n, 0.5 * n, 13, 20);
    order.push_back({n, false});
  }
  for (int r = 0; r < Rounds; ++r)
    for (int32_t n : bulk) {
      Store(n, 1 + n % 2, 1, 1);
      order.push_back({n, true});
    }
  const size_t lost_entries = order.size() - (Object_Event_Ring_Size - 1);
  ASSERT_GT(lost_entries, static_cast<size_t>(Unchanged + Changed + Floats));
  const auto changes_lost = std::count_if(order.begin(), order.begin() + static_cast<long>(lost_entries),
                                          [](const Queued& q) { return q.Change; });

  std::map<int32_t, double> present;
  std::set<int32_t> changed_ioas;
  {
    auto lock = Lock_Image();
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      if (o.Object_Type == TObjectType::BI) present[o.Upper_Address] = o.Values[o.Slot];
    }
    for (int32_t n : changed) changed_ioas.insert(Object_At(n).Upper_Address);
  }
  std::map<int32_t, double> last;
  size_t filed = 0;
  const std::vector<Received_Value> got = Drain([&](const std::vector<Received_Value>& g) {
    for (; filed < g.size(); ++filed) last[g[filed].Ioa] = g[filed].Value;
    return last == present;
  });
  EXPECT_EQ(last, present);
  std::set<int32_t> sent_as_change;
  for (size_t i = 0; i < got.size(); ++i)
    if (causes_[i] == 3) sent_as_change.insert(got[i].Ioa);
  EXPECT_EQ(sent_as_change, changed_ioas);
  const auto lines = log_.Overruns();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Lost, changes_lost);
  EXPECT_EQ(lines[0].Channel, 1);
}

// A redundant group (channels 1 and 2, read through 1) after an overrun
// of the event ring. The control centre starts member A, takes a window of
// the present values the overrun asked for and then turns to member B,
// which sends the rest: what A had yet to send went back to the group when
// A stopped sending. The objects are left with no mark from it: a later
// overrun that takes their changes again has them sent again.
enum class Switch { Stopdt, Close, Startdt_Other };
struct Switch_Case {
  const char* Name;
  Switch How;  // what A gets when the control centre turns to B
};
class Iec104GroupSwitch : public Iec104EventStream, public ::testing::WithParamInterface<Switch_Case> {
 protected:
  static constexpr int Points = 1000;  // many windows of present values

  // A control centre's connection with the I-frames it received on it.
  struct Member {
    Scripted_Iec104_Client Client;
    uint16_t Received = 0;
    bool Acknowledge() { return Client.Send(S_Frame(Received)); }
  };

  void SetUp() override {
    Iec104EventStream::SetUp();
    Make_104_Channel(1, "*127.0.0.1", 1);
    Make_104_Channel(2, "*127.0.0.3", 1);
    for (int i = 0; i < Points; ++i) points_.push_back(Add_Object(TObjectType::BI, 1 + i, 1, 30));
    filler_a_ = Add_Object(TObjectType::AI, 9001, 1, 13);
    filler_b_ = Add_Object(TObjectType::AI, 9002, 1, 13);
  }
  // One change of every point, then measured values behind them until the
  // ring took each point's entry.
  void Overrun(double value) {
    for (int32_t n : points_) Store(n, value, 30);
    for (int i = 0; i < Object_Event_Ring_Size; ++i) Store(i % 2 == 0 ? filler_a_ : filler_b_, i, 13);
  }
  // Files the values of an I-frame; false for any other frame.
  bool File(Member& m, const Bytes& apdu) {
    if ((apdu[2] & 0x01) != 0) return false;
    ++m.Received;
    for (const Received_Value& v : Objects_Of(Asdu_Of_Apdu(apdu))) last_[v.Ioa] = v.Value;
    return true;
  }
  // Takes what comes until the server falls silent (a full window).
  void Take_Window(Member& m) {
    for (Bytes apdu = m.Client.Read_Apdu(1000ms); !apdu.empty(); apdu = m.Client.Read_Apdu(1000ms)) File(m, apdu);
  }
  // Takes what comes up to `frame` (a U-frame), acknowledging it all.
  void Take_Up_To(Member& m, const Bytes& frame) {
    for (Bytes apdu = m.Client.Read_Apdu(); !apdu.empty() && apdu != frame; apdu = m.Client.Read_Apdu()) File(m, apdu);
    m.Acknowledge();
  }
  // Takes I-frames, acknowledging every sixth, until every point's last
  // value is `value` or the server stays silent.
  void Take_All(Member& m, double value) {
    for (Bytes apdu = m.Client.Read_Apdu(5000ms); !apdu.empty(); apdu = m.Client.Read_Apdu(5000ms)) {
      if (File(m, apdu) && m.Received % 6 == 0) m.Acknowledge();
      if (Points_At(value) == Points) break;
    }
    m.Acknowledge();
  }
  // Points whose last value filed is `value`.
  int Points_At(double value) {
    int n = 0;
    for (int32_t p : points_) {
      const auto it = last_.find(Object_At(p).Upper_Address);
      if (it != last_.end() && it->second == value) ++n;
    }
    return n;
  }

  std::vector<int32_t> points_;
  int32_t filler_a_ = 0;
  int32_t filler_b_ = 0;
  std::map<int32_t, double> last_;  // the last value of each object, from either member
};

TEST_P(Iec104GroupSwitch, TheMemberThatSendsNextSendsWhatTheOtherLeft) {
  const Switch_Case& c = GetParam();
  Settings.log_level = 0;
  Open_Server();
  Start_Thread(1);
  Start_Thread(2);
  Overrun(2);
  Member a, b;
  ASSERT_TRUE(a.Client.Connect(server_->Port(), "127.0.0.1"));
  ASSERT_TRUE(b.Client.Connect(server_->Port(), "127.0.0.3"));
  ASSERT_TRUE(Bound_To(2, 2));
  ASSERT_TRUE(a.Client.Send(Startdt_Act));
  Take_Up_To(a, Startdt_Con);
  Take_Window(a);
  const int sent_by_a = Points_At(2);
  ASSERT_GT(sent_by_a, 0);
  ASSERT_LT(sent_by_a, Points) << "A sent every present value in one window";

  switch (c.How) {
    case Switch::Stopdt: {
      // Acknowledged and stopped in one segment: A sends no more.
      Bytes stop = S_Frame(a.Received);
      stop.insert(stop.end(), Stopdt_Act.begin(), Stopdt_Act.end());
      ASSERT_TRUE(a.Client.Send(stop));
      Take_Up_To(a, Stopdt_Con);
      ASSERT_TRUE(b.Client.Send(Startdt_Act));
      break;
    }
    case Switch::Close:
      a.Client.Close();  // what A's window held goes out again on B first
      ASSERT_TRUE(b.Client.Send(Startdt_Act));
      break;
    case Switch::Startdt_Other:
      // A, its window full, hears of it only from its group; then its
      // window is acknowledged.
      ASSERT_TRUE(b.Client.Send(Startdt_Act));
      ASSERT_TRUE(testing_support::Eventually([] { return Upper_Channels[1].Transfer_Stopped.load() == 1; }));
      ASSERT_TRUE(a.Acknowledge());
      break;
  }
  Take_Up_To(b, Startdt_Con);
  Take_All(b, 2);
  EXPECT_EQ(Points_At(2), Points);

  // B stops; the same points lose their changes again, and B, started
  // again, sends their present values.
  ASSERT_TRUE(b.Client.Send(Stopdt_Act));
  Take_Up_To(b, Stopdt_Con);
  Overrun(1);
  ASSERT_TRUE(b.Client.Send(Startdt_Act));
  Take_Up_To(b, Startdt_Con);
  Take_All(b, 1);
  EXPECT_EQ(Points_At(1), Points);
}
INSTANTIATE_TEST_SUITE_P(Table, Iec104GroupSwitch,
                         ::testing::Values(Switch_Case{"stopdt", Switch::Stopdt}, Switch_Case{"close", Switch::Close},
                                           Switch_Case{"startdt_on_the_other", Switch::Startdt_Other}),
                         [](const auto& i) { return std::string(i.param.Name); });

// After a pass that sent changes the channel lets the ring fill before it
// looks again: changes stored one by one meanwhile go in one ASDU, and a
// change on a quiet channel is not held.
class Iec104EventGather : public Iec104EventStream {
 protected:
  // Starts data transfer on a control centre of its own.
  void Start_Transfer(std::chrono::microseconds gather) {
    for (int i = 0; i < 4; ++i) points_.push_back(Add_Object(TObjectType::BI, 1 + i, 1, 30));
    Open_Server();
    Start_Thread(1, gather);
    ASSERT_TRUE(client_.Connect(server_->Port()));
    ASSERT_TRUE(Bound_To(1, 1));
    ASSERT_TRUE(client_.Send(Startdt_Act));
  }
  // The values of the next ASDU within `timeout` (none when none came).
  std::vector<Received_Value> Next_Asdu(std::chrono::milliseconds timeout) {
    for (Bytes apdu = client_.Read_Apdu(timeout); !apdu.empty(); apdu = client_.Read_Apdu(timeout))
      if ((apdu[2] & 0x01) == 0) return Objects_Of(Asdu_Of_Apdu(apdu));
    return {};
  }
  Received_Value Sent(int32_t n, double value) { return {Object_At(n).Upper_Address, value}; }

  Scripted_Iec104_Client client_;
  std::vector<int32_t> points_;
};

TEST_F(Iec104EventGather, ChangesStoredOneByOneAfterASendGoInOneAsdu) {
  Start_Transfer(std::chrono::seconds(3));
  Store(points_[0], 2, 30);
  ASSERT_EQ(Next_Asdu(5000ms), std::vector{Sent(points_[0], 2)});
  // Each store wakes the ring's watchers on its own, long after the one
  // before by a thread's measure and well within the gather.
  for (size_t i = 1; i < points_.size(); ++i) {
    if (i > 1) std::this_thread::sleep_for(100ms);
    Store(points_[i], 2, 30);
  }
  // The first may still meet the pass that sent the change before (a
  // loaded machine can hold that pass up); the later ones fall in its
  // gather.
  std::vector<Received_Value> rest{Sent(points_[1], 2), Sent(points_[2], 2), Sent(points_[3], 2)};
  std::vector<Received_Value> asdu = Next_Asdu(10000ms);
  if (asdu == std::vector{rest.front()}) {
    rest.erase(rest.begin());
    asdu = Next_Asdu(10000ms);
  }
  EXPECT_EQ(asdu, rest);
}

TEST_F(Iec104EventGather, AChangeOnAQuietChannelIsNotHeld) {
  // A gather longer than the test: only a change that is not held arrives.
  Start_Transfer(std::chrono::hours(1));
  Store(points_[0], 2, 30);
  EXPECT_EQ(Next_Asdu(5000ms), std::vector{Sent(points_[0], 2)});
}

TEST_F(Iec104EventGather, ABacklogBeyondTheWindowIsNotHeld) {
  // A gather longer than the test: the backlog arrives whole only because
  // a pass that left changes for a full window does not gather.
  for (int i = 0; i < 400; ++i) points_.push_back(Add_Object(TObjectType::BI, 1 + i, 1, 30));
  Open_Server();
  Start_Thread(1, std::chrono::hours(1));
  for (int32_t n : points_) Store_Queued(n, 2, 30);
  EXPECT_EQ(Drain([&](const auto& got) { return got.size() >= queued_.size(); }), queued_);
}

}  // namespace
}  // namespace conc
