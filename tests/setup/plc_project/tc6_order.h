#pragma once
// The order of a project's elements against the class table, which lists
// every class's children in the order of the TC6 schema: the check the
// tests hold the binding's documents to where no schema is at hand.

#include <string>
#include <vector>

#include "setup/plc_project/xml_node_layer.h"

namespace plc_testing {

// Every element below `node` that stands before a sibling the table puts
// ahead of it, as "parent: child after sibling". Only for documents whose
// repeated children are not interleaved: the schema's choice groups (an
// interface's variable lists, a network's objects) allow any order there.
inline std::vector<std::string> Out_Of_Table_Order(const plc::IXMLNode& node) {
  std::vector<std::string> faults;
  plc::IXMLNodeList children = node.ChildNodes();
  int highest = -1;
  std::string highest_name;
  for (size_t i = 0; i < children.Count(); ++i) {
    const plc::IXMLNode child = children.Get(i);
    if (child.Dom().type() != pugi::node_element) continue;
    const int rank = node.NodeClass().Schema_Rank(child.LocalName());
    if (rank >= 0 && rank < highest)
      faults.push_back(node.LocalName() + ": " + child.LocalName() + " after " + highest_name);
    if (rank > highest) {
      highest = rank;
      highest_name = child.LocalName();
    }
    for (std::string& fault : Out_Of_Table_Order(child)) faults.push_back(std::move(fault));
  }
  return faults;
}

}  // namespace plc_testing
