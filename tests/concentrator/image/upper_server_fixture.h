#pragma once
// A small image (image_fixture.h) whose stored values go to an upper
// server on a loopback connection, and the value frames as that server
// reads them.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "concentrator/image/image_fixture.h"
#include "support/loopback_tcp.h"

namespace conc {

class UpperServerImageTest : public ImageTest {
 protected:
  // The upper server on a loopback connection as link 1, and the
  // concentrator Active: every stored value goes up as a value frame.
  void Connect_Upper_Server() {
    Is_Active = 1;
    upper = std::make_unique<testing_support::LoopbackListener>();
    Install_Server_Link(Server_Link_1, std::make_shared<testing_support::TcpServerLink>(upper->Port()));
    ASSERT_TRUE(upper->Accept());
  }

  // A value frame as the upper server reads it, for concentrator 0 (the
  // global address is the object id): `value` is the 4 octets of a float or
  // the 2 of an integer, `time` milliseconds (2), minute, hour, day, month,
  // year.
  static std::vector<uint8_t> Value_Frame(char letter, int32_t id, std::vector<uint8_t> value, uint16_t status,
                                          uint8_t time_flag, std::array<uint8_t, 7> time) {
    std::vector<uint8_t> f{0x00, 0x00, 0x00, static_cast<uint8_t>(letter), 'a'};
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i)));
    f.insert(f.end(), value.begin(), value.end());
    f.push_back(static_cast<uint8_t>(status));
    f.push_back(static_cast<uint8_t>(status >> 8));
    f.push_back(time_flag);
    f.insert(f.end(), time.begin(), time.end());
    f.push_back(0xFF);
    f[1] = static_cast<uint8_t>(f.size() - 4);
    return f;
  }
  static std::vector<uint8_t> Float_Octets(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 24)};
  }
  static std::vector<uint8_t> Integer_Octets(int16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
  }
  // The fixture's local time (5.3.2024 10:20:30.456) as a frame's time
  // octets: a stamp of this concentrator's clock keeps its milliseconds.
  static constexpr std::array<uint8_t, 7> Local_Time_Octets{0xF8, 0x76, 20, 10, 5, 3, 24};

  std::unique_ptr<testing_support::LoopbackListener> upper;
};

}  // namespace conc
