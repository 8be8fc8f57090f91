#include "concentrator/settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <vector>

#include "concentrator/settings/log_files.h"
#include "concentrator/settings/side_files.h"
#include "platform/file_io.h"
#include "platform/ipv4_text.h"
#include "platform/plain_text.h"
#include "platform/serial_port_names.h"
#include "platform/text_helpers.h"
#include "platform/text_outcome.h"

namespace conc {

using platform::TextOutcome;

namespace {

namespace fs = std::filesystem;

std::string With_Separator(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// A folder the settings name, as a folder of this machine ending in '/';
// nullopt, with the reason in `why`, for a path that names no folder here
// (a network path), so that the setting keeps the folder it had.
std::optional<std::string> Folder_Setting(std::string_view name, std::string_view value, std::string& why) {
  std::string error;
  const auto path = platform::Try_Map_Windows_Path(value, &error);
  if (!path) {
    why = std::string(name) + " " + std::string(value) + " not used, " + error +
          ": name the folder the share is mounted on";
    return std::nullopt;
  }
  return With_Separator(*path);
}

// Where a folder really is, links followed, so that two spellings of one
// folder compare equal.
fs::path Resolved_Folder(const std::string& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) p = folder;
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) resolved = p.lexically_normal();
  if (!resolved.has_filename()) resolved = resolved.parent_path();
  return resolved;
}

// The partner's folder is settled once the whole of Vnk.conf is read, as
// data_path may come on a later line. Events are mirrored only into a
// folder of this machine other than the data folder: a network path names
// no folder here, and mirroring into the data folder itself would write
// every event twice and load it twice at the next reload. Refused, the
// mirroring is switched off as no_sarvo_event_sync does; the partner
// itself stays configured, so Active/Standby is decided as before.
std::string Settle_Mirror_Folder() {
  if (Settings.mirror_data_path == "?") return {};
  const std::string written = Settings.mirror_data_path;
  std::string refusal;
  std::string error;
  if (const auto path = platform::Try_Map_Windows_Path(written, &error)) {
    Settings.mirror_data_path = With_Separator(*path);
    if (Resolved_Folder(Settings.mirror_data_path) == Resolved_Folder(Settings.data_path))
      refusal = "is the data folder itself";
  } else {
    refusal = "is " + error + ", which names no folder here";
  }
  if (refusal.empty()) return {};
  Settings.no_sarvo_event_sync = 1;
  return "mirror_data_path " + written + " " + refusal + ": Sarvo events are not mirrored";
}

// What a Vnk.conf value does to its setting, refused with why when it was
// not taken as written. `raw` keeps the letter case (folders and
// device paths), `value` is lower-cased.
using Setter = std::function<TextOutcome(const std::string& key, const std::string& value, std::string_view raw)>;
// A key of Vnk.conf: what its line does, the setting's value as the file
// would write it (for the line that misspells the key), and what a number
// of it counts or what its text is: "tenths of a second" is not read off
// a bare 30 (the setup guide's table gives each key this unit).
// The values a key takes, in the guide's words ("1 to 65535", "log or
// systemd"), and for a number its bounds, which param.txt's number lines
// keep too.
struct Key_Bounds {
  int64_t Lo = 0;
  int64_t Hi = 0;
};
struct Key_Rule {
  Setter Set;
  std::function<std::string()> Value;
  std::string Unit;
  std::string Range;
  std::optional<Key_Bounds> Bounds = {};
};

template <class T>
std::function<std::string()> Shown(T TConcentratorSettings::*field) {
  return [field] {
    if constexpr (std::is_same_v<T, std::string>)
      return Settings.*field;
    else
      return std::to_string(Settings.*field);
  };
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The words of a choice as a reader finds them listed: "yes/true/no/false".
std::string Word_List(std::initializer_list<const char*> words) {
  std::string list;
  for (const char* w : words) list += (list.empty() ? "" : "/") + std::string(w);
  return list;
}

// The same words as the guide gives them: "log or systemd", "a, b or c".
std::string Word_Range(std::initializer_list<const char*> words) {
  std::string range;
  size_t i = 0;
  for (const char* w : words) {
    range += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + w;
    ++i;
  }
  return range;
}

TextOutcome Not_One_Of(const std::string& key, std::string_view raw, std::initializer_list<const char*> words,
                       const std::string& outcome) {
  return TextOutcome::Refused(key + ": " + Quoted(raw) + " is not one of " + Word_List(words) + "; " + outcome);
}

Key_Rule Text(std::string TConcentratorSettings::*field, std::string unit) {
  return {[field](const std::string&, const std::string& v, std::string_view) {
            Settings.*field = v;
            return TextOutcome::Accepted();
          },
          Shown(field), std::move(unit), "any text"};
}

// The one reading of every yes/no setting, whatever words the engineer is
// used to: the value comes lower-cased.
std::optional<bool> Yes_No_Word(std::string_view v) {
  for (const char* on : {"yes", "true", "on", "1"})
    if (v == on) return true;
  for (const char* off : {"no", "false", "off", "0"})
    if (v == off) return false;
  return std::nullopt;
}

// A yes/no setting. Any other word is most likely a typo: it is said and
// the setting keeps what it had, as every refused line does.
Key_Rule Yes_No(uint8_t TConcentratorSettings::*field) {
  return {[field](const std::string& key, const std::string& v, std::string_view raw) {
            if (const auto on = Yes_No_Word(v)) {
              Settings.*field = *on ? 1 : 0;
              return TextOutcome::Accepted();
            }
            return Not_One_Of(key, raw, {"yes", "no", "true", "false", "on", "off", "1", "0"},
                              key + " stays " + (Settings.*field ? "on" : "off"));
          },
          [field] { return std::string(Settings.*field ? "yes" : "no"); }, "yes/no", "yes or no"};
}

// A yes/no setting that param.txt also switches on (its WATCHDOG and
// SEPARATE_DIAL_OUT lines) and the defaults do not reset: Vnk.conf only
// switches it on, so that its "no" never undoes param.txt's line.
Key_Rule Yes_Switches_On(uint8_t TConcentratorSettings::*field) {
  Key_Rule rule = Yes_No(field);
  rule.Set = [field, yes_no = rule.Set](const std::string& key, const std::string& v, std::string_view raw) {
    const uint8_t before = Settings.*field;
    const TextOutcome outcome = yes_no(key, v, raw);
    if (before) Settings.*field = 1;
    return outcome;
  };
  return rule;
}

// A number within its key's range into its field; else the field keeps
// what it had (its default, unless an earlier line gave it one), and the
// line says so: a port of -1 or 70000 is not the port anybody meant, and
// a k of 0 would all but stop a control centre's data.
template <class T>
TextOutcome Take_Number(const std::string& key, const std::string& v, std::string_view raw, T& field, Key_Bounds b,
                        const std::function<std::string()>& shown) {
  const auto n = platform::Str_To_Int(v);
  if (!n) return TextOutcome::Refused(key + ": " + Quoted(raw) + " is no number; " + shown() + " kept");
  if (*n < b.Lo || *n > b.Hi)
    return TextOutcome::Refused(key + ": " + Quoted(raw) + " is not within " + std::to_string(b.Lo) + ".." +
                                std::to_string(b.Hi) + "; " + shown() + " kept");
  field = static_cast<T>(*n);
  return TextOutcome::Accepted();
}

std::string Range_Text(Key_Bounds b) { return std::to_string(b.Lo) + " to " + std::to_string(b.Hi); }

// A number of a key; `range` where the guide writes the bounds otherwise
// ("0 to 0xFFFFFF").
template <class T>
Key_Rule Number(T TConcentratorSettings::*field, std::string unit, Key_Bounds b, std::string range = {}) {
  static_assert(std::is_integral_v<T>);
  return {[field, b](const std::string& key, const std::string& v, std::string_view raw) {
            return Take_Number(key, v, raw, Settings.*field, b, Shown(field));
          },
          Shown(field), std::move(unit), range.empty() ? Range_Text(b) : std::move(range), b};
}

template <class T>
Key_Rule Timer_104(int set, T TIec104Timers::*field, std::string unit, Key_Bounds b) {
  const auto shown = [set, field] { return std::to_string(Settings.Timer_Sets_104[static_cast<size_t>(set)].*field); };
  return {[set, field, b, shown](const std::string& key, const std::string& v, std::string_view raw) {
            return Take_Number(key, v, raw, Settings.Timer_Sets_104[static_cast<size_t>(set)].*field, b, shown);
          },
          shown, std::move(unit), Range_Text(b), b};
}

// The ranges IEC 60870-5-104 gives its parameters: t0 to t2 1 to 255 s, t3
// 1 s to 48 h, k and w 1 to 32767 I-frames. A TCP port is 1 to 65535; 0
// would have the system pick one.
constexpr Key_Bounds Iec104_Timeout{1, 255};
constexpr Key_Bounds Iec104_Test_Period{1, 172800};
constexpr Key_Bounds Iec104_Window{1, 32767};
constexpr Key_Bounds Tcp_Port{1, 65535};
// A wait or a count the program keeps in 16 bits, 0 taken.
constexpr Key_Bounds Unsigned_16{0, 65535};
constexpr Key_Bounds Colour{0, 0xFFFFFF};
constexpr Key_Bounds Shutdown_Port{-255, 255};

// An IPv4 address as the connections read it: any other text would
// connect nowhere.
TextOutcome Take_Address(const std::string& key, const std::string& v, std::string_view raw, std::string& field) {
  if (!platform::Parse_Ipv4_Strict(v))
    return TextOutcome::Refused(key + ": " + Quoted(raw) + " is not an IPv4 address such as 192.168.1.10; " + field +
                                " kept");
  field = v;
  return TextOutcome::Accepted();
}

Key_Rule Address(std::string TConcentratorSettings::*field) {
  return {[field](const std::string& key, const std::string& v, std::string_view raw) {
            return Take_Address(key, v, raw, Settings.*field);
          },
          Shown(field), "IPv4 address", "an IPv4 address"};
}

// The server addresses also switch the server link on.
Key_Rule Server_Address(std::string TConcentratorSettings::*field) {
  return {[field](const std::string& key, const std::string& v, std::string_view raw) {
            const TextOutcome taken = Take_Address(key, v, raw, Settings.*field);
            if (taken) Settings.Server_Link_Configured = 1;
            return taken;
          },
          Shown(field), "IPv4 address", "an IPv4 address"};
}

// A setting of a few words: `words` lists those taken; any other value
// leaves the setting as it is.
Key_Rule Choice(std::string TConcentratorSettings::*field, std::initializer_list<const char*> words) {
  // The list outlives this call: kept as strings, not as the caller's array.
  return {[field, list = Word_List(words), taken = std::vector<std::string>(words.begin(), words.end())](
              const std::string& key, const std::string& v, std::string_view raw) {
            for (const std::string& w : taken)
              if (v == w) {
                Settings.*field = v;
                return TextOutcome::Accepted();
              }
            return TextOutcome::Refused(key + ": " + Quoted(raw) + " is not one of " + list + "; " + Settings.*field +
                                        " kept");
          },
          Shown(field), "word", Word_Range(words)};
}

using Setter_Map = std::map<std::string, Key_Rule, std::less<>>;

// Folders, database, texts, the log level.
void Add_Folder_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  m["db_name"] = Text(&S::db_name, "text");
  m["data_path"] = {[](const std::string&, const std::string&, std::string_view raw) {
                      std::string why;
                      if (auto folder = Folder_Setting("data_path", raw, why)) Settings.data_path = std::move(*folder);
                      return TextOutcome{why};
                    },
                    Shown(&S::data_path), "folder", "a folder"};
  m["svx_rtu_db_path"] = {[](const std::string&, const std::string&, std::string_view raw) {
                            std::string why;
                            auto folder = Folder_Setting("svx_rtu_db_path", raw, why);
                            if (!folder) return TextOutcome{why};
                            if (folder->size() > 1) folder->pop_back();  // kept without its final separator
                            Settings.svx_rtu_db_path = std::move(*folder);
                            return TextOutcome{why};
                          },
                          Shown(&S::svx_rtu_db_path), "folder", "a folder"};
  m["svx_rtu_db_name"] = Text(&S::svx_rtu_db_name, "text");
  // Only the Baltic character set is taken; any other word changed nothing.
  m["charset"] = {[](const std::string& key, const std::string& v, std::string_view raw) {
                    if (v != "baltic_charset")
                      return Not_One_Of(key, raw, {"baltic_charset"},
                                        Settings.charset.empty() ? "the fonts keep their character set"
                                                                 : Settings.charset + " kept");
                    Settings.charset = v;
                    return TextOutcome::Accepted();
                  },
                  Shown(&S::charset), "word", "baltic_charset"};
  // 0 to 4: the levels the log lines are written from (4 adds every
  // decoded station frame). A number outside them is no level: -1 would
  // read as 65535, the frame dumps, and fill the disk.
  m["log_level"] = {[](const std::string& key, const std::string& v, std::string_view raw) {
                      const auto n = platform::Str_To_Int(v);
                      const std::string kept = std::to_string(Settings.log_level) + " kept";
                      if (!n) return TextOutcome::Refused(key + ": " + Quoted(raw) + " is no number; " + kept);
                      if (*n < 0 || *n > Max_Log_Level)
                        return TextOutcome::Refused(key + ": " + Quoted(raw) + " is not within 0.." +
                                                    std::to_string(Max_Log_Level) + "; " + kept);
                      Settings.log_level = static_cast<uint16_t>(*n);
                      Set_Log_Level(Settings.log_level);
                      return TextOutcome::Accepted();
                    },
                    Shown(&S::log_level), "level", "0 to " + std::to_string(Max_Log_Level)};
}

// The redundant pair.
void Add_Redundant_Pair_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  m["mirror_ip"] = Address(&S::mirror_ip);
  // As written: "?" names no partner; a folder is settled after the
  // whole file (Settle_Mirror_Folder).
  m["mirror_data_path"] = {[](const std::string&, const std::string&, std::string_view raw) {
                             Settings.mirror_data_path = raw;
                             return TextOutcome::Accepted();
                           },
                           Shown(&S::mirror_data_path), "folder", "? or a folder"};
  m["no_sarvo_event_sync"] = Yes_No(&S::no_sarvo_event_sync);
  m["delay_of_initial_warning"] = Number(&S::delay_of_initial_warning, "seconds", {0, 86400});
  m["server_connection_delay_for_standby"] =
      Number(&S::server_connection_delay_for_standby, "milliseconds", {0, 3600000});
}

