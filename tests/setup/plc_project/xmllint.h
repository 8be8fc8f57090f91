#pragma once
// xmllint, the independent reader the binding's documents are held against.

#include <cstdio>
#include <filesystem>
#include <string>

namespace plc_testing {

struct XmllintResult {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs xmllint with `arguments` (each single-quoted for the shell) on `file`.
inline XmllintResult Xmllint(std::initializer_list<std::string> arguments, const std::filesystem::path& file) {
  std::string command = "xmllint";
  for (const std::string& argument : arguments) {
    std::string quoted = "'";
    for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  command += " '" + file.string() + "' 2>&1";
  XmllintResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
  result.status = ::pclose(pipe);
  return result;
}

// The XPath value of `expression` in `file` (namespaces by namespace-uri()
// and local-name()), without the line end xmllint puts after a value.
inline std::string XPath(const std::filesystem::path& file, const std::string& expression) {
  std::string output = Xmllint({"--xpath", expression}, file).output;
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace plc_testing
