#pragma once
// The small optional text files beside param.txt and Vnk.conf: timeouts.txt
// (serial time-out tables), conc.txt (concentrator number), Tariff_t.txt
// (tariff times), st_delay.txt (Sarvo poll delays) and rest_cnt.txt (the
// start counter the program keeps itself). A missing file leaves the
// values as they are.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace conc {

// Serial speeds by index 1..12 (the port settings' speed column).
inline constexpr int Speed_Count = 12;

// Serial time-outs in ms by speed index 1..12, as five rows of twelve.
struct TTimeoutTable {
  std::array<uint16_t, Speed_Count + 1> Read_Interval{};
  std::array<uint16_t, Speed_Count + 1> Read_Total_Multiplier{};
  std::array<uint16_t, Speed_Count + 1> Read_Total_Constant{};
  std::array<uint16_t, Speed_Count + 1> Write_Total_Multiplier{};
  std::array<uint16_t, Speed_Count + 1> Write_Total_Constant{};

  // Rows 0..4 in the order above (the order of timeouts.txt).
  std::array<uint16_t, Speed_Count + 1>& Row(int row);
  friend bool operator==(const TTimeoutTable&, const TTimeoutTable&) = default;
};

// The tables in use: the built-in ones until timeouts.txt replaces a row.
extern TTimeoutTable Comm_Timeouts_Table;
extern TTimeoutTable Modem_Timeouts_Table;
// The built-in time-out tables, before timeouts.txt replaces any row.
const TTimeoutTable& Default_Comm_Timeouts();
const TTimeoutTable& Default_Modem_Timeouts();

extern uint8_t Concentrator_Number;
// Start hour, start minute, end hour, end minute (1..4; element 0 unused).
extern std::array<uint16_t, 5> Tariff_Times;
// The two delays of the Sarvo master (1..2).
extern std::array<uint16_t, 3> Svx_Poll_Delays;

// Whether the night tariff applies at local time t: all of Saturday and
// Sunday; on other days from the start time of Tariff_t.txt to its end time,
// both included, hour and minute taken together. A window whose start lies
// after its end crosses midnight (23:00..07:00 is night from 23:00 to
// 07:00); one whose start lies before its end is night only in between.
bool Night_Tariff(const platform::TSystemTime& t);

// Stores the numbers of one line into entries 1..12 of a table. Returns
// false when a token is not a whole number; the entries before it are kept.
bool Parse_Number_List(std::string_view line, std::array<uint16_t, 13>& table);

// timeouts.txt from the settings folder: up to ten label/numbers pairs, the
// five rows of Comm_Timeouts_Table, then the five of Modem_Timeouts_Table.
void Read_Timeouts_File();
// conc.txt from the configuration folder.
void Read_Concentrator_Number();
// Tariff_t.txt and st_delay.txt from the settings folder.
void Read_Tariff_File();
void Read_Poll_Delay_File();
// Adds one to data_path + rest_cnt.txt; returns the new count.
int32_t Count_Restart();

}  // namespace conc