// The upper server link.
void Add_Server_Link_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  m["server_ip"] = Server_Address(&S::server_ip);
  m["server_ip2"] = m["reserv_server_ip"] = Server_Address(&S::server_ip2);
  m["server_ip_nw2"] = Server_Address(&S::server_ip_nw2);
  m["reserv_server_ip_nw2"] = Server_Address(&S::reserv_server_ip_nw2);
  m["second_server_ip"] = m["parallel_server_ip"] = Server_Address(&S::second_server_ip);
  m["server_port"] = Number(&S::server_port, "TCP port", Tcp_Port);
  m["server_port2"] = m["reserv_server_port"] = Number(&S::server_port2, "TCP port", Tcp_Port);
  m["server_port_nw2"] = Number(&S::server_port_nw2, "TCP port", Tcp_Port);
  m["reserv_server_port_nw2"] = Number(&S::reserv_server_port_nw2, "TCP port", Tcp_Port);
  m["second_server_port"] = m["parallel_server_port"] = Number(&S::second_server_port, "TCP port", Tcp_Port);
  m["globalid"] = {[](const std::string& key, const std::string& v, std::string_view raw) {
                     if (v != "2" && v != "new" && v != "1" && v != "old")
                       return Not_One_Of(key, raw, {"new", "2", "old", "1"},
                                         Settings.globalid ? "the new global addresses kept"
                                                           : "the old global addresses kept");
                     Settings.globalid = v == "2" || v == "new";
                     return TextOutcome::Accepted();
                   },
                   [] { return std::string(Settings.globalid ? "new" : "old"); }, "word", "old, new, 1 or 2"};
  m["tc_logging"] = Yes_No(&S::tc_logging);
}

