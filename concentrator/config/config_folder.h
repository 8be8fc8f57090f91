#pragma once
// Where the configuration tables live and how one of them is opened. Kept
// apart from the loaders so that every table reader can find its table
// without depending on the others.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/paradox_table.h"

namespace conc {

// The folder of the configuration tables: "C:\Svx_Gateway_config" mapped
// onto this machine (<drive root>/Svx_Gateway_config).
std::filesystem::path Configuration_Folder();

// Opens one configuration table of Configuration_Folder(); logs and gives
// nullopt when it is missing or unreadable.
std::optional<platform::ParadoxTable> Open_Configuration_Table(std::string_view name);

// A table is written beside itself as "<file>.tmp" and renamed over the
// table; a program killed in between leaves that file behind, as big as
// the table. At start-up no write runs: each such file of
// Configuration_Folder() is removed, with a log line naming it.
void Remove_Stale_Table_Temporaries();

}  // namespace conc
