/*
 * Carries the converter window's actions from button press to status label. A read or load checks
 * the controller number, posts one transfer and returns at once; the timer then polls for the
 * answer, counts down the timeout and releases the mailbox. Overwrite questions take the same
 * route: the answer is only recorded, and the next tick acts on it. The pending flags allow one
 * transfer at a time, so reads and writes can share one channel and slot.
 */
#include "legacy/devices/converter_config_model.h"

#include "legacy/devices/converter_backup_file.h"
#include "legacy/devices/legacy_messages.h"
#include "platform/number_text.h"

namespace legacy {

namespace {

using conc::Legacy_Post_Result;
using conc::Legacy_Transfer_Kind;
using conc::Legacy_Transfers;

}  // namespace

std::string Converter_Config_Model::Message(int item) { return Legacy_Message(item); }

// Works on the first four characters of the box without their "_", so "12__" gives 12. The range
// check keeps the cast to int16_t lossless.
std::optional<int16_t> Converter_Config_Model::Controller_Number(Status_Label label) {
  const std::string text = Strip_Mask_Blanks(Controller_Box);
  if (text.empty()) {
    Status[label] = Message(275);
    return std::nullopt;
  }
  const std::optional<int32_t> n = platform::Parse_Int32(text, {.leading_blanks = true});
  if (!n || *n < -32768 || *n > 32767) {
    Status[label] = "Control nr. \"" + text + "\" is not a whole number";
    return std::nullopt;
  }
  return static_cast<int16_t>(*n);
}

// Keeps the channel and slot of an accepted post, which Timer1Timer needs to ask for the answer.
// On a refusal the callers return before setting a pending flag or countdown, so nothing is left
// running.
bool Converter_Config_Model::Posted(const conc::Legacy_Post& post, Status_Label label, int16_t number) {
  switch (post.Result) {
    case Legacy_Post_Result::Posted:
      Transfer_Channel = post.Channel;
      Transfer_Slot = post.Slot;
      return true;
    case Legacy_Post_Result::Busy:
      // Another window's transfer, or a withdrawn one the channel has not
      // dropped yet.
      Status[label] = Message(285);
      return false;
    case Legacy_Post_Result::No_Controller:
      Status[label] = "Control nr." + std::to_string(number) + " not found";
      return false;
  }
  return false;
}

void Converter_Config_Model::Read_From_Controller() {
  if (Busy()) return;
  Status[Label14].clear();
  const std::optional<int16_t> number = Controller_Number(Label14);
  if (!number) return Notify();
  auto& lt = Legacy_Transfers();
  const conc::Legacy_Post post =
      conc::Post_Legacy_Transfer(Legacy_Transfer_Kind::Converter, *number, true, [&](conc::Legacy_Transfer_Tables& t) {
        // Show_Converter_Read takes a nonzero echo as a received word, so marks from an earlier
        // transfer must go first.
        t.Converter_Common_Echo.fill(0);
        for (auto& device : t.Converter_Device_Echo) device.fill(0);
        // Set only with a request posted, so that no later module words
        // are taken for the converter's.
        lt.Conv_Transfer_Active = 1;
      });
  if (!Posted(post, Label14, *number)) return Notify();
  Status[Label14] = Message(277);
  Progress[0] = 0;
  Progress_Shown[0] = true;
  // Counted in timer ticks: a timeout of 3 runs out on the third tick without an answer.
  Conv_Read_Countdown = post.Timeout;
  Param_Read_Pending = true;
  Notify();
}

// Only an empty box is caught here; "1a" passes and is refused by the load after the answer.
// Resetting Conv_Answer keeps an earlier yes or no from settling the new question.
void Converter_Config_Model::Ask(Question question) {
  if (Busy() || question == Question::None) return;
  const Status_Label label = question == Question::Common ? Label15 : Label16;
  if (Strip_Mask_Blanks(Controller_Box).empty()) {
    Status[label] = Message(275);
    return Notify();
  }
  Conv_Question = question;
  Conv_Answer = Answer::None;
  Question_Button = question == Question::Common ? 4 : 5;
  Notify();
}

void Converter_Config_Model::Answer_Question(bool yes) {
  if (Conv_Question == Question::None) return;
  Conv_Answer = yes ? Answer::Yes : Answer::No;
}

void Converter_Config_Model::Load_To_Controller_Common() {
  if (Busy()) return;
  Status[Label15].clear();
  const std::optional<int16_t> number = Controller_Number(Label15);
  if (!number) return Notify();
  // Indexed by parameter number, so element 0 and the numbers without a control stay empty; only
  // the shown ones are copied into the tables.
  std::array<std::optional<uint16_t>, conc::Converter_Common_Written + 1> words{};
  for (int p : Converter_Shown_Parameters) {
    const std::string& text = Texts.Common[static_cast<size_t>(p)];
    words[static_cast<size_t>(p)] = Converter_Param_Word(p, text);
    if (!words[static_cast<size_t>(p)]) {
      // Refused before anything is posted.
      Status[Label15] = std::string(Converter_Parameter_Label(p)) + " \"" + text + "\"";
      return Notify();
    }
  }
  auto& lt = Legacy_Transfers();
  const conc::Legacy_Post post =
      conc::Post_Legacy_Transfer(Legacy_Transfer_Kind::Converter, *number, false, [&](conc::Legacy_Transfer_Tables& t) {
        // 3..6 and 11..16 go out as last read.
        for (int p : Converter_Shown_Parameters) t.Converter_Common_Values[static_cast<size_t>(p)] = *words[static_cast<size_t>(p)];
        t.Converter_Common_Echo.fill(0);
        lt.Conv_Transfer_Active = 1;
        lt.Conv_Common_Write = 1;
      });
  if (!Posted(post, Label15, *number)) return Notify();
  Status[Label15] = Message(276);
  Write_Common = true;
  Write_Io = false;
  Progress[1] = 0;
  Progress_Shown[1] = true;
  Conv_Write_Countdown = post.Timeout;
  Param_Write_Pending = true;
  Notify();
}

void Converter_Config_Model::Load_To_Controller_Io(bool with_objects) {
  if (Busy()) return;
  Status[Label16].clear();
  const std::optional<int16_t> number = Controller_Number(Label16);
  if (!number) return Notify();
  auto& lt = Legacy_Transfers();
  // The lock covers the copy alone. Packing changes only this copy, so a refused cell leaves the
  // shared words as they were, and words that no row fills go out with the values they had.
  auto values = [&] {
    std::lock_guard lock(lt.Mutex);
    return lt.Tables.Converter_Device_Values;
  }();
  std::string row_error;
  if (const auto error = Pack_Converter_Tables(Texts, with_objects, values, row_error)) {
    Status[Label16] = error->Field + " \"" + error->Text + "\"";
    return Notify();
  }
  if (!row_error.empty()) Status[Label16] = row_error;
  const conc::Legacy_Post post =
      conc::Post_Legacy_Transfer(Legacy_Transfer_Kind::Converter, *number, false, [&](conc::Legacy_Transfer_Tables& t) {
        t.Converter_Device_Values = values;
        for (auto& device : t.Converter_Device_Echo) device.fill(0);
        lt.Conv_Transfer_Active = 1;
        lt.Conv_Io_Write = 1;
      });
  if (!Posted(post, Label16, *number)) return Notify();
  Status[Label16] = Message(276);
  Write_Common = false;
  Write_Io = true;
  Progress[2] = 0;
  Progress_Shown[2] = true;
  Conv_Write_Countdown = post.Timeout;
  Param_Write_Pending = true;
  Notify();
}

// Ends a read or a write; `finished` is true when the answer came, false on a timeout.
// Write_Common and Write_Io are wiped here, so the label and the echo check that depend on them
// must be settled before the call.
void Converter_Config_Model::Release_Converter_Mailbox(bool finished) {
  auto& lt = Legacy_Transfers();
  lt.Conv_Transfer_Active = 0;
  lt.Conv_Common_Write = 0;
  lt.Conv_Io_Write = 0;
  conc::End_Legacy_Transfer(Legacy_Transfer_Kind::Converter, finished);
  Param_Write_Pending = false;
  Conv_Write_Countdown = 0;
  Write_Common = Write_Io = false;
}

// The question is handled last so that a transfer ending in this tick has cleared Busy() before
// the load tests it, and so that a newly started load does not lose a tick of its countdown at
// once.
void Converter_Config_Model::Timer1Timer() {
  auto& lt = Legacy_Transfers();
  auto answered = [&] { return conc::Legacy_Answer_Ready(Transfer_Channel, Transfer_Slot); };
  bool changed = false;
  if (Conv_Read_Countdown > 0) {
    changed = true;
    // The answer is looked for before the countdown drops, so one that is there at the last tick
    // still counts.
    if (Param_Read_Pending && answered()) {
      Param_Read_Pending = false;
      Conv_Read_Countdown = 0;
      Progress_Shown[0] = false;
      int result = 0;
      {
        std::lock_guard lock(lt.Mutex);
        result = Show_Converter_Read(lt.Tables, Texts);
      }
      // Message 279 tells that some words were missing; those that came are already in the texts.
      Status[Label14] = result == 0 ? "OK" : Message(279);
      Release_Converter_Mailbox(true);
    } else if (--Conv_Read_Countdown == 0) {
      Progress_Shown[0] = false;
      if (Param_Read_Pending) {
        Status[Label14] = Message(281);
        Param_Read_Pending = false;
      }
      Release_Converter_Mailbox(false);
    }
  }
  if (Conv_Write_Countdown > 0) {
    changed = true;
    const Status_Label label = Write_Common ? Label15 : Label16;
    if (Param_Write_Pending && answered()) {
      Progress_Shown[1] = Progress_Shown[2] = false;
      bool confirmed = false;
      {
        std::lock_guard lock(lt.Mutex);
        confirmed = Converter_Write_Confirmed(lt.Tables, Write_Common, Write_Io);
      }
      Status[label] = confirmed ? "OK" : Message(280);
      Release_Converter_Mailbox(true);
    } else if (--Conv_Write_Countdown == 0) {
      Progress_Shown[1] = Progress_Shown[2] = false;
      Status[label] = Param_Write_Pending ? Message(281) : "OK";
      Release_Converter_Mailbox(false);
    }
  }
  if (Conv_Question != Question::None && Conv_Answer != Answer::None) {
    changed = true;
    const Question question = Conv_Question;
    const bool yes = Conv_Answer == Answer::Yes;
    // Closed before the load runs, because the load calls Notify itself and the view must no
    // longer find the question there.
    Conv_Question = Question::None;
    Conv_Answer = Answer::None;
    Question_Button = 0;
    if (!yes) {
      Status[question == Question::Common ? Label15 : Label16] = " ";
    } else if (question == Question::Common) {
      Load_To_Controller_Common();
    } else if (question == Question::Device_Table_Only) {
      Texts.Objects.clear();
      Load_To_Controller_Io(false);
    } else {
      Load_To_Controller_Io(true);
    }
  }
  if (changed) Notify();
}

void Converter_Config_Model::FormShow() {
  Timer_Enabled = true;
  // The transfer flag belongs to a running transfer only: with none of
  // ours running, a stale one is cleared.
  if (!Busy()) Legacy_Transfers().Conv_Transfer_Active = 0;
  Notify();
}

// The timer stays on while a question, countdown or transfer is open; without ticks the mailbox
// would stay occupied.
void Converter_Config_Model::FormHide() {
  if (Conv_Question == Question::None && Conv_Read_Countdown == 0 && Conv_Write_Countdown == 0 && !Busy())
    Timer_Enabled = false;
}

// Bars are numbered from 1 but stored from 0; other numbers are ignored, and a percent of 130
// becomes 100.
void Converter_Config_Model::Set_Progress(int bar, int percent) {
  if (bar < 1 || bar > 3) return;
  Progress[static_cast<size_t>(bar - 1)] = std::clamp(percent, 0, 100);
  Notify();
}

void Converter_Config_Model::Save_Backup(const std::optional<std::filesystem::path>& file, uint16_t code_page) {
  std::string error;
  if (!file) {
    Status[Label14] = Message(283);
  } else if (Write_Converter_Backup(*file, Texts, code_page, error)) {
    Status[Label14].clear();
  } else {
    Status[Label14] = Message(283) + ": " + error;
  }
  Notify();
}

// Replaces the texts in the window only; nothing is sent to the converter here.
void Converter_Config_Model::Load_Backup(const std::optional<std::filesystem::path>& file, uint16_t code_page) {
  std::string error;
  if (!file) {
    Status[Label14] = Message(284);
  } else if (Read_Converter_Backup(*file, Texts, code_page, error)) {
    Status[Label14].clear();
  } else {
    Status[Label14] = Message(284) + ": " + error;
  }
  Notify();
}

}  // namespace legacy
