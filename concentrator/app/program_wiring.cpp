/*
 * Fills a TCoreServices record with lambdas, so the program reaches configuration tables, event
 * files, error counters and the process image through callable members instead of calling the core
 * directly. Some entries only forward. Others narrow argument types or turn a core result into an
 * exception, an error text or a bool. The thread factory is supplied separately from the services
 * record.
 */
#include "concentrator/app/program_wiring.h"

#include <array>

#include "concentrator/app/program_errors.h"
#include "concentrator/core/config_tables.h"
#include "concentrator/core/error_counters.h"
#include "concentrator/core/event_files.h"
#include "concentrator/core/image_services.h"
#include "concentrator/core/object_table.h"
#include "concentrator/core/process_image.h"
#include "concentrator/core/sarvo_image_services.h"

namespace conc {

TCoreServices Real_Core_Services() {
  TCoreServices s;
  // Configuration tables, event files and error counters.
  s.Load_Configuration_Tables = [] {
    // A false result becomes an exception of the class that HandleException logs without rebooting
    // the machine.
    if (!Load_Configuration_Tables()) throw TDatabaseError("Configuration tables not loaded");
  };
  s.Write_Back_Objects = [] { Write_Back_Objects(); };
  s.Check_Table_Set = [](const std::filesystem::path& folder) -> std::string {
    // The tables are opened in this order and the first failure ends the check with its error
    // text; an empty result means that all four passed.
    for (const char* name : {"Ylem_kanal", "Kanal", "Kontr", "Objektid"}) {
      std::string error;
      const auto table = platform::ParadoxTable::Open(folder, name, &error);
      if (!table) return error;
      // Only Objektid has its contents checked as well. The string_view makes this compare
      // characters, not pointers.
      if (std::string_view(name) == "Objektid" && !Check_Object_Table(*table)) return "table Objektid unusable";
    }
    return {};
  };
  s.Load_Error_Counters = [] { Load_Error_Counters(); };
  s.Save_Error_Counters = [] { Save_Error_Counters(); };
  s.Rotate_Events_File = [] { Rotate_Events_File(); };
  s.Reload_Sarvo_Event_Rings = [] { Reload_Sarvo_Event_Rings(); };
  s.Write_New_Sarvo_Events = [] { Write_New_Sarvo_Events(); };
  s.Find_Events_File = [] {
    Find_Events_File();
    // The outcome is read from the global after the search has run, so these two statements must
    // keep their order.
    return Events_Synchronized != 0;
  };
  s.Check_Free_Disk_Space = [] { Check_Free_Disk_Space(); };
  s.Copy_Events_To_Mirror = [] {
    if (Events_File_Path.empty() || Mirror_Events_File_Path.empty()) return false;
    std::error_code ec;
    // The error_code overload reports a failed copy as false instead of throwing. A mirror file
    // that already exists is replaced.
    std::filesystem::copy_file(Events_File_Path, Mirror_Events_File_Path,
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
  };
  // Image services.
  s.Set_Status_Object = [](int32_t id, uint8_t state) { Set_Status_Object(id, state); };
  // The image takes a float, so a double keeps only about seven significant digits here.
  s.Set_Internal_Analog_Value = [](int32_t id, double value) { Set_Internal_Analog_Value(id, static_cast<float>(value)); };
  s.Reset_Comm_Counters = [](int channel, int controller) {
    Reset_Comm_Counters(static_cast<int16_t>(channel), static_cast<int16_t>(controller));
  };
  s.Acknowledge_Objects = [](int type) { Acknowledge_Objects(static_cast<uint8_t>(type)); };
  s.Set_Sarvo_Point = [](uint8_t address, uint8_t point, bool log) { Set_Sarvo_Point(address, point, log); };
  s.Set_Object_Valid = [](int32_t position, bool valid) {
    // The lock is held across both the range check and the write, so the position is tested
    // against the same image that is changed. Positions count from 1: 0 and Object_Count + 1 are
    // ignored.
    const ImageLock lock = Lock_Image();
    if (position >= 1 && position <= Object_Count) Set_Object_Valid(lock, Object_At(position), valid ? 1 : 0);
  };
  return s;
}

TThreadFactory Real_Thread_Factory(platform::Gui_Invoker&) {
  // No protocol thread class is part of this build yet: channels get no
  // thread and the thread set logs which class is missing.
  return [](TThreadKind, uint8_t, bool) -> std::unique_ptr<TWorkerThread> { return nullptr; };
}

}  // namespace conc
