#pragma once
// What the device XML tests share: a configuration's parts with the
// device XML installed, and xmllint, an XML parser we did not write, as
// the independent reader of every document we write.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "setup/formats/device_xml_writer.h"

namespace setup {

inline TSetupDataParts XmlParts() {
  TSetupDataParts parts;
  parts.MakeXmlConf = [] { return std::make_unique<TDeviceXmlConf>(); };
  return parts;
}

// xmllint, an XML parser we did not write, must take every document we
// write; `xpath` asks it for a value of the document.
// A file of its own for every call: ctest runs the tests of one program
// in parallel processes.
inline std::string WriteTemp(const std::string& text) {
  static int counter = 0;
  const std::string path = testing::TempDir() + "device_xml_" + std::to_string(getpid()) + "_" +
                           std::to_string(++counter) + ".xml";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {};
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}
inline bool XmllintAccepts(const std::string& text) {
  const std::string path = WriteTemp(text);
  const bool accepted = std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
  std::remove(path.c_str());
  return accepted;
}
inline std::string Xpath(const std::string& text, const std::string& expression) {
  const std::string path = WriteTemp(text);
  const std::string command = "xmllint --xpath '" + expression + "' '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  std::remove(path.c_str());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
// Several values of one document from one xmllint run, separated by "|"
// (which none of them may hold): a large document is parsed once, not
// once per value.
inline std::vector<std::string> Xpaths(const std::string& text, const std::vector<std::string>& expressions) {
  std::string joined = "concat(";
  for (size_t i = 0; i < expressions.size(); ++i) {
    if (i > 0) joined += ", \"|\", ";
    joined += "string(" + expressions[i] + ")";
  }
  joined += expressions.size() < 2 ? ", \"\")" : ")";
  const std::string out = Xpath(text, joined);
  std::vector<std::string> values;
  size_t start = 0;
  for (size_t bar = out.find('|'); bar != std::string::npos; bar = out.find('|', start)) {
    values.push_back(out.substr(start, bar - start));
    start = bar + 1;
  }
  values.push_back(out.substr(start));
  return values;
}

}  // namespace setup
