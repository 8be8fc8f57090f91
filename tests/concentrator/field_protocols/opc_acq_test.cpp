// The OPC DA acquisition thread against a scripted OPC server (the fake
// data access client): groups and items, value conversion into the image
// and to the upper server, commands written to items, and the states of a
// server that connects, goes away or cannot be reached.

#include "concentrator/field_protocols/opc_acq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/server_link/server_link.h"

namespace conc {
namespace {

// Tests that drive comm_OPC_acq one Pump_Round at a time on the test's own thread, so nothing runs
// between two checks. The fixture fills channel 1 and hands the thread a fake client. A test adds
// objects, calls Set_Up so that groups and items exist, then queues notifications on the fake or
// posts a command in the channel record. Results are read from the process image, the fake's list
// of writes, the recorded server frames, the status marks and the log. Object values, qualities
// and slots are read under the image lock.
constexpr int16_t Station = 11;
// Slot k of the channel reports on 500 + 10 * (k - 1), so slots 1 to 10 stay below Channel_Status.
// Slot 11 would get 600 and its marks could not be told from the channel's.
constexpr int32_t Station_Status = 500;
constexpr int32_t Channel_Status = 600;

// What the upper server is sent, frame by frame.
class Recording_Server_Link final : public ServerLink {
 public:
  struct Frame {
    char Letter = 0;
    int32_t Address = 0;
    double Value = 0;
    uint16_t Status = 0;
    uint8_t Time_Flag = 0;
  };
  bool Connected() const override { return true; }
  // Decodes the frame by fixed offsets: letter at byte 3, address at bytes 5 to 8, value from byte
  // 9. After an 'A' frame's 4-byte float the status is at 13 and the time flag at 15; after the
  // 2-byte integer of other letters they are at 11 and 13. A change of the frame layout must be
  // followed here, or the tests compare the wrong bytes.
  TLinkSendResult Send(std::span<const uint8_t> b) override {
    Frame f;
    f.Letter = static_cast<char>(b[3]);
    // The address starts at an odd offset, so it is copied out with memcpy; reading it through an
    // int32_t pointer could be a misaligned access.
    std::memcpy(&f.Address, &b[5], 4);
    size_t at = 9;
    if (f.Letter == 'A') {
      float v = 0;
      std::memcpy(&v, &b[at], 4);
      f.Value = v;
      at += 4;
    } else {
      int16_t v = 0;
      std::memcpy(&v, &b[at], 2);
      f.Value = v;
      at += 2;
    }
    // The status is put together low byte first, whatever the byte order of the host.
    f.Status = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
    f.Time_Flag = b[at + 2];
    const std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(f);
    // Reports the whole frame as sent, so the sender has no partial send to deal with.
    return {static_cast<int32_t>(b.size()), false};
  }
  void Drop() override {}
  // Hands over the frames and leaves the list empty, so each call returns only what was sent since
  // the one before. Tests also call it just to discard the frames of their preparation.
  std::vector<Frame> Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(frames_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// The status marks the thread sets, as (what, id, value) lines.
class Recording_Marks final : public Status_Marks {
 public:
  // Address and point are folded into one number: address 5, point 10 is recorded as 510. This
  // stays unambiguous only while points are below 100. The bool argument is not recorded, so no
  // test here can check it.
  void Set_Sarvo_Point(uint8_t a, uint8_t p, bool) override { Add("sarvo set", a * 100 + p, 1); }
  void Clear_Sarvo_Point(uint8_t a, uint8_t p, bool) override { Add("sarvo clear", a * 100 + p, 0); }
  void Set_Status_Object(int32_t id, uint8_t value) override { Add("object", id, value); }
  std::vector<std::string> Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  void Add(const char* what, int32_t id, int value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::string(what) + " " + std::to_string(id) + "=" + std::to_string(value));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class OpcAcqTest : public SettingsFolderTest {
 protected:
  // The base class goes first because it prepares the settings folder. The channel record must be
  // complete before a thread is set up on it; tests that need another rate, name or slot change
  // the record between this call and Set_Up.
  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock);
    Is_Active = 1;
    Install_Server_Link(Server_Link_1, server);
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Opc;
    ch.In_Use = 1;
    ch.Port = 201;
    // The channel's comment is the name of the OPC server: the set-up test finds this text as the
    // server the client was asked for.
    ch.Comment = "Test.Server.1";
    ch.Sarvo_Address = 5;
    ch.Status_Point = 20;
    ch.Status_Object = Channel_Status;
    Add_Station_Slot(1, Station, 200);
  }
  // The thread is destroyed first, while the link, the clock and the image it works with are still
  // in place. The clock is a member of the fixture, so its global pointer must be cleared before
  // the fixture goes, or it would dangle.
  void TearDown() override {
    thread.reset();
    Install_Server_Link(Server_Link_1, nullptr);
    platform::Install_Clock(nullptr);
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }
  // Fills controller slot k, counted from 1. The rate goes into Prot_Ver, which the thread takes
  // as the update rate of the slot's group. Slot 1 gets status point 10 and status object 500,
  // slot 2 gets 11 and 510; the expected mark lines below are built from these numbers.
  static void Add_Station_Slot(uint8_t k, int16_t number, int16_t rate) {
    TChannelRec& ch = Channels[1];
    // The count only grows, so filling a lower slot again does not hide the higher ones.
    ch.Controller_Count = std::max(ch.Controller_Count, k);
    TControllerRec& c = ch.Controllers[k];
    c.Number = number;
    c.In_Use = 1;
    c.Prot_Ver = rate;
    c.Sarvo_Address = 5;
    c.Status_Point = static_cast<uint8_t>(9 + k);
    c.Status_Object = Station_Status + 10 * (k - 1);
  }
  // The name becomes the OPC item id. The unit text selects how a value is converted or a command
  // is carried out, and the meaning of the qualifier depends on it: a percentage, a partner's or
  // feedback's id, or a member number.
  static TObjectRec Opc_Object(int32_t id, TObjectType type, std::string_view name, std::string_view unit = "",
                               int32_t qualifier = 0, int16_t controller = Station) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Name = name;
    o.Unit = unit;
    o.Command_Qualifier = qualifier;
    o.Source_Controller = controller;
    return o;
  }
  // Returns the table size after the push, which is the number Object_At and Object_Record take.
  // It is not the object's Id. Call it before Set_Up, which makes the items from the objects
  // present then.
  int32_t Add(const TObjectRec& o) {
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }
  // The thread on the fake server, not started.
  void Make_Thread() {
    // The client sits in a shared holder because a lambda that captured the unique_ptr itself
    // could not be copied, while s is passed on as an lvalue.
    auto client = std::make_shared<std::unique_ptr<platform::Fake_Opc_Da_Client>>(
        std::make_unique<platform::Fake_Opc_Da_Client>());
    // A plain pointer kept for scripting. Ownership moves to whoever calls the factory, and a
    // second call would hand out a null client. The pointer must not be used after the thread has
    // been destroyed.
    fake = client->get();
    Opc_Acq_Services s;
    s.Marks = &marks;
    s.Make_Client = [client]() -> std::unique_ptr<platform::Opc_Da_Client> { return std::move(*client); };
    thread = std::make_unique<comm_OPC_acq>(1, s);
  }
  // ... set up (groups, items, connect).
  void Set_Up() {
    Make_Thread();
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with a thread that is not connected.
    ASSERT_TRUE(thread->Set_Up());
    thread->Pump_Round();  // the connect
  }
  // Queues one data change and runs the round that handles it. The group is fixed, so this serves
  // only items of controller slot 1, and the item must already exist because it is addressed by
  // its cookie. The default quality 0xC0 is OPC's good quality. The stamp reads 10:20:30.456,
  // which the conversion test looks for.
  void Change(std::string_view item, platform::Opc_Value value, uint16_t quality = 0xC0) {
    platform::Opc_Notification n;
    n.What = platform::Opc_Notification::Kind::Data_Change;
    n.Group = "Group_1";
    n.Items.push_back({fake->Cookie_Of(item), value, quality, {2024, 3, 5, 2, 10, 20, 30, 456}});
    fake->pending.push_back(n);
    thread->Pump_Round();
  }
  // Answers one write by the id the fake recorded for it, then runs a round. The text is filled in
  // for both outcomes, but only the failure test looks for it in the log.
  void Answer_Write(uint32_t id, bool ok) {
    platform::Opc_Notification n;
    n.What = ok ? platform::Opc_Notification::Kind::Write_Complete : platform::Opc_Notification::Kind::Write_Error;
    n.Group = "Group_1";
    n.Write_Id = id;
    n.Text = "item refused the value";
    fake->pending.push_back(n);
    thread->Pump_Round();
  }
  // A command as the control window hands it over: the data first, the flags last.
  static void Command(int32_t id, std::string_view name, int16_t value) {
    TChannelRec& ch = Channels[1];
    TControllerRec& c = ch.Controllers[1];
    c.Command_Object_Id = id;
    c.Command_Object_Name = name;
    c.Command_Value = value;
    // 32 is what Pending() shows while a command is under way. The thread replaces it with
    // Command_Done or Command_Failed, or with 0 when it drops the command.
    c.Pending_Command = 32;
    ch.Request = 1;
  }
  // Writes into the current slot without moving to another, so later slot comparisons still show
  // whether the thread stored something. The slot's quality is left as it was.
  void Set_Value(int32_t n, double v) {
    const ImageLock lock = Lock_Image();
    TObjectRec& o = Object_Record(n);
    o.Valid = 1;
    o.Values[o.Slot] = v;
  }
  double Value(int32_t n) {
    const ImageLock lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Values[o.Slot];
  }
  uint16_t Quality(int32_t n) {
    const ImageLock lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Slot_Quality[o.Slot];
  }
  uint8_t Slot(int32_t n) {
    const ImageLock lock = Lock_Image();
    return Object_At(n).Slot;
  }
  static int16_t Pending() { return Channels[1].Controllers[1].Pending_Command.load(); }
  static uint8_t State(uint8_t k = 1) { return Channels[1].Controllers[k].State.load(); }
  std::vector<std::pair<std::string, double>> Writes() const {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& w : fake->writes) out.emplace_back(w.Id, w.Value);
    return out;
  }
  std::string Log() { return dir_.Read("cs_log.txt"); }

