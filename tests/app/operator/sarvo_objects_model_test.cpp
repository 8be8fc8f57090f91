// The Sarvo objects window's model: rows from Kontr and the block lengths
// of each Sarvo controller, values from the Sarvo image, and rows that lie
// outside the image.

#include "app/operator/sarvo_objects_model.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "concentrator/config/config_tables.h"
#include "platform/file_io.h"
#include "support/config_tables_fixture.h"
#include "window_fixture.h"

namespace conc {
namespace {

using M = TSarvoObjectsModel;
using testing_support::Row;

// Builds the object grid from hand-made configuration and checks its rows, values and log lines. A
// test writes Kontr, which decides which controllers get rows and in what order, then fills the
// global Channels array with the block lengths that decide how many rows each gets.
// init_object_grid turns both into rows; values come only afterwards, from the shared Sarvo image,
// which is indexed by retransmission address. So the tables and channels must be ready before the
// grid is initialised, and a refresh must run before cells are compared.
struct Lengths {
  int type;
  uint8_t bi, ai, blocks, ii, ce;
};

class SarvoObjectsModelTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The image is global, so values stored by one test would otherwise show up in the next.
    Clear_Sarvo_Image();
    model = std::make_unique<M>(Services());
  }
  // Kontr with one row per (channel, controller) pair, in this order (a
  // table without key keeps its rows as written).
  void Write_Kontr(const std::vector<std::pair<int, int>>& rows) {
    std::vector<Row> kontr;
    for (const auto& [channel, controller] : rows)
      kontr.push_back({{"KONTR", std::to_string(controller)}, {"KANAL", std::to_string(channel)}});
    std::string text = testing_support::Table_Section("Kontr", testing_support::Kontr_Columns, kontr);
    // Swaps the section's first line for one that declares no key; the newline and everything
    // after it stay. With a key on KONTR the list that names controller 5 twice could not be
    // stored.
    text.replace(0, text.find('\n'), "table Kontr key 0");
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;
  }
  // Sarvo controller `number` in slot k of Sarvo channel c.
  static TControllerRec& Sarvo_Controller(int c, int k, int16_t number, int32_t retr, const Lengths& l) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    ch.Number = static_cast<uint8_t>(c);
    ch.Protocol = TChannelProtocol::Sarvo;
    ch.In_Use = 1;
    // The count only grows, so it ends at the highest slot used, whatever order the slots are
    // filled in.
    ch.Controller_Count = static_cast<uint8_t>(std::max<int>(ch.Controller_Count, k));
    TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
    ctl.In_Use = 1;
    ctl.Number = number;
    // Kept apart from the controller number, so that a mix-up of the two columns shows: controller
    // 5 has link address 105.
    ctl.Link_Addr = number + 100;
    ctl.Retr_Addr = retr;
    // For a Sarvo controller this field carries the RTU type, which selects the kinds of rows.
    ctl.Prot_Ver = static_cast<int16_t>(l.type);
    ctl.Sarvo_BI_Length = l.bi;
    ctl.Sarvo_AI_Length = l.ai;
    ctl.Sarvo_AI_Blocks = l.blocks;
    ctl.Sarvo_II_Length = l.ii;
    ctl.Sarvo_CE_Length = l.ce;
    return ctl;
  }
  // Rows per kind text.
  std::map<QString, int> Counts() const {
    // A kind without rows never enters the map, so expected maps leave it out instead of listing
    // it with 0.
    std::map<QString, int> counts;
    for (int r = 0; r < model->rowCount(); ++r) ++counts[model->Cell_Text(r, M::Col_Kind)];
    return counts;
  }
  QStringList Row_Cells(int r) const {
    QStringList cells;
    for (int c = 0; c < M::Column_Count; ++c) cells << model->Cell_Text(r, c);
    return cells;
  }

  std::unique_ptr<M> model;
};

struct CountCase {
  const char* name;
  Lengths lengths;
  std::map<QString, int> counts;
};

