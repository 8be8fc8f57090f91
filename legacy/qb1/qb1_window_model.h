#pragma once
// The QB1 window without its widgets: its flags, the confirmation and
// reminder panels, the labels drawn from the image, the write operations
// and their register ranges, the reset, the close check and the setup
// file. The transfer itself is Qb1_Transfer; this model queues its steps
// and reacts to its end. GUI thread only; the view shows the state and
// calls the actions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "legacy/formula/qb1_formula_table.h"
#include "legacy/formula/qb1_register_image.h"
#include "legacy/qb1/qb1_excel.h"
#include "legacy/qb1/qb1_settings.h"
#include "legacy/qb1/qb1_tables.h"
#include "legacy/qb1/qb1_transfer.h"

namespace legacy {

class TQB1_form_model : public TQB1ErrorSink, public TQB1FormulaWindow, public TQB1View, public TQB1TablesWindow {
 public:
  // What lies outside the window: the reset dialog's send (number text,
  // code text) and the code page of its files.
  struct Services {
    std::function<void(const std::string& number, const std::string& code)> Send_Reset;
    uint16_t Code_Page = 1252;
    std::function<void(std::string_view)> Log;
    Qb1_Settings* Settings = nullptr;  // nullptr: the program's QB1_Settings()
  };

  TQB1_form_model(formula_class& formulas, int device_count, Services services);
  ~TQB1_form_model() override;

  // ---- state the view shows (and the image and error label of
  // TQB1TablesWindow)
  std::string Number_Box;  // "!999;0;_"
  std::string QB1_Setup_Caption;
  std::string Caption() const { return "QB1: " + QB1_Setup_Caption; }
  std::string Hardware_Version_Label() const;
  std::string Program_Version_Label() const;
  std::string Options_Label() const;
  std::string Capability_Label() const;
  std::string Events_Depth_Label() const;
  bool Auto_Reset = true;  // "Do Reset automatically after every download"
  bool Auto_Reset_Enabled = true;
  bool Progress_Visible = false;
  int Progress = 0;
  int Page = 0;  // "Ports / configuration", "Devices", "Objects", "Formulas"
  std::string Message_Box_Text;  // the last message box (caption | text)

  struct Confirmation_Panel {
    bool Visible = false;
    std::string Message;
    std::string Ok_Caption = "OK";
    bool Copy_Visible = false;
    bool Cancel_Focused = false;
    Qb1_Point Position;
  } Confirm;
  struct Reminder_Panel {
    bool Visible = false;
    std::string Message;
    bool Close_Visible = true;
    Qb1_Point Position;
  } Reminder;

  // ---- the form's flags (beside those of TQB1TablesWindow)
  uint8_t FormulasChanged = 0;
  uint8_t CloseConfirmed = 0;
  uint8_t StayOpenAfterReset = 0;
  bool QB1_Confirm_Idle_Flag = true;
  bool QB1_Reset_After_Write_All = true;
  int QB1_Pending_Operation = 0;
  int QB1_Timer_Ticks() const { return transfer_.Ticks(); }
  bool Transfer_Running() const { return transfer_.Active(); }
  // Edits go into the image only now.
  bool Edits_Allowed() const override {
    return QB1_Confirm_Idle_Flag && !transfer_.Active() && !excel_.Running();
  }

  // The channel's hand-overs go to this window: before the threads start.
  void Install_Channel_Views() { transfer_.Install_Channel_Views(); }
  Qb1_Transfer& Transfer() { return transfer_; }

  // ---- the window
  void FormShow(const Qb1_Settings& settings);
  // Window size and panel size for the placement of the panels.
  void Set_Geometry(int width, int height, int panel_width, int panel_height);
  void AskConfirm(const std::string& message, int code, bool download, Qb1_Point at) override;
  void ExecuteConfirmed(int code);
  // The panel's buttons.
  void Confirm_Ok() { ExecuteConfirmed(QB1_Pending_Operation); }
  void Confirm_Cancel() { ExecuteConfirmed(QB1_Pending_Operation + 1); }
  void Confirm_Write_Copy(const std::optional<std::filesystem::path>& file);

  // The operation buttons (each asks first).
  void Read_Button();
  void Write_General_Button();
  void Write_Devices_Button();
  void Write_All_Objects_Button();
  void Write_Device_Button();
  std::string Device_Write_Caption() const;
  void Download_All_Button();
  void Reset_Button();

  // The reminder panel.
  void Write_All_And_Reset();
  void Do_Only_Reset();
  void Close_QB1Conf();
  void Reminder_X();

  // The close check: true when the window may close. On close settings.txt
  // is written.
  bool CloseQuery();
  bool Closed = false;

