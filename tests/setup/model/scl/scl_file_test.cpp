// The SCL reader on small SCL files written for these tests from the
// schema's elements: edition 1 and 2, a prefixed copy with foreign
// elements, and hostile files. xmllint is the independent reader the
// fixtures are held against.

#include "setup/model/scl/scl_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"
#include "setup/plc_project/xmllint.h"
#include "support/encoded_text.h"
#include "support/scl_generator.h"
#include "support/scl_test_data.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// One line the import should give. A reference is the IED name and LDevice inst run together, then
// the node, constraint, data object and any deeper part: IED "A" with LDevice "LD0" gives
// "ALD0/GGIO1$ST$Ind1".
struct ExpectedSignal {
  std::string reference;
  uint8_t kind;
  uint8_t sub_type;
  uint8_t lower_sub_type;
  std::string comment;
};

// The ieds are in document order with repeats kept, so two IEDs of one name appear twice, as "A"
// does in first_match. The name becomes part of the test's name.
struct SignalCase {
  const char* name;
  const char* file;
  std::vector<std::string> ieds;
  std::vector<ExpectedSignal> signals;
};

// Used for both the plain and the prefixed file: equal expectations show that a namespace prefix
// and foreign elements change nothing in the result.
const ExpectedSignal E1Signals[] = {
    {"E1PROT/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "Door open"},
    {"E1PROT/MMTR1$ST$TotWh", ObjTypeCN, 0, 0, ""},
    {"E1PROT/GGIO1$CO$SPCSO1", ObjTypeDO, 0, 2, ""},
};

// Within an IED the data set members come first, in their order, and the controls after them. A
// member that names a data object with parts gives one entry per part, and the first alone carries
// the description: "Currents" stands at phsA and not at phsB or phsC. An IED may also have no
// signals at all, as IED10.
std::vector<SignalCase> SignalCases() {
  return {
      {"edition1", "edition1.icd", {"E1"}, {std::begin(E1Signals), std::end(E1Signals)}},
      {"prefixed_with_foreign_elements", "prefixed.icd", {"E1"}, {std::begin(E1Signals), std::end(E1Signals)}},
      {"edition2",
       "edition2.scd",
       {"IED1", "IED2", "IED10"},
       {
           {"IED1LD0/XCBR1$ST$Pos$stVal", ObjTypeDI, 1, 0, "Breaker position"},
           {"IED1LD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "Alarm"},
           {"IED1LD0/GGIO1$ST$Cnt1", ObjTypeCN, 0, 0, ""},
           {"IED1LD0/MMXU1$MX$A$phsA", ObjTypeAI, 1, 0, "Currents"},
           {"IED1LD0/MMXU1$MX$A$phsB", ObjTypeAI, 1, 0, ""},
           {"IED1LD0/MMXU1$MX$A$phsC", ObjTypeAI, 1, 0, ""},
           // "A.phsA" without a DO of that name: the same text as the
           // first part above, so it is that entry.
           {"IED1LD0/GGIO1$ST$Ind1$q", ObjTypeDI, 0, 0, "Alarm"},
           {"IED1LD0/GGIO1$ST$Ind1$t$x", ObjTypeDI, 0, 0, "Alarm"},
           // A member of the LN0 keeps what its constraint gives.
           {"IED1LD0/LLN0$ST$Mod", ObjTypeDI, 0, 0, ""},
           {"IED1LD0/GGIO1$SP$Ind1", ObjTypeDI, 0, 0, "Alarm"},
           // DS2's Ind1 is already listed from DS1.
           {"IED1LD0/GGIO1$co$SPCSO1", ObjTypeDI, 0, 0, "Lamp"},
           {"IED1LD0/CSWI1$ST$pos", ObjTypeDI, 0, 0, ""},
           // Controls; the SPCSO1 control is the data set's entry (letter
           // case aside), the analogue set point is none.
           {"IED1LD0/CSWI1$CO$Pos", ObjTypeDO, 0, 3, "Breaker control"},
           {"IED2CTRL/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, ""},
           {"IED2CTRL/GGIO1$CO$SPCSO1", ObjTypeDO, 0, 0, ""},
       }},
      // Equal keys everywhere (LNs, DOIs, DOs, DAs, BDAs, types, IEDs):
      // the first one counts, as a walk of the children finds it. Names
      // with control characters, a tab in an LDevice's inst, foreign
      // elements among the SCL ones.
      {"first_match",
       "first_match.scd",
       {"A", "B", "A"},
       {
           {"AL 1/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "first"},
           {"AL 1/GGIO1$ST$CNT", ObjTypeCN, 0, 0, "cnt"},
           {"AL 1/GGIO1$ST$Ind2$x$a$b", ObjTypeDI, 0, 0, ""},
           {"AL 1/MMXU1$MX$A$phsA", ObjTypeAI, 1, 0, ""},
           {"AL 1/MMXU1$MX$A$ph sB", ObjTypeAI, 1, 0, ""},
           {"AL 1/MMXU1$MX$TotW", ObjTypeAI, 1, 0, ""},
           {"AL 1/GGIO1$ST$spcso1", ObjTypeDI, 0, 0, ""},
           {"AL 1/LLN0$ST$Mod", ObjTypeDI, 0, 0, ""},
           {"AL 1/QXCBR2$ST$Pos", ObjTypeDI, 1, 0, ""},
           {"AL 1/XCBR2$ST$Pos", ObjTypeDI, 1, 0, ""},
           {"AL 1/GGIO1$SP$Ind1", ObjTypeDI, 0, 0, "first"},
           {"Anope/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, ""},
           {"AL 1/GGIO1$ST$Act", ObjTypeDI, 1, 0, ""},
           {"AL 1/GGIO1$CO$SPCSO1", ObjTypeDO, 0, 2, "Lamp 1"},
           {"AL 1/GGIO1$C O$SPCSO3", ObjTypeDI, 0, 1, ""},
           {"AL 1/QXCBR2$CO$Pos", ObjTypeDO, 0, 3, ""},
           {"AL 1/CSWI4$CO$Pos", ObjTypeDO, 0, 3, ""},
           {"AL 1/GGIO9$CO$SPCSO1", ObjTypeDO, 0, 2, ""},
           {"AL 1/GGIO9$C O$SPCSO3", ObjTypeDI, 0, 1, ""},
           {"AL2/GGIO1$CO$SPCSO1", ObjTypeDO, 0, 2, ""},
           {"AL2/GGIO1$C O$SPCSO3", ObjTypeDI, 0, 1, ""},
           {"AL2/MMXU1$CO$Oth", ObjTypeDO, 0, 3, ""},
           {"BLD/GGIO1$CO$SPCSO1", ObjTypeDO, 0, 2, ""},
           {"BLD/GGIO1$C O$SPCSO3", ObjTypeDI, 0, 1, ""},
           {"BLD/GGIO2$CO$SPCSO1", ObjTypeDO, 0, 2, ""},
           {"BLD/GGIO2$C O$SPCSO3", ObjTypeDI, 0, 1, ""},
           {"ALD/GGIO1$CO$SPCSO1", ObjTypeDO, 0, 2, ""},
           {"ALD/GGIO1$C O$SPCSO3", ObjTypeDI, 0, 1, ""},
       }},
  };
}

class SclSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SclSignals, ListsEveryPublishedSignalAndControlOnce) {
  const SignalCase& c = GetParam();
  XmlFile file;
  file.Open((Data / c.file).string());
  ASSERT_TRUE(file.HasDocument()) << file.GetLoadError();
  // This reference is still used after GetIEDNames, so that call must leave the signal list in
  // place.
  const std::vector<XmlSignal>& signals = file.GetSignals();
  EXPECT_EQ(file.GetIEDNames(), c.ieds);
  std::vector<std::string> got;
  for (const XmlSignal& s : signals) {
    // Each entry becomes one line of text, so a mismatch prints readably. std::to_string takes the
    // eight-bit fields as numbers, where a stream would print them as characters.
    got.push_back(std::string(s.Reference) + " kind " + std::to_string(s.Signal.Kind) + " sub " +
                  std::to_string(s.Signal.Objekt.GetSubType()) + " lower " +
                  std::to_string(s.Signal.Objekt.SubTypeDown) + " \"" + std::string(s.Signal.Objekt.GetComment()) + "\"");
  }
  std::vector<std::string> want;
  for (const ExpectedSignal& s : c.signals) {
    want.push_back(s.reference + " kind " + std::to_string(s.kind) + " sub " + std::to_string(s.sub_type) +
                   " lower " + std::to_string(s.lower_sub_type) + " \"" + s.comment + "\"");
  }
  // Comparing whole lists catches a missing, extra or misplaced entry, not just a wrong field.
  EXPECT_EQ(got, want);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which binds the name field of every case.
INSTANTIATE_TEST_SUITE_P(Fixtures, SclSignals, ::testing::ValuesIn(SignalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Some tools write SCL in a namespace of their own, declared on the
// document element: read as SCL, and said. An element of yet another
// namespace in it (the file's "OTHERNS" IED) stays foreign, and so does a
// document element of another name.
TEST(SclFile, ANamespaceTheDocumentElementDeclaresIsReadAsSclAndSaid) {
  // Read in binary mode, so the copies written below differ from the fixture in nothing but the
  // replaced tags.
  std::ifstream in(Data / "edition1.icd", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string standard = "<SCL xmlns=\"http://www.iec.ch/61850/2003/SCL\"";
  // If the fixture's first tag were written otherwise, find would give npos and the replace below
  // would throw; this stops with a clear failure first.
  ASSERT_NE(text.find(standard), std::string::npos);
  testing_support::TempDir dir;
  // The replacement is made in a temporary copy, because the untouched text is needed again for
  // the second file.
  dir.Write("tool.icd", std::string(text).replace(text.find(standard), standard.size(),
                                                  "<SCL xmlns=\"http://www.iec.ch/61850/2006/SCL\""));
  std::string other = text;
  // The end tag has to change along with the start tag, or the file would not be well-formed and
  // would be refused for that instead. 6 is the length of "</SCL>", and rfind picks the last one,
  // which closes the document.
  other.replace(other.rfind("</SCL>"), 6, "</Other>");
  dir.Write("other.icd",
            other.replace(other.find(standard), standard.size(), "<Other xmlns=\"http://www.iec.ch/61850/2006/SCL\""));
  std::vector<std::string> warnings;
  // Both files are opened while this sink is set, so the single warning expected below also proves
  // that other.icd gives none.
  SetupLog().SetSink([&](std::string_view, int level, std::string_view message) {
    if (level == LogWarning) warnings.emplace_back(message);
  });
  XmlFile tool;
  tool.Open((dir / "tool.icd").string());
  XmlFile other_file;
  other_file.Open((dir / "other.icd").string());
  // The sink refers to the local vector, so it must be gone before the test ends. The names and
  // signals are asked for after this point, so the warning has to come from Open itself.
  SetupLog().SetSink({});
  XmlFile edition1;
  edition1.Open((Data / "edition1.icd").string());

  EXPECT_EQ(tool.GetIEDNames(), std::vector<std::string>{"E1"});
  // Reduces a file to reference, kind and description per signal, so the copy in the other
  // namespace can be compared with the original as a whole.
  const auto references = [](XmlFile& file) {
    std::vector<std::string> lines;
    for (const XmlSignal& s : file.GetSignals()) {
      lines.push_back(std::string(s.Reference) + " " + std::to_string(s.Signal.Kind) + " " +
                      std::string(s.Signal.Objekt.GetComment()));
    }
    return lines;
  };
  EXPECT_EQ(references(tool), references(edition1));
  EXPECT_EQ(tool.GetIEDAddress("E1").Bytes, edition1.GetIEDAddress("E1").Bytes);
  // Two addresses that were both not found would also be equal; this makes sure a real one was
  // compared.
  EXPECT_NE(tool.GetIEDAddress("E1").GetIpAddress(), 0u);
  // A document element of another name is no load error: the document is there but yields no IEDs.
  ASSERT_TRUE(other_file.HasDocument()) << other_file.GetLoadError();
  EXPECT_TRUE(other_file.GetIEDNames().empty());
  // An ASSERT, since the next check reads the first element.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("tool.icd: its SCL elements are of the namespace \"http://www.iec.ch/61850/2006/SCL\""),
            std::string::npos)
      << warnings[0];
}

// One entry per reference and IED, the first: a data-set member repeats
// an entry of the very same reference (whichever member or SDO part gave
// it), a control one equal letter case aside. Each IED is indexed on its
// own, and of equal names in a long list of DOIs or DOs the first counts
// as in a short one.
struct RepeatCase {
  // Serves both the repeat cases and the name cases. The two strings are pasted into one SCL text
  // by Signal_Lines, so they must be well-formed fragments.
  const char* name;
  std::string ieds;       // the IED elements
  std::string templates;  // types beside the common ones
  std::vector<ExpectedSignal> signals;
};

// Each IED gets a single LDevice "LD0", hence references that start with the name and "LD0/".
// Texts go in unescaped, so no caller may pass a quote or an ampersand in a name.
std::string Ied(std::string_view name, std::string_view ldevice_content) {
  return "<IED name=\"" + std::string(name) + "\"><AccessPoint name=\"S1\"><Server><LDevice inst=\"LD0\">" +
         std::string(ldevice_content) + "</LDevice></Server></AccessPoint></IED>\n";
}

// Each argument makes one data set, named DS1, DS2 and so on: fragments joined with "+" share a
// data set, while a comma starts another.
std::string Members(std::initializer_list<std::string_view> data_sets) {
  std::string text = "<LN0 lnClass=\"LLN0\" inst=\"\">";
  int k = 0;
  for (std::string_view members : data_sets) {
    text += "<DataSet name=\"DS" + std::to_string(++k) + "\">" + std::string(members) + "</DataSet>";
  }
  return text + "</LN0>";
}

// lnInst is fixed at 1. Prefix, class and inst run together in a reference, so prefix "G" with
// class "GIO" and no prefix with class "GGIO" both give "GGIO1"; one case uses this to get equal
// text from two different nodes.
std::string Fcda(std::string_view prefix, std::string_view ln_class, std::string_view do_name, std::string_view fc,
                 std::string_view da_name = {}) {
  std::string text = "<FCDA ldInst=\"LD0\" prefix=\"" + std::string(prefix) + "\" lnClass=\"" + std::string(ln_class) +
                     "\" lnInst=\"1\" doName=\"" + std::string(do_name) + "\"";
  // Without a daName the attribute is left out altogether: the member then names the whole data
  // object.
  if (!da_name.empty()) text += " daName=\"" + std::string(da_name) + "\"";
  return text + " fc=\"" + std::string(fc) + "\"/>";
}

// The inst of 1 matches the one Fcda writes. The type must be one of the common LNodeTypes of
// Signal_Lines or one the case adds itself.
std::string Ln(std::string_view prefix, std::string_view ln_class, std::string_view type, std::string_view dois) {
  return "<LN prefix=\"" + std::string(prefix) + "\" lnClass=\"" + std::string(ln_class) + "\" inst=\"1\" lnType=\"" +
         std::string(type) + "\">" + std::string(dois) + "</LN>";
}

// The desc is what comes out as the signal's comment, so cases tell equal nodes apart by giving
// them different ones.
std::string Doi(std::string_view name, std::string_view desc) {
  return "<DOI name=\"" + std::string(name) + "\" desc=\"" + std::string(desc) + "\"/>";
}

// Eight DOIs or DOs of other names: a list of ten with two more.
std::string Eight_Others(std::string_view element, std::string_view attribute) {
  std::string text;
  for (int k = 1; k <= 8; ++k) {
    // The attribute text is passed whole, since a DO needs a type where a DOI has a desc. None of
    // x1 to x8 is ever looked for; they just make the list long.
    text += "<" + std::string(element) + " name=\"x" + std::to_string(k) + "\" " + std::string(attribute) + "/>";
  }
  return text;
}

// Members naming one node three times, the second time after a member of
// no node, the third after a node listed last: its two LNs of one key
// come first in the LDevice, and `others` between them and that last one.
// Each finds the first of the two.
RepeatCase Equal_Nodes(const char* name, int others) {
  // Both nodes have the key GGIO 1 and differ in the description, so "second" in a result would
  // give away a lookup that took the wrong one.
  std::string nodes = Ln("", "GGIO", "GGIO_T", Doi("Ind1", "first")) + Ln("", "GGIO", "GGIO_T", Doi("Ind1", "second"));
  // With 12 of these the LDevice holds 15 LN elements, with none it holds 3. Their class differs
  // from GGIO in the first letter alone.
  for (int k = 1; k <= others; ++k) nodes += "<LN lnClass=\"YGIO\" inst=\"" + std::to_string(k) + "\"/>";
  nodes += Ln("X", "GIO", "GIO_T", "");
  // The members for q and t get references of their own, so all three that name GGIO1 stay in the
  // list and each shows which node was found. A member whose node does not exist is still listed,
  // without a comment.
  const std::string members = Fcda("", "GGIO", "Ind1", "ST") + Fcda("", "NONE", "Ind1", "ST") +
                              Fcda("", "GGIO", "Ind1", "ST", "q") + Fcda("X", "GIO", "Ind1", "ST") +
                              Fcda("", "GGIO", "Ind1", "ST", "t");
  return {name,
          Ied("A", Members({members}) + nodes),
          "",
          {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "first"},
           {"ALD0/NONE1$ST$Ind1", ObjTypeDI, 0, 0, ""},
           {"ALD0/GGIO1$ST$Ind1$q", ObjTypeDI, 0, 0, "first"},
           {"ALD0/XGIO1$ST$Ind1", ObjTypeDI, 0, 0, ""},
           {"ALD0/GGIO1$ST$Ind1$t", ObjTypeDI, 0, 0, "first"}}};
}

// An IED of more entries than a few (their repeats are found by another
// sort): 300 members, the same ones again in reverse order, and one in
// another letter case.
RepeatCase Many_Entries() {
  // There are 601 members in two data sets, and 301 entries remain: the 300 of the first set and
  // IND7.
  std::string members, again;
  std::vector<ExpectedSignal> kept;
  for (int k = 1; k <= 300; ++k) {
    const std::string name = "Ind" + std::to_string(k);
    members += Fcda("", "GGIO", name, "ST");
    // Putting each new member in front reverses the order, so a repeat mostly lies far from its
    // first entry, and the result must still follow the first set.
    again = Fcda("", "GGIO", name, "ST") + again;
    // The comment is empty because the IED has no GGIO node to take one from.
    kept.push_back({"ALD0/GGIO1$ST$" + name, ObjTypeDI, 0, 0, ""});
  }
  // Members are compared with their letter case, so IND7 is not a repeat of Ind7.
  again += Fcda("", "GGIO", "IND7", "ST");
  kept.push_back({"ALD0/GGIO1$ST$IND7", ObjTypeDI, 0, 0, ""});
  return {"repeats_among_many_entries", Ied("A", Members({members, again})), "", kept};
}

// Two rules of equality meet here. Members are the same only if the text matches exactly, so Ind1
// and IND1 both stay; a control is dropped if an earlier entry matches with letter case ignored,
// so "$co$SPCSO1" hides the control "$CO$SPCSO1". In the dotted case, "A.phsA" is listed first as
// "A$phsA" without a comment; member "A" then gives phsA, which is dropped together with the
// description "currents", and phsB, which has none.
std::vector<RepeatCase> RepeatCases() {
  const std::string door = Ln("", "GGIO", "GGIO_T", Doi("Ind1", "door"));
  // Repeats are dropped per IED element and not per name: two IEDs called "A" each keep their own
  // "ALD0/GGIO1$ST$Ind1", with the comments "one" and "two".
  return {
      Many_Entries(),
      // An LDevice of a few nodes, looked through, and one of more, with a
      // table of its own.
      Equal_Nodes("first_of_equal_nodes_in_a_short_ldevice", 0),
      Equal_Nodes("first_of_equal_nodes_in_a_long_ldevice", 12),
      {"same_text_from_two_members_first_kept",
       Ied("A", Members({Fcda("G", "GIO", "Ind1", "ST") + Fcda("", "GGIO", "Ind1", "ST")}) +
                    Ln("G", "GIO", "GIO_T", Doi("Ind1", "first")) + Ln("", "GGIO", "GGIO_T", Doi("Ind1", "second"))),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "first"}}},
      {"sdo_part_repeating_a_dotted_member_dropped",
       Ied("A", Members({Fcda("", "MMXU", "A.phsA", "MX") + Fcda("", "MMXU", "A", "MX")}) +
                    Ln("", "MMXU", "MMXU_T", Doi("A", "currents"))),
       "",
       {{"ALD0/MMXU1$MX$A$phsA", ObjTypeAI, 1, 0, ""}, {"ALD0/MMXU1$MX$A$phsB", ObjTypeAI, 1, 0, ""}}},
      {"member_in_two_data_sets_is_one_entry",
       Ied("A", Members({Fcda("", "GGIO", "Ind1", "ST"), Fcda("", "GGIO", "Ind1", "ST") +
                                                            Fcda("", "GGIO", "Ind1", "ST", "q")}) +
                    door),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "door"}, {"ALD0/GGIO1$ST$Ind1$q", ObjTypeDI, 0, 0, "door"}}},
      {"members_of_other_letter_case_are_two",
       Ied("A", Members({Fcda("", "GGIO", "Ind1", "ST") + Fcda("", "GGIO", "IND1", "ST")}) + door),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "door"}, {"ALD0/GGIO1$ST$IND1", ObjTypeDI, 0, 0, ""}}},
      {"control_is_the_member_of_other_letter_case",
       Ied("A", Members({Fcda("", "GGIO", "SPCSO1", "co")}) + Ln("", "GGIO", "GGIO_C", Doi("SPCSO1", "lamp"))),
       "",
       {{"ALD0/GGIO1$co$SPCSO1", ObjTypeDI, 0, 0, "lamp"}}},
      {"controls_of_other_letter_case_first_kept",
       Ied("A", Ln("a", "GGIO", "GGIO_C", Doi("SPCSO1", "lower")) + Ln("A", "GGIO", "GGIO_C", Doi("SPCSO1", "upper"))),
       "",
       {{"ALD0/aGGIO1$CO$SPCSO1", ObjTypeDO, 0, 0, "lower"}}},
      {"same_reference_in_two_ieds_of_one_name",
       Ied("A", Members({Fcda("", "GGIO", "Ind1", "ST")}) + Ln("", "GGIO", "GGIO_T", Doi("Ind1", "one"))) +
           Ied("A", Members({Fcda("", "GGIO", "Ind1", "ST")}) + Ln("", "GGIO", "GGIO_T", Doi("Ind1", "two"))),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "one"}, {"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "two"}}},
      {"an_ied_sees_no_node_of_the_ied_before",
       Ied("A", Members({Fcda("", "GGIO", "Ind1", "ST")}) + door) + Ied("B", Members({Fcda("", "GGIO", "Ind1", "ST")})),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "door"}, {"BLD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, ""}}},
      {"first_of_equal_dois_in_a_long_list",
       Ied("A", Members({Fcda("", "GGIO", "Ind1", "ST")}) +
                    Ln("", "GGIO", "GGIO_T",
                       Eight_Others("DOI", "desc=\"x\"") + Doi("Ind1", "first") + Doi("Ind1", "second"))),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "first"}}},
      {"first_of_equal_dois_in_a_short_list",
       Ied("A", Members({Fcda("", "GGIO", "Ind1", "ST")}) +
                    Ln("", "GGIO", "GGIO_T", Doi("Ind1", "first") + Doi("Ind1", "second"))),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "first"}}},
      // A counter's DO after a single point's of the same name: the single
      // point counts.
      {"first_of_equal_dos_in_a_long_list",
       Ied("A", Members({Fcda("", "GGIO", "Cnt", "ST")}) + Ln("", "GGIO", "LONG_T", "")),
       "<LNodeType id=\"LONG_T\" lnClass=\"GGIO\">" + Eight_Others("DO", "type=\"SPS\"") +
           "<DO name=\"Cnt\" type=\"SPS\"/><DO name=\"Cnt\" type=\"INS\"/></LNodeType>",
       {{"ALD0/GGIO1$ST$Cnt", ObjTypeDI, 0, 0, ""}}},
      {"first_of_equal_dos_in_a_short_list",
       Ied("A", Members({Fcda("", "GGIO", "Cnt", "ST")}) + Ln("", "GGIO", "SHORT_T", "")),
       "<LNodeType id=\"SHORT_T\" lnClass=\"GGIO\"><DO name=\"Cnt\" type=\"SPS\"/><DO name=\"Cnt\" "
       "type=\"INS\"/></LNodeType>",
       {{"ALD0/GGIO1$ST$Cnt", ObjTypeDI, 0, 0, ""}}},
  };
}

