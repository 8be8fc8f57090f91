// The thread set's life in the program: creation after a load, the stop of
// every thread, the activation of changed tables while the program keeps
// running, and the replacement table set that another program drops into
// the replace folder and announces with Refresh.cmp.

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

#include "app/concentrator_program.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "platform/file_io.h"

namespace conc {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> Table_Names = {"Kanal", "Objektid", "Kontr", "Ylem_kanal"};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The stem of a table file, lower-cased ("objektid" of "Objektid.X2A").
std::string Lower_Stem(const fs::path& file) { return Lower(file.stem().string()); }

// A file of the table set: any file of the four tables (the table itself
// and its index and validity files, in any letter case), conc.txt, and
// with `with_previous` the kept previous object table Objektid_p.
bool Is_Set_File(const fs::path& file, bool with_previous) {
  const std::string name = Lower(file.filename().string());
  if (name == "conc.txt") return true;
  const std::string stem = Lower_Stem(file);
  if (with_previous && stem == "objektid_p") return true;
  for (const std::string_view t : Table_Names)
    if (stem == Lower(t)) return true;
  return false;
}

// The set files of a folder; a folder that cannot be read has none (every
// call here is the non-throwing one: the cycles that look must not fail).
std::vector<fs::path> Set_Files(const fs::path& folder, bool with_previous) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && Is_Set_File(it->path(), with_previous)) files.push_back(it->path());
  }
  return files;
}

// A table file of `folder` named like `name` in any letter case.
bool Has_Table_File(const fs::path& folder, std::string_view name) {
  for (const fs::path& f : Set_Files(folder, false))
    if (Lower_Stem(f) == Lower(name) && Lower(f.extension().string()) == ".db") return true;
  return false;
}

// Moves one file, replacing the target whatever the letter case of its
// name; across file systems by copy and delete.
void Move_File(const fs::path& from, const fs::path& to) {
  for (const fs::path& f : Set_Files(to.parent_path(), true))
    if (Lower(f.filename().string()) == Lower(to.filename().string()) && f != to) fs::remove(f);
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move", from, to, ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::remove(from);
}

fs::path Folder_Of(const char* windows_path) { return fs::path(platform::Map_Windows_Path(windows_path)); }

}  // namespace

fs::path TConcentratorProgram::Live_Config_Folder() { return Folder_Of("C:\\Svx_Gateway_config"); }
fs::path TConcentratorProgram::Replace_Config_Folder() { return Folder_Of("C:\\Svx_Gateway_config_replace"); }

static fs::path Backup_Folder() { return Folder_Of("C:\\Svx_Gateway_config_previous"); }

bool TConcentratorProgram::Board_Mode() const { return conc::Board_Mode != 0; }

void TConcentratorProgram::CreateCommThreads() { threads_.CreateCommThreads(Board_Mode()); }

void TConcentratorProgram::Terminate_All_Threads() {
  Timer3_Enabled = false;
  Timer3_2_Enabled = false;
  Timer4_Enabled = false;
  threads_.Terminate_All_Threads(Board_Mode());
}

void TConcentratorProgram::Terminate_Acquisition() {
  Timer3_Enabled = false;
  Timer3_2_Enabled = false;
  Timer4_Enabled = false;
  threads_.Terminate_Acquisition(Board_Mode());
}

void TConcentratorProgram::Hide_Edit_Windows() { view_->Hide_Edit_Windows(); }

void TConcentratorProgram::Activate_Changes() {
  WriteLog("* Refresh_data started");
  Hide_Edit_Windows();
  Sarvo_Ready_All = 1;
  for (int a = 1; a <= Sarvo_Address_Count; ++a) Sarvo_Address_Ready[static_cast<size_t>(a)] = 0;
  Terminate_All_Threads();
  if (!Write_Back_Before_Reload()) return;
  Restart_Pending = 1;
}

bool TConcentratorProgram::Write_Back_Before_Reload() {
  if (Write_Back_Objects() || !write_back_held_) return true;
  // The write holds the table (a disk or table that does not answer): no
  // load may replace the table or the image under it, and the program
  // shuts down, as when the threads do not stop for a reload; the stop
  // does not wait for the write again.
  Report_Problem("Reconfiguration: the objects' write-back did not end within " +
                 std::to_string(Write_Back_Time.count()) +
                 " s; the objects' last values NOT written back and the tables not loaded anew: the program shuts "
                 "down");
  AutomaticShutdown(Reason_Supervision);
  return false;
}

void TConcentratorProgram::Restart_Threads() {
  WriteLog("* Waiting for stopping threads");
  if (++Restart_Wait_Ticks > 60) {
    WriteLog("Threads does not stop!");
    AutomaticShutdown(Reason_Supervision);
    return;
  }
  if (threads_.Any_Running()) return;
  Restart_Wait_Ticks = 0;
  WriteLog("* Restarting threads ");
  Restart_Pending = 0;
  // This restart also serves a replacement set whose Standby wait still runs.
  standby_restart_at_.reset();
  Refresh_Running = 0;
  // Every thread has ended: join them and free their objects before the
  // tables they read are reloaded.
  threads_.Join_All();
  // The upper server's commands still open end with the threads, before
  // the tables that name their stations are loaded anew.
  Call(services_.Close_Server_Commands);
  auto set_timers = [this](bool on) {
    Timer1_Enabled = Timer2_Enabled = Timer3_Enabled = Timer3_2_Enabled = Timer4_Enabled = on;
  };
  set_timers(false);
  Call(services_.Write_New_Sarvo_Events);
  Call(services_.Save_Error_Counters);
  Call(services_.Release_Sarvo_Event_Rings);
  Clear_Sarvo_Image();
  Refresh_Local_Time();
  Read_Concentrator_Number();
  // What waits for the control centres names its channels by the tables
  // in force until the new ones are loaded.
  Call(services_.Note_Kept_Channels);
  auto load = [this] {
    LoadConfiguration();
    Call(services_.Load_Error_Counters);
    Call(services_.Rotate_Events_File);
  };
  try {
    load();
  } catch (const std::exception& e) {
    if (!refresh_backup_) {
      set_timers(true);
      throw;
    }
    WriteLog(std::string("Replacement tables do not load, previous tables restored: ") + e.what());
    Restore_Refresh_Backup();
    try {
      load();
    } catch (...) {
      set_timers(true);
      throw;
    }
  }
  Drop_Refresh_Backup();
  // Resolved again, as a start resolves a kept change, before any thread
  // of the new tables sends it.
  Call(services_.Reroute_Kept_Events);
  Sarvo_Ready_All = 0;
  set_timers(true);
  CreateCommThreads();
  // A reload may bring the first channel a listening socket serves.
  Call(services_.Open_104_Server);
  Call(services_.Open_Gprs_Server);
  Iec_Objects_Refill = Sarvo_Objects_Refill = Upper_View_Refresh = 1;
  Device_View_Refresh = 1;
}

