#pragma once
// Reading the concentrator's global settings (concentrator_settings.h): the
// positional param.txt, then the key-value Vnk.conf that overrides it.

#include <string>
#include <string_view>
#include <vector>

#include "concentrator/settings/concentrator_settings.h"
#include "platform/text_outcome.h"

namespace conc {

// Restores the defaults of param.txt (with the tariff times).
void Set_Param_Defaults();
// Restores every setting that Vnk.conf's reading resets.
void Set_Default_Settings();
// param.txt, then conc.txt, Tariff_t.txt and st_delay.txt.
void Read_Param_File();
// Vnk.conf, then the derived error_count_for_reinit. Every line of either
// file that was not taken as written (an unknown key, a number with a
// typo or out of its range, a word the key does not know, a line beyond
// param.txt's ten, a key = value line in the positional param.txt) is
// then said with its file, line number and why, in the log whatever the
// log level and on stderr (Report_Problem); the settings themselves keep
// what the line could not give them. So is a file that is there but
// cannot be read (no rights, a folder), with the system's reason: nothing
// of it is taken. A missing file is no mistake and says nothing. A file
// read again unchanged says nothing again. A UTF-8 byte-order mark before
// the first line is read past.
void ReadConcentratorSettings();

// The keys Vnk.conf takes, besides "comN" (the setup guide lists them all:
// a test holds it to this list).
std::vector<std::string> Settings_Keys();
// What a key's number counts ("milliseconds", "tenths of a second") or
// what its text is ("folder", "yes/no", "word"); empty for a key Vnk.conf
// does not take. The setup guide's table gives each key this unit.
std::string Settings_Key_Unit(std::string_view key);
// The values a key takes, as the setup guide's table gives them ("1 to
// 65535", "log or systemd", "any text"); a line with another value is said
// and the setting keeps what it had. Empty for a key Vnk.conf does not
// take. param.txt's number lines take the ranges of their keys.
std::string Settings_Key_Range(std::string_view key);
// The key's setting as Vnk.conf would write it; empty for a key Vnk.conf
// does not take.
std::string Settings_Key_Value(std::string_view key);

// One Vnk.conf line: accepted when it was taken as written (or is a blank
// or comment line), otherwise refused with why not ("lgo_level: unknown
// key").
platform::TextOutcome Apply_Settings_Line(const std::string& line);

}  // namespace conc
