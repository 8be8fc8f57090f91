// The models of the load, IED pick and report control dialogs, headless:
// counts, the file list, files of one bare name from two places, the IED
// lists, typed references, Cancel, and the report control grid's rows.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/model/setup_data.h"
#include "setup/scl_import/brcb_dialog.h"
#include "setup/scl_import/ied_pick_dialog.h"
#include "setup/scl_import/scl_load_dialog.h"
#include "support/scl_test_data.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Drives the dialog models without widgets, by setting their fields and calling the handlers a
// view would call. The three models are bound to one configuration, so files opened through the
// load model add the IED filters and choices that the other two offer. A test usually opens files,
// names the device, calls FormShow to fill the lists, changes the selection and then confirms;
// Cancel is simply the confirming handler left out. The file name station.scd exists in two
// folders with different contents, which the name clash cases depend on.
class SclDialogs : public ::testing::Test {
 protected:
  SclDialogs() : data(TSetupDataParts{}) {
    // The archive folder stays empty until a clash case copies a file into it.
    for (const char* folder : {"start", "other", "archive"}) std::filesystem::create_directories(dir / folder);
    std::filesystem::copy_file(Data / "edition2.scd", dir / "start/station.scd");
    std::filesystem::copy_file(Data / "edition1.icd", dir / "start/e1.icd");
    // An edition 1 file under the other file's name: same bare name, different content.
    std::filesystem::copy_file(Data / "edition1.icd", dir / "other/station.scd");
    SclFolder() = (dir / "start").string();
    load.Bind(&data, &data.Iec61850, nullptr);
    pick.Bind(&data, &data.Iec61850, nullptr);
    brcb.Bind(&data);
  }
  ~SclDialogs() override { SclFolder().clear(); }
  std::string Path(const char* name) const { return (dir / name).string(); }
  // Answers the open dialog with `names` and presses the select button. The names are captured by
  // value, so the function stays usable after this returns; an empty list stands for Cancel.
  void Choose(std::vector<std::string> names) {
    load.iec61850Open = [names](std::string_view, std::string_view) { return names; };
    load.btnSelectClick();
  }
  void Import() {
    load.cbCreate = true;
    load.btnOKClick();
  }
  // The IED names in the order the pick dialog lists them; the default filter shows up as an empty
  // name.
  std::vector<std::string> Ied_Names() const {
    std::vector<std::string> names;
    for (const auto& item : pick.cbIEDItems) names.push_back(item.Name);
    return names;
  }

  // Members are destroyed in reverse order, so the models go before the configuration they are
  // bound to, and the directory goes last.
  testing_support::TempDir dir;
  TGWSetupData data;
  TFiec61850LoadForm load;
  TF61850IEDPick pick;
  TBRCBConf brcb;
};

// ------------------------------------------------------------ load dialog

TEST_F(SclDialogs, FileListStartsWithTheEmptyLineAndSelectsTheLastChosenFile) {
  load.FormShow();
  EXPECT_EQ(load.lbFileNames, std::vector<std::string>{""});
  EXPECT_EQ(load.lbFileNamesIndex, 0);
  Choose({Path("start/station.scd"), Path("start/e1.icd")});
  EXPECT_EQ(load.LastSelectedFile, Path("start/e1.icd"));
  EXPECT_EQ(load.lbFileNames, (std::vector<std::string>{"", "station.scd", "e1.icd"}));
  // Index 0 is the empty line, so the second of the two chosen files sits at 2.
  EXPECT_EQ(load.lbFileNamesIndex, 2);
  EXPECT_EQ(load.Memo1, (std::vector<std::string>{"1 Devices", "3 Objects"}));
  // Setting the index alone does not refresh the memo; the click handler does, so both are needed
  // where a user would click once.
  load.lbFileNamesIndex = 1;
  load.lbFileNamesClick();
  EXPECT_EQ(load.Memo1, (std::vector<std::string>{"3 Devices", "15 Objects"}));
  // Cancel in the open dialog: the list is filled all the same.
  Choose({});
  // The selection returns from 1 to 2, the place of the last file chosen earlier, because a
  // cancelled dialog does not change that file.
  EXPECT_EQ(load.lbFileNamesIndex, 2);
}