  // The fake clock shows the same second as the stamp in Change but 0 milliseconds, so a local
  // time and the server's time can be told apart.
  platform::FakeClock clock{{2024, 3, 5, 2, 10, 20, 30, 0}};
  std::shared_ptr<Recording_Server_Link> server = std::make_shared<Recording_Server_Link>();
  Recording_Marks marks;
  platform::Fake_Opc_Da_Client* fake = nullptr;
  // Declared last, so it would be destroyed before marks, which it points to, even if TearDown had
  // not already reset it.
  std::unique_ptr<comm_OPC_acq> thread;
};

// ------------------------------------------------------------ set-up

TEST_F(OpcAcqTest, EachControllerIsAGroupAndEachNamedObjectAnItem) {
  Add_Station_Slot(2, 12, 0);
  Channels[1].Controllers[2].Prot_Ver = 0;
  Add_Station_Slot(3, 13, 100);
  // The unused slot has the fastest rate, 100. If it counted, the pause checked at the end would
  // be 50 and not 100, half of slot 1's 200.
  Channels[1].Controllers[3].In_Use = 0;
  TObjectRec ai = Opc_Object(1, TObjectType::AI, "Plant.P1");
  ai.Deadband = 0.02f;
  Add(ai);
  Add(Opc_Object(2, TObjectType::BI, ""));                          // no name: no item
  Add(Opc_Object(3, TObjectType::BO_S_E, "Plant.K1", "I_BOI"));     // feedback-only command: no item
  Add(Opc_Object(4, TObjectType::BI, "Plant.Q2", "", 0, 12));
  Add(Opc_Object(5, TObjectType::BI, "Plant.Q3", "", 0, 13));       // controller not in use
  Set_Up();
  EXPECT_EQ(fake->server, "Test.Server.1");
  EXPECT_EQ(fake->computer, "");
  const std::vector<std::pair<std::string, int32_t>> groups{{"Group_1", 200}, {"Group_2", 1000}};
  EXPECT_EQ(fake->groups, groups);
  ASSERT_EQ(fake->items.size(), 2u);
  EXPECT_EQ(fake->items[0].Group, "Group_1");
  EXPECT_EQ(fake->items[0].Id, "Plant.P1");
  // The object holds its dead band as a fraction, while OPC wants percent: 0.02 becomes 2.0.
  EXPECT_FLOAT_EQ(fake->items[0].Dead_Band, 2.0f);
  EXPECT_EQ(fake->items[1].Group, "Group_2");
  EXPECT_EQ(fake->items[1].Id, "Plant.Q2");
  EXPECT_EQ(thread->Sleep_Interval(), 100);
}

struct Rate_Case {
  const char* Name;
  int16_t Rate;
  int32_t Group_Rate;
  int32_t Sleep;
};

class OpcRateTest : public OpcAcqTest, public ::testing::WithParamInterface<Rate_Case> {};

// The pause is half the group rate, held between bounds. Rate 30000 would give 15000 and is cut to
// 5000; rate 1 would give 0 and is raised to 10, as a pause of 0 would let the loop spin. The
// group itself still gets the full 30000 or 1. Zero and negative rates count as 1000, so the pause
// is 500.
TEST_P(OpcRateTest, LoopPauseIsHalfTheFastestRate) {
  const Rate_Case& c = GetParam();
  Channels[1].Controllers[1].Prot_Ver = c.Rate;
  Set_Up();
  ASSERT_EQ(fake->groups.size(), 1u);
  EXPECT_EQ(fake->groups[0].second, c.Group_Rate);
  EXPECT_EQ(thread->Sleep_Interval(), c.Sleep);
}

INSTANTIATE_TEST_SUITE_P(Rates, OpcRateTest,
                         ::testing::Values(Rate_Case{"zero_is_1000", 0, 1000, 500},
                                           Rate_Case{"slow_is_capped", 30000, 30000, 5000},
                                           Rate_Case{"one_ms_does_not_spin", 1, 1, 10},
                                           Rate_Case{"negative_is_1000", -5, 1000, 500}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------ values

struct Conversion_Case {
  const char* Name;
  TObjectType Type;
  const char* Unit;
  // These go into Scale_Min, Scale_Max and Deadband of the object.
  float Min, Max, Loks;
  int32_t Qualifier;
  bool Had_Value;  // a valid value 0 before
  platform::Opc_Value Value;
  bool Stored;
  double Stored_Value;
  // Expected both as the stored slot's type and as the object's Value_Type.
  uint8_t Type_Id;
  char Letter;  // 0: nothing sent
  double Sent;
  bool With_Time;
};

class OpcConversionTest : public OpcAcqTest, public ::testing::WithParamInterface<Conversion_Case> {};

// Runs one value through the thread and checks the image and the frame separately, because the two
// can differ: a value may be stored and not sent, or sent and not stored.
TEST_P(OpcConversionTest, ConvertsStoresAndSends) {
  const Conversion_Case& c = GetParam();
  TObjectRec o = Opc_Object(77, c.Type, "Plant.X", c.Unit, c.Qualifier);
  o.Scale_Min = c.Min;
  o.Scale_Max = c.Max;
  o.Deadband = c.Loks;
  const int32_t n = Add(o);
  if (c.Had_Value) Set_Value(n, 0);
  Set_Up();
  // Taken after Set_Up, so that only a store caused by the change itself can move the slot.
  const uint8_t slot_before = Slot(n);
  Change("Plant.X", c.Value);
  if (!c.Stored) {
    EXPECT_EQ(Slot(n), slot_before);
  } else {
    const ImageLock lock = Lock_Image();
    const TObjectRec& s = Object_At(n);
    EXPECT_NE(s.Slot, slot_before);
    EXPECT_NEAR(s.Values[s.Slot], c.Stored_Value, 1e-6);
    EXPECT_EQ(s.Slot_Type[s.Slot], c.Type_Id);
    EXPECT_EQ(s.Value_Type, c.Type_Id);
    EXPECT_EQ(s.Slot_Cause[s.Slot], 3);
    EXPECT_EQ(s.Slot_Quality[s.Slot], 0);
    EXPECT_EQ(s.Valid, 1);
    // The server's time stamp with its milliseconds, source byte 0, when
    // sent with time (a value sent without takes the local time).
    if (c.With_Time) {
      // Msec holds the seconds too: 30 s * 1000 + 456 ms = 30456.
      EXPECT_EQ(s.Times[s.Slot].Msec, 30456);
      EXPECT_EQ(s.Times[s.Slot].Minute, 20);
      EXPECT_EQ(s.Times[s.Slot].Hour, 10);
      EXPECT_EQ(s.Times[s.Slot].Source, 0);
    }
  }
  const auto frames = server->Take();
  if (c.Letter == 0) {
    EXPECT_TRUE(frames.empty());
    return;
  }
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Letter, c.Letter);
  EXPECT_EQ(frames[0].Address, 77);
  EXPECT_NEAR(frames[0].Value, c.Sent, 1e-6);
  EXPECT_EQ(frames[0].Status, 1);
  EXPECT_EQ(frames[0].Time_Flag, c.With_Time ? Frame_Time_Device : Frame_Time_Local);
}

using V = platform::Opc_Value;
constexpr auto AI = TObjectType::AI;
constexpr auto BI = TObjectType::BI;

INSTANTIATE_TEST_SUITE_P(
    Table, OpcConversionTest,
    ::testing::Values(
        Conversion_Case{"ai_int16_first", AI, "", 0, 0, 0, 0, false, V{int16_t{7}}, true, 7, 9, 'A', 7, false},
        Conversion_Case{"ai_int32", AI, "", 0, 0, 0, 0, true, V{int32_t{-5}}, true, -5, 9, 'A', -5, false},
        Conversion_Case{"ai_float", AI, "", 0, 0, 0, 0, true, V{2.5f}, true, 2.5, 13, 'A', 2.5, false},
        Conversion_Case{"ai_norm_clamped", AI, "norm", 0, 20, 0, 0, true, V{25.0}, true, 1, 9, 'A', 1, false},
        Conversion_Case{"ai_norm_scaled", AI, "NORM", 0, 20, 0, 0, true, V{5.0}, true, 0.25, 9, 'A', 0.25, false},
        Conversion_Case{"ai_norm_equal_limits", AI, "norm", 5, 5, 0, 0, true, V{7.0}, false, 0, 9, 'A', 0, false},
        Conversion_Case{"ai_double", AI, "kV", 0, 0, 0, 0, true, V{3.25}, true, 3.25, 13, 'A', 3.25, false},
        Conversion_Case{"bi_first_true", BI, "", 0, 0, 0, 0, false, V{true}, true, 2, 1, 'D', 3, false},
        Conversion_Case{"bi_later_false", BI, "", 0, 0, 0, 0, true, V{false}, true, 1, 2, 'D', 2, true},
        Conversion_Case{"bi_sp_dp", BI, "sp-dp", 0, 0, 0, 0, true, V{int32_t{1}}, true, 2, 4, 'D', 2, true},
        Conversion_Case{"bi_wt_op_open", BI, "wt_op", 0, 0, 0, 0, true, V{int32_t{4}}, true, 1, 4, 'D', 1, true},
        Conversion_Case{"bi_wt_op_closed", BI, "wt_op", 0, 0, 0, 0, true, V{int32_t{3}}, true, 2, 4, 'D', 2, true},
        Conversion_Case{"bi_int32_other", BI, "", 0, 0, 0, 0, true, V{int32_t{7}}, true, 7, 0, 0, 0, false},
        Conversion_Case{"bi_pct_av_at", BI, "%_av", 0, 200, 10, 50, true, V{100.05}, true, 2, 2, 'D', 3, true},
        Conversion_Case{"bi_pct_av_off", BI, "%_av", 0, 200, 10, 50, true, V{101.0}, true, 1, 2, 'D', 2, true},
        Conversion_Case{"bi_double_other", BI, "", 0, 0, 0, 0, true, V{3.0}, true, 3, 0, 0, 0, false},
        Conversion_Case{"ai_bool_ignored", AI, "", 0, 0, 0, 0, true, V{true}, false, 0, 0, 0, 0, false},
        Conversion_Case{"bi_int16_ignored", BI, "", 0, 0, 0, 0, true, V{int16_t{1}}, false, 0, 0, 0, 0, false},
        Conversion_Case{"ao_ignored", TObjectType::AO, "", 0, 0, 0, 0, true, V{1.0}, false, 0, 0, 0, 0, false},
        Conversion_Case{"unknown_type_ignored", AI, "", 0, 0, 0, 0, true, V{platform::Opc_Other_Value{}}, false, 0,
                        0, 0, 0, false},
        Conversion_Case{"nan_ignored", AI, "", 0, 0, 0, 0, true, V{std::nan("")}, false, 0, 0, 0, 0, false},
        Conversion_Case{"infinity_ignored", AI, "", 0, 0, 0, 0, true, V{HUGE_VALF}, false, 0, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OpcAcqTest, RepeatIsSentButNotStoredAndQualityAloneIsCauseOne) {
  const int32_t n = Add(Opc_Object(7, AI, "Plant.P"));
  Set_Up();
  Change("Plant.P", V{int16_t{5}});
  const uint8_t slot = Slot(n);
  // Discards the frame of the first change, so the count below covers the repeat alone.
  server->Take();
  Change("Plant.P", V{int16_t{5}});
  EXPECT_EQ(Slot(n), slot);
  EXPECT_EQ(server->Take().size(), 1u);
  // The same value with a bad quality: stored with cause 1, not topical.
  Change("Plant.P", V{int16_t{5}}, 0x00);
  {
    const ImageLock lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    EXPECT_NE(o.Slot, slot);
    EXPECT_EQ(o.Slot_Cause[o.Slot], 1);
    EXPECT_EQ(o.Slot_Quality[o.Slot], Quality_Not_Topical);
  }
  const auto frames = server->Take();
  ASSERT_EQ(frames.size(), 1u);
  // A good value goes up with status 0x0001, so bit 0 alone would prove nothing; the mask also
  // demands 0x40, which is set here because of the bad quality.
  EXPECT_EQ(frames[0].Status & 0x41, 0x41);
}

// Whether an item's data change is new and which cause it goes up with,
// against the object as it stands (a value the object table loaded is not
// topical until the server's first): new when its value or its quality
// word moved, and then spontaneous unless the quality alone moved. The
// server hears every change, with its quality word as the status.
struct Cause_Case {
  const char* Name;
  bool Valid;
  double Old_Value;
  uint16_t Old_Quality;
  int16_t Item;           // the item's value
  uint16_t Opc_Quality;   // the item's OPC quality
  bool Stored;
  uint8_t Cause;
  uint16_t Frame_Status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure;
// without it the struct would be dumped as raw bytes.
void PrintTo(const Cause_Case& c, std::ostream* os) { *os << c.Name; }

class OpcCauseTest : public OpcAcqTest, public ::testing::WithParamInterface<Cause_Case> {};

TEST_P(OpcCauseTest, NewByValueOrQualityAndPeriodicForQualityAlone) {
  const Cause_Case& c = GetParam();
  const int32_t n = Add(Opc_Object(7, AI, "Plant.P"));
  {
    // The starting state is written into the current slot before Set_Up, the way a loaded object
    // table would leave it. Set_Value would not do, as it forces Valid to 1 and does not touch the
    // quality.
    const ImageLock lock = Lock_Image();
    TObjectRec& o = Object_Record(n);
    o.Valid = c.Valid ? 1 : 0;
    o.Values[o.Slot] = c.Old_Value;
    o.Slot_Quality[o.Slot] = c.Old_Quality;
  }
  Set_Up();
  const uint8_t before = Slot(n);
  Change("Plant.P", V{c.Item}, c.Opc_Quality);
  EXPECT_EQ(Slot(n) != before, c.Stored);
  if (c.Stored) {
    const ImageLock lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    EXPECT_EQ(o.Slot_Cause[o.Slot], c.Cause);
  }
  const auto frames = server->Take();
  // One frame is expected in every case, also where nothing is stored.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Status, c.Frame_Status);
}

// Valid matters beside value and quality. Old value 5, not topical, followed by 5 with bad quality
// moves neither of them: with Valid set this is a repeat and is not stored, without it this is the
// first value and is stored with cause 3. If the first value arrives with good quality, only the
// quality has moved, so the cause is 1.
INSTANTIATE_TEST_SUITE_P(
    Causes, OpcCauseTest,
    ::testing::Values(Cause_Case{"first_value", false, 0, Quality_Not_Topical, 5, 0xC0, true, 3, 0x0001},
                      Cause_Case{"first_value_as_loaded", false, 5, Quality_Not_Topical, 5, 0xC0, true, 1, 0x0001},
                      Cause_Case{"first_value_as_loaded_not_topical", false, 5, Quality_Not_Topical, 5, 0x00, true,
                                 3, 0x8041},
                      Cause_Case{"change", true, 4, 0, 5, 0xC0, true, 3, 0x0001},
                      Cause_Case{"quality_alone", true, 5, 0, 5, 0x00, true, 1, 0x8041},
                      Cause_Case{"value_and_quality", true, 4, 0, 5, 0x00, true, 3, 0x8041},
                      Cause_Case{"repeat", true, 5, 0, 5, 0xC0, false, 0, 0x0001},
                      Cause_Case{"not_topical_repeat", true, 5, Quality_Not_Topical, 5, 0x00, false, 0, 0x8041}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Group_Case {
  const char* Name;
  std::array<int32_t, 4> Items;  // item values of members 1..4 (stored +1)
  double Group_Value;
};

class OpcFourIndicationTest : public OpcAcqTest, public ::testing::WithParamInterface<Group_Case> {};

// Members share the unit text and are numbered 1 to 5 by their qualifier. Member five gets no data
// change of its own here, so its value can only come from the other four. Items 0,1,0,1 are stored
// as 1,2,1,2 and give member one's value, 1; items 0,1,1,1 are stored as 1,2,2,2, break the
// pattern and give 0.
TEST_P(OpcFourIndicationTest, MemberFiveTakesTheGroupPattern) {
  // Index 0 stays unused, so that n[m] is the object of member m.
  std::array<int32_t, 6> n{};
  for (int m = 1; m <= 5; ++m)
    n[m] = Add(Opc_Object(10 + m, BI, "Plant.M" + std::to_string(m), "4xiA", m));
  // Another group's members, which must not take part.
  Add(Opc_Object(31, BI, "Plant.B1", "4xiB", 1));
  Set_Up();
  for (int m = 1; m <= 4; ++m) Change("Plant.M" + std::to_string(m), V{GetParam().Items[m - 1]});
  for (int m = 1; m <= 4; ++m) EXPECT_EQ(Value(n[m]), GetParam().Items[m - 1] + 1) << m;
  EXPECT_EQ(Value(n[5]), GetParam().Group_Value);
  const ImageLock lock = Lock_Image();
  const TObjectRec& five = Object_At(n[5]);
  EXPECT_EQ(five.Valid, 1);
}

INSTANTIATE_TEST_SUITE_P(Patterns, OpcFourIndicationTest,
                         ::testing::Values(Group_Case{"alternating_gives_member_one", {0, 1, 0, 1}, 1},
                                           Group_Case{"all_equal_gives_zero", {0, 0, 0, 0}, 0},
                                           Group_Case{"half_alternating_gives_zero", {0, 1, 1, 1}, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OpcAcqTest, FourIndicationGroupTakesTheWorstMemberQuality) {
  std::array<int32_t, 6> n{};
  for (int m = 1; m <= 5; ++m) n[m] = Add(Opc_Object(10 + m, BI, "Plant.M" + std::to_string(m), "4xi", m));
  Set_Up();
  Change("Plant.M1", V{int32_t{0}}, 0x00);  // not topical
  // The good change comes last, so member five cannot simply be copying the quality of the latest
  // change.
  Change("Plant.M2", V{int32_t{1}});
  EXPECT_EQ(Quality(n[1]), Quality_Not_Topical);
  EXPECT_EQ(Quality(n[5]), Quality_Not_Topical);
}

// The count is up only inside the handling, where a test cannot look from outside. The replacement
// link reads it from within Send, which the thread calls while it passes the value on.
TEST_F(OpcAcqTest, DataChangeHoldsTheBusyCountWhileItIsHandled) {
  Add(Opc_Object(7, AI, "Plant.P"));
  Set_Up();
  // Starts at -1, so that a Send that never came can be told from a count of 0.
  int32_t seen = -1;
  Install_Server_Link(Server_Link_1, nullptr);
  // The count is up while the change is handled, and back at 0 after.
  struct Observer final : ServerLink {
    int32_t* seen;
    explicit Observer(int32_t* s) : seen(s) {}
    bool Connected() const override { return true; }
    TLinkSendResult Send(std::span<const uint8_t> b) override {
      *seen = Opc_Update_Busy.load();
      return {static_cast<int32_t>(b.size()), false};
    }
    void Drop() override {}
  };
  Install_Server_Link(Server_Link_1, std::make_shared<Observer>(&seen));
  Change("Plant.P", V{int16_t{1}});
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(Opc_Update_Busy.load(), 0);
}

// ------------------------------------------------------------ states

TEST_F(OpcAcqTest, ConnectDisconnectAndNoticeSetStatesAndMarks) {
  Add_Station_Slot(2, 12, 100);
  Make_Thread();
  ASSERT_TRUE(thread->Set_Up());
  EXPECT_EQ(State(1), 1);
  EXPECT_EQ(State(2), 1);
  thread->Pump_Round();
  EXPECT_EQ(State(1), 0);
  EXPECT_EQ(State(2), 0);
  fake->pending.push_back({platform::Opc_Notification::Kind::Disconnect, {}, {}, 0, {}});
  thread->Pump_Round();
  EXPECT_EQ(State(1), 1);
  EXPECT_EQ(State(2), 1);
  // In 510 and 520 the address is 5, with point 10 for slot 1 and point 20 for the channel. The
  // channel's marks follow the first failed controller and are not repeated for the second. The
  // list covers the time since the thread was made, so it also shows that the first connect set no
  // marks.
  const std::vector<std::string> failed{"sarvo set 510=1", "object 500=1", "sarvo set 520=1", "object 600=1",
                                        "sarvo set 511=1", "object 510=1"};
  EXPECT_EQ(marks.Take(), failed);
  fake->pending.push_back({platform::Opc_Notification::Kind::Connect, {}, {}, 0, {}});
  thread->Pump_Round();
  EXPECT_EQ(State(1), 0);
  // On the way back the channel's marks are cleared last, after those of both controllers.
  const std::vector<std::string> restored{"sarvo clear 510=0", "object 500=0", "sarvo clear 511=0", "object 510=0",
                                          "sarvo clear 520=0", "object 600=0"};
  EXPECT_EQ(marks.Take(), restored);
  fake->pending.push_back({platform::Opc_Notification::Kind::Notice, {}, {}, 0, "server shutting down"});
  thread->Pump_Round();
  // A notice is treated like a disconnect: the states fall to 1 and six marks are set again.
  EXPECT_EQ(State(1), 1);
  EXPECT_EQ(marks.Take().size(), 6u);
  EXPECT_NE(Log().find("OPC server notice: server shutting down"), std::string::npos);
  Channels[1].Alive_Check = 1;
  thread->Pump_Round();
  // A round resets the flag to 0, which shows whoever set it that the thread is still running.
  EXPECT_EQ(Channels[1].Alive_Check.load(), 0);
}

TEST_F(OpcAcqTest, EmptyServerNameEndsAtOnce) {
  Channels[1].Comment = "";
  Opc_Acq_Services s;
  s.Marks = &marks;
  // Shows that the missing name is noticed before a client is made, not by a connect that fails.
  bool made = false;
  s.Make_Client = [&made] {
    made = true;
    return std::make_unique<platform::Fake_Opc_Da_Client>();
  };
  thread = std::make_unique<comm_OPC_acq>(1, s);
  EXPECT_FALSE(thread->Set_Up());
  EXPECT_FALSE(made);
}

// ------------------------------------------------------------ commands

TEST_F(OpcAcqTest, CommandWithoutMatchingObjectIsDropped) {
  Add(Opc_Object(40, TObjectType::BO_S_E, "Plant.K1"));
  Set_Up();
  Command(40, "Plant.K2", 1);
  thread->Pump_Round();
  EXPECT_EQ(Pending(), 0);
  EXPECT_TRUE(fake->writes.empty());
}

struct Command_Case {
  const char* Name;
  const char* Unit;
  int16_t Value;
  std::vector<std::pair<std::string, double>> Writes;
};

class OpcCommandWriteTest : public OpcAcqTest, public ::testing::WithParamInterface<Command_Case> {};

// The command object K1 (qualifier 41 names its partner or feedback, or is
// a percentage), partners K2..K4 of the same type chained by qualifier.
TEST_P(OpcCommandWriteTest, WritesTheItemsOfTheUnitAndCompletesWhenAllAreDone) {
  const Command_Case& c = GetParam();
  TObjectRec k1 = Opc_Object(40, TObjectType::BO_S_E, "Plant.K1", c.Unit, 41);
  k1.Scale_Min = 0;
  k1.Scale_Max = 80;
  const int32_t n = Add(k1);
  Add(Opc_Object(41, TObjectType::BO_S_E, "Plant.K2", "", 42));
  Add(Opc_Object(42, TObjectType::BO_S_E, "Plant.K3", "", 43));
  Add(Opc_Object(43, TObjectType::BO_S_E, "Plant.K4", "", 0));
  // Has the same id, 41, as the partner K2, so a lookup must go by type as well as by id. Its
  // value 1 lets the "ao_cn" command pass; the refusal test below uses 2, which blocks it. It also
  // serves as the feedback object of "f_avi".
  const int32_t indication = Add(Opc_Object(41, BI, "Plant.S41"));
  Set_Value(indication, 1);
  Set_Up();
  Command(40, "Plant.K1", c.Value);
  thread->Pump_Round();
  EXPECT_EQ(Writes(), c.Writes);
  for (const auto& w : fake->writes) {
    EXPECT_EQ(w.Group, "Group_1");
    EXPECT_EQ(Pending(), 32) << "done before every write completed";
    Answer_Write(w.Id_Of_Write, true);
  }
  EXPECT_EQ(Pending(), Command_Done);
  EXPECT_EQ(Quality(n), Opc_Command_Completed);
}

// With scale 0..80, "f_av" writes the upper limit for 1 and the lower for 0. "%_av" writes 41 % of
// 80, which is 32.8, for 1 and the upper limit for 0. The multiple outputs alternate along the
// chain: "4xbo" with 0 writes 0, 1, 0, 1 to K1 to K4.
INSTANTIATE_TEST_SUITE_P(
    Units, OpcCommandWriteTest,
    ::testing::Values(Command_Case{"plain", "", 7, {{"Plant.K1", 7}}},
                      Command_Case{"f_av_on", "f_av", 1, {{"Plant.K1", 80}}},
                      Command_Case{"f_av_off", "F_AV", 0, {{"Plant.K1", 0}}},
                      Command_Case{"f_avi_on", "f_avi", 1, {{"Plant.K1", 80}}},
                      Command_Case{"pct_av_on", "%_av", 1, {{"Plant.K1", 41 * 0.01 * 80.0}}},
                      Command_Case{"pct_av_off", "%_av", 0, {{"Plant.K1", 80}}},
                      Command_Case{"two_bo_on", "2xbo", 1, {{"Plant.K1", 1}, {"Plant.K2", 0}}},
                      Command_Case{"four_bo_off",
                                   "4xbo",
                                   0,
                                   {{"Plant.K1", 0}, {"Plant.K2", 1}, {"Plant.K3", 0}, {"Plant.K4", 1}}},
                      Command_Case{"ao_cn_not_blocked", "ao_cn", 1, {{"Plant.K1", 1}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// For an AO object the unit is not applied: 123 is written as it stands, although "%_av" would
// turn a BO_S_E command into a percentage of the range.
TEST_F(OpcAcqTest, SetPointObjectIsWrittenTheValue) {
  Add(Opc_Object(40, TObjectType::AO, "Plant.SP", "%_av", 50));
  Set_Up();
  Command(40, "Plant.SP", 123);
  thread->Pump_Round();
  const std::vector<std::pair<std::string, double>> expected{{"Plant.SP", 123}};
  EXPECT_EQ(Writes(), expected);
}

// Nothing is written to the server. Commanded state 0 is stored as 1 in the indication and in the
// command object, and the command completes within the same round, since there is no answer to
// wait for.
TEST_F(OpcAcqTest, FeedbackOnlyCommandStoresTheIndicationAndCompletes) {
  const int32_t k = Add(Opc_Object(40, TObjectType::BO_S_E, "Plant.K1", "i_boi", 41));
  const int32_t s = Add(Opc_Object(41, TObjectType::BI_F, "Plant.S41"));
  Set_Value(s, 2);
  Set_Up();
  Command(40, "Plant.K1", 0);
  thread->Pump_Round();
  EXPECT_TRUE(fake->writes.empty());
  EXPECT_EQ(Value(s), 1);
  EXPECT_EQ(Pending(), Command_Done);
  EXPECT_EQ(Quality(k), Opc_Command_Completed);
  EXPECT_EQ(Value(k), 1);
  // Already showing the commanded state: done as well, not pending for good.
  Channels[1].Controllers[1].Pending_Command = 0;
  Command(40, "Plant.K1", 0);
  thread->Pump_Round();
  EXPECT_EQ(Pending(), Command_Done);
}

// The feedback indication of an "i_boi" command takes the commanded state
// unless it already shows it as a valid, good value: one that holds it only
// as loaded (not topical, no value of its own since the start) or marked
// not topical gets it too, or it would stay not topical although the
// command set it.
struct Feedback_Case {
  const char* Name;
  bool Valid;
  uint16_t Quality;
  bool Stored;
};

class OpcFeedbackTest : public OpcAcqTest, public ::testing::WithParamInterface<Feedback_Case> {};

TEST_P(OpcFeedbackTest, TheIndicationShowsTheCommandedStateAsAValidGoodValue) {
  const Feedback_Case& c = GetParam();
  Add(Opc_Object(40, TObjectType::BO_S_E, "Plant.K1", "i_boi", 41));
  const int32_t s = Add(Opc_Object(41, BI, "Plant.S41"));
  {
    const ImageLock lock = Lock_Image();
    TObjectRec& o = Object_Record(s);
    o.Valid = c.Valid ? 1 : 0;
    // Value 2 is what command 1 leads to, so the value is right in each case and only Valid or the
    // quality can call for a store.
    o.Values[o.Slot] = 2;
    o.Slot_Quality[o.Slot] = c.Quality;
  }
  Set_Up();
  const uint8_t before = Slot(s);
  Command(40, "Plant.K1", 1);
  thread->Pump_Round();
  EXPECT_EQ(Pending(), Command_Done);
  EXPECT_EQ(Slot(s) != before, c.Stored);
  const ImageLock lock = Lock_Image();
  const TObjectRec& o = Object_At(s);
  EXPECT_EQ(o.Valid, 1);
  EXPECT_EQ(o.Values[o.Slot], 2);
  EXPECT_EQ(o.Slot_Quality[o.Slot], 0);
  if (c.Stored) {
    // Stored like a change reported by the server: cause 3 and type 2.
    EXPECT_EQ(o.Slot_Cause[o.Slot], 3);
    EXPECT_EQ(o.Slot_Type[o.Slot], 2);
  }
}

INSTANTIATE_TEST_SUITE_P(States, OpcFeedbackTest,
                         ::testing::Values(Feedback_Case{"already_shown", true, 0, false},
                                           Feedback_Case{"held_as_loaded", false, Quality_Not_Topical, true},
                                           Feedback_Case{"marked_not_topical", true, Quality_Not_Topical, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// With "f_avi" the indication goes from 1 to 2 in the round that sends the write, while the
// command is still at 32 because no answer has come yet.
TEST_F(OpcAcqTest, FeedbackOfAWrittenCommandIsStoredWhenTheWriteGoesOut) {
  Add(Opc_Object(40, TObjectType::BO_S_E, "Plant.K1", "f_avi", 41));
  const int32_t s = Add(Opc_Object(41, BI, "Plant.S41"));
  Set_Value(s, 1);
  Set_Up();
  Command(40, "Plant.K1", 1);
  thread->Pump_Round();
  EXPECT_EQ(Value(s), 2);
  EXPECT_EQ(Pending(), 32);
}

struct Refusal_Case {
  const char* Name;
  const char* Unit;
  bool Partner_Missing;
  const char* Logged;
};

class OpcCommandRefusalTest : public OpcAcqTest, public ::testing::WithParamInterface<Refusal_Case> {};

// The "4xbo" case finds K2 but not K2's own partner, id 99, and still nothing is written. The
// whole chain must therefore be looked up before the first write goes out, or some outputs would
// switch and others would not.
TEST_P(OpcCommandRefusalTest, NothingIsWrittenAndTheCommandFails) {
  const Refusal_Case& c = GetParam();
  const int32_t k = Add(Opc_Object(40, TObjectType::BO_S_E, "Plant.K1", c.Unit, 41));
  if (!c.Partner_Missing) {
    Add(Opc_Object(41, TObjectType::BO_S_E, "Plant.K2", "", 99));  // 4xbo: its own partner is missing
    const int32_t indication = Add(Opc_Object(41, BI, "Plant.S41"));
    // Value 2 is what blocks "ao_cn"; the same command passes in the write test, where the
    // indication holds 1.
    Set_Value(indication, 2);
  }
  Set_Up();
  Command(40, "Plant.K1", 1);
  thread->Pump_Round();
  EXPECT_TRUE(fake->writes.empty());
  EXPECT_EQ(Pending(), Command_Failed);
  EXPECT_EQ(Quality(k), Opc_Command_Refused);
  if (*c.Logged) {
    EXPECT_NE(Log().find(c.Logged), std::string::npos) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, OpcCommandRefusalTest,
    ::testing::Values(Refusal_Case{"ao_cn_blocked", "ao_cn", false, ""},
                      Refusal_Case{"two_bo_partner_missing", "2xbo", true, "OPC command partner object missing, id 41"},
                      Refusal_Case{"four_bo_third_missing", "4xbo", false, "OPC command partner object missing, id 99"},
                      Refusal_Case{"i_boi_feedback_missing", "i_boi", true, "OPC command feedback object missing"},
                      Refusal_Case{"f_avi_feedback_missing", "f_avi", true, "OPC command feedback object missing"}),
    [](const auto& info) { return std::string(info.param.Name); });

// One refused write is enough to fail the command, even though the command object's own write
// succeeded. The refusal is noted on the partner whose write failed, and the controller counts as
// out of contact.
TEST_F(OpcAcqTest, PartnerWriteErrorFailsTheWholeCommandUntilTheGroupAnswers) {
  Add(Opc_Object(40, TObjectType::BO_S_E, "Plant.K1", "2xbo", 41));
  const int32_t partner = Add(Opc_Object(41, TObjectType::BO_S_E, "Plant.K2", "", 0));
  Add(Opc_Object(7, AI, "Plant.P"));
  Set_Up();
  // Drops marks left from the set-up, so the later check sees only those that the failed write
  // caused.
  marks.Take();
  Command(40, "Plant.K1", 1);
  thread->Pump_Round();
  ASSERT_EQ(fake->writes.size(), 2u);
  Answer_Write(fake->writes[0].Id_Of_Write, true);
  EXPECT_EQ(Pending(), 32);
  Answer_Write(fake->writes[1].Id_Of_Write, false);
  EXPECT_EQ(Pending(), Command_Failed);
  EXPECT_EQ(Quality(partner), Opc_Command_Refused);
  EXPECT_EQ(State(), 1);
  EXPECT_NE(Log().find("OPC write failed: item refused the value"), std::string::npos);
  EXPECT_FALSE(marks.Take().empty());
  // The group is heard from again: back in contact.
  Change("Plant.P", V{int16_t{3}});
  EXPECT_EQ(State(), 0);
}

// The fake refuses to start the write, so no answer will ever come for it. The command has to fail
// in the same round, or it would stay at 32 for good.
TEST_F(OpcAcqTest, WriteThatCannotStartFailsAtOnce) {
  const int32_t k = Add(Opc_Object(40, TObjectType::BO_S_E, "Plant.K1"));
  Set_Up();
  fake->write_fails = true;
  Command(40, "Plant.K1", 1);
  thread->Pump_Round();
  EXPECT_EQ(Pending(), Command_Failed);
  EXPECT_EQ(Quality(k), Opc_Command_Refused);
  EXPECT_EQ(State(), 1);
}

// Command_Done in Pending_Command is a report waiting to be read, not a new command. Even with
// Request set the thread must not clear it or act on it, or the requester would miss the result.
TEST_F(OpcAcqTest, ReportsOfOtherCommandsAreLeftForTheirRequesters) {
  Add(Opc_Object(40, TObjectType::BO_S_E, "Plant.K1"));
  Set_Up();
  Channels[1].Controllers[1].Pending_Command = Command_Done;
  Channels[1].Request = 1;
  thread->Pump_Round();
  EXPECT_EQ(Pending(), Command_Done);
  EXPECT_TRUE(fake->writes.empty());
}

// ------------------------------------------------------------ this build's backend

TEST_F(OpcAcqTest, LinuxBackendLogsOnceAndShowsEveryControllerFailed) {
  Opc_Acq_Services s;
  s.Marks = &marks;
  // No Make_Client is given, so the thread falls back on the backend of this build and not on the
  // fake.
  thread = std::make_unique<comm_OPC_acq>(1, s);
  EXPECT_FALSE(thread->Set_Up());
  // Called by hand because the thread was never started. After it the controller's state is 1 and
  // the failure marks are set.
  thread->Tear_Down();
  EXPECT_EQ(State(), 1);
  const std::vector<std::string> failed{"sarvo set 510=1", "object 500=1", "sarvo set 520=1", "object 600=1"};
  EXPECT_EQ(marks.Take(), failed);
  const std::string log = Log();
  const std::string line =
      "OPC server Test.Server.1 not connected: OPC DA needs Windows COM/DCOM; not available in this build; "
      "channel 1 (Test.Server.1)";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and the last place where the text is found are the same, so it was logged exactly
  // once.
  EXPECT_EQ(log.find(line), log.rfind(line));
}

}  // namespace
}  // namespace conc
