#pragma once
// The twelve message texts the legacy configurators share (captions file
// items 275..286, defaults such as "Puudub kontrolleri nr.!").

#include <cstddef>
#include <string>

#include "concentrator/config/captions_file.h"

namespace legacy {

inline std::string Legacy_Message(int item) {
  constexpr int First_Item = 275;
  constexpr size_t First_Slot = 18;  // Message_Texts index of item 275
  if (item < First_Item || item > 286) return {};
  return conc::Message_Texts[First_Slot + static_cast<size_t>(item - First_Item)];
}

}  // namespace legacy
