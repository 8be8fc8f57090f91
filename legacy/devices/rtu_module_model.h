#pragma once
// The RTU module window without its widgets: the common controls and the
// four tables as texts, the Message and Progress panels, the kind and the
// block selected for writing, and the transfers it posts through the
// legacy transfer owner and follows with its one-second timer (read; write
// of the I/O block, then the common block, then the reset). Runs in the
// GUI thread only; the view shows its state and calls its actions.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "legacy/devices/rtu_parameter_tables.h"

namespace legacy {

enum class Io_Block : uint8_t { Analog, Digital, Control };
enum class Module_Page : uint8_t { Analog_Inputs, Digital_Inputs, Formulas, Controls };
enum class Module_Table : uint8_t { Analog, Digital, Formulas, Controls };

// Where the common controls stand: for version 5 some are hidden and two
// move up into the places of the hidden ones.
struct Common_Placement {
  bool Handshake_Shown = true;
  bool Gps_Shown = true;
  bool Short_Gps_Shown = true;
  bool Contr_Addr_Shown = true;
  bool Asdu_Addr_Shown = true;
  bool No_Sync_Shown = true;
  bool Obj_Base_At_Contr_Addr = false;  // moved into the place of "Contr. address:"
  bool No_Sync_At_Asdu_Addr = false;    // moved into the place of "ASDU address:"
};

class Rtu_Module_Model {
 public:
  Rtu_Module_Model();

  // Module_Kind_Flags: the kind chosen in the menu, and the I/O block a
  // write carries.
  Module_Kind Kind = Module_Kind::Analog;
  Io_Block Write_Block = Io_Block::Analog;

  // The tables and, in Texts.Common, the stored common texts (CommonTexts).
  Rtu_Module_Texts Texts;
  // The common controls: texts 0..10 and 12 as the controls show them,
  // 13 and 14 the two boxes ("-1" ticked, "0" not); 11 is not a control.
  std::array<std::string, Common_Text_Count> Controls;
  Common_Placement Placement;
  std::array<bool, Analog_Columns> Analog_Column_Shown{};

  std::string Controller_Box = "1";  // EditContrNr
  bool Controller_Box_Valid = true;   // white, else red

  // The status bar: Status, Message, Progress, Version.
  std::string Message;
  int Progress = 0;
  std::string Caption = "RTU Modules";
  std::vector<Module_Page> Pages;  // the tabs shown
  Module_Page Active_Page = Module_Page::Analog_Inputs;

  int Module_Type = 0;
  int Module_Version = 0;

  bool Module_Read_Pending = false;
  bool Module_Write_Pending = false;
  uint16_t Module_Read_Countdown = 0;
  uint16_t Module_Write_Countdown = 0;
  uint8_t Transfer_Channel = 0;  // Module_Transfer_Slot
  uint8_t Transfer_Slot = 0;
  bool Load_Common_Request = false;
  bool Load_Io_Request = false;
  bool Load_Answer_Yes = false;
  bool Load_Answer_No = false;
  bool ChainCommonAfterIo = false;
  bool ChainResetAfterCommon = false;
  bool SuppressCommonCopy = true;

  // The overwrite question ("Do you want to overwrite the configuration ?",
  // Yes / No); true for Yes. Without it every question is answered No.
  std::function<bool(const std::string& question)> Confirm;
  // Runs after every change the view must show.
  std::function<void()> Changed;

  // Where db.csv is kept, and how it is written.
  std::filesystem::path Start_Folder;
  uint16_t Code_Page = 1252;
  char Decimal_Separator = '.';

  // The menu commands: ShowAnalogModule, ShowDigitalModule,
  // ShowControlModule, ShowCombiModule.
  void Show_Module(Module_Kind kind);
  void PageControlChange(Module_Page page);

  // Toolbar and buttons.
  void ReadFromController();
  void ConfirmLoadIo();
  void ConfirmLoadCommon(bool without_question);
  void Cancel();
  void SendCommandCode(int code);
  void Timer1Timer();
  void Set_Progress(int percent);  // RTUProgressBar, from the channel

  // The common controls.
  void Common_Control_Changed();  // StoreCommonTexts unless suppressed
  void StoreCommonTexts();
  void ShowCommonTexts();
  void ArrangeAnalogColumns();
  void Controller_Box_Changed();  // ControllerExists colours the box

  // Cell editing: the text an ended edit (or a pasted cell) keeps.
  std::string Validated_Cell(Module_Table table, int column, const std::string& text) const;
  void End_Edit(Module_Table table, int row, int column, const std::string& text);
  // The second row of each double-width digital input (painted button-face).
  std::array<bool, conc::Module_DI_Rows> Paired_Second_Rows() const;
  // The pick list of a cell, empty for a number cell.
  static const std::vector<std::string_view>& Pick_List(Module_Table table, int column);

  // db.csv.
  std::vector<std::string> ExportCsv() const;
  bool SaveCsvFile(const std::filesystem::path& file);
  bool LoadCsvFile(const std::filesystem::path& file);
  void ImportFile();
  void ExportFile();
  void FormShow();
  void FormClose() { ExportFile(); }

  // ShowReceived: 0 complete, 1 incomplete, 2 wrong module type.
  int ShowReceived();
  bool WriteEchoed() const;

  static std::string Term(int item);

 private:
  // -1 when missing (with its message), nullopt when no whole number.
  std::optional<int32_t> ControllerNumber();
  void StartRead(int16_t number);
  void StartWriteIo();
  void StartWriteCommon();
  bool Start_Transfer(int16_t number, bool read, const std::function<void(conc::Legacy_Transfer_Tables&)>& prepare);
  void ClearTransferRequest(bool finished);
  void ShowMessage(const std::string& text);
  void Notify() {
    if (Changed) Changed();
  }

  // What the running write carries (the channel clears its flags when the
  // last word is out).
  bool write_common_ = false;
  bool write_ai_ = false;
  bool write_di_ = false;
  bool write_do_ = false;
};

}  // namespace legacy
