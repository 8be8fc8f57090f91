/*
 * Drives a window that commands one object. The id is kept as text and looked up again at each
 * use, so an unknown or unreadable id ends the action without effect. Off and On go through
 * control_outp to Run, which hands the command to Command_Object; if that answers
 * Awaiting_Take_Over, the command is parked in pending_ and Tick runs it again once the grace time
 * is over. The two board methods take another path: they write a lamp command into the image under
 * its lock.
 */
#include "concentrator/app/windows/control_window_model.h"

#include "concentrator/app/concentrator_program.h"
#include "concentrator/app/windows/cell_texts.h"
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
  if (text.empty()) return std::nullopt;
  return platform::Parse_Decimal<double>(text, std::string_view(&services_.Decimal_Separator, 1), /*signed_text=*/true,
                                         /*exponent=*/true);
}

void TControlWindowModel::FormActivate() {
  off_colour_ = on_colour_ = TKeyColour::Black;
  const auto id = Object_Id();
  const int32_t n = id ? Find_Command_Object(*id) : 0;
  if (n == 0) {
    layout_ = {};
  } else if (Is_Setpoint_Object(Object_At(n).Object_Type)) {
    // AO and AO_SE objects get the first two flags the other way round from other command objects;
    // an id that finds no object leaves the layout at its defaults.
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

void TControlWindowModel::Run(int32_t id, const TObjectCommand& command, TCommandCursor from) {
  const int32_t n = Find_Command_Object(id);
  if (n == 0) return;
  const TCommandRun run = Command_Object(n, command, Hooks(), from, Take_Over_Code_Operator);
  if (run.Step != TCommandStep::Awaiting_Take_Over) return;
  // The id is parked rather than n, so the row is looked up afresh when the command resumes. The
  // due time is on the steady clock, which a change of the wall time does not move.
  pending_ = Pending{id, command, run.Resume,
                     platform::Current_Clock().Now_Steady() + Command_Take_Over_Grace};
}

void TControlWindowModel::control_outp(char letter) {
  // A command waiting for an older one to be taken over keeps the keys.
  if (pending_ || (letter != 'S' && letter != 'V')) return;
  const auto id = Object_Id();
  if (!id) return;
  TObjectCommand command;
  command.On = letter == 'S';
  command.Setpoint = Setpoint();
  Run(*id, command, {});
}

void TControlWindowModel::Tick() {
  if (!pending_ || platform::Current_Clock().Now_Steady() < pending_->Due) return;
  // Copied and cleared before Run, because Run may park the command again; a reset after it would
  // throw away the new wait.
  const Pending p = *pending_;
  pending_.reset();
  Run(p.Id, p.Command, p.Resume);
}

void TControlWindowModel::Off() {
  // Tested here as well as in control_outp, so that an ignored key leaves the colours alone too.
  if (pending_) return;
  control_outp('V');
  off_colour_ = TKeyColour::Red;
  on_colour_ = TKeyColour::Black;
}

void TControlWindowModel::On() {
  if (pending_) return;
  control_outp('S');
  on_colour_ = TKeyColour::Red;
  off_colour_ = TKeyColour::Black;
}

bool TControlWindowModel::Board_outp(char letter) {
  const auto id = Object_Id();
  const int32_t n = id ? Find_Command_Object(*id) : 0;
  if (n == 0) return false;
  const uint8_t t = Code(Object_At(n).Object_Type);
  // Only type codes 20 to 29 and B_PS take a lamp command; for others the false return keeps the
  // key colours as they were.
  if (!((t >= 20 && t <= 29) || t == Code(TObjectType::B_PS))) return false;
  uint8_t code = 0;
  if (letter == 'S')
    code = 2;
  else if (letter == 'V')
    code = 1;
  else
    return false;
  {
    // The three fields change under one lock, which is released before the wake-up is set, so the
    // command is complete by then. 'S' stores command 0x12 and value 2, 'V' stores 0x11 and 1.
    auto lock = Lock_Image();
    TObjectRec& o = Object_At(n);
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
