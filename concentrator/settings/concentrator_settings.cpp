/*
 * Defines the global settings object and the folder the settings files are read from; a mutex
 * guards the folder, while Settings is read without one.
 */
#include "concentrator/settings/concentrator_settings.h"

#include <mutex>

namespace conc {

TConcentratorSettings Settings;

namespace {

std::mutex g_folder_mutex;
std::filesystem::path g_settings_folder = ".";

}  // namespace

void Set_Settings_Folder(const std::filesystem::path& folder) {
  std::lock_guard lock(g_folder_mutex);
  // An empty path selects the working folder.
  g_settings_folder = folder.empty() ? std::filesystem::path(".") : folder;
}

std::filesystem::path Settings_Folder() {
  std::lock_guard lock(g_folder_mutex);
  return g_settings_folder;
}

std::filesystem::path Data_Path() { return Settings.data_path; }

}  // namespace conc
