#include "platform/system_info.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QLocale>
#include <cstdlib>
#include <vector>

#ifndef VNK_VERSION_TEXT
#error "VNK_VERSION_TEXT comes from the build"
#endif

namespace platform {

std::string Temp_Folder() {
  std::string folder = QDir::tempPath().toStdString();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string Computer_Name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

namespace {

// The passwd entry of the effective user, read with the re-entrant call
// so that another thread's lookup never overwrites ours.
bool Own_Passwd(passwd& entry, std::vector<char>& buffer) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.resize(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd* found = nullptr;
  return getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

}  // namespace

std::string User_Name() {
  passwd entry{};
  std::vector<char> buffer;
  if (!Own_Passwd(entry, buffer) || entry.pw_name == nullptr) return {};
  return entry.pw_name;
}

std::string Home_Folder() {
  passwd entry{};
  std::vector<char> buffer;
  if (Own_Passwd(entry, buffer) && entry.pw_dir != nullptr && entry.pw_dir[0] != '\0') return entry.pw_dir;
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string Program_Path() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

std::string Program_Version() { return VNK_VERSION_TEXT; }

std::string Program_Commit() { return Built_Commit(); }

char Locale_Decimal_Separator() {
  const QString point = QLocale::system().decimalPoint();
  // A separator of more than one byte (none of the locales in use) has no
  // place in the one-character setting: the C locale's.
  if (point.size() != 1 || point[0].unicode() > 0x7F) return '.';
  return static_cast<char>(point[0].unicode());
}

char Locale_List_Separator() { return Locale_Decimal_Separator() == ',' ? ';' : ','; }

std::string Short_Path_Name(const std::string& path) { return path; }

long Process_Id() { return static_cast<long>(getpid()); }

}  // namespace platform
