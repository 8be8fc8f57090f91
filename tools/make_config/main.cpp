// make_config DESCRIPTION FOLDER: writes the Paradox tables of a text
// description (format in config_description.h) into FOLDER.

#include <iostream>

#include "platform/file_io.h"
#include "tools/make_config/config_description.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_config DESCRIPTION FOLDER\n";
    return 2;
  }
  const auto text = platform::Read_File(argv[1]);
  if (!text) {
    std::cerr << "make_config: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string error;
  if (!tools::Write_Configuration(*text, argv[2], &error)) {
    std::cerr << "make_config: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  return 0;
}
