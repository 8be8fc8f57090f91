#include "platform/xml_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;

struct RefusedCase {
  const char* name;
  std::string text;
  const char* error_part;
};

class XmlLoadRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(XmlLoadRefuses, WithAReasonAndNoDocument) {
  Xml_Load_Limits limits;
  limits.max_bytes = 4096;
  limits.max_depth = 8;
  const Xml_Load_Result result = Load_Xml_Text(GetParam().text, pugi::parse_default, limits);
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find(GetParam().error_part), std::string::npos) << result.error;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlLoadRefuses,
    testing::Values(
        RefusedCase{"too_long", "<r>" + std::string(5000, 'x') + "</r>", "more than the 4096"},
        RefusedCase{"latin1_byte", "<r>\n caf\xE9</r>", "line 2, column 5: bytes that are not UTF-8"},
        RefusedCase{"overlong_utf8", "<r>\xC0\xAF</r>", "not UTF-8"},
        RefusedCase{"surrogate", "<r>\xED\xA0\x80</r>", "not UTF-8"},
        RefusedCase{"control_character", "<r>\x01</r>", "control character"},
        RefusedCase{"noncharacter", "<r>\xEF\xBF\xBF</r>", "does not allow"},
        RefusedCase{"other_encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", "iso-8859-1"},
        RefusedCase{"document_type", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;</r>",
                    "document type"},
        RefusedCase{"too_deep", Nested(9), "deeper than 8"},
        RefusedCase{"not_well_formed", "<r>\n<a></b></r>", "line 2"},
        RefusedCase{"empty", "", "line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlLoad, AcceptsUtf8WithMarkDeclarationAndTheDepthLimit) {
  Xml_Load_Limits limits;
  limits.max_depth = 8;
  const Xml_Load_Result nested = Load_Xml_Text(Nested(8), pugi::parse_default, limits);
  EXPECT_TRUE(nested) << nested.error;
  const Xml_Load_Result marked =
      Load_Xml_Text("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r a=\"Ülem\">väärtus</r>");
  ASSERT_TRUE(marked) << marked.error;
  EXPECT_STREQ(marked.document->document_element().attribute("a").value(), "Ülem");
  EXPECT_STREQ(marked.document->document_element().text().get(), "väärtus");
}

// What we accept and refuse, xmllint (libxml2) accepts and refuses too.
TEST(XmlLoad, AgreesWithXmllintOnWellFormedness) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> documents{
      {"good.xml", "<?xml version=\"1.0\"?>\n<hints><a sameAs=\"b\"/><b>text</b></hints>\n"},
      {"latin1.xml", "<r>caf\xE9</r>"},
      {"unclosed.xml", "<r><a></r>"},
      {"control.xml", "<r>\x02</r>"}};
  for (const auto& [name, text] : documents) {
    dir.Write(name, text);
    const std::string command = "xmllint --noout --nonet '" + (dir / name).string() + "' 2>/dev/null";
    const bool xmllint_accepts = std::system(command.c_str()) == 0;
    EXPECT_EQ(static_cast<bool>(Load_Xml_File(dir / name)), xmllint_accepts) << name;
  }
}

TEST(XmlLoad, FileMustBeARegularFileWithinTheLimit) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_NE(Load_Xml_File(dir / "fifo").error.find("not a regular file"), std::string::npos);
  EXPECT_NE(Load_Xml_File(dir / "missing.xml").error.find("missing.xml"), std::string::npos);
  dir.Write("big.xml", "<r>" + std::string(100, ' ') + "</r>");
  Xml_Load_Limits limits;
  limits.max_bytes = 50;
  EXPECT_NE(Load_Xml_File(dir / "big.xml", pugi::parse_default, limits).error.find("more than the 50"),
            std::string::npos);
}

}  // namespace
}  // namespace platform