// Supervision, failures and shutdown.
void Add_Supervision_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  m["watchdog"] = Yes_Switches_On(&S::watchdog);
  // A word it does not take keeps what it had: a typo must not have an
  // unattended machine switch itself off instead of restarting.
  m["failure_command"] = {[](const std::string& key, const std::string& v, std::string_view raw) {
                            if (v != "reset" && v != "shutdown")
                              return Not_One_Of(key, raw, {"reset", "shutdown"},
                                                Settings.failure_command ? "reset kept" : "shutdown kept");
                            Settings.failure_command = v == "reset";
                            return TextOutcome::Accepted();
                          },
                          [] { return std::string(Settings.failure_command ? "reset" : "shutdown"); }, "word",
                          "reset or shutdown"};
  // COM ports 1 to 255 (comN), negative for an inverted line; the 16 bits
  // hold the sign.
  const auto signed_port = [] { return std::to_string(static_cast<int16_t>(Settings.shutdown_port)); };
  m["shutdown_port"] = {[signed_port](const std::string& key, const std::string& v, std::string_view raw) {
                          return Take_Number(key, v, raw, Settings.shutdown_port, Shutdown_Port, signed_port);
                        },
                        signed_port, "COM port", Range_Text(Shutdown_Port), Shutdown_Port};
  m["watchdog_device"] = {[](const std::string& key, const std::string& v, std::string_view raw) {
                            if (v == "none" || v == "port" || v.rfind("port:", 0) == 0 ||
                                (!raw.empty() && raw.front() == '/')) {
                              Settings.watchdog_device = std::string(raw);
                              return TextOutcome::Accepted();
                            }
                            return TextOutcome::Refused(key + ": " + Quoted(raw) +
                                                        " is neither a device path, port:ADDRESS nor none; " +
                                                        Settings.watchdog_device + " kept");
                          },
                          Shown(&S::watchdog_device), "device", "a device path, port:ADDRESS or none"};
  m["power_control"] = Choice(&S::power_control, {"log", "systemd"});
  m["clock_control"] = Choice(&S::clock_control, {"log", "system"});
  // The channels count failed exchanges up to 254, and an IEC 104 station
  // fails at one more than allowed_comm_err.
  m["allowed_comm_err"] = Number(&S::allowed_comm_err, "failed exchanges", {0, 253});
  m["error_count_for_reinit"] = Number(&S::error_count_for_reinit, "failed exchanges", Unsigned_16);
  m["delay_before_reinit"] = Number(&S::delay_before_reinit, "milliseconds", {0, 600000});
  m["port_failure_causes_restart"] = Yes_No(&S::port_failure_causes_restart);
  m["register_all_comm_errors"] = Yes_No(&S::register_all_comm_errors);
  m["channel_failure_on_all_failed_contollers"] = Yes_No(&S::channel_failure_on_all_failed_contollers);
  m["comm_errors_management"] = Yes_No(&S::comm_errors_management);
  m["clear_comm_errors_on_daychange"] = Yes_No(&S::clear_comm_errors_on_daychange);
  m["without_error_beep"] = Yes_No(&S::without_error_beep);
}

