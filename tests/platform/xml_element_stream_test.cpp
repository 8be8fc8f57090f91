/*
 * Checks that a stream reading XML in pieces hands over the same elements as a load of the whole
 * text, and that it refuses broken documents with a reason. A source function feeds it bytes in
 * chunks of a chosen size, and Next returns one small document for an element on a wanted path
 * until it gives false. Error is read after that: an empty text means the document came to its
 * proper end. Most documents are run at several chunk sizes, since the result must not depend on
 * where the bytes are cut.
 */
#include "platform/xml_element_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/xml_load.h"

namespace platform {
namespace {

// The document handed over `step` bytes at a time (at most), so that markup
// of every kind is cut somewhere by a chunk's end.
TXmlElementStream::TSource Source_Of(std::string text, size_t step) {
  // The lambda owns the text and keeps its read position in `at` between calls, which is why it
  // has to be mutable. Ten bytes with a step of 7 come as 7, 3 and then 0, and the 0 marks the
  // end.
  return [text = std::move(text), step, at = size_t{0}](char* into, size_t size, std::string&) mutable -> long long {
    const size_t n = std::min({size, step, text.size() - at});
    text.copy(into, n, at);
    at += n;
    return static_cast<long long>(n);
  };
}

std::string Printed(pugi::xml_node node) {
  std::ostringstream out;
  // Raw format adds no indentation, so a difference in blanks between two nodes shows up in the
  // strings.
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// parse_ws_pcdata keeps text made up of blanks alone, which parse_default would drop. The stream
// and the whole load get the same options, or their trees could not be compared.
constexpr unsigned Options = pugi::parse_default | pugi::parse_ws_pcdata;
// Next reports a place in this list: 0 for a row, 1 for cols. The names carry no prefix, yet they
// have to match x:row and x:cols in the first test.
const std::vector<std::vector<std::string>> Rows = {{"worksheet", "sheetData", "row"}, {"worksheet", "cols"}};

// The elements a stream hands over, each printed with its path's index.
std::vector<std::string> Streamed(const std::string& document, size_t step, std::string* error) {
  TXmlElementStream stream(Source_Of(document, step), Rows, Options);
  std::vector<std::string> out;
  size_t path = 0;
  std::unique_ptr<pugi::xml_document> element;
  while (stream.Next(path, element)) out.push_back(std::to_string(path) + Printed(element->first_child()));
  *error = stream.Error();
  return out;
}

TEST(XmlElementStream, HandsOverTheElementsAWholeLoadHoldsInEveryCutOfTheBytes) {
  // Markup of every kind around and inside the rows: a declaration behind
  // the byte-order mark, comments and processing instructions (one that
  // hides an end tag of a row), CDATA, quoted '>' and '/', prefixes, a
  // row nested in a row, blanks in end tags, a row that closes itself,
  // line ends and text the rows keep as it is.
  const std::string document =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<!-- <row>not one</row> -->\n"
      "<x:worksheet xmlns:x=\"urn:s\"><x:dimension ref=\"A1:B3\"/><x:cols><x:col min=\"1\" max=\"2\"/></x:cols>"
      "<x:sheetData>\n"
      "<x:row r=\"1\" note=\"a > b /\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t xml:space=\"preserve\"> Šahti\r\n"
      "&amp; &#x41;</x:t></x:is></x:c></x:row >\n"
      "<x:row r=\"2\"><!-- </x:row> --><x:c><x:v>2</x:v></x:c><?pi </x:row>?></x:row>"
      "<x:row r=\"3\"><x:row><x:c/></x:row><![CDATA[</x:row>]]></x:row>"
      "<x:row r=\"4\"/>"
      "</x:sheetData><x:sheetData><x:row r=\"9\"/></x:sheetData></x:worksheet>\n<!-- end -->\n";
  const auto whole = Load_Xml_Text(document, Options);
  ASSERT_TRUE(whole) << whole.error;
  std::vector<std::string> expected;
  // These options keep neither the declaration nor comments, so the document's first child is the
  // worksheet. Direct children alone are taken: the row nested inside row 3 is part of its
  // parent's print and gets no entry of its own.
  for (pugi::xml_node data : whole.document->first_child().children()) {
    if (std::string_view(data.name()) == "x:cols") expected.push_back("1" + Printed(data));
    if (std::string_view(data.name()) == "x:sheetData")
      for (pugi::xml_node row : data.children("x:row")) expected.push_back("0" + Printed(row));
  }
  // One cols, four rows in the first sheetData and one in the second. Without this count, a walk
  // that matched nothing would agree with a stream that handed over nothing.
  ASSERT_EQ(expected.size(), 6u);
  // A step of 1 cuts between any two bytes, inside UTF-8 characters too; 1 << 20 is larger than
  // the document and leaves the chunk size to what the stream asks for.
  for (const size_t step : {size_t{1}, size_t{2}, size_t{7}, size_t{1} << 20}) {
    std::string error;
    EXPECT_EQ(Streamed(document, step, &error), expected) << "step " << step;
    EXPECT_EQ(error, "") << "step " << step;
  }
}

TEST(XmlElementStream, TellsTheDocumentElement) {
  TXmlElementStream stream(Source_Of("<?xml version=\"1.0\"?><s:sst xmlns:s=\"u\"><s:si/></s:sst>", 3),
                           {{"sst", "si"}}, Options);
  std::string root;
  // Root is asked before the first Next and must not use up the element that follows; the name
  // comes back without its prefix.
  ASSERT_TRUE(stream.Root(root)) << stream.Error();
  EXPECT_EQ(root, "sst");
  // Starts at a wrong value, so that the 0 expected below has to be written by Next.
  size_t path = 1;
  std::unique_ptr<pugi::xml_document> element;
  ASSERT_TRUE(stream.Next(path, element));
  EXPECT_EQ(path, 0u);
  EXPECT_FALSE(stream.Next(path, element));
  EXPECT_EQ(stream.Error(), "");
}

struct BadDocument {
  const char* name;
  std::string text;
  const char* error;  // the whole error, or a part of it
};

class XmlElementStreamRefuses : public testing::TestWithParam<BadDocument> {};

TEST_P(XmlElementStreamRefuses, AsAWholeLoadWouldNamingThePlace) {
  for (const size_t step : {size_t{1}, size_t{5}, size_t{1} << 20}) {
    // Small limits let short texts exceed them: a row of 80 letters is over 64 bytes. Of the six
    // levels, worksheet and sheetData use up two, which leaves the 4 that the message for
    // too_deep_in_a_row names.
    TXmlStreamLimits limits;
    limits.max_element_bytes = 64;
    limits.max_depth = 6;
    TXmlElementStream stream(Source_Of(GetParam().text, step), Rows, Options, limits);
    size_t path = 0;
    std::unique_ptr<pugi::xml_document> element;
    while (stream.Next(path, element)) {
    }
    EXPECT_NE(stream.Error().find(GetParam().error), std::string::npos) << stream.Error() << ", step " << step;
  }
}

const std::string Open = "<worksheet><sheetData>";
const std::string Close = "</sheetData></worksheet>";

// Columns count from 1 within the line. In bad_byte_in_a_row the second line has the row tag (5
// characters), the c tag (3) and one letter before the bad byte, which makes column 10. Expected
// texts without a place check the wording alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlElementStreamRefuses,
    testing::Values(
        // Inside a row the checked load finds it, placed in the document.
        BadDocument{"bad_byte_in_a_row", Open + "<row/>\n<row><c>a\xFF</c></row>" + Close,
                    "line 2, column 10: invalid UTF-8 byte sequence"},
        BadDocument{"row_closed_by_another_tag", Open + "\n\n  <row><c></row></c>" + Close, "line 3, column "},
        BadDocument{"bad_byte_between_rows", Open + "<row/>\n <!-- \xC3 --><row/>" + Close,
                    "line 2, column 7: invalid UTF-8 byte sequence"},
        BadDocument{"control_character", Open + "<dimension ref=\"\x01\"/>" + Close, "character U+0001 is not allowed"},
        BadDocument{"document_type", "<!DOCTYPE w [<!ENTITY a \"b\">]><worksheet/>",
                    "line 1, column 1: a document type declaration is not accepted"},
        BadDocument{"declaration_late", "<!-- x --><?xml version=\"1.0\"?><worksheet/>",
                    "an XML declaration is allowed only at the start of the document"},
        BadDocument{"declaration_in_capitals", "<?XML version=\"1.0\"?><worksheet/>", "allowed only at the start"},
        BadDocument{"malformed_declaration", "<?xml version=\"1.0\"encoding=\"UTF-8\"?><worksheet/>",
                    "line 1, column 1: the XML declaration is malformed"},
        BadDocument{"instruction_without_a_name", Open + "<? x?>" + Close, "a processing instruction without a name"},
        BadDocument{"tag_name_with_a_digit_first", Open + "<1row/>" + Close, "a '<' that begins no tag"},
        BadDocument{"other_encoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet/>",
                    "line 1, column 31: encoding \"UTF-16\" is not supported, only UTF-8"},
        BadDocument{"end_tag_out_of_order", Open + "</worksheet></sheetData>",
                    "the end tag </worksheet> where </sheetData> is due"},
        BadDocument{"cut_off", Open + "<row><c>1</c>", "the document ends inside the element <row>"},
        BadDocument{"cut_off_between_rows", Open + "<row/>", "the document ends inside <sheetData>"},
        BadDocument{"second_document_element", "<worksheet/><worksheet/>", "a second document element"},
        BadDocument{"text_outside", "<worksheet/>x", "text outside the document element"},
        BadDocument{"no_element", "<!-- nothing -->", "the document has no element"},
        BadDocument{"lt_in_a_tag", Open + "<dimension a=\"1\" <b/>" + Close, "a '<' inside a start tag"},
        BadDocument{"unquoted_attribute", Open + "<dimension a=1/>" + Close, "not quoted in the tag <dimension>"},
        BadDocument{"too_deep", "<a><b><c><d><e><f><g/></f></e></d></c></b></a>", "nested deeper than 6 levels"},
        BadDocument{"too_deep_in_a_row", Open + "<row><c><v><w><x/></w></v></c></row>" + Close,
                    "nested deeper than 4 levels"},
        BadDocument{"row_beyond_the_limit", Open + "<row>" + std::string(80, 'x') + "</row>" + Close,
                    "the element <row> of more than 64 bytes"},
        BadDocument{"comment_beyond_the_limit", Open + "<!--" + std::string(80, 'x') + "-->" + Close,
                    "a comment of more than 64 bytes"}),
    [](const testing::TestParamInfo<BadDocument>& info) { return std::string(info.param.name); });

TEST(XmlElementStream, ASourceThatFailsIsTheFault) {
  TXmlElementStream stream(
      [](char*, size_t, std::string& error) -> long long {
        // A negative count says that the source failed, and the text it wrote becomes the stream's
        // error word for word, with no place in the document added.
        error = "it cannot be unpacked: CRC error";
        return -1;
      },
      Rows, Options);
  size_t path = 0;
  std::unique_ptr<pugi::xml_document> element;
  EXPECT_FALSE(stream.Next(path, element));
  EXPECT_EQ(stream.Error(), "it cannot be unpacked: CRC error");
}

TEST(XmlElementStream, ASourceThatClaimsMoreThanItWasAskedForIsTheFault) {
  // Its count cannot be true: the bytes past the room it was given are
  // none of the document's, and are not read.
  TXmlElementStream stream([](char* into, size_t size, std::string&) -> long long {
    // Fills exactly the room given, so the buffer is not overrun and the returned count is the one
    // thing that is false.
    std::fill_n(into, size, '<');
    return static_cast<long long>(size) + 1;
  }, Rows, Options);
  size_t path = 0;
  std::unique_ptr<pugi::xml_document> element;
  EXPECT_FALSE(stream.Next(path, element));
  EXPECT_EQ(stream.Error(), "the document's source handed over more than it was asked for");
}

}  // namespace
}  // namespace platform