TEST_F(SclDialogs, EachIedOfALoadedFileGetsAFilter) {
  Choose({Path("start/station.scd")});
  std::vector<std::string> names;
  // Entry 0 is there before any file is loaded, so the first loaded file is number 1.
  for (const XmlFileFilter* filter : data.Iec61850.GetIEDList(1)) names.push_back(filter->IedName);
  // IED10 comes after IED2, so the list is not in plain alphabetical order.
  EXPECT_EQ(names, (std::vector<std::string>{"IED1", "IED2", "IED10"}));
}

struct ClashCase {
  const char* name;
  bool search_folder;  // the first copy is an archive's, not loaded before
};

// Runs the clash twice: once against a file opened through the dialog, once against a file that
// was only reachable through a search folder. Both must refuse the second file in the same words.
class SclNameClash : public SclDialogs, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(SclNameClash, SaysWhereTheFileOfThatNameIsLoadedFromAndMakesNoFilters) {
  // The full path the message has to name; the search folder case replaces it.
  std::string held = Path("start/station.scd");
  if (GetParam().search_folder) {
    std::filesystem::copy_file(Data / "edition2.scd", dir / "archive/station.scd");
    data.Iec61850.AddSearchFolder(Path("archive/"));
    held = Path("archive/station.scd");
  } else {
    Choose({held});
  }
  // The argument -1 asks for the filters of every file, so a filter made for the refused file
  // would show in this count.
  const size_t filters = data.Iec61850.GetIEDList(-1).size();
  Choose({Path("other/station.scd")});
  EXPECT_EQ(load.Memo1, std::vector<std::string>{"\"station.scd\" is already loaded from \"" + held + "\""});
  EXPECT_EQ(data.Iec61850.GetIEDList(-1).size(), filters);
}