// The IEC 60870-5 master, its IEC 104 timer sets among them.
void Add_Iec_Master_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  // The qualifiers of a reset of the process that act: 0 none, 1 general,
  // 2 of the events waiting with time tags.
  m["reset_on_startup"] = Number(&S::reset_on_startup, "qualifier", {0, 2});
  m["iec_single_character_messages"] = Yes_No(&S::iec_single_character_messages);
  m["gi_time_sending_minute"] = Number(&S::gi_time_sending_minute, "minute of the hour", {0, 59});
  m["periodical_gi_time_shift_to_earlier"] = Number(&S::periodical_gi_time_shift_to_earlier, "minutes", {0, 59});
  m["without_not_topicals"] = Yes_No(&S::without_not_topicals);
  m["gsm_without_not_topicals"] = Yes_No(&S::gsm_without_not_topicals);
  m["ip_timeout"] = Number(&S::ip_timeout, "milliseconds", {1, 65535});
  using T = TIec104Timers;
  for (int set = 1; set <= 3; ++set) {
    const std::string prefix = set == 1 ? "" : std::to_string(set) + "s_";
    m[prefix + "ip_timeout_104"] = Timer_104(set, &T::ip_timeout_104, "milliseconds", {1, 65535});
    m[prefix + "delay_before_restoration_104"] =
        Timer_104(set, &T::delay_before_restoration_104, "tenths of a second", Unsigned_16);
    m[prefix + "test_answer_timeout_104"] = Timer_104(set, &T::test_answer_timeout_104, "seconds", Iec104_Timeout);
    m[prefix + "max_message_count_difference_104"] =
        Timer_104(set, &T::max_message_count_difference_104, "I-frames", Iec104_Window);
    m[prefix + "max_time_before_104_s_format_answer"] =
        Timer_104(set, &T::max_time_before_104_s_format_answer, "seconds", Iec104_Timeout);
    m[prefix + "test_message_period_104"] =
        Timer_104(set, &T::test_message_period_104, "seconds", Iec104_Test_Period);
  }
  m["max_s_format_timeout_104"] = Timer_104(1, &T::max_time_before_104_s_format_answer, "seconds", Iec104_Timeout);
}

// The IEC 104 server.
void Add_Iec104_Server_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  m["104_server_port"] = Number(&S::iec104_server_port, "TCP port", Tcp_Port);
  m["104_server_debug_window"] = Yes_No(&S::iec104_server_debug_window);
  m["104_server_timeout"] = Number(&S::iec104_server_timeout, "milliseconds", {1, 65535});
  m["104_server_test_answer_timeout_104"] =
      Number(&S::iec104_server_test_answer_timeout_104, "seconds", Iec104_Timeout);
  m["104_server_max_message_count_difference_104"] =
      Number(&S::iec104_server_max_message_count_difference_104, "I-frames", Iec104_Window);
  m["104_server_max_time_before_104_s_format_answer"] =
      Number(&S::iec104_server_max_time_before_104_s_format_answer, "seconds", Iec104_Timeout);
  m["104_server_test_message_period_104"] =
      Number(&S::iec104_server_test_message_period_104, "seconds", Iec104_Test_Period);
  m["104_server_socket_retransmission"] = Yes_No(&S::iec104_server_socket_retransmission);
  m["104_server_max_unacknowledged_k"] = Number(&S::iec104_server_max_unacknowledged_k, "I-frames", Iec104_Window);
}

// GPRS, modems and dial-out.
void Add_Gprs_Modem_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  m["gprs_port"] = Number(&S::gprs_port, "TCP port", Tcp_Port);
  m["gprs_timeout"] = Number(&S::gprs_timeout, "seconds", {1, 3600});
  m["gprs_debug_window"] = Yes_No(&S::gprs_debug_window);
  m["gprs_log_dev_no"] = m["gprs_log_dev_id"] = Number(&S::gprs_log_dev_no, "device id", {0, INT32_MAX});
  m["gsm_initialization"] = {[](const std::string& key, const std::string& v, std::string_view raw) {
                               if (v == "siemens") Settings.gsm_initialization = 1;
                               else if (v == "none") Settings.gsm_initialization = 0;
                               else return Not_One_Of(key, raw, {"siemens", "none"},
                                                      Settings.gsm_initialization ? "siemens kept" : "none kept");
                               return TextOutcome::Accepted();
                             },
                             [] { return std::string(Settings.gsm_initialization ? "siemens" : "none"); }, "word",
                             "siemens or none"};
  m["initial_gsm_callout"] = Yes_No(&S::initial_gsm_callout);
  m["offline_control"] = {[](const std::string& key, const std::string& v, std::string_view raw) {
                            if (v == "boca_dtr_dcd") Settings.offline_control = 1;
                            if (v == "boca_dtr_dcd" || v == "none") return TextOutcome::Accepted();
                            return Not_One_Of(key, raw, {"boca_dtr_dcd", "none"},
                                              Settings.offline_control ? "boca_dtr_dcd kept"
                                                                       : "the modems keep DTR and DCD");
                          },
                          [] { return std::string(Settings.offline_control ? "boca_dtr_dcd" : "none"); }, "word",
                          "boca_dtr_dcd or none"};
  m["offline_dial_out"] = Yes_Switches_On(&S::offline_dial_out);
}

