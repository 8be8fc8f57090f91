// The registry of a configuration's SCL files: references to filters and
// back, search folders, files that are missing or appear later, and files
// rewritten on disk.

#include "setup/model/scl/scl_registry.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/model/setup_constants.h"
#include "support/scl_test_data.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Runs a registry against real files in a temporary folder and checks which file and IED a
// reference resolves to, what its filter then reads, and whether the same filter survives when a
// file is missing, refused or rewritten. The fixture lays out copies of two sample files and
// points the shared SclFolder() at "start", so a bare name such as "a.icd" is found there. Filters
// are compared by pointer, because asking for a reference again must give back the object already
// handed out. File 0 is a placeholder without a document, so loaded files count from 1.
class SclRegistry : public ::testing::Test {
 protected:
  SclRegistry() {
    std::filesystem::create_directories(dir / "start");
    std::filesystem::create_directories(dir / "other");
    std::filesystem::create_directories(dir / "archive/Zup/files/61850");
    std::filesystem::copy_file(Data / "edition1.icd", dir / "start/a.icd");
    std::filesystem::copy_file(Data / "edition2.scd", dir / "start/b.scd");
    std::filesystem::copy_file(Data / "edition2.scd", dir / "start/c.scd");
    // Same name as start/b.scd but the other sample's content, so a test can tell by the signals
    // which b.scd was read.
    std::filesystem::copy_file(Data / "edition1.icd", dir / "other/b.scd");
    std::filesystem::copy_file(Data / "edition2.scd", dir / "archive/Zup/files/61850/b.scd");
    // Members are built before this body runs, so the registry already exists when the folder is
    // set.
    SclFolder() = (dir / "start").string();
  }
  // The folder is shared state outside the fixture; left set, it would point later tests at a
  // deleted directory.
  ~SclRegistry() override { SclFolder().clear(); }
  std::string Path(const char* name) const { return (dir / name).string(); }

  testing_support::TempDir dir;
  T61850Manager registry;
};

TEST_F(SclRegistry, FreshRegistryHoldsOnlyThePlaceholder) {
  EXPECT_EQ(registry.FileCount(), 1);
  EXPECT_EQ(registry.GetFileNames(), std::vector<std::string>{""});
  ASSERT_NE(registry.GetFile(0), nullptr);
  EXPECT_FALSE(registry.GetFile(0)->HasDocument());
  EXPECT_EQ(registry.GetFile(1), nullptr);
  EXPECT_TRUE(registry.GetIEDList(0).empty());
}

// One row of the reference table; the references in "before" load files first, for rows whose
// result depends on what is already loaded.
struct ReferenceCase {
  const char* name;
  std::vector<std::string> before;  // references asked first
  std::string reference;
  std::string file;  // the filter's full name; "" for the placeholder
  std::string ied;
  std::string written;  // the reference written back with bare names
};

class SclReference : public SclRegistry, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(SclReference, GivesTheFilterOfFileAndIed) {
  const ReferenceCase& c = GetParam();
  for (const std::string& before : c.before) registry.GetFilterByReference(before);
  XmlFileFilter* filter = registry.GetFilterByReference(c.reference);
  ASSERT_NE(filter, nullptr);
  // The placeholder's full name is empty, while Path("") would give the temporary folder itself.
  EXPECT_EQ(filter->GetFullName(), c.file.empty() ? "" : Path(c.file.c_str()));
  EXPECT_EQ(filter->IedName, c.ied);
  EXPECT_EQ(filter->Reference(true), c.written);
  EXPECT_EQ(registry.GetFilterByReference(c.reference), filter);
}