  // The window timer, every second.
  void Timer_Tick() { transfer_.Timer_Tick(); }
  // Shutdown: a running transfer is withdrawn before the threads stop.
  void Withdraw_Transfer() { transfer_.Withdraw(); }

  // "Write a COPY" / "Read from a COPY" with the chosen file (nullopt:
  // the dialog was cancelled).
  void Save_QB1_Setup_File(const std::optional<std::filesystem::path>& file);
  void Load_QB1_Setup_File(const std::optional<std::filesystem::path>& file);

  // ---- the configuration tables
  Qb1_Port_Table Port_Table{*this};
  Qb1_Device_Table Device_Table{*this};
  Qb1_Object_Table Object_Table{*this};
  // The objects page: a device button ("1".."N") or "All devices" (-1).
  // The buttons are every device's, 21..28 included when N says so.
  void Show_Device(int device);
  void Open_Objects_Page();
  // "+" and "-" of the objects page: add an object after the selected
  // row, delete the selected object (not a status object).
  void Add_Object_Button(Qb1_Point at = {100, 80});
  void Delete_Object_Button(Qb1_Point at = {100, 80});
  // "Copy dev": the panel, its lists ("Device 1".."Device N") and counts.
  Qb1_Copy_Panel Copy_Panel;
  void Open_Copy_Panel();
  std::vector<std::string> Copy_Items() const;
  std::string Copy_Count_Label(int device) const;  // "Obj. count: " + objects - 1
  void Copy_Panel_Copy();
  void Copy_Panel_Cancel() { Copy_Panel.Visible = false; }

  // ---- the object list's exchange with a workbook ("E" and "I")
  // The progress window: "Import" or "Export", the bar, "Cancel".
  struct Excel_Progress_Window {
    bool Visible = false;
    std::string Label;
    int Position = 1;
    int Maximum = 10000;
  } Excel;
  // "E" and "I" are off from the click until the progress window closes.
  bool Excel_Buttons_Enabled() const { return !Excel_Busy && !Excel.Visible; }
  bool Excel_Busy = false;
  // The file chosen (nullopt: the dialog was cancelled).
  void Excel_Export(const std::optional<std::filesystem::path>& file);
  void Excel_Import(const std::optional<std::filesystem::path>& file);
  void Excel_Cancel() { QB1_Excel_Cancel = 1; }
  // GUI thread, often while an exchange runs: the progress, and at its
  // end the outcome (an import goes into the image only now).
  void Poll_Excel();
  TEThread& Excel_Worker() { return excel_; }

  // The shown device of the objects page (-1: all devices), the selected
  // formula row and the count typed beside "set".
  int Shown_Device = 0;
  int Formula_Row = 1;
  int Pending_Formula_Count = 0;
  // Register ranges of the write operations.
  std::vector<Qb1_Range> Ranges_Of(int code);

  // TQB1ErrorSink
  void Show_Error_Label(const std::string& text) override { Error_Label = text; }
  void Message_Box(const std::string& caption, const std::string& text) override {
    Message_Box_Text = caption + " | " + text;
    Pending_Message_Boxes.push_back({caption, text});
  }
  // Message boxes the view has not shown yet (caption, text).
  std::vector<std::pair<std::string, std::string>> Pending_Message_Boxes;
  // TQB1FormulaWindow
  bool QB1_Confirm_Idle() const override { return Edits_Allowed(); }
  bool ObjectsShown() const override { return Image.ObjectsShown != 0; }
  void MarkFormulasChanged() override { Mark_Changed(FormulasChanged); }
  // TQB1View
  void Show_Port_Block(int port) override;
  void Show_Object_Rows(int device, int32_t first_object, int32_t row_count, int32_t select_row) override;

 private:
  // What happens when the queued write has ended well.
  enum class After : uint8_t { None, General, Devices, All_Objects, Device, Formulas, Write_All };
  void Start_Write(int code, After after);
  void Write_Ended(const std::string& error);
  void Read_Ended(const std::string& error);
  void Send_Reset();
  void Show_Reminder(const std::string& message, bool close_visible);
  void Clear_Changed();
  void Close_Window();
  // settings.txt gets the number box and `path` (empty: the last file); a
  // failed write goes to the log only, as the action's own result is what
  // the error label shows.
  void Remember_QB1_Settings(const std::string& path);

  formula_class& formulas_;
  Services services_;
  Qb1_Transfer transfer_;
  TEThread excel_;
  void Start_QB1_Excel(const std::filesystem::path& file, bool import);
  After after_ = After::None;
  bool reset_after_ = false;  // the auto-reset box as it was when the write started
  int width_ = 800, height_ = 600, panel_width_ = 300, panel_height_ = 120;
};

}  // namespace legacy
