// The Sarvo events window's model: event texts, the day file in file
// order and grouped by address, the object each event concerns, the open
// dialog's offers, bad files, and the CSV export byte for byte.

#include "app/operator/sarvo_events_model.h"

#include <filesystem>

#include "concentrator/outputs/event_files.h"
#include "platform/file_io.h"
#include "window_fixture.h"

namespace conc {
namespace {

namespace fs = std::filesystem;
using M = TSarvoEventsModel;

// One code and variant with the text expected for it. The two numbers after the text are the
// point's family, 20 for TS and 30 for TJ, and the point's number; family 0 means that no point is
// concerned.
struct EventTextCase {
  const char* name;
  uint8_t code;
  uint8_t variant;
  TSarvoEventText expected;
};

class SarvoEventTextTest : public ::testing::TestWithParam<EventTextCase> {
 protected:
  // Puts the message texts back to their defaults, so that texts changed by another test cannot
  // alter the expected ones.
  void SetUp() override { Reset_Message_Texts(); }
};

TEST_P(SarvoEventTextTest, NamesTheEventAndThePointItConcerns) {
  EXPECT_EQ(Sarvo_Event_Text(GetParam().code, GetParam().variant), GetParam().expected);
}

// The cases sit on the edges of the code ranges. Variant 7 selects the second table, where codes
// from 72 mean off: 72 - 71 gives TS 1 and 143 - 71 gives TS 72. In the first table code 40 is
// already an off event, for TS 9. Codes 192 to 194 read the same whatever the variant.
INSTANTIATE_TEST_SUITE_P(
    SarvoEvents, SarvoEventTextTest,
    ::testing::Values(EventTextCase{"indication_on", 0, 0, {"TS 1  sisse", 20, 1}},
                      EventTextCase{"indication_off", 40, 0, {"TS 9  välja", 20, 9}},
                      EventTextCase{"second_table_on", 40, 7, {"TS 41  sisse", 20, 41}},
                      EventTextCase{"gap_of_the_first_table", 64, 0, {"XXX", 0, 0}},
                      EventTextCase{"second_table_has_no_gap", 64, 7, {"TS 65  sisse", 20, 65}},
                      EventTextCase{"second_table_off", 72, 7, {"TS 1  välja", 20, 1}},
                      EventTextCase{"second_table_last", 143, 7, {"TS 72  välja", 20, 72}},
                      EventTextCase{"second_table_beyond", 144, 7, {"XXX", 0, 0}},
                      EventTextCase{"command_on", 65, 0, {"TJ 0  sisse", 30, 0}},
                      EventTextCase{"command_off", 100, 0, {"TJ 17  välja", 30, 17}},
                      EventTextCase{"beyond_the_commands", 101, 0, {"XXX", 0, 0}},
                      EventTextCase{"power_restored", 192, 7, {"Toite taastumine", 0, 0}},
                      EventTextCase{"power_lost", 193, 0, {"Toite katkemine", 0, 0}},
                      EventTextCase{"reset", 194, 255, {"Reset", 0, 0}},
                      EventTextCase{"before_power_codes", 191, 0, {"XXX", 0, 0}},
                      EventTextCase{"after_power_codes", 195, 7, {"XXX", 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// One record: BCD date 05.03.08, the given BCD time bytes.
TSarvoEventRec Event(uint8_t code, uint8_t sequence, std::array<uint8_t, 5> time = {0x10, 0, 0, 0, 0},
                     uint8_t variant = 255) {
  // The bytes are BCD, so hex digits read as the decimal time: 0x14 is 14 hours. The default time
  // is 10:00:00.000.
  TSarvoEventRec e;
  e.Code = code;
  e.Year = 0x08;
  e.Month = 0x03;
  e.Day = 0x05;
  e.Hour = time[0];
  e.Minute = time[1];
  e.Second = time[2];
  e.Hundredths = time[3];
  // Carries the last digit of the milliseconds: hundredths 0x12 with digit 5 give .125.
  e.Ms_Digit = time[4];
  e.Sequence = sequence;
  // The variant travels in this field and picks the table: code 40 is TS 9 with variant 0 but TS
  // 41 with 7.
  e.Spare2 = variant;
  return e;
}

// Gives each test a visible model over two channels whose controllers have different numbers and
// link addresses. Files hold the address and the grid shows the controller, so the two values must
// not be mixed up: address 7 is controller 12, address 3 is controller 4.
class SarvoEventsModelTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Controller 12 reports under address 7, controller 4 under 3.
    for (const auto& [c, number, retr] : {std::tuple{1, 12, 7}, std::tuple{2, 4, 3}}) {
      TChannelRec& ch = Channels[static_cast<size_t>(c)];
      ch = Iec_Channel(static_cast<uint8_t>(c), 1);
      ch.Controllers[1].Number = static_cast<int16_t>(number);
      ch.Controllers[1].Retr_Addr = retr;
    }
    model = std::make_unique<M>(Services());
    model->Set_Visible(true);
  }
  // Writes the records in the order given, then the tail as raw bytes, which is how a test gets a
  // file that ends in part of a record.
  fs::path Write_Events(const std::string& name, const std::vector<std::pair<uint16_t, TSarvoEventRec>>& records,
                        const std::string& tail = "") {
    std::vector<uint8_t> bytes;
    for (const auto& [address, e] : records) Append_Event_Record(bytes, address, e);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const fs::path file = dir_ / name;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a path.
    EXPECT_TRUE(platform::Write_File_Atomically(file, bytes));
    return file;
  }
  static TObjectRec Source_Object(int16_t controller, TObjectType type, int32_t address, const char* name) {
    TObjectRec o;
    o.Source_Controller = controller;
    o.Object_Type = type;
    o.Source_Address = address;
    o.Name = name;
    return o;
  }
  // Reads one column from top to bottom, so the result also shows the order of the rows on the
  // screen.
  QStringList Column(int column) const {
    QStringList cells;
    for (int r = 0; r < model->rowCount(); ++r) cells << model->Cell_Text(r, column);
    return cells;
  }
  // The four records of the export's golden file: addresses 7, 3, 3, 7.
  fs::path Golden_Day() {
    // Two objects share point 9 of controller 12, and the first one must win. The semicolon and
    // the quotes in the names are there for the CSV export, which uses them as its own signs.
    Set_Objects({Source_Object(12, TObjectType::BI, 9, "Lüliti; sein"), Source_Object(12, TObjectType::BI_DBL, 9, "Later"),
                 Source_Object(12, TObjectType::BO_S_SE, 1, "Šahtas \"A\"")});
    // Code 200 has no meaning, so its row shows XXX with no date or time, though the record holds
    // both.
    return Write_Events("20080305.evn", {{7, Event(40, 1, {0x14, 0x22, 0x07, 0x12, 0x05}, 0)},
                                         {3, Event(194, 2)},
                                         {3, Event(200, 3)},
                                         {7, Event(66, 4, {0x14, 0x22, 0x08, 0, 0}, 0)}});
  }

  // A pointer, so that the model can be built in SetUp after the base fixture and the channels are
  // ready.
  std::unique_ptr<M> model;
};

TEST_F(SarvoEventsModelTest, RecordsShowTheirBcdTimesAndObjects) {
  const fs::path file = Golden_Day();
  // The last argument is the order: 2 keeps file order, 1 groups by address. The current row ends
  // up on the last record.
  ASSERT_TRUE(model->Load_Event_File(file, std::nullopt, 2));
  ASSERT_EQ(model->rowCount(), 4);
  EXPECT_EQ(Column(M::Col_Time), (QStringList{"14:22:07.125", "10:00:00.000", "", "14:22:08.000"}));
  EXPECT_EQ(Column(M::Col_Date), (QStringList{"05.03.08", "05.03.08", "", "05.03.08"}));
  EXPECT_EQ(Column(M::Col_Event), (QStringList{"TS 9  välja", "Reset", "XXX", "TJ 1  sisse"}));
  // The first object of the family at the point; a controller without a
  // matching object still gives its number.
  EXPECT_EQ(Column(M::Col_Object), (QStringList{"Lüliti; sein", "", "", "Šahtas \"A\""}));
  EXPECT_EQ(Column(M::Col_Controller), (QStringList{"12", "4", "4", "12"}));
  EXPECT_EQ(Column(M::Col_Sequence), (QStringList{"1", "2", "3", "4"}));
  EXPECT_EQ(model->Current_Row(), 3);
}

// Address 7 belongs to controller 12, but with no objects loaded even the controller number stays
// 0.
TEST_F(SarvoEventsModelTest, WithoutObjectsNothingIsLookedUp) {
  const fs::path file = Write_Events("a.evn", {{7, Event(40, 1, {0x14, 0, 0, 0, 0}, 0)}});
  ASSERT_TRUE(model->Load_Event_File(file, std::nullopt, 1));
  EXPECT_EQ(Column(M::Col_Controller), QStringList{"0"});
  EXPECT_EQ(Column(M::Col_Object), QStringList{""});
}

TEST_F(SarvoEventsModelTest, GroupedByAddressEachGroupInFileOrderThenInFileOrder) {
  // Sequences 1 to 4 come in at addresses 7, 3, 7, 3. Grouping gives 2, 4 for address 3 and then
  // 1, 3 for address 7, so records of one address keep their file order.
  const fs::path file = Write_Events("20240304.evn", {{7, Event(1, 1)}, {3, Event(1, 2)}, {7, Event(1, 3)}, {3, Event(1, 4)}});
  prompts_.answers.push_back(file);
  model->Window_Activated();
  EXPECT_EQ(Column(M::Col_Address), (QStringList{"3", "3", "7", "7"}));
  EXPECT_EQ(Column(M::Col_Sequence), (QStringList{"2", "4", "1", "3"}));
  EXPECT_EQ(model->Sort_Caption(), "Sort by contr. no.");
  // The order starts at 0, which is grouped already, so it takes a second click to reach file
  // order.
  model->Sort_Clicked();  // order 1
  EXPECT_EQ(model->Sort_Caption(), "Sort by arrival");
  model->Sort_Clicked();  // order 2: file order
  EXPECT_EQ(Column(M::Col_Address), (QStringList{"7", "3", "7", "3"}));
  EXPECT_EQ(model->Sort_Caption(), "Sort by contr. no.");
  model->Sort_Clicked();
  EXPECT_EQ(Column(M::Col_Address), (QStringList{"3", "3", "7", "7"}));
}

TEST_F(SarvoEventsModelTest, ActivationOffersTodaysFileButNotOnReturnFromItsOwnDialog) {
  // Any value but 0 would do; it shows that activating the window starts the idle count again.
  program_->Operator_Idle_Minutes = 40;
  model->Window_Activated();
  ASSERT_EQ(prompts_.open_choices.size(), 1u);
  EXPECT_EQ(prompts_.open_choices[0], (platform::TFileChoice{Data_Path(), "*.ev?", "20240304.evn", "", ""}));
  EXPECT_EQ(program_->Operator_Idle_Minutes, 0);
  // Closing the dialog activates the window once more. Without skipping that one activation the
  // dialog would open again and again.
  model->Window_Activated();  // the focus comes back from the dialog
  EXPECT_EQ(prompts_.open_choices.size(), 1u);
  model->Window_Activated();  // brought to the front from another window
  EXPECT_EQ(prompts_.open_choices.size(), 2u);
}

// The second activation is the skipped one, and the third closes the file before it asks again.
// The rows stay on the screen, but with no file open a click on sort changes neither them nor the
// order.
TEST_F(SarvoEventsModelTest, ActivationClosesTheFileAndACancelledDialogLeavesItClosed) {
  const fs::path file = Write_Events("a.evn", {{7, Event(1, 1)}, {3, Event(1, 2)}});
  prompts_.answers.push_back(file);
  model->Window_Activated();
  ASSERT_TRUE(model->File_Open());
  model->Window_Activated();  // return from the dialog
  model->Window_Activated();  // cancelled
  EXPECT_FALSE(model->File_Open());
  model->Sort_Clicked();  // only while a file is open
  EXPECT_EQ(Column(M::Col_Address), (QStringList{"3", "7"}));
  EXPECT_EQ(model->Order(), 0);
}

TEST_F(SarvoEventsModelTest, FilesWithoutWholeRecordsLeaveTheGridAsItWas) {
  const fs::path good = Write_Events("good.evn", {{7, Event(1, 1)}});
  ASSERT_TRUE(model->Load_Event_File(good, std::nullopt, 1));
  const fs::path empty = Write_Events("empty.evn", {});
  // These 13 bytes are too few for one record, so the file counts as having none.
  const fs::path partial = Write_Events("partial.evn", {}, std::string(13, '\x07'));
  // A file without a whole record still loads with true; only a missing file gives false. In each
  // case the row of the good file stays.
  EXPECT_TRUE(model->Load_Event_File(empty, std::nullopt, 1));
  EXPECT_TRUE(model->Load_Event_File(partial, std::nullopt, 1));
  EXPECT_FALSE(model->Load_Event_File(dir_ / "missing.evn", std::nullopt, 1));
  EXPECT_EQ(Column(M::Col_Sequence), QStringList{"1"});
  // A whole record before the part is read, the part is not.
  const fs::path tail = Write_Events("tail.evn", {{3, Event(1, 5)}}, std::string(13, '\x07'));
  EXPECT_TRUE(model->Load_Event_File(tail, std::nullopt, 1));
  EXPECT_EQ(Column(M::Col_Sequence), QStringList{"5"});
}

// The file is loaded in file order on purpose: the export must group the rows itself, and it
// leaves the grid grouped afterwards.
TEST_F(SarvoEventsModelTest, ExportIsTheGroupedTableInTheBalticCodePageByteForByte) {
  Settings.charset = "baltic_charset";
  const fs::path file = Golden_Day();
  ASSERT_TRUE(model->Load_Event_File(file, std::nullopt, 2));  // file order on the screen
  prompts_.answers.push_back(dir_ / "evn_20240304.csv");
  model->Export_Clicked();
  ASSERT_EQ(prompts_.save_choices.size(), 1u);
  EXPECT_EQ(prompts_.save_choices[0],
            (platform::TFileChoice{fs::path(platform::Map_Windows_Path("C:\\G_Data")), "*.csv", "evn_20240304.csv", "csv", ""}));
  EXPECT_EQ(platform::Read_File(dir_ / "evn_20240304.csv"), platform::Read_File(GOLDEN_DIR "/sarvo_events_1257.csv"));
  EXPECT_EQ(Column(M::Col_Address), (QStringList{"3", "3", "7", "7"}));  // and shows the grouped order
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(SarvoEventsModelTest, ExportOutsideTheBalticCharsetIsWestern) {
  Golden_Day();
  ASSERT_TRUE(model->Load_Event_File(dir_ / "20080305.evn", std::nullopt, 1));
  // No event file but a target path means export, so this call writes out the records that the
  // call before it read.
  ASSERT_TRUE(model->Load_Event_File(std::nullopt, dir_ / "out.csv", 1));
  const std::string csv = *platform::Read_File(dir_ / "out.csv");
  // The literal is split because a hex escape runs on through every hex digit, and the e of the
  // next part would be taken into it. The byte E4 is ä in both code pages, so it is the Š below
  // that tells them apart.
  EXPECT_NE(csv.find("Kuup\xE4" "ev; "), std::string::npos);
  EXPECT_NE(csv.find("\"\x8A" "ahtas"), std::string::npos);  // Š of Windows-1252
}

TEST_F(SarvoEventsModelTest, ExportBeforeAnyFileWritesTheTitleLineAlone) {
  // The result is false as there was no event file to read, yet the title line is written.
  ASSERT_FALSE(model->Load_Event_File(std::nullopt, dir_ / "only_titles.csv", 1));
  EXPECT_EQ(platform::Read_File(dir_ / "only_titles.csv"),
            "Kontr.; Link.a.; Jrk.nr.; Kuup\xE4" "ev; Kellaaeg; S\xFC" "ndmus; Objekt; \r\n");
}

class UnwritableExportTest : public SarvoEventsModelTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnwritableExportTest, NamesTheFileAndLeavesNoFile) {
  // Makes a directory under the name of the second target, so that no file can take its place. The
  // first target fails because its folder does not exist.
  fs::create_directories(dir_ / "a_folder");
  const fs::path target = dir_ / GetParam();
  Golden_Day();
  ASSERT_TRUE(model->Load_Event_File(dir_ / "20080305.evn", std::nullopt, 1));
  prompts_.answers.push_back(target);
  model->Export_Clicked();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_NE(prompts_.messages[0].find(target.string()), std::string::npos) << prompts_.messages[0];
  fs::path temp = target;
  // Appends to the whole name, giving evn.csv.tmp, so a half-written file left beside the target
  // would be noticed.
  temp += ".tmp";
  EXPECT_FALSE(fs::exists(temp));
  // Asks for a regular file, since a_folder does exist, as a directory.
  EXPECT_FALSE(fs::is_regular_file(target));
}

INSTANTIATE_TEST_SUITE_P(SarvoEvents, UnwritableExportTest,
                         ::testing::Values("missing_folder/evn.csv", "a_folder"));

}  // namespace
}  // namespace conc
