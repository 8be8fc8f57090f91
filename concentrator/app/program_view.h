#pragma once
// What the program's logic asks of its windows. The Qt main window
// implements it; tests use the recording default. The logic never waits on
// a window: counters and answers come back through the program's calls.

#include <string>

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
  // Start-up has finished: the menu may be shown.
  virtual void Startup_Finished() {}
  virtual void Hide_Edit_Windows() {}
  // Ends the message loop; the program then closes in order.
  virtual void Quit() {}
};

}  // namespace conc
