/*
 * Locates the configuration folder, opens tables in it and clears leftovers of interrupted table
 * writes. Both the opening and the clean-up go through Configuration_Folder, so they work on the
 * same place. The clean-up must run before any table write begins, as it cannot tell a stale
 * temporary from one in use.
 */
#include "concentrator/config/config_folder.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <vector>

#include "concentrator/settings/log_files.h"
#include "platform/file_io.h"

namespace conc {

namespace {

namespace fs = std::filesystem;

// "Objektid.DB.tmp", whatever the letter case of the table's extension.
bool Is_Table_Temporary(const fs::path& file) {
  // Two extensions are peeled off: "Objektid.DB.tmp" has the stem "Objektid.DB", whose extension
  // lowers to ".db". A plain "notes.tmp" fails the second test and is kept. The ".tmp" itself must
  // be lower case.
  if (file.extension() != ".tmp") return false;
  std::string table_extension = file.stem().extension().string();
  std::transform(table_extension.begin(), table_extension.end(), table_extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return table_extension == ".db";
}

}  // namespace

std::filesystem::path Configuration_Folder() { return platform::Map_Windows_Path("C:\\Svx_Gateway_config"); }

std::optional<platform::ParadoxTable> Open_Configuration_Table(std::string_view name) {
  std::string error;
  auto t = platform::ParadoxTable::Open(Configuration_Folder(), name, &error);
  // Without its table the configuration does not load: said loudly.
  if (!t) Report_Problem(error);
  return t;
}

void Remove_Stale_Table_Temporaries() {
  // A folder that cannot be read is said by the table load that follows.
  std::error_code ec;
  // Files are collected first and removed afterwards, so the folder does not change while it is
  // being iterated.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(Configuration_Folder(), ec), end; !ec && it != end; it.increment(ec))
    if (std::error_code type_ec; it->is_regular_file(type_ec) && Is_Table_Temporary(it->path()))
      stale.push_back(it->path());
  for (const fs::path& file : stale) {
    std::error_code size_ec;
    // Read before the removal, since the log line needs it afterwards; a failure here is logged as
    // 0 bytes and does not prevent the removal.
    const auto size = fs::file_size(file, size_ec);
    const std::string name = file.filename().string();
    std::error_code remove_ec;
    fs::remove(file, remove_ec);
    if (remove_ec)
      WriteLog("Temporary file of an interrupted table write not removed: " + name + " (" + remove_ec.message() + ")");
    else
      WriteLog("Temporary file of an interrupted table write removed: " + name + " (" +
               std::to_string(size_ec ? 0 : size) + " bytes)");
  }
}

}  // namespace conc
