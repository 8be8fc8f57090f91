/*
 * Checks the lookup of hint texts in an XML file by element path. A path is split into names and
 * followed from the root's children downwards; an element with a sameAs attribute passes the
 * lookup on to another path. Whatever yields no text, from a missing file to a reference that
 * leads back to itself, answers "No info". Tests that need a file write it before they build the
 * TXMLHints object, since the constructor reads it.
 */
#include "setup/model/xml_hints.h"

#include <gtest/gtest.h>

#include "setup/model/setup_log.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using ::testing_support::TempDir;  // not setup::testing_support (setup_fixture.h)

// The declaration must start right after the opening parenthesis, because XML allows nothing
// before it. Chain reaches its text in two steps, Baud and then Speed, and its sameAs separates
// the names with a blank instead of a slash.
constexpr std::string_view kHints = R"(<?xml version="1.0" encoding="UTF-8"?>
<zupHint>
  <Port>
    <Protocol>The protocol the port speaks.</Protocol>
    <Baud sameAs="Port/Speed"/>
    <Speed>Line speed in bit/s.</Speed>
    <Empty></Empty>
    <Chain sameAs="Port Baud"/>
    <Dangling sameAs="Port/Nothing"/>
  </Port>
  <Loop>
    <A sameAs="Loop/B"/>
    <B sameAs="Loop/A"/>
    <Self sameAs="/Loop/Self/"/>
  </Loop>
  <Port><Second>Only the first Port is read.</Second></Port>
</zupHint>
)";

struct HintCase {
  const char* name;
  const char* path;
  const char* hint;
};

class XmlHints : public testing::TestWithParam<HintCase> {};

TEST_P(XmlHints, AnswersTheTextTheSameAsTargetOrNoInfo) {
  TempDir dir;
  dir.Write("zupHint.xml", kHints);
  const TXMLHints hints((dir / "zupHint.xml").string());
  EXPECT_EQ(hints.GetHint(GetParam().path), GetParam().hint);
}

// The first field becomes part of the test name, so it may hold only letters, digits and
// underscores. Loop/A and Loop/Self would never end if the lookup followed sameAs without limit.
INSTANTIATE_TEST_SUITE_P(Table, XmlHints,
                         testing::Values(HintCase{"text", "Port/Protocol", "The protocol the port speaks."},
                                         HintCase{"blanks_and_empty_parts", " /Port//Protocol ",
                                                  "The protocol the port speaks."},
                                         HintCase{"same_as", "Port/Baud", "Line speed in bit/s."},
                                         HintCase{"same_as_chain", "Port/Chain", "Line speed in bit/s."},
                                         HintCase{"same_as_to_nothing", "Port/Dangling", "No info"},
                                         HintCase{"missing_element", "Port/Parity", "No info"},
                                         HintCase{"empty_text", "Port/Empty", "No info"},
                                         HintCase{"empty_path", "", "No info"},
                                         HintCase{"only_separators", "//", "No info"},
                                         HintCase{"cycle", "Loop/A", "No info"},
                                         HintCase{"self_reference", "Loop/Self", "No info"},
                                         HintCase{"first_of_equal_names", "Port/Second", "No info"},
                                         HintCase{"letter_case_counts", "port/protocol", "No info"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlHintsFile, MissingFileAnswersNoInfo) {
  TempDir dir;
  const TXMLHints hints((dir / "zupHint.xml").string());
  EXPECT_EQ(hints.GetHint("Port/Protocol"), "No info");
}

TEST(XmlHintsFile, MalformedFileAnswersNoInfoAndIsLogged) {
  TempDir dir;
  dir.Write("zupHint.xml", "<zupHint><Port><Protocol>x</Port>");
  std::vector<std::string> warnings;
  // The sink writes into a local vector, so it is taken out again before the vector goes; the
  // constructor call in between is what reports the broken file.
  SetupLog().SetSink([&](std::string_view category, int level, std::string_view text) {
    if (category == "Hints" && level == LogWarning) warnings.emplace_back(text);
  });
  const TXMLHints hints((dir / "zupHint.xml").string());
  SetupLog().SetSink({});
  EXPECT_EQ(hints.GetHint("Port/Protocol"), "No info");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("zupHint.xml"), std::string::npos);
}

TEST(XmlHintsFile, RootWithoutChildrenAnswersNoInfo) {
  TempDir dir;
  dir.Write("zupHint.xml", "<zupHint>root text</zupHint>");
  const TXMLHints hints((dir / "zupHint.xml").string());
  // The root is not part of a path, so its own name finds nothing.
  EXPECT_EQ(hints.GetHint("zupHint"), "No info");
  EXPECT_EQ(hints.GetHint("/"), "No info");
}

TEST(XmlHintsFile, ProgramHintsAreOneObject) { EXPECT_EQ(&SetupHints(), &SetupHints()); }

}  // namespace
}  // namespace setup