// The signals of a file of these IEDs and the types beside the common
// ones, each as a line.
std::vector<std::string> Signal_Lines(const std::string& ieds, const std::string& templates) {
  testing_support::TempDir dir;
  // Of the common node types just GGIO_C has a data object with an Oper of constraint CO, so its
  // nodes add controls and the others give data set members alone. The parts phsA and phsB name a
  // type CMV that has no DOType here; they are still listed as AI. The case's own types go in
  // among the node types.
  dir.Write("repeats.scd",
            "<SCL xmlns=\"http://www.iec.ch/61850/2003/SCL\">\n" + ieds +
                "<DataTypeTemplates>"
                "<LNodeType id=\"GGIO_T\" lnClass=\"GGIO\"><DO name=\"Ind1\" type=\"SPS\"/></LNodeType>"
                "<LNodeType id=\"GGIO_C\" lnClass=\"GGIO\"><DO name=\"SPCSO1\" type=\"SPC\"/></LNodeType>"
                "<LNodeType id=\"GIO_T\" lnClass=\"GIO\"><DO name=\"Ind1\" type=\"SPS\"/></LNodeType>"
                "<LNodeType id=\"MMXU_T\" lnClass=\"MMXU\"><DO name=\"A\" type=\"WYE\"/></LNodeType>" +
                templates +
                "<DOType id=\"SPS\" cdc=\"SPS\"><DA name=\"stVal\" fc=\"ST\" bType=\"BOOLEAN\"/></DOType>"
                "<DOType id=\"INS\" cdc=\"INS\"><DA name=\"stVal\" fc=\"ST\" bType=\"INT32\"/></DOType>"
                "<DOType id=\"SPC\" cdc=\"SPC\"><DA name=\"stVal\" fc=\"ST\" bType=\"BOOLEAN\"/>"
                "<DA name=\"Oper\" fc=\"CO\" bType=\"Struct\" type=\"OperS\"/></DOType>"
                "<DOType id=\"WYE\" cdc=\"WYE\"><SDO name=\"phsA\" type=\"CMV\"/><SDO name=\"phsB\" type=\"CMV\"/>"
                "</DOType>"
                "<DAType id=\"OperS\"><BDA name=\"ctlVal\" bType=\"BOOLEAN\"/></DAType>"
                "</DataTypeTemplates></SCL>\n");
  XmlFile file;
  file.Open((dir / "repeats.scd").string());
  // An EXPECT and not an ASSERT, because an ASSERT returns without a value and so can't stand in a
  // function that returns one. After a failed load the lines won't match either.
  EXPECT_TRUE(file.HasDocument()) << file.GetLoadError();
  // The lines are copies, since the file they are read from is destroyed on return.
  std::vector<std::string> lines;
  for (const XmlSignal& s : file.GetSignals()) {
    // The wording must stay the same as in Expected_Lines, character for character, or every case
    // fails.
    lines.push_back(std::string(s.Reference) + " kind " + std::to_string(s.Signal.Kind) + " sub " +
                    std::to_string(s.Signal.Objekt.GetSubType()) + " lower " +
                    std::to_string(s.Signal.Objekt.SubTypeDown) + " \"" + std::string(s.Signal.Objekt.GetComment()) + "\"");
  }
  return lines;
}

