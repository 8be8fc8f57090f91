/*
 * Reads the small text files that adjust the built-in time-out tables, the concentrator number,
 * the tariff times and the poll delays, and keeps the start counter. Each reader writes straight
 * into the globals defined here, so Night_Tariff and the users of the tables see whatever was read
 * last. Apart from the concentrator number, which goes back to 0 first, a file that cannot be
 * opened changes nothing, and a file that ends early leaves the rest as it was. Only Count_Restart
 * writes to disk.
 */
#include "concentrator/settings/side_files.h"

#include <fstream>
#include <string>

#include "concentrator/settings/log_files.h"
#include "concentrator/settings/concentrator_settings.h"
#include "platform/file_io.h"
#include "platform/plain_text.h"
#include "platform/text_helpers.h"

namespace conc {

namespace {

// Element 0 of each row is a filler, so that a speed index of 1 to 12 can be used as it stands.
TTimeoutTable Make_Comm_Defaults() {
  TTimeoutTable t;
  t.Read_Interval = {0, 200, 200, 200, 200, 20, 20, 100, 100, 100, 100, 100, 100};
  t.Read_Total_Multiplier = {0, 200, 200, 200, 200, 120, 60, 30, 15, 15, 15, 15, 15};
  t.Read_Total_Constant = {0, 800, 700, 600, 600, 360, 180, 90, 45, 45, 45, 45, 45};
  t.Write_Total_Multiplier = {0, 200, 200, 200, 200, 120, 60, 30, 15, 15, 15, 15, 15};
  t.Write_Total_Constant = {0, 200, 200, 200, 200, 120, 60, 30, 15, 15, 15, 15, 15};
  return t;
}

TTimeoutTable Make_Modem_Defaults() {
  TTimeoutTable t;
  t.Read_Interval = {0, 200, 200, 200, 200, 200, 200, 100, 100, 100, 100, 100, 100};
  t.Read_Total_Multiplier = {0, 200, 200, 200, 200, 200, 200, 140, 140, 140, 140, 140, 140};
  t.Read_Total_Constant = {0, 6245, 6245, 6245, 6245, 6245, 6245, 6245, 6245, 6245, 6245, 6245, 6245};
  t.Write_Total_Multiplier = {0, 200, 200, 200, 200, 120, 60, 30, 20, 20, 20, 20, 20};
  t.Write_Total_Constant = {0, 200, 200, 200, 200, 120, 60, 30, 20, 20, 20, 20, 20};
  return t;
}

const TTimeoutTable kCommDefaults = Make_Comm_Defaults();
const TTimeoutTable kModemDefaults = Make_Modem_Defaults();

}  // namespace

// These copies must stay below the constants they are made from: within one source file, globals
// are initialised in the order of their definition.
TTimeoutTable Comm_Timeouts_Table = kCommDefaults;
TTimeoutTable Modem_Timeouts_Table = kModemDefaults;

const TTimeoutTable& Default_Comm_Timeouts() { return kCommDefaults; }
const TTimeoutTable& Default_Modem_Timeouts() { return kModemDefaults; }

// Rows 0 to 3 are named and any other number gives the last row, so the caller has to keep within
// 0 to 4, as Read_Timeouts_File does with its remainder by 5.
std::array<uint16_t, Speed_Count + 1>& TTimeoutTable::Row(int row) {
  switch (row) {
    case 0: return Read_Interval;
    case 1: return Read_Total_Multiplier;
    case 2: return Read_Total_Constant;
    case 3: return Write_Total_Multiplier;
    default: return Write_Total_Constant;
  }
}

uint8_t Concentrator_Number = 0;
std::array<uint16_t, 5> Tariff_Times = {0, 23, 0, 7, 0};
std::array<uint16_t, 3> Svx_Poll_Delays = {0, 2000, 800};

namespace {

// Without a semicolon, find gives npos and substr keeps the whole line.
std::string_view Cut_At_Semicolon(std::string_view line) { return line.substr(0, line.find(';')); }

// hh:mm in characters 1-2 and 4-5; a bad hour changes nothing, a bad
// minute keeps only the hour.
void Parse_Tariff_Time(std::string_view line, uint16_t& hour, uint16_t& minute) {
  const auto h = platform::Str_To_Int(line.substr(0, 2));
  if (!h) return;
  hour = static_cast<uint16_t>(*h);
  // Needed before the minute is cut out: substr throws when its start lies beyond the end of the
  // text.
  if (line.size() < 4) return;
  if (const auto m = platform::Str_To_Int(line.substr(3, 2))) minute = static_cast<uint16_t>(*m);
}

}  // namespace

bool Parse_Number_List(std::string_view line, std::array<uint16_t, 13>& table) {
  size_t entry = 1;
  size_t i = 0;
  // Characters up to code 44, the comma, separate the numbers, so blanks and tabs do as well; a
  // minus sign (45) already belongs to a number. "200, 180 160" sets entries 1 to 3 and leaves 4
  // to 12 alone. Numbers after the twelfth are passed over.
  while (i < line.size() && entry <= 12) {
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= 44) ++i;
    const size_t start = i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > 44) ++i;
    if (start == i) break;
    const auto value = platform::Str_To_Int(line.substr(start, i - start));
    if (!value) return false;
    table[entry++] = static_cast<uint16_t>(*value);
  }
  return true;
}

