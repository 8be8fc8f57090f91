// SCL files as integrators' tools write them, and broken ones: any bytes
// go in through a file, as the configurator reads them. A refused file
// carries its message and lists nothing; a loaded one lists references that
// start with their IED's name and hold no line break, and every list and
// address can be asked for without harm.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "setup/model/scl/scl_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Single_Line(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vnk-scl-fuzz-" + std::to_string(::getpid()) + ".scd";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  setup::XmlFile file;
  file.Open(path);
  if (!file.HasDocument()) {
    Check(file.GetSignals().empty());
    Check(file.GetSignalList(setup::ObjTypeDI).front().NoDocument);
    return 0;
  }
  for (const setup::XmlSignal& signal : file.GetSignals()) {
    Check(signal.Reference.compare(0, signal.Signal.IedName.size(), signal.Signal.IedName) == 0);
    Check(Single_Line(signal.Reference) && Single_Line(signal.Signal.Objekt.GetComment()));
  }
  for (const std::string& ied : file.GetIEDNames()) {
    Check(Single_Line(ied));
    for (const std::string& reference : file.GetBRCBList(ied)) Check(reference.compare(0, ied.size(), ied) == 0);
    for (const std::string& reference : file.GetDataSetList(ied)) Check(reference.compare(0, ied.size(), ied) == 0);
    Check(file.GetIEDAddress(ied).GetTcpPort() == setup::SclDefaultTcpPort);
  }
  file.GetSignalList(setup::ObjTypeDO);
  return 0;
}
