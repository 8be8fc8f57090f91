#pragma once
// The DNP-to-IEC converter window without its widgets: the texts of its
// controls and tables, its status labels and progress bars, the overwrite
// question, and the transfers it posts through the legacy transfer owner
// and follows with its one-second timer. Runs in the GUI thread only; the
// view shows its state and calls its actions.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "legacy/devices/converter_parameters.h"

namespace legacy {

class Converter_Config_Model {
 public:
  enum class Question : uint8_t { None, Common, Tables_With_Objects, Device_Table_Only };
  enum class Answer : uint8_t { None, Yes, No };
  enum Status_Label : int { Label14 = 0, Label15 = 1, Label16 = 2 };

  Converter_Texts Texts;
  std::string Controller_Box;  // MaskEdit1's edit text

  // Label14..16 and ProgressBar1..3.
  std::array<std::string, 3> Status;
  std::array<bool, 3> Progress_Shown{};
  std::array<int, 3> Progress{};

  // Panel3: the question on screen and the button it stands above
  // (4 for the common question, 5 for both table questions).
  Question Conv_Question = Question::None;
  Answer Conv_Answer = Answer::None;
  int Question_Button = 0;

  bool Timer_Enabled = false;

  // State of the transfers.
  bool Param_Read_Pending = false;
  bool Param_Write_Pending = false;
  uint16_t Conv_Read_Countdown = 0;
  uint16_t Conv_Write_Countdown = 0;
  // What the running write carries (the channel clears its own flags
  // when the last word is out).
  bool Write_Common = false;
  bool Write_Io = false;
  uint8_t Transfer_Channel = 0;
  uint8_t Transfer_Slot = 0;

  // Runs after every change the view must show.
  std::function<void()> Changed;

  // Button1: Read_from_DNP_contr.
  void Read_From_Controller();
  // Button4 (common), Button5 (device table only), Button8 (with objects).
  void Ask(Question question);
  // Button6 "Jah" / Button7 "Ei".
  void Answer_Question(bool yes);
  // Load_to_contr_common_par and Load_to_contr_io_par (withObjects).
  void Load_To_Controller_Common();
  void Load_To_Controller_Io(bool with_objects);
  void Timer1Timer();
  void FormShow();
  void FormHide();
  // The channel's progress of bar 1..3 (through the GUI invoker).
  void Set_Progress(int bar, int percent);

  // Button3 / Button2: the file chosen in the dialog, nullopt when it was
  // cancelled. `code_page` is the captions file's.
  void Save_Backup(const std::optional<std::filesystem::path>& file, uint16_t code_page);
  void Load_Backup(const std::optional<std::filesystem::path>& file, uint16_t code_page);

  // A shared message text by its captions item (275..286).
  static std::string Message(int item);

 private:
  // The controller number of the box; nullopt (with the label set) when
  // it is missing or no whole number.
  std::optional<int16_t> Controller_Number(Status_Label label);
  bool Busy() const { return Param_Read_Pending || Param_Write_Pending; }
  // The label set when a post did not go ahead; false then.
  bool Posted(const conc::Legacy_Post& post, Status_Label label, int16_t number);
  void Release_Converter_Mailbox(bool finished);
  void Notify() {
    if (Changed) Changed();
  }
};

}  // namespace legacy
