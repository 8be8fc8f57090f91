// The file that carries what the upper channels could not deliver across
// an orderly stop: its octets, what a stop keeps, what a start sends and to
// whom after the tables changed, how long the file stays (until its
// control centres have what it holds, across a crash), and what a start
// makes of a file that is damaged, cut short or not a file at all.

#include "concentrator/upper_channels/kept_events_file.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

#include "concentrator/codecs/iec/iec_elements.h"
#include "platform/crc32.h"
#include "platform/file_io.h"
#include "upper_session_fixture.h"

namespace conc {
namespace {

using namespace iec_type;

// Two objects of channel 1: a single point and a short float.
constexpr int32_t Point_Id = 1001;
constexpr int32_t Float_Id = 1002;

// The breaker ON, the float 5.5 and the breaker OFF as a start sends them to
// channel 1 (serial, ASDU address 7).
std::vector<Bytes> Three_Changes(int32_t float_address = 201) {
  const auto a = static_cast<uint8_t>(float_address);
  const auto b = static_cast<uint8_t>(float_address >> 8);
  return {{M_SP_NA_1, 1, 3, 7, 0, 101, 0, 0, 1},
          {M_ME_NC_1, 1, 3, 7, 0, a, b, 0, 0x00, 0x00, 0xB0, 0x40, 0},
          {M_SP_NA_1, 1, 3, 7, 0, 101, 0, 0, 0}};
}

class KeptEventsFile : public UpperSessionTest {
 protected:
  void SetUp() override {
    UpperSessionTest::SetUp();
    Is_Active = 1;
    point_ = Add_Object(TObjectType::BI, 101, 1, M_SP_NA_1);
    float_ = Add_Object(TObjectType::AI, 201, 1, M_ME_NC_1);
    Object_Record(point_).Id = Point_Id;
    Object_Record(float_).Id = Float_Id;
  }
  std::filesystem::path Folder() const { return dir_.path(); }
  std::filesystem::path File() const { return dir_.path() / Kept_Events_File_Name; }
  std::filesystem::path Note() const { return dir_.path() / Kept_Events_Note_Name; }
  std::string Log() const { return dir_.Read("cs_log.txt"); }
  bool Logged(std::string_view text) const { return Log().find(text) != std::string::npos; }

  // What the run leaves queued for channel `channel`'s group, built as the
  // stop builds it, into `server`'s store.
  static void Leave_Queued(Iec104_Server& server, uint8_t channel = 1) {
    IecUpperSession s(channel, Is_Iec104_Server_Channel(Upper_Channels[channel]) ? Upper_Transport::Tcp_104
                                                                                 : Upper_Transport::Serial_101);
    while (std::optional<Outgoing_Asdu> a = s.Take_Unsent_Event())
      server.Kept_Asdus(Upper_Group_Of(channel)).Put_Back({std::move(*a)});
  }
  // The ASDUs a group's store holds, left there.
  static std::vector<Bytes> Asdus(Iec104_Server& server, uint8_t group) {
    std::deque<Outgoing_Asdu> all = server.Kept_Asdus(group).Take_All();
    std::vector<Bytes> out;
    for (const Outgoing_Asdu& a : all) out.emplace_back(a.Asdu.Bytes().begin(), a.Asdu.Bytes().end());
    server.Kept_Asdus(group).Put_Back(std::move(all));
    return out;
  }
  // The breaker ON, the float 5.5 and the breaker OFF, left queued and
  // kept by a stop.
  void Keep_Three_Changes() {
    Store(point_, 2, M_SP_NA_1);
    Store(float_, 5.5, M_ME_NC_1);
    Store(point_, 1, M_SP_NA_1);
    Leave_Queued(server_);
    ASSERT_TRUE(Kept_Events_File{}.Save(server_, Folder()).Written);
  }

