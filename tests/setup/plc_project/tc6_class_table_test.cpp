// The class table against the shapes the binding must have, and every class
// made under its owner in the empty project with every typed accessor gone
// through, the written document read back by xmllint and in the table's
// order; every getter of every class leaves a document as it was.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "setup/plc_project/tc6_binding.h"
#include "setup/plc_project/tc6_probe.h"
#include "support/temp_dir.h"
#include "tc6_order.h"
#include "xmllint.h"

namespace {

using namespace plc;

// Checks the binding's class table in three stages that share the tables from TC6_Classes and
// TC6_Probes. The first compares counts, base chains and value types with figures written out
// here. The second walks breadth first from TXMLProject to find an owner for each class, builds
// one instance per class under that owner, runs its probe, then writes the document to disk and
// queries it with XPath. The third loads fixture files and runs the read probes over the tree,
// comparing the text before and after. Classes are identified by the address of their TXMLClass,
// and the order of the walk decides the order of creation.
const TXMLClass* Find_Class(const std::string& name) {
  for (const TXMLClass* cls : TC6_Classes()) {
    if (name == cls->name) return cls;
  }
  return nullptr;
}

TEST(Tc6ClassTable, HasTheShapesAndDerivedChainsOfTheSchema) {
  // A shape no class has is inserted as 0 by the lookups below, so it shows up as a wrong count.
  std::map<TXMLShape, int> shapes;
  for (const TXMLClass* cls : TC6_Classes()) ++shapes[cls->shape];
  EXPECT_EQ(shapes[TXMLShape::Node], 88);
  EXPECT_EQ(shapes[TXMLShape::Collection], 16);
  EXPECT_EQ(shapes[TXMLShape::List], 24);
  EXPECT_EQ(shapes[TXMLShape::Derived], 17);

  const std::set<std::string> collections = {
      "TXMLAddDataInfo", "TXMLAddData", "TXMLProject_types_dataTypes", "TXMLProject_types_pous",
      "TXMLProject_types_pous_pou_actions", "TXMLProject_types_pous_pou_transitions", "TXMLEnum_values",
      "TXMLValue_arrayValue", "TXMLValue_structValue", "TXMLBlock_inputVariables", "TXMLBlock_inOutVariables",
      "TXMLBlock_outputVariables", "TXMLVendorElement_inputVariables", "TXMLVendorElement_inOutVariables",
      "TXMLVendorElement_outputVariables", "TXMLProject_instances_configurations"};
  for (const TXMLClass* cls : TC6_Classes()) {
    // Comparing two booleans catches both directions: a collection not named above, and a named
    // class that has some other shape.
    EXPECT_EQ(cls->shape == TXMLShape::Collection, collections.count(cls->name) == 1) << cls->name;
  }

  // Derived classes and the chain up to their element class.
  const std::vector<std::vector<std::string>> chains = {
      {"TXMLVarList", "TXMLVarListPlain"},
      {"TXMLProject_types_pous_pou_interface_localVars", "TXMLVarList", "TXMLVarListPlain"},
      {"TXMLProject_types_pous_pou_interface_tempVars", "TXMLVarList", "TXMLVarListPlain"},
      {"TXMLProject_types_pous_pou_interface_inputVars", "TXMLVarList", "TXMLVarListPlain"},
      {"TXMLProject_types_pous_pou_interface_outputVars", "TXMLVarList", "TXMLVarListPlain"},
      {"TXMLProject_types_pous_pou_interface_inOutVars", "TXMLVarList", "TXMLVarListPlain"},
      {"TXMLProject_types_pous_pou_interface_externalVars", "TXMLVarList", "TXMLVarListPlain"},
      {"TXMLProject_types_pous_pou_interface_globalVars", "TXMLVarList", "TXMLVarListPlain"},
      {"TXMLValue_arrayValue_value", "TXMLValue"},
      {"TXMLValue_structValue_value", "TXMLValue"},
      {"TXMLTransition_condition_inline", "TXMLBody"},
      {"TXMLLeftPowerRail_connectionPointOut", "TXMLConnectionPointOut"},
      {"TXMLStep_connectionPointOut", "TXMLConnectionPointOut"},
      {"TXMLStep_connectionPointOutAction", "TXMLConnectionPointOut"},
      {"TXMLSelectionDivergence_connectionPointOut", "TXMLConnectionPointOut"},
      {"TXMLSimultaneousDivergence_connectionPointOut", "TXMLConnectionPointOut"},
      {"TXMLSelectionConvergence_connectionPointIn", "TXMLConnectionPointIn"}};
  for (const auto& chain : chains) {
    const TXMLClass* cls = Find_Class(chain.front());
    // An assertion, not an expectation, because the pointer is dereferenced on the next line; the
    // same holds for the base inside the loop.
    ASSERT_NE(cls, nullptr) << chain.front();
    EXPECT_EQ(cls->shape, TXMLShape::Derived);
    for (size_t i = 1; i < chain.size(); ++i) {
      ASSERT_NE(cls->base, nullptr) << chain[i - 1];
      EXPECT_EQ(cls->base->name, chain[i]);
      // Steps up one class for each name. For TXMLProject_types_pous_pou_interface_localVars the
      // loop compares TXMLVarList, then TXMLVarListPlain, and leaves cls on the latter for the two
      // checks after it.
      cls = cls->base;
    }
    EXPECT_EQ(cls->shape, TXMLShape::Node) << chain.back();
    EXPECT_EQ(cls->base, nullptr);
  }

  // The interfaces follow the same chains: a derived node converts to its
  // parent's interface.
  IXMLProject project = NewProject();
  IXMLProject_types_pous_pou_interface_localVars local =
      project.Get_types().Get_pous().Add().Get_interface().Get_localVars().Add();
  IXMLVarList as_list = local;
  IXMLVarListPlain as_plain = local;
  // Written through one view and read back below through a cast from the other, which shows that
  // both handle the same element rather than copies of it.
  as_list.Set_constant(true);
  EXPECT_EQ(as_plain.Get_variable().Count(), 0u);
  EXPECT_EQ(Cast<IXMLVarList>(IXMLNode(as_plain)).Get_constant(), true);
  // A cast to a class outside the node's chain has to throw, not hand back an empty interface.
  EXPECT_THROW(Cast<IXMLProject>(IXMLNode(as_plain)), EXMLDocError);

  // The special value types.
  const std::map<std::string, std::map<std::string, TXMLValueType>> typed = {
      {"TXMLConnection", {{"refLocalId", TXMLValueType::Int64}}},
      {"TXMLTransition", {{"priority", TXMLValueType::Int64}, {"localId", TXMLValueType::Int64}}},
      {"TXMLProject_instances_configurations_configuration_resource_task", {{"priority", TXMLValueType::Int32}}},
      {"TXMLStep", {{"initialStep", TXMLValueType::Bool}, {"executionOrderId", TXMLValueType::Int64}}},
      {"TXMLInOutVariable", {{"negatedIn", TXMLValueType::Bool}, {"negatedOut", TXMLValueType::Bool}}},
      {"TXMLRangeSigned", {{"lower", TXMLValueType::Text}}}};
  for (const auto& [name, attributes] : typed) {
    const TXMLClass* cls = Find_Class(name);
    ASSERT_NE(cls, nullptr);
    for (const auto& [attribute, type] : attributes) {
      bool found = false;
      // Name and type must match in the same row, so an attribute that exists with another type
      // still counts as not found.
      for (const auto& row : cls->attributes) found |= attribute == row.name && row.type == type;
      EXPECT_TRUE(found) << name << "." << attribute;
    }
  }
  int int32_count = 0;
  int bool_names = 0;
  std::set<std::string> bools;
  for (const TXMLClass* cls : TC6_Classes()) {
    for (const auto& row : cls->attributes) {
      int32_count += row.type == TXMLValueType::Int32;
      // Names go into a set, so an attribute such as one shared by several classes counts once,
      // whereas the Int32 tally above counts rows.
      if (row.type == TXMLValueType::Bool) bools.insert(row.name);
    }
  }
  bool_names = static_cast<int>(bools.size());
  // The single Int32 row is the priority of the resource task checked above; the priority of
  // TXMLTransition is Int64.
  EXPECT_EQ(int32_count, 1);
  EXPECT_EQ(bool_names, 10);
}

// Where each class is first met going down from the project: the owner's
// class and how it holds it.
struct Placement {
  const TXMLClass* owner = nullptr;
  std::string tag;
  // Root has no owner. Child is a single element under the owner, List the list view itself,
  // ListOf an element inside such a list, and ItemOf an element added through an owner that is a
  // collection.
  enum Kind { Root, Child, ListOf, ItemOf, List } kind = Root;
};

// Classes in the order they are met, owners before what they hold.
std::map<const TXMLClass*, Placement> Placements(std::vector<const TXMLClass*>& order) {
  std::map<const TXMLClass*, Placement> placed;
  placed[&TXMLProject] = {};
  order = {&TXMLProject};
  std::deque<const TXMLClass*> pending{&TXMLProject};
  const auto place = [&](const TXMLClass* cls, Placement placement) {
    // The first placement wins, because emplace leaves an existing entry alone. A class met again
    // is not queued, which is what ends the walk when classes contain each other.
    if (placed.emplace(cls, placement).second) {
      pending.push_back(cls);
      order.push_back(cls);
    }
  };
  while (!pending.empty()) {
    const TXMLClass* cls = pending.front();
    pending.pop_front();
    // Rows inherited from base classes are followed too, but the owner recorded is cls, since the
    // instance that will hold the child is of the derived class.
    for (const TXMLClass* up = cls; up; up = up->base) {
      for (const TXMLChildRow& row : up->children) {
        if (row.kind == TXMLChildKind::Node) place(row.cls, {cls, row.tag, Placement::Child});
        if (row.kind == TXMLChildKind::List) {
          place(row.cls, {cls, row.tag, Placement::List});
          place(row.cls->item_class, {cls, row.tag, Placement::ListOf});
        }
      }
      if (up->shape == TXMLShape::Collection) place(up->item_class, {cls, up->item_tag, Placement::ItemOf});
    }
  }
  return placed;
}

class Tc6ClassInstances : public ::testing::Test {
 protected:
  // The node of `cls`, made under its owner (made the same way) once.
  IXMLNode Instance(const TXMLClass* cls) {
    if (auto found = made_.find(cls); found != made_.end()) return found->second;
    // The owner was placed before cls, so the recursion through Instance climbs towards the
    // project and ends at Root.
    const Placement& placement = placements_.at(cls);
    IXMLNode node;
    switch (placement.kind) {
      case Placement::Root:
        node = project_;
        break;
      case Placement::Child:
        node = Instance(placement.owner).ChildNodes().Named(placement.tag);
        break;
      case Placement::List:
        // The list is a view on the owner's own DOM node and adds no element for itself.
        node = IXMLNodeCollection(project_.OwnerDocument().Shared(), Instance(placement.owner).Dom(), cls,
                                  placement.tag);
        break;
      case Placement::ListOf:
        // The element is added through the generic collection class, then the same DOM node is
        // wrapped again as cls, so the class here comes from the placement. The caller's NodeClass
        // check compares it with the probe's class.
        node = IXMLNodeCollection(project_.OwnerDocument().Shared(), Instance(placement.owner).Dom(),
                                  &TXMLNodeCollection_Class, placement.tag)
                   .Add_Node();
        node = IXMLNode(project_.OwnerDocument().Shared(), node.Dom(), cls);
        break;
      case Placement::ItemOf:
        node = Cast<IXMLNodeCollection>(Instance(placement.owner)).Add_Node();
        break;
    }
    made_[cls] = node;
    return node;
  }

