/*
 * Checks how event records and controller error counters are kept in files, with a test folder as
 * data folder and a set local time. The event tests place entries straight into the process-wide
 * log and rings, call one of the find, write, rotate or reload operations, and compare the
 * resulting files byte for byte with records built by the same encoder. Log and rings feed
 * different paths: a write appends what lies between Sarvo_Event_Log_Flushed and
 * Sarvo_Event_Log_Count, while a rotation that starts a file fills it from the rings. Finding or
 * assigning Events_File_Path comes first, since writing and rotating work on that path.
 */
#include "concentrator/outputs/event_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <map>

#include "concentrator/outputs/error_counters.h"
#include "platform/file_io.h"
#include "concentrator/settings/settings_fixture.h"

namespace conc {
namespace {

namespace fs = std::filesystem;

// The time bytes all differ, so two swapped fields would show in the layout test. Fields not set
// here keep their defaults. Code and sequence are the only parts that vary, and they identify a
// record in the expectations.
TSarvoEventRec Event(uint8_t code, uint8_t seq) {
  TSarvoEventRec e;
  e.Code = code;
  e.Year = 0x24;
  e.Month = 0x01;
  e.Day = 0x02;
  e.Hour = 0x03;
  e.Minute = 0x04;
  e.Second = 0x05;
  e.Hundredths = 0x06;
  e.Ms_Digit = 0x07;
  e.Sequence = seq;
  return e;
}

// Goes through Append_Event_Record itself, so expectations built with it can't reveal a wrong
// layout. Only RecordLayoutIsAddressLittleEndianThenTheEvent compares with literal bytes, and the
// other tests lean on it.
std::string Record(uint16_t address, uint8_t code, uint8_t seq) {
  std::vector<uint8_t> out;
  Append_Event_Record(out, address, Event(code, seq));
  return std::string(out.begin(), out.end());
}

class EventFilesTest : public SettingsFolderTest {
 protected:
  // The base fixture is set up first because the lines after it override shared state. The third
  // number of the local time is the day of the week and the fourth the day, so the date is 5 March
  // 2024 and today's file is 20240305.evn.
  void SetUp() override {
    SettingsFolderTest::SetUp();
    Set_Local_Time({2024, 3, 2, 5, 15, 10, 0, 0});
    // A short wait keeps the test that holds Events_Busy from stalling. The setting outlives the
    // test object, so TearDown sets a longer one again.
    Set_Events_Busy_Wait(2, std::chrono::milliseconds(1));
    Events_Busy = 0;
    Events_File_Limit = Events_File_Limit_Default;
    // "?" stands for no partner, so nothing is mirrored unless a test names a folder.
    Settings.mirror_data_path = "?";
    Is_Active = 1;
    std::lock_guard lock(Sarvo_Mutex);
    for (auto& ring : Sarvo_Event_Rings) ring.fill(TSarvoEventRec{});
    // The index names the newest entry of a ring, and 1 means that nothing has been stored yet:
    // the first event goes into entry 2.
    Sarvo_Event_Write_Index.fill(1);
  }
  void TearDown() override {
    Set_Events_Busy_Wait(10, std::chrono::milliseconds(5));
    Events_Busy = 0;
    SettingsFolderTest::TearDown();
  }
  // Uses the entry number as the sequence, so a dumped record tells which entry it came from. The
  // write index is left alone; a test that needs another newest entry sets it itself.
  void Put_Ring(int address, int entry, uint8_t code) {
    std::lock_guard lock(Sarvo_Mutex);
    Sarvo_Event_Rings[static_cast<size_t>(address)][static_cast<size_t>(entry)] =
        Event(code, static_cast<uint8_t>(entry));
  }
  std::string Read(const std::string& name) { return dir_.Read(name); }
  // Logs events after the newest log entry, as Add_Sarvo_Event would.
  void Log_Events(std::initializer_list<TSarvoEventLogEntry> entries) {
    // The count is raised before storing, as it names the newest entry. Sarvo_Event_Log_Flushed
    // stays behind, which is what makes these entries pending. There is no wrap at
    // Sarvo_Event_Log_Size, so this suits only a few events near the start of the log.
    std::lock_guard lock(Sarvo_Mutex);
    for (const auto& e : entries) Sarvo_Event_Log[static_cast<size_t>(++Sarvo_Event_Log_Count)] = e;
  }
};

TEST_F(EventFilesTest, RecordLayoutIsAddressLittleEndianThenTheEvent) {
  // Address 0x0105 gives 05 01, then come the code 20, the eight time bytes, the sequence 63 and
  // two FF bytes that Event() doesn't set. The explicit length of 14 keeps the literal's size
  // independent of its contents.
  EXPECT_EQ(Record(0x0105, 0x20, 0x63),
            std::string("\x05\x01\x20\x24\x01\x02\x03\x04\x05\x06\x07\x63\xFF\xFF", 14));
  EXPECT_EQ(Events_File_Name({2024, 3, 2, 5, 0, 0, 0, 0}), "20240305.evn");
  // A year below 1000 is padded to three digits only: 99 becomes 099, which makes the name one
  // character shorter than usual.
  EXPECT_EQ(Events_File_Name({99, 1, 0, 2, 0, 0, 0, 0}), "0990102.evn");
}

TEST_F(EventFilesTest, NewEventsAreAppendedAcrossTheLogWrap) {
  // With no file present this settles on today's name, so the file written next is the one that
  // gets appended to.
  Find_Events_File();
  dir_.Write("20240305.evn", Record(1, 1, 0));
  {
    std::lock_guard lock(Sarvo_Mutex);
    for (int i = 1; i <= Sarvo_Event_Log_Size; ++i)
      Sarvo_Event_Log[static_cast<size_t>(i)] = {static_cast<uint16_t>(i % 48 + 1), Event(static_cast<uint8_t>(i % 200), 0)};
    Sarvo_Event_Log[2] = {0xFFFF, Event(255, 9)};  // an overflow mark is written as it is
    // Flushed is above Count, so the pending range wraps: 2009 and 2010, then 1 to 5, as entry 0
    // is not used. That makes seven records, eight with the one already in the file.
    Sarvo_Event_Log_Flushed = 2008;
    Sarvo_Event_Log_Count = 5;
  }
  ASSERT_TRUE(Write_New_Sarvo_Events());
  std::string expected = Record(1, 1, 0);
  for (int i : {2009, 2010, 1, 2, 3, 4, 5}) {
    const auto& e = Sarvo_Event_Log[static_cast<size_t>(i)];
    std::vector<uint8_t> rec;
    Append_Event_Record(rec, e.Address, e.Event);
    expected += std::string(rec.begin(), rec.end());
  }
  EXPECT_EQ(Read("20240305.evn"), expected);
  EXPECT_EQ(Sarvo_Event_Log_Flushed, 5);
  // Nothing new: nothing appended.
  ASSERT_TRUE(Write_New_Sarvo_Events());
  EXPECT_EQ(Read("20240305.evn").size(), 8 * Event_Record_Size);
}

// How an append to the events file fails for a while, and is mended.
struct AppendFailure {
  // Break runs just before the write and Mend just after it. Both get the path of the events file,
  // so a case can act on the file or on its folder.
  const char* name;
  std::function<void(const fs::path& file)> Break;
  std::function<void(const fs::path& file)> Mend;
  // False also for the full disk case: the size limit holds for any file of the process, the log
  // included, so the message can't be relied on there.
  bool log_reachable;  // the log lives in the same folder
};
void PrintTo(const AppendFailure& f, std::ostream* os) { *os << f.name; }

// The file size limit of the process: a write beyond it stops part-way, as
// on a full disk. Each test runs in a process of its own.
void Limit_File_Size(rlim_t bytes) {
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
  // code under test can handle.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Only the soft limit changes. The hard limit stays as it was, so the test can raise the soft
  // one again afterwards.
  limit.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

class FailedAppendTest : public EventFilesTest, public ::testing::WithParamInterface<AppendFailure> {};

TEST_P(FailedAppendTest, KeepsTheEventsForTheNextPassAndWritesEachOnce) {
  fs::create_directory(dir_ / "data");
  fs::create_directory(dir_ / "mirror");
  // Data and mirror get folders of their own, so that moving the data folder away leaves the
  // mirror folder in place and shows whether anything reached it too early.
  Settings.data_path = (dir_.path() / "data").string() + "/";
  Settings.mirror_data_path = (dir_.path() / "mirror").string() + "/";
  Find_Events_File();
  dir_.Write("data/20240305.evn", Record(1, 1, 0));
  Log_Events({{2, Event(20, 0)}, {3, Event(30, 0)}});

  GetParam().Break(Events_File_Path);
  // True although the append failed: the result tells that the operation had its turn, not that
  // the events are on disk. Only Sarvo_Event_Log_Flushed shows that.
  ASSERT_TRUE(Write_New_Sarvo_Events());
  // Lifted before the checks and the second pass, which has to write beyond the limit. For the
  // other two cases this changes nothing.
  Limit_File_Size(RLIM_INFINITY);
  GetParam().Mend(Events_File_Path);
  EXPECT_EQ(Sarvo_Event_Log_Flushed, 1);  // still waiting
  EXPECT_EQ(Read("data/20240305.evn"), Record(1, 1, 0));  // no torn record left behind
  EXPECT_FALSE(fs::exists(dir_ / "mirror" / "20240305.evn"));  // the partner gets them with the file
  if (GetParam().log_reachable) {
    EXPECT_NE(Read("data/cs_log.txt").find("Events file not written"), std::string::npos);
  }

  Log_Events({{4, Event(40, 0)}});
  ASSERT_TRUE(Write_New_Sarvo_Events());
  EXPECT_EQ(Sarvo_Event_Log_Flushed, 4);
  const std::string added = Record(2, 20, 0) + Record(3, 30, 0) + Record(4, 40, 0);
  // The two kept events come before the newer one, each once. The mirror gets only the appended
  // records, so it lacks Record(1, 1, 0), which was put into the data file directly.
  EXPECT_EQ(Read("data/20240305.evn"), Record(1, 1, 0) + added);
  EXPECT_EQ(Read("mirror/20240305.evn"), added);
}

INSTANTIATE_TEST_SUITE_P(
    EventFilesTest, FailedAppendTest,
    ::testing::Values(
        AppendFailure{"data_folder_missing",
                      [](const fs::path& file) { fs::rename(file.parent_path(), file.parent_path().string() + ".away"); },
                      [](const fs::path& file) { fs::rename(file.parent_path().string() + ".away", file.parent_path()); },
                      false},
        AppendFailure{"target_is_a_folder",
                      [](const fs::path& file) {
                        // The real file is set aside rather than deleted, since the test later
                        // expects its first record to be still there. A folder under its name
                        // makes opening it for append fail.
                        fs::rename(file, file.string() + ".kept");
                        fs::create_directory(file);
                      },
                      [](const fs::path& file) {
                        fs::remove(file);
                        fs::rename(file.string() + ".kept", file);
                      },
                      true},
        AppendFailure{"disk_full_part_way", [](const fs::path&) { Limit_File_Size(Event_Record_Size * 2 + 5); },
                      [](const fs::path&) {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventFilesTest, ReloadFillsTheRingsFromEntryTwoAndSkipsForeignAddresses) {
  // Ring addresses run from 1 to 48, so 0, 49 and 0xFFFF have no ring. The last three bytes are
  // less than a record and are ignored.
  dir_.Write("20240305.evn", Record(5, 10, 0) + Record(0xFFFF, 255, 0) + Record(5, 11, 1) + Record(0, 3, 0) +
                                 Record(49, 3, 0) + Record(5, 12, 2) + std::string("\x05\x00\x01", 3));
  Find_Events_File();
  Put_Ring(7, 9, 99);  // stale content disappears
  ASSERT_TRUE(Reload_Sarvo_Event_Rings());
  EXPECT_TRUE(Sarvo_Event_Rings[5][1].Empty());
  // The three events of address 5 take entries 2, 3 and 4 in file order. Skipped records in
  // between use up no entry, and the write index ends on the newest, 4.
  EXPECT_EQ(Sarvo_Event_Rings[5][2].Code, 10);
  EXPECT_EQ(Sarvo_Event_Rings[5][3].Code, 11);
  EXPECT_EQ(Sarvo_Event_Rings[5][4].Code, 12);
  EXPECT_EQ(Sarvo_Event_Write_Index[5], 4);
  EXPECT_EQ(Sarvo_Event_Write_Index[7], 1);
  EXPECT_TRUE(Sarvo_Event_Rings[7][9].Empty());
  // Equal values mean nothing is pending, so the events just read back are not appended to the
  // file a second time.
  EXPECT_EQ(Sarvo_Event_Log_Count, 1);
  EXPECT_EQ(Sarvo_Event_Log_Flushed, 1);
}

TEST_F(EventFilesTest, FindPrefersTodayThenTheNewestFile) {
  Find_Events_File();
  EXPECT_EQ(Events_File_Path.filename(), "20240305.evn");
  EXPECT_EQ(Events_Synchronized, 0);
  dir_.Write("20240301.evn", "");
  dir_.Write("20240303.evn", "");
  // Newer by date, but a numbered file is one that a rotation has closed, so the search passes
  // over it and takes 20240303.evn.
  dir_.Write("20240304.ev0", "");
  Find_Events_File();
  EXPECT_EQ(Events_File_Path.filename(), "20240303.evn");
  EXPECT_EQ(Events_Synchronized, 0);
  dir_.Write("20240305.evn", "");
  Settings.mirror_data_path = (dir_.path() / "mirror").string() + "/";
  Find_Events_File();
  EXPECT_EQ(Events_File_Path.filename(), "20240305.evn");
  // The mirror path is formed from the setting and the name of the file found; the mirror folder
  // doesn't exist here.
  EXPECT_EQ(Mirror_Events_File_Path, dir_.path() / "mirror" / "20240305.evn");
  EXPECT_EQ(Events_Synchronized, 1);
}

TEST_F(EventFilesTest, WithoutAnyFileTheFirstWriteCreatesTodays) {
  Find_Events_File();
  ASSERT_FALSE(fs::exists(dir_ / "20240305.evn"));
  {
    std::lock_guard lock(Sarvo_Mutex);
    Sarvo_Event_Log[2] = {7, Event(3, 0)};
    Sarvo_Event_Log_Flushed = 1;
    Sarvo_Event_Log_Count = 2;
  }
  ASSERT_TRUE(Write_New_Sarvo_Events());
  EXPECT_EQ(Read("20240305.evn"), Record(7, 3, 0));
}

TEST_F(EventFilesTest, RingDumpRunsFromTheEntryAfterTheNewest) {
  Put_Ring(3, 200, 20);
  Put_Ring(3, 1, 21);
  Put_Ring(3, 199, 22);
  Put_Ring(3, 50, 23);
  // Entry 199 is the newest, so the dump starts at 200 and wraps to 1, then reaches 50 and ends
  // with 199, oldest first. Empty entries are left out, and the rings follow each other by
  // address.
  Sarvo_Event_Write_Index[3] = 199;
  Put_Ring(48, 2, 24);
  Events_File_Path = dir_.path() / "20240305.evn";
  // One record is 14 bytes, so the file is exactly at the limit, and that already counts as full.
  Events_File_Limit = 14;
  dir_.Write("20240305.evn", Record(1, 1, 0));  // at the limit
  ASSERT_TRUE(Rotate_Events_File());
  EXPECT_EQ(Read("20240305.ev0"), Record(1, 1, 0));
  EXPECT_EQ(Read("20240305.evn"), Record(3, 20, 200) + Record(3, 21, 1) + Record(3, 23, 50) + Record(3, 22, 199) +
                                      Record(48, 24, 2));
}

TEST_F(EventFilesTest, RotationAtANewDay) {
  // A small file of yesterday simply continues under today's name.
  Events_File_Path = dir_.path() / "20240304.evn";
  dir_.Write("20240304.evn", Record(1, 1, 0));
  ASSERT_TRUE(Rotate_Events_File());
  EXPECT_FALSE(fs::exists(dir_ / "20240304.evn"));
  EXPECT_EQ(Read("20240305.evn"), Record(1, 1, 0));
  EXPECT_EQ(Events_File_Path, dir_.path() / "20240305.evn");

  // A full one keeps yesterday's name; today starts with the rings.
  Set_Local_Time({2024, 3, 3, 6, 0, 0, 1, 0});
  // The write index of ring 2 is still 1, so entry 2 is the first one dumped. It stands for recent
  // history that a fresh file begins with.
  Put_Ring(2, 2, 30);
  Events_File_Limit = 14;
  ASSERT_TRUE(Rotate_Events_File());
  EXPECT_EQ(Read("20240305.evn"), Record(1, 1, 0));
  EXPECT_EQ(Read("20240306.evn"), Record(2, 30, 2));
}

// Today's file may already be there when yesterday's is rotated (the
// partner wrote it while this concentrator was Standby, or the clock went
// back and forth): it is kept, whatever yesterday's size.
class ExistingDayFileTest : public EventFilesTest, public ::testing::WithParamInterface<int32_t> {};

// The parameter is the size limit. At its default yesterday's file is small and would normally be
// renamed, which would overwrite today's. At 28 bytes it is full and a new file would normally be
// started, which would also lose today's.
TEST_P(ExistingDayFileTest, SurvivesARotationAndTakesTheNextEvents) {
  std::string todays;
  for (int i = 0; i < 300; ++i)
    todays += Record(static_cast<uint16_t>(i % 48 + 1), static_cast<uint8_t>(i % 200), static_cast<uint8_t>(i % 200));
  dir_.Write("20240305.evn", todays);
  dir_.Write("20240304.evn", Record(1, 1, 0) + Record(1, 2, 1));
  Events_File_Path = dir_.path() / "20240304.evn";
  Events_File_Limit = GetParam();
  // Bait: a ring dump into the existing file would add this event, which the comparison with
  // todays would catch.
  Put_Ring(2, 2, 30);
  ASSERT_TRUE(Rotate_Events_File());
  EXPECT_EQ(Read("20240305.evn"), todays);
  EXPECT_EQ(Read("20240304.evn"), Record(1, 1, 0) + Record(1, 2, 1));
  EXPECT_EQ(Events_File_Path, dir_.path() / "20240305.evn");
  Log_Events({{7, Event(3, 0)}});
  ASSERT_TRUE(Write_New_Sarvo_Events());
  // The new path is in effect at once: the next event lands behind the 300 records that were
  // already there.
  EXPECT_EQ(Read("20240305.evn"), todays + Record(7, 3, 0));
}

INSTANTIATE_TEST_SUITE_P(EventFilesTest, ExistingDayFileTest,
                         ::testing::Values(Events_File_Limit_Default, 2 * int32_t{Event_Record_Size}),
                         [](const auto& info) {
                           return info.param == Events_File_Limit_Default ? std::string("yesterday_small")
                                                                          : std::string("yesterday_at_the_limit");
                         });

TEST_F(EventFilesTest, SameDayAtTheLimitMovesToTheNextFreeNumber) {
  Events_File_Path = dir_.path() / "20240305.evn";
  Events_File_Limit = 28;
  dir_.Write("20240305.evn", Record(1, 1, 0));
  // 14 bytes against a limit of 28. The second record below brings the file to exactly 28 and
  // makes it rotate.
  ASSERT_TRUE(Rotate_Events_File());  // below the limit, same day: nothing
  EXPECT_EQ(Read("20240305.evn"), Record(1, 1, 0));
  EXPECT_FALSE(fs::exists(dir_ / "20240305.ev0"));
  dir_.Write("20240305.evn", Record(1, 1, 0) + Record(1, 2, 1));
  // Takes number 0, so the full file must go to .ev1 and leave the older one untouched.
  dir_.Write("20240305.ev0", "older");
  ASSERT_TRUE(Rotate_Events_File());
  EXPECT_EQ(Read("20240305.ev0"), "older");
  EXPECT_EQ(Read("20240305.ev1"), Record(1, 1, 0) + Record(1, 2, 1));
  EXPECT_EQ(Read("20240305.evn"), "");  // empty rings
}

TEST_F(EventFilesTest, ActiveSideKeepsThePartnerCopy) {
  fs::create_directory(dir_ / "mirror");
  Settings.mirror_data_path = (dir_.path() / "mirror").string() + "/";
  Find_Events_File();
  {
    std::lock_guard lock(Sarvo_Mutex);
    Sarvo_Event_Log[2] = {4, Event(5, 1)};
    Sarvo_Event_Log_Flushed = 1;
    Sarvo_Event_Log_Count = 2;
  }
  ASSERT_TRUE(Write_New_Sarvo_Events());
  EXPECT_EQ(Read("mirror/20240305.evn"), Record(4, 5, 1));
  // A rotation that starts a file copies it over the partner's.
  Events_File_Limit = 14;
  // Only the ring dump can bring this event into a file, as it never enters the log. Finding it
  // alone in the mirror shows that the old mirror content was replaced, not extended.
  Put_Ring(9, 2, 40);
  ASSERT_TRUE(Rotate_Events_File());
  EXPECT_EQ(Read("mirror/20240305.evn"), Record(9, 40, 2));
  // With the sync switched off nothing goes to the partner.
  Settings.no_sarvo_event_sync = 1;
  {
    std::lock_guard lock(Sarvo_Mutex);
    // Entry 2 was flushed by the first write, so only entry 3 is pending here.
    Sarvo_Event_Log[3] = {4, Event(6, 2)};
    Sarvo_Event_Log_Count = 3;
  }
  ASSERT_TRUE(Write_New_Sarvo_Events());
  EXPECT_EQ(Read("mirror/20240305.evn"), Record(9, 40, 2));
}

// A Standby side drops yesterday's file only when two things hold: the partner's copy of that day
// is gone, and today's file is in its own data folder. The three calls go through these in turn,
// and until both hold the old file stays.
TEST_F(EventFilesTest, StandbySideOnlyFollowsItsPartner) {
  fs::create_directory(dir_ / "mirror");
  Settings.mirror_data_path = (dir_.path() / "mirror").string() + "/";
  Is_Active = 0;
  Events_File_Path = dir_.path() / "20240304.evn";
  Mirror_Events_File_Path = dir_.path() / "mirror" / "20240304.evn";
  dir_.Write("20240304.evn", Record(1, 1, 0));
  dir_.Write("mirror/20240304.evn", "x");
  ASSERT_TRUE(Rotate_Events_File());  // the partner has not moved on yet
  EXPECT_TRUE(fs::exists(dir_ / "20240304.evn"));
  fs::remove(dir_ / "mirror" / "20240304.evn");
  // The paths are set again before the next call, so that it starts from yesterday's file whatever
  // the call before did to them.
  Events_File_Path = dir_.path() / "20240304.evn";
  Mirror_Events_File_Path = dir_.path() / "mirror" / "20240304.evn";
  ASSERT_TRUE(Rotate_Events_File());  // today's file not there yet
  EXPECT_TRUE(fs::exists(dir_ / "20240304.evn"));
  dir_.Write("20240305.evn", "");
  Events_File_Path = dir_.path() / "20240304.evn";
  ASSERT_TRUE(Rotate_Events_File());
  EXPECT_FALSE(fs::exists(dir_ / "20240304.evn"));
}

// The mirror folder as Vnk.conf names it, with the data folder at its
// default C:\G_Data\, the installation's G_Data folder.
struct MirrorCase {
  const char* name;
  const char* setting;
  const char* mirror_folder;  // under the installation; nullptr: mirroring refused
  const char* log;            // what the refusal says
  bool drive_m_is_the_installation = false;  // a link that makes M: the installation's drive
};
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class MirrorFolderTest : public EventFilesTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(MirrorFolderTest, EachEventReachesTheDataFolderOnceAndTheMirrorOnlyWhenItIsAnotherFolder) {
  const MirrorCase& c = GetParam();
  fs::create_directories(dir_ / "G_Data");
  if (c.drive_m_is_the_installation) fs::create_directory_symlink(dir_.path(), dir_ / "drive_M");
  if (c.mirror_folder) fs::create_directories(dir_ / c.mirror_folder);
  // The setting goes through Vnk.conf instead of being assigned, so the mapping of the path and
  // the refusal are both part of the test.
  dir_.Write("Vnk.conf", std::string("mirror_data_path = ") + c.setting + "\n");
  Read_Param_File();
  ReadConcentratorSettings();
  ASSERT_EQ(Settings.data_path, dir_.path().string() + "/G_Data/");
  EXPECT_NE(Settings.mirror_data_path, "?");  // still a pair: only the events are not mirrored
  if (c.mirror_folder) {
    EXPECT_EQ(Settings.mirror_data_path, dir_.path().string() + "/" + c.mirror_folder);
  } else {
    EXPECT_NE(Read("G_Data/cs_log.txt").find(c.log), std::string::npos) << Read("G_Data/cs_log.txt");
  }

  Find_Events_File();
  Log_Events({{4, Event(5, 1)}});
  ASSERT_TRUE(Write_New_Sarvo_Events());
  std::map<std::string, std::string> files;  // every events file under the installation
  for (auto it = fs::recursive_directory_iterator(dir_.path()); it != fs::recursive_directory_iterator(); ++it) {
    // Links are not entered: drive_M may point back to the root of this walk, and following it
    // would list the same events file under a second name.
    if (it->is_symlink()) it.disable_recursion_pending();
    if (it->path().extension() == ".evn")
      files[fs::relative(it->path(), dir_.path()).string()] = platform::Read_File(it->path()).value_or("");
  }
  std::map<std::string, std::string> expected{{"G_Data/20240305.evn", Record(4, 5, 1)}};
  if (c.mirror_folder) expected[std::string(c.mirror_folder) + "20240305.evn"] = Record(4, 5, 1);
  // Comparing the whole map also catches an events file in an unexpected folder. Were the data
  // folder its own mirror, its file would hold the record twice, 28 bytes instead of 14.
  EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(
    EventFilesTest, MirrorFolderTest,
    ::testing::Values(
        MirrorCase{"other_drive", "M:\\G_Data\\", "drive_M/G_Data/", nullptr},
        MirrorCase{"other_drive_lower_case", "m:\\g_data", "drive_M/g_data/", nullptr},
        MirrorCase{"installation_drive", "C:\\Mirror\\", "Mirror/", nullptr},
        MirrorCase{"no_drive", "\\Mirror\\", "Mirror/", nullptr},
        MirrorCase{"the_data_folder", "C:\\G_Data\\", nullptr, "is the data folder itself"},
        MirrorCase{"the_data_folder_lower_case_drive", "c:\\G_Data", nullptr, "is the data folder itself"},
        MirrorCase{"the_data_folder_without_drive", "\\G_Data\\", nullptr, "is the data folder itself"},
        MirrorCase{"the_data_folder_through_a_link", "M:\\G_Data\\", nullptr, "is the data folder itself", true},
        MirrorCase{"network_path", "\\\\partner\\G_Data\\", nullptr, "network path"},
        MirrorCase{"network_path_with_slashes", "//partner/G_Data/", nullptr, "network path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventFilesTest, BusyFlagHeldElsewhereSkipsTheOperationAndLogs) {
  Find_Events_File();
  // Plays another operation that holds the flag. The three calls wait briefly, give up with false
  // and must not clear a flag they didn't take.
  Events_Busy = 1;
  EXPECT_FALSE(Write_New_Sarvo_Events());
  EXPECT_FALSE(Rotate_Events_File());
  EXPECT_FALSE(Reload_Sarvo_Event_Rings());
  EXPECT_EQ(Events_Busy, 1);  // still the other holder's
  const std::string log = Read("cs_log.txt");
  for (const char* operation : {"writing the new events", "rotating the events file", "reading the events back into the rings"})
    EXPECT_NE(log.find(std::string("Sarvo events file busy with another operation: ") + operation + " left undone"),
              std::string::npos)
        << log;
  Events_Busy = 0;
  EXPECT_TRUE(Reload_Sarvo_Event_Rings());
  EXPECT_EQ(Events_Busy, 0);
}

TEST_F(EventFilesTest, DiskGuardDeletesOldestEventFilesWhileSpaceIsShort) {
  for (const char* name : {"20240302.evn", "20240301.ev0", "20240301.evn", "20240303.evn", "other.txt"})
    dir_.Write(name, "x");
  int calls = 0;
  Check_Free_Disk_Space([&](const fs::path& p) -> std::optional<uint64_t> {
    EXPECT_EQ(p, Data_Path());
    // Short on the first two measurements and just enough on the third, so exactly two files go.
    // By name 20240301.ev0 sorts before 20240301.evn, and both before 20240302.evn. Having exactly
    // the minimum free counts as enough.
    return ++calls <= 2 ? Disk_Free_Minimum - 1 : Disk_Free_Minimum;
  });
  EXPECT_FALSE(fs::exists(dir_ / "20240301.ev0"));
  EXPECT_FALSE(fs::exists(dir_ / "20240301.evn"));
  EXPECT_TRUE(fs::exists(dir_ / "20240302.evn"));
  // Space that cannot be measured counts as short; stops when nothing is left.
  Check_Free_Disk_Space([](const fs::path&) { return std::optional<uint64_t>(); });
  EXPECT_FALSE(fs::exists(dir_ / "20240303.evn"));
  EXPECT_TRUE(fs::exists(dir_ / "other.txt"));
  // False tells that no file matches the pattern, which is what lets the guard stop even though
  // space is still short.
  EXPECT_FALSE(Delete_Oldest_Event_File("*.ev?"));
}

TEST(EventsFileLimit, FiveThousandSixHundredOneBytesPerController) {
  // With no controllers a fixed size applies. Three give 3 * 5601 = 16803. Sixty would give
  // 336060, which is cut to the upper bound of 300000.
  EXPECT_EQ(Events_File_Limit_For(0), 102400);
  EXPECT_EQ(Events_File_Limit_For(3), 16803);
  EXPECT_EQ(Events_File_Limit_For(60), 300000);
}

// ------------------------------------------------------------ counters

class ErrorCountersTest : public SettingsFolderTest {};

TEST_F(ErrorCountersTest, FileLayoutByteForByte) {
  auto& ctl = Channels[2].Controllers[3];
  ctl.Sent_Count = 1.5f;
  ctl.Error_Count = 0x0102;
  ctl.State = 7;
  ctl.Counters_Reset_Time = 45292.5;
  Counters_Changed = 1;
  Save_Error_Counters();
  EXPECT_EQ(Counters_Changed, 0);
  const std::string file = dir_.Read("Cnt_errs.pfl");
  ASSERT_EQ(file.size(), 51200u);
  // Records of 16 bytes are ordered by channel, 32 controllers each, both counted from 1. Channel
  // 2, controller 3 is at (32 + 2) * 16 = 544, and 51200 bytes make room for 100 channels.
  const size_t at = ((2 - 1) * 32 + (3 - 1)) * 16;
  // In little-endian order: the float 1.5 in four bytes, the error count in two, the state, one
  // zero byte, then the reset time as an eight-byte double. The explicit length is needed because
  // the literal starts with a zero byte.
  EXPECT_EQ(file.substr(at, 16), std::string("\x00\x00\xC0\x3F\x02\x01\x07\x00\x00\x00\x00\x00\x90\x1D\xE6\x40", 16));
  EXPECT_EQ(file.substr(0, 16), std::string(16, '\0'));

  // Clears the values in memory, so those found afterwards can only come from the file.
  Reset_Process_Image();
  Load_Error_Counters();
  EXPECT_EQ(Channels[2].Controllers[3].Sent_Count, 1.5f);
  EXPECT_EQ(Channels[2].Controllers[3].Error_Count, 0x0102);
  EXPECT_EQ(Channels[2].Controllers[3].Counters_Reset_Time, 45292.5);
  EXPECT_EQ(Channels[2].Controllers[3].State, 0);  // the state is not taken back
}

TEST_F(ErrorCountersTest, ShortFileIsNotReadLongerFileUsesItsStart) {
  Channels[1].Controllers[1].Error_Count = 9;
  // One byte short of the full size. The file is refused as a whole, so the count of 9 stays
  // although the bytes for this controller are there.
  dir_.Write("Cnt_errs.pfl", std::string(51199, '\x01'));
  Load_Error_Counters();
  EXPECT_EQ(Channels[1].Controllers[1].Error_Count, 9);
  std::string longer(51200, '\0');
  // Byte 4 is the low byte of the error count of channel 1, controller 1, right behind the
  // four-byte float.
  longer[4] = 5;
  dir_.Write("Cnt_errs.pfl", longer + "tail");
  Load_Error_Counters();
  EXPECT_EQ(Channels[1].Controllers[1].Error_Count, 5);
}

TEST_F(ErrorCountersTest, SavedOnlyWhenChangedAndRetriedAfterAFailure) {
  // Nothing has changed yet, so no file may appear.
  Save_Error_Counters();
  EXPECT_FALSE(fs::exists(dir_ / "Cnt_errs.pfl"));
  fs::create_directory(dir_ / "Cnt_errs.pfl");  // cannot be replaced
  Counters_Changed = 1;
  Save_Error_Counters();
  // The flag is cleared only by a save that worked. Still being set, it makes the next call try
  // again.
  EXPECT_EQ(Counters_Changed, 1);
}

}  // namespace
}  // namespace conc