  int32_t point_ = 0;
  int32_t float_ = 0;
  Iec104_Server server_{Iec104_Server_Services{}};
};

// The file's octets, as the head of kept_events_file.h gives them (the
// checks are zlib's crc32 of the same octets).
TEST(KeptFileBytes, AreTheLayoutOctetForOctet) {
  Kept_Part part{3, {}};
  part.Changes.push_back({1005, 0, M_DP_TB_1, 3, 0, TNvaScale::Full_Scale_32767, 2.0, {30456, 20, 10, 15, 1, 24, 0, false}});
  part.Changes.push_back(
      {-7, 0, M_ME_NC_1, 1, 0x80, TNvaScale::Full_Scale_32767, -1.5, {59999, 0x80 | 59, 23, 31, 12, 99, 3, true}});
  const std::vector<uint8_t> expected{
      0x56, 0x4E, 0x4B, 0x4B, 0x45, 0x50, 0x54, 0x32, 0x01, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x81, 0xD7,
      0xBA, 0x28, 0x3B, 0xBA, 0x1C, 0x6F, 0xED, 0x03, 0x00, 0x00, 0x1F, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x40, 0xF8, 0x76, 0x14, 0x0A, 0x0F, 0x01, 0x18, 0x00, 0xF9, 0xFF, 0xFF, 0xFF, 0x0D, 0x01,
      0x80, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xBF, 0x5F, 0xEA, 0xBB, 0x97, 0x1F, 0x0C, 0x63, 0x00};
  const std::array<Kept_Part, 1> parts{part};
  EXPECT_EQ(Kept_File_Bytes(parts), expected);
  const Kept_File_Reading read = Read_Kept_File(expected);
  ASSERT_TRUE(read.Unreadable.empty()) << read.Unreadable;
  ASSERT_EQ(read.Parts.size(), 1u);
  EXPECT_TRUE(read.Parts[0].Damage.empty());
  EXPECT_EQ(read.Parts[0].Kept.Channel, 3);
  EXPECT_EQ(read.Parts[0].Kept.Changes, part.Changes);
}

// A step position in transition keeps its transient bit, which lies above
// the quality octet, in the record's last octet.
TEST(KeptFileBytes, AStepPositionInTransitionKeepsItsTransientBit) {
  Kept_Part part{3, {}};
  part.Changes.push_back({1006, 0, M_ST_TB_1, 3, static_cast<uint16_t>(Vti_Transient_Quality | 0x80),
                          TNvaScale::Full_Scale_32767, -5.0, {30456, 20, 10, 15, 1, 24, 0, false}});
  const std::array<Kept_Part, 1> parts{part};
  const std::vector<uint8_t> bytes = Kept_File_Bytes(parts);
  constexpr size_t record = 8 + 2 + 10 + 4;  // the head of a file of one part
  ASSERT_EQ(bytes.size(), record + 24);
  EXPECT_EQ(bytes[record + 6], 0x80) << "the quality octet";
  EXPECT_EQ(bytes[record + 23], 0x01) << "the quality's high octet";
  const Kept_File_Reading read = Read_Kept_File(bytes);
  ASSERT_EQ(read.Parts.size(), 1u);
  EXPECT_TRUE(read.Parts[0].Damage.empty()) << read.Parts[0].Damage;
  EXPECT_EQ(read.Parts[0].Kept.Changes, part.Changes);
}

// A stop keeps the changes its channel had not delivered, with their
// objects' ids, and no answer to a request of the run; the start puts them
// into the group's store built for the channel, first, and leaves the
// file until the control centre has them.
TEST_F(KeptEventsFile, KeepsTheChangesOfTheRunAndAStartPutsThemFirst) {
  Store(point_, 2, M_SP_NA_1);
  Store(float_, 5.5, M_ME_NC_1);
  Store(point_, 1, M_SP_NA_1);
  Leave_Queued(server_);
  // An answer of the run (an interrogation's confirmation) carries none.
  server_.Kept_Asdus(1).Put_Back(std::deque<conc::Asdu>{*conc::Asdu::Of(Bytes{C_IC_NA_1, 1, 7, 7, 0, 0, 0, 0, 20})});
  const Kept_Events_Saved saved = Kept_Events_File{}.Save(server_, Folder());
  ASSERT_TRUE(saved.Written) << saved.Error;
  EXPECT_EQ(saved.Groups, std::vector<uint8_t>{1});
  EXPECT_FALSE(saved.Lost());
  EXPECT_EQ(server_.Kept_Asdus(1).Size(), 0u);
  EXPECT_TRUE(Logged("IEC UP channel 1: 3 changes (3 ASDUs) its control centre has not acknowledged, kept in " +
                     File().string() + " for the next start"))
      << Log();
  const std::optional<std::vector<uint8_t>> bytes = platform::Read_File_Bytes(File());
  ASSERT_TRUE(bytes);
  const Kept_File_Reading read = Read_Kept_File(*bytes);
  ASSERT_EQ(read.Parts.size(), 1u);
  EXPECT_EQ(read.Parts[0].Kept.Channel, 1);
  ASSERT_EQ(read.Parts[0].Kept.Changes.size(), 3u);
  EXPECT_EQ(read.Parts[0].Kept.Changes[1].Object_Id, Float_Id);

  Iec104_Server next{Iec104_Server_Services{}};
  Kept_Events_File start;
  start.Load(next, Folder());
  EXPECT_EQ(Asdus(next, 1), Three_Changes());
  EXPECT_TRUE(std::filesystem::exists(File())) << "kept until its control centre has it";
  EXPECT_TRUE(Logged("IEC UP channel 1: 3 changes the last stop kept: 3 changes go to its control centre first"))
      << Log();
}

// A stop with nothing to keep, after a start that took the file and
// whose centre got all of it, leaves no file, not even the older one.
TEST_F(KeptEventsFile, NothingToKeepLeavesNoFile) {
  Keep_Three_Changes();
  Iec104_Server run{Iec104_Server_Services{}};
  Kept_Events_File kept;
  kept.Load(run, Folder());
  run.Kept_Asdus(1).Take_All();  // delivered
  run.Kept_Asdus(1).Put_Back(std::deque<conc::Asdu>{*conc::Asdu::Of(Bytes{C_IC_NA_1, 1, 7, 7, 0, 0, 0, 0, 20})});
  EXPECT_TRUE(kept.Save(run, Folder()).Written);
  EXPECT_FALSE(std::filesystem::exists(File()));
}

// A run that ends before its start has taken the file (a table mistake, a
// stop signal while it starts, an exception in the load) leaves the file
// and its note as it found them, whatever a load cut short put into the
// stores; the next start sends what they owe.
struct Untaken_Case {
  const char* Name;
  bool Note;         // a note of what went lies beside the file
  bool Half_Loaded;  // the stores hold the file's changes, as a load cut short leaves them
};
void PrintTo(const Untaken_Case& c, std::ostream* os) { *os << c.Name; }
class KeptEventsUntaken : public KeptEventsFile, public ::testing::WithParamInterface<Untaken_Case> {};

TEST_P(KeptEventsUntaken, AStopBeforeTheStartTookTheFileLeavesItAsItWas) {
  Keep_Three_Changes();
  if (GetParam().Note) {
    Iec104_Server run{Iec104_Server_Services{}};
    Kept_Events_File kept;
    kept.Load(run, Folder());
    IecUpperSession s(1, Upper_Transport::Serial_101);
    s.Set_Kept_Answers(&run.Kept_Asdus(1));
    Poll_Class_1(s);
    Poll_Class_1(s);  // confirms the first
    ASSERT_TRUE(kept.Write_Note_Due(clock_.Now_Steady()));
  }
  const std::optional<std::vector<uint8_t>> file = platform::Read_File_Bytes(File());
  const std::optional<std::vector<uint8_t>> note = platform::Read_File_Bytes(Note());
  ASSERT_TRUE(file);
  ASSERT_EQ(note.has_value(), GetParam().Note);

  Iec104_Server stopped{Iec104_Server_Services{}};
  if (GetParam().Half_Loaded) {
    Kept_Events_File{}.Load(stopped, Folder());
    ASSERT_GT(stopped.Kept_Asdus(1).Size(), 0u);
  }
  const Kept_Events_Saved saved = Kept_Events_File{}.Save(stopped, Folder());
  EXPECT_TRUE(saved.Written);
  EXPECT_FALSE(saved.Lost());
  EXPECT_EQ(platform::Read_File_Bytes(File()), file) << Log();
  EXPECT_EQ(platform::Read_File_Bytes(Note()), note) << Log();
  EXPECT_TRUE(Logged("The changes the last stop kept for the control centres stay in " + File().string() +
                     " for the next start: this run did not take them"))
      << Log();

  Iec104_Server next{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(next, Folder());
  const std::vector<Bytes> all = Three_Changes();
  EXPECT_EQ(Asdus(next, 1), GetParam().Note ? std::vector<Bytes>(all.begin() + 1, all.end()) : all);
}

INSTANTIATE_TEST_SUITE_P(, KeptEventsUntaken,
                         ::testing::Values(Untaken_Case{"no_load", false, false},
                                           Untaken_Case{"no_load_with_a_note", true, false},
                                           Untaken_Case{"a_load_cut_short", false, true},
                                           Untaken_Case{"a_load_cut_short_with_a_note", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A note whose file was removed by hand is removed by the start, and said.
TEST_F(KeptEventsFile, ANoteWithoutItsFileIsSaidAndRemoved) {
  std::ofstream(Note()) << "a note";
  Kept_Events_File{}.Load(server_, Folder());
  EXPECT_FALSE(std::filesystem::exists(Note()));
  EXPECT_TRUE(Logged(Note().string() + " noted what went of " + File().string() +
                     ", which is not there: the note is removed, and what that file kept is not sent"))
      << Log();
}

// A note that fails its own check counts nothing: every kept change goes
// again, and the log says how many and how many a centre may get twice.
// A note of a file a stop replaced (crashed before it took the note away)
// is no damage: the new file goes whole, unsaid.
TEST_F(KeptEventsFile, ADamagedNoteIsSaidAndEverythingGoesAgain) {
  Keep_Three_Changes();
  {
    Iec104_Server run{Iec104_Server_Services{}};
    Kept_Events_File kept;
    kept.Load(run, Folder());
    IecUpperSession s(1, Upper_Transport::Serial_101);
    s.Set_Kept_Answers(&run.Kept_Asdus(1));
    Poll_Class_1(s);
    Poll_Class_1(s);
    ASSERT_TRUE(kept.Write_Note_Due(clock_.Now_Steady()));
  }
  std::vector<uint8_t> note = *platform::Read_File_Bytes(Note());
  note[14] ^= 0x01;  // one bit of the first part's count
  ASSERT_TRUE(platform::Write_File_Atomically(Note(), std::span<const uint8_t>(note)));
  Iec104_Server next{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(next, Folder());
  EXPECT_EQ(Asdus(next, 1), Three_Changes());
  EXPECT_TRUE(Logged(Note().string() + ": the note of what went is damaged: 3 changes go again, and a centre may "
                     "get up to 3 of them twice"))
      << Log();

  const std::string before = Log();
  note[14] ^= 0x01;
  note[8] ^= 0x01;  // the file's check: another file's note, whole
  note.resize(note.size() - 4);
  const uint32_t crc = platform::Crc32(note);
  for (int i = 0; i < 4; ++i) note.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  ASSERT_TRUE(platform::Write_File_Atomically(Note(), std::span<const uint8_t>(note)));
  Iec104_Server other{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(other, Folder());
  EXPECT_EQ(Asdus(other, 1), Three_Changes());
  EXPECT_EQ(Log().substr(before.size()).find("damaged"), std::string::npos) << Log();
}

// The file stays until the control centre has confirmed what it holds: a
// start after a crash sends what is still owed, once, and when all of it
// went both the file and the note beside it go.
TEST_F(KeptEventsFile, StaysUntilItsControlCentreHasItAndAStartAfterACrashSendsOnlyWhatIsOwed) {
  Keep_Three_Changes();
  {
    Iec104_Server run{Iec104_Server_Services{}};
    Kept_Events_File kept;
    kept.Load(run, Folder());
    IecUpperSession s(1, Upper_Transport::Serial_101);
    s.Set_Kept_Answers(&run.Kept_Asdus(1));
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), Three_Changes()[0]);
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), Three_Changes()[1]) << "and the master's request confirms the first";
    EXPECT_FALSE(std::filesystem::exists(Note())) << "the link's thread writes no note";
    EXPECT_TRUE(kept.Write_Note_Due(clock_.Now_Steady())) << "the main cycle does";
    EXPECT_TRUE(std::filesystem::exists(Note()));
    // The program is killed here: the second is not confirmed.
  }
  Iec104_Server after_crash{Iec104_Server_Services{}};
  Kept_Events_File kept;
  kept.Load(after_crash, Folder());
  const std::vector<Bytes> owed{Three_Changes()[1], Three_Changes()[2]};
  EXPECT_EQ(Asdus(after_crash, 1), owed);
  EXPECT_TRUE(Logged("IEC UP channel 1: 2 changes the last stop kept and its control centre did not have yet: 2 "
                     "changes go to its control centre first"))
      << Log();
  IecUpperSession s(1, Upper_Transport::Serial_101);
  s.Set_Kept_Answers(&after_crash.Kept_Asdus(1));
  fcb_ = false;
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), owed[0]);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), owed[1]);
  EXPECT_TRUE(std::filesystem::exists(File()));
  Poll_Class_1(s);  // confirms the last
  kept.Write_Note_Due(clock_.Now_Steady());
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_FALSE(std::filesystem::exists(Note()));
  EXPECT_TRUE(Logged("IEC UP channel 1: its control centre has the 2 changes the last stop kept")) << Log();
  // Nothing is owed at the next start.
  Iec104_Server again{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(again, Folder());
  EXPECT_EQ(again.Kept_Asdus(1).Size(), 0u);
}

// A long part drains while the link answers each of its master's polls at
// once: no poll writes the note (a sync takes milliseconds), the main
// cycle writes it at most once a second, and a crash then sends again
// only what went since the last note. The breaker's and the float's
// changes alternate, each in an ASDU of its own.
TEST_F(KeptEventsFile, WhileAPartDrainsTheMainCycleNotesWhatWentAtMostOnceASecond) {
  Kept_Part part{1, {}};
  for (uint32_t i = 0; i < 200; ++i) {
    const bool point = i % 2 == 0;
    part.Changes.push_back({point ? Point_Id : Float_Id, 0, point ? M_SP_NA_1 : M_ME_NC_1, 3, 0,
                            TNvaScale::Full_Scale_32767, point ? double(i / 2 % 2) : double(i), {}});
  }
  const std::array<Kept_Part, 1> parts{part};
  ASSERT_TRUE(platform::Write_File_Atomically(File(), std::span<const uint8_t>(Kept_File_Bytes(parts))));
  // What the note says the centre has: "VNKSENT1", the file's check, the
  // parts, then each part's count.
  const auto noted = [this]() -> std::optional<uint32_t> {
    const std::optional<std::vector<uint8_t>> b = platform::Read_File_Bytes(Note());
    if (!b || b->size() < 18) return std::nullopt;
    return uint32_t{(*b)[14]} | uint32_t{(*b)[15]} << 8 | uint32_t{(*b)[16]} << 16 | uint32_t{(*b)[17]} << 24;
  };
  Iec104_Server run{Iec104_Server_Services{}};
  Kept_Events_File kept;
  kept.Load(run, Folder());
  IecUpperSession s(1, Upper_Transport::Serial_101);
  s.Set_Kept_Answers(&run.Kept_Asdus(1));
  const auto drain = [&](uint32_t from, uint32_t polls) {
    for (uint32_t i = from; i < from + polls; ++i) {
      const Bytes a = Asdu_Of(Poll_Class_1(s));
      ASSERT_FALSE(a.empty()) << "poll " << i << " answered with the next kept change";
      EXPECT_EQ(a[0], i % 2 == 0 ? M_SP_NA_1 : M_ME_NC_1) << i;
    }
  };
  drain(0, 50);
  EXPECT_EQ(noted(), std::nullopt) << "no poll wrote the note";
  EXPECT_TRUE(kept.Write_Note_Due(clock_.Now_Steady()));
  EXPECT_EQ(noted(), 49u) << "the 50th stands until the next poll confirms it";
  drain(50, 50);
  clock_.Advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(kept.Write_Note_Due(clock_.Now_Steady()));
  EXPECT_EQ(noted(), 49u);
  clock_.Advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(kept.Write_Note_Due(clock_.Now_Steady()));
  EXPECT_EQ(noted(), 99u);
  EXPECT_FALSE(kept.Write_Note_Due(clock_.Now_Steady() + std::chrono::seconds(5))) << "nothing more went";

  // Killed here: the next start sends what the note does not count.
  Iec104_Server after_crash{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(after_crash, Folder());
  const std::vector<Bytes> owed = Asdus(after_crash, 1);
  ASSERT_EQ(owed.size(), 101u);
  EXPECT_EQ(owed.front()[0], M_ME_NC_1) << "the 100th change, not confirmed";
}

// A station ahead of our clock: its change of 12:00:01, held for the
// message of 12:00, is kept at a stop at 11:59:50; the start comes before
// 12:00. The change waits for its hour as a station's own change waits,
// then goes after that hour's message, its time not marked invalid; the
// file is delivered with it.
TEST_F(KeptEventsFile, ACp24KeptChangeOfAnHourYetToComeWaitsForItsHour) {
  Upper_Channels[1].Prot_Ver = 1;  // CP24 tags
  const auto at = [this](platform::TSystemTime t) {
    clock_.Set_Local(t);
    Refresh_Local_Time();
  };
  at({2024, 3, 2, 5, 11, 59, 50, 0});
  Kept_Part part{1, {}};
  part.Changes.push_back({Point_Id, 0, M_SP_TA_1, 3, 0, TNvaScale::Full_Scale_32767, 2, {1000, 0, 12, 5, 3, 24}});
  const std::array<Kept_Part, 1> parts{part};
  ASSERT_TRUE(platform::Write_File_Atomically(File(), std::span<const uint8_t>(Kept_File_Bytes(parts))));
  Iec104_Server next{Iec104_Server_Services{}};
  Kept_Events_File kept;
  kept.Load(next, Folder());
  IecUpperSession s(1, Upper_Transport::Serial_101);
  s.Set_Kept_Answers(&next.Kept_Asdus(1));
  for (int i = 0; i < 3; ++i) {
    const Bytes a = Asdu_Of(Poll_Class_1(s));
    EXPECT_TRUE(a.empty() || a[0] == C_CS_NA_1) << "nothing but a clock message of 11:00 before 12:00";
    if (!a.empty()) {
      EXPECT_EQ(a.at(11), 11);
    }
  }
  at({2024, 3, 2, 5, 12, 0, 0, 500});
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{C_CS_NA_1, 1, 3, 7, 0, 0, 0, 0, 0xF4, 0x01, 0, 12, 5, 3, 24}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{M_SP_TA_1, 1, 3, 7, 0, 101, 0, 0, 1, 0xE8, 0x03, 0}));
  Poll_Class_1(s);  // confirms it
  kept.Write_Note_Due(clock_.Now_Steady());
  EXPECT_FALSE(std::filesystem::exists(File()));
}