  IXMLProject project_ = NewProject();
  std::vector<const TXMLClass*> order_;
  // Initialising this member fills order_, so order_ has to stay declared before it; members are
  // initialised in declaration order.
  std::map<const TXMLClass*, Placement> placements_ = Placements(order_);
  std::map<const TXMLClass*, IXMLNode> made_;
};

TEST_F(Tc6ClassInstances, EveryAccessorOfEveryClassWritesWhatXmllintReadsBack) {
  // Stops the test here if a class was not reached, since the lookups with at further down would
  // throw for it.
  ASSERT_EQ(placements_.size(), TC6_Classes().size()) << "every class is reachable from the project";
  std::map<const TXMLClass*, const TC6Probe*> probes;
  // Keeps pointers to the probes beyond the loop, so TC6_Probes must return storage that lives on,
  // not a temporary. Two probes for one class would collapse into one entry and show in the size
  // check.
  for (const TC6Probe& probe : TC6_Probes()) probes[probe.cls] = &probe;
  ASSERT_EQ(probes.size(), TC6_Classes().size());
  // Each made and gone through before anything inside it is made, so that
  // its attributes and children stand in the order its accessors wrote them.
  std::vector<std::string> failures;
  for (const TXMLClass* cls : order_) {
    const TC6Probe& probe = *probes.at(cls);
    IXMLNode node = Instance(probe.cls);
    EXPECT_TRUE(node.NodeClass().Is(*probe.cls)) << probe.cls->name << " presented as " << node.NodeClass().name;
    // Failures are collected, so one bad accessor does not hide those of later classes.
    probe.run(node, failures);
  }
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // Made in the order the classes were met, every element stands where the
  // schema has it.
  EXPECT_EQ(plc_testing::Out_Of_Table_Order(project_), std::vector<std::string>{});

  testing_support::TempDir dir;
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "all.xml", project_.OwnerDocument().XML()));
  // With --noout the parsed tree is not printed, which leaves the output for messages worth
  // showing on failure.
  const auto checked = plc_testing::Xmllint({"--noout"}, dir / "all.xml");
  EXPECT_EQ(checked.status, 0) << checked.output;

  // Each element class sits at its path, every step in the TC6 namespace,
  // with its first attribute and first registered child in table order.
  const std::string ns = std::string(kTC6Namespace);
  for (const TC6Probe& probe : TC6_Probes()) {
    // A list shares its owner's DOM node, so it has no path of its own to look up.
    if (probe.cls->shape == TXMLShape::List) continue;
    std::vector<std::string> tags;
    // Climbs from the node to the top and inserts each name in front, so the root's name ends up
    // first.
    for (IXMLNode node = made_.at(probe.cls); node; node = node.ParentNode()) tags.insert(tags.begin(), node.LocalName());
    std::string path;
    for (const std::string& tag : tags) {
      // An unprefixed name in XPath 1.0 matches only elements in no namespace, hence the test on
      // local name and namespace together.
      path += "/*[local-name()='" + tag + "' and namespace-uri()='" + ns + "']";
    }
    EXPECT_EQ(plc_testing::XPath(dir / "all.xml", "count(" + path + ") >= 1"), "true") << path;
    // Some element at the path (the one the probe went through) has them.
    if (!probe.cls->attributes.empty()) {
      // Namespace declarations are not attributes in XPath, so @*[1] skips any xmlns on the
      // element.
      EXPECT_EQ(plc_testing::XPath(dir / "all.xml", "count(" + path + "[name(@*[1])='" +
                                                        probe.cls->attributes[0].name + "']) >= 1"),
                "true")
          << probe.cls->name;
    }
    if (!probe.cls->children.empty()) {
      // The star selects elements only, so whitespace text between them does not shift the
      // position.
      EXPECT_EQ(plc_testing::XPath(dir / "all.xml", "count(" + path + "[local-name(*[1])='" +
                                                        probe.cls->children[0].tag + "']) >= 1"),
                "true")
          << probe.cls->name;
    }
  }
}

