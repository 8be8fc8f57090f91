#pragma once
// The document entry of the PLCopen binding: a project file or text bound
// as IXMLProject, its document element `project` in the TC6 2.01 namespace.
//
// Input is held to the checked load's limits (64 MiB, no document type,
// UTF-8, 256 levels), a project file in UTF-16 or a declared ISO-8859 or
// windows-125x encoding converted to UTF-8 first; a document whose root is
// not `project` in the TC6 namespace is refused with "Interface not
// supported". Nothing is returned then, and the error says why with its
// position.

#include <filesystem>
#include <string>
#include <string_view>

#include "setup/plc_project/tc6_classes.h"

namespace plc {

inline constexpr std::string_view kTC6Namespace = "http://www.plcopen.org/xml/tc6_0201";

struct TProjectResult {
  IXMLProject Project;  // null handle when refused
  std::string Error;    // empty when bound

  explicit operator bool() const { return static_cast<bool>(Project); }
};

// Opens the file (a regular file) and binds its document element.
TProjectResult LoadProject(const std::filesystem::path& file_name);
// Binds XML text as a new document.
TProjectResult BindProjectText(std::string_view text);
// A new document holding only an empty `project` in the TC6 namespace.
IXMLProject NewProject();

}  // namespace plc
