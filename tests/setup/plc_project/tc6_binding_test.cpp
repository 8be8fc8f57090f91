// The document entry and the edge cases of the binding: root and namespace,
// getters that leave the document as it was, setters, Add and Insert that
// make what is missing at its place in the schema order, list item tags by
// owner, typed values, text setters; round trips of projects in every
// language, checked by xmllint; files in other encodings; hostile files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/file_io.h"
#include "setup/plc_project/tc6_binding.h"
#include "support/encoded_text.h"
#include "support/temp_dir.h"
#include "xmllint.h"

namespace {

using namespace plc;
using testing_support::TempDir;

const std::string kNs(kTC6Namespace);
// Opens the project in the bound namespace; its 53 characters are part of the columns expected
// from the broken files further down.
const std::string kRoot = "<project xmlns=\"" + kNs + "\">";

std::string Data(const std::string& name) { return std::string(PLC_TEST_DATA) + "/" + name; }

// Reports a refusal but returns all the same, because the ASSERT macros need a function without a
// result. A caller that cannot go on without the project has to check it itself.
IXMLProject Bound(const std::string& text) {
  TProjectResult result = BindProjectText(text);
  EXPECT_TRUE(result) << result.Error;
  return result.Project;
}

struct RootCase {
  const char* name;
  std::string text;
  std::string error;  // empty: bound
};

class Tc6Root : public ::testing::TestWithParam<RootCase> {};

// Namespace and local name decide, not the prefix: p:project bound to the namespace is taken, and
// its LocalName is project. In these cases a result converts to true just when its Error is empty.
TEST_P(Tc6Root, BindsOnlyProjectInTheTc6Namespace) {
  TProjectResult result = BindProjectText(GetParam().text);
  EXPECT_EQ(result.Error, GetParam().error);
  EXPECT_EQ(static_cast<bool>(result), GetParam().error.empty());
  if (result) {
    EXPECT_EQ(result.Project.LocalName(), "project");
  }
}

// An undeclared prefix is refused even with the right default namespace, because a default never
// applies to a prefixed name. The text project has seven characters, so column 8 is where the
// parser finds the input at its end.
INSTANTIATE_TEST_SUITE_P(
    Documents, Tc6Root,
    ::testing::Values(RootCase{"default_namespace", kRoot + "</project>", ""},
                      RootCase{"prefixed", "<p:project xmlns:p=\"" + kNs + "\"/>", ""},
                      RootCase{"no_namespace", "<project/>", "Interface not supported"},
                      RootCase{"other_namespace", "<project xmlns=\"http://www.plcopen.org/xml/tc6.xsd\"/>",
                               "Interface not supported"},
                      RootCase{"other_root", "<configuration xmlns=\"" + kNs + "\"/>", "Interface not supported"},
                      RootCase{"prefix_undeclared", "<p:project xmlns=\"" + kNs + "\"/>", "Interface not supported"},
                      RootCase{"not_xml", "project", "line 1, column 8: No document element found"},
                      RootCase{"doctype", "<!DOCTYPE project><project xmlns=\"" + kNs + "\"/>",
                               "line 1, column 1: a document type declaration is not accepted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tc6EmptyProject, TheCarriedDefaultProjectLoadsWithEmptySections) {
  TProjectResult loaded = LoadProject(PLC_DEFAULTS_FILE);
  ASSERT_TRUE(loaded) << loaded.Error;
  IXMLProject project = loaded.Project;
  EXPECT_EQ(project.Get_fileHeader().Get_productName(), "Vnk");
  EXPECT_EQ(project.Get_contentHeader().Get_name(), "PLC");
  EXPECT_EQ(project.Get_contentHeader().Get_coordinateInfo().Get_sfc().Get_scaling().Get_x(), "0");
  EXPECT_EQ(project.Get_types().Get_pous().Count(), 0u);
  EXPECT_EQ(project.Get_types().Get_dataTypes().Count(), 0u);
  auto configurations = project.Get_instances().Get_configurations();
  EXPECT_EQ(configurations.Count(), 0u);
  // The list object taken before Add sees the new item, and the item hangs in the document at
  // once.
  auto configuration = configurations.Add();
  // The address of the class object identifies a binding class; equal addresses mean that Add made
  // an item of the configuration class, not a plain node.
  EXPECT_EQ(&configuration.NodeClass(), &TXMLProject_instances_configurations_configuration);
  EXPECT_EQ(configurations.Count(), 1u);
  EXPECT_EQ(configuration.ParentNode().LocalName(), "configurations");
}

// A document, an operation on it, the project's XML afterwards.
struct EditCase {
  const char* name;
  std::string body;  // inside <project xmlns=TC6>
  std::function<void(IXMLProject&)> operation;
  std::string expected;  // inside <project xmlns=TC6>
};

class Tc6Edit : public ::testing::TestWithParam<EditCase> {};

// The whole project is compared as text, so a getter that makes an element shows up as well. The
// expected text must be written the way the serializer writes it, including its choice of which
// characters to escape.
TEST_P(Tc6Edit, GivesTheExpectedDocument) {
  IXMLProject project = Bound(kRoot + GetParam().body + "</project>");
  ASSERT_TRUE(project);
  GetParam().operation(project);
  EXPECT_EQ(project.XML(), kRoot + GetParam().expected + "</project>");
}

const std::string kPou = "<types><pous><pou name=\"P\">";
const std::string kPouEnd = "</pou></pous></types>";

IXMLProject_types_pous_pou First_Pou(IXMLProject& project) { return project.Get_types().Get_pous().Get_Item(0); }

// Where a case only reads, the expected text equals the body, since a getter must not change the
// document. Where it adds an element, the expected text also fixes the place among its siblings.
// The first field is part of the test name and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Tc6Edit,
    ::testing::Values(
        EditCase{"file_header_read_not_made", "<types/>", [](IXMLProject& p) { EXPECT_FALSE(p.Get_fileHeader()); },
                 "<types/>"},
        EditCase{"company_name_read_not_made", "<fileHeader productName=\"x\"/>",
                 [](IXMLProject& p) { EXPECT_EQ(p.Get_fileHeader().Get_companyName(), ""); },
                 "<fileHeader productName=\"x\"/>"},
        EditCase{"types_and_pous_read_not_made", "<fileHeader/>",
                 [](IXMLProject& p) {
                   // Neither types nor pous exists here. The chain still works, because a getter
                   // answers an object for the absent element: the list counts 0 and its XML is
                   // empty, while asking for an item is an error.
                   EXPECT_EQ(p.Get_types().Get_pous().Count(), 0u);
                   EXPECT_THROW(p.Get_types().Get_pous().Get_Item(0), EXMLDocError);
                   EXPECT_EQ(p.Get_types().Get_pous().XML(), "");
                 },
                 "<fileHeader/>"},
        EditCase{"interface_read_not_made", kPou + "<body/>" + kPouEnd,
                 [](IXMLProject& p) {
                   // An absent interface is false in a condition but can still be asked: its
                   // localVars list is empty, and a name two levels below it reads as an empty
                   // string.
                   auto interface = First_Pou(p).Get_interface();
                   EXPECT_FALSE(interface);
                   EXPECT_EQ(interface.Get_localVars().Count(), 0u);
                   EXPECT_EQ(interface.Get_returnType().Get_derived().Get_name(), "");
                   // The absent element knows the node it would be made under, which a later
                   // setter needs to put it in place.
                   EXPECT_EQ(interface.ParentNode(), First_Pou(p));
                 },
                 kPou + "<body/>" + kPouEnd},
        EditCase{"bool_beside_int_read_not_made",
                 "<types><dataTypes><dataType name=\"T\"><baseType><INT/></baseType></dataType></dataTypes></types>",
                 [](IXMLProject& p) {
                   EXPECT_EQ(p.Get_types().Get_dataTypes().Get_Item(0).Get_baseType().Get_BOOL(), "");
                 },
                 "<types><dataTypes><dataType name=\"T\"><baseType><INT/></baseType></dataType></dataTypes></types>"},
        EditCase{"ld_beside_st_read_not_made", kPou + "<body><ST>x</ST></body>" + kPouEnd,
                 [](IXMLProject& p) { EXPECT_FALSE(First_Pou(p).Get_body().Get_Item(0).Get_LD()); },
                 kPou + "<body><ST>x</ST></body>" + kPouEnd},
        // What a user of a project does most: read every body's text.
        EditCase{"every_body_read",
                 "<types><pous><pou name=\"A\"><body><ST>a</ST></body><body><FBD/></body></pou>"
                 "<pou name=\"B\"><interface/><body><IL>b</IL></body></pou></pous></types>",
                 [](IXMLProject& p) {
                   // Each body holds one language, so the other getters in the sum add empty
                   // strings. POU A gives a from ST and nothing from FBD, POU B gives b from IL.
                   std::string texts;
                   auto pous = p.Get_types().Get_pous();
                   for (size_t i = 0; i < pous.Count(); ++i) {
                     auto pou = pous.Get_Item(i);
                     for (size_t k = 0; k < pou.Get_body().Count(); ++k) {
                       auto body = pou.Get_body().Get_Item(k);
                       texts += body.Get_ST().Text() + body.Get_IL().Text() + body.Get_documentation().Text() +
                                body.Get_WorksheetName();
                     }
                     texts += pou.Get_interface().Get_returnType().Get_INT() + pou.Get_globalId();
                   }
                   EXPECT_EQ(texts, "ab");
                 },
                 "<types><pous><pou name=\"A\"><body><ST>a</ST></body><body><FBD/></body></pou>"
                 "<pou name=\"B\"><interface/><body><IL>b</IL></body></pou></pous></types>"},
        EditCase{"file_header_made_before_types", "<types/>",
                 [](IXMLProject& p) { EXPECT_TRUE(p.Get_fileHeader().Set_companyName("V")); },
                 "<fileHeader companyName=\"V\"/><types/>"},
        EditCase{"chain_made_between_its_neighbours", "<fileHeader/><instances/>",
                 [](IXMLProject& p) {
                   // Four levels are absent: contentHeader, coordinateInfo, fbd and scaling. The
                   // one setter call makes all four, and contentHeader goes between fileHeader and
                   // instances.
                   auto scaling = p.Get_contentHeader().Get_coordinateInfo().Get_fbd().Get_scaling();
                   EXPECT_FALSE(scaling);
                   scaling.Set_x("1");
                   // The object taken before the setter now stands for the new element; it need
                   // not be fetched again.
                   EXPECT_TRUE(scaling);
                   EXPECT_EQ(p.Get_contentHeader().Get_coordinateInfo().Get_fbd().Get_scaling().Get_x(), "1");
                 },
                 "<fileHeader/><contentHeader><coordinateInfo><fbd><scaling x=\"1\"/></fbd></coordinateInfo>"
                 "</contentHeader><instances/>"},
        EditCase{"pou_added_to_absent_types", "<fileHeader/><instances/>",
                 [](IXMLProject& p) { p.Get_types().Get_pous().Add().Set_name("A"); },
                 "<fileHeader/><types><pous><pou name=\"A\"/></pous></types><instances/>"},
        EditCase{"interface_made_first", kPou + "<body><ST>x</ST></body><documentation/>" + kPouEnd,
                 [](IXMLProject& p) { First_Pou(p).Get_interface().Get_inputVars().Add().Set_name("in"); },
                 kPou + "<interface><inputVars name=\"in\"/></interface><body><ST>x</ST></body><documentation/>" +
                     kPouEnd},
        EditCase{"two_handles_of_one_absent_element_make_it_once", "",
                 [](IXMLProject& p) {
                   // Both objects are taken while the header is absent. The first setter makes the
                   // element; the second must find that one instead of making another, so the two
                   // attributes end up on one fileHeader.
                   auto first = p.Get_fileHeader();
                   auto second = p.Get_fileHeader();
                   first.Set_companyName("x");
                   EXPECT_TRUE(second);
                   second.Set_productName("y");
                   EXPECT_EQ(first, second);
                 },
                 "<fileHeader companyName=\"x\" productName=\"y\"/>"},
        EditCase{"refused_text_makes_nothing", "<fileHeader/>",
                 [](IXMLProject& p) { EXPECT_FALSE(p.Get_contentHeader().Set_Comment("bell\x07")); },
                 "<fileHeader/>"},
        EditCase{"pous_add_appends", "<types><pous><pou name=\"A\"/><pou name=\"B\"/></pous></types>",
                 [](IXMLProject& p) {
                   auto pou = p.Get_types().Get_pous().Add();
                   EXPECT_EQ(&pou.NodeClass(), &TXMLProject_types_pous_pou);
                   pou.Set_name("C");
                 },
                 "<types><pous><pou name=\"A\"/><pou name=\"B\"/><pou name=\"C\"/></pous></types>"},
        EditCase{"pous_insert_first", "<types><pous><pou name=\"A\"/><pou name=\"B\"/></pous></types>",
                 [](IXMLProject& p) {
                   // Insert takes an index among the pou items, not among all child nodes. The
                   // next case shows this with a comment and a line break between the children:
                   // index 1 is still directly before B.
                   auto pou = p.Get_types().Get_pous().Insert(0);
                   EXPECT_EQ(&pou.NodeClass(), &TXMLProject_types_pous_pou);
                   pou.Set_name("Z");
                   EXPECT_EQ(p.Get_types().Get_pous().Get_Item(0).Get_name(), "Z");
                   EXPECT_EQ(p.Get_types().Get_pous().Get_Item(2).Get_name(), "B");
                 },
                 "<types><pous><pou name=\"Z\"/><pou name=\"A\"/><pou name=\"B\"/></pous></types>"},
        EditCase{"pous_insert_middle_skips_other_children",
                 "<types><pous><!--c--><pou name=\"A\"/>\n<pou name=\"B\"/></pous></types>",
                 [](IXMLProject& p) { p.Get_types().Get_pous().Insert(1).Set_name("M"); },
                 "<types><pous><!--c--><pou name=\"A\"/>\n<pou name=\"M\"/><pou name=\"B\"/></pous></types>"},
        EditCase{"three_pous_in_order", "<types><pous><pou name=\"A\"/><pou name=\"B\"/><pou name=\"C\"/></pous></types>",
                 [](IXMLProject& p) {
                   auto pous = p.Get_types().Get_pous();
                   ASSERT_EQ(pous.Count(), 3u);
                   EXPECT_EQ(pous.Get_Item(0).Get_name() + pous.Get_Item(1).Get_name() + pous.Get_Item(2).Get_name(),
                             "ABC");
                   // Read from back to front, the indexes must give the same items as from front
                   // to back.
                   EXPECT_EQ(pous.Get_Item(2).Get_name() + pous.Get_Item(0).Get_name(), "CA");
                 },
                 "<types><pous><pou name=\"A\"/><pou name=\"B\"/><pou name=\"C\"/></pous></types>"},
        EditCase{"items_by_index_follow_every_change",
                 "<types><pous><pou name=\"A\"/><pou name=\"B\"/><pou name=\"C\"/><pou name=\"D\"/></pous></types>",
                 [](IXMLProject& p) {
                   // The list is read by index before and after the changes, so a position
                   // remembered from an earlier lookup would give the wrong name: index 2 is C at
                   // first and B once X has gone in ahead of it.
                   auto pous = p.Get_types().Get_pous();
                   EXPECT_EQ(pous.Get_Item(2).Get_name(), "C");
                   pous.Insert(1).Set_name("X");  // A X B C D
                   EXPECT_EQ(pous.Get_Item(2).Get_name(), "B");
                   EXPECT_EQ(pous.Get_Item(3).Get_name(), "C");
                   pous.Delete(0);  // X B C D
                   EXPECT_EQ(pous.Get_Item(3).Get_name(), "D");
                   EXPECT_EQ(pous.Remove(pous.Get_Item(1)), 1);  // X C D
                   EXPECT_EQ(pous.Get_Item(1).Get_name(), "C");
                   // Clear takes away pous itself, with its items. The list is therefore fetched
                   // again from types, and Add makes a new pous for E.
                   p.Get_types().ChildNodes().Clear();
                   EXPECT_EQ(p.Get_types().Get_pous().Count(), 0u);
                   p.Get_types().Get_pous().Add().Set_name("E");
                   EXPECT_EQ(p.Get_types().Get_pous().Get_Item(0).Get_name(), "E");
                   EXPECT_THROW(p.Get_types().Get_pous().Get_Item(1), EXMLDocError);
                 },
                 "<types><pous><pou name=\"E\"/></pous></types>"},
        EditCase{"local_vars_third", kPou + "<interface><localVars/><inputVars/><localVars/></interface>" + kPouEnd,
                 [](IXMLProject& p) {
                   // The localVars are counted by tag, past the inputVars between them; the new
                   // one goes after the last localVars.
                   auto list = First_Pou(p).Get_interface().Get_localVars();
                   EXPECT_EQ(list.Count(), 2u);
                   list.Add().Set_name("third");
                   EXPECT_EQ(list.Count(), 3u);
                 },
                 kPou + "<interface><localVars/><inputVars/><localVars/><localVars name=\"third\"/></interface>" +
                     kPouEnd},
        EditCase{"declaration_added", kPou + "<interface><inputVars/></interface>" + kPouEnd,
                 [](IXMLProject& p) {
                   // There is no localVars yet, so Add makes one and puts it before the existing
                   // inputVars, as the order of the sections asks.
                   auto variable = First_Pou(p).Get_interface().Get_localVars().Add().Get_variable().Add();
                   variable.Set_name("n");
                   // An empty text is still a value: it makes the element, which is how an
                   // elementary type without content is written.
                   EXPECT_TRUE(variable.Get_type().Set_INT(""));
                 },
                 kPou + "<interface><localVars><variable name=\"n\"><type><INT/></type></variable></localVars>"
                        "<inputVars/></interface>" +
                     kPouEnd},
        EditCase{"access_vars_in_interface", kPou + "<interface/>" + kPouEnd,
                 [](IXMLProject& p) {
                   auto item = First_Pou(p).Get_interface().Get_accessVars().Add();
                   EXPECT_EQ(&item.NodeClass(), &TXMLVarList);
                 },
                 kPou + "<interface><accessVars/></interface>" + kPouEnd},
        EditCase{"global_vars_in_configuration", "<instances><configurations><configuration name=\"C\"><resource/>"
                                                 "</configuration></configurations></instances>",
                 [](IXMLProject& p) {
                   auto configuration = p.Get_instances().Get_configurations().Get_Item(0);
                   // globalVars occurs under two owners. In the configuration it goes after
                   // resource, in the resource it is a child of its own, and each Add touches only
                   // the owner it was called on.
                   configuration.Get_globalVars().Add().Set_constant(true);
                   configuration.Get_resource().Get_Item(0).Get_globalVars().Add();
                 },
                 "<instances><configurations><configuration name=\"C\"><resource><globalVars/></resource>"
                 "<globalVars constant=\"true\"/></configuration></configurations></instances>"},
        EditCase{"ref_local_id", kPou + "<body><FBD><outVariable><connectionPointIn><connection refLocalId=\" 7\"/>"
                                        "</connectionPointIn></outVariable></FBD></body>" + kPouEnd,
                 [](IXMLProject& p) {
                   auto connection = First_Pou(p).Get_body().Get_Item(0).Get_FBD().Get_outVariable()
                                         .Get_connectionPointIn().Get_connection().Get_Item(0);
                   // The flag starts at false so that a getter that does not set it fails the
                   // test. The blank before 7 is skipped on reading, and the setter writes 12
                   // without one.
                   bool has = false;
                   EXPECT_EQ(connection.Get_refLocalId(&has), 7);
                   EXPECT_TRUE(has);
                   connection.Set_refLocalId(12);
                 },
                 kPou + "<body><FBD><outVariable><connectionPointIn><connection refLocalId=\"12\"/>"
                        "</connectionPointIn></outVariable></FBD></body>" + kPouEnd},
        EditCase{"initial_step", kPou + "<body><SFC><step initialStep=\"true\"/><step name=\"b\"/></SFC></body>" + kPouEnd,
                 [](IXMLProject& p) {
                   auto sfc = First_Pou(p).Get_body().Get_Item(0).Get_SFC();
                   // Get_step presents the first step only; the second has to be taken from the
                   // child list and cast to its class.
                   EXPECT_TRUE(sfc.Get_step().Get_initialStep());
                   auto second = Cast<IXMLStep>(sfc.ChildNodes().Get(1));
                   // Here the flag starts at true, because an absent attribute must set it to
                   // false; the false value alone could also be a stored false.
                   bool has = true;
                   EXPECT_FALSE(second.Get_initialStep(&has));
                   EXPECT_FALSE(has);
                 },
                 kPou + "<body><SFC><step initialStep=\"true\"/><step name=\"b\"/></SFC></body>" + kPouEnd},
        EditCase{"task_priority", "<instances><configurations><configuration><resource name=\"R\"><pouInstance/>"
                                  "</resource></configuration></configurations></instances>",
                 [](IXMLProject& p) {
                   // The resource has a pouInstance but no task; the new task goes ahead of it.
                   auto task = p.Get_instances().Get_configurations().Get_Item(0).Get_resource().Get_Item(0)
                                   .Get_task().Add();
                   task.Set_priority(3);
                   bool has = false;
                   const int32_t priority = task.Get_priority(&has);
                   EXPECT_EQ(priority, 3);
                   EXPECT_TRUE(has);
                 },
                 "<instances><configurations><configuration><resource name=\"R\"><task priority=\"3\"/><pouInstance/>"
                 "</resource></configuration></configurations></instances>"},
        EditCase{"pou_instances_by_owner", "<instances><configurations><configuration><resource><task><pouInstance/>"
                                           "<pouInstance/></task><pouInstance/></resource></configuration>"
                                           "</configurations></instances>",
                 [](IXMLProject& p) {
                   // Each list counts only the direct children of its owner, two under task and
                   // one under resource, although all three share a tag.
                   auto resource = p.Get_instances().Get_configurations().Get_Item(0).Get_resource().Get_Item(0);
                   EXPECT_EQ(resource.Get_task().Get_Item(0).Get_pouInstance().Count(), 2u);
                   EXPECT_EQ(resource.Get_pouInstance().Count(), 1u);
                 },
                 "<instances><configurations><configuration><resource><task><pouInstance/><pouInstance/></task>"
                 "<pouInstance/></resource></configuration></configurations></instances>"},
        EditCase{"right_rail_input_added", kPou + "<body><LD><rightPowerRail><position/><connectionPointIn/>"
                                                  "<addData/></rightPowerRail></LD></body>" + kPouEnd,
                 [](IXMLProject& p) {
                   // The new input goes after the last of its kind, which keeps addData at the
                   // end.
                   First_Pou(p).Get_body().Get_Item(0).Get_LD().Get_rightPowerRail().Get_connectionPointIn().Add();
                 },
                 kPou + "<body><LD><rightPowerRail><position/><connectionPointIn/><connectionPointIn/><addData/>"
                        "</rightPowerRail></LD></body>" + kPouEnd},
        EditCase{"text_setter_escapes_markup", "<contentHeader/>",
                 [](IXMLProject& p) {
                   // In element text the angle brackets and the ampersand are escaped and quotes
                   // stay. In the attribute below, the quote, the ampersand and the opening
                   // bracket are escaped, while the closing bracket stays. Markup given as text
                   // thus remains text when the document is read again.
                   EXPECT_TRUE(p.Get_contentHeader().Set_Comment("<b>a & \"b\"</b>"));
                   EXPECT_TRUE(p.Get_contentHeader().Set_author("A \"&\" <B>"));
                 },
                 "<contentHeader author=\"A &quot;&amp;&quot; &lt;B>\"><Comment>&lt;b&gt;a &amp; \"b\"&lt;/b&gt;"
                 "</Comment></contentHeader>"},
        EditCase{"forbidden_characters_refused", "<contentHeader author=\"old\"><Comment>old</Comment></contentHeader>",
                 [](IXMLProject& p) {
                   // Three kinds of refusal: a control character that XML 1.0 does not allow, a
                   // lone byte that is not UTF-8, and a NUL. The old values stay, and no name
                   // attribute is made.
                   EXPECT_FALSE(p.Get_contentHeader().Set_author("bell\x07"));
                   EXPECT_FALSE(p.Get_contentHeader().Set_Comment("latin \xE4"));
                   // The length is given because a string built from the literal alone would stop
                   // before the NUL.
                   EXPECT_FALSE(p.Get_contentHeader().Set_name(std::string("nul\0", 4)));
                 },
                 "<contentHeader author=\"old\"><Comment>old</Comment></contentHeader>"},
        EditCase{"malformed_values_read_as_none", "<types><pous><pou><body><SFC><transition localId=\"x1\" priority=\"\">"
                                                  "<condition negated=\"1\"/></transition></SFC></body></pou></pous></types>",
                 [](IXMLProject& p) {
                   // x1 and an empty text are no numbers and read as 0 with the flag set to false,
                   // which tells them from a stored 0. For a boolean, 1 is a proper spelling of
                   // true.
                   auto transition = First_Pou(p).Get_body().Get_Item(0).Get_SFC().Get_transition();
                   bool has = true;
                   EXPECT_EQ(transition.Get_localId(&has), 0);
                   EXPECT_FALSE(has);
                   EXPECT_EQ(transition.Get_priority(&has), 0);
                   EXPECT_FALSE(has);
                   EXPECT_TRUE(transition.Get_condition().Get_negated(&has));
                   EXPECT_TRUE(has);
                 },
                 "<types><pous><pou><body><SFC><transition localId=\"x1\" priority=\"\"><condition negated=\"1\"/>"
                 "</transition></SFC></body></pou></pous></types>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The prefix is taken over from the parent, and the namespace has to go with it: an element with
// the right local name but no namespace would not be recognised as part of the project.
TEST(Tc6Prefixed, NewElementsTakeTheParentsPrefixAndStayInTheNamespace) {
  TProjectResult loaded = LoadProject(Data("prefixed.xml"));
  ASSERT_TRUE(loaded) << loaded.Error;
  auto pous = loaded.Project.Get_types().Get_pous();
  ASSERT_EQ(pous.Count(), 1u);
  EXPECT_EQ(pous.Get_Item(0).Get_name(), "F\xC3\xB6rst");
  auto pou = pous.Add();
  pou.Set_name("Zweiter");
  pou.Get_interface().Get_inputVars().Add();
  loaded.Project.Get_contentHeader().Set_name("Zweites");
  EXPECT_EQ(pou.NodeName(), "tc6:pou");
  EXPECT_EQ(pou.NamespaceURI(), kNs);

  TempDir dir;
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "out.xml", loaded.Project.OwnerDocument().XML()));
  // Counts the elements outside the two namespaces in the written file; a single one made without
  // its namespace would turn the 0 into 1.
  EXPECT_EQ(plc_testing::XPath(dir / "out.xml", "count(//*[namespace-uri()!='" + kNs +
                                                    "' and namespace-uri()!='http://www.w3.org/1999/xhtml'])"),
            "0");
  EXPECT_EQ(plc_testing::XPath(dir / "out.xml",
                               "count(/*/*[local-name()='types']/*[local-name()='pous']/*[local-name()='pou']"
                               "[@name='Zweiter']/*[local-name()='interface']/*[local-name()='inputVars'])"),
            "1");
  EXPECT_EQ(plc_testing::XPath(dir / "out.xml", "local-name(/*/*[2])"), "contentHeader");
}

TEST(Tc6Network, FurtherObjectsOfATagArePresentedAsTheirClassInTheChildList) {
  TProjectResult loaded = LoadProject(Data("all_languages.xml"));
  ASSERT_TRUE(loaded) << loaded.Error;
  auto pous = loaded.Project.Get_types().Get_pous();
  auto fbd = pous.Get_Item(2).Get_body().Get_Item(0).Get_FBD();
  // Get_block answers the first block. A network can hold several, and the others are reached
  // through the child list, as the loop below does.
  EXPECT_EQ(fbd.Get_block().Get_typeName(), "TON");
  int blocks = 0;
  auto children = fbd.ChildNodes();
  for (size_t i = 0; i < children.Count(); ++i) {
    IXMLNode child = children.Get(i);
    if (child.LocalName() != "block") continue;
    ++blocks;
    EXPECT_EQ(&child.NodeClass(), &TXMLBlock);
    if (blocks == 2) {
      EXPECT_EQ(Cast<IXMLBlock>(child).Get_typeName(), "AND");
    }
  }
  EXPECT_EQ(blocks, 2);
  // The vendor's own elements inside addData are plain nodes, not ours.
  auto data = pous.Get_Item(0).Get_addData().Get_Item(0);
  EXPECT_EQ(data.Get_handleUnknown(), "preserve");
  // FindNode takes the name with its prefix, so v:layout is found and layout alone is not.
  IXMLNode layout = data.ChildNodes().FindNode("v:layout");
  ASSERT_TRUE(layout);
  EXPECT_EQ(&layout.NodeClass(), &TXMLNode_Class);
  EXPECT_EQ(layout.NamespaceURI(), "urn:vendor:ext");
  EXPECT_FALSE(data.ChildNodes().FindNode("layout"));
}

TEST(Tc6Errors, IndexOutOfRangeAndMissingNodesOfTheLayersLookupWithoutAutoCreation) {
  IXMLProject project = Bound(kRoot + "<types><pous><pou/></pous></types></project>");
  auto pous = project.Get_types().Get_pous();
  // A try block is used instead of EXPECT_THROW because the text of the error is checked too.
  // ADD_FAILURE is reached only when nothing was thrown.
  try {
    pous.Get_Item(5);
    ADD_FAILURE();
  } catch (const EXMLDocError& error) {
    EXPECT_STREQ(error.what(), "List index out of bounds (5)");
  }
  EXPECT_THROW(pous.Insert(3), EXMLDocError);
  EXPECT_THROW(project.ChildNodes().Get(1), EXMLDocError);
  // With this option off, asking the child list by name fails for an absent node, while the typed
  // getter still answers an absent element. Neither may add anything, which the last line checks.
  project.OwnerDocument().Set_Options(kBindingDocOptions & ~doNodeAutoCreate);
  EXPECT_FALSE(project.Get_instances());
  try {
    project.ChildNodes().Named("instances");
    ADD_FAILURE();
  } catch (const EXMLDocError& error) {
    EXPECT_STREQ(error.what(), "Node \"instances\" not found");
  }
  EXPECT_EQ(project.XML(), kRoot + "<types><pous><pou/></pous></types></project>");
}

// ---- Round trips ----

std::string C14n(const std::filesystem::path& file) {
  // Canonical form evens out attribute order, quoting and the spelling of empty elements, so that
  // two files compare by content. The status is checked because two failed runs could give equal
  // output.
  const auto result = plc_testing::Xmllint({"--c14n"}, file);
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

class Tc6RoundTrip : public ::testing::TestWithParam<const char*> {};

// Two ways of writing are compared with the input. The raw text must be the same document in
// canonical form; the indented one may differ in the blanks between elements, so there only the
// elements that carry text are compared.
TEST_P(Tc6RoundTrip, SavedRawIsTheSameDocumentAndReindentedKeepsEveryBodyText) {
  const std::string input = Data(GetParam());
  TProjectResult loaded = LoadProject(input);
  ASSERT_TRUE(loaded) << loaded.Error;
  TempDir dir;
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "raw.xml", loaded.Project.OwnerDocument().XML()));
  EXPECT_EQ(C14n(dir / "raw.xml"), C14n(input));
  const auto with_comments = [](const std::filesystem::path& file) {
    return plc_testing::Xmllint({"--c14n11"}, file).output;
  };
  EXPECT_EQ(with_comments(dir / "raw.xml"), with_comments(input));

  ASSERT_TRUE(platform::Write_File_Atomically(dir / "indented.xml", Reindented(loaded.Project.Dom(), true)));
  const auto checked = plc_testing::Xmllint({"--noout"}, dir / "indented.xml");
  EXPECT_EQ(checked.status, 0) << checked.output;
  for (const char* body : {"ST", "IL", "documentation", "Comment", "expression", "content"}) {
    const std::string count = "count(//*[local-name()='" + std::string(body) + "'])";
    const std::string texts = "//*[local-name()='" + std::string(body) + "']";
    EXPECT_EQ(plc_testing::XPath(dir / "indented.xml", count), plc_testing::XPath(input, count)) << body;
    EXPECT_EQ(plc_testing::XPath(dir / "indented.xml", texts), plc_testing::XPath(input, texts)) << body;
  }
  // Indented again, nothing moves.
  TProjectResult again = LoadProject(dir / "indented.xml");
  ASSERT_TRUE(again) << again.Error;
  // Indenting its own output must give the same text, otherwise blanks would pile up each time a
  // project is saved and loaded.
  EXPECT_EQ(Reindented(again.Project.Dom(), true), Reindented(loaded.Project.Dom(), true));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Tc6RoundTrip, ::testing::Values("all_languages.xml", "prefixed.xml"),
                         [](const auto& info) {
                           // A test name may not contain a dot, so all_languages.xml becomes
                           // all_languages.
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// ---- Files in other encodings ----

// A project whose names need more than ASCII, in the encoding its
// declaration names ("@" stands for the name).
const std::u16string kEncodedProject =
    u"<?xml version=\"1.0\" encoding=\"@\"?>\n"
    u"<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\" xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">"
    u"<contentHeader name=\"Schaltfeld K\u00F6ln\"/><types><dataTypes/><pous><pou name=\"F\u00F6rst\" "
    u"pouType=\"program\"><body><ST><xhtml:p>\u00E4 := \u00E4 + 1; (* \u00B1 *)</xhtml:p></ST></body></pou></pous>"
    u"</types><instances><configurations/></instances></project>\n";

// Replaces the only @ in the text. The result is still UTF-16 in memory; the encoding helpers turn
// it into the file's bytes, and these must agree with the declared name for the file to be
// readable.
std::u16string Declaring(std::u16string_view encoding) {
  std::u16string text = kEncodedProject;
  return text.replace(text.find(u'@'), 1, encoding);
}

struct EncodedCase {
  const char* name;
  // Raw bytes of the file; std::string also holds the zero bytes that UTF-16 has for plain
  // letters.
  std::string bytes;
};

class Tc6EncodedFile : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(Tc6EncodedFile, LoadsAsTheSameProjectAndIsWrittenInUtf8) {
  TempDir dir;
  dir.Write("p.xml", GetParam().bytes);
  TProjectResult loaded = LoadProject(dir / "p.xml");
  ASSERT_TRUE(loaded) << loaded.Error;
  // The getters answer UTF-8 whatever the file was written in, so one expected text serves all
  // three encodings.
  EXPECT_EQ(loaded.Project.Get_contentHeader().Get_name(), "Schaltfeld K\u00F6ln");
  EXPECT_EQ(loaded.Project.Get_types().Get_pous().Get_Item(0).Get_name(), "F\u00F6rst");
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "out.xml", Reindented(loaded.Project.Dom(), true)));
  EXPECT_NE(dir.Read("out.xml").find("encoding=\"UTF-8\""), std::string::npos);
  // xmllint reads the original in its own encoding: the same texts.
  for (const char* path : {"//*[local-name()='pou']/@name", "//*[local-name()='contentHeader']/@name",
                           "string(//*[local-name()='ST'])"}) {
    EXPECT_EQ(plc_testing::XPath(dir / "out.xml", path), plc_testing::XPath(dir / "p.xml", path)) << path;
  }
}

// The first flag of Utf16_Bytes selects the byte order: false for the little-endian case, true for
// the big-endian one.
INSTANTIATE_TEST_SUITE_P(
    Files, Tc6EncodedFile,
    ::testing::Values(EncodedCase{"latin1", testing_support::Latin1_Bytes(Declaring(u"ISO-8859-1"))},
                      EncodedCase{"utf16_le", testing_support::Utf16_Bytes(Declaring(u"UTF-16"), false, true)},
                      EncodedCase{"utf16_be", testing_support::Utf16_Bytes(Declaring(u"UTF-16"), true, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hostile files ----

struct HostileCase {
  const char* name;
  std::string content;
  std::string error;  // after "<file>: "
};

class Tc6Hostile : public ::testing::TestWithParam<HostileCase> {};

// The reason follows the file name, so the message says which file was meant. Comparing the whole
// text also pins the line and column.
TEST_P(Tc6Hostile, IsRefusedWithItsReason) {
  TempDir dir;
  dir.Write("p.xml", GetParam().content);
  TProjectResult loaded = LoadProject(dir / "p.xml");
  EXPECT_FALSE(loaded);
  EXPECT_EQ(loaded.Error, (dir / "p.xml").string() + ": " + GetParam().error);
}

// The project element is level 1, so depth counts it and depth - 1 elements are nested in it.
// Deep(256) is thus the deepest text the limit allows.
std::string Deep(size_t depth) {
  std::string text = "<project xmlns=\"" + std::string(kTC6Namespace) + "\">";
  for (size_t i = 1; i < depth; ++i) text += "<a>";
  for (size_t i = 1; i < depth; ++i) text += "</a>";
  return text + "</project>";
}

INSTANTIATE_TEST_SUITE_P(
    Files, Tc6Hostile,
    ::testing::Values(
        HostileCase{"nested_entities",
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE project [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
                    "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\">&b;</project>",
                    "line 2, column 1: a document type declaration is not accepted"},
        HostileCase{"invalid_utf8", kRoot + "<fileHeader companyName=\"M\xFC" "ller\"/></project>",
                    "line 1, column 80: invalid UTF-8 byte sequence"},
        HostileCase{"truncated", kRoot + "<types><pous><pou name=\"A\"><body><ST>x",
                    "line 1, column 91: Start-end tags mismatch"},
        HostileCase{"deep_nesting", Deep(100000), "line 1, column 819: elements nested deeper than 256 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tc6HostileFile, AFifoIsNoProjectFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "p.xml").c_str(), 0600), 0);
  // A plain blocking open of a FIFO without a writer would wait for ever, so the test would hang
  // instead of failing; the file type has to be looked at before anything is read.
  TProjectResult loaded = LoadProject(dir / "p.xml");
  EXPECT_FALSE(loaded);
  EXPECT_EQ(loaded.Error, (dir / "p.xml").string() + ": not a regular file");
}

}  // namespace
