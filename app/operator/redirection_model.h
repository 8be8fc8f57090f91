#pragma once
// The serial redirection window ("QB4 & Lyv-A Conf. Redirection"): asks a
// QB4 or Lyv-A device on one of the concentrator's serial channels to
// redirect its configuration port to a device behind it, by a one-word
// parameter write (byte 128) through the controller mailbox. 0 ends the
// redirection.
//
// A command never waits on the GUI thread: it posts the write, and the
// view's poll timer (PollIntervalMs) calls PollTick, which reads the
// mailbox state once. The main cycle and every other window go on while a
// command is out; the window stays modal and its buttons are off meanwhile.
//
// GUI thread only. The mailbox is read through its own functions, which
// follow the channel's request-flag hand-over; no lock is taken here.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace conc {

// The mailbox as the window uses it; the default is the channel table's.
struct TRedirMailbox {
  // True when the write was posted.
  std::function<bool(int16_t controller, std::span<const uint16_t> words, uint8_t parameter)> Post;
  // The state as Get_Controller_Mailbox_State reports it.
  std::function<uint8_t(int16_t controller)> State;
};
TRedirMailbox Channel_Table_Mailbox();

// The keys the device number field is told about.
enum class TRedirKey : uint8_t { Backspace, Enter, Delete, MainDigit, Other };

class TQB4_LyvA_RedirForm {
 public:
  static constexpr const char* Caption = "QB4 & Lyv-A Conf. Redirection";
  static constexpr const char* MenuCaption = "QB4/Lyv-A conf. redirection";
  static constexpr const char* ActiveText = "QB4/Lyv-A redirection active!! (";
  static constexpr const char* ErrorText = "QB4/Lyv-A redirection error";
  static constexpr const char* TimedOutText = "QB4/Lyv-A redirection timed out";
  static constexpr uint8_t RedirParameter = 128;
  static constexpr int PollIntervalMs = 100;
  // A state poll count runs to this many times the last state read.
  static constexpr int PollsPerState = 20;
  // The state before the first poll.
  static constexpr int StartState = 10;

  explicit TQB4_LyvA_RedirForm(TRedirMailbox mailbox = Channel_Table_Mailbox());

  // The configurator's controller number as typed for its serial reads
  // and writes (TMainform_qb2.GetControllerNumber); empty posts nothing.
  std::function<std::string()> GetControllerNumber;
  // The view redraws (fields, buttons, status, poll timer).
  std::function<void()> OnChanged;

  // --- what the view shows ---
  std::string DeviceNoText = "0";
  bool ActivateEnabled = true;
  bool DeactivateEnabled = false;
  int32_t ActiveDevNo = 0;
  std::string StatusText;
  bool StatusVisible = false;
  // A command is out: the poll timer runs.
  bool Busy() const { return phase_ != Phase::Idle; }

  void FormShow();
  void ActivateClick();
  void DeactivateClick();
  // Every key press in "Device no:" comes here first, then the change.
  void DeviceNoKeyDown(TRedirKey key);
  void DeviceNoChanged(const std::string& text);
  // One poll of the running command.
  void PollTick();

  void SetStatus(bool visible, const std::string& text);
  // The polls of the running command so far (for the tests).
  int PollCount() const { return polls_; }

 private:
  enum class Phase : uint8_t { Idle, Activate, ActivateUndo, Deactivate };

  // Posts the one word; false when nothing could be posted.
  bool Write(uint16_t word);
  void StartSend(int32_t dev_no, Phase phase);
  void SendEnded(int final_state);
  void ActivateEnded(int final_state);
  void DeactivateEnded(int final_state);
  void FailureStatus(int final_state);
  void Changed() {
    if (OnChanged) OnChanged();
  }

  TRedirMailbox mailbox_;
  Phase phase_ = Phase::Idle;
  int32_t sending_ = 0;         // the device number of the command
  int activate_state_ = 0;      // an activation's own final state, kept over its undo
  bool posted_ = false;
  int state_ = StartState;
  int polls_ = 0;
  int16_t controller_ = 0;
  std::string text_before_key_;
  bool key_allowed_ = true;
};

}  // namespace conc
