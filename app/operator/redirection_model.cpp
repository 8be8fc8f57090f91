#include "app/operator/redirection_model.h"

#include <optional>

#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/settings/log_files.h"
#include "platform/number_text.h"

namespace conc {

namespace {

// The mailbox answers that end a wait at once: no channel holds the
// controller, or nothing is pending. Either stays so for as long as one
// waits, and a wait of thousands of polls helps nobody.
bool FinalAtOnce(int state) { return state == Mailbox_Result_No_Controller || state == Mailbox_Result_Idle; }

std::optional<int16_t> ControllerOf(const std::string& text) {
  const std::optional<int32_t> n = platform::Parse_Int32(text);
  if (!n || *n < INT16_MIN || *n > INT16_MAX) return std::nullopt;
  return static_cast<int16_t>(*n);
}

}  // namespace

TRedirMailbox Channel_Table_Mailbox() {
  return {[](int16_t controller, std::span<const uint16_t> words, uint8_t parameter) {
            return Post_Controller_Write(controller, words, parameter);
          },
          [](int16_t controller) { return Get_Controller_Mailbox_State(controller).Result; }};
}

TQB4_LyvA_RedirForm::TQB4_LyvA_RedirForm(TRedirMailbox mailbox) : mailbox_(std::move(mailbox)) {}

void TQB4_LyvA_RedirForm::FormShow() {
  DeviceNoText = std::to_string(ActiveDevNo);
  Changed();
}

void TQB4_LyvA_RedirForm::SetStatus(bool visible, const std::string& text) {
  StatusVisible = visible;
  StatusText = text;
}

bool TQB4_LyvA_RedirForm::Write(uint16_t word) {
  const std::string text = GetControllerNumber ? GetControllerNumber() : std::string();
  if (text.empty()) return false;
  const std::optional<int16_t> controller = ControllerOf(text);
  if (!controller) {
    WriteLog("Redirection: no controller number, nothing sent", 0, 0);
    return false;
  }
  controller_ = *controller;
  // The mailbox copies the word when it is posted: the buffer may go.
  const uint16_t words[1] = {word};
  if (!mailbox_.Post || !mailbox_.Post(controller_, words, RedirParameter)) {
    // A refused post sent nothing: reading the state of another transfer
    // would report its outcome as ours.
    WriteLog("Redirection: write of device " + std::to_string(word) + " to controller " + std::to_string(controller_) +
             " not posted, the controller's mailbox is busy or has no channel");
    return false;
  }
  return true;
}

void TQB4_LyvA_RedirForm::StartSend(int32_t dev_no, Phase phase) {
  phase_ = phase;
  sending_ = dev_no;
  posted_ = Write(static_cast<uint16_t>(dev_no));
  state_ = StartState;
  polls_ = 0;
  Changed();
}

void TQB4_LyvA_RedirForm::PollTick() {
  if (phase_ == Phase::Idle) return;
  state_ = posted_ && mailbox_.State ? mailbox_.State(controller_) : Mailbox_Dir_Failed;
  ++polls_;
  if (state_ >= 2 && polls_ < PollsPerState * state_ && !FinalAtOnce(state_)) return;
  SendEnded(state_);
}

void TQB4_LyvA_RedirForm::SendEnded(int final_state) {
  const Phase phase = phase_;
  if (phase == Phase::Activate && final_state != 0 && sending_ != 0) {
    // End a possibly half-made redirection before the failure is shown.
    activate_state_ = final_state;
    StartSend(0, Phase::ActivateUndo);
    return;
  }
  phase_ = Phase::Idle;
  switch (phase) {
    case Phase::Activate: ActivateEnded(final_state); break;
    case Phase::ActivateUndo:
      // The undo is the "Deactivate" action; the activation's failure
      // is then what the window shows.
      DeactivateEnded(final_state);
      sending_ = 0;
      ActivateEnded(activate_state_);
      break;
    case Phase::Deactivate: DeactivateEnded(final_state); break;
    case Phase::Idle: break;
  }
  Changed();
}

void TQB4_LyvA_RedirForm::FailureStatus(int final_state) {
  if (final_state == Mailbox_Result_Busy)
    SetStatus(true, TimedOutText);
  else if (final_state == Mailbox_Dir_Failed || FinalAtOnce(final_state))
    SetStatus(true, ErrorText);
}

void TQB4_LyvA_RedirForm::ActivateEnded(int final_state) {
  if (final_state == 0) {
    ActiveDevNo = sending_;
    if (sending_ != 0) {
      SetStatus(true, ActiveText + std::to_string(sending_) + ")");
      DeactivateEnabled = true;
      ActivateEnabled = false;
    } else {
      DeactivateEnabled = false;
      SetStatus(false, StatusText);
      ActivateEnabled = true;
    }
    return;
  }
  FailureStatus(final_state);
  ActivateEnabled = true;
}

void TQB4_LyvA_RedirForm::DeactivateEnded(int final_state) {
  if (final_state == 0) {
    ActiveDevNo = 0;
    DeactivateEnabled = false;
    ActivateEnabled = true;
    SetStatus(false, "");
  } else {
    FailureStatus(final_state);
  }
  DeviceNoText = "0";
}

void TQB4_LyvA_RedirForm::ActivateClick() {
  if (Busy()) return;
  const std::optional<int32_t> n = platform::Parse_Int32(DeviceNoText);
  if (!n) {
    DeactivateClick();
    return;
  }
  if (*n < 0 || *n > 0xFFFF) {
    // The device takes one 16-bit word: 70000 would reach device 4464.
    SetStatus(true, ErrorText);
    Changed();
    return;
  }
  ActivateEnabled = false;
  StartSend(*n, Phase::Activate);
}

void TQB4_LyvA_RedirForm::DeactivateClick() {
  if (Busy()) return;
  StartSend(0, Phase::Deactivate);
}

void TQB4_LyvA_RedirForm::DeviceNoKeyDown(TRedirKey key) {
  text_before_key_ = DeviceNoText;
  key_allowed_ = key != TRedirKey::Other;
}

void TQB4_LyvA_RedirForm::DeviceNoChanged(const std::string& text) {
  DeviceNoText = key_allowed_ ? text : text_before_key_;
  if (!key_allowed_) Changed();
}

}  // namespace conc