// b.scd and c.scd are identical copies, so "IED1" alone fits both and the one loaded last, c.scd,
// wins. "C:\x\a.icd" doesn't exist here and is matched by its bare name to the a.icd already
// loaded.
INSTANTIATE_TEST_SUITE_P(
    Table, SclReference,
    ::testing::Values(
        ReferenceCase{"arrow_alone", {}, "->", "", "", "->"},
        ReferenceCase{"empty", {}, "", "", "", "->"},
        ReferenceCase{"file_and_ied", {}, "a.icd->E1", "start/a.icd", "E1", "a.icd->E1"},
        ReferenceCase{"bare_name_finds_the_loaded_file", {"a.icd->E1"}, "C:\\x\\a.icd->E1", "start/a.icd", "E1",
                      "a.icd->E1"},
        ReferenceCase{"ied_alone_takes_the_last_file_listing_it", {"b.scd->IED2", "c.scd->IED2"}, "IED1",
                      "start/c.scd", "IED1", "c.scd->IED1"},
        ReferenceCase{"ied_alone_in_any_letter_case_as_the_file_writes_it", {"b.scd->IED2"}, "->ied1",
                      "start/b.scd", "IED1", "b.scd->IED1"},
        ReferenceCase{"unknown_ied_alone_keeps_its_name", {}, "IED77", "", "IED77", "->IED77"},
        ReferenceCase{"third_part_ignored", {}, "a.icd->E1->more", "start/a.icd", "E1", "a.icd->E1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SclRegistry, SameReferenceLoadsTheFileOnce) {
  XmlFileFilter* first = registry.GetFilterByReference("a.icd->E1");
  EXPECT_EQ(registry.GetFilterByReference("a.icd->E1"), first);
  // The placeholder and a.icd; the second request added nothing.
  EXPECT_EQ(registry.FileCount(), 2);
  EXPECT_EQ(registry.GetFileNames(), (std::vector<std::string>{"", "a.icd"}));
  EXPECT_EQ(first->GetIEDDescription(), "Meter  and relay");
  EXPECT_EQ(first->GetSignals().size(), 3u);
}

TEST_F(SclRegistry, ArchiveCopyWinsOverTheNamedFile) {
  registry.ClearSearchFolders();
  registry.AddSearchFolder(Path("archive/Zup/files/"));
  registry.AddSearchFolder(Path("archive/Zup/files/61850/"));
  // The path names an existing file, yet the copy in the search folder is taken; the 13 signals
  // confirm that its content was read too.
  XmlFileFilter* filter = registry.GetFilterByReference(Path("other/b.scd") + "->IED1");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->GetFullName(), Path("archive/Zup/files/61850/b.scd"));
  EXPECT_EQ(filter->GetSignals().size(), 13u);
}

TEST_F(SclRegistry, OneIedsReportControlsOnly) {
  XmlFileFilter* ied1 = registry.GetFilterByReference("b.scd->IED1");
  // rfind with position 0 tests whether the text starts with the prefix.
  for (const std::string& reference : ied1->GetBRCBList()) EXPECT_EQ(reference.rfind("IED1LD0/", 0), 0u) << reference;
  for (const std::string& reference : ied1->GetDataSetList()) EXPECT_EQ(reference.rfind("IED1LD0/", 0), 0u) << reference;
  // An empty IED part stands for the whole file, so the report controls aren't narrowed to one
  // IED.
  EXPECT_EQ(registry.GetFilterByReference("b.scd->")->GetBRCBList().size(), 5u);
}

TEST_F(SclRegistry, SignalListLinesAreValuesOfTheFiltersIed) {
  XmlFileFilter* ied2 = registry.GetFilterByReference("b.scd->IED2");
  const std::vector<XmlSignalLine> lines = ied2->GetSignalList(ObjTypeDO);
  // Another filter asking the same file must not touch what was handed out.
  registry.GetFilterByReference("b.scd->IED1")->GetSignalList(ObjTypeDO);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Reference, "IED2CTRL/GGIO1$CO$SPCSO1");
  // Without a document the list isn't empty but holds a line with a message, which is why front()
  // can be used.
  EXPECT_EQ(registry.GetFilter()->GetSignalList(ObjTypeDI).front().Reference, "No XML loaded!!");
}

TEST_F(SclRegistry, MissingFileKeepsTheBindingAndIsReadOnceItAppears) {
  XmlFileFilter* filter = registry.GetFilterByReference("late.icd->E1");
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->IsUnresolved());
  EXPECT_EQ(filter->Reference(true), "late.icd->E1");
  // No path has been found yet, so the form without bare names also gives the name as it was asked
  // for.
  EXPECT_EQ(filter->Reference(false), "late.icd->E1");
  EXPECT_TRUE(filter->GetSignals().empty());
  EXPECT_EQ(registry.GetFilterByReference("late.icd->E1"), filter);

  std::filesystem::copy_file(Data / "edition1.icd", dir / "start/late.icd");
  // Asking again is enough to read the file that has appeared; the filter held since before is
  // filled in place.
  EXPECT_EQ(registry.GetFilterByReference("late.icd->E1"), filter);
  EXPECT_FALSE(filter->IsUnresolved());
  EXPECT_EQ(filter->GetIEDDescription(), "Meter  and relay");
  EXPECT_EQ(filter->GetSignals().size(), 3u);
}

TEST_F(SclRegistry, RefusedFileKeepsTheBindingUnresolved) {
  dir.Write("start/broken.icd", "<SCL><IED name=\"E1\">");
  XmlFileFilter* filter = registry.GetFilterByReference("broken.icd->E1");
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->IsUnresolved());
  EXPECT_EQ(filter->Reference(true), "broken.icd->E1");
  EXPECT_NE(filter->File->GetLoadError().find("line 1"), std::string::npos);
}

TEST_F(SclRegistry, ReloadChangedFilesReadsARewrittenFileIntoTheSameFilters) {
  XmlFileFilter* filter = registry.GetFilterByReference("a.icd->IED2");
  // The first a.icd has no IED2: the file loads, but the filter finds no element and no signals
  // until the rewrite brings that IED.
  EXPECT_TRUE(filter->GetSignals().empty());
  EXPECT_FALSE(filter->GetIED());
  EXPECT_EQ(registry.ReloadChangedFiles(), 0);
  // copy_file reports an error when the target exists unless told to overwrite.
  std::filesystem::copy_file(Data / "edition2.scd", dir / "start/a.icd",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(registry.ReloadChangedFiles(), 1);
  EXPECT_EQ(registry.GetFilterByReference("a.icd->IED2"), filter);
  EXPECT_EQ(filter->GetSignals().size(), 2u);
  EXPECT_EQ(filter->GetIEDDescription(), "Two access points");
  EXPECT_EQ(filter->GetAddress().GetIpText(), "10.0.0.2");
}

TEST_F(SclRegistry, IedListOfThePlaceholderHoldsTheDefaultAndIedOnlyFilters) {
  XmlFileFilter* fallback = registry.GetFilter();
  // No loaded file lists this IED, so its filter is kept under the placeholder, after the default
  // one.
  XmlFileFilter* ied_only = registry.GetFilterByReference("NOWHERE");
  registry.GetFilterByReference("a.icd->E1");
  EXPECT_EQ(registry.GetIEDList(0), (std::vector<XmlFileFilter*>{fallback, ied_only}));
  EXPECT_EQ(registry.GetIEDList(1).size(), 1u);
  // Index 9 is past the last file and gives the filters of all files: two of the placeholder and
  // one of a.icd.
  EXPECT_EQ(registry.GetIEDList(9).size(), 3u);
}

}  // namespace
}  // namespace setup
