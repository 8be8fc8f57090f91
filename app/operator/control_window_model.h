#pragma once
// The control window ("Juhtimine"): the operator's command to one object
// of the image, opened by the IEC objects window with the object's id and
// name. ON and OFF (a set point for analog command objects), the internal
// command objects, acknowledgements and hand-set points go through the
// command routine of concentrator/image/controller_commands.h; the board
// keys light a mimic-board lamp by hand. The window only fills the
// controllers' command fields: the channel threads send the commands.
//
// A command that finds an older one its thread has not taken yet waits
// Command_Take_Over_Grace ("Contr.op.: " in the log) and then replaces it;
// the wait is a time the window's timer watches, never a sleep of the GUI
// thread, and command keys are ignored while it runs.
//
// The keys turn red only for a command that went: handed to a controller
// (to at least one, when several serve the object) or carried out by the
// concentrator itself. A command that went nowhere (a busy channel, no
// valid set point, a type the channel has no command for, ...) leaves the
// keys as they were, says why in the window's message line and in the log.
//
// GUI thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/operator/window_services.h"
#include "concentrator/image/controller_commands.h"

namespace conc {

class TControlWindowModel {
 public:
  enum class TKeyColour { Black, Red, Green };
  // Which controls FormActivate shows.
  struct TLayout {
    bool Setpoint = false;  // Label9 "Väärtus:" and MaskEdit1
    bool Off_Key = false;   // Label5, Label6 and Label7 "Shift+Ctrl+F5"
    bool On_Key = false;    // Label8 "Shift+Ctrl+F8", also the set point's send key
    friend bool operator==(const TLayout&, const TLayout&) = default;
  };

  explicit TControlWindowModel(TWindowServices services) : services_(services) {}

  // The IEC objects window's hand-over: the id into Label2, the name into
  // Label4, both in the colour of the object's kind.
  void Set_Object(const std::string& id, const std::string& name, TControlColour colour);
  const std::string& Id_Text() const { return id_text_; }  // Label2
  const std::string& Name_Text() const { return name_; }   // Label4
  TControlColour Colour() const { return colour_; }

  // The window became active: both key labels black, the layout for the
  // object in Label2.
  void FormActivate();
  const TLayout& Layout() const { return layout_; }
  TKeyColour Off_Key_Colour() const { return off_colour_; }  // Label7
  TKeyColour On_Key_Colour() const { return on_colour_; }    // Label8

  // MaskEdit1's text as typed (with the mask's '_' blanks).
  void Set_Setpoint_Text(const std::string& text) { setpoint_text_ = text; }

  // The pop-up menu's shortcuts: "OFF" Shift+Ctrl+F5, "ON" Shift+Ctrl+F8
  // (recolour the keys), "OFF to Board" Shift+Ctrl+F2, "ON to Board"
  // Shift+Ctrl+F3 (green when the lamp was set).
  void Off();
  void On();
  void Off_To_Board();
  void On_To_Board();
  // The hidden buttons "Välja Ctrl+F5" and "Sisse Ctrl+F8": the command
  // without recolouring.
  void Button1Click() { control_outp('V'); }
  void Button2Click() { control_outp('S'); }

  // The command of letter 'S' (ON) or 'V' (OFF) to the object in Label2;
  // true when it went (not when it waits for the take-over).
  bool control_outp(char letter);
  // The message line: why the last command went nowhere; empty after one
  // that went, and on activation.
  const std::string& Message() const { return message_; }
  // The lamp of the object in Label2 by hand; false when the object or
  // letter does not allow one.
  bool Board_outp(char letter);

  // The window's timer: a command whose grace has passed goes on.
  void Tick();
  bool Grace_Running() const { return pending_.has_value(); }

  // Label2's id as a number; nullopt for a text that is none.
  std::optional<int32_t> Object_Id() const;
  // The set point as MaskEdit1 holds it: cut to 6 characters, '_' removed,
  // read with the program locale's decimal separator only.
  std::optional<double> Setpoint() const;

 private:
  struct Pending {
    int32_t Id = 0;
    TObjectCommand Command;
    TCommandCursor Resume;
    std::chrono::steady_clock::time_point Due;
    bool Recolour = false;  // given by a key that shows the command's direction
  };
  // True when the command went; a refusal is shown and logged.
  bool Run(int32_t id, const TObjectCommand& command, TCommandCursor from, bool recolour);
  bool Command_Key(char letter, bool recolour);
  void Recolour(bool on);
  TInternalCommandHooks Hooks() const;

  TWindowServices services_;
  std::string id_text_ = "XXXXX";
  std::string name_ = "XXXXXXXXXXXXXXXXXXXX";
  TControlColour colour_ = TControlColour::Red;
  std::string setpoint_text_;
  TLayout layout_;
  TKeyColour off_colour_ = TKeyColour::Black;
  TKeyColour on_colour_ = TKeyColour::Black;
  std::string message_;
  std::optional<Pending> pending_;
};

}  // namespace conc