INSTANTIATE_TEST_SUITE_P(Table, SclNameClash,
                         ::testing::Values(ClashCase{"loaded_from_elsewhere", false},
                                           ClashCase{"held_by_a_search_folder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SclDialogs, RefusedFileShowsItsMessageAndMakesNoFilters) {
  // The elements are never closed, so the text is not well-formed XML and the parser refuses it.
  dir.Write("start/broken.scd", "<SCL><IED name=\"X\">");
  const size_t filters = data.Iec61850.GetIEDList(-1).size();
  Choose({Path("start/broken.scd")});
  ASSERT_EQ(load.Memo1.size(), 1u);
  // Only the file name and the start of the position are compared; the parser's own wording is
  // left open.
  EXPECT_NE(load.Memo1[0].find("broken.scd: line"), std::string::npos) << load.Memo1[0];
  EXPECT_EQ(data.Iec61850.GetIEDList(-1).size(), filters);
}

TEST_F(SclDialogs, NameThatDoesNotExistChangesNothing) {
  // A marker text: it survives only if the missing file leaves the memo untouched.
  load.Memo1 = {"before"};
  Choose({Path("start/none.scd")});
  EXPECT_EQ(load.Memo1, std::vector<std::string>{"before"});
  // The one entry is the one that exists before any file is loaded.
  EXPECT_EQ(data.Iec61850.FileCount(), 1);
}

TEST(SclOpenFilter, EveryPatternMatchesEitherLetterCase) {
  // Each letter of a pattern becomes a pair in brackets, as icd becomes [iI][cC][dD], so that
  // STATION.ICD is also found where file names are case-sensitive. Qt separates the filters by two
  // semicolons.
  EXPECT_EQ(Qt_Name_Filters(TFiec61850LoadForm::OpenFilter),
            "ICD & SCD (*.[iI][cC][dD] *.[sS][cC][dD]);;XML (*.[xX][mM][lL]);;All (*)");
}

// ------------------------------------------------------------ IED pick

TEST_F(SclDialogs, IedPickShowsDashesBeforeFillingAndNoneListsEveryFilter) {
  EXPECT_EQ(pick.cbFileText, "-");
  EXPECT_EQ(pick.cbIEDText, "-");
  EXPECT_TRUE(pick.cbCreate);
  data.InsertDevicesSilent(nullptr, false, -1, 1);  // bound to the default filter
  Choose({Path("start/station.scd"), Path("start/e1.icd")});
  pick.SetDeviceIndex(0);
  pick.FormShow();
  EXPECT_EQ(pick.cbFileItems, (std::vector<std::string>{"None", "station.scd", "e1.icd"}));
  EXPECT_EQ(pick.cbFileIndex, 0);
  // With "None" as the file, every filter is offered: the default one with its empty name, three
  // of the first file and one of the second.
  EXPECT_EQ(Ied_Names(), (std::vector<std::string>{"", "IED1", "IED2", "IED10", "E1"}));
  EXPECT_EQ(pick.cbIEDIndex, 0);
  EXPECT_EQ(pick.Memo1, std::vector<std::string>{"0 objects"});
  pick.cbFileChange(1);
  EXPECT_EQ(Ied_Names(), (std::vector<std::string>{"IED1", "IED2", "IED10"}));
  // The device still has the default filter, which does not belong to this file, so nothing is
  // selected and the memo is empty.
  EXPECT_EQ(pick.cbIEDIndex, -1);
  EXPECT_TRUE(pick.Memo1.empty());
  // The index counts within the list now shown, where 1 is IED2; in the full list it would be
  // IED1.
  pick.cbIEDChange(1);
  EXPECT_EQ(pick.Memo1, std::vector<std::string>{"2 objects"});
}

TEST_F(SclDialogs, IedPickOkBindsTheChosenIedAndCreatesItsObjects) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  Choose({Path("start/station.scd")});
  pick.SetDeviceIndex(0);
  pick.FormShow();
  pick.cbFileChange(1);
  pick.cbIEDChange(1);
  pick.btnOKClick();
  ASSERT_EQ(device.XmlFilter->IedName, "IED2");
  // The first object belongs to the device itself; the other two are IED2's signals.
  EXPECT_EQ(device.ObjectCount(), 3);
  // The sync leaves a mark on each object: 1 for added, 2 for matched and 3 for gone from the
  // file. An object it has not touched has 0.
  EXPECT_EQ(device.Objects.Get(1)->GetMark(), 1);
  EXPECT_EQ(TF61850IEDPick::Cell_Text(device), "station.scd->IED2");
  // Shown again: the device's own file and IED are selected.
  pick.FormShow();
  EXPECT_EQ(pick.cbFileIndex, 1);
  EXPECT_EQ(pick.cbIEDIndex, 1);
}

TEST_F(SclDialogs, FileNamedOnlyByAReferenceOffersItsOtherIedsOnceLoadedThroughTheDialog) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  // Creates a filter for this one IED only; the others of the file stay unlisted until the file is
  // loaded through the dialog.
  device.SetXmlFilter(data.Iec61850.GetFilterByReference("station.scd->IED2"));
  pick.SetDeviceIndex(0);
  pick.FormShow();
  EXPECT_EQ(pick.cbFileIndex, 1);
  EXPECT_EQ(Ied_Names(), std::vector<std::string>{"IED2"});
  Choose({Path("start/station.scd")});
  pick.FormShow();
  // Loading keeps the existing filter and adds the missing ones after it, so IED2 stays first and
  // remains the selection.
  EXPECT_EQ(Ied_Names(), (std::vector<std::string>{"IED2", "IED1", "IED10"}));
  EXPECT_EQ(pick.cbIEDIndex, 0);
}

