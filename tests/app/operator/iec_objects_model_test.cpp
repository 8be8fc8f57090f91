// The IEC objects window's model without a display: rows by Objektid row,
// values of changed objects while shown, the row check after a reload,
// the control window's prefixes and the change-count reset.

#include "app/operator/iec_objects_model.h"

#include <memory>

#include "concentrator/config/config_tables.h"
#include "concentrator/image/object_record.h"
#include "support/config_tables_fixture.h"
#include "window_fixture.h"

namespace conc {
namespace {

using M = TIecObjectsModel;

// Address and change count are derived from the id so that expected cells can be worked out: id 7
// gives address 107 and count 70.
TObjectRec Object(int32_t index, int32_t id, TObjectType type, int16_t yt1, int32_t yt_obj, const char* name) {
  TObjectRec o;
  o.Index = index;
  o.Id = id;
  o.Object_Type = type;
  o.Source_Controller = 3;
  o.Source_Address = 100 + id;
  o.Upper_Controllers[1] = yt1;
  o.Upper_Address = yt_obj;
  o.Name = name;
  o.Change_Count = id * 10;
  // Days since 30.12.1899 with the time as a fraction: 45292 is 1.1.2024 and .5 is noon, shown as
  // "01.01.2024 12:00:00".
  o.Zero_Time = 45292.5;
  return o;
}

// Stores a value into the object at `position` as a channel thread does.
void Store(int32_t position, double value, uint8_t value_type, uint16_t quality, TTimeTag time) {
  // Held for the whole update, so a reader under the same lock cannot see the new slot number with
  // the old value or time.
  const ImageLock lock = Lock_Image();
  TObjectRec& o = Object_Record(position);
  // Steps through the slots 1 to Value_Slots in a ring: 0 leads to 1, and Value_Slots leads back
  // to 1. Slot 0 is therefore not written here.
  o.Slot = static_cast<uint8_t>(o.Slot % Value_Slots + 1);
  o.Values[o.Slot] = value;
  o.Slot_Quality[o.Slot] = quality;
  o.Times[o.Slot] = time;
  o.Value_Type = value_type;
  ++o.Change_Count;
  o.Changed = 1;
}

bool Changed(int32_t position) {
  const ImageLock lock = Lock_Image();
  return Object_At(position).Changed != 0;
}

class IecObjectsModelTest : public WindowTest {
 protected:
  // Collects the texts of a row in column order, so that one comparison covers the whole row and
  // also catches a shifted column.
  QStringList Row(int r) const {
    QStringList cells;
    for (int c = 0; c < M::Column_Count; ++c) cells << model->Cell_Text(r, c);
    return cells;
  }

  void SetUp() override {
    WindowTest::SetUp();
    model = std::make_unique<M>(Services());
  }

