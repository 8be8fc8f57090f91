/*
 * Turns the operator's key presses into one command run and keeps its outcome. The command keys
 * and the hidden buttons meet in Command_Key, which parses the id and the set point and hands them
 * to Run. Run either ends with a message or parks the command in pending_, from where Tick puts it
 * through Run again. The board keys take a path of their own, writing the object's board fields
 * under the image lock.
 */
#include "app/operator/control_window_model.h"

#include "app/concentrator_program.h"
#include "app/operator/cell_texts.h"
#include "concentrator/settings/log_files.h"
#include "platform/clock.h"
#include "platform/number_text.h"

namespace conc {

namespace {

bool Is_Setpoint_Object(TObjectType t) { return t == TObjectType::AO || t == TObjectType::AO_SE; }

}  // namespace

void TControlWindowModel::Set_Object(const std::string& id, const std::string& name, TControlColour colour) {
  id_text_ = id;
  name_ = name;
  colour_ = colour;
}

std::optional<int32_t> TControlWindowModel::Object_Id() const { return platform::Parse_Int32(id_text_); }

std::optional<double> TControlWindowModel::Setpoint() const {
  const std::string text = Edit_Mask_Text(setpoint_text_, 6);
  // A blank mask gives no value rather than 0, so a missing set point stays distinct from a typed
  // zero.
  if (text.empty()) return std::nullopt;
  return platform::Parse_Decimal<double>(text, std::string_view(&services_.Decimal_Separator, 1), /*signed_text=*/true,
                                         /*exponent=*/true);
}

void TControlWindowModel::FormActivate() {
  off_colour_ = on_colour_ = TKeyColour::Black;
  message_.clear();
  const auto id = Object_Id();
  const int32_t n = id ? Find_Command_Object(*id) : 0;
  // 0 covers both an id text that is no number and an id no object has; either way every control
  // is hidden.
  if (n == 0) {
    layout_ = {};
  } else if (Is_Setpoint_Object(Object_At(n).Object_Type)) {
    layout_ = {true, false, true};
  } else {
    layout_ = {false, true, true};
  }
}

TInternalCommandHooks TControlWindowModel::Hooks() const {
  TInternalCommandHooks hooks;
  TConcentratorProgram& program = services_.Program;
  hooks.Gen_Interrogation = [&program] { program.Gen_Interrogation(false); };
  return hooks;
}

bool TControlWindowModel::Run(int32_t id, const TObjectCommand& command, TCommandCursor from, bool recolour) {
  // The object is looked up by id on each run, also after a wait, so an object gone in the
  // meantime ends the command here.
  const int32_t n = Find_Command_Object(id);
  if (n == 0) return false;
  const TCommandRun run = Command_Object(n, command, Hooks(), from, Take_Over_Code_Operator);
  if (run.Step == TCommandStep::Awaiting_Take_Over) {
    pending_ = Pending{id, command, run.Resume, platform::Current_Clock().Now_Steady() + Command_Take_Over_Grace,
                       recolour};
    message_.clear();
    return false;
  }
  message_ = Refusal_Text(run.Refusal);
  // A scaling fault was logged with its reason where it was found.
  if (!message_.empty() && run.Refusal != TCommandRefusal::Configuration)
    WriteLog((run.Commanded > 0 ? "Command not sent to every controller, object " : "Command not sent, object ") +
             std::to_string(id) + ": " + message_);
  // A run can command some controllers and still carry a refusal: with Commanded 1 and a refusal
  // the message is shown and logged, yet the command counts as gone and the keys may turn red.
  const bool went = run.Commanded > 0 || run.Refusal == TCommandRefusal::None;
  if (went && recolour) Recolour(command.On);
  return went;
}

bool TControlWindowModel::Command_Key(char letter, bool recolour) {
  // A command waiting for an older one to be taken over keeps the keys.
  if (pending_ || (letter != 'S' && letter != 'V')) return false;
  const auto id = Object_Id();
  if (!id) return false;
  TObjectCommand command;
  command.On = letter == 'S';
  command.Setpoint = Setpoint();
  return Run(*id, command, {}, recolour);
}

bool TControlWindowModel::control_outp(char letter) { return Command_Key(letter, false); }

void TControlWindowModel::Tick() {
  if (!pending_ || platform::Current_Clock().Now_Steady() < pending_->Due) return;
  // Run takes the command by reference and may fill pending_ again, so the copy is made and
  // pending_ emptied first; emptying it afterwards would throw away a new wait.
  const Pending p = *pending_;
  pending_.reset();
  Run(p.Id, p.Command, p.Resume, p.Recolour);
}

void TControlWindowModel::Recolour(bool on) {
  on_colour_ = on ? TKeyColour::Red : TKeyColour::Black;
  off_colour_ = on ? TKeyColour::Black : TKeyColour::Red;
}

void TControlWindowModel::Off() { Command_Key('V', true); }

void TControlWindowModel::On() { Command_Key('S', true); }

bool TControlWindowModel::Board_outp(char letter) {
  const auto id = Object_Id();
  const int32_t n = id ? Find_Command_Object(*id) : 0;
  if (n == 0) return false;
  const uint8_t t = Code(Object_At(n).Object_Type);
  if (!((t >= 20 && t <= 29) || t == Code(TObjectType::B_PS))) return false;
  uint8_t code = 0;
  if (letter == 'S')
    code = 2;
  else if (letter == 'V')
    code = 1;
  else
    return false;
  {
    // The three fields change together under the lock, and the block releases it before the
    // wake-up flag is raised. ON gives Board_Command 0x12 and Board_Value 2, OFF gives 0x11 and 1.
    auto lock = Lock_Image();
    TObjectBoardState& o = Object_Under_Lock<TObjectBoardState>(lock, n);
    o.Board_Command = static_cast<uint8_t>(code | 0x10);
    o.Board_Manual = 1;
    o.Board_Value = code;
  }
  // The mimic-board thread takes every waiting lamp command on its wake-up.
  Board_Wakeup = 1;
  return true;
}

void TControlWindowModel::Off_To_Board() {
  if (!Board_outp('V')) return;
  off_colour_ = TKeyColour::Green;
  on_colour_ = TKeyColour::Black;
}

void TControlWindowModel::On_To_Board() {
  if (!Board_outp('S')) return;
  on_colour_ = TKeyColour::Green;
  off_colour_ = TKeyColour::Black;
}

}  // namespace conc