TEST_F(SclDialogs, IedPickSelectsTheDevicesOwnFilterBeforeAnotherOfTheSameName) {
  Choose({Path("start/e1.icd")});
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  // A filter with no file but the same IED name as the one from e1.icd, so the full list holds two
  // entries called E1.
  device.SetXmlFilter(data.Iec61850.GetFilter("", "E1"));
  pick.SetDeviceIndex(0);
  pick.FormShow();
  EXPECT_EQ(pick.cbFileIndex, 0);
  ASSERT_GE(pick.cbIEDIndex, 0);
  // Compared by pointer, since the name cannot tell the two entries apart. Picking the other one
  // would move the device to e1.icd on the next OK.
  EXPECT_EQ(pick.cbIEDItems[static_cast<size_t>(pick.cbIEDIndex)].Filter, device.XmlFilter);
  // A plain OK keeps the binding.
  pick.cbCreate = false;
  pick.btnOKClick();
  EXPECT_EQ(TF61850IEDPick::Cell_Text(device), "->E1");
}

TEST_F(SclDialogs, IedPickTakesATypedReference) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  pick.SetDeviceIndex(0);
  pick.FormShow();
  // A typed text may hold the whole reference, file and IED, although the list offers neither.
  pick.cbIEDEdit("e1.icd->E1");
  EXPECT_EQ(pick.cbIEDIndex, -1);
  pick.cbCreate = false;
  pick.btnOKClick();
  ASSERT_NE(device.XmlFilter, nullptr);
  EXPECT_EQ(TF61850IEDPick::Cell_Text(device), "e1.icd->E1");
  // With the box unticked OK only binds, so the device keeps its single first object.
  EXPECT_EQ(device.ObjectCount(), 1);
}

TEST_F(SclDialogs, IedPickCancelLeavesTheDeviceAsItWas) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  data.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
  Choose({Path("start/station.scd")});
  pick.SetDeviceIndex(0);
  pick.FormShow();
  // Index 2 of the full list is IED2, after the empty name and IED1; the choice lives in the model
  // only.
  pick.cbIEDChange(2);
  // Cancel: the view closes without btnOKClick.
  EXPECT_EQ(TF61850IEDPick::Cell_Text(device), "->");
  // The added object still has mark 0, so no sync ran.
  EXPECT_EQ(device.Objects.Get(1)->GetMark(), 0);
}

TEST_F(SclDialogs, IedPickOfTheDefaultFilterMarksEveryObjectButTheFirstGone) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  // Two objects are added behind the device's first one, giving indexes 0 to 2.
  data.InsertDeviceObjectsSilent(&device, nullptr, -1, 2);
  pick.SetDeviceIndex(0);
  pick.FormShow();
  pick.btnOKClick();
  EXPECT_EQ(device.Objects.Get(0)->GetMark(), 0);
  // The default filter has no signals, so neither added object finds a match.
  EXPECT_EQ(device.Objects.Get(1)->GetMark(), 3);
  EXPECT_EQ(device.Objects.Get(2)->GetMark(), 3);
}

// ------------------------------------------------------------ report controls

class SclBrcb : public SclDialogs {
 protected:
  // Appends a device, bound and configured, and shows it in the report control model. The fields
  // are filled before SetDevice because that call reads them into the model; a test that changes a
  // field later has to call SetDevice again.
  Device& Device_With(std::string_view controls, const char* reference = "station.scd->IED1") {
    Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
    device.SetXmlFilter(data.Iec61850.GetFilterByReference(reference));
    device.BrcbConf = controls;
    brcb.SetDevice(data.DeviceCount() - 1);
    brcb.FormShow();
    return device;
  }
  // Each grid row as one text, the header row included. The grid is stored by row and then column,
  // while SetCell takes the column first.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const auto& row : brcb.AdvStringGrid1) rows.push_back(row[0] + "|" + row[1] + "|" + row[2]);
    return rows;
  }
};

