#pragma once
// What the program's logic asks of its windows. The Qt main window
// implements it; tests use the recording default. The logic never waits on
// a window: counters and answers come back through the program's calls.

#include <string>

#include "concentrator/config/captions_file.h"

namespace conc {

// The status elements of the main window.
struct TStatusDisplay {
  bool Mirror = false;  // the Active/Standby elements are shown at all
  std::string Label4;   // "Active" / "Standby"
  bool Label4_Visible = true;
  std::string Label5;   // partner state
  bool Label5_Visible = false;
  bool Button9_Enabled = false;  // "Synchronise"

  friend bool operator==(const TStatusDisplay&, const TStatusDisplay&) = default;
};

// The communication trace's controls: the buttons "Start", "Stop" and
// "Erase" (shown, with the trace memo, only in the debug window) and the
// menu entries "Start GPRS log", "Stop GPRS log" and "Erase GPRS log",
// which are enabled alike.
struct TTraceControls {
  bool Debug_Window = false;
  bool Start_Enabled = true;
  bool Stop_Enabled = false;
  bool Erase_Enabled = true;

  friend bool operator==(const TTraceControls&, const TTraceControls&) = default;
};

// The operator windows that the program shows itself (at start-up) and that
// the main window's menu opens.
enum class TOperatorWindow {
  Iec_Objects,
  Device_State,
  Sarvo_Objects,
  Sarvo_Events,
  Upper_Channels,
  Channel_Editor,    // "Kanalid ja kontrollerid"
  Object_Editor,     // "IEC objektid" of "Seadmine"
  Numeric_Board,     // "Mnemo kilp" / "Numeric Board"
  Reset_Controller,  // "Kontrolleri Reset"
  About              // "Programmist"
};

class TProgramView {
 public:
  virtual ~TProgramView() = default;
  // The start-up warning window and its seconds counter.
  virtual void Show_Startup_Warning(bool /*visible*/) {}
  virtual void Set_Warning_Counter(int /*seconds*/) {}
  // The restart warning window of the automatic shutdown.
  virtual void Show_Restart_Warning(bool /*visible*/) {}
  virtual void Set_Restart_Counter(int /*seconds*/) {}
  virtual void Show_Status(const TStatusDisplay& /*status*/) {}
  virtual void Show_Trace_Controls(const TTraceControls& /*controls*/) {}
  // The captions file was read (before Startup_Finished): the windows take
  // their texts from `captions`, as plain text; windows built later read
  // the program's store themselves.
  virtual void Apply_Captions(const TCaptionStore& /*captions*/) {}
  // Start-up has finished: the menu may be shown.
  virtual void Startup_Finished() {}
  // Creates the operator windows, hidden; once, on the first tick after
  // the configuration was loaded (their grids are built from it).
  virtual void Create_Operator_Windows() {}
  virtual void Show_Operator_Window(TOperatorWindow /*window*/) {}
  // The main window's connection alarm: the alarm picture and "Kontrolli
  // sidet!", shown while a field device has failed.
  virtual void Show_Connection_Alarm(bool /*on*/) {}
  // Hides the windows that edit or browse (IEC objects, Sarvo objects and
  // events, and the table editors, which post what is being edited and let
  // their tables go); the state windows stay.
  virtual void Hide_Edit_Windows() {}
  // Withdraws the parameter transfers the configurator windows run through
  // the channels (the QB1's), so that no channel goes on with one while
  // the threads stop.
  virtual void Withdraw_Legacy_Transfers() {}
  // Ends the message loop; the program then closes in order.
  virtual void Quit() {}
};

}  // namespace conc
