// The demonstration's control centre against a scripted IEC 104 station on
// loopback: it interrogates, then prints every value as it arrives.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "iec_master/scripted_iec104_station.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs the real program as a child against the station and judges it by its output file alone:
// first the interrogation's answers, then one changed value.
TEST(Iec104Watch, PrintsTheInterrogatedAndTheSpontaneousValues) {
  testing_support::Scripted_Iec104_Station station;
  // The second point's 2 is the double point state "on" and its 0x80 the invalid flag, as the
  // lines expected below show.
  station.Set_Points({{1, 100, 1, 0}, {3, 101, 2, 0x80}, {9, 200, 0.25, 0}, {13, 201, 12.5, 0}});
  station.Start();
  testing_support::TempDir dir;
  const std::string out = (dir / "watch.out").string();
  // With exec the program takes the shell's place, so stopping the child reaches iec104_watch
  // itself.
  testing_support::Child_Program watch(
      {"/bin/sh", "-c",
       std::string("exec '").append(IEC104_WATCH_BINARY) + "' --port " + std::to_string(station.Port()) +
           " --common 1 > '" + out + "'"});
  ASSERT_TRUE(watch.Started());
  // Reads the file afresh until the text turns up or 10 s pass, as the child writes at its own
  // pace.
  auto printed = [&](const std::string& text) {
    return testing_support::Eventually([&] { return dir.Read("watch.out").find(text) != std::string::npos; }, 10s);
  };
  EXPECT_TRUE(printed("general interrogation confirmed")) << dir.Read("watch.out");
  EXPECT_TRUE(printed("  IOA 100  single point  on  interrogated\n")) << dir.Read("watch.out");
  EXPECT_TRUE(printed("  IOA 101  double point  on  invalid  interrogated\n")) << dir.Read("watch.out");
  EXPECT_TRUE(printed("  IOA 200  measured value, normalised  0.2500  interrogated\n")) << dir.Read("watch.out");
  EXPECT_TRUE(printed("  IOA 201  measured value, float  12.5  interrogated\n")) << dir.Read("watch.out");
  // Only after the interrogated values are awaited, so the new value arrives as a change with
  // cause spontaneous.
  station.Change_Point(200, -0.5);
  EXPECT_TRUE(printed("  IOA 200  measured value, normalised  -0.5000  spontaneous\n")) << dir.Read("watch.out");
  EXPECT_TRUE(watch.Stop());
}

}  // namespace