  std::unique_ptr<M> model;
};

TEST_F(IecObjectsModelTest, EachObjectFillsTheRowOfItsTableRow) {
  TObjectRec inverted = Object(1, 7, TObjectType::BI, 1, 20, "Breaker");
  inverted.Inversion = 1;
  TObjectRec clr = Object(2, 5, TObjectType::AI, 2, 30, "Voltage");
  clr.Ai_Clr = 1;
  Set_Objects({clr, inverted});  // sorted otherwise than the table
  // The row follows Index, not the order of the image: object 7 has Index 1 and goes to row 0
  // although it was given second.
  model->Fill();
  ASSERT_EQ(model->rowCount(), 2);
  // The four single spaces are the IEC type, value, quality and time, blank because nothing has
  // been stored yet. The inversion shows as the sign in front of the name.
  EXPECT_EQ(Row(0), (QStringList{"7", "BI", "3", "107", "1", "20", QString::fromUtf8("\u00A4Breaker"), " ", " ", " ",
                                 " ", "70", "01.01.2024 12:00:00"}));
  EXPECT_EQ(Row(1), (QStringList{"5", "AI_CLR", "3", "105", "2", "30", "Voltage", " ", " ", " ", " ", "50",
                                 "01.01.2024 12:00:00"}));
  EXPECT_EQ(model->headerData(M::Col_Reset, Qt::Horizontal, Qt::DisplayRole).toString(), "Muutuste nullimine");
  // The reset column takes input because typing into it is how a row is marked for a reset; the
  // name is read-only.
  EXPECT_TRUE(model->flags(model->index(0, M::Col_Reset)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model->flags(model->index(0, M::Col_Name)) & Qt::ItemIsEditable);
}

TEST_F(IecObjectsModelTest, ChangedValuesAppearOnlyWhileTheWindowIsShown) {
  Set_Objects({Object(1, 1, TObjectType::AI, 1, 20, "Voltage"), Object(2, 2, TObjectType::BI, 1, 21, "Breaker")});
  program_->Iec_Objects_Refill = 1;
  model->Timer1Timer();  // the rebuild runs hidden too
  ASSERT_EQ(model->rowCount(), 2);
  Store(1, 12.5, 13, 0x80, {2050, 4, 7, 5, 3, 24, 2});
  model->Timer1Timer();
  EXPECT_EQ(model->Cell_Text(0, M::Col_Value), " ");
  EXPECT_TRUE(Changed(1));  // left for the window to show when it opens

  model->Set_Visible(true);
  model->Timer1Timer();
  // Traced from the stored value: quality 0x80 is shown as decimal 128, and 2050 milliseconds
  // become "2.50", second 2 and 50 milliseconds without padding. The count started at 1 * 10 and
  // one store made it 11.
  EXPECT_EQ(Row(0).mid(M::Col_Iec_Type, 5), (QStringList{"13", "12,5", "128", "5.3.24   7:4:2.50!", "11"}));
  // Showing the value clears the mark, so the next refresh passes over this object until something
  // new is stored.
  EXPECT_FALSE(Changed(1));
  EXPECT_EQ(model->Cell_Text(1, M::Col_Value), " ");  // not changed
  // The labels do not follow the value just shown, whose own stamp is 5.3.24 7:4.
  EXPECT_EQ(model->Date_Label(), "4.3.2024");
  EXPECT_EQ(model->Time_Label(), "1:10:21");
}

TEST_F(IecObjectsModelTest, ARowThatNoLongerBelongsToItsObjectShowsErrorUntilTheRebuild) {
  Set_Objects({Object(1, 1, TObjectType::AI, 1, 20, "Voltage"), Object(2, 2, TObjectType::BI, 1, 21, "Breaker")});
  model->Fill();
  model->Set_Visible(true);
  // A reload: row 2 is now another object, and a third object has no row yet.
  Set_Objects({Object(1, 1, TObjectType::AI, 1, 20, "Voltage"), Object(2, 9, TObjectType::BI, 1, 99, "Other"),
               Object(3, 3, TObjectType::AI, 1, 22, "Current")});
  // Each object is marked changed, so the refresh has a reason to look at all three, including the
  // one without a row.
  for (int32_t n = 1; n <= 3; ++n) Store(n, 1.5, 13, 0, {});
  model->Refresh();
  EXPECT_EQ(model->Cell_Text(0, M::Col_Value), "1,5");
  // Row 1 was filled from id 2 at address 21 and now meets id 9 at address 99. The value is
  // withheld, since it would otherwise stand beside the description of another object.
  EXPECT_EQ(model->Cell_Text(1, M::Col_Name), "Error");
  EXPECT_EQ(model->Cell_Text(1, M::Col_Value), " ");
  EXPECT_EQ(model->rowCount(), 2);  // the object without a row waits for the rebuild
  // Called directly, the rebuild does not need the refill flag.
  model->Fill();
  EXPECT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->Cell_Text(1, M::Col_Name), "Other");
}

TEST_F(IecObjectsModelTest, RebuildWaitsForTheFlagAndForEveryThread) {
  Set_Objects({Object(1, 1, TObjectType::AI, 1, 20, "Voltage")});
  program_->Iec_Objects_Refill = 0;
  model->Timer1Timer();
  EXPECT_EQ(model->rowCount(), 0);
  // A channel without its thread: the threads are not all running.
  Channels[5] = Iec_Channel(5, 5);
  program_->Iec_Objects_Refill = 1;
  // Activating the window attempts the rebuild too. It is put off here and the flag stays set,
  // which is why the second activation succeeds without setting it again.
  model->FormActivate();
  EXPECT_EQ(model->rowCount(), 0);
  // A channel not in use needs no thread, so it no longer holds up the rebuild.
  Channels[5].In_Use = 0;
  program_->Operator_Idle_Minutes = 30;
  model->FormActivate();
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_EQ(program_->Iec_Objects_Refill, 0);
  // Activating the window counts as operator activity and restarts the idle time from 30 to 0.
  EXPECT_EQ(program_->Operator_Idle_Minutes, 0);
}

// An empty colour means that no control window may open for the type.
struct ControlCase {
  const char* name;
  TObjectType type;
  std::optional<TControlColour> colour;
};

class ControlOpTest : public IecObjectsModelTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlOpTest, OpensTheControlWindowForIndicationsAndCommandsOfTheGivenRow) {
  // The type under test sits in the second row behind a fixed AI object, so a model that ignored
  // the given row would be caught.
  Set_Objects({Object(1, 1, TObjectType::AI, 1, 20, "First"), Object(2, 2, GetParam().type, 1, 21, "Second")});
  model->Fill();
  model->Control_op_at_row(1);
  if (!GetParam().colour) {
    EXPECT_TRUE(editors_.controls.empty());
    return;
  }
  ASSERT_EQ(editors_.controls.size(), 1u);
  // Row 1 counts from 0 and is therefore object 2; its id is handed over as text.
  EXPECT_EQ(editors_.controls[0], (TRecordingEditors::Control{"2", "Second", *GetParam().colour}));
}

// Indications open in blue, commands and set points in red. The other two types must open nothing.
INSTANTIATE_TEST_SUITE_P(IecObjects, ControlOpTest,
                         ::testing::Values(ControlCase{"AI", TObjectType::AI, std::nullopt},
                                           ControlCase{"B_PS", TObjectType::B_PS, std::nullopt},
                                           ControlCase{"BI", TObjectType::BI, TControlColour::Blue},
                                           ControlCase{"BI_NGI", TObjectType::BI_NGI, TControlColour::Blue},
                                           ControlCase{"BO_D_SE", TObjectType::BO_D_SE, TControlColour::Red},
                                           ControlCase{"AO", TObjectType::AO, TControlColour::Red}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IecObjectsModelTest, ResetButtonMarksEveryRowAndHidesTheObjectEditor) {
  Set_Objects({Object(1, 1, TObjectType::AI, 1, 20, "A"), Object(2, 2, TObjectType::AI, 1, 21, "B")});
  model->Fill();
  model->Mark_All_For_Reset();
  EXPECT_EQ(editors_.editor_hidden, 1);
  // The button writes the same "0" that an operator would type. No tick runs in this test, so only
  // the marks are checked, not the reset.
  EXPECT_EQ(model->Cell_Text(0, M::Col_Reset), "0");
  EXPECT_EQ(model->Cell_Text(1, M::Col_Reset), "0");
}

// The change-count reset on real tables: "0" in a row and a main-cycle
// tick rewrite MUUTUSI and NULLIMISE_AEG in Objektid.
class ChangeCountResetTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    using testing_support::Row;
    // Both counts are above zero and both reset times lie in the past, so a reset of either row is
    // visible in each of its two fields.
    const std::vector<Row> objects = {
        {{"MOOTMISE_ID", "100"}, {"TUUP", "AI"}, {"AT_KONTR", "1"}, {"AT_OBJ", "200"}, {"NIMI", "Voltage"},
         {"MUUTUSI", "7"}, {"NULLIMISE_AEG", "2023-12-01 08:00:00"}},
        {{"MOOTMISE_ID", "101"}, {"TUUP", "BI"}, {"AT_KONTR", "1"}, {"AT_OBJ", "100"}, {"NIMI", "Breaker"},
         {"MUUTUSI", "9"}, {"NULLIMISE_AEG", "2023-12-01 08:00:00"}}};
    const std::string text = testing_support::Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, {}) +
                             testing_support::Table_Section("Kanal", testing_support::Kanal_Columns, {}) +
                             testing_support::Table_Section("Kontr", testing_support::Kontr_Columns, {}) +
                             testing_support::Table_Section("Objektid", testing_support::Objektid_Columns, objects);
    std::string error;
    // The tables have to be on disk before the start below, which loads the two objects from them.
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;
    TCoreServices services = Recording_Services();
    services.Load_Configuration_Tables = [] { ASSERT_TRUE(Load_Configuration_Tables()); };
    Start(std::move(services));
    ASSERT_EQ(Object_Count, 2);
    TWindowServices s{*program_};
    model_ = std::make_shared<M>(s);
    // The connection must not keep the model alive: a test below drops model_ and expects the next
    // tick to reset nothing.
    Connect_Change_Counter_Reset(*program_, model_);
    model_->Fill();
  }

  // MUUTUSI and NULLIMISE_AEG of Objektid by MOOTMISE_ID.
  std::pair<double, double> Stored(int id) const {
    // Opened anew on each call, so the result is what the file holds at that moment, not what the
    // process image says.
    const auto t = platform::ParadoxTable::Open(Configuration_Folder(), "Objektid");
    const int row = t->Find_Key(id);
    // A missing value comes back as -1, which none of the expected counts can equal.
    return {t->Number(row, t->Column("MUUTUSI")).value_or(-1), t->Date_Time(row, t->Column("NULLIMISE_AEG")).value_or(-1)};
  }
  // Goes through setData with the edit role, the way a table view's cell editor hands over its
  // text.
  void Type_In_Reset_Cell(int row, const char* text) {
    ASSERT_TRUE(model_->setData(model_->index(row, M::Col_Reset), QString(text), Qt::EditRole));
  }

  std::shared_ptr<M> model_;
};

