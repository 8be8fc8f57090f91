/*
 * Runs the QB1 window: buttons open a confirmation, and the answer arrives in ExecuteConfirmed as
 * a code that selects the operation. A write turns its code into register ranges, hands them to
 * the transfer and remembers in after_ what to do when Write_Ended reports. The changed flags
 * record which parts the device does not hold yet, and ResetPending records that a reset is due.
 * CloseQuery turns either into a reminder, whose buttons write, reset or close.
 * StayOpenAfterReset, CloseConfirmed and QB1_Reset_After_Write_All carry the choice across the
 * asynchronous write, so their order of setting matters.
 */
#include "legacy/qb1/qb1_window_model.h"

#include <algorithm>

#include "legacy/devices/legacy_messages.h"
#include "legacy/qb1/qb1_setup_file.h"
#include "platform/file_io.h"

namespace legacy {

namespace {

// These codes travel from AskConfirm to ExecuteConfirmed, and the write codes also select the
// registers in Ranges_Of. They must stay odd and distinct, because even codes mean a cancelled
// confirmation. The read uses a plain 1.
constexpr int Write_General = 5;
constexpr int Write_Devices = 7;
constexpr int Write_All_Objects = 9;
constexpr int Write_Device = 11;
constexpr int Object_Count_Change = 13;
constexpr int Write_Formulas = 15;
constexpr int Add_Object = 19;
constexpr int Delete_Object = 21;
constexpr int Download_All = 17;
constexpr int Add_Formula = 23;
constexpr int Delete_Formula = 25;
constexpr int Set_Formula_Count = 27;
// The distance the confirmation panel keeps from the window's right and bottom edges.
constexpr int Panel_Margin = 30;
constexpr Qb1_Point Reminder_Place{40, 40};
// The least number of registers a formula write covers; a longer program extends it.
constexpr int32_t Formula_Area_Registers = 221;

}  // namespace

// The base class copies the log sink before services is moved into services_. The transfer
// therefore takes its sink from services_, as the parameter has been emptied by then.
TQB1_form_model::TQB1_form_model(formula_class& formulas, int device_count, Services services)
    : TQB1TablesWindow(device_count, services.Log),
      formulas_(formulas),
      services_(std::move(services)),
      transfer_(Qb1_Transfer::Events{
          [this](int p) { Progress = p; },
          [this](bool v) { Progress_Visible = v; },
          [this](std::vector<uint16_t> words) {
            // Runs before the transfer's Finished event. A refusal returns early, so caption and
            // page stay as they were, and its text reaches the error label through Read_Ended.
            platform::TextOutcome taken = Apply_Qb1_Read(Image, std::move(words));
            if (!taken) return taken;
            Image.ShowConfiguration(false);
            QB1_Setup_Caption = "Setup from QB1 nr. " + std::to_string(transfer_.Number());
            Page = 0;
            return taken;
          },
          [this](bool read, const std::string& error) { read ? Read_Ended(error) : Write_Ended(error); },
          services_.Log}) {
  Image.Attach(this, this, &formulas_);
  formulas_.Attach(&Image, this);
}

// The formulas are held by reference and outlive this window, so they must let go of the image
// that is destroyed here.
TQB1_form_model::~TQB1_form_model() { formulas_.Attach(nullptr, nullptr); }

std::string TQB1_form_model::Hardware_Version_Label() const {
  return std::to_string(Image.PeekRegister(qb1reg::Hardware_Version));
}
std::string TQB1_form_model::Program_Version_Label() const {
  // The version is the low byte of a register that also carries the option bits: 0x0116 shows as
  // 22.
  return std::to_string(Image.PeekRegister(qb1reg::Program_Version) & 0xFF);
}
std::string TQB1_form_model::Options_Label() const {
  const uint16_t r = Image.PeekRegister(qb1reg::Program_Version);
  std::string out;
  auto add = [&out](const char* text) { out += (out.empty() ? "" : ", ") + std::string(text); };
  if (r & qb1reg::Option_Modbus) add("Modbus");
  if (r & qb1reg::Option_Sarvo) add("Sarvo");
  if (r & qb1reg::Option_Iec62056) add("EVS-EN 62056-21:2003");
  return out;
}
std::string TQB1_form_model::Capability_Label() const {
  const uint16_t r = Image.PeekRegister(qb1reg::Program_Version);
  // Versions up to 21 get an empty text, and the two option bits below are looked at from 22 on.
  if ((r & 0xFF) <= 21) return {};
  std::string out = (r & qb1reg::Option_20_Devices) ? "20 devices" : "10 devices";
  if (r & qb1reg::Option_Modbus_No_Sepam) out += std::string("; ") + " Modbus with no sepam1000";
  return out;
}
std::string TQB1_form_model::Events_Depth_Label() const {
  return std::to_string(Image.PeekRegister(qb1reg::Events_Depth));
}

// The flags are cleared after the configuration is shown, so a flag raised during the showing does
// not count as an edit by the user.
void TQB1_form_model::FormShow(const Qb1_Settings& settings) {
  (void)settings;
  formulas_.EditFormulaCount = "MAX=" + std::to_string(QB1_Max_Formulas);
  formulas_.Label12_Visible = false;
  Image.ShowConfiguration(true);
  ResetPending = 0;
  Clear_Changed();
  Page = 0;
}

void TQB1_form_model::Set_Geometry(int width, int height, int panel_width, int panel_height) {
  width_ = width;
  height_ = height;
  panel_width_ = panel_width;
  panel_height_ = panel_height;
}

// Only opens the panel; the operation waits for ExecuteConfirmed. The idle flag stays down until
// the answer, there or in Confirm_Write_Copy, raises it again.
void TQB1_form_model::AskConfirm(const std::string& message, int code, bool download, Qb1_Point at) {
  QB1_Pending_Operation = code;
  Confirm.Message = message;
  QB1_Confirm_Idle_Flag = false;
  // Keeps the panel inside the window. With a width of 800 and a panel of 300, X is at most 470:
  // 600 becomes 470, and 100 stays.
  Confirm.Position = {std::min(at.X, width_ - panel_width_ - Panel_Margin),
                      std::min(at.Y, height_ - panel_height_ - Panel_Margin)};
  Confirm.Visible = true;
  Confirm.Cancel_Focused = true;
  Confirm.Copy_Visible = download;
  Confirm.Ok_Caption = download ? "Download" : "OK";
}

// Runs the operation that the code names. The panel closes first, so that a handler may open
// another message.
void TQB1_form_model::ExecuteConfirmed(int code) {
  Confirm.Visible = false;
  // Idle again whatever the operation did, also when it threw.
  struct Restore_Idle {
    TQB1_form_model& m;
    ~Restore_Idle() {
      // The typed object count is dropped only when the function is left, so the count change
      // below can still read it.
      m.QB1_Pending_Object_Count = -1;
      m.QB1_Confirm_Idle_Flag = true;
    }
  } restore{*this};
  try {
    switch (code) {
      // The transfer runs on after this returns, so success only clears the error label here. The
      // registers arrive later through the transfer's events.
      case 1: {
        const platform::TextOutcome started = transfer_.Start_QB1_Read(Number_Box);
        if (!started) {
          Error_Label = started.Message;
        } else {
          Error_Label = "-";
          Page = 0;
        }
        break;
      }
      case Write_General: Start_Write(code, After::General); break;
      case Write_Devices: Start_Write(code, After::Devices); break;
      case Write_All_Objects: Start_Write(code, After::All_Objects); break;
      case Write_Device: Start_Write(code, After::Device); break;
      case Write_Formulas: Start_Write(code, After::Formulas); break;
      case Object_Count_Change:
        // The devices table's row of the device, and the count it shows
        // (the status object not counted).
        if (QB1_Pending_Device_Row >= 1 && QB1_Pending_Object_Count >= 0) {
          // The pending row counts from 1 and the pending count leaves out the status object: row
          // 3 with 12 objects sets device index 2 to 13. Objects are flagged too, because the
          // records of later devices move with the count.
          Image.SetDeviceObjectCount(QB1_Pending_Device_Row - 1, QB1_Pending_Object_Count + 1, -1);
          Mark_Changed(DevicesChanged);
          Mark_Changed(ObjectsChanged);
          Image.ShowConfiguration(true);
        }
        break;
      case Add_Object:
      case Delete_Object: {
        int device = 0;
        int32_t index = 0;
        const int32_t row = Object_Table.Selected_Row();
        // The selection is resolved again at this point, and a row without an object ends the
        // operation with nothing changed.
        if (!Object_Table.Object_Of(row, device, index)) break;
        if (code == Delete_Object && index == 0) break;  // the status object stays
        const int32_t count = Image.Devices[static_cast<size_t>(device)].ObjectCount;
        // The position counts rows from 1: an added object follows the
        // selected one, a deleted one is the selected one.
        Image.SetDeviceObjectCount(device, code == Add_Object ? count + 1 : count - 1, row + 1);
        // The count register is the device record's: both writes carry it.
        Mark_Changed(DevicesChanged);
        Mark_Changed(ObjectsChanged);
        Image.ShowObjects(Object_Table.Device(), row);
        Image.ShowConfiguration(true);
        break;
      }
      case Download_All: {
        StayOpenAfterReset = 1;
        // Without Auto_Reset this download must end without a reset, so the flag goes down before
        // Start_Write reads it. If no transfer started, the old value is put back here; otherwise
        // Write_Ended raises it again. The reminder's path skips this step and resets regardless
        // of Auto_Reset.
        const bool keep = QB1_Reset_After_Write_All;
        if (!Auto_Reset) QB1_Reset_After_Write_All = false;
        Write_All_And_Reset();
        if (!transfer_.Active()) QB1_Reset_After_Write_All = keep;
        break;
      }
      case Add_Formula:
        // Formula_Row counts from 1, the formula list from 0.
        formulas_.InsertFormula(Formula_Row - 1);
        Mark_Changed(FormulasChanged);
        break;
      case Delete_Formula:
        formulas_.DeleteFormula(Formula_Row - 1);
        Mark_Changed(FormulasChanged);
        break;
      case Set_Formula_Count:
        formulas_.SetCount(Pending_Formula_Count);
        // Shows the count the list really has, which need not be the one typed.
        formulas_.EditFormulaCount = std::to_string(formulas_.Count());
        Mark_Changed(FormulasChanged);
        break;
      default:
        break;  // the even codes: cancelled
    }
  } catch (const std::exception& e) {
    // An exception ends the operation but not the window: its text goes to the error label, and
    // the guard above still restores the idle state.
    Error_Label = e.what();
  }
}

// Answers the confirmation with a file copy instead of the operation, so the same state is cleaned
// up here as in ExecuteConfirmed. An object count waiting for its answer is dropped.
void TQB1_form_model::Confirm_Write_Copy(const std::optional<std::filesystem::path>& file) {
  Confirm.Visible = false;
  QB1_Pending_Object_Count = -1;
  QB1_Confirm_Idle_Flag = true;
  Save_QB1_Setup_File(file);
}

// The registers lie in the order general block, device records of 8 registers, object records of 8
// and formulas. With 10 devices the objects start 80 registers after General_Block_End. An object
// count thus shifts all that follows, which is why a devices write also carries objects and
// formulas. The ranges hold register numbers with both ends included, and asking for formulas
// compiles them into the image as a side effect.
std::vector<Qb1_Range> TQB1_form_model::Ranges_Of(int code) {
  const int n = Image.Device_Count();
  const int32_t objects_first = qb1reg::General_Block_End + 8 * n;
  const int32_t total = Image.TotalObjectCount();
  const Qb1_Range objects{objects_first, objects_first + 8 * total};
  auto formulas = [&] {
    // Compiled first: the edits of the formula page go out, and a program
    // longer than the usual area goes out whole.
    const int32_t end = formulas_.CompileToRegisters();
    const int32_t first = objects_first + 8 * total;
    // CompileToRegisters gives the end as one past the last register. With first 1000, an end of
    // 1100 still gives 1000 to 1220, the usual 221 registers, while an end of 1300 gives 1000 to
    // 1299.
    return Qb1_Range{first, std::max(first + Formula_Area_Registers - 1, end - 1)};
  };
  switch (code) {
    case Write_General:
      // Registers 0 to 2 are left out, here and in the full download.
      return {{3, 73}};
    case Write_Devices:
      // Every device record whole, the last one's port and protocol
      // version included.
      return {{qb1reg::General_Block_End, objects_first - 1}, objects, formulas()};
    case Write_All_Objects:
      return {objects};
    case Write_Device: {
      // With all devices shown (-1) there is no single block to send, so all objects go out.
      if (Shown_Device < 0 || Shown_Device >= n) return {objects};
      const int32_t first = objects_first + 8 * Image.Device_First_Object(Shown_Device);
      return {{first, first + 8 * Image.Devices[static_cast<size_t>(Shown_Device)].ObjectCount}};
    }
    case Write_Formulas:
      return {formulas()};
    case Download_All:
      return {{3, formulas_.CompileToRegisters()}};
    default:
      return {};
  }
}

// The order is fixed: status objects are preset and formulas compiled before Start_QB1_Write
// copies the registers. Anything done to the image later would miss this write. The bookkeeping
// for the end follows only once the write was accepted, so a refusal leaves it alone.
void TQB1_form_model::Start_Write(int code, After after) {
  if (transfer_.Active()) return;
  if (code == Write_Devices || code == Write_All_Objects || code == Write_Device || code == Download_All)
    Image.PresetStatusObjects();
  const std::vector<Qb1_Range> ranges = Ranges_Of(code);
  const platform::TextOutcome started = transfer_.Start_QB1_Write(Number_Box, ranges, Image);
  if (!started) {
    Error_Label = started.Message;
    return;
  }
  Error_Label = "-";
  after_ = after;
  // The choice is taken now and kept for the whole write, so switching Auto_Reset meanwhile does
  // not change how this one ends.
  reset_after_ = after == After::Write_All ? QB1_Reset_After_Write_All : Auto_Reset;
  // A partial write keeps the window open. For a full write, the button or the close check that
  // led to it has already decided.
  if (after != After::Write_All) StayOpenAfterReset = 1;
}

// Lowers the flags of the parts that were written, then resets if that was chosen at the start.
// after_ is emptied first, so that a later report cannot act on an old choice.
void TQB1_form_model::Write_Ended(const std::string& error) {
  const After after = after_;
  after_ = After::None;
  if (!error.empty()) {
    // The device may hold half of it: the flags stay, and no reset.
    Error_Label = error;
    QB1_Reset_After_Write_All = true;
    return;
  }
  switch (after) {
    case After::General: GeneralChanged = 0; break;
    case After::Devices:
      // The devices write carried objects and formulas as well, so all three flags go down.
      DevicesChanged = 0;
      ObjectsChanged = 0;
      FormulasChanged = 0;
      break;
    case After::All_Objects: ObjectsChanged = 0; break;
    case After::Formulas: FormulasChanged = 0; break;
    case After::Write_All:
      Clear_Changed();
      // Raised again for the next full write, since Download_All may have lowered it for this one.
      QB1_Reset_After_Write_All = true;
      if (reset_after_) Do_Only_Reset();
      // Do_Only_Reset has sent the reset already; going on to the end would send a second one.
      return;
    // One device's objects are only a part of what ObjectsChanged stands for, so the flag stays up
    // for the others.
    case After::Device:
    case After::None:
      break;
  }
  if (reset_after_) Send_Reset();
}

// A success leaves the label alone, because showing the new registers may just have put a port's
// error text there.
void TQB1_form_model::Read_Ended(const std::string& error) {
  if (!error.empty()) Error_Label = error;
}

// Ports count from 1 here and from 0 in the table. A port without an error does not wipe the text
// another port left.
void TQB1_form_model::Show_Port_Block(int port) {
  if (std::string error = Port_Table.Show_Error(port - 1); !error.empty()) Error_Label = std::move(error);
}

// The table and Shown_Device must change together: the table decides which rows are edited,
// Shown_Device which device Write_Device sends.
void TQB1_form_model::Show_Object_Rows(int device, int32_t /*first_object*/, int32_t /*row_count*/,
                                       int32_t select_row) {
  Object_Table.Show_Rows(device, select_row);
  Shown_Device = device;
}

// -1 stands for all devices; a number outside the image is ignored.
void TQB1_form_model::Show_Device(int device) {
  if (device < -1 || device >= Image.Device_Count()) return;
  Image.ShowObjects(device, -1);
}

void TQB1_form_model::Open_Objects_Page() {
  Page = 2;
  // The device whose button is down; "All devices" until one was pressed.
  Show_Device(Object_Table.Device());
}

// Asks only. The selected row is looked up when the answer comes, as the place where the object
// goes in.
void TQB1_form_model::Add_Object_Button(Qb1_Point at) {
  if (!Edits_Allowed() || !Image.ObjectsShown) return;
  AskConfirm("Add an object?", Add_Object, false, at);
}

// Index 0 is the status object, which cannot be deleted; ExecuteConfirmed checks this again.
void TQB1_form_model::Delete_Object_Button(Qb1_Point at) {
  int device = 0;
  int32_t index = 0;
  if (!Edits_Allowed() || !Object_Table.Object_Of(Object_Table.Selected_Row(), device, index) || index == 0) return;
  AskConfirm("Delete the object?", Delete_Object, false, at);
}

void TQB1_form_model::Open_Copy_Panel() {
  if (!Edits_Allowed()) return;
  const int n = Image.Device_Count();
  const int shown = Object_Table.Device();
  if (shown < 0) {
    Copy_Panel.Source = 0;
    Copy_Panel.Destination = 1;
  } else {
    Copy_Panel.Source = shown;
    // Suggests the next device, or the previous one for the last: of 20 devices, index 19 suggests
    // 18. With a single device this gives -1, which Copy_Panel_Copy turns down.
    Copy_Panel.Destination = shown + 1 < n ? shown + 1 : shown - 1;
  }
  Copy_Panel.Visible = true;
}

std::vector<std::string> TQB1_form_model::Copy_Items() const {
  std::vector<std::string> items;
  for (int d = 0; d < Image.Device_Count(); ++d) items.push_back("Device " + std::to_string(d + 1));
  return items;
}

std::string TQB1_form_model::Copy_Count_Label(int device) const {
  if (device < 0 || device >= Image.Device_Count()) return {};
  // The status object is not counted: a stored count of 13 shows as 12.
  return "Obj. count: " + std::to_string(Image.Devices[static_cast<size_t>(device)].ObjectCount - 1);
}

// The panel closes even when the copy is turned down. A copy onto the same device or with an index
// outside the image does nothing.
void TQB1_form_model::Copy_Panel_Copy() {
  Copy_Panel.Visible = false;
  const int from = Copy_Panel.Source;
  const int to = Copy_Panel.Destination;
  const int n = Image.Device_Count();
  if (!Edits_Allowed() || from == to || from < 0 || to < 0 || from >= n || to >= n) return;
  const int32_t source_count = Image.Devices[static_cast<size_t>(from)].ObjectCount;
  // The destination only ever grows: 5 objects against 9 become 9, while 12 stay 12. It grows
  // before the copy, so that there are records to copy into.
  if (Copy_Panel.Create_Same_Count && Image.Devices[static_cast<size_t>(to)].ObjectCount < source_count) {
    Image.SetDeviceObjectCount(to, source_count, -1);
    Mark_Changed(DevicesChanged);
  }
  Image.CopyDeviceObjects(from, to);
  Mark_Changed(ObjectsChanged);
  Image.ShowObjects(Object_Table.Device(), Object_Table.Selected_Row());
}

void TQB1_form_model::Excel_Export(const std::optional<std::filesystem::path>& file) {
  if (!file || !Edits_Allowed()) return;
  // Must come before Start_QB1_Excel, which collects the lines to export from the image.
  Image.PresetStatusObjects();
  Start_QB1_Excel(*file, false);
}

void TQB1_form_model::Excel_Import(const std::optional<std::filesystem::path>& file) {
  if (!file || !Edits_Allowed()) return;
  Start_QB1_Excel(*file, true);
}

// The lines and device data are taken from the image up front, so the exchange works on its own
// copy. Excel_Busy is set only when the exchange has started; Poll_Excel takes it down.
void TQB1_form_model::Start_QB1_Excel(const std::filesystem::path& file, bool import) {
  Remember_QB1_Settings(file.string());
  std::vector<Qb1_Excel_Line> lines;
  if (!import) lines = Qb1_Excel_Lines(Image);
  if (!excel_.Start(file, import, std::move(lines), Qb1_Excel_Devices::Of(Image))) return;
  Excel_Busy = true;
  Excel.Visible = true;
  Excel.Label = import ? "Import" : "Export";
  Excel.Position = 1;
  Excel.Maximum = 10000;
}

// Called repeatedly while an exchange runs: it refreshes the progress and returns until there is
// an outcome. The image is changed here and not by the exchange itself.
void TQB1_form_model::Poll_Excel() {
  if (!Excel_Busy) return;
  Excel.Position = excel_.Position();
  Excel.Maximum = excel_.Maximum();
  std::optional<TEThread::Outcome> out = excel_.Poll();
  if (!out) return;
  // Cleared before the message boxes, so the failed and refused paths also leave the window
  // usable.
  Excel_Busy = false;
  Excel.Visible = false;
  if (out->Result == ExcelDB::Result::Failed) {
    Message_Box("Excel", out->Message);
    return;
  }
  // A finished export, or an import that did not complete, has nothing to bring into the image.
  if (!out->Import || out->Result != ExcelDB::Result::Done) return;
  if (const std::string refused = Apply_Qb1_Excel_Objects(Image, out->Objects); !refused.empty()) {
    Message_Box("Excel", "Error with excel\n" + refused);
    return;
  }
  // The close check must know: the device does not hold this list yet.
  // The object counts are the device records': a change of them is the
  // devices' too.
  Mark_Changed(ObjectsChanged);
  Mark_Changed(DevicesChanged);
  Image.ShowConfiguration(true);
  Image.ShowObjects(Object_Table.Device(), -1);
}

// Like the write buttons below, it only asks, and not while edits are barred. The code passed
// along decides what ExecuteConfirmed does.
void TQB1_form_model::Read_Button() {
  if (!Edits_Allowed()) return;
  AskConfirm("Read from QB1 concentrator?", 1, false, {100, 40});
}
void TQB1_form_model::Write_General_Button() {
  if (!Edits_Allowed()) return;
  AskConfirm("Write general configuaration?", Write_General, true, {100, 80});
}
void TQB1_form_model::Write_Devices_Button() {
  if (!Edits_Allowed()) return;
  AskConfirm("Write general conf. of devices?", Write_Devices, true, {100, 80});
}
void TQB1_form_model::Write_All_Objects_Button() {
  if (!Edits_Allowed()) return;
  AskConfirm("Write all objects?", Write_All_Objects, true, {100, 80});
}
void TQB1_form_model::Write_Device_Button() {
  if (!Edits_Allowed()) return;
  AskConfirm("Write objects?", Write_Device, true, {100, 80});
}
std::string TQB1_form_model::Device_Write_Caption() const {
  return "Write device nr. " + std::to_string(Shown_Device + 1) + " conf.";
}
void TQB1_form_model::Download_All_Button() {
  if (!Edits_Allowed()) return;
  AskConfirm("Download all configuration?", Download_All, true, {100, 80});
}

// With unsent changes the reminder comes first, as a reset alone would not bring them to the
// device. The window was not being closed, so it stays open afterwards.
void TQB1_form_model::Reset_Button() {
  if (!Edits_Allowed()) return;
  if (GeneralChanged || DevicesChanged || ObjectsChanged || FormulasChanged) {
    Show_Reminder("You have changed the configuration! Do you want to write it to QB1?", false);
    StayOpenAfterReset = 1;
    return;
  }
  Send_Reset();
}

// Starts the full download; the reset follows in Write_Ended once the device has confirmed the
// last step. CloseConfirmed is set now so that the close after that reset is not stopped by
// another reminder.
void TQB1_form_model::Write_All_And_Reset() {
  // Also the reminder's button: nothing starts while a transfer runs.
  if (transfer_.Active()) return;
  Reminder.Visible = false;
  CloseConfirmed = 1;
  QB1_Pending_Object_Count = -1;
  Start_Write(Download_All, After::Write_All);
}

// Serves the reminder's choice to reset without writing and also the end of a full write. Whether
// the window then closes depends on who opened the reminder: Reset_Button keeps it open,
// CloseQuery does not.
void TQB1_form_model::Do_Only_Reset() {
  if (transfer_.Active()) return;
  Reminder.Visible = false;
  CloseConfirmed = 1;
  Send_Reset();
  if (!StayOpenAfterReset) Close_Window();
}

// Closes without writing or resetting, leaving the changed flags up; CloseConfirmed is what lets
// CloseQuery pass them.
void TQB1_form_model::Close_QB1Conf() {
  if (transfer_.Active()) return;
  Reminder.Visible = false;
  CloseConfirmed = 1;
  if (!StayOpenAfterReset) Close_Window();
}

void TQB1_form_model::Reminder_X() { Reminder.Visible = false; }

// Decides whether the window may close. A running transfer forbids it, a confirmed close passes,
// and unsent changes or a missing reset bring the reminder instead.
bool TQB1_form_model::CloseQuery() {
  if (transfer_.Active()) return false;
  bool may_close = true;
  if (CloseConfirmed) {
    // The confirmation is good for one close; the next one checks the flags again.
    CloseConfirmed = 0;
  } else if (ResetPending || GeneralChanged || DevicesChanged || ObjectsChanged || FormulasChanged) {
    const bool changed = GeneralChanged || DevicesChanged || ObjectsChanged || FormulasChanged;
    Show_Reminder(changed ? "You changed the configuration! Do you want to write it to QB1?"
                          : "You haven't done RESET to QB1! Do you want to do RESET?",
                  true);
    // The reminder's buttons now finish the close that was asked for.
    StayOpenAfterReset = 0;
    may_close = false;
  }
  if (may_close) {
    Closed = true;
    Remember_QB1_Settings({});
  }
  return may_close;
}

void TQB1_form_model::Close_Window() { (void)CloseQuery(); }

// Uses the settings handed in with the services, or the shared ones without them. A number box
// that holds no number is stored as 0, and a failed save is logged without stopping the caller.
void TQB1_form_model::Remember_QB1_Settings(const std::string& path) {
  Qb1_Settings& settings = services_.Settings ? *services_.Settings : QB1_Settings();
  const platform::TextOutcome saved =
      Save_QB1_Settings(settings, Qb1_Number_From_Box(Number_Box).value_or(0), path, services_.Code_Page);
  if (!saved && services_.Log) services_.Log(saved.Message);
}

void TQB1_form_model::Send_Reset() {
  if (services_.Send_Reset) services_.Send_Reset(Number_Box, "2");
  // Goes down as soon as the reset is handed over; its outcome is not looked at here.
  ResetPending = 0;
}

void TQB1_form_model::Show_Reminder(const std::string& message, bool close_visible) {
  Reminder.Message = message;
  Reminder.Close_Visible = close_visible;
  Reminder.Position = Reminder_Place;
  Reminder.Visible = true;
}

// ResetPending is left alone, because changes that have been written still need a reset to be
// sent.
void TQB1_form_model::Clear_Changed() {
  GeneralChanged = 0;
  DevicesChanged = 0;
  ObjectsChanged = 0;
  FormulasChanged = 0;
}

// Only a running transfer prevents saving; an open confirmation or unsent edits do not.
void TQB1_form_model::Save_QB1_Setup_File(const std::optional<std::filesystem::path>& file) {
  if (!file || transfer_.Active()) return;
  Remember_QB1_Settings(file->string());
  // The qualifier is needed: inside the class the plain name finds this member and not the free
  // function.
  const bool saved = legacy::Save_QB1_Setup_File(*file, Image, formulas_.Rows, Number_Box, services_.Code_Page);
  QB1_Setup_Caption = file->string();
  if (!saved) Error_Label = Legacy_Message(283);
}

// Reading and checking work on a separate result, and the image is handed over only in
// Apply_QB1_Setup. A missing, too new or refused file returns early with an error text and leaves
// the changed flags as they were.
void TQB1_form_model::Load_QB1_Setup_File(const std::optional<std::filesystem::path>& file) {
  if (!file || !Edits_Allowed()) return;
  Remember_QB1_Settings(file->string());
  const std::optional<std::string> bytes = platform::Read_File(*file);
  if (!bytes) {
    QB1_Setup_Caption = "Error reading: " + file->string();
    Error_Label = Legacy_Message(284);
    return;
  }
  Qb1_Setup_Read read = Read_QB1_Setup(*bytes, Image.Device_Count(), services_.Code_Page);
  if (read.Outcome == Qb1_Setup_Read::Result::Too_New) {
    Error_Label = Qb1_Setup_Too_New;
    return;
  }
  if (!Apply_QB1_Setup(read, Image, formulas_.Rows)) {
    if (services_.Log) services_.Log("QB1 setup file " + file->string() + " not loaded: " + read.Refusal);
    Error_Label = Legacy_Message(284);
    return;
  }
  if (read.Number_Box) Number_Box = *read.Number_Box;
  // The device does not hold what the file brought, so all parts count as changed. Clearing
  // CloseConfirmed below makes the next close ask about them, even if an earlier close had been
  // confirmed.
  ResetPending = GeneralChanged = DevicesChanged = ObjectsChanged = FormulasChanged = 1;
  CloseConfirmed = 0;
  StayOpenAfterReset = 0;
  // Set before the configuration is shown, so an error text from a port block is not overwritten.
  Error_Label = read.Error_Label.empty() ? "-" : read.Error_Label;
  Image.ShowConfiguration(true);
  formulas_.UpdateRowCount();
  QB1_Setup_Caption = file->string();
  Page = 0;
}

}  // namespace legacy