// The display boards.
void Add_Board_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  m["double_signals_to_mimic_board"] = Yes_No(&S::double_signals_to_mimic_board);
  m["mimic_board_led_off_on_error"] = Yes_No(&S::mimic_board_led_off_on_error);
  m["time_color"] = Number(&S::time_color, "RGB colour", Colour, "0 to 0xFFFFFF");
  m["ok_color"] = Number(&S::ok_color, "RGB colour", Colour, "0 to 0xFFFFFF");
  m["alarm_color"] = Number(&S::alarm_color, "RGB colour", Colour, "0 to 0xFFFFFF");
  m["critical_color"] = Number(&S::critical_color, "RGB colour", Colour, "0 to 0xFFFFFF");
  m["error_color"] = Number(&S::error_color, "RGB colour", Colour, "0 to 0xFFFFFF");
  m["error_alarm_color"] = Number(&S::error_alarm_color, "RGB colour", Colour, "0 to 0xFFFFFF");
  m["impossible_color"] = Number(&S::impossible_color, "RGB colour", Colour, "0 to 0xFFFFFF");
  m["num_brd_brightness"] = Number(&S::num_brd_brightness, "level", {1, 99});
  // The board shows the time at an address of two digits; 0 none.
  m["time_brd_address"] = Number(&S::time_brd_address, "board address", {0, 99});
}

// The windows, and the rest.
void Add_Window_And_Other_Setters(Setter_Map& m) {
  using S = TConcentratorSettings;
  m["onstartup_minimized"] = Yes_No(&S::onstartup_minimized);
  m["onstartup_hide_ll_ch"] = Yes_No(&S::onstartup_hide_ll_ch);
  m["onstartup_hide_hl_ch"] = Yes_No(&S::onstartup_hide_hl_ch);
  m["time_object_id"] = Number(&S::time_object_id, "object id", {0, INT32_MAX});
  m["elcom_device_id"] = Number(&S::elcom_device_id, "device id", Unsigned_16);
  m["max_qb1_devices"] = {[](const std::string& key, const std::string& v, std::string_view raw) {
                            const auto n = platform::Str_To_Int(v);
                            if (!n)
                              return TextOutcome::Refused(key + ": " + Quoted(raw) + " is no number; " +
                                                          std::to_string(Settings.max_qb1_devices) + " kept");
                            Settings.max_qb1_devices = *n > 28 ? 28 : (*n < 10 ? 10 : *n);
                            if (Settings.max_qb1_devices == *n) return TextOutcome::Accepted();
                            return TextOutcome::Refused(key + ": " + Quoted(raw) + " is not within 10..28; " +
                                                        std::to_string(Settings.max_qb1_devices) + " taken");
                          },
                          Shown(&S::max_qb1_devices), "devices", "10 to 28"};
  m["courier_events"] = Yes_No(&S::courier_events);
  m["gi_priority_for_upper_channels"] = Yes_No(&S::gi_priority_for_upper_channels);
}

const Setter_Map& Setters() {
  static const Setter_Map setters = [] {
    Setter_Map m;
    Add_Folder_Setters(m);
    Add_Redundant_Pair_Setters(m);
    Add_Server_Link_Setters(m);
    Add_Supervision_Setters(m);
    Add_Iec_Master_Setters(m);
    Add_Iec104_Server_Setters(m);
    Add_Gprs_Modem_Setters(m);
    Add_Board_Setters(m);
    Add_Window_And_Other_Setters(m);
    return m;
  }();
  return setters;
}

// "comN" keys: a COM port's device.
bool Serial_Port_Key(const std::string& key) {
  return key.size() > 3 && key.compare(0, 3, "com") == 0 &&
         key.find_first_not_of("0123456789", 3) == std::string::npos;
}

// "comN = /dev/..." maps COM port N to a device of this machine. Accepted
// when it was taken; otherwise refused with why.
TextOutcome Apply_Serial_Port_Line(const std::string& key, std::string_view raw) {
  const auto n = platform::Str_To_Int(std::string_view(key).substr(3));
  if (!n || *n < 1 || *n > 255) return TextOutcome::Refused(key + ": no such COM port (1..255)");
  platform::Map_Serial_Port(*n, std::string(raw));
  return TextOutcome::Accepted();
}

// "key = value" (a Vnk.conf line): a word of letters, digits and '_'
// before a '='. No positional value of param.txt has that form.
bool Key_Value_Line(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view key = platform::Trim(text.substr(0, eq));
  if (key.empty()) return false;
  for (const char c : key)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Why a line holding a NUL byte is taken by no setting: every path and
// text a setting keeps ends at the NUL for the system, so a data_path
// "/srv/data<NUL>x" would put the log into a file named /srv/data. Empty
// for a line without one.
std::string Nul_Byte_Fault(std::string_view line) {
  if (line.find('\0') == std::string_view::npos) return {};
  return "the line holds a NUL byte, which is no character of a setting; ignored";
}

// The first line of a file written by an editor that marks UTF-8 begins
// with the byte-order mark; it belongs to no key.
void Skip_Byte_Order_Mark(std::string& line) {
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
}

// Lines of the settings files that were not taken, said once the files
// are read: data_path may come on any line of either file, and the lines
// go to the log of the folder finally chosen. A file read again unchanged
// (each configuration load reads both) says nothing new.
std::vector<std::string> g_pending_reports;
std::map<std::string, std::string, std::less<>> g_last_read_text;

// The text of a settings file, and whether it differs from what the last
// read of it found.
struct TSettingsFile {
  std::filesystem::path Path;
  std::vector<std::string> Lines;
  bool Read_Before = false;
};

// The whole file; nullopt for a missing one, and for one that is there but
// cannot be read, with the system's reason in `why`. A folder opens as a
// file would and fails only at its first read.
std::optional<std::string> Read_Whole_File(const fs::path& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) why = std::generic_category().message(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::generic_category().message(errno);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!why.empty()) return std::nullopt;
  return text;
}

