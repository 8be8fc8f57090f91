// The outline of an SCL file read from its text against the one read from
// the parsed document: every text the text reader takes, the checked load
// takes too, and both give the same tree. What it leaves (namespaces,
// document types, processing instructions, entities beyond the five,
// broken documents) the file reader parses as before.

#include "setup/model/scl/scl_outline.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/xml_load.h"
#include "setup/model/scl/scl_file.h"
#include "setup/model/scl/scl_nodes.h"
#include "support/scl_generator.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// The outline of the parsed text, as the file reader makes it; false when
// the load refuses it.
bool Parsed_Outline(const std::string& text, SclOutline& outline) {
  platform::Xml_Load_Limits limits;
  limits.max_depth = platform::Xml_No_Depth_Limit;
  platform::Xml_Load_Result loaded = platform::Load_Xml_Text(text, pugi::parse_default, limits);
  if (!loaded) return false;
  if (!Scl_Names_Are_Plain(text)) Normalize_Scl_Names(*loaded.document);
  Outline_Scl_Document(*loaded.document, outline);
  return true;
}

// The text reader as the file reader runs it.
bool Text_Outline(const std::string& text, SclOutline& outline) {
  return Outline_Scl_Text(text, !Scl_Names_Are_Plain(text), outline);
}

// Both readers on a text the text reader takes: the same tree.
void Expect_Same_Outline(const std::string& text) {
  SclOutline from_text;
  ASSERT_TRUE(Text_Outline(text, from_text)) << text;
  SclOutline from_document;
  ASSERT_TRUE(Parsed_Outline(text, from_document)) << text;
  EXPECT_TRUE(from_text.Same_Tree(from_document)) << text;
}

struct TextCase {
  const char* name;
  std::string text;
  bool taken;
};

const std::string IedOpen = R"(<IED name="E1"><AccessPoint name="S1"><Server><LDevice inst="LD0">)";
const std::string IedClose = "</LDevice></Server></AccessPoint></IED>";

