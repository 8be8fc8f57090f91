/*
 * Checks, through one table, which stored command a received end is matched to. Each case lays its
 * commands out in a fresh controller state, open ones in one array and closed ones in another,
 * then runs a single lookup at a fixed time and compares the place it returns by pointer. The
 * table covers exact matching of type, address and element first, then the choice between several
 * commands, where order of taking, age and closing decide.
 */
#include "concentrator/iec_master/command_end_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conc {
namespace {

// Must stay above the largest Ago in the table: 100000 - 200 gives 99800, while a larger Ago would
// wrap the unsigned subtraction.
constexpr uint32_t Now = 100000;
constexpr uint8_t Single = 45, Double = 46, Setpoint = 48;
// On_Short_Pulse keeps the state bits of On and adds 0x04, so it differs from On in the qualifier
// alone.
constexpr uint8_t On = 0x02, Off = 0x01, On_Short_Pulse = 0x06;

// A command of the controller: confirmed `ago` seconds before now, the
// `taken`th taken; awaiting its end, or closed before it came.
struct Command_Place {
  bool Closed = false;
  uint8_t Type = Double;
  int32_t Address = 4001;
  std::vector<uint8_t> Element{On};
  uint32_t Ago = 5;
  // A running count that may wrap: 0xFFFFFFFF was taken before 2, since 2 - 0xFFFFFFFF is 3 in 32
  // bits.
  uint32_t Taken = 1;
};

struct End_Case {
  const char* Name;
  std::vector<Command_Place> Places;
  uint8_t Type;
  uint32_t Address;
  std::vector<uint8_t> Element;
  int Expected;  // index into Places, -1 when the end fits none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// End_Case; a failure then prints the case name instead of raw bytes.
void PrintTo(const End_Case& c, std::ostream* os) { *os << c.Name; }

class CommandEndMatch : public ::testing::TestWithParam<End_Case> {};

TEST_P(CommandEndMatch, AnEndGoesToTheOneCommandItMirrors) {
  const End_Case& c = GetParam();
  Iec_Controller_State s;
  std::vector<const Iec_Awaited_End*> where;
  size_t awaited = 0, owed = 0;
  for (const Command_Place& p : c.Places) {
    // Each array fills from its own index 0, whereas `where` follows the order of Places across
    // both, which is what lets Expected index it.
    Iec_Awaited_End& e = p.Closed ? s.Owed_Ends.at(owed++) : s.Awaited_Ends.at(awaited++);
    e.Type = p.Type;
    e.Address = p.Address;
    // Length serves as the write position and must start at zero, as it does in a fresh state.
    for (uint8_t o : p.Element) e.Element.Octets.at(e.Element.Length++) = o;
    e.Ticket = static_cast<int16_t>(where.size() + 1);
    e.Since = Now - p.Ago;
    e.Taken = p.Taken;
    where.push_back(&e);
  }
  const Iec_End_Place found = Find_End_Place(s, {c.Type, c.Address, c.Element}, Now);
  // Leaves before -1 could be cast to an index.
  if (c.Expected < 0) {
    EXPECT_EQ(found.Place, nullptr);
    return;
  }
  ASSERT_NE(found.Place, nullptr);
  EXPECT_EQ(found.Place, where.at(static_cast<size_t>(c.Expected)));
  // The flag must name the array the place came from.
  EXPECT_EQ(found.Closed, c.Places.at(static_cast<size_t>(c.Expected)).Closed);
}

const Command_Place Awaited_On{};
// The value is low octet first, 0x03E8 = 1000, followed by the qualifier octet; 0xE9 in its place
// makes 1001.
const Command_Place Setpoint_1000{false, Setpoint, 5001, {0xE8, 0x03, 0x00}};

INSTANTIATE_TEST_SUITE_P(
    Table, CommandEndMatch,
    ::testing::Values(
        End_Case{"type_address_and_element_fit", {Awaited_On}, Double, 4001, {On}, 0},
        End_Case{"another_type", {Awaited_On}, Single, 4001, {On}, -1},
        End_Case{"another_address", {Awaited_On}, Double, 4002, {On}, -1},
        End_Case{"another_state", {Awaited_On}, Double, 4001, {Off}, -1},
        End_Case{"another_qualifier", {Awaited_On}, Double, 4001, {On_Short_Pulse}, -1},
        End_Case{"the_select_bit_set", {Awaited_On}, Double, 4001, {On | 0x80}, -1},
        End_Case{"no_element", {Awaited_On}, Double, 4001, {}, -1},
        End_Case{"set_point_whole", {Setpoint_1000}, Setpoint, 5001, {0xE8, 0x03, 0x00}, 0},
        End_Case{"set_point_of_another_value", {Setpoint_1000}, Setpoint, 5001, {0xE9, 0x03, 0x00}, -1},
        End_Case{"set_point_of_another_qualifier", {Setpoint_1000}, Setpoint, 5001, {0xE8, 0x03, 0x01}, -1},
        End_Case{"set_point_cut_short", {Setpoint_1000}, Setpoint, 5001, {0xE8, 0x03}, -1},
        End_Case{"no_command_open", {}, Double, 4001, {On}, -1},
        // Order: the station ends its commands to one object in the order
        // it confirmed them.
        End_Case{"the_oldest_of_two_that_fit",
                 {{false, Double, 4001, {On}, 3, 7}, {false, Double, 4001, {On}, 4, 6}},
                 Double, 4001, {On}, 1},
        End_Case{"the_oldest_across_a_wrapped_count",
                 {{false, Double, 4001, {On}, 3, 2}, {false, Double, 4001, {On}, 4, 0xFFFFFFFFu}},
                 Double, 4001, {On}, 1},
        End_Case{"the_newer_that_fits_before_an_older_that_does_not",
                 {{false, Double, 4001, {On}, 9, 1}, {false, Double, 4001, {Off}, 3, 2}},
                 Double, 4001, {Off}, 1},
        // Closed early (at a stop): its late end is its own.
        End_Case{"closed_early_before_a_newer_open_one",
                 {{true, Double, 4001, {On}, 20, 1}, {false, Double, 4001, {On}, 2, 2}},
                 Double, 4001, {On}, 0},
        // Closed by its wait: a newer open command comes first.
        End_Case{"closed_by_its_wait_after_a_newer_open_one",
                 {{true, Double, 4001, {On}, 200, 1}, {false, Double, 4001, {On}, 2, 2}},
                 Double, 4001, {On}, 1},
        End_Case{"closed_by_its_wait_when_no_open_one_fits",
                 {{true, Double, 4001, {On}, 200, 1}, {false, Double, 4001, {Off}, 2, 2}},
                 Double, 4001, {On}, 0},
        End_Case{"closed_of_another_state", {{true, Double, 4001, {Off}, 20, 1}}, Double, 4001, {On}, -1}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
