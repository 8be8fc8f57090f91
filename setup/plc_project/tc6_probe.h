#pragma once
// For the tests: per class of the table, routines that go through every
// typed accessor of the class's interface on a node, or through every
// getter only (made by tc6_codegen).

#include <span>
#include <string>
#include <vector>

#include "setup/plc_project/xml_node_layer.h"

namespace plc {

struct TC6Probe {
  const TXMLClass* cls;
  // Sets and reads back every attribute and text child, reads every child
  // element, adds an item to every list and collection; what did not come
  // back as expected goes to `failures`.
  void (*run)(const IXMLNode& node, std::vector<std::string>& failures);
  // Goes through every typed getter of the class's interface on a node,
  // and through those of the absent children it answers, two levels down;
  // nothing else.
  void (*read)(const IXMLNode& node);
};

std::span<const TC6Probe> TC6_Probes();

}  // namespace plc
