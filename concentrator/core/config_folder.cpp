/*
 * Opens configuration tables by name from one fixed folder, given as a Windows path and mapped for
 * the platform; a failed opening is logged and gives nothing.
 */
#include "concentrator/core/config_folder.h"

#include <string>

#include "concentrator/core/log_files.h"
#include "platform/file_io.h"

namespace conc {

std::filesystem::path Configuration_Folder() { return platform::Map_Windows_Path("C:\\Svx_Gateway_config"); }

std::optional<platform::ParadoxTable> Open_Configuration_Table(std::string_view name) {
  std::string error;
  auto t = platform::ParadoxTable::Open(Configuration_Folder(), name, &error);
  if (!t) WriteLog(error);
  return t;
}

}  // namespace conc
