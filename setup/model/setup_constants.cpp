/*
 * Keeps one program-wide folder string, built empty on first call.
 */
#include "setup/model/setup_constants.h"

namespace setup {

std::string& SclFolder() {
  static std::string folder;
  return folder;
}

}  // namespace setup