void Read_Timeouts_File() {
  const auto path = Settings_Folder() / "timeouts.txt";
  std::ifstream in(path);
  if (!in) return;
  std::string label, numbers;
  for (int pair = 0; pair < 10; ++pair) {
    if (!platform::Read_Text_Line(in, label) || !platform::Read_Text_Line(in, numbers)) return;
    TTimeoutTable& table = pair < 5 ? Comm_Timeouts_Table : Modem_Timeouts_Table;
    if (!Parse_Number_List(numbers, table.Row(pair % 5)))
      WriteLog("timeouts.txt: line " + std::to_string(pair * 2 + 2) + " holds a value that is not a whole number: " +
                   numbers,
               0, 0);
  }
}

void Read_Concentrator_Number() {
  Concentrator_Number = 0;
  std::ifstream in(platform::Map_Windows_Path("C:\\Svx_Gateway_config\\conc.txt"));
  std::string line;
  if (!in || !platform::Read_Text_Line(in, line)) return;
  if (const auto n = platform::Str_To_Int(platform::Trim(line))) Concentrator_Number = static_cast<uint8_t>(*n);
}

bool Night_Tariff(const platform::TSystemTime& t) {
  if (t.Day_Of_Week == 0 || t.Day_Of_Week == 6) return true;
  // In minutes of the day, 23:00 to 07:00 becomes 1380 to 420. As the start is larger, 23:30
  // (1410) is night by the first test and 06:00 (360) by the second, while 12:00 (720) meets
  // neither. Equal times leave a single minute of night.
  const int now = t.Hour * 60 + t.Minute;
  const int start = Tariff_Times[1] * 60 + Tariff_Times[2];
  const int end = Tariff_Times[3] * 60 + Tariff_Times[4];
  if (start <= end) return start <= now && now <= end;
  return now >= start || now <= end;
}

void Read_Tariff_File() {
  std::ifstream in(Settings_Folder() / "Tariff_t.txt");
  if (!in) return;
  std::string line;
  if (platform::Read_Text_Line(in, line)) Parse_Tariff_Time(Cut_At_Semicolon(line), Tariff_Times[1], Tariff_Times[2]);
  if (platform::Read_Text_Line(in, line)) Parse_Tariff_Time(Cut_At_Semicolon(line), Tariff_Times[3], Tariff_Times[4]);
}

void Read_Poll_Delay_File() {
  std::ifstream in(Settings_Folder() / "st_delay.txt");
  if (!in) return;
  std::string line;
  for (int n = 1; n <= 2 && platform::Read_Text_Line(in, line); ++n) {
    if (const auto v = platform::Str_To_Int(line)) {
      Svx_Poll_Delays[n] = static_cast<uint16_t>(*v);
    } else {
      WriteLog("st_delay.txt: line " + std::to_string(n) + " is not a whole number, delay kept: " + line, 0, 0);
    }
  }
}

int32_t Count_Restart() {
  const auto path = Data_Path() / "rest_cnt.txt";
  int32_t n = 0;
  std::ifstream in(path);
  std::string line;
  if (in && platform::Read_Text_Line(in, line) && !line.empty() &&
      line.find_first_not_of("0123456789") == std::string::npos) {
    if (const auto v = platform::Str_To_Int(line)) {
      n = *v;
    } else {
      WriteLog("rest_cnt.txt: start counter too large, counting from 0 again", 0, 0);
    }
  }
  // Closed before the file is written anew, since Windows can refuse to replace a file that is
  // still open.
  in.close();
  // After the largest 32-bit number the count goes on with 1, which avoids a signed overflow. A
  // failed write is only logged: the caller still gets the new count, and the next start will
  // count from the old one.
  const int32_t next = n == INT32_MAX ? 1 : n + 1;
  std::string error;
  if (!platform::Write_File_Atomically(path, std::to_string(next) + "\r\n", &error))
    WriteLog("rest_cnt.txt: " + error, 0, 0);
  return next;
}

}  // namespace conc
