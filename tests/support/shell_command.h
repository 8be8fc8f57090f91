#pragma once
// Peer tools run from tests through the shell: the command's outcome as a
// text that is empty on success (so EXPECT_EQ(..., "") shows the command
// that failed), or its standard output.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

inline std::string Shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc == 0 ? "" : "'" + command + "' gave " + std::to_string(rc);
}

inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace testing_support