TEST_F(SclBrcb, OddLastLineIsLeftOutAndTheGridEndsInAnEntryRow) {
  // B2 has no data set line after it, so one pair remains.
  Device& device = Device_With("B1\r\nD1\r\nB2");
  device.CreateFirstDataset = 1;
  brcb.SetDevice(0);
  EXPECT_TRUE(brcb.CheckCreateFirst);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Nr|BRCB|DataSet", "1|B1|D1", "2||"}));
  // Button2Click gathers the complete rows, and Apply then writes them to the device.
  brcb.Button2Click();
  brcb.Apply();
  EXPECT_EQ(device.BrcbConf, "B1\r\nD1");
}

TEST_F(SclBrcb, FilledEntryRowAddsAnotherAndEmptyInnerRowsGoOnAClick) {
  Device_With("B1\r\nD1\r\nB2\r\nD2");
  brcb.SetCell(1, 3, "B3");
  brcb.AddEmptyRow();
  // Header, two pairs and the entry row: a row with only its first cell filled does not bring a
  // new one.
  EXPECT_EQ(brcb.AdvStringGrid1.size(), 4u);
  brcb.SetCell(2, 3, "D3");
  brcb.AddEmptyRow();
  EXPECT_EQ(Rows().back(), "4||");
  brcb.SetCell(1, 1, "");
  brcb.SetCell(2, 1, "");
  brcb.SetCell(1, 2, "");
  brcb.SetCell(2, 2, "");
  brcb.GridClick();
  // The remaining rows keep their numbers 3 and 4; removing rows does not renumber them.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Nr|BRCB|DataSet", "3|B3|D3", "4||"}));
}

TEST_F(SclBrcb, HalfRowsAreDroppedAndValuesStoredOnOneLine) {
  Device& device = Device_With("");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Nr|BRCB|DataSet", "1||"}));
  // A line break inside a value would add a line to the stored text and shift every later pair, so
  // it is stored as a space.
  brcb.SetCell(1, 1, "B1\nmore");
  brcb.SetCell(2, 1, "D1");
  brcb.AddEmptyRow();
  // The data set of this row stays empty, so the row must not reach the device.
  brcb.SetCell(1, 2, "B2");
  brcb.CheckCreateFirst = true;
  brcb.Button2Click();
  brcb.Apply();
  EXPECT_EQ(device.BrcbConf, "B1 more\r\nD1");
  EXPECT_EQ(device.CreateFirstDataset, 1);
}

TEST_F(SclBrcb, ChoicesAreTheDevicesIedsOnly) {
  Choose({Path("start/station.scd")});
  Device_With("", "station.scd->IED1");
  // The name that occurs twice is expected twice: the list does not drop repeats.
  EXPECT_EQ(brcb.BRCBChoices, (std::vector<std::string>{"IED1LD0/LLN0$BR$brcbA", "IED1LD0/LLN0$BR$brcbB",
                                                        "IED1LD0/GGIO2$BR$rc", "IED1LD0/GGIO2$BR$rc"}));
  // The leading empty choice lets a user blank a cell again, and accounts for the one extra entry
  // in the sizes below.
  EXPECT_EQ(brcb.AdvStringGrid1GetEditorType(1, 1).front(), "");
  EXPECT_EQ(brcb.AdvStringGrid1GetEditorType(1, 1).size(), brcb.BRCBChoices.size() + 1);
  EXPECT_EQ(brcb.AdvStringGrid1GetEditorType(2, 1).size(), brcb.DataSetChoices.size() + 1);
  // Column 0 holds the row numbers and row 0 the headings, so neither offers choices.
  EXPECT_TRUE(brcb.AdvStringGrid1GetEditorType(0, 1).empty());
  EXPECT_TRUE(brcb.AdvStringGrid1GetEditorType(1, 0).empty());
  // IED10 begins with the letters of IED1, so a comparison by bare prefix would mix the two up.
  for (const std::string& choice : brcb.DataSetChoices) EXPECT_EQ(choice.find("IED10"), std::string::npos);
}

}  // namespace
}  // namespace setup
