#pragma once
// What the operator windows' models use besides the process image: the
// program (its flags, thread set and view), the speaker, the dialogs, and
// the editor windows that other windows open or hide. Every model runs in
// the GUI thread.

#include <cstdint>
#include <string>

#include "platform/beeper.h"
#include "platform/opc_da.h"
#include "platform/user_prompts.h"

namespace conc {

class TConcentratorProgram;

// An indication's control window shows its id and name in blue, a
// command's in red.
enum class TControlColour { Blue, Red };

// The windows that edit objects and send commands. The IEC objects window
// opens the control window for a row and hides it, and hides the object
// editor when it resets change counts.
class TEditorWindows {
 public:
  virtual ~TEditorWindows() = default;
  virtual void Show_Control_Window(const std::string& id, const std::string& name, TControlColour colour) = 0;
  virtual void Hide_Control_Window() = 0;
  virtual void Hide_Object_Editor() = 0;
};

struct TWindowServices {
  TConcentratorProgram& Program;
  platform::Beeper* Beeper = nullptr;        // no beeps without one
  platform::User_Prompts* Prompts = nullptr;  // no dialogs without one
  TEditorWindows* Editors = nullptr;          // not in this build yet
  // The program locale's decimal separator, for the numbers in cells.
  char Decimal_Separator = '.';
  platform::Opc_Item_Browser* Opc_Browser = nullptr;  // no OPC browsing without one
};

}  // namespace conc
