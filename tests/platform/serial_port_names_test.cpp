/*
 * Checks that port numbers from one become ttyS paths from zero, and that a mapped path wins until
 * the map is cleared.
 */
#include "platform/serial_port_names.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SerialDevicePath, ComNumbersMapToTtySUnlessMapped) {
  Clear_Serial_Port_Map();
  EXPECT_EQ(Serial_Device_Path(1), "/dev/ttyS0");
  EXPECT_EQ(Serial_Device_Path(12), "/dev/ttyS11");
  Map_Serial_Port(3, "/dev/ttyUSB0");
  EXPECT_EQ(Serial_Device_Path(3), "/dev/ttyUSB0");
  Clear_Serial_Port_Map();
  EXPECT_EQ(Serial_Device_Path(3), "/dev/ttyS2");
}

}  // namespace
}  // namespace platform
