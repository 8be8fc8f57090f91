// PLC projects as they come from device images, other people's files and
// the editor: any bytes go in; a refused text carries its reason, and a
// bound project, its interfaces emptied as for the editor, is written raw
// and re-indented, and both read back as the same project.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/plc_project/tc6_binding.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  plc::TProjectResult bound = plc::BindProjectText(text);
  if (!bound) {
    Check(!bound.Error.empty());
    return 0;
  }
  plc::IXMLProject project = bound.Project;
  const size_t count = project.Get_types().Get_pous().Count();
  for (size_t i = 0; i < count; ++i) {
    project.Get_types().Get_pous().Get_Item(i).Get_interface().ChildNodes().Clear();
  }
  const std::string raw = project.XML();
  plc::TProjectResult again = plc::BindProjectText(raw);
  Check(static_cast<bool>(again));
  Check(again.Project.XML() == raw);
  const std::string indented = plc::Reindented(project.Dom(), true);
  plc::TProjectResult reindented = plc::BindProjectText(indented);
  Check(static_cast<bool>(reindented));
  Check(reindented.Project.Get_types().Get_pous().Count() == count);
  return 0;
}