TSettingsFile Read_Settings_File(const std::string& name) {
  TSettingsFile f;
  f.Path = Settings_Folder() / name;
  std::string why;
  const std::optional<std::string> whole = Read_Whole_File(f.Path, why);
  std::istringstream in(whole.value_or(std::string()));
  std::string line;
  // An unreadable file is remembered by its reason: read again still
  // unreadable, it says nothing new.
  std::string text = why.empty() ? std::string() : std::string(1, '\0') + why;
  while (platform::Read_Text_Line(in, line)) {
    if (f.Lines.empty()) Skip_Byte_Order_Mark(line);
    text += line + '\n';
    f.Lines.push_back(line);
  }
  const auto [last, first_read] = g_last_read_text.try_emplace(f.Path.string(), text);
  f.Read_Before = !first_read && last->second == text;
  last->second = text;
  if (!why.empty() && !f.Read_Before)
    g_pending_reports.push_back(f.Path.string() + " cannot be read (" + why + "); none of its settings is taken");
  return f;
}

void Report_Line(const TSettingsFile& f, size_t index, const TextOutcome& outcome) {
  if (outcome || f.Read_Before) return;
  g_pending_reports.push_back(f.Path.string() + " line " + std::to_string(index + 1) + ": " + outcome.Message);
}

void Report_Pending() {
  for (const std::string& line : g_pending_reports) Report_Problem(line);
  g_pending_reports.clear();
}

// The known key a misspelt one most likely meant, when it is near enough
// for a typo; empty when none is.
std::string Nearest_Key(const std::string& key) {
  std::vector<std::string_view> known;
  for (const auto& [k, rule] : Setters()) known.push_back(k);
  return platform::Nearest_Word(key, known);
}

// What one Vnk.conf line did: its outcome, and the key it names
// (lower-cased; empty on a blank or comment line and a line with no key).
struct Line_Reading {
  TextOutcome Outcome;
  std::string Key;
  bool Unknown_Key = false;
};

Line_Reading Read_Settings_Line(const std::string& line) {
  if (const std::string nul = Nul_Byte_Fault(line); !nul.empty()) return {TextOutcome::Refused(nul), {}, false};
  const std::string_view text = platform::Trim(line);
  // Blank lines and comments are the file's own.
  if (text.empty() || text.front() == '#' || text.front() == ';') return {TextOutcome::Accepted(), {}, false};
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return {TextOutcome::Refused(Quoted(text) + " has no '='; ignored"), {}, false};
  const std::string key = platform::Lower_Case(platform::Trim(std::string_view(line).substr(0, eq)));
  if (key.empty()) return {TextOutcome::Refused(Quoted(text) + " has no key before '='; ignored"), {}, false};
  const auto& setters = Setters();
  const auto rule = setters.find(key);
  if (rule == setters.end() && !Serial_Port_Key(key)) return {TextOutcome::Refused(key + ": unknown key"), key, true};
  std::string_view rest = std::string_view(line).substr(eq + 1);
  rest = rest.substr(0, rest.find_first_of("#;"));
  const std::string_view raw = platform::Trim(rest);
  const std::string value = platform::Lower_Case(raw);
  if (value.empty()) return {TextOutcome::Refused(key + ": no value; ignored"), key, false};
  if (rule != setters.end()) return {rule->second.Set(key, value, raw), key, false};
  return {Apply_Serial_Port_Line(key, raw), key, false};
}

// The IEC 104 server's w, the I-frames it takes before it acknowledges,
// is at most its k, the I-frames it sends unacknowledged (IEC 60870-5-104
// recommends two thirds of k at most). A w above k is said on the line that
// gave it, and the default taken, or k when the default is above k too; a k
// below the default w is said on its own line, and w taken as k.
void Settle_Server_Window(const TSettingsFile& file, const std::map<std::string, size_t, std::less<>>& named_on) {
  const std::string w_key = "104_server_max_message_count_difference_104";
  const std::string k_key = "104_server_max_unacknowledged_k";
  uint16_t& w = Settings.iec104_server_max_message_count_difference_104;
  const uint16_t k = Settings.iec104_server_max_unacknowledged_k;
  if (w <= k) return;
  const uint16_t fallback = std::min(TConcentratorSettings{}.iec104_server_max_message_count_difference_104, k);
  const auto w_line = named_on.find(w_key);
  const auto k_line = named_on.find(k_key);
  if (w_line == named_on.end() && k_line == named_on.end()) return;  // the defaults hold together
  const std::string rule = "; IEC 60870-5-104 has w at most k";
  if (w_line != named_on.end())
    Report_Line(file, w_line->second,
                TextOutcome::Refused(w_key + ": " + std::to_string(w) + " is above k (" + k_key + " " +
                                     std::to_string(k) + ")" + rule + "; " + std::to_string(fallback) + " taken"));
  else
    Report_Line(file, k_line->second,
                TextOutcome::Refused(k_key + ": " + std::to_string(k) + " is below w (" + w_key + " " +
                                     std::to_string(w) + ")" + rule + "; w taken as " + std::to_string(fallback)));
  w = fallback;
}