TEST_F(ChangeCountResetTest, ZeroAndATickResetTheCountInTheTableWhileTheWindowIsShown) {
  model_->Set_Visible(true);
  Type_In_Reset_Cell(1, "0");
  Tick();
  const double now = platform::To_DateTime(Local_Time());
  EXPECT_EQ(Stored(101).first, 0);
  // The tolerance is in days: 1e-8 of a day is a little under one millisecond.
  EXPECT_NEAR(Stored(101).second, now, 1e-8);
  EXPECT_EQ(Stored(100).first, 7);  // unmarked
  EXPECT_EQ(model_->Cell_Text(1, M::Col_Changes), "0");
  // The time of the reset takes the place of the "0", so the row is no longer marked and the next
  // tick has nothing to repeat.
  EXPECT_EQ(model_->Cell_Text(1, M::Col_Reset), QString::fromStdString(Log_Date_Time_Text(Local_Time())));
  const ImageLock lock = Lock_Image();
  // Looked up by id, so the check does not depend on the order of objects in the image.
  for (int32_t n = 1; n <= Object_Count; ++n)
    if (Object_At(n).Id == 101) {
      EXPECT_EQ(Object_At(n).Change_Count, 0);
    }
}

TEST_F(ChangeCountResetTest, NothingHappensWhileHiddenNorForAnythingButZero) {
  Type_In_Reset_Cell(0, "0");
  // The mark is compared as text: "00" is zero as a number but marks nothing, and it stays in the
  // cell as typed.
  Type_In_Reset_Cell(1, "00");
  Tick(2);
  EXPECT_EQ(Stored(100).first, 7);
  EXPECT_EQ(Stored(101).first, 9);
  EXPECT_EQ(model_->Cell_Text(0, M::Col_Reset), "0");  // waits for the window to be shown
  model_->Set_Visible(true);
  // The mark made while hidden is still valid and takes effect at the first tick after the window
  // is shown.
  Tick();
  EXPECT_EQ(Stored(100).first, 0);
  EXPECT_EQ(Stored(101).first, 9);
  EXPECT_EQ(model_->Cell_Text(1, M::Col_Reset), "00");
}

TEST_F(ChangeCountResetTest, AProgramThatOutlivesItsWindowResetsNothing) {
  model_->Set_Visible(true);
  Type_In_Reset_Cell(0, "0");
  // The row is marked and the window shown, so the missing model is the only thing that can
  // prevent the reset.
  model_.reset();
  Tick();
  EXPECT_EQ(Stored(100).first, 7);
}

}  // namespace
}  // namespace conc
