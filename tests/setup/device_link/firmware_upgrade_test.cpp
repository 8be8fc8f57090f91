// The firmware package's listing ("7zz l -slt") as the update reads it
// before anything is unpacked.
#include <gtest/gtest.h>

#include <string>

#include "setup/device_link/firmware_upgrade.h"

namespace setup {
namespace {

// The archive describes itself with a "Path" line of its own, p.7z, above the dashed line. A
// reader that did not wait for that line would take p.7z for an entry outside gwupd.
std::string Listing(const std::string& entries) {
  return "\n7-Zip (z) 26.02 (x64)\n\nListing archive: p.7z\n\n--\nPath = p.7z\nType = 7z\n\n----------\n" + entries;
}

// The attributes hold the Windows letters and then, if present, the Unix mode, whose first letter
// tells the kind: d folder, - file, l link, p pipe.
std::string Entry(const std::string& path, const std::string& attributes) {
  return "Path = " + path + "\nSize = 0\nAttributes = " + attributes + "\nCRC = \n\n";
}

// An empty refusal means that the listing is accepted; otherwise the message must match exactly,
// with the name of the offending entry.
struct ListingCase {
  const char* name;
  std::string listing;
  std::string refusal;
};

class PackageListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(PackageListing, AcceptsOnlyFilesAndFoldersUnderGwupd) {
  EXPECT_EQ(CheckPackageListing(GetParam().listing).Message, GetParam().refusal);
}

// The refused cases place the bad entry alone or behind a good folder, so one good entry does not
// excuse the rest. "gwupdx/a" shows that a common prefix is not enough: the whole first folder
// name must be gwupd. Windows letters without a mode, CRLF line ends and an entry lacking
// attributes are all accepted.
INSTANTIATE_TEST_SUITE_P(
    Recorded, PackageListing,
    ::testing::Values(
        ListingCase{"tree_with_dot_file",
                    Listing(Entry("gwupd", "D drwxr-xr-x") + Entry("gwupd/sub", "D drwxr-xr-x") +
                            Entry("gwupd/.dot", "A -rw-r--r--") + Entry("gwupd/sub/c", "A -rw-r--r--")),
                    ""},
        ListingCase{"windows_attributes", Listing(Entry("gwupd", "D") + Entry("gwupd/a.txt", "A")), ""},
        ListingCase{"crlf_lines", "--\r\nPath = x.7z\r\n----------\r\nPath = gwupd/a\r\nAttributes = A -rw-r--r--\r\n", ""},
        ListingCase{"link", Listing(Entry("gwupd", "D drwxr-xr-x") + Entry("gwupd/link", "A lrwxrwxrwx")),
                    "link gwupd/link"},
        ListingCase{"fifo", Listing(Entry("gwupd/p", "A prw-r--r--")), "special file gwupd/p"},
        ListingCase{"absolute", Listing(Entry("/tmp/x/gwupd/a.txt", "A -rw-r--r--")),
                    "absolute name /tmp/x/gwupd/a.txt"},
        ListingCase{"dot_dot", Listing(Entry("gwupd/../../etc/x", "A -rw-r--r--")),
                    "name with \"..\": gwupd/../../etc/x"},
        ListingCase{"outside", Listing(Entry("gwupd", "D drwxr-xr-x") + Entry("other.txt", "A -rw-r--r--")),
                    "entry outside the top folder gwupd: other.txt"},
        ListingCase{"similar_top_folder", Listing(Entry("gwupdx/a", "A -rw-r--r--")),
                    "entry outside the top folder gwupd: gwupdx/a"},
        ListingCase{"empty_name", Listing(Entry("", "A -rw-r--r--")), "an entry without a name"},
        ListingCase{"no_entries", Listing(""), "no top folder gwupd"},
        ListingCase{"not_a_listing", "Open ERROR: Cannot open the file as [7z] archive\n", "no 7-Zip archive"},
        ListingCase{"path_without_attributes", Listing("Path = gwupd/a\n"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