// Between the stop and the start the tables change: a kept change goes
// only to the channel of its number and to its object, at the object's
// present address, in the type the control centre knows it by; what
// cannot go is dropped, and the log says why.
struct Tables_Case {
  const char* Name;
  std::function<void(KeptEventsFile&)> Change;
  // What the store of each group holds after the start.
  std::map<uint8_t, std::vector<Bytes>> Sent;
  const char* Said;
};
void PrintTo(const Tables_Case& c, std::ostream* os) { *os << c.Name; }

class KeptEventsTables : public KeptEventsFile, public ::testing::WithParamInterface<Tables_Case> {
 public:
  void Object_At_Channel(int32_t id, uint8_t number) {
    for (int32_t n = 1; n <= Object_Count; ++n)
      if (Object_At(n).Id == id) Object_Record(n).Upper_Controllers[1] = number;
  }
  TObjectRec& Object_Of(int32_t id) {
    for (int32_t n = 1; n <= Object_Count; ++n)
      if (Object_At(n).Id == id) return Object_Record(n);
    return Object_Record(1);
  }
};

TEST_P(KeptEventsTables, EachChangeGoesWhereItBelongsOrIsDroppedAndSaid) {
  Keep_Three_Changes();
  GetParam().Change(*this);
  Iec104_Server next{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(next, Folder());
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) {
    const auto sent = GetParam().Sent.find(g);
    EXPECT_EQ(Asdus(next, g), sent == GetParam().Sent.end() ? std::vector<Bytes>{} : sent->second) << "group " << +g;
  }
  EXPECT_TRUE(Logged(GetParam().Said)) << Log();
}

