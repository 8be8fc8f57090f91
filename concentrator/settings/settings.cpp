#include "concentrator/settings/settings.h"

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "concentrator/settings/log_files.h"
#include "concentrator/settings/side_files.h"
#include "platform/file_io.h"
#include "platform/plain_text.h"
#include "platform/serial_port_names.h"
#include "platform/text_helpers.h"

namespace conc {

TConcentratorSettings Settings;

namespace {

std::mutex g_folder_mutex;
std::filesystem::path g_settings_folder = ".";

namespace fs = std::filesystem;

std::string With_Separator(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// A folder the settings name, as a folder of this machine ending in '/';
// nullopt, logged, for a path that names no folder here (a network path),
// so that the setting keeps the folder it had.
std::optional<std::string> Folder_Setting(std::string_view name, std::string_view value) {
  std::string error;
  const auto path = platform::Try_Map_Windows_Path(value, &error);
  if (!path) {
    WriteLog(std::string(name) + " " + std::string(value) + " not used, " + error +
             ": name the folder the share is mounted on");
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
void Settle_Mirror_Folder() {
  if (Settings.mirror_data_path == "?") return;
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
  if (refusal.empty()) return;
  WriteLog("mirror_data_path " + written + " " + refusal + ": Sarvo events are not mirrored");
  Settings.no_sarvo_event_sync = 1;
}

bool Yes(const std::string& value) { return value == "yes" || value == "true"; }

// What a Vnk.conf value does to its setting. `raw` keeps the letter case
// (folders and device paths), `value` is lower-cased.
using Setter = std::function<void(const std::string& value, std::string_view raw)>;

Setter Text(std::string TConcentratorSettings::*field) {
  return [field](const std::string& v, std::string_view) { Settings.*field = v; };
}

Setter Yes_No(uint8_t TConcentratorSettings::*field) {
  return [field](const std::string& v, std::string_view) { Settings.*field = Yes(v) ? 1 : 0; };
}

template <class T>
Setter Number(T TConcentratorSettings::*field) {
  return [field](const std::string& v, std::string_view) {
    if (const auto n = platform::Str_To_Int(v)) Settings.*field = static_cast<T>(*n);  // cut to the setting's width
  };
}

template <class T>
Setter Timer_104(int set, T TIec104Timers::*field) {
  return [set, field](const std::string& v, std::string_view) {
    if (const auto n = platform::Str_To_Int(v)) Settings.Timer_Sets_104[static_cast<size_t>(set)].*field = static_cast<T>(*n);
  };
}

// The server addresses also switch the server link on.
Setter Server_Address(std::string TConcentratorSettings::*field) {
  return [field](const std::string& v, std::string_view) {
    Settings.*field = v;
    Settings.Server_Link_Configured = 1;
  };
}

const std::map<std::string, Setter, std::less<>>& Setters() {
  static const std::map<std::string, Setter, std::less<>> setters = [] {
    using S = TConcentratorSettings;
    std::map<std::string, Setter, std::less<>> m;
    // Folders, database, texts
    m["db_name"] = Text(&S::db_name);
    m["data_path"] = [](const std::string&, std::string_view raw) {
      if (auto folder = Folder_Setting("data_path", raw)) Settings.data_path = std::move(*folder);
    };
    m["svx_rtu_db_path"] = [](const std::string&, std::string_view raw) {
      auto folder = Folder_Setting("svx_rtu_db_path", raw);
      if (!folder) return;
      if (folder->size() > 1) folder->pop_back();  // kept without its final separator
      Settings.svx_rtu_db_path = std::move(*folder);
    };
    m["svx_rtu_db_name"] = Text(&S::svx_rtu_db_name);
    m["charset"] = Text(&S::charset);
    m["log_level"] = [](const std::string& v, std::string_view) {
      if (const auto n = platform::Str_To_Int(v)) {
        Settings.log_level = static_cast<uint16_t>(*n);
        Set_Log_Level(Settings.log_level);
      }
    };
    // Redundant pair
    m["mirror_ip"] = Text(&S::mirror_ip);
    // As written: "?" names no partner; a folder is settled after the
    // whole file (Settle_Mirror_Folder).
    m["mirror_data_path"] = [](const std::string&, std::string_view raw) { Settings.mirror_data_path = raw; };
    m["no_sarvo_event_sync"] = Yes_No(&S::no_sarvo_event_sync);
    m["delay_of_initial_warning"] = Number(&S::delay_of_initial_warning);
    m["server_connection_delay_for_standby"] = Number(&S::server_connection_delay_for_standby);
    // Upper server link
    m["server_ip"] = Server_Address(&S::server_ip);
    m["server_ip2"] = m["reserv_server_ip"] = Server_Address(&S::server_ip2);
    m["server_ip_nw2"] = Server_Address(&S::server_ip_nw2);
    m["reserv_server_ip_nw2"] = Server_Address(&S::reserv_server_ip_nw2);
    m["second_server_ip"] = m["parallel_server_ip"] = Server_Address(&S::second_server_ip);
    m["server_port"] = Number(&S::server_port);
    m["server_port2"] = m["reserv_server_port"] = Number(&S::server_port2);
    m["server_port_nw2"] = Number(&S::server_port_nw2);
    m["reserv_server_port_nw2"] = Number(&S::reserv_server_port_nw2);
    m["second_server_port"] = m["parallel_server_port"] = Number(&S::second_server_port);
    m["globalid"] = [](const std::string& v, std::string_view) { Settings.globalid = v == "2" || v == "new"; };
    m["tc_logging"] = Yes_No(&S::tc_logging);
    // Supervision, failures and shutdown
    m["watchdog"] = [](const std::string& v, std::string_view) {
      if (v == "true") Settings.watchdog = 1;
    };
    m["failure_command"] = [](const std::string& v, std::string_view) { Settings.failure_command = v == "reset"; };
    m["shutdown_port"] = Number(&S::shutdown_port);
    m["watchdog_device"] = [](const std::string&, std::string_view raw) { Settings.watchdog_device = std::string(raw); };
    m["power_control"] = Text(&S::power_control);
    m["clock_control"] = Text(&S::clock_control);
    m["allowed_comm_err"] = Number(&S::allowed_comm_err);
    m["error_count_for_reinit"] = Number(&S::error_count_for_reinit);
    m["delay_before_reinit"] = Number(&S::delay_before_reinit);
    m["port_failure_causes_restart"] = Yes_No(&S::port_failure_causes_restart);
    m["register_all_comm_errors"] = Yes_No(&S::register_all_comm_errors);
    m["channel_failure_on_all_failed_contollers"] = Yes_No(&S::channel_failure_on_all_failed_contollers);
    m["comm_errors_management"] = Yes_No(&S::comm_errors_management);
    m["clear_comm_errors_on_daychange"] = Yes_No(&S::clear_comm_errors_on_daychange);
    m["without_error_beep"] = Yes_No(&S::without_error_beep);
    // IEC 60870-5 master
    m["reset_on_startup"] = Number(&S::reset_on_startup);
    m["iec_single_character_messages"] = Yes_No(&S::iec_single_character_messages);
    m["gi_time_sending_minute"] = Number(&S::gi_time_sending_minute);
    m["periodical_gi_time_shift_to_earlier"] = Number(&S::periodical_gi_time_shift_to_earlier);
    m["without_not_topicals"] = Yes_No(&S::without_not_topicals);
    m["gsm_without_not_topicals"] = Yes_No(&S::gsm_without_not_topicals);
    m["ip_timeout"] = Number(&S::ip_timeout);
    using T = TIec104Timers;
    for (int set = 1; set <= 3; ++set) {
      const std::string prefix = set == 1 ? "" : std::to_string(set) + "s_";
      m[prefix + "ip_timeout_104"] = Timer_104(set, &T::ip_timeout_104);
      m[prefix + "delay_before_restoration_104"] = Timer_104(set, &T::delay_before_restoration_104);
      m[prefix + "test_answer_timeout_104"] = Timer_104(set, &T::test_answer_timeout_104);
      m[prefix + "max_message_count_difference_104"] = Timer_104(set, &T::max_message_count_difference_104);
      m[prefix + "max_time_before_104_s_format_answer"] = Timer_104(set, &T::max_time_before_104_s_format_answer);
      m[prefix + "test_message_period_104"] = Timer_104(set, &T::test_message_period_104);
    }
    m["max_s_format_timeout_104"] = Timer_104(1, &T::max_time_before_104_s_format_answer);
    // IEC 104 server
    m["104_server_port"] = Number(&S::iec104_server_port);
    m["104_server_debug_window"] = Yes_No(&S::iec104_server_debug_window);
    m["104_server_timeout"] = Number(&S::iec104_server_timeout);
    m["104_server_test_answer_timeout_104"] = Number(&S::iec104_server_test_answer_timeout_104);
    m["104_server_max_message_count_difference_104"] = Number(&S::iec104_server_max_message_count_difference_104);
    m["104_server_max_time_before_104_s_format_answer"] =
        Number(&S::iec104_server_max_time_before_104_s_format_answer);
    m["104_server_test_message_period_104"] = Number(&S::iec104_server_test_message_period_104);
    m["104_server_socket_retransmission"] = Yes_No(&S::iec104_server_socket_retransmission);
    m["104_server_max_unacknowledged_k"] = Number(&S::iec104_server_max_unacknowledged_k);
    // GPRS, modems and dial-out
    m["gprs_port"] = Number(&S::gprs_port);
    m["gprs_timeout"] = Number(&S::gprs_timeout);
    m["gprs_debug_window"] = Yes_No(&S::gprs_debug_window);
    m["gprs_log_dev_no"] = m["gprs_log_dev_id"] = Number(&S::gprs_log_dev_no);
    m["gsm_initialization"] = [](const std::string& v, std::string_view) {
      if (v == "siemens") Settings.gsm_initialization = 1;
      else if (v == "none") Settings.gsm_initialization = 0;
    };
    m["initial_gsm_callout"] = Yes_No(&S::initial_gsm_callout);
    m["offline_control"] = [](const std::string& v, std::string_view) {
      if (v == "boca_dtr_dcd") Settings.offline_control = 1;
    };
    m["offline_dial_out"] = [](const std::string& v, std::string_view) {
      if (v == "true") Settings.offline_dial_out = 1;
    };
    // Display boards
    m["double_signals_to_mimic_board"] = Yes_No(&S::double_signals_to_mimic_board);
    m["mimic_board_led_off_on_error"] = Yes_No(&S::mimic_board_led_off_on_error);
    m["time_color"] = Number(&S::time_color);
    m["ok_color"] = Number(&S::ok_color);
    m["alarm_color"] = Number(&S::alarm_color);
    m["critical_color"] = Number(&S::critical_color);
    m["error_color"] = Number(&S::error_color);
    m["error_alarm_color"] = Number(&S::error_alarm_color);
    m["impossible_color"] = Number(&S::impossible_color);
    m["num_brd_brightness"] = Number(&S::num_brd_brightness);
    m["time_brd_address"] = Number(&S::time_brd_address);
    // Windows and other
    m["onstartup_minimized"] = Yes_No(&S::onstartup_minimized);
    m["onstartup_hide_ll_ch"] = Yes_No(&S::onstartup_hide_ll_ch);
    m["onstartup_hide_hl_ch"] = Yes_No(&S::onstartup_hide_hl_ch);
    m["time_object_id"] = Number(&S::time_object_id);
    m["elcom_device_id"] = Number(&S::elcom_device_id);
    m["max_qb1_devices"] = [](const std::string& v, std::string_view) {
      if (const auto n = platform::Str_To_Int(v)) Settings.max_qb1_devices = *n > 28 ? 28 : (*n < 10 ? 10 : *n);
    };
    m["courier_events"] = [](const std::string& v, std::string_view) {
      if (v == "false") Settings.courier_events = 0;
    };
    m["gi_priority_for_upper_channels"] = Yes_No(&S::gi_priority_for_upper_channels);
    return m;
  }();
  return setters;
}

// "comN = /dev/..." maps COM port N to a device of this machine.
bool Apply_Serial_Port_Line(const std::string& key, std::string_view raw) {
  if (key.size() < 4 || key.compare(0, 3, "com") != 0) return false;
  const auto n = platform::Str_To_Int(std::string_view(key).substr(3));
  if (!n || *n < 1 || *n > 255 || key[3] == '-' || key[3] == '+' || key[3] == '$') return false;
  platform::Map_Serial_Port(*n, std::string(raw));
  return true;
}

}  // namespace

void Set_Settings_Folder(const std::filesystem::path& folder) {
  std::lock_guard lock(g_folder_mutex);
  g_settings_folder = folder.empty() ? std::filesystem::path(".") : folder;
}

std::filesystem::path Settings_Folder() {
  std::lock_guard lock(g_folder_mutex);
  return g_settings_folder;
}

std::filesystem::path Data_Path() { return Settings.data_path; }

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
  std::ifstream in(Settings_Folder() / "param.txt");
  std::string raw;
  for (int number = 1; in && platform::Read_Text_Line(in, raw); ++number) {
    const std::string line = raw.substr(0, raw.find(';'));
    switch (number) {
      case 1: Settings.db_name = line; break;
      case 2:  // a separator is always appended
        if (auto folder = Folder_Setting("param.txt data folder", line + "\\")) Settings.data_path = std::move(*folder);
        break;
      case 3:
        if (line == "RESET") Settings.failure_command = 1;
        break;
      case 4:
        if (line == "WATCHDOG") Settings.watchdog = 1;
        break;
      case 5:
        if (const auto n = platform::Str_To_Int(platform::Trim(line))) Settings.allowed_comm_err = static_cast<uint8_t>(*n);
        break;
      case 6:
        if (!raw.empty() && raw[0] == ';') {
          Settings.Server_Link_Configured = 0;
        } else {
          Settings.Server_Link_Configured = 1;
          Settings.server_ip = line;
        }
        break;
      case 8:
        if (const auto n = platform::Str_To_Int(platform::Trim(line))) Settings.shutdown_port = static_cast<uint16_t>(*n);
        break;
      case 9:
        if (line == "BOCA_DTR_DCD") Settings.offline_control = 1;
        break;
      case 10:
        if (line == "SEPARATE_DIAL_OUT") Settings.offline_dial_out = 1;
        break;
      default: break;
    }
  }
  Read_Concentrator_Number();
  Read_Tariff_File();
  Read_Poll_Delay_File();
}

void Apply_Settings_Line(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos || eq + 1 == line.size()) return;
  const std::string key = platform::Lower_Case(platform::Trim(std::string_view(line).substr(0, eq)));
  std::string_view rest = std::string_view(line).substr(eq + 1);
  rest = rest.substr(0, rest.find_first_of("#;"));
  const std::string_view raw = platform::Trim(rest);
  const std::string value = platform::Lower_Case(raw);
  if (key.empty() || value.empty()) return;
  const auto& setters = Setters();
  if (const auto it = setters.find(key); it != setters.end()) {
    it->second(value, raw);
    return;
  }
  Apply_Serial_Port_Line(key, raw);
}

void ReadConcentratorSettings() {
  Set_Default_Settings();
  std::ifstream in(Settings_Folder() / "Vnk.conf");
  std::string line;
  while (in && platform::Read_Text_Line(in, line)) Apply_Settings_Line(line);
  Settle_Mirror_Folder();
  if (Settings.error_count_for_reinit == -1) Settings.error_count_for_reinit = Settings.allowed_comm_err * 6;
  if (Settings.allowed_comm_err == 0) Settings.error_count_for_reinit = 30;
}

}  // namespace conc
