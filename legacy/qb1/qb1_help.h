#pragma once
// The texts of the QB1 window's help window: what the numbers of the
// devices table's "Prot. ver." and "Port" columns mean.

#include <string>
#include <vector>

namespace legacy {

struct Qb1_Help_Text {
  std::string Caption;
  std::vector<std::string> Lines;
};

// "Help: Protocol version": the protocol versions of the ModBus and Sarvo
// devices and the echo suppression added to them.
const Qb1_Help_Text& Qb1_Protocol_Help();
// "Help: Port numbers".
const Qb1_Help_Text& Qb1_Port_Help();

}  // namespace legacy