// An unknown key names the known key nearest to it, and what that setting
// holds: a typo leaves it where it was, which the engineer would not
// guess from the line alone. `named_on`: the line of the file that names
// the nearest key too, if one does.
std::string Unknown_Key_Text(const std::string& key, std::optional<size_t> named_on) {
  const std::string nearest = Nearest_Key(key);
  if (nearest.empty()) return key + ": unknown key";
  const std::string value = Setters().at(nearest).Value();
  return key + ": unknown key (the nearest known key is " + nearest + "); " + nearest +
         (named_on ? " is " + value + " (line " + std::to_string(*named_on + 1) + " names it)" : " stays " + value);
}

}  // namespace

void Set_Param_Defaults() {
  Settings.data_path = With_Separator(platform::Map_Windows_Path("C:\\G_Data\\"));
  Settings.db_name = "Svx_Gate";
  Concentrator_Number = 0;
  Settings.shutdown_port = 0;
  Tariff_Times = {0, 23, 0, 7, 0};
}

void Set_Default_Settings() {
  const TConcentratorSettings d;
  TConcentratorSettings& s = Settings;
  s.svx_rtu_db_path = platform::Map_Windows_Path("C:\\Svx_Contr_Config");
  s.svx_rtu_db_name = d.svx_rtu_db_name;
  s.charset = d.charset;
  s.log_level = d.log_level;
  s.mirror_ip = d.mirror_ip;
  s.mirror_data_path = d.mirror_data_path;
  s.no_sarvo_event_sync = d.no_sarvo_event_sync;
  s.delay_of_initial_warning = d.delay_of_initial_warning;
  s.server_connection_delay_for_standby = d.server_connection_delay_for_standby;
  s.server_ip = d.server_ip;
  s.server_ip2 = d.server_ip2;
  s.server_ip_nw2 = d.server_ip_nw2;
  s.reserv_server_ip_nw2 = d.reserv_server_ip_nw2;
  s.second_server_ip = d.second_server_ip;
  s.server_port = d.server_port;
  s.server_port2 = d.server_port2;
  s.server_port_nw2 = d.server_port_nw2;
  s.reserv_server_port_nw2 = d.reserv_server_port_nw2;
  s.second_server_port = d.second_server_port;
  s.tc_logging = d.tc_logging;
  s.failure_command = d.failure_command;
  s.watchdog_device = d.watchdog_device;
  s.power_control = d.power_control;
  s.clock_control = d.clock_control;
  s.error_count_for_reinit = d.error_count_for_reinit;
  s.delay_before_reinit = d.delay_before_reinit;
  s.port_failure_causes_restart = d.port_failure_causes_restart;
  s.register_all_comm_errors = d.register_all_comm_errors;
  s.channel_failure_on_all_failed_contollers = d.channel_failure_on_all_failed_contollers;
  s.comm_errors_management = d.comm_errors_management;
  s.clear_comm_errors_on_daychange = d.clear_comm_errors_on_daychange;
  s.without_error_beep = d.without_error_beep;
  s.reset_on_startup = d.reset_on_startup;
  s.iec_single_character_messages = d.iec_single_character_messages;
  s.gi_time_sending_minute = d.gi_time_sending_minute;
  s.periodical_gi_time_shift_to_earlier = d.periodical_gi_time_shift_to_earlier;
  s.without_not_topicals = d.without_not_topicals;
  s.gsm_without_not_topicals = d.gsm_without_not_topicals;
  s.ip_timeout = d.ip_timeout;
  s.Timer_Sets_104 = d.Timer_Sets_104;
  s.iec104_server_port = d.iec104_server_port;
  s.iec104_server_debug_window = d.iec104_server_debug_window;
  s.iec104_server_timeout = d.iec104_server_timeout;
  s.iec104_server_test_answer_timeout_104 = d.iec104_server_test_answer_timeout_104;
  s.iec104_server_max_message_count_difference_104 = d.iec104_server_max_message_count_difference_104;
  s.iec104_server_max_time_before_104_s_format_answer = d.iec104_server_max_time_before_104_s_format_answer;
  s.iec104_server_test_message_period_104 = d.iec104_server_test_message_period_104;
  s.iec104_server_socket_retransmission = d.iec104_server_socket_retransmission;
  s.iec104_server_max_unacknowledged_k = d.iec104_server_max_unacknowledged_k;
  s.gprs_port = d.gprs_port;
  s.gprs_timeout = d.gprs_timeout;
  s.gprs_debug_window = d.gprs_debug_window;
  s.gprs_log_dev_no = d.gprs_log_dev_no;
  s.gsm_initialization = d.gsm_initialization;
  s.initial_gsm_callout = d.initial_gsm_callout;
  s.double_signals_to_mimic_board = d.double_signals_to_mimic_board;
  s.mimic_board_led_off_on_error = d.mimic_board_led_off_on_error;
  s.time_color = d.time_color;
  s.ok_color = d.ok_color;
  s.alarm_color = d.alarm_color;
  s.critical_color = d.critical_color;
  s.error_color = d.error_color;
  s.error_alarm_color = d.error_alarm_color;
  s.impossible_color = d.impossible_color;
  s.num_brd_brightness = d.num_brd_brightness;
  s.time_brd_address = d.time_brd_address;
  s.onstartup_minimized = d.onstartup_minimized;
  s.onstartup_hide_ll_ch = d.onstartup_hide_ll_ch;
  s.onstartup_hide_hl_ch = d.onstartup_hide_hl_ch;
  s.time_object_id = d.time_object_id;
  s.elcom_device_id = d.elcom_device_id;
  s.courier_events = d.courier_events;
  s.gi_priority_for_upper_channels = d.gi_priority_for_upper_channels;
  platform::Clear_Serial_Port_Map();
}