std::vector<TextCase> Cases() {
  return {
      {"declaration_comments_and_blank_lines",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- made by hand -->\r\n<SCL>\r\n" + IedOpen +
           "<LN0 lnClass=\"LLN0\" inst=\"\"/>" + IedClose + "</SCL>\r\n<!-- end -->\r\n",
       true},
      {"entities_tabs_and_line_ends_in_values",
       "<SCL>" + IedOpen +
           "<LN lnClass=\"GGIO\" inst='1' lnType=\"a&amp;b\"><DOI name=\"Ind1\" "
           "desc=\"Door\r\n&lt;open&gt;\t&quot;&apos;\"/></LN>" +
           IedClose + "</SCL>",
       true},
      {"quotes_and_markup_signs_inside_values",
       "<SCL>" + IedOpen + "<LN lnClass=\"GG'IO\" inst='\"1\"' prefix=\"a>b\"/>" + IedClose + "</SCL>", true},
      {"texts_cdata_and_comments_between",
       "<SCL><Communication><SubNetwork><ConnectedAP iedName=\"E1\"><Address>"
       "<P type=\"IP\">  <!-- first --> 10.0.0.1 </P>"
       "<P type=\"IP\"><![CDATA[10.0.&0.2\r\n]]></P>"
       "<P type=\"IP\">\r\n</P><P type=\"IP\">a&amp;b\r\nc<!-- x -->d</P><P type=\"IP\"><x/>after</P>"
       "</Address></ConnectedAP></SubNetwork></Communication></SCL>",
       true},
      {"subtrees_passed_over",
       "<SCL><Substation name=\"S\"><VoltageLevel><Bay><LNode lnClass=\"XCBR\"/></Bay></VoltageLevel></Substation>" +
           IedOpen +
           "<LN lnClass=\"GGIO\" inst=\"1\"><DOI name=\"Ind1\"><DAI name=\"stVal\"><Val>true</Val></DAI></DOI>"
           "<Private type=\"x\"><IED name=\"hidden\"/></Private></LN>" +
           IedClose + "</SCL>",
       true},
      {"prefixed_attributes_as_written",
       "<SCL xmlns=\"http://www.iec.ch/61850/2003/SCL\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:schemaLocation=\"x\"><IED name=\"E1\" xsi:type=\"t\"/></SCL>",
       true},
      {"self_closing_root", "<SCL/>", true},
      {"blank_before_end_of_tags", "<SCL ><IED name=\"E1\" ></IED ></SCL >", true},
      {"prefixed_elements_and_foreign_ones",
       "<scl:SCL xmlns:scl=\"http://www.iec.ch/61850/2003/SCL\" xmlns:v=\"urn:v\"><scl:IED name=\"A\"/><v:IED "
       "name=\"B\"/>"
       "<IED name=\"C\"/><x:IED name=\"D\"/><IED xmlns=\"urn:other\" name=\"E\"><AccessPoint/></IED>"
       "<scl:IED xmlns:scl=\"urn:v\" name=\"F\"/><v:IED xmlns:v=\"http://www.iec.ch/61850/2003/SCL\" "
       "name=\"G\"/></scl:SCL>",
       true},
      {"foreign_default_namespace", "<SCL xmlns=\"urn:other\"><IED name=\"A\"/></SCL>", true},
      // The document element "SCL" says which namespace the file's SCL is
      // in; elements of any other stay foreign, as does another root.
      {"namespace_of_the_document_element",
       "<SCL xmlns=\"http://www.iec.ch/61850/2006/SCL\" xmlns:t=\"http://www.iec.ch/61850/2006/SCL\"><IED "
       "name=\"A\"/><t:IED name=\"B\"/><IED xmlns=\"urn:other\" name=\"C\"/><IED xmlns=\"\" name=\"D\"/>"
       "<x:IED xmlns:x=\"urn:x\" name=\"E\"/></SCL>",
       true},
      {"namespace_of_another_document_element", "<Other xmlns=\"urn:other\"><IED name=\"A\"/></Other>", true},
      {"namespace_of_a_prefixed_document_element",
       "<t:SCL xmlns:t=\"urn:other\"><t:IED name=\"A\"/><IED name=\"B\"/></t:SCL>", true},
      {"prefixed_name_in_a_comment_only", "<SCL><!-- <v:IED/> --><IED name=\"A\"/></SCL>", true},
      {"document_type", "<!DOCTYPE SCL []><SCL/>", false},
      {"processing_instruction", "<SCL><?tool data?></SCL>", false},
      {"declaration_not_first", " <?xml version=\"1.0\"?><SCL/>", false},
      {"other_encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><SCL/>", false},
      // The load takes the first "encoding" of the declaration for its name.
      {"encoding_inside_another_name", "<?xml versionencoding=\"UTF-7\" encoding=\"UTF-8\"?><SCL/>", false},
      {"declaration_end_inside_a_value", "<?xml version=\"1?>\" encoding=\"UTF-7\"?><SCL/>", false},
      {"character_references",
       "<SCL><IED name=\"&#65;&#x42;&#xe4;&#8364;&#x1F600;&#10;&#0000065;\"><P>&#x41;&#13;&#10;</P></IED></SCL>", true},
      {"reference_to_nul", "<SCL><IED name=\"&#0;\"/></SCL>", false},
      {"reference_to_a_surrogate", "<SCL><IED name=\"&#xD800;\"/></SCL>", false},
      {"reference_with_capital_x", "<SCL><IED name=\"&#X41;\"/></SCL>", false},
      {"reference_without_digits", "<SCL><IED name=\"&#x;\"/></SCL>", false},
      {"reference_of_many_digits", "<SCL><IED name=\"&#00000065;\"/></SCL>", false},
      {"unknown_entity", "<SCL><IED name=\"&nbsp;\"/></SCL>", false},
      {"unknown_entity_in_a_passed_over_text", "<SCL><Private>&nbsp;</Private></SCL>", false},
      {"lt_in_value", "<SCL><IED name=\"a<b\"/></SCL>", false},
      {"two_roots", "<SCL/><SCL/>", false},
      {"text_after_root", "<SCL/>x", false},
      {"mismatched_end", "<SCL><IED></IDE></SCL>", false},
      {"unclosed", "<SCL><IED>", false},
      {"unquoted_value", "<SCL><IED name=E1/></SCL>", false},
      {"no_blank_between_attributes", "<SCL><IED name=\"E1\"type=\"x\"/></SCL>", false},
      {"unclosed_comment", "<SCL><!-- x </SCL>", false},
      {"unclosed_cdata", "<SCL><P><![CDATA[x</P></SCL>", false},
      {"empty", "", false},
      // What the load refuses before it parses: the reader's scans stop at
      // a NUL, and its names and values are taken as they are.
      {"nul_in_a_text", std::string("<SCL><P>a\0b</P></SCL>", 21), false},
      {"nul_in_a_value", std::string("<SCL><IED name=\"a\0\"/></SCL>", 27), false},
      {"control_character_in_a_value", "<SCL><IED name=\"a\x01\"/></SCL>", false},
      {"invalid_utf8_in_a_name", "<SCL><IED na\xFFme=\"A\"/></SCL>", false},
  };
}

class SclOutlineTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(SclOutlineTexts, TakenTextsReadAsTheirParse) {
  const TextCase& c = GetParam();
  SclOutline outline;
  EXPECT_EQ(Text_Outline(c.text, outline), c.taken);
  if (c.taken) {
    Expect_Same_Outline(c.text);
  } else {
    EXPECT_EQ(outline.Size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, SclOutlineTexts, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SclOutline, ValuesAndTextsAsTheParserGivesThem) {
  const std::string text =
      "<SCL><Communication><SubNetwork><ConnectedAP iedName=\"E&amp;1\"><Address>"
      "<P type=\"IP\"> <!-- c --> 10.0.0.1\r\n</P><P type=\"IP\"><![CDATA[a&amp;\rb]]></P></Address>"
      "</ConnectedAP></SubNetwork></Communication>" +
      IedOpen +
      "<LN lnClass=\"GGIO\" inst=\"1\"><DOI name=\"Ind1\" desc=\"a\r\nb\tc\"><DAI name=\"stVal\"/></DOI></LN>" +
      IedClose + "</SCL>";
  SclOutline outline;
  ASSERT_TRUE(Text_Outline(text, outline));
  const uint32_t access = outline.Child(
      outline.Child(outline.Child(outline.Root(), SclKind::Communication), SclKind::SubNetwork), SclKind::ConnectedAP);
  EXPECT_EQ(outline.Value(outline.At(access), "iedName"), "E&1");
  const uint32_t address = outline.Child(access, SclKind::Address);
  const uint32_t first = outline.At(address).first_child;
  const uint32_t second = outline.At(first).next_sibling;
  EXPECT_EQ(outline.Text(outline.At(first)), " 10.0.0.1\n");
  EXPECT_EQ(outline.Text(outline.At(second)), "a&amp;\nb");

  uint32_t at = outline.Child(outline.Root(), SclKind::Ied);
  for (SclKind kind : {SclKind::AccessPoint, SclKind::Server, SclKind::LDevice, SclKind::Ln, SclKind::Doi}) {
    at = outline.Child(at, kind);
    ASSERT_NE(at, SclOutline::None);
  }
  const SclOutline::Element& doi = outline.At(at);
  EXPECT_EQ(outline.Value(doi, "desc"), "a b c");  // a CR LF is one blank
  // The DAI is passed over: the DOI has content, but no child kept.
  EXPECT_TRUE(doi.has_content);
  EXPECT_EQ(doi.first_child, SclOutline::None);
}

std::string Read_All(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test files and the benchmarks' substations: the plain ones are
// taken, and read as their parse.
TEST(SclOutline, TestFilesAndGeneratedStations) {
  for (const auto& entry : std::filesystem::directory_iterator(SCL_TEST_DATA)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = Read_All(entry.path());
    SclOutline outline;
    if (!Text_Outline(text, outline)) continue;
    SCOPED_TRACE(entry.path().string());
    Expect_Same_Outline(text);
  }
  for (const std::string& text : {scl_bench::Generate_Scd(3), scl_bench::Generate_Ied_Scd(1000)}) {
    Expect_Same_Outline(text);
  }
}

// A file read from its text is parsed when an IED's element is asked for
// (its description is read without); the signals read before stay as
// they were.
TEST(SclOutline, FileParsedOnlyWhenItsTreeIsAskedFor) {
  testing_support::TempDir dir;
  const std::filesystem::path path = dir.path() / "station.scd";
  std::ofstream(path, std::ios::binary) << scl_bench::Generate_Scd(2);
  XmlFile file;
  file.Open(path.string());
  ASSERT_TRUE(file.HasDocument());
  ASSERT_FALSE(file.Document->document_element());
  std::vector<std::string> before;
  for (const XmlSignal& signal : file.GetSignals()) before.emplace_back(signal.Reference);
  ASSERT_FALSE(before.empty());
  const std::string ied = file.GetIEDNames().front();
  const std::string description = file.IEDDescription(ied);
  EXPECT_FALSE(file.Document->document_element());
  EXPECT_TRUE(file.FindIED(ied));
  EXPECT_EQ(file.FindIED(ied).Get(4), description);
  EXPECT_TRUE(file.Document->document_element());
  std::vector<std::string> after;
  for (const XmlSignal& signal : file.GetSignals()) after.emplace_back(signal.Reference);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(file.FindIED("no such IED"));
}

}  // namespace
}  // namespace setup