// Goes through the getters of every element below `node` that the binding
// presents as one of its classes.
void Read_Everything_Below(const IXMLNode& node, const std::map<const TXMLClass*, const TC6Probe*>& probes) {
  IXMLNodeList children = node.ChildNodes();
  for (size_t i = 0; i < children.Count(); ++i) {
    const IXMLNode child = children.Get(i);
    // Elements whose class has no probe are not read, but the recursion below still goes into
    // them. The starting node itself is left to the caller.
    if (const auto probe = probes.find(&child.NodeClass()); probe != probes.end()) probe->second->read(child);
    Read_Everything_Below(child, probes);
  }
}

class Tc6Getters : public ::testing::TestWithParam<const char*> {};

TEST_P(Tc6Getters, EveryGetterOfEveryElementLeavesTheDocumentAsItWas) {
  const std::string file = GetParam();
  // PLC.XML is found through its own build definition; the other fixtures share the test data
  // directory.
  const std::string path = file == "PLC.XML" ? std::string(PLC_DEFAULTS_FILE) : std::string(PLC_TEST_DATA) + "/" + file;
  TProjectResult loaded = LoadProject(path);
  ASSERT_TRUE(loaded) << loaded.Error;
  std::map<const TXMLClass*, const TC6Probe*> probes;
  for (const TC6Probe& probe : TC6_Probes()) probes[probe.cls] = &probe;
  // Taken after loading, so the comparison is between two serialisations and the file's own
  // formatting plays no part. A getter that created a missing child would change the second one.
  const std::string before = loaded.Project.OwnerDocument().XML();
  // Read separately because Read_Everything_Below starts with the children.
  probes.at(&TXMLProject)->read(loaded.Project);
  Read_Everything_Below(loaded.Project, probes);
  EXPECT_EQ(loaded.Project.OwnerDocument().XML(), before);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Tc6Getters, ::testing::Values("all_languages.xml", "prefixed.xml", "PLC.XML"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the dot and extension are cut: all_languages.xml becomes
                           // all_languages.
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
