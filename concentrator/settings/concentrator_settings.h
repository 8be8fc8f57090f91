#pragma once
// The concentrator's global settings as every thread reads them, and the
// folders they come from and name. Members are named by their Vnk.conf
// keys; keys that begin with a digit ("104_server_port") are spelled with an
// "iec" prefix ("iec104_server_port"), and the three IEC 104 timer sets
// (no prefix, "2s_", "3s_") are Timer_Sets_104[1..3].
//
// Settings are written only by the GUI thread during start-up and
// configuration loads, while no channel thread runs; threads read them
// freely. Reading param.txt and Vnk.conf (settings.h) sits above the log,
// which it writes what it refuses to; the log and the side files need only
// the values and folders here.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace conc {

struct TIec104Timers {
  uint16_t ip_timeout_104 = 20;
  uint16_t delay_before_restoration_104 = 30;
  uint16_t test_answer_timeout_104 = 15;
  uint16_t max_message_count_difference_104 = 6;
  uint16_t max_time_before_104_s_format_answer = 1;
  uint32_t test_message_period_104 = 60;  // t3 in seconds: up to 48 h
};

// The highest log_level: the log lines are written from levels 0 to 4.
inline constexpr uint16_t Max_Log_Level = 4;

struct TConcentratorSettings {
  // Folders, database, texts. Folders keep their letter case and use '/';
  // Windows drive paths are mapped by platform::Map_Windows_Path.
  std::string db_name = "Svx_Gate";
  std::string data_path;  // ends in '/'
  std::string svx_rtu_db_path;
  std::string svx_rtu_db_name = "Svx_c_cfg";
  std::string charset;
  uint16_t log_level = 0;

  // Redundant pair
  std::string mirror_ip = "0.0.0.0";
  // "?": no partner. Otherwise a folder of this machine, or the text as
  // written when it names none (a network path); when it names no folder
  // or the data folder itself, no_sarvo_event_sync is switched on.
  std::string mirror_data_path = "?";
  uint8_t no_sarvo_event_sync = 0;
  int32_t delay_of_initial_warning = 120;
  int32_t server_connection_delay_for_standby = 30000;

  // Upper server link
  uint8_t Server_Link_Configured = 0;
  std::string server_ip = "127.0.0.1";
  std::string server_ip2 = "0.0.0.0";
  std::string server_ip_nw2 = "0.0.0.0";
  std::string reserv_server_ip_nw2 = "0.0.0.0";
  std::string second_server_ip = "0.0.0.0";
  int32_t server_port = 2402;
  int32_t server_port2 = 2402;
  int32_t server_port_nw2 = 2402;
  int32_t reserv_server_port_nw2 = 2402;
  int32_t second_server_port = 2402;
  uint8_t globalid = 0;
  uint8_t tc_logging = 0;

  // Supervision, failures and shutdown
  uint8_t watchdog = 0;
  // Linux: the watchdog device ("/dev/watchdog", "port:0x443" or "none")
  // and whether an automatic shutdown really switches the machine off
  // ("systemd") or only logs it ("log").
  std::string watchdog_device = "/dev/watchdog";
  std::string power_control = "log";
  // Whether a control centre's clock synchronisation sets the PC clock
  // ("system", needs CAP_SYS_TIME) or is only logged ("log").
  std::string clock_control = "log";
  uint8_t failure_command = 1;
  uint16_t shutdown_port = 0;
  uint8_t allowed_comm_err = 3;
  int32_t error_count_for_reinit = -1;
  int32_t delay_before_reinit = 2000;
  uint8_t port_failure_causes_restart = 1;
  uint8_t register_all_comm_errors = 1;
  uint8_t channel_failure_on_all_failed_contollers = 0;
  uint8_t comm_errors_management = 0;
  uint8_t clear_comm_errors_on_daychange = 0;
  uint8_t without_error_beep = 0;

  // IEC 60870-5 master
  uint16_t reset_on_startup = 0;
  uint8_t iec_single_character_messages = 0;
  uint16_t gi_time_sending_minute = 5;
  int32_t periodical_gi_time_shift_to_earlier = 1;
  uint8_t without_not_topicals = 0;
  uint8_t gsm_without_not_topicals = 0;
  uint16_t ip_timeout = 1000;
  std::array<TIec104Timers, 4> Timer_Sets_104{};  // 1..3

  // IEC 104 server
  uint16_t iec104_server_port = 2404;
  uint8_t iec104_server_debug_window = 0;
  uint16_t iec104_server_timeout = 50;
  uint16_t iec104_server_test_answer_timeout_104 = 15;
  uint16_t iec104_server_max_message_count_difference_104 = 6;
  uint16_t iec104_server_max_time_before_104_s_format_answer = 1;
  uint32_t iec104_server_test_message_period_104 = 60;
  uint8_t iec104_server_socket_retransmission = 1;
  // k: I-frames sent and not yet acknowledged before the server waits.
  uint16_t iec104_server_max_unacknowledged_k = 12;

  // GPRS, modems and dial-out
  uint16_t gprs_port = 2001;
  uint16_t gprs_timeout = 5;
  uint8_t gprs_debug_window = 0;
  int32_t gprs_log_dev_no = 0;
  uint16_t gsm_initialization = 1;
  uint8_t initial_gsm_callout = 1;
  uint8_t offline_control = 0;
  uint8_t offline_dial_out = 0;

  // Display boards
  uint8_t double_signals_to_mimic_board = 0;
  uint8_t mimic_board_led_off_on_error = 0;
  int32_t time_color = 0xD020;
  int32_t ok_color = 0xFF00;
  int32_t alarm_color = 0xFF0000;
  int32_t critical_color = 0xFF00FF;
  int32_t error_color = 0xFF;
  int32_t error_alarm_color = 0xFFFF;
  int32_t impossible_color = 0xFFFF00;
  uint16_t num_brd_brightness = 50;
  uint16_t time_brd_address = 0;

  // Windows and other
  uint8_t onstartup_minimized = 0;
  uint8_t onstartup_hide_ll_ch = 0;
  uint8_t onstartup_hide_hl_ch = 0;
  int32_t time_object_id = 0;
  uint16_t elcom_device_id = 1;
  int32_t max_qb1_devices = 20;
  uint8_t courier_events = 1;
  uint8_t gi_priority_for_upper_channels = 0;
};

extern TConcentratorSettings Settings;

// The IEC 104 timers of a channel's timer set (TChannelRec::Timer_Set_104):
// set 2 or 3, any other value the plain keys of set 1.
inline const TIec104Timers& Iec104_Timer_Set(uint8_t set) {
  return Settings.Timer_Sets_104[set == 2 || set == 3 ? set : 1];
}

// The folder param.txt, Vnk.conf and the side files are read from: the
// working folder unless the program was pointed elsewhere.
void Set_Settings_Folder(const std::filesystem::path& folder);
std::filesystem::path Settings_Folder();

// data_path, mirror_data_path, ... as folder paths of this machine.
std::filesystem::path Data_Path();

}  // namespace conc