// The same changes of the tables while the program runs (a reload):
// what still waits in the stores (here the kept file's, as a start put it
// there) goes as the new tables route it, or is dropped and said, as at a
// start; once the centre has what is left, the file is delivered whole,
// dropped records included.
std::string At_Reload(std::string said) {
  const auto replace = [&said](std::string_view from, std::string_view to) {
    if (const size_t at = said.find(from); at != std::string::npos) said.replace(at, from.size(), to);
  };
  replace("the last stop kept: 3 changes go to its control centre first",
          "still on their way at the reload go to its control centre as the tables in force now route them");
  replace("go to its control centre first", "go to its control centre as the tables in force now route them");
  replace("the last stop kept", "still on their way at the reload");
  return said;
}

TEST_P(KeptEventsTables, AtAReloadWhatWaitsGoesAsTheNewTablesRouteIt) {
  Keep_Three_Changes();
  Iec104_Server run{Iec104_Server_Services{}};
  Kept_Events_File kept;
  kept.Load(run, Folder());
  kept.Note_Channels_Before_Reload();
  GetParam().Change(*this);
  kept.Reroute_After_Reload(run);
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g) {
    const auto sent = GetParam().Sent.find(g);
    EXPECT_EQ(Asdus(run, g), sent == GetParam().Sent.end() ? std::vector<Bytes>{} : sent->second) << "group " << +g;
  }
  EXPECT_TRUE(Logged(At_Reload(GetParam().Said))) << Log();
  for (uint8_t g = 1; g <= Max_Upper_Channels; ++g)
    for (const Outgoing_Asdu& a : run.Kept_Asdus(g).Take_All()) run.Kept_Asdus(g).Note_Delivered(a);
  kept.Write_Note_Due(clock_.Now_Steady());
  EXPECT_FALSE(std::filesystem::exists(File()));
}