class SarvoRowCountTest : public SarvoObjectsModelTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SarvoRowCountTest, RowsPerKindFollowTheRtuTypeAndTheBlockLengths) {
  Write_Kontr({{2, 5}});
  Sarvo_Controller(1, 1, 5, 3, GetParam().lengths);
  // Has to follow Sarvo_Controller, which sets the number to the slot, 1. The pair {2, 5} then
  // finds slot 1 by its number alone.
  Channels[1].Number = 2;  // Kontr names channels by number
  model->init_object_grid();
  EXPECT_EQ(Counts(), GetParam().counts);
}

// The expected counts subtract 3 from a length and divide by the size of a value. For type 3 that
// gives 13 - 3 = 10 BI, 19 - 3 = 16 AI, (19 - 3) / 4 = 4 II and (7 - 3) / 2 = 2 CE. Type 6 halves
// the analogs, (19 - 3) / 2 = 8, and type 10 multiplies them by the blocks, (7 - 3) * 4 = 16.
INSTANTIATE_TEST_SUITE_P(
    SarvoObjects, SarvoRowCountTest,
    ::testing::Values(
        CountCase{"type_3", {3, 13, 19, 1, 19, 7}, {{"BI", 10}, {"AI", 16}, {"II", 4}, {"CE", 2}}},
        CountCase{"type_88_inverted_bytes_only", {88, 13, 19, 1, 19, 7}, {{"BI.", 10}}},
        CountCase{"type_98_inverted_bytes_only", {98, 13, 19, 1, 19, 7}, {{"BI.", 10}}},
        CountCase{"type_6_analogs_in_pairs", {6, 4, 19, 1, 3, 3}, {{"BI", 1}, {"AI", 8}}},
        CountCase{"other_type_analogs_per_block", {10, 3, 7, 4, 7, 5}, {{"AI", 16}, {"II", 1}, {"CE", 1}}},
        CountCase{"other_type_from_80_has_no_totals", {81, 3, 5, 2, 19, 7}, {{"AI", 4}, {"CE", 2}}},
        CountCase{"lengths_below_3_give_no_rows", {3, 2, 0, 1, 1, 2}, {}},
        CountCase{"negative_pair_count_gives_no_rows", {6, 0, 2, 1, 0, 0}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SarvoObjectsModelTest, ValuesComeFromTheSarvoImageOfTheRetransmissionAddress) {
  Write_Kontr({{1, 5}, {1, 6}});
  Sarvo_Controller(1, 1, 5, 3, {3, 4, 4, 1, 7, 5});
  Sarvo_Controller(1, 2, 6, 4, {88, 5, 0, 0, 0, 0});
  {
    // Held only while the image is filled: std::mutex is not recursive, so it must be free again
    // before model code on this thread could lock it.
    std::lock_guard lock(Sarvo_Mutex);
    // Status bytes count from 0 and the other values from 1, so the row BI 1 reads index 0 while
    // AI 1 reads index 1.
    Sarvo_Status_Bits[3][0] = 0x3F;
    Sarvo_AI_Values[3][1] = 65535;
    // The largest 32-bit value: shown through a signed type it would read -1.
    Sarvo_II_Values[3][1] = 4294967295u;
    Sarvo_CE_Values[3][1] = 7;
    Sarvo_Status_Bits[4][0] = 0x3F;
    Sarvo_Status_Bits[4][1] = 0x00;
  }
  model->init_object_grid();
  // Four rows for controller 5, one of each kind, and 5 - 3 = 2 inverted bytes for controller 6.
  ASSERT_EQ(model->rowCount(), 6);
  EXPECT_EQ(model->Cell_Text(0, M::Col_Value), " ");  // before the first refresh
  model->Set_Visible(true);
  model->Timer1Timer();
  EXPECT_EQ(Row_Cells(0), (QStringList{"5", "105", "3", "BI", "1", "3F  H"}));
  EXPECT_EQ(Row_Cells(1), (QStringList{"5", "105", "3", "AI", "1", "65535"}));
  EXPECT_EQ(Row_Cells(2), (QStringList{"5", "105", "3", "II", "1", "4294967295"}));
  EXPECT_EQ(Row_Cells(3), (QStringList{"5", "105", "3", "CE", "1", "7"}));
  // The kind with the point shows the complement of the byte: 3F becomes C0, and 00 in the next
  // row becomes FF.
  EXPECT_EQ(Row_Cells(4), (QStringList{"6", "106", "4", "BI.", "1", "C0  H"}));
  EXPECT_EQ(model->Cell_Text(5, M::Col_Value), "FF  H");
  EXPECT_EQ(model->Date_Label(), "4.3.2024");
}

TEST_F(SarvoObjectsModelTest, RowsOutsideTheImageShowAQuestionMarkAndAreLoggedOncePerRebuild) {
  Write_Kontr({{1, 5}, {1, 6}, {1, 7}, {1, 5}});
  Sarvo_Controller(1, 1, 5, 0, {3, 4, 0, 0, 0, 0});
  Sarvo_Controller(1, 2, 6, 49, {3, 4, 0, 0, 0, 0});
  // Address 48 is still inside the image, so only the analogs past 64 fall out of it.
  Sarvo_Controller(1, 3, 7, 48, {3, 4, 70, 1, 0, 0});  // 67 analogs: 64 fit
  model->init_object_grid();
  ASSERT_EQ(model->rowCount(), 1 + 1 + 1 + 67 + 1);  // controller 5 listed twice
  model->Set_Visible(true);
  model->update_object_values();
  QStringList values;
  for (int r = 0; r < model->rowCount(); ++r) values << model->Cell_Text(r, M::Col_Value);
  EXPECT_EQ(values.count("?"), 2 + 1 + 3);  // addresses 0 (listed twice) and 49, analogs 65..67
  // Rows 0 to 2 are the status bytes of controllers 5, 6 and 7, so analog 1 is row 3, analog 64 is
  // row 66 and analog 65 is row 67.
  EXPECT_EQ(model->Cell_Text(3 + 63, M::Col_Value), "0");
  EXPECT_EQ(model->Cell_Text(3 + 64, M::Col_Value), "?");
  const std::string log = Log();
  EXPECT_NE(log.find("Sarvo objects: 6 rows lie outside the Sarvo image"), std::string::npos) << log;
  EXPECT_NE(log.find("the first: controller 5, RETR_AADR 0, BI 1"), std::string::npos) << log;
  model->init_object_grid();
  // Cuts off what was logged before, leaving the second rebuild's output: a single line for all
  // six rows.
  const std::string again = Log().substr(log.size());
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1);
}

TEST_F(SarvoObjectsModelTest, RefillRunsHiddenAndLeavesAKontrOpenElsewhereAlone) {
  Write_Kontr({{1, 5}});
  Sarvo_Controller(1, 1, 5, 3, {3, 4, 0, 0, 0, 0});
  const auto file = platform::ParadoxTable::Find_File(Configuration_Folder(), "Kontr");
  ASSERT_TRUE(file);
  const auto before = platform::Read_File(*file);
  // An editor holds Kontr with an edit not yet posted.
  auto editing = Open_Configuration_Table("Kontr");
  ASSERT_TRUE(editing);
  // Changes only this open copy; nothing is written to the file.
  ASSERT_TRUE(editing->Set_Number(0, editing->Column("KONTR"), 9));
  threads_log_.missing = {TThreadKind::Svx_Acq};  // as in this build: no Sarvo thread to wait for
  program_->Threads().CreateCommThreads(false);
  // The timer takes the request and clears it, even though the window was never set visible.
  program_->Sarvo_Objects_Refill = 1;
  model->Timer1Timer();
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_EQ(program_->Sarvo_Objects_Refill, 0);
  EXPECT_EQ(model->Date_Label(), "");  // the labels wait for the window to be shown
  EXPECT_EQ(editing->Integer(0, editing->Column("KONTR")), 9);
  // The refill neither dropped the other copy's edit nor wrote the file.
  EXPECT_EQ(platform::Read_File(*file), before);
}

}  // namespace
}  // namespace conc
