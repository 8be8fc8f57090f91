/*
 * Turns a configured COM number into a device path: an entry of the mutex-guarded map wins, else
 * the number less one follows /dev/ttyS, so an unmapped COM3 gives /dev/ttyS2. Paths are returned
 * as copies, so remapping or clearing later leaves them unchanged.
 */
#include "platform/serial_port_names.h"

#include <map>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::map<int, std::string> g_map;
}  // namespace

std::string Serial_Device_Path(int com_number) {
  std::lock_guard lock(g_mutex);
  if (auto it = g_map.find(com_number); it != g_map.end()) return it->second;
  return "/dev/ttyS" + std::to_string(com_number - 1);
}

bool Serial_Port_Mapped(int com_number) {
  std::lock_guard lock(g_mutex);
  return g_map.count(com_number) != 0;
}

void Map_Serial_Port(int com_number, std::string device_path) {
  std::lock_guard lock(g_mutex);
  g_map[com_number] = std::move(device_path);
}

void Clear_Serial_Port_Map() {
  std::lock_guard lock(g_mutex);
  g_map.clear();
}

}  // namespace platform