INSTANTIATE_TEST_SUITE_P(
    , KeptEventsTables,
    ::testing::Values(
        Tables_Case{"unchanged", [](KeptEventsFile&) {}, {{1, Three_Changes()}}, "go to its control centre first"},
        // The first row of Ylem_kanal deleted: channel 1 is the second row
        // now, and the first is channel 2, a centre of its own.
        Tables_Case{"an_upper_channel_row_deleted",
                    [](KeptEventsFile&) {
                      UpperSessionTest::Open_Iec_Channel(2);
                      Upper_Channels[1].Number = 2;
                      Upper_Channels[2].Number = 1;
                    },
                    {{2, Three_Changes()}},
                    "IEC UP channel 1: 3 changes the last stop kept: 3 changes go to its control centre first"},
        Tables_Case{"the_channel_gone", [](KeptEventsFile&) { Upper_Channels[1].In_Use = 0; }, {},
                    "IEC UP channel 1: 3 changes the last stop kept are dropped: no IEC upper channel of that number "
                    "is in use"},
        Tables_Case{"the_float_re_addressed",
                    [](KeptEventsFile& t) { static_cast<KeptEventsTables&>(t).Object_Of(Float_Id).Upper_Address = 301; },
                    {{1, Three_Changes(301)}}, "go to its control centre first"},
        // The two changes of the breaker left go in one ASDU.
        Tables_Case{"the_float_removed",
                    [](KeptEventsFile& t) { static_cast<KeptEventsTables&>(t).Object_Of(Float_Id).Id = 3000; },
                    {{1, {Bytes{M_SP_NA_1, 2, 3, 7, 0, 101, 0, 0, 1, 101, 0, 0, 0}}}},
                    "IEC UP channel 1: 1 change the last stop kept is dropped: no object has their id any more "
                    "(1002)"},
        Tables_Case{"the_float_sent_to_another_channel",
                    [](KeptEventsFile& t) { static_cast<KeptEventsTables&>(t).Object_At_Channel(Float_Id, 2); },
                    {{1, {Bytes{M_SP_NA_1, 2, 3, 7, 0, 101, 0, 0, 1, 101, 0, 0, 0}}}},
                    "IEC UP channel 1: 1 change the last stop kept is dropped: their objects are no longer sent to "
                    "this channel (1002)"},
        // Its control centre knows the float as a scaled value now.
        Tables_Case{"the_float_retyped_to_scaled",
                    [](KeptEventsFile& t) { static_cast<KeptEventsTables&>(t).Object_Of(Float_Id).Value_Type = M_ME_NB_1; },
                    {{1,
                      {Three_Changes()[0], Bytes{M_ME_NB_1, 1, 3, 7, 0, 201, 0, 0, 6, 0, 0},
                       Three_Changes()[2]}}},
                    "IEC UP channel 1: 1 change the last stop kept as type 13 go as type 11, the type the control "
                    "centre knows their objects by"},
        // A point's value cannot go as a measured value.
        Tables_Case{"the_point_retyped_to_a_float",
                    [](KeptEventsFile& t) { static_cast<KeptEventsTables&>(t).Object_Of(Point_Id).Value_Type = M_ME_NC_1; },
                    {{1, {Three_Changes()[1]}}},
                    "IEC UP channel 1: 2 changes the last stop kept are dropped: the type their objects are now "
                    "known by cannot hold their values (1001)"}),
    [](const auto& info) { return std::string(info.param.Name); });