void Read_Param_File() {
  Set_Param_Defaults();
  const TSettingsFile file = Read_Settings_File("param.txt");
  std::optional<size_t> first_key_line;
  size_t key_lines = 0;
  for (size_t i = 0; i < file.Lines.size(); ++i) {
    const std::string& raw = file.Lines[i];
    if (const std::string nul = Nul_Byte_Fault(raw); !nul.empty()) {
      Report_Line(file, i, TextOutcome::Refused(nul));
      continue;
    }
    const std::string line = raw.substr(0, raw.find(';'));
    const std::string_view word = platform::Trim(line);
    // A Vnk.conf line here would give its whole text to the setting of its
    // position ("data_path = D:\Data" as the database alias): it gives
    // nothing, and the file is said once, at its first such line.
    if (Key_Value_Line(word)) {
      if (!first_key_line) first_key_line = i;
      ++key_lines;
      continue;
    }
    std::string why;
    // A line of one word acts only when it is that word exactly.
    auto keyword = [&](const char* expected, uint8_t& setting, const char* name) {
      if (line == expected) {
        setting = 1;
      } else if (!word.empty()) {
        why = Quoted(line) + " is not " + expected + "; " + name + " unchanged";
      }
    };
    // A number within the range its Vnk.conf key takes.
    auto number = [&](auto& setting, const char* name) {
      if (word.empty()) return;
      const Key_Rule& rule = Setters().at(name);
      const auto n = platform::Str_To_Int(word);
      if (!n) {
        why = Quoted(word) + " is no number; " + name + " stays " + rule.Value();
      } else if (*n < rule.Bounds->Lo || *n > rule.Bounds->Hi) {
        why = Quoted(word) + " is not within " + std::to_string(rule.Bounds->Lo) + ".." +
              std::to_string(rule.Bounds->Hi) + "; " + name + " stays " + rule.Value();
      } else {
        setting = static_cast<std::remove_reference_t<decltype(setting)>>(*n);
      }
    };
    switch (i + 1) {
      case 1: Settings.db_name = line; break;
      case 2:  // a separator is always appended
        if (auto folder = Folder_Setting("param.txt data folder", line + "\\", why)) Settings.data_path = std::move(*folder);
        break;
      case 3: keyword("RESET", Settings.failure_command, "failure_command"); break;
      case 4: keyword("WATCHDOG", Settings.watchdog, "watchdog"); break;
      case 5: number(Settings.allowed_comm_err, "allowed_comm_err"); break;
      case 6:
        if (!raw.empty() && raw[0] == ';') {
          Settings.Server_Link_Configured = 0;
        } else {
          Settings.Server_Link_Configured = 1;
          Settings.server_ip = line;
        }
        break;
      case 7: break;
      case 8: number(Settings.shutdown_port, "shutdown_port"); break;
      case 9: keyword("BOCA_DTR_DCD", Settings.offline_control, "offline_control"); break;
      case 10: keyword("SEPARATE_DIAL_OUT", Settings.offline_dial_out, "offline_dial_out"); break;
      default:
        if (!word.empty()) why = "param.txt has 10 lines; " + Quoted(line) + " ignored";
        break;
    }
    Report_Line(file, i, TextOutcome{why});
  }
  if (first_key_line) {
    const size_t more = key_lines - 1;
    Report_Line(file, *first_key_line,
                TextOutcome::Refused(Quoted(platform::Trim(file.Lines[*first_key_line])) +
                                     " is a key = value line, but each line of param.txt is a value by its position "
                                     "(keys belong in Vnk.conf): not taken" +
                                     (more == 0 ? std::string()
                                                : ", nor the " + std::to_string(more) +
                                                      (more == 1 ? " more line" : " more lines") + " like it")));
  }
  Read_Concentrator_Number();
  Read_Tariff_File();
  Read_Poll_Delay_File();
}

std::vector<std::string> Settings_Keys() {
  std::vector<std::string> keys;
  for (const auto& [key, setter] : Setters()) keys.push_back(key);
  return keys;
}

std::string Settings_Key_Unit(std::string_view key) {
  const auto rule = Setters().find(key);
  return rule == Setters().end() ? std::string() : rule->second.Unit;
}

std::string Settings_Key_Range(std::string_view key) {
  const auto rule = Setters().find(key);
  return rule == Setters().end() ? std::string() : rule->second.Range;
}

std::string Settings_Key_Value(std::string_view key) {
  const auto rule = Setters().find(key);
  return rule == Setters().end() ? std::string() : rule->second.Value();
}

TextOutcome Apply_Settings_Line(const std::string& line) {
  Line_Reading r = Read_Settings_Line(line);
  if (r.Unknown_Key) return TextOutcome::Refused(Unknown_Key_Text(r.Key, std::nullopt));
  return std::move(r.Outcome);
}

void ReadConcentratorSettings() {
  Set_Default_Settings();
  const TSettingsFile file = Read_Settings_File("Vnk.conf");
  std::vector<Line_Reading> readings;
  // The last line that names each known key: what a misspelt key's
  // nearest one holds is said once the whole file is read.
  std::map<std::string, size_t, std::less<>> named_on;
  for (size_t i = 0; i < file.Lines.size(); ++i) {
    readings.push_back(Read_Settings_Line(file.Lines[i]));
    if (!readings.back().Unknown_Key && !readings.back().Key.empty()) named_on[readings.back().Key] = i;
  }
  for (size_t i = 0; i < readings.size(); ++i) {
    const Line_Reading& r = readings[i];
    if (!r.Unknown_Key) {
      Report_Line(file, i, r.Outcome);
      continue;
    }
    const std::string nearest = Nearest_Key(r.Key);
    const auto named = named_on.find(nearest);
    Report_Line(file, i,
                TextOutcome::Refused(Unknown_Key_Text(
                    r.Key, named != named_on.end() ? std::optional<size_t>(named->second) : std::nullopt)));
  }
  Settle_Server_Window(file, named_on);
  const std::string mirror = Settle_Mirror_Folder();
  if (!mirror.empty() && !file.Read_Before) g_pending_reports.push_back(file.Path.string() + ": " + mirror);
  if (Settings.error_count_for_reinit == -1) Settings.error_count_for_reinit = Settings.allowed_comm_err * 6;
  if (Settings.allowed_comm_err == 0) Settings.error_count_for_reinit = 30;
  Report_Pending();
}

}  // namespace conc
