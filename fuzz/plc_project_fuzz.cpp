// PLC projects as they come from device images, other people's files and
// the editor: any bytes go in, as text and as a file in whatever encoding
// it declares. A refused one carries its reason. For a bound project,
// every getter of every element leaves it as it was; its interfaces are
// emptied as for the editor, an interface a POU lacked made ahead of every
// sibling the schema puts after it; the project is written raw and
// re-indented, and both read back as the same project.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "setup/plc_project/tc6_binding.h"
#include "setup/plc_project/tc6_probe.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::map<const plc::TXMLClass*, const plc::TC6Probe*>& Probes() {
  static const auto probes = [] {
    std::map<const plc::TXMLClass*, const plc::TC6Probe*> map;
    for (const plc::TC6Probe& probe : plc::TC6_Probes()) map[probe.cls] = &probe;
    return map;
  }();
  return probes;
}

void Read_Everything(const plc::IXMLNode& node) {
  if (const auto probe = Probes().find(&node.NodeClass()); probe != Probes().end()) probe->second->read(node);
  plc::IXMLNodeList children = node.ChildNodes();
  for (size_t i = 0; i < children.Count(); ++i) Read_Everything(children.Get(i));
}

// No element the POU's class ranks after `interface` stands before it.
void Check_Interface_Placed(const plc::IXMLProject_types_pous_pou& pou) {
  const plc::TXMLClass& cls = pou.NodeClass();
  const int interface_rank = cls.Schema_Rank("interface");
  plc::IXMLNodeList children = pou.ChildNodes();
  for (size_t i = 0; i < children.Count(); ++i) {
    const plc::IXMLNode child = children.Get(i);
    // Text, comments, and elements of other namespaces have no place.
    if (&child.NodeClass() == &plc::TXMLNode_Class) continue;
    if (&child.NodeClass() == &plc::TXMLProject_types_pous_pou_interface) return;
    Check(cls.Schema_Rank(child.LocalName()) <= interface_rank);
  }
}

void Check_Project(plc::IXMLProject project) {
  const std::string before = project.OwnerDocument().XML();
  Read_Everything(project);
  Check(project.OwnerDocument().XML() == before);

  plc::IXMLProject_types_pous pous = project.Get_types().Get_pous();
  const size_t count = pous.Count();
  for (size_t i = 0; i < count; ++i) {
    plc::IXMLProject_types_pous_pou pou = pous.Get_Item(i);
    const bool had_interface = static_cast<bool>(pou.Get_interface());
    pou.Get_interface().Create().ChildNodes().Clear();
    if (!had_interface) Check_Interface_Placed(pou);
  }
  const std::string raw = project.XML();
  plc::TProjectResult again = plc::BindProjectText(raw);
  Check(static_cast<bool>(again));
  Check(again.Project.XML() == raw);
  const std::string indented = plc::Reindented(project.Dom(), true);
  plc::TProjectResult reindented = plc::BindProjectText(indented);
  Check(static_cast<bool>(reindented));
  Check(reindented.Project.Get_types().Get_pous().Count() == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  plc::TProjectResult bound = plc::BindProjectText(text);
  if (bound) Check_Project(bound.Project);
  else Check(!bound.Error.empty());

  static const std::string path = "/tmp/vnk-plc-fuzz-" + std::to_string(::getpid()) + ".xml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  plc::TProjectResult loaded = plc::LoadProject(path);
  if (loaded) Check_Project(loaded.Project);
  else Check(!loaded.Error.empty());
  return 0;
}