// No clock message is kept: the stopped run's would tell an old hour. A
// channel that sends short tags sends before kept tags of an earlier hour
// that hour's message, and the present hour's before those of the present
// hour and what follows, as a station's buffer empties: the centre dates
// each tag right, and none is marked invalid. Found by testers: the old
// hour's kept tags went after the present hour's message, marked invalid.
TEST_F(KeptEventsFile, KeepsNoClockMessageAndACp24ChannelSendsThePresentHoursBeforeItsKeptTags) {
  Upper_Channels[1].Prot_Ver = 1;  // CP24 tags
  const auto at = [this](platform::TSystemTime t) {
    clock_.Set_Local(t);
    Refresh_Local_Time();
  };
  at({2024, 3, 2, 5, 10, 59, 0, 0});
  Store(point_, 2, M_SP_TA_1, 3, 0, {59000, 59, 10, 5, 3, 24});
  at({2024, 3, 2, 5, 11, 0, 6, 0});
  Store(point_, 1, M_SP_TA_1, 3, 0, {6000, 0, 11, 5, 3, 24});
  Leave_Queued(server_);
  bool clock_message = false;
  for (const Bytes& a : Asdus(server_, 1)) clock_message = clock_message || a.at(0) == C_CS_NA_1;
  ASSERT_TRUE(clock_message) << "the run's message of 11:00 went between the two";
  ASSERT_TRUE(Kept_Events_File{}.Save(server_, Folder()).Written);
  const Kept_File_Reading read = Read_Kept_File(*platform::Read_File_Bytes(File()));
  ASSERT_EQ(read.Parts.size(), 1u);
  EXPECT_EQ(read.Parts[0].Kept.Changes.size(), 2u) << "the two changes, no clock message";

  // The next start, at 11:20, with a fresh image's hour.
  at({2024, 3, 2, 5, 11, 20, 0, 0});
  {
    auto lock = Lock_Image();
    Previous_Event_Time = {};
  }
  Iec104_Server next{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(next, Folder());
  IecUpperSession s(1, Upper_Transport::Serial_101);
  s.Set_Kept_Answers(&next.Kept_Asdus(1));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{C_CS_NA_1, 1, 3, 7, 0, 0, 0, 0, 0x00, 0x00, 0, 10, 5, 3, 24}))
      << "10:00, the hour of the first";
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{M_SP_TA_1, 1, 3, 7, 0, 101, 0, 0, 1, 0x78, 0xE6, 59}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{C_CS_NA_1, 1, 3, 7, 0, 0, 0, 0, 0x00, 0x00, 20, 11, 5, 3, 24}))
      << "the present hour's";
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{M_SP_TA_1, 1, 3, 7, 0, 101, 0, 0, 0, 0x70, 0x17, 0x00}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09)) << "nothing more: the centre's hour is the present one";
}

// Every octet is checked: a start takes the parts it can read whole, says
// what it cannot, and sets the file aside (never removed); the whole parts
// go on from a file written anew. Channel 1 holds three changes, channel 2
// (an IEC 104 channel) one.
struct Damage_Case {
  const char* Name;
  std::function<void(const std::filesystem::path& file)> Spoil;
  size_t Channel_1_Asdus;  // what the start sends
  size_t Channel_2_Asdus;
  const char* Said;
  bool Set_Aside = true;
};
void PrintTo(const Damage_Case& c, std::ostream* os) { *os << c.Name; }