// Builds the other side of the comparison in the form of Signal_Lines. The comment stands in
// quotes, so an empty one or a trailing space shows in a failure.
std::vector<std::string> Expected_Lines(const std::vector<ExpectedSignal>& signals) {
  std::vector<std::string> lines;
  for (const ExpectedSignal& s : signals) {
    lines.push_back(s.reference + " kind " + std::to_string(s.kind) + " sub " + std::to_string(s.sub_type) +
                    " lower " + std::to_string(s.lower_sub_type) + " \"" + s.comment + "\"");
  }
  return lines;
}

class SclRepeats : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(SclRepeats, KeepTheFirstEntryOfAReference) {
  const RepeatCase& c = GetParam();
  // Compares complete lists, so a repeat that was kept and a first entry that was lost both fail.
  EXPECT_EQ(Signal_Lines(c.ieds, c.templates), Expected_Lines(c.signals));
}

INSTANTIATE_TEST_SUITE_P(Cases, SclRepeats, ::testing::ValuesIn(RepeatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Names and values are read as the document has them, however long and
// whatever begins like them: an attribute or element whose name begins
// like one the reader takes is another; an LN or LDevice of a key that an
// earlier one has is never the one an FCDA names, even right after the
// node found for the member before.
std::string Lengths_Ln(int inst, int from, int to, std::string& members) {
  std::string dois;
  for (int length = from; length <= to; ++length) {
    // All names are cut from one row of letters, so each begins the next longer one: "ABC" begins
    // "ABCD". A comparison that stopped at the shorter length would find the wrong DOI.
    const std::string name = std::string("ABCDEFGHIJKLMNOPQ").substr(0, static_cast<size_t>(length));
    // The description holds the length, for example "d3" for "ABC", so the comment in the result
    // tells which DOI was matched.
    dois += Doi(name, "d" + std::to_string(length));
    // Written out because Fcda fixes lnInst at 1 and two nodes are needed here. The text is
    // appended to the caller's string, so the order of the calls decides the order of the members.
    members += "<FCDA ldInst=\"LD0\" lnClass=\"GGIO\" lnInst=\"" + std::to_string(inst) + "\" doName=\"" + name +
               "\" fc=\"ST\"/>";
  }
  // The type GGIO_T declares none of these names. Their entries still take the comment from the
  // DOI, and the kind DI.
  return "<LN lnClass=\"GGIO\" inst=\"" + std::to_string(inst) + "\" lnType=\"GGIO_T\">" + dois + "</LN>";
}

std::vector<RepeatCase> NameCases() {
  // Two statements: the operands of one "+" may be evaluated in either
  // order (GCC takes the right one first), and the members must be listed
  // GGIO1's first, as the expected signals are.
  std::string members;
  // The 17 lengths are split over two nodes, 1 to 8 in GGIO1 and 9 to 17 in GGIO2.
  std::string lengths = Lengths_Ln(1, 1, 8, members);
  lengths += Lengths_Ln(2, 9, 17, members);
  std::vector<ExpectedSignal> length_signals;
  // Mirrors that split: length 9 gives "ALD0/GGIO2$ST$ABCDEFGHI" with the comment "d9". Changing
  // the split above means changing the 8 here too.
  for (int length = 1; length <= 17; ++length) {
    length_signals.push_back({"ALD0/GGIO" + std::to_string(length <= 8 ? 1 : 2) + "$ST$" +
                                  std::string("ABCDEFGHIJKLMNOPQ").substr(0, static_cast<size_t>(length)),
                              ObjTypeDI, 0, 0, "d" + std::to_string(length)});
  }
  // The false attributes stand before the real ones, so a match on the beginning would take "LDX"
  // for ldInst. Attribute names count with their letter case: LnClass is passed over. Element
  // names differ in this: fcda and Fcda are read as members and give Ind1 and Ind1$q, while the
  // longer FCDAS and DataSets are skipped, so Ind2 and Ind3 do not appear. In the case with MMXU
  // between two equal GGIO nodes, a search going on from the node found last would reach "second".
  return {
      {"attribute_names_that_begin_like_the_ones_read",
       Ied("A", "<LN0 lnClass=\"LLN0\" inst=\"\"><DataSet name=\"DS\"><FCDA ldInstX=\"LDX\" ldInst=\"LD0\" "
                "LnClass=\"X\" lnClassX=\"X\" lnClass=\"GGIO\" lnInst=\"1\" doNames=\"Q\" doName=\"Ind1\" "
                "f=\"MX\" fcX=\"MX\" fc=\"ST\"/></DataSet></LN0>"
                "<LN lnClass=\"GGIO\" inst=\"1\" lnTypeX=\"NONE\" lnType=\"GGIO_T\">"
                "<DOI nameX=\"Ind1\" name=\"Ind1\" descX=\"wrong\" desc=\"door\"/></LN>"),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "door"}}},
      {"element_names_that_begin_like_the_ones_read",
       Ied("A", "<LN0 lnClass=\"LLN0\" inst=\"\"><DataSet name=\"DS1\">"
                "<FCDAS ldInst=\"LD0\" lnClass=\"GGIO\" lnInst=\"1\" doName=\"Ind2\" fc=\"ST\"/>"
                "<fcda ldInst=\"LD0\" lnClass=\"GGIO\" lnInst=\"1\" doName=\"Ind1\" fc=\"ST\"/>"
                "<Fcda ldInst=\"LD0\" lnClass=\"GGIO\" lnInst=\"1\" doName=\"Ind1\" daName=\"q\" fc=\"ST\"/>"
                "</DataSet><DataSets name=\"DS2\">"
                "<FCDA ldInst=\"LD0\" lnClass=\"GGIO\" lnInst=\"1\" doName=\"Ind3\" fc=\"ST\"/></DataSets></LN0>"
                "<LNX lnClass=\"GGIO\" inst=\"1\" lnType=\"GGIO_T\">" +
                    Doi("Ind1", "wrong") + "</LNX><LN lnClass=\"GGIO\" inst=\"1\" lnType=\"GGIO_T\">" +
                    "<DOIs name=\"Ind1\" desc=\"wrong\"/>" + Doi("Ind1", "door") + "</LN>"),
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "door"}, {"ALD0/GGIO1$ST$Ind1$q", ObjTypeDI, 0, 0, "door"}}},
      {"names_and_values_of_every_length", Ied("A", Members({members}) + lengths), "", length_signals},
      {"first_of_equal_lns_after_the_one_found_last",
       Ied("A", Members({Fcda("", "MMXU", "A", "MX") + Fcda("", "GGIO", "Ind1", "ST")}) +
                    Ln("", "GGIO", "GGIO_T", Doi("Ind1", "first")) + Ln("", "MMXU", "MMXU_T", "") +
                    Ln("", "GGIO", "GGIO_T", Doi("Ind1", "second"))),
       "",
       {{"ALD0/MMXU1$MX$A$phsA", ObjTypeAI, 1, 0, ""},
        {"ALD0/MMXU1$MX$A$phsB", ObjTypeAI, 1, 0, ""},
        {"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "first"}}},
      {"first_of_equal_ldevices",
       "<IED name=\"A\"><AccessPoint name=\"S1\"><Server><LDevice inst=\"LD0\">" +
           Members({Fcda("", "GGIO", "Ind1", "ST")}) + Ln("", "GGIO", "GGIO_T", Doi("Ind1", "first")) +
           "</LDevice><LDevice inst=\"LD0\">" + Ln("", "GGIO", "GGIO_T", Doi("Ind1", "second")) +
           "</LDevice></Server></AccessPoint></IED>\n",
       "",
       {{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "first"}}},
  };
}

// The same check as SclRepeats under a name of its own, so that a failure tells whether reading
// names or dropping repeats broke.
class SclNames : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(SclNames, AreReadAsTheDocumentHasThem) {
  const RepeatCase& c = GetParam();
  EXPECT_EQ(Signal_Lines(c.ieds, c.templates), Expected_Lines(c.signals));
}

INSTANTIATE_TEST_SUITE_P(Cases, SclNames, ::testing::ValuesIn(NameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// No walk of the reader recurses: a file nested deeper than other XML may
// be is read, its signals with it.
TEST(SclFile, IsReadNestedToAnyDepth) {
  // The nesting stands inside the LN and before its DOI. The reader has to come back up through
  // all 2000 levels to the right parent, or "door" would be missing from the signal.
  std::string deep;
  for (int k = 0; k < 2000; ++k) deep += "<Private>";
  for (int k = 0; k < 2000; ++k) deep += "</Private>";
  EXPECT_EQ(Signal_Lines(Ied("A", Members({Fcda("", "GGIO", "Ind1", "ST")}) +
                                      Ln("", "GGIO", "GGIO_T", deep + Doi("Ind1", "door"))),
                         ""),
            Expected_Lines({{"ALD0/GGIO1$ST$Ind1", ObjTypeDI, 0, 0, "door"}}));
}

TEST(SclFile, IedNamesAgreeWithXmllint) {
  for (const char* name : {"edition1.icd", "prefixed.icd", "edition2.scd", "first_match.scd"}) {
    const std::filesystem::path path = Data / name;
    // Makes sure the fixture itself is well-formed, so a difference further down is about the
    // reader and not about a broken file.
    ASSERT_EQ(plc_testing::Xmllint({"--noout"}, path).status, 0) << name;
    XmlFile file;
    file.Open(path.string());
    file.GetSignals();
    // The IEDs of the SCL namespace whose first AccessPoint has content.
    const std::string names = plc_testing::XPath(
        path,
        "/*/*[local-name()='IED' and namespace-uri()='http://www.iec.ch/61850/2003/SCL']"
        "[*[local-name()='AccessPoint'][1]/node()]/@name");
    std::string ours;
    // Copies the form in which xmllint prints attribute nodes, a space followed by name="...", so
    // the two texts can be compared directly.
    for (const std::string& ied : file.GetIEDNames()) ours += " name=\"" + ied + "\"";
    std::string theirs;
    for (char c : names) {
      // Line breaks that xmllint puts between the nodes are left out, as the text built above has
      // none.
      if (c != '\n') theirs += c;
    }
    EXPECT_EQ(theirs, ours) << name;
  }
}

TEST(SclFile, ReportControlAndDataSetCountsAgreeWithXmllint) {
  const std::filesystem::path path = Data / "edition2.scd";
  XmlFile file;
  file.Open(path.string());
  for (const char* ied : {"IED1", "IED2", "IED10"}) {
    // Selects the IED by its exact name, then its first AccessPoint and the first Server in that.
    // The counts below look at any depth under it and ignore the namespace.
    const std::string server = std::string("/*/*[local-name()='IED'][@name='") + ied +
                               "']/*[local-name()='AccessPoint'][1]/*[local-name()='Server'][1]";
    EXPECT_EQ(plc_testing::XPath(path, "count(" + server + "//*[local-name()='ReportControl'])"),
              std::to_string(file.GetBRCBList(ied).size()))
        << ied;
    EXPECT_EQ(plc_testing::XPath(path, "count(" + server + "//*[local-name()='DataSet'])"),
              std::to_string(file.GetDataSetList(ied).size()))
        << ied;
  }
}

TEST(SclFile, ReferencesOfOneIedOnlyAndWithoutLnPrefix) {
  XmlFile file;
  file.Open((Data / "edition2.scd").string());
  // The names IED1 and IED10 matter here: "IED10LD0/..." also begins with "IED1", so choosing by
  // the beginning of a reference would mix the two. Unlike signals, equal references are not
  // merged: "GGIO2$BR$rc" stays twice.
  EXPECT_EQ(file.GetBRCBList("IED1"),
            (std::vector<std::string>{"IED1LD0/LLN0$BR$brcbA", "IED1LD0/LLN0$BR$brcbB", "IED1LD0/GGIO2$BR$rc",
                                      "IED1LD0/GGIO2$BR$rc"}));
  EXPECT_EQ(file.GetDataSetList("IED1"),
            (std::vector<std::string>{"IED1LD0/LLN0$DS1", "IED1LD0/LLN0$DS2"}));
  EXPECT_EQ(file.GetBRCBList("IED10"), (std::vector<std::string>{"IED10LD0/LLN0$BR$brcb10"}));
  EXPECT_EQ(file.GetDataSetList("IED2"), (std::vector<std::string>{"IED2CTRL/LLN0$Meas"}));
  // An empty name stands for all IEDs: four of IED1 and one of IED10 make 5, which leaves none for
  // IED2.
  EXPECT_EQ(file.GetBRCBList("").size(), 5u);
}

struct AddressCase {
  const char* name;
  const char* file;
  const char* ied;
  const char* ip;
};

class SclAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SclAddress, FindsTheIedsIpAddress) {
  const AddressCase& c = GetParam();
  XmlFile file;
  if (*c.file) file.Open((Data / c.file).string());
  const TTcpIpConf address = file.GetIEDAddress(c.ied);
  EXPECT_EQ(address.GetIpText(), c.ip);
  // The port is the same in all cases, even with no document, so it does not depend on what was
  // found.
  EXPECT_EQ(address.GetTcpPort(), 7001);
  // The query needs a file and an IED name, so the cases without one rest on the written value
  // alone.
  if (*c.file && *c.ied) {
    // Collects the IP entries of all the IED's connections and takes the last, the rule that the
    // IED10 case is about.
    const std::string theirs = plc_testing::XPath(
        Data / c.file, std::string("(//*[local-name()='ConnectedAP'][@iedName='") + c.ied +
                           "']/*[local-name()='Address']/*[@type='IP'])[last()]/text()");
    if (std::string(c.ip) != "0.0.0.0") {
      EXPECT_EQ(theirs, c.ip);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SclAddress,
    ::testing::Values(AddressCase{"on_the_second_subnetwork", "edition2.scd", "IED1", "10.0.1.1"},
                      AddressCase{"on_the_first_subnetwork", "edition2.scd", "IED2", "10.0.0.2"},
                      AddressCase{"last_ip_part_wins", "edition2.scd", "IED10", "10.0.0.10"},
                      AddressCase{"no_ipv4_text", "edition2.scd", "BADIP", "0.0.0.0"},
                      AddressCase{"unknown_ied", "edition2.scd", "NONE", "0.0.0.0"},
                      AddressCase{"empty_name_takes_the_first", "edition2.scd", "", "10.0.0.2"},
                      AddressCase{"prefixed", "prefixed.icd", "E1", "192.168.5.20"},
                      AddressCase{"no_document", "", "E1", "0.0.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SclFile, KindListsCarryValuesAndSayWhenNothingIsLoaded) {
  // With nothing loaded the list is not empty: it holds one line with a message, marked by
  // NoDocument. A caller that treats each line as a signal has to check that flag.
  XmlFile empty;
  const std::vector<XmlSignalLine> none = empty.GetSignalList(ObjTypeDI);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Reference, "No XML loaded!!");
  EXPECT_TRUE(none[0].NoDocument);

  XmlFile file;
  file.Open((Data / "edition2.scd").string());
  std::vector<std::string> controls;
  // The list is filtered by kind over all IEDs, hence the IED name beside each reference. These
  // are the two DO entries that the edition2 case lists.
  for (const XmlSignalLine& line : file.GetSignalList(ObjTypeDO)) controls.push_back(line.IedName + " " + line.Reference);
  EXPECT_EQ(controls, (std::vector<std::string>{"IED1 IED1LD0/CSWI1$CO$Pos", "IED2 IED2CTRL/GGIO1$CO$SPCSO1"}));
  // One data set member and one control, the two IED2 entries of the edition2 case.
  EXPECT_EQ(file.GetSignalPositions("IED2").size(), 2u);
}

TEST(SclFile, FileNamePartsAndTheStartFolder) {
  testing_support::TempDir dir;
  std::filesystem::copy_file(Data / "edition1.icd", dir / "a.icd");
  // SclFolder gives a reference to a setting that outlives this test; SetFileName looks up a bare
  // name in that folder.
  SclFolder() = dir.path().string();
  XmlFile file;
  file.SetFileName("a.icd");
  EXPECT_EQ(file.FullName, (dir / "a.icd").string());
  EXPECT_TRUE(file.HasDocument());
  EXPECT_EQ(file.GetFilePart(), "a.icd");
  EXPECT_EQ(file.GetShortName(), "a.icd");
  EXPECT_EQ(file.GetFolder(), dir.path().string());
  XmlFile missing;
  missing.SetFileName("missing.icd");
  // A name that is not found leaves FullName empty and does not keep the path that was tried.
  EXPECT_EQ(missing.FullName, "");
  EXPECT_FALSE(missing.HasDocument());
  // A path with backslashes is cut to its last part as well, although the tests run on a system
  // that separates with slashes.
  EXPECT_EQ(Bare_File_Name("C:\\x\\b.icd"), "b.icd");
  // Put back to empty, or later tests would look for files in this temporary folder.
  SclFolder().clear();
}

// One IED whose descriptions need more than ASCII, in the encoding its
// declaration names ("@" stands for the name).
const std::u16string kEncodedScl =
    u"<?xml version=\"1.0\" encoding=\"@\"?>\n"
    u"<SCL><IED name=\"F4\" desc=\"Schaltfeld K\u00F6ln-S\u00FCd\"><AccessPoint name=\"AP\"><Server>"
    u"<LDevice inst=\"LD0\"><LN0 lnClass=\"LLN0\" inst=\"\"><DataSet name=\"DS\"><FCDA ldInst=\"LD0\" "
    u"lnClass=\"GGIO\" lnInst=\"1\" doName=\"Ind1\" fc=\"ST\"/></DataSet></LN0><LN lnClass=\"GGIO\" inst=\"1\">"
    u"<DOI name=\"Ind1\" desc=\"T\u00FCr \u00B1 \u00C5\"/></LN></LDevice></Server></AccessPoint></IED></SCL>";

// Works on a copy, so the one template serves all cases. It sets just the declared name; the bytes
// are made separately, which lets a case declare one encoding and be written in another.
std::u16string Declaring(std::u16string_view encoding) {
  std::u16string text = kEncodedScl;
  return text.replace(text.find(u'@'), 1, encoding);
}

// The bytes are a std::string and not a char pointer, because UTF-16 text contains zero bytes that
// would end a C string.
struct EncodedCase {
  const char* name;
  std::string bytes;
};

class SclEncodedFile : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(SclEncodedFile, ReadsAsTheSameIedWhateverItsEncoding) {
  testing_support::TempDir dir;
  dir.Write("station.icd", GetParam().bytes);
  XmlFile file;
  file.Open((dir / "station.icd").string());
  ASSERT_TRUE(file.HasDocument()) << file.GetLoadError();
  // Stops here unless there is exactly one signal, since the checks below read the first.
  ASSERT_EQ(file.GetSignals().size(), 1u);
  EXPECT_EQ(file.GetIEDNames(), std::vector<std::string>{"F4"});
  // The expected texts are the same for each case and compared byte for byte, so the import must
  // bring every input to one encoding.
  EXPECT_EQ(file.FindIED("F4").Get(4), "Schaltfeld K\u00F6ln-S\u00FCd");
  EXPECT_EQ(file.GetSignals()[0].Reference, "F4LD0/GGIO1$ST$Ind1");
  EXPECT_EQ(file.GetSignals()[0].Signal.Objekt.GetComment(), "T\u00FCr \u00B1 \u00C5");
}

INSTANTIATE_TEST_SUITE_P(
    Files, SclEncodedFile,
    ::testing::Values(EncodedCase{"utf8", testing_support::Utf8_Bytes(Declaring(u"UTF-8"))},
                      EncodedCase{"latin1", testing_support::Latin1_Bytes(Declaring(u"ISO-8859-1"))},
                      EncodedCase{"windows_1252", testing_support::Latin1_Bytes(Declaring(u"windows-1252"))},
                      EncodedCase{"utf16_le", testing_support::Utf16_Bytes(Declaring(u"UTF-16"), false, true)},
                      EncodedCase{"utf16_be", testing_support::Utf16_Bytes(Declaring(u"UTF-16"), true, true)},
                      // A byte-order mark outweighs the declaration.
                      EncodedCase{"utf8_mark_over_latin1_declaration",
                                  "\xEF\xBB\xBF" + testing_support::Utf8_Bytes(Declaring(u"ISO-8859-1"))},
                      EncodedCase{"utf16_mark_over_utf8_declaration",
                                  testing_support::Utf16_Bytes(Declaring(u"UTF-8"), false, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is searched for as a part of the load error, so the rest of its wording is free to
// change.
struct HostileCase {
  const char* name;
  std::string content;  // "" for the special files
  const char* message;  // a part of the load message
};

// Opens the elements and closes none, so the text ends inside the innermost one.
std::string Nested(size_t depth) {
  std::string text = "<SCL>";
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  return text;
}

class SclHostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SclHostileFile, IsRefusedWithAMessageAndNoDocument) {
  const HostileCase& c = GetParam();
  testing_support::TempDir dir;
  const std::filesystem::path path = dir / "hostile.scd";
  const std::string kind = c.name;
  if (kind == "fifo") {
    // Opening a pipe for reading waits until someone writes to it, and nobody does here. The
    // reader has to look at the kind of file first, or this test would hang.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else if (kind == "sparse_600_mib") {
    dir.Write("hostile.scd", "");
    // Grows the file to 600 * 1,048,576 = 629,145,600 bytes without writing them, so the size
    // limit is tested at little cost in time and disk space. The empty file is written first
    // because resize_file needs an existing one.
    std::filesystem::resize_file(path, uintmax_t{600} << 20);
  } else {
    dir.Write("hostile.scd", c.content);
  }
  XmlFile file;
  file.Open(path.string());
  EXPECT_FALSE(file.HasDocument());
  EXPECT_NE(file.GetLoadError().find(c.message), std::string::npos) << file.GetLoadError();
  // After a refusal the object behaves like one that was never opened: no signals, and the single
  // line with the message in the kind list.
  EXPECT_TRUE(file.GetSignals().empty());
  EXPECT_EQ(file.GetSignalList(ObjTypeDI).front().Reference, "No XML loaded!!");
}

// The entities would grow to just 3 * 4 = 12 letters; the file is refused for having a document
// type declaration, whatever the size. In the UTF-8 case the byte C3 must be followed by a
// continuation byte, and 28 is none. The byte 81 has no character in windows-1252, so a supported
// encoding alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Files, SclHostileFile,
    ::testing::Values(
        HostileCase{"nested_entities",
                    "<?xml version=\"1.0\"?><!DOCTYPE SCL [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                    "<SCL><IED name=\"&b;\"/></SCL>",
                    "document type declaration"},
        HostileCase{"invalid_utf8", "<SCL><IED name=\"\xC3\x28\"/></SCL>", "line 1"},
        HostileCase{"encoding_not_converted", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><SCL/>",
                    "encoding \"Shift_JIS\" is not supported"},
        HostileCase{"undefined_byte_of_its_encoding",
                    "<?xml version=\"1.0\" encoding=\"windows-1252\"?><SCL><IED name=\"\x81\"/></SCL>",
                    "no text in the declared encoding \"windows-1252\""},
        HostileCase{"truncated", "<SCL><IED name=\"x\"><AccessPoint", "line 1"},
        HostileCase{"deep_nesting", Nested(100000), "line 1"},
        HostileCase{"fifo", "", "not a regular file"},
        HostileCase{"sparse_600_mib", "", "exceeds the limit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup

namespace setup {
namespace {

TEST(SclFile, FirstOfEqualKeysGivesTheReferencesOfEachIed) {
  XmlFile file;
  file.Open((Data / "first_match.scd").string());
  ASSERT_TRUE(file.HasDocument()) << file.GetLoadError();
  // The inst that the fixture writes with a tab comes out with a space, as "AL 1", and the space
  // in "r 2" is kept. Both LDevices, "L 1" and "L2", contribute to the list.
  EXPECT_EQ(file.GetBRCBList("A"), (std::vector<std::string>{"AL 1/LLN0$BR$r1", "AL 1/LLN0$BR$r 2", "AL2/LLN0$BR$z"}));
  EXPECT_EQ(file.GetDataSetList("A"), (std::vector<std::string>{"AL 1/LLN0$D1", "AL 1/LLN0$D2"}));
  EXPECT_TRUE(file.GetBRCBList("B").empty());
  // The address is found even though B has no report control blocks.
  EXPECT_EQ(file.GetIEDAddress("B").GetIpText(), "5.6.7.8");
}

// The plain field is the answer expected from Scl_Names_Are_Plain and also decides whether the
// second half of the test runs.
struct PlainNamesCase {
  const char* name;
  const char* text;
  bool plain;
};

class SclPlainNames : public ::testing::TestWithParam<PlainNamesCase> {};

// A text found plain is read without normalising its names: normalising
// it would change no name.
TEST_P(SclPlainNames, OnlyWhenNormalisingWouldChangeNoName) {
  const PlainNamesCase& c = GetParam();
  EXPECT_EQ(Scl_Names_Are_Plain(c.text), c.plain);
  // The promise goes one way: a plain text must not be changed by normalising, while false just
  // means that the names have to be gone through. "xmlns" inside a comment gives false, although
  // it declares nothing.
  if (!c.plain) return;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(c.text));
  std::vector<std::string> before;
  // The names are copied into strings because normalising works on the document in place, and the
  // pointers that name() returns belong to that document.
  for (const pugi::xpath_node& node : document.select_nodes("//*")) before.push_back(node.node().name());
  Normalize_Scl_Names(document);
  std::vector<std::string> after;
  for (const pugi::xpath_node& node : document.select_nodes("//*")) after.push_back(node.node().name());
  EXPECT_EQ(after, before);
}

// Prefixes matter on elements and not on attributes or in values: xsi:schemaLocation and 'a:b'
// leave a text plain, p:IED does not, declared or not. A default namespace is plain if it is the
// SCL one or empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, SclPlainNames,
    ::testing::Values(
        PlainNamesCase{"scl_default", "<SCL xmlns=\"http://www.iec.ch/61850/2003/SCL\"><IED/></SCL>", true},
        PlainNamesCase{"no_namespace", "<SCL>\n<IED\tname='a:b'\n/></SCL>", true},
        PlainNamesCase{"prefixed_attributes_only",
                       "<SCL xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"x\"/>", true},
        PlainNamesCase{"undeclared_default", "<SCL><Private xmlns=''><IED/></Private></SCL>", true},
        PlainNamesCase{"prefixed_element", "<scl:SCL xmlns:scl=\"http://www.iec.ch/61850/2003/SCL\"/>", false},
        PlainNamesCase{"undeclared_prefix", "<SCL><p:IED/></SCL>", false},
        PlainNamesCase{"foreign_default", "<SCL><Private xmlns=\"urn:other\"><IED/></Private></SCL>", false},
        PlainNamesCase{"xmlns_in_a_comment", "<SCL><!-- xmlns --></SCL>", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SclFile, GeneratedSubstationImportsAsXmllintReadsIt) {
  testing_support::TempDir dir;
  dir.Write("station.scd", scl_bench::Generate_Scd(4));
  const std::filesystem::path path = dir / "station.scd";
  // The generated text is first checked by an independent parser, so a mistake in the generator is
  // not taken for one in the reader.
  ASSERT_EQ(plc_testing::Xmllint({"--noout"}, path).status, 0);
  XmlFile file;
  file.Open(path.string());
  ASSERT_TRUE(file.HasDocument()) << file.GetLoadError();
  file.GetSignals();
  // The IEDs are numbered from 0. An ASSERT, because an empty list would make the loop below pass
  // without checking anything.
  ASSERT_EQ(file.GetIEDNames(), (std::vector<std::string>{"IED0", "IED1", "IED2", "IED3"}));
  // The signal count adds up as 240 - 60 = 180 members with one entry each, 60 * 3 = 180 phase
  // entries and 60 controls, 420 in all. The counts are fixed numbers and must follow a change in
  // the generator; the addresses are compared with what xmllint finds in the same file.
  for (const std::string& ied : file.GetIEDNames()) {
    // 240 members, the 60 measured ones in three phase parts, and the 60
    // controls of the GGIO and CSWI nodes.
    EXPECT_EQ(file.GetSignalPositions(ied).size(), 420u) << ied;
    EXPECT_EQ(file.GetBRCBList(ied).size(), 4u);
    EXPECT_EQ(file.GetDataSetList(ied).size(), 4u);
    EXPECT_EQ(file.GetIEDAddress(ied).GetIpText(),
              plc_testing::XPath(path, "//*[local-name()='ConnectedAP'][@iedName='" + ied +
                                           "']/*[local-name()='Address']/*[@type='IP']/text()"));
  }
}

}  // namespace
}  // namespace setup