void TConcentratorProgram::Check_Refresh_Signal() {
  const fs::path replace = Replace_Config_Folder();
  const fs::path signal = replace / "Refresh.cmp";
  std::error_code ec;
  const bool signalled = fs::exists(signal, ec);
  if (ec) {
    // A replace folder that cannot be examined (a symbolic link loop, a
    // stale mount) is reported once, not every 6 s, and is no signal.
    const std::string error = ec.message();
    if (error != refresh_check_error_) WriteLog("Refresh.cmp cannot be looked for: " + signal.string() + ": " + error);
    refresh_check_error_ = error;
    return;
  }
  refresh_check_error_.clear();
  if (!signalled) return;
  Refresh_Running = 1;
  WriteLog("Reload channel and obj. configuration");
  char first = 0;
  {
    std::ifstream in(signal, std::ios::binary);
    if (in) in.get(first);
  }
  fs::remove(signal, ec);
  if (first == '1') {
    Hide_Edit_Windows();
    WriteLog("Restart file");
    AutomaticShutdown(Reason_Supervision);
    Refresh_Running = 0;
    return;
  }
  Hide_Edit_Windows();
  if (!Write_Back_Before_Reload()) {
    Refresh_Running = 0;
    return;
  }
  Terminate_All_Threads();

  // The set is checked whole before anything is moved; on any failure the
  // live tables stay as they are and are loaded again.
  std::string error;
  for (const std::string_view t : Table_Names)
    if (error.empty() && !Has_Table_File(replace, t)) error = "missing table " + std::string(t);
  if (error.empty() && services_.Check_Table_Set) error = services_.Check_Table_Set(replace);
  if (error.empty()) Move_Replacement_Set(error);
  if (!error.empty()) WriteLog("Replacement set not taken, previous tables kept: " + error);

  Sarvo_Ready_All = 1;
  for (int a = 1; a <= Sarvo_Address_Count; ++a) Sarvo_Address_Ready[static_cast<size_t>(a)] = 0;
  if (!No_Mirror() && !Is_Active) {
    // A Standby member gives its Active partner a head start. The wait
    // comes before the restart is asked for, so it does not use up the
    // ticks the threads get to stop; the main cycle ends it.
    standby_restart_at_ = platform::Current_Clock().Now_Steady() +
                          std::chrono::milliseconds(std::max(Settings.server_connection_delay_for_standby, 0));
    return;
  }
  Restart_Pending = 1;
  Refresh_Running = 0;
}

void TConcentratorProgram::End_Standby_Wait() {
  if (!standby_restart_at_ || platform::Current_Clock().Now_Steady() < *standby_restart_at_) return;
  standby_restart_at_.reset();
  Restart_Pending = 1;
  Refresh_Running = 0;
}

bool TConcentratorProgram::Move_Replacement_Set(std::string& error) {
  const fs::path live = Live_Config_Folder();
  const fs::path replace = Replace_Config_Folder();
  const fs::path backup = Backup_Folder();
  try {
    // Keep the live set aside first, so that a failure half-way can be
    // undone and the reload can fall back to it.
    fs::remove_all(backup);
    fs::create_directories(backup);
    fs::create_directories(live);
    for (const fs::path& f : Set_Files(live, true)) fs::copy_file(f, backup / f.filename());
    refresh_backup_ = true;
    // The previous object table lives on as Objektid_p.
    for (const fs::path& f : Set_Files(live, true))
      if (Lower_Stem(f) == "objektid_p") fs::remove(f);
    for (const fs::path& f : Set_Files(live, false))
      if (Lower_Stem(f) == "objektid") Move_File(f, live / ("Objektid_p" + f.extension().string()));
    for (const fs::path& f : Set_Files(replace, false)) Move_File(f, live / f.filename());
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    if (refresh_backup_) Restore_Refresh_Backup();
    Drop_Refresh_Backup();
    return false;
  }
}

void TConcentratorProgram::Restore_Refresh_Backup() {
  const fs::path live = Live_Config_Folder();
  std::error_code ec;
  for (const fs::path& f : Set_Files(live, true)) fs::remove(f, ec);
  for (const fs::path& f : Set_Files(Backup_Folder(), true)) {
    fs::copy_file(f, live / f.filename(), ec);
    if (ec) WriteLog("Restore of the previous table failed: " + f.filename().string());
  }
}

void TConcentratorProgram::Drop_Refresh_Backup() {
  if (!refresh_backup_) return;
  std::error_code ec;
  fs::remove_all(Backup_Folder(), ec);
  refresh_backup_ = false;
}

}  // namespace conc