class KeptEventsDamaged : public KeptEventsFile, public ::testing::WithParamInterface<Damage_Case> {
 public:
  // Where channel 2's part begins.
  static constexpr size_t Part_2_Start = 8 + 2 + 2 * 10 + 4 + 3 * Kept_Record_Size;
  static void Flip(const std::filesystem::path& f, size_t at) {
    std::vector<uint8_t> b = *platform::Read_File_Bytes(f);
    b.at(at) ^= 0x10;
    platform::Write_File_Atomically(f, std::span<const uint8_t>(b));
  }
  static void Cut(const std::filesystem::path& f, size_t at) { std::filesystem::resize_file(f, at); }
};

TEST_P(KeptEventsDamaged, TakesTheWholePartsAndSetsTheFileAside) {
  TUpperChannelRec& u = Open_Iec_Channel(2);
  u.Protocol = TUpperProtocol::Iec_Tcp_Ip;
  u.Prot_Ver = 104;
  const int32_t other = Add_Object(TObjectType::BI, 501, 2, M_SP_NA_1);
  Store(point_, 2, M_SP_NA_1);
  Store(float_, 5.5, M_ME_NC_1);
  Store(point_, 1, M_SP_NA_1);
  Store(other, 2, M_SP_NA_1);
  Leave_Queued(server_, 1);
  Leave_Queued(server_, 2);
  ASSERT_TRUE(Kept_Events_File{}.Save(server_, Folder()).Written);
  ASSERT_EQ(std::filesystem::file_size(File()), Part_2_Start + Kept_Record_Size);
  GetParam().Spoil(File());

  Iec104_Server next{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(next, Folder());
  EXPECT_EQ(Asdus(next, 1).size(), GetParam().Channel_1_Asdus);
  EXPECT_EQ(Asdus(next, 2).size(), GetParam().Channel_2_Asdus);
  EXPECT_TRUE(Logged(GetParam().Said)) << Log();
  const std::filesystem::path aside = File().string() + ".damaged";
  EXPECT_EQ(std::filesystem::exists(aside), GetParam().Set_Aside) << Log();
  if (GetParam().Set_Aside) {
    EXPECT_TRUE(Logged("kept as " + aside.string())) << Log();
  }
  // What goes on stays kept: the file holds exactly the whole parts.
  const bool whole_parts = GetParam().Channel_1_Asdus + GetParam().Channel_2_Asdus > 0;
  ASSERT_EQ(std::filesystem::is_regular_file(File()), whole_parts) << Log();
  if (whole_parts) {
    const Kept_File_Reading read = Read_Kept_File(*platform::Read_File_Bytes(File()));
    EXPECT_TRUE(read.Unreadable.empty() && read.Trailing.empty());
    size_t records = 0;
    for (const auto& p : read.Parts) {
      EXPECT_TRUE(p.Damage.empty());
      records += p.Records;
    }
    EXPECT_EQ(records, GetParam().Channel_1_Asdus + GetParam().Channel_2_Asdus);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , KeptEventsDamaged,
    ::testing::Values(
        Damage_Case{"one_bit_of_the_head", [](const auto& f) { KeptEventsDamaged::Flip(f, 12); }, 0, 0,
                    "is damaged in its head"},
        Damage_Case{"one_bit_of_the_first_value",
                    [](const auto& f) { KeptEventsDamaged::Flip(f, 8 + 2 + 20 + 4 + 8 + 7); }, 0, 1,
                    "IEC UP channel 1: the 3 changes the last stop kept for its control centre are lost: its part of "
                    "the file is damaged"},
        Damage_Case{"one_bit_of_the_second_part",
                    [](const auto& f) { KeptEventsDamaged::Flip(f, KeptEventsDamaged::Part_2_Start + 9); }, 3, 0,
                    "IEC UP channel 2: the 1 change the last stop kept for its control centre is lost: its part of "
                    "the file is damaged"},
        Damage_Case{"cut_where_the_second_part_begins",
                    [](const auto& f) { KeptEventsDamaged::Cut(f, KeptEventsDamaged::Part_2_Start); }, 3, 0,
                    "IEC UP channel 2: the 1 change the last stop kept for its control centre is lost: the file is "
                    "cut short"},
        Damage_Case{"cut_in_the_first_part",
                    [](const auto& f) { KeptEventsDamaged::Cut(f, KeptEventsDamaged::Part_2_Start - 30); }, 0, 0,
                    "IEC UP channel 1: the 3 changes the last stop kept for its control centre are lost: the file is "
                    "cut short"},
        Damage_Case{"cut_in_the_head", [](const auto& f) { KeptEventsDamaged::Cut(f, 20); }, 0, 0,
                    "is cut short in its head"},
        Damage_Case{"octets_after_the_last_part",
                    [](const auto& f) { std::ofstream(f, std::ios::app) << "more"; }, 3, 1,
                    "has 4 octets after its last part"},
        Damage_Case{"an_earlier_versions_file",
                    [](const auto& f) { std::ofstream(f, std::ios::trunc) << "VNKKEPT1\x01\x01\x01\x02\x03\x07"; }, 0,
                    0, "was written by an earlier version of the program"},
        Damage_Case{"another_kind_of_file", [](const auto& f) { std::ofstream(f, std::ios::trunc) << "VNKKEPT9"; }, 0,
                    0, "is no file of kept changes"},
        Damage_Case{"a_folder",
                    [](const auto& f) {
                      std::filesystem::remove(f);
                      std::filesystem::create_directory(f);
                    },
                    0, 0, "is not a file"},
        Damage_Case{"a_symbolic_link",
                    [](const auto& f) {
                      std::filesystem::rename(f, f.string() + ".real");
                      std::filesystem::create_symlink(f.string() + ".real", f);
                    },
                    0, 0, "is a symbolic link, no file a stop writes"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Every damaged file is kept: a name taken (by a file or a folder) is
// never written over, the next number is.
TEST_F(KeptEventsFile, EveryDamagedFileIsKeptUnderANumberOfItsOwn) {
  const std::string first_damaged = "an earlier damaged file";
  std::ofstream(File().string() + ".damaged") << first_damaged;
  std::filesystem::create_directory(File().string() + ".damaged.2");
  std::ofstream(File()) << "VNKKEPT2 and no more";
  Kept_Events_File{}.Load(server_, Folder());
  EXPECT_EQ(dir_.Read(Kept_Events_File_Name + std::string(".damaged")), first_damaged);
  EXPECT_TRUE(std::filesystem::is_directory(File().string() + ".damaged.2"));
  EXPECT_EQ(dir_.Read(Kept_Events_File_Name + std::string(".damaged.3")), "VNKKEPT2 and no more");
  EXPECT_TRUE(Logged("it is kept as " + File().string() + ".damaged.3")) << Log();
  EXPECT_FALSE(std::filesystem::exists(File()));
}

// The file keeps at most Kept_Changes_Limit changes for a control centre:
// the oldest go first, and the log counts them. They are lost (the
// stations were acknowledged for them): the group is marked, and the one
// line that counts what is kept counts the file, changes and ASDUs.
TEST_F(KeptEventsFile, KeepsAtMostTheLimitTheNewestAndCountsTheOldestDropped) {
  std::deque<Outgoing_Asdu> asdus;
  for (int i = 0; i < 3; ++i) {  // three ASDUs of two changes, the oldest
    Outgoing_Asdu two;
    two.Changes.assign(2, {Point_Id, 101, M_SP_NA_1, 3, 0, TNvaScale::Full_Scale_32767, 1.0, {}});
    asdus.push_back(std::move(two));
  }
  Outgoing_Asdu many;
  for (uint32_t i = 0; i < Kept_Changes_Limit + 1; ++i)
    many.Changes.push_back({Point_Id, 101, M_SP_NA_1, 3, 0, TNvaScale::Full_Scale_32767, 1.0 + (i % 2), {}});
  many.Changes[1].Value = 9;
  asdus.push_back(std::move(many));
  server_.Kept_Asdus(1).Put_Back(std::move(asdus));
  const Kept_Events_Saved saved = Kept_Events_File{}.Save(server_, Folder());
  EXPECT_EQ(saved.Dropped, 7u);
  EXPECT_TRUE(saved.Written);
  EXPECT_TRUE(saved.Lost());
  EXPECT_EQ(Upper_Channels[1].Events_Not_Kept.load(), 1);
  EXPECT_TRUE(Logged("IEC UP channel 1: 100000 changes (1 ASDUs) its control centre has not acknowledged, kept in"))
      << Log();
  EXPECT_TRUE(Logged("IEC UP channel 1: the 7 changes its control centre has not acknowledged first are dropped: the "
                     "file keeps at most 100000 changes for one control centre, the newest"))
      << Log();
  const Kept_File_Reading read = Read_Kept_File(*platform::Read_File_Bytes(File()));
  ASSERT_EQ(read.Parts.size(), 1u);
  ASSERT_EQ(read.Parts[0].Kept.Changes.size(), Kept_Changes_Limit);
  EXPECT_EQ(read.Parts[0].Kept.Changes[0].Value, 9);
}

// Changes lost at the stop are said, and their group marked, so that the
// write-back keeps no station's tag for its objects: those the file could
// not take, and those still queued in the ring that no channel delivered
// nor kept. A Standby concentrator's partner sends them.
TEST_F(KeptEventsFile, LostChangesAreSaidAndTheirGroupMarked) {
  Store(point_, 2, M_SP_NA_1);
  Leave_Queued(server_);
  Kept_Events_File started;
  started.Load(server_, Folder());
  std::filesystem::create_directory(File());  // no file can be written there
  const Kept_Events_Saved saved = started.Save(server_, Folder());
  EXPECT_FALSE(saved.Written);
  EXPECT_TRUE(saved.Lost());
  EXPECT_EQ(Upper_Channels[1].Events_Not_Kept.load(), 1);
  EXPECT_TRUE(Logged("NOT kept for the next start")) << Log();

  Upper_Channels[1].Events_Not_Kept = 0;
  std::filesystem::remove(File());
  Store(point_, 1, M_SP_NA_1);
  Is_Active = 0;
  EXPECT_TRUE(Kept_Events_File{}.Save(server_, Folder()).Unsent.empty()) << "Standby";
  Is_Active = 1;
  const Kept_Events_Saved unsent = Kept_Events_File{}.Save(server_, Folder());
  EXPECT_EQ(unsent.Unsent, std::vector<uint8_t>{1});
  EXPECT_TRUE(unsent.Lost());
  EXPECT_EQ(Upper_Channels[1].Events_Not_Kept.load(), 1);
  EXPECT_TRUE(Logged("IEC UP channel 1: changes queued for its control centre were neither delivered nor kept")) << Log();
}

}  // namespace
}  // namespace conc
