#pragma once
// Configured COM port numbers name serial devices of this machine:
// COMn is /dev/ttyS{n-1} unless a "comN = /dev/..." line of Vnk.conf maps it
// elsewhere (USB adapters, pseudo-terminals in tests).

#include <string>

namespace platform {

std::string Serial_Device_Path(int com_number);
// Whether a "comN" line names COM port N's device (else it is the default).
bool Serial_Port_Mapped(int com_number);
void Map_Serial_Port(int com_number, std::string device_path);
void Clear_Serial_Port_Map();

}  // namespace platform
