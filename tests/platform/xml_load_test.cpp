/*
 * Checks how XML text becomes a tree or a refusal with line, column and reason. The same broken
 * texts go through a parse of a copy and a parse in place, which have to agree, and limits on
 * bytes and depth are tried on both sides of their edge. Files take two ways: a plain load that
 * accepts UTF-8 alone, and one that first converts other encodings to UTF-8 text and then loads
 * that. For a second opinion some tests run the xmllint program, so it has to be installed.
 */
#include "platform/xml_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/encoded_text.h"
#include "support/temp_dir.h"

namespace {

using platform::Load_Xml_File;
using platform::Load_Xml_Text;
using platform::Xml_Load_Limits;
using testing_support::TempDir;

// The message is compared as a whole, so a change to its wording or to the way places are counted
// shows up here.
struct RefusedCase {
  const char* name;
  // A std::string rather than a C string, since the nul_character case has a zero byte inside and
  // gives its length, 8, by hand.
  std::string text;
  std::string error;  // the whole message
};

// Builds `depth` opening tags of 3 characters and then the closing ones. With 257 levels the last
// opening tag has 256 * 3 = 768 characters before it, hence the column 769 in the cases below.
std::string Nested(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  for (size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

class XmlLoadRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(XmlLoadRefuses, WithPositionAndReason) {
  const auto result = Load_Xml_Text(GetParam().text);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.document, nullptr);
  EXPECT_EQ(result.error, GetParam().error);
}

// The parse in place says the same, though it has rewritten the bytes the
// positions point into.
TEST_P(XmlLoadRefuses, InPlaceWithTheSamePositionAndReason) {
  // The parse writes into its text, while the parameter is constant and shared with the other
  // test, so a copy is needed.
  std::string text = GetParam().text;
  const auto result = platform::Load_Xml_In_Place(text);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, GetParam().error);
}

// Columns start at 1 and count characters, not bytes: after the r tag and one character of four
// bytes, the control character stands in column 5. A mismatched end tag is placed at its name, so
// in mismatched_tags the b tag (3) and the two characters that open the end tag put it at column
// 6. CR LF counts as one line end. 100000 levels give the same place as 257, because the first tag
// beyond the limit is the one named.
INSTANTIATE_TEST_SUITE_P(
    HostileAndBroken, XmlLoadRefuses,
    ::testing::Values(
        RefusedCase{"nested_entities",
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
                    " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">\n]>\n<lolz>&lol2;</lolz>",
                    "line 2, column 1: a document type declaration is not accepted"},
        RefusedCase{"external_entity", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
                    "line 1, column 1: a document type declaration is not accepted"},
        RefusedCase{"invalid_utf8", "<r>\n  ab\xC3(</r>", "line 2, column 5: invalid UTF-8 byte sequence"},
        RefusedCase{"overlong_utf8", "<r>\xC0\xAF</r>", "line 1, column 4: invalid UTF-8 byte sequence"},
        RefusedCase{"surrogate_utf8", "<r>\xED\xA0\x80</r>", "line 1, column 4: invalid UTF-8 byte sequence"},
        RefusedCase{"overlong_three_bytes", "<r>\xE0\x80\xAF</r>", "line 1, column 4: invalid UTF-8 byte sequence"},
        RefusedCase{"beyond_unicode", "<r>\xF4\x90\x80\x80</r>", "line 1, column 4: invalid UTF-8 byte sequence"},
        RefusedCase{"control_after_four_bytes", "<r>\xF0\x9F\x98\x80\x01</r>",
                    "line 1, column 5: character U+0001 is not allowed in XML"},
        RefusedCase{"truncated_utf8", "<r>\xE2\x82", "line 1, column 4: truncated UTF-8 byte sequence"},
        RefusedCase{"latin1_text", "<r>K\xF6ln</r>", "line 1, column 5: invalid UTF-8 byte sequence"},
        RefusedCase{"control_character", "<r>\xE2\x82\xAC\x01</r>",
                    "line 1, column 5: character U+0001 is not allowed in XML"},
        RefusedCase{"nul_character", std::string("<r>\0</r>", 8),
                    "line 1, column 4: character U+0000 is not allowed in XML"},
        RefusedCase{"noncharacter", "<r>\xEF\xBF\xBF</r>", "line 1, column 4: character U+FFFF is not allowed in XML"},
        RefusedCase{"latin1_declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
                    "line 1, column 31: encoding \"ISO-8859-1\" is not supported, only UTF-8"},
        RefusedCase{"declaration_after_blank", "\r\n<?xml version=\"1.0\"?><r/>",
                    "line 2, column 1: an XML declaration is allowed only at the start of the document"},
        RefusedCase{"second_declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><r/>",
                    "line 1, column 22: an XML declaration is allowed only at the start of the document"},
        RefusedCase{"truncated_text", "<project>\r\n  <types><pous>", "line 2, column 15: Start-end tags mismatch"},
        RefusedCase{"mismatched_tags", "<a>\n<b></a>", "line 2, column 6: Start-end tags mismatch"},
        RefusedCase{"no_element", "", "line 1, column 1: No document element found"},
        RefusedCase{"too_deep_by_one", Nested(257), "line 1, column 769: elements nested deeper than 256 levels"},
        RefusedCase{"very_deep", Nested(100000), "line 1, column 769: elements nested deeper than 256 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlLoad, TakesUtf8WithMarkDeclarationAndDeepestAllowedNesting) {
  const auto result = Load_Xml_Text(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r a=\"K\xC3\xB6ln\">\xF0\x9F\x94\x8C</r>");
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(std::string(result.document->child("r").attribute("a").value()), "K\xC3\xB6ln");
  EXPECT_EQ(std::string(result.document->child("r").text().get()), "\xF0\x9F\x94\x8C");

  // 256 levels is the deepest the default takes, one fewer than too_deep_by_one. The custom limit
  // is inclusive too: with max_depth 3, three levels pass and four fail, while 1024 bytes is far
  // more than either text needs.
  EXPECT_TRUE(Load_Xml_Text(Nested(256)));
  EXPECT_TRUE(Load_Xml_Text(Nested(3), pugi::parse_default, Xml_Load_Limits{.max_bytes = 1024, .max_depth = 3}));
  EXPECT_FALSE(Load_Xml_Text(Nested(4), pugi::parse_default, Xml_Load_Limits{.max_bytes = 1024, .max_depth = 3}));
}

TEST(XmlLoad, InPlaceGivesTheSameTreeAndCountsLinesFoldedByTheParse) {
  const std::string original =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<r a=\"x\r\ny\">\n<b\nc=\"&amp;\">t&lt;\r\nu</b><![CDATA[<z>]]></r>";
  // This string has to stay alive as long as the tree, because pugixml's parse in place leaves
  // names and values in the buffer it was given.
  std::string text = original;
  const auto in_place = platform::Load_Xml_In_Place(text);
  const auto copied = Load_Xml_Text(original);
  ASSERT_TRUE(in_place) << in_place.error;
  ASSERT_TRUE(copied);
  // Saving both trees compares names, values and text at once, including folded line ends and
  // decoded references.
  std::ostringstream a, b;
  in_place.document->save(a);
  copied.document->save(b);
  EXPECT_EQ(a.str(), b.str());
  // Line ends inside an attribute and after a name are gone from the bytes
  // once parsed; the lines of a later fault are still the text's.
  std::string broken = "<r a=\"x\ny\">\n<b\nc=\"1\">\n</r>";
  EXPECT_EQ(platform::Load_Xml_In_Place(broken).error, "line 5, column 3: Start-end tags mismatch");
  EXPECT_EQ(Load_Xml_Text("<r a=\"x\ny\">\n<b\nc=\"1\">\n</r>").error, "line 5, column 3: Start-end tags mismatch");
}

TEST(XmlLoad, RefusesMoreBytesThanTheLimit) {
  const std::string text = "<r>" + std::string(100, 'x') + "</r>";
  // The text is 3 + 100 + 4 = 107 bytes. A limit of 107 still takes it; 106 refuses it, and the
  // message gives both numbers.
  EXPECT_TRUE(Load_Xml_Text(text, pugi::parse_default, Xml_Load_Limits{.max_bytes = text.size()}));
  const auto refused = Load_Xml_Text(text, pugi::parse_default, Xml_Load_Limits{.max_bytes = text.size() - 1});
  EXPECT_EQ(refused.error, "document of 107 bytes exceeds the limit of 106 bytes");
}

TEST(XmlLoad, KeepsTheCallersParseOptions) {
  // parse_full keeps comments and processing instructions, which the default options drop; the
  // three nodes must appear in the order written.
  const auto result = Load_Xml_Text("<r><!--note--><?pi x?><![CDATA[<b>]]></r>", pugi::parse_full);
  ASSERT_TRUE(result) << result.error;
  auto node = result.document->child("r").first_child();
  EXPECT_EQ(node.type(), pugi::node_comment);
  EXPECT_EQ(node.next_sibling().type(), pugi::node_pi);
  EXPECT_EQ(node.next_sibling().next_sibling().type(), pugi::node_cdata);
}

// Processing instructions the caller did not ask for are gone wherever
// they stood (first, between, last, at the end of a nested list, after the
// document element), and the elements and depths around them are as
// written.
TEST(XmlLoad, DropsProcessingInstructionsNotAskedFor) {
  const std::string text = "<?a?><r><?b?><x><y><?c?></y><?d?></x><z/><?e?></r><?f?>";
  const auto result = Load_Xml_Text(text);
  ASSERT_TRUE(result) << result.error;
  std::string shape;
  // Writes a node as its depth and name, with a question mark for anything that is not an element,
  // so a leftover instruction or a child hung in the wrong place changes the string.
  struct Walker : pugi::xml_tree_walker {
    std::string* out;
    bool for_each(pugi::xml_node& node) override {
      *out += std::to_string(depth()) + (node.type() == pugi::node_element ? node.name() : "?") + " ";
      return true;
    }
  } walker;
  walker.out = &shape;
  result.document->traverse(walker);
  EXPECT_EQ(shape, "0r 1x 2y 1z ");
  // r, x and y make three levels. The instruction inside y would be a fourth if it counted, and a
  // limit of 3 still passes.
  EXPECT_FALSE(Load_Xml_Text(text, pugi::parse_default, Xml_Load_Limits{.max_depth = 2}));
  EXPECT_TRUE(Load_Xml_Text(text, pugi::parse_default, Xml_Load_Limits{.max_depth = 3}));
}

// Plain text is passed over many bytes at a time, tabs and line ends
// included: a fault at any place of a long run of it is still found at its
// own offset.
TEST(XmlLoad, FindsATextFaultAtEveryPlaceOfALongPlainRun) {
  // One piece is 14 bytes, so eight of them make 112, and the substr below cuts the run to 100,
  // the length of the other run.
  std::string indented;
  while (indented.size() < 100) indented += "\r\n\t\t<a b='c'/>";
  for (const std::string& plain : {std::string(100, 'a'), indented.substr(0, 100)}) {
    for (const std::string fault : {"\x01", "\x1F", "\x80", "\xC3(", "\xEF\xBF\xBE"}) {
      for (size_t at = 0; at < 100; ++at) {
        std::string text = plain;
        // Replacing zero characters inserts the fault, so its first byte is at offset `at` and the
        // plain run goes on behind it.
        text.replace(at, 0, fault);
        const auto found = platform::Find_Xml_Text_Fault(text);
        ASSERT_TRUE(found) << at;
        EXPECT_EQ(found->offset, at);
      }
    }
    EXPECT_FALSE(platform::Find_Xml_Text_Fault(plain));
  }
  // Lengths from 0 to 99 cover the bytes left over when a run does not divide evenly into the
  // larger steps.
  for (size_t length = 0; length < 100; ++length) {
    std::string text(length, '~');
    // The length has to be over 42 for these places to exist; above 50, a tab and a two-byte
    // character interrupt the run with plain text on both sides.
    if (length > 50) text[40] = '\t', text[41] = '\xC3', text[42] = '\xA9';
    EXPECT_FALSE(platform::Find_Xml_Text_Fault(text)) << length;
  }
}

// Processing instructions not asked for go wherever they stand: first,
// between, last among siblings, as the only child, at the top level.
TEST(XmlLoad, DropsProcessingInstructionsNotAskedForWhereverTheyStand) {
  // First the text given, then what is left of it. An element whose sole child was an instruction
  // ends up empty.
  const std::pair<std::string, std::string> cases[] = {
      {"<r><?a?><b/><?c?></r>", "<r><b/></r>"},
      {"<r><b><?x?></b><?y?><c>t</c><?z?></r>", "<r><b/><c>t</c></r>"},
      {"<?p?><r><?q?></r><?s?>", "<r/>"},
      {"<r><b><c><?deep?></c></b><d/></r>", "<r><b><c/></b><d/></r>"},
  };
  for (const auto& [text, kept] : cases) {
    const auto result = Load_Xml_Text(text);
    ASSERT_TRUE(result) << text << ": " << result.error;
    std::ostringstream out;
    // Without format_no_declaration pugixml would write a declaration of its own, which the
    // expected text does not have.
    result.document->save(out, "", pugi::format_raw | pugi::format_no_declaration);
    std::string saved = out.str();
    // Closes up an empty element's tag where the library puts a blank before the slash, so that
    // both spellings compare alike. A turn of the loop removes one blank, so the search comes to
    // an end.
    for (size_t at = saved.find(" />"); at != std::string::npos; at = saved.find(" />")) saved.erase(at, 1);
    EXPECT_EQ(saved, kept) << text;
  }
}

// Without a depth limit any nesting is taken, and processing instructions
// not asked for are still dropped wherever they stand: the tree is walked
// for them when the text has a "<?" beyond its declaration.
struct NoDepthLimitCase {
  const char* name;
  std::string text;
  std::string kept;  // the tree as saved
};

// Nested(depth) as saved: the innermost element is empty.
std::string Nested_Saved(size_t depth) {
  std::string text;
  // Both loops start at 1 because the innermost element is written apart: depth 3 gives two
  // opening tags, one empty element and two closing tags. The depth has to be at least 1, since 0
  // would still give one element.
  for (size_t i = 1; i < depth; ++i) text += "<a>";
  text += "<a/>";
  for (size_t i = 1; i < depth; ++i) text += "</a>";
  return text;
}

class XmlLoadWithoutDepthLimit : public ::testing::TestWithParam<NoDepthLimitCase> {};

TEST_P(XmlLoadWithoutDepthLimit, TakesAnyDepthAndStillDropsProcessingInstructions) {
  const NoDepthLimitCase& c = GetParam();
  const Xml_Load_Limits limits{.max_depth = platform::Xml_No_Depth_Limit};
  // Declared outside the loop so that the bytes outlive the tree that was parsed in them.
  std::string in_place_text = c.text;
  for (const auto& result : {Load_Xml_Text(c.text, pugi::parse_default, limits),
                             platform::Load_Xml_In_Place(in_place_text, pugi::parse_default, limits)}) {
    ASSERT_TRUE(result) << result.error;
    std::ostringstream out;
    result.document->save(out, "", pugi::format_raw | pugi::format_no_declaration);
    std::string saved = out.str();
    for (size_t at = saved.find(" />"); at != std::string::npos; at = saved.find(" />")) saved.erase(at, 1);
    // Compared as a bool so that a failure prints no more than 200 characters; the text saved for
    // 1000 levels has 999 * 3 + 4 + 999 * 4 = 6997.
    EXPECT_TRUE(saved == c.kept) << saved.substr(0, 200);
  }
}

// 300 opening tags of 3 characters take up 900, so inserting at 900 puts the instruction inside
// the innermost element, which is empty again once the instruction is dropped. The last case has
// question marks that begin no instruction, and they have to stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlLoadWithoutDepthLimit,
    ::testing::Values(NoDepthLimitCase{"instruction_deep_inside", "<?xml version=\"1.0\"?>\n" +
                                                                      Nested(300).insert(900, "<?p x?>"),
                                       Nested_Saved(300)},
                      NoDepthLimitCase{"deeper_than_any_default", Nested(1000), Nested_Saved(1000)},
                      NoDepthLimitCase{"instructions_between_and_last", "<r><?a?><b/><?c?></r><?d?>", "<r><b/></r>"},
                      // A stylesheet instruction first is no declaration.
                      NoDepthLimitCase{"instruction_first", "<?xml-stylesheet href=\"s\"?><r/>", "<r/>"},
                      NoDepthLimitCase{"question_marks_in_text_and_values",
                                       "<?xml version=\"1.0\"?><r a=\"?\">x?y</r>", "<r a=\"?\">x?y</r>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lines of an in-place parse are counted as its text is checked, a
// long run of plain text at a time and the rest byte by byte: its message
// names the line a parse of a copy names, whatever stood on the lines
// before.
TEST(XmlLoad, InPlaceCountsTheLinesOfLongTextsOfEveryKind) {
  const std::string lines[] = {"<a b='plain'/>\n", "\t<a b='K\xC3\xB6ln \xE2\x82\xAC'/>\r\n",
                               "<a b='" + std::string(70, 'x') + "'/>\n", "\n", "\xF0\x9F\x94\x8C\n"};
  for (size_t first = 0; first < std::size(lines); ++first) {
    std::string text = "<r>";
    // k * k modulo 5 runs 0, 1, 4, 4, 1, so one text mixes three of the five kinds, one of them
    // twice in a row; moving `first` along brings in the others.
    for (size_t k = 0; k < 60; ++k) text += lines[(first + k * k) % std::size(lines)];
    text += "<b></r>";
    const std::string copied = Load_Xml_Text(text).error;
    // Two empty messages would compare equal below, so the load of the copy must have failed
    // first.
    ASSERT_NE(copied, "");
    std::string in_place = text;
    EXPECT_EQ(platform::Load_Xml_In_Place(in_place).error, copied) << first;
  }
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
    // system gives 0 when xmllint accepts the file. Another result counts as a refusal, also when
    // the shell cannot find the program, and then good.xml fails the test.
    const std::string command = "xmllint --noout --nonet '" + (dir / name).string() + "' 2>/dev/null";
    const bool xmllint_accepts = std::system(command.c_str()) == 0;
    EXPECT_EQ(static_cast<bool>(Load_Xml_File(dir / name)), xmllint_accepts) << name;
  }
}

TEST(XmlLoadFile, ReadsARegularFileAndRefusesEverythingElse) {
  testing_support::TempDir dir;
  dir.Write("good.xml", "<r>1</r>");
  dir.Write("bad.xml", "<r>\n<x></r>");
  dir.Write("big.xml", "<r>" + std::string(200, ' ') + "</r>");
  // An ordinary open of a FIFO for reading blocks until there is a writer, and none comes here: a
  // load that did not check the kind of file first could hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
  // A file's errors begin with its path and a colon; for a fault in the XML, the line, column and
  // reason follow.
  const std::string base = dir.path().string() + "/";

  const auto good = Load_Xml_File(dir / "good.xml");
  ASSERT_TRUE(good) << good.error;
  EXPECT_EQ(std::string(good.document->child("r").text().get()), "1");

  EXPECT_EQ(Load_Xml_File(dir / "bad.xml").error, base + "bad.xml: line 2, column 6: Start-end tags mismatch");
  EXPECT_EQ(Load_Xml_File(dir / "fifo.xml").error, base + "fifo.xml: not a regular file");
  EXPECT_EQ(Load_Xml_File(dir.path()).error, dir.path().string() + ": not a regular file");
  EXPECT_EQ(Load_Xml_File(dir / "missing.xml").error, base + "missing.xml: No such file or directory");
  EXPECT_EQ(Load_Xml_File(dir / "big.xml", pugi::parse_default, Xml_Load_Limits{.max_bytes = 100}).error,
            base + "big.xml: file of 207 bytes exceeds the limit of 100 bytes");
}

// ---- Files in other encodings ----

using testing_support::Utf16_Bytes;

struct EncodingCase {
  const char* name;
  std::string bytes;
  std::string text;  // as UTF-8; empty when refused
  std::string error;
};

class XmlEncodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(XmlEncodings, ConvertToUtf8TextXmllintReadsAlike) {
  const EncodingCase& c = GetParam();
  const platform::Xml_File_Text converted = platform::Xml_Text_As_Utf8(c.bytes);
  EXPECT_EQ(converted.error, c.error);
  EXPECT_EQ(converted.text, c.text);
  // A refused case ends here: it has no text to load or to compare.
  if (c.text.empty()) return;
  ASSERT_TRUE(Load_Xml_Text(converted.text)) << Load_Xml_Text(converted.text).error;
  // The same document to an independent reader, which reads the original
  // in its own encoding.
  TempDir dir;
  dir.Write("original.xml", c.bytes);
  dir.Write("converted.xml", converted.text);
  // Canonical XML is written in UTF-8 and leaves out the XML declaration, so the output for both
  // files can be compared although their encodings and declarations differ.
  const auto canonical = [&](const char* name) {
    const std::string command = "xmllint --c14n '" + (dir / name).string() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    // fread does not end the buffer with a zero, so the count it returns says how much to append.
    // If popen failed, the loop does not run and the output stays empty.
    for (size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    if (pipe) ::pclose(pipe);
    return output;
  };
  EXPECT_EQ(canonical("converted.xml"), canonical("original.xml"));
}

const std::string kLatin1Head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
const std::string kUtf8Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The encoding name is replaced, and the quotes around it stay as they were. In utf8_kept the text
// comes back unchanged, mark and small letters included, while a UTF-16 mark is not carried over.
// Places count characters without the mark: in utf16_cut_in_a_character eight characters are
// followed by half of one, so the fault is in column 9. An encoding refused by its name is placed
// at that name, 30 characters in and so column 31.
INSTANTIATE_TEST_SUITE_P(
    Files, XmlEncodings,
    ::testing::Values(
        EncodingCase{"latin1", kLatin1Head + "\n<r a=\"K\xF6ln\">\xB1 5 \xB0" "C</r>",
                     kUtf8Head + "\n<r a=\"K\xC3\xB6ln\">\xC2\xB1 5 \xC2\xB0" "C</r>", ""},
        EncodingCase{"latin9_single_quotes", "<?xml version='1.0' encoding='iso-8859-15'?><r>\xA4</r>",
                     "<?xml version='1.0' encoding='UTF-8'?><r>\xE2\x82\xAC</r>", ""},
        EncodingCase{"windows_1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80 \x93q\x94</r>",
                     kUtf8Head + "<r>\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D</r>", ""},
        EncodingCase{"utf16_le_mark",
                     Utf16_Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"\u00E4\">\u20AC</r>", false, true),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\xC3\xA4\">\xE2\x82\xAC</r>", ""},
        EncodingCase{"utf16_be_without_mark",
                     Utf16_Bytes(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<r>\u00DF</r>", true, false),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\xC3\x9F</r>", ""},
        EncodingCase{"utf16_without_declaration", Utf16_Bytes(u"<r>\u00E9</r>", false, true), "<r>\xC3\xA9</r>", ""},
        EncodingCase{"utf8_kept", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r>\xC3\xA4</r>",
                     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r>\xC3\xA4</r>", ""},
        EncodingCase{"undefined_in_windows_1252",
                     "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r>ab\x81</r>", "",
                     "line 2, column 6: bytes that are no text in the declared encoding \"windows-1252\""},
        EncodingCase{"unsupported", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x82\xA0</r>", "",
                     "line 1, column 31: encoding \"Shift_JIS\" is not supported: only UTF-8, UTF-16, ISO-8859-1 to "
                     "-16 and windows-1250 to -1258"},
        EncodingCase{"utf16_declared_in_8_bit_text", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", "",
                     "line 1, column 31: encoding \"UTF-16\" is declared in a text that is not in it"},
        // A byte-order mark outweighs the declaration.
        EncodingCase{"latin1_declared_behind_a_utf8_mark", "\xEF\xBB\xBF" + kLatin1Head + "<r/>",
                     "\xEF\xBB\xBF" + kUtf8Head + "<r/>", ""},
        EncodingCase{"utf8_declared_behind_a_utf16_mark",
                     Utf16_Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\u00E4\">\u20AC</r>", true, true),
                     kUtf8Head + "<r a=\"\xC3\xA4\">\xE2\x82\xAC</r>", ""},
        EncodingCase{"latin1_declared_in_utf16_without_mark",
                     Utf16_Bytes(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", false, false), "",
                     "line 1, column 31: encoding \"ISO-8859-1\" is declared in a text in UTF-16"},
        EncodingCase{"utf16_cut_in_a_character", Utf16_Bytes(u"<r>x</r>", false, true) + "<", "",
                     "line 1, column 9: bytes that are no text in the declared encoding \"UTF-16\""},
        EncodingCase{"utf16_lone_surrogate", Utf16_Bytes(u"<r>a\xD800</r>", true, true), "",
                     "line 1, column 5: bytes that are no text in the declared encoding \"UTF-16\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Behind a byte-order mark the characters are read in the mark's
// encoding whatever the declaration names ("\xC3\xA4" behind a UTF-8 mark
// is one "ä", never "Ã¤"; a UTF-16 text declared ISO-8859-1 is UTF-16,
// where xmllint gives up), and bytes that are no UTF-8 are refused by the
// load, with their place.
TEST(XmlEncodings, AByteOrderMarkOutweighsTheDeclarationForTheCharacters) {
  const platform::Xml_File_Text utf16 = platform::Xml_Text_As_Utf8(
      Utf16_Bytes(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\u00E4</r>", false, true));
  ASSERT_EQ(utf16.error, "");
  EXPECT_EQ(utf16.text, kUtf8Head + "<r>\xC3\xA4</r>");
  const platform::Xml_File_Text text =
      platform::Xml_Text_As_Utf8("\xEF\xBB\xBF" + kLatin1Head + "<r>\xC3\xA4</r>");
  ASSERT_EQ(text.error, "");
  const platform::Xml_Load_Result loaded = Load_Xml_Text(text.text);
  ASSERT_TRUE(loaded) << loaded.error;
  EXPECT_EQ(std::string(loaded.document->child("r").text().get()), "\xC3\xA4");
  // The conversion passes this text on without an error. In UTF-8 the byte \xE4 opens a sequence
  // of three, but the end tag follows it, so it is the load that refuses the text.
  const platform::Xml_File_Text latin = platform::Xml_Text_As_Utf8("\xEF\xBB\xBF" + kLatin1Head + "<r>\xE4</r>");
  ASSERT_EQ(latin.error, "");
  const platform::Xml_Load_Result refused = Load_Xml_Text(latin.text);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error.find("line 1"), std::string::npos) << refused.error;
}

// The name is rewritten where it stands in the converted text, however
// much the characters before it grew.
TEST(XmlEncodings, TheDeclarationNamesUtf8AfterCharactersThatGrew) {
  // The byte \xA4 is the euro sign in ISO-8859-15 and takes three bytes in UTF-8. Counted from 0,
  // the encoding name begins at byte 29 of the original and at byte 33 of the result, so a place
  // taken from the original bytes would be off by 4.
  EXPECT_EQ(platform::Xml_Text_As_Utf8("<?xml version=\"\xA4\xA4\" encoding=\"ISO-8859-15\"?><r/>").text,
            "<?xml version=\"\xE2\x82\xAC\xE2\x82\xAC\" encoding=\"UTF-8\"?><r/>");
}

TEST(XmlLoadFile, AFileInAnotherEncodingIsReadAsUtf8AndItsFaultsNamedAfterThePath) {
  TempDir dir;
  dir.Write("latin1.xml", kLatin1Head + "<r>K\xF6ln</r>");
  dir.Write("broken.xml", kLatin1Head + "\n<r>K\xF6ln</x>");
  dir.Write("sjis.xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r/>");
  const auto loaded = platform::Load_Xml_File_As_Utf8(dir / "latin1.xml");
  ASSERT_TRUE(loaded) << loaded.error;
  EXPECT_EQ(std::string(loaded.document->child("r").text().get()), "K\xC3\xB6ln");
  const std::string base = dir.path().string() + "/";
  // Column 10 counts characters: 3 for the r tag, four letters, and the two that open the end tag
  // come before the name. Counted in UTF-8 bytes it would be 11, as one of the letters takes two.
  EXPECT_EQ(platform::Load_Xml_File_As_Utf8(dir / "broken.xml").error,
            base + "broken.xml: line 2, column 10: Start-end tags mismatch");
  EXPECT_EQ(platform::Read_Xml_File_As_Utf8(dir / "sjis.xml").error,
            base + "sjis.xml: line 1, column 31: encoding \"Shift_JIS\" is not supported: only UTF-8, UTF-16, "
                   "ISO-8859-1 to -16 and windows-1250 to -1258");
  // The plain load still takes UTF-8 only.
  EXPECT_FALSE(Load_Xml_File(dir / "latin1.xml"));
}

}  // namespace
