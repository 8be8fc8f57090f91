/*
 * Holds the texts of an RTU module's common group and tables and moves them between the view,
 * db.csv and a controller. A transfer is posted through Start_Transfer; Timer1Timer then polls for
 * the answer, decodes or checks it and reports through ShowMessage. A confirmed load is a chain
 * over several timer ticks, carried by the request, answer and chain flags: the I/O block, then
 * the common words, then the reset command. Texts is what gets encoded and decoded, while Controls
 * mirrors its common part for the view.
 */
#include "legacy/devices/rtu_module_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "legacy/devices/legacy_messages.h"
#include "legacy/devices/rtu_module_csv.h"
#include "platform/file_io.h"
#include "platform/number_text.h"
#include "platform/plain_text.h"
#include "platform/text_helpers.h"

namespace legacy {

namespace {

using conc::Legacy_Post_Result;
using conc::Legacy_Transfer_Kind;
using conc::Legacy_Transfers;

const std::vector<std::string_view> No_List;

// The zero dead zone and the two deadbands, columns 4, 5 and 8 of the analog table, are kept with
// two decimals; its other typed cells are whole numbers.
bool Scaled_Column(Module_Table table, int column) {
  return table == Module_Table::Analog && (column == 4 || column == 5 || column == 8);
}

}  // namespace

std::string Rtu_Module_Model::Term(int item) { return Legacy_Message(item); }

// SuppressCommonCopy starts set, so control changes do not reach Texts until ShowCommonTexts has
// filled the controls once. All four pages are listed until a kind is chosen.
Rtu_Module_Model::Rtu_Module_Model() {
  // InitWindow.
  Texts = Empty_Module_Texts();
  Controls = Texts.Common;
  Analog_Column_Shown.fill(true);
  Analog_Column_Shown[Analog_Time_Tag_Column] = false;
  Pages = {Module_Page::Analog_Inputs, Module_Page::Digital_Inputs, Module_Page::Formulas, Module_Page::Controls};
  SuppressCommonCopy = true;
}

// ---------------------------------------------------------------- kind and pages

void Rtu_Module_Model::Show_Module(Module_Kind kind) {
  Kind = kind;
  switch (kind) {
    case Module_Kind::Analog:
      Write_Block = Io_Block::Analog;
      Pages = {Module_Page::Analog_Inputs};
      break;
    case Module_Kind::Digital:
      Write_Block = Io_Block::Digital;
      Pages = {Module_Page::Digital_Inputs, Module_Page::Formulas};
      break;
    case Module_Kind::Control:
      Write_Block = Io_Block::Control;
      Pages = {Module_Page::Controls};
      break;
    case Module_Kind::Combined:
      Write_Block = Io_Block::Control;
      Pages = {Module_Page::Analog_Inputs, Module_Page::Digital_Inputs, Module_Page::Formulas, Module_Page::Controls};
      break;
  }
  // The active page stays when the new kind has it, otherwise the first page takes over.
  // PageControlChange comes last because it needs the new Kind for the caption and, on a combined
  // module, replaces Write_Block by the block of the active page.
  if (std::find(Pages.begin(), Pages.end(), Active_Page) == Pages.end()) Active_Page = Pages.front();
  PageControlChange(Active_Page);
}

void Rtu_Module_Model::PageControlChange(Module_Page page) {
  Active_Page = page;
  // A combined module has pages of different blocks, so there the page decides what a load writes.
  // The formulas belong to the digital block and go out with the digital inputs.
  if (Kind == Module_Kind::Combined) {
    switch (page) {
      case Module_Page::Controls:
        Write_Block = Io_Block::Control;
        break;
      case Module_Page::Analog_Inputs:
        Write_Block = Io_Block::Analog;
        break;
      case Module_Page::Digital_Inputs:
      case Module_Page::Formulas:
        Write_Block = Io_Block::Digital;
        break;
    }
  }
  static const char* const Captions[] = {"RTU modules: AI module", "RTU modules: DI module", "RTU modules: DO module",
                                         "RTU modules: Combi module"};
  Caption = Captions[static_cast<int>(Kind)];
  Notify();
}

// ---------------------------------------------------------------- controller

std::optional<int32_t> Rtu_Module_Model::ControllerNumber() {
  // Reads the first four characters of the box without underscores, so "12__" gives 12. An empty
  // box gives -1 and unreadable text gives no value, each with its own Message; callers have to
  // handle both.
  std::string text;
  for (char c : Controller_Box.substr(0, 4))
    if (c != '_') text += c;
  if (text.empty()) {
    Message = Term(275);
    return -1;
  }
  const std::optional<int32_t> n = platform::Parse_Int32(text, {.leading_blanks = true});
  if (!n || *n < -32768 || *n > 32767) {
    Message = "Control nr. \"" + text + "\" is not a whole number";
    return std::nullopt;
  }
  return *n;
}

void Rtu_Module_Model::Controller_Box_Changed() {
  std::string text;
  for (char c : Controller_Box.substr(0, 4))
    if (c != '_') text += c;
  const std::optional<int32_t> n = platform::Parse_Int32(text, {.leading_blanks = true});
  Controller_Box_Valid = false;
  if (n && *n >= -32768 && *n <= 32767) {
    for (int ch = 1; ch <= conc::Max_Channels && !Controller_Box_Valid; ++ch)
      for (int k = 1; k <= conc::Max_Controllers; ++k)
        if (conc::Channels[ch].Controllers[k].Number == static_cast<int16_t>(*n)) {
          Controller_Box_Valid = true;
          break;
        }
  }
  Notify();
}

// ---------------------------------------------------------------- transfers

bool Rtu_Module_Model::Start_Transfer(int16_t number, bool read,
                                      const std::function<void(conc::Legacy_Transfer_Tables&)>& prepare) {
  // Posts a read or write for one controller and arms the countdown that Timer1Timer runs down.
  // `prepare` runs after the flags are cleared and fills in the request. On false no countdown was
  // armed and Message says why.
  const Module_Kind kind = Kind;
  const conc::Legacy_Post post =
      conc::Post_Legacy_Transfer(Legacy_Transfer_Kind::Rtu_Module, number, read, [&](conc::Legacy_Transfer_Tables& t) {
        t.Module_Block_Layout = Module_Layout(kind);
        auto& m = t.Module_Parameter_Buffers;
        // ShowReceived and WriteEchoed take a set flag as a word that came in for this transfer;
        // flags left from an earlier one would pass old words off as new.
        m.Common_Flags.fill(0);
        for (auto& r : m.AI.Flags) r.fill(0);
        for (auto& r : m.DI.Flags) r.fill(0);
        for (auto& r : m.Formula.Flags) r.fill(0);
        for (auto& r : m.DO.Flags) r.fill(0);
        if (prepare) prepare(t);
      });
  switch (post.Result) {
    case Legacy_Post_Result::Posted:
      break;
    case Legacy_Post_Result::Busy:
      Message = Term(285);
      return false;
    case Legacy_Post_Result::No_Controller:
      Message = "Control nr." + std::to_string(number) + " not found";
      return false;
  }
  Transfer_Channel = post.Channel;
  Transfer_Slot = post.Slot;
  Message = Term(read ? 277 : 276);
  Progress = 0;
  // The channel's own countdown, five times longer on its network
  // protocols: the window never gives up before the channel does.
  if (read) {
    Module_Read_Countdown = post.Timeout;
    Module_Read_Pending = true;
  } else {
    Module_Write_Countdown = post.Timeout;
    Module_Write_Pending = true;
  }
  return true;
}

void Rtu_Module_Model::ReadFromController() {
  if (Module_Read_Pending || Module_Write_Pending) return;
  Message.clear();
  const std::optional<int32_t> number = ControllerNumber();
  if (!number || *number == -1 || *number == 0) return Notify();
  StartRead(static_cast<int16_t>(*number));
  Notify();
}

void Rtu_Module_Model::StartRead(int16_t number) {
  auto& lt = Legacy_Transfers();
  const Module_Kind kind = Kind;
  // The common words belong to every read, since word 14 tells which module answered. The table
  // flags and the word total must come from the same kind.
  Start_Transfer(number, true, [&](conc::Legacy_Transfer_Tables&) {
    lt.Module_Common_Write = 1;
    lt.Module_AI_Transfer = kind == Module_Kind::Analog || kind == Module_Kind::Combined;
    lt.Module_DI_Transfer = kind == Module_Kind::Digital || kind == Module_Kind::Combined;
    lt.Module_DO_Transfer = kind == Module_Kind::Control || kind == Module_Kind::Combined;
    lt.Transfer_Total_Words = static_cast<uint32_t>(Module_Read_Total(kind));
    lt.Module_Read_Pending = 1;
  });
}

// Records just the request and its answer; Timer1Timer starts the write or drops the request. Yes
// also arms the chain, so the common words follow once the I/O block ended with "OK". Without a
// Confirm callback the answer is No.
void Rtu_Module_Model::ConfirmLoadIo() {
  if (Module_Read_Pending || Module_Write_Pending) return;
  const std::optional<int32_t> number = ControllerNumber();
  if (!number || *number <= 0) return Notify();
  Load_Io_Request = true;
  if (Confirm && Confirm("Do you want to overwrite the configuration ?")) {
    Load_Answer_Yes = true;
    ChainCommonAfterIo = true;
  } else {
    Load_Answer_No = true;
  }
  Notify();
}

// ShowMessage calls this with `without_question` set, as the user already agreed when the I/O load
// began. A yes arms the reset that follows the common write.
void Rtu_Module_Model::ConfirmLoadCommon(bool without_question) {
  ChainCommonAfterIo = false;
  if (Module_Read_Pending || Module_Write_Pending) return;
  const std::optional<int32_t> number = ControllerNumber();
  if (!number || *number <= 0) return Notify();
  Load_Common_Request = true;
  if (without_question || (Confirm && Confirm("Do you want to overwrite the configuration ?"))) {
    Load_Answer_Yes = true;
    ChainResetAfterCommon = true;
  } else {
    Load_Answer_No = true;
  }
  Notify();
}

// Encodes the block named by Write_Block into local buffers, then posts it. The four part flags
// are cleared first and the callback sets the one for this block, so a combined module gets a
// single block per load.
void Rtu_Module_Model::StartWriteIo() {
  auto& lt = Legacy_Transfers();
  lt.Module_Common_Write = 0;
  lt.Module_AI_Transfer = 0;
  lt.Module_DI_Transfer = 0;
  lt.Module_DO_Transfer = 0;
  Message.clear();
  const std::optional<int32_t> number = ControllerNumber();
  if (!number || *number <= 0) return;
  const conc::TModuleBlockLayout layout = Module_Layout(Kind);
  // Every cell is encoded before anything is posted: a cell that does not
  // fit its word refuses the write with its field and row.
  conc::TModuleParameterBuffers words;
  auto refuse = [&](const Encode_Error& e, int row) {
    Message = e.Field + " (row " + std::to_string(row) + "): \"" + e.Text + "\"";
  };
  // Text rows count from 0, rows and words of the transfer buffers from 1, hence r - 1 on one
  // side. The first cell that does not fit ends the loop.
  auto encode_rows = [&](auto& table, const auto& rows, int count, auto encode) {
    for (int r = 1; r <= count; ++r) {
      Row_Words w{};
      if (const auto e = encode(rows[static_cast<size_t>(r - 1)], w)) {
        refuse(*e, r);
        return false;
      }
      for (int k = 1; k <= conc::Module_Row_Words; ++k) table.Words[static_cast<size_t>(r)][static_cast<size_t>(k)] = w[static_cast<size_t>(k)];
    }
    return true;
  };
  const Io_Block block = Write_Block;
  bool ok = true;
  switch (block) {
    case Io_Block::Analog:
      ok = encode_rows(words.AI, Texts.Analog, layout.AI_Rows, Encode_Analog_Row);
      break;
    case Io_Block::Digital:
      ok = encode_rows(words.DI, Texts.Digital, layout.DI_Rows, Encode_Digital_Row) &&
           encode_rows(words.Formula, Texts.Formulas, layout.Formula_Rows, Encode_Formula_Row);
      break;
    case Io_Block::Control:
      ok = encode_rows(words.DO, Texts.Controls, layout.DO_Rows, Encode_Control_Row);
      break;
  }
  if (!ok) return;
  if (Start_Transfer(static_cast<int16_t>(*number), false, [&](conc::Legacy_Transfer_Tables& t) {
        auto& m = t.Module_Parameter_Buffers;
        switch (block) {
          case Io_Block::Analog:
            m.AI.Words = words.AI.Words;
            lt.Module_AI_Transfer = 1;
            break;
          case Io_Block::Digital:
            m.DI.Words = words.DI.Words;
            m.Formula.Words = words.Formula.Words;
            lt.Module_DI_Transfer = 1;
            break;
          case Io_Block::Control:
            m.DO.Words = words.DO.Words;
            lt.Module_DO_Transfer = 1;
            break;
        }
      })) {
    // Noted only for a posted write, because WriteEchoed uses these to choose which words to
    // check.
    write_common_ = false;
    write_ai_ = block == Io_Block::Analog;
    write_di_ = block == Io_Block::Digital;
    write_do_ = block == Io_Block::Control;
  }
}

void Rtu_Module_Model::StartWriteCommon() {
  auto& lt = Legacy_Transfers();
  lt.Module_AI_Transfer = 0;
  lt.Module_DI_Transfer = 0;
  lt.Module_DO_Transfer = 0;
  Message.clear();
  const std::optional<int32_t> number = ControllerNumber();
  if (!number || *number <= 0) return;
  std::array<uint16_t, conc::Module_Common_Words + 1> words{};
  if (const auto e = Encode_Common(Texts.Common, words)) {
    Message = e->Field + " \"" + e->Text + "\"";
    return;
  }
  if (Start_Transfer(static_cast<int16_t>(*number), false, [&](conc::Legacy_Transfer_Tables& t) {
        auto& common = t.Module_Parameter_Buffers.Common;
        for (int k = 1; k <= 11; ++k) common[static_cast<size_t>(k)] = words[static_cast<size_t>(k)];
        // Word 12 goes out as last received.
        lt.Module_Common_Write = 1;
      })) {
    write_common_ = true;
    write_ai_ = write_di_ = write_do_ = false;
  }
}

// Used however a transfer ends, whether answered, timed out or cancelled: the request flags, the
// posting and both countdowns go together. The chain flags are left alone, since a step that ended
// well still needs them.
void Rtu_Module_Model::ClearTransferRequest(bool finished) {
  auto& lt = Legacy_Transfers();
  lt.Module_Read_Pending = 0;
  lt.Module_Common_Write = 0;
  lt.Module_AI_Transfer = 0;
  lt.Module_DI_Transfer = 0;
  lt.Module_DO_Transfer = 0;
  conc::End_Legacy_Transfer(Legacy_Transfer_Kind::Rtu_Module, finished);
  Module_Read_Pending = Module_Write_Pending = false;
  Module_Read_Countdown = Module_Write_Countdown = 0;
}

// The literal text "OK" drives the chain, so callers must not translate or reword it.
void Rtu_Module_Model::ShowMessage(const std::string& text) {
  Message = text;
  if (text != "OK") {
    // Only a step that ended "OK" goes on.
    ChainCommonAfterIo = ChainResetAfterCommon = false;
    return;
  }
  Progress = 0;
  // The reset is tested before the common step because ConfirmLoadCommon arms it again. In the
  // other order the reset would be sent before the common words were written.
  if (ChainResetAfterCommon) {
    ChainResetAfterCommon = false;
    SendCommandCode(1);
  }
  if (ChainCommonAfterIo) {
    ChainCommonAfterIo = false;
    ConfirmLoadCommon(true);
  }
}

// Counts down in ticks: with a timeout of 3 and no answer, the third call reports the timeout. The
// answer is looked for before the count is lowered, so one that is there on the last tick still
// counts.
void Rtu_Module_Model::Timer1Timer() {
  auto answered = [&] { return conc::Legacy_Answer_Ready(Transfer_Channel, Transfer_Slot); };
  bool changed = false;
  if (Module_Read_Countdown > 0) {
    changed = true;
    if (Module_Read_Pending && answered()) {
      Module_Read_Pending = false;
      Module_Read_Countdown = 0;
      // 0 is complete, 1 means some word did not arrive, 2 that the module type does not fit the
      // kind. The buffers are read before ClearTransferRequest ends the transfer.
      const int result = ShowReceived();
      ClearTransferRequest(true);
      ShowMessage(result == 0 ? "OK" : Term(result == 1 ? 279 : 278));
    } else if (--Module_Read_Countdown == 0) {
      Module_Read_Pending = false;
      ClearTransferRequest(false);
      ShowMessage(Term(281));
    }
  }
  if (Module_Write_Countdown > 0) {
    changed = true;
    if (Module_Write_Pending && answered()) {
      // Must be false before ShowMessage, which may go on to ConfirmLoadCommon; that returns at
      // once while a transfer is pending.
      Module_Write_Pending = false;
      Module_Write_Countdown = 0;
      const bool echoed = WriteEchoed();
      ClearTransferRequest(true);
      ShowMessage(echoed ? "OK" : Term(280));
    } else if (--Module_Write_Countdown == 0) {
      Module_Write_Pending = false;
      ClearTransferRequest(false);
      ShowMessage(Term(281));
    }
  }
  // A load request with its answer: Yes starts the write, No ends the chain.
  auto answered_request = [&](bool& request, void (Rtu_Module_Model::*start)()) {
    if (!request || !(Load_Answer_Yes || Load_Answer_No)) return;
    changed = true;
    const bool yes = Load_Answer_Yes;
    request = Load_Answer_Yes = Load_Answer_No = false;
    if (yes) {
      (this->*start)();
    } else {
      ChainCommonAfterIo = ChainResetAfterCommon = false;
      Message.clear();
    }
  };
  // Stands after the countdown parts, so a common write requested by ShowMessage in this tick also
  // starts in this tick.
  answered_request(Load_Common_Request, &Rtu_Module_Model::StartWriteCommon);
  answered_request(Load_Io_Request, &Rtu_Module_Model::StartWriteIo);
  if (changed) Notify();
}

void Rtu_Module_Model::Cancel() {
  if (Module_Read_Countdown > 0 || Module_Write_Countdown > 0) {
    Message = Term(286);
    ClearTransferRequest(false);
  }
  ChainCommonAfterIo = ChainResetAfterCommon = false;
  Notify();
}

// Leaves the code in the controller slots instead of posting a transfer; codes outside 1 to 5 are
// ignored. The load chain ends with code 1.
void Rtu_Module_Model::SendCommandCode(int code) {
  ChainResetAfterCommon = false;
  if (code < 1 || code > 5) return;
  const std::optional<int32_t> number = ControllerNumber();
  if (!number || *number < 0) return Notify();
  // Every slot holding the number, on every channel: a module reached by
  // two lines is reset on both.
  for (int ch = 1; ch <= conc::Max_Channels; ++ch)
    for (int k = 1; k <= conc::Max_Controllers; ++k)
      if (conc::Channels[ch].Controllers[k].Number == static_cast<int16_t>(*number))
        conc::Channels[ch].Controllers[k].Command_Code = static_cast<uint8_t>(code);
  Notify();
}

void Rtu_Module_Model::Set_Progress(int percent) {
  Progress = std::clamp(percent, 0, 100);
  Notify();
}

// ---------------------------------------------------------------- what was read

int Rtu_Module_Model::ShowReceived() {
  // Decodes the received words into Texts and Controls with the transfer mutex held throughout. A
  // word without its flag leaves the old text in place and makes the result 1, but the words after
  // it are still shown.
  auto& lt = Legacy_Transfers();
  std::lock_guard lock(lt.Mutex);
  const auto& m = lt.Tables.Module_Parameter_Buffers;
  int result = 0;
  // Words 12 and 13 are passed over. Word 14 carries the module's type and version.
  for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15}) {
    if (!m.Common_Flags[static_cast<size_t>(k)]) {
      result = 1;
      continue;
    }
    Show_Common_Word(k, m.Common[static_cast<size_t>(k)], Texts.Common);
    if (k == 14) {
      const Module_Identity id = Decode_Module_Identity(m.Common[14]);
      Module_Type = id.Type;
      Module_Version = id.Version;
    }
  }
  ShowCommonTexts();
  // In Module_Kind order: analog 2, digital 1, control 3, combined 5, the same numbers
  // ShowCommonTexts gives to AI, DI, DO and CMB. On a mismatch the tables stay untouched, though
  // the common texts already show what came in.
  static constexpr int Expected_Type[] = {2, 1, 3, 5};
  if (Module_Type != Expected_Type[static_cast<int>(Kind)]) return 2;

  const conc::TModuleBlockLayout l = Module_Layout(Kind);
  auto show = [&](const auto& block, auto& rows, int count, int words, int offset, auto shower) {
    for (int r = 1; r <= count && r <= static_cast<int>(rows.size()); ++r) {
      auto& cells = rows[static_cast<size_t>(r - 1)];
      // The number shown can differ from the row: on a combined module the analog rows start at 5
      // and the digital rows at 11.
      cells[0] = std::to_string(r + offset);
      for (int w = 1; w <= words; ++w) {
        if (!block.Flags[static_cast<size_t>(r)][static_cast<size_t>(w)]) {
          result = 1;
          continue;
        }
        shower(w, block.Words[static_cast<size_t>(r)][static_cast<size_t>(w)], cells);
      }
    }
  };
  const char sep = Decimal_Separator;
  auto analog = [sep](int w, uint16_t v, Analog_Row& c) { Show_Analog_Word(w, v, c, sep); };
  const bool combined = Kind == Module_Kind::Combined;
  // A digital module of version 4 is shown with 20 rows of inputs and formulas instead of the
  // layout's count, so flags beyond row 20 do not affect the result.
  const int di_rows = Kind == Module_Kind::Digital && Module_Version == 4 ? 20 : l.DI_Rows;
  if (l.DO_Rows > 0) show(m.DO, Texts.Controls, l.DO_Rows, l.DO_Words, 0, Show_Control_Word);
  if (l.AI_Rows > 0) show(m.AI, Texts.Analog, l.AI_Rows, l.AI_Words, combined ? 4 : 0, analog);
  if (l.DI_Rows > 0) {
    show(m.DI, Texts.Digital, di_rows, l.DI_Words, combined ? 10 : 0, Show_Digital_Word);
    show(m.Formula, Texts.Formulas, di_rows, l.Formula_Words, combined ? 10 : 0, Show_Formula_Word);
  }
  ArrangeAnalogColumns();
  return result;
}

bool Rtu_Module_Model::WriteEchoed() const {
  // Checks the parts noted when the write was posted: their flags, cleared in Start_Transfer, must
  // be set again. For the common words, flags 1 to 8 decide.
  auto& lt = Legacy_Transfers();
  std::lock_guard lock(lt.Mutex);
  const auto& m = lt.Tables.Module_Parameter_Buffers;
  const conc::TModuleBlockLayout l = Module_Layout(Kind);
  auto all = [](const auto& block, int rows, int words) {
    for (int r = 1; r <= rows; ++r)
      for (int w = 1; w <= words; ++w)
        if (!block.Flags[static_cast<size_t>(r)][static_cast<size_t>(w)]) return false;
    return true;
  };
  if (write_common_)
    for (int k = 1; k <= 8; ++k)
      if (!m.Common_Flags[static_cast<size_t>(k)]) return false;
  if (write_ai_ && !all(m.AI, l.AI_Rows, l.AI_Words)) return false;
  if (write_di_ && !(all(m.DI, l.DI_Rows, l.DI_Words) && all(m.Formula, l.Formula_Rows, l.Formula_Words))) return false;
  if (write_do_ && !all(m.DO, l.DO_Rows, l.DO_Words)) return false;
  return true;
}

// ---------------------------------------------------------------- common controls

void Rtu_Module_Model::Common_Control_Changed() {
  // A change reported while ShowCommonTexts is filling the controls would copy a half-filled set
  // back over Texts.
  if (!SuppressCommonCopy) StoreCommonTexts();
}

void Rtu_Module_Model::StoreCommonTexts() {
  for (int k = 0; k <= 12; ++k)
    if (k != SP_BUFF_LEN) Texts.Common[static_cast<size_t>(k)] = Controls[static_cast<size_t>(k)];
  for (int box : {GPS_SHORT_TIME, GPS_DISAB_PROT_SYNC})
    Texts.Common[static_cast<size_t>(box)] = Box_Value(Controls[static_cast<size_t>(box)]).value_or(false) ? "-1" : "0";
}

void Rtu_Module_Model::ShowCommonTexts() {
  SuppressCommonCopy = true;
  for (int k = 0; k < Common_Text_Count; ++k)
    if (k != SP_BUFF_LEN) Controls[static_cast<size_t>(k)] = Texts.Common[static_cast<size_t>(k)];
  for (int box : {GPS_SHORT_TIME, GPS_DISAB_PROT_SYNC})
    Controls[static_cast<size_t>(box)] = Box_Value(Texts.Common[static_cast<size_t>(box)]).value_or(false) ? "-1" : "0";
  // In a text like "CMB 5" the name gives the type, used only while Module_Type is 0, and the
  // character after the blank gives the version. Without a blank the first character is tried. One
  // digit counts, so "AI 12" gives version 1; no digit there gives 0.
  const std::string& identity = Texts.Common[VER_NO];
  const size_t blank = identity.find(' ');
  if (Module_Type == 0 && blank != std::string::npos && blank >= 2) {
    const std::string name = identity.substr(0, blank);
    Module_Type = name == "DI" ? 1 : name == "AI" ? 2 : name == "DO" ? 3 : name == "CMB" ? 5 : 0;
  }
  const size_t at = blank == std::string::npos ? 0 : blank + 1;
  Module_Version = at < identity.size() && identity[at] >= '0' && identity[at] <= '9' ? identity[at] - '0' : 0;
  Placement = {};
  if (Module_Version == 5) {
    Placement.Handshake_Shown = Placement.Gps_Shown = Placement.Short_Gps_Shown = false;
    Placement.Contr_Addr_Shown = Placement.Asdu_Addr_Shown = false;
    Placement.Obj_Base_At_Contr_Addr = true;
    Placement.No_Sync_At_Asdu_Addr = true;
    if ((Kind == Module_Kind::Analog && Module_Type == 2) || (Kind == Module_Kind::Control && Module_Type == 3))
      Placement.No_Sync_Shown = false;
  }
  SuppressCommonCopy = false;
}

void Rtu_Module_Model::ArrangeAnalogColumns() {
  // Needs Module_Version, so it runs after ShowCommonTexts. Version 5 shows columns 0 to 5; other
  // versions show all but the time tag.
  for (int c = 0; c < Analog_Columns; ++c)
    Analog_Column_Shown[static_cast<size_t>(c)] = Module_Version == 5 ? c <= 5 : c != Analog_Time_Tag_Column;
}

// ---------------------------------------------------------------- cells

const std::vector<std::string_view>& Rtu_Module_Model::Pick_List(Module_Table table, int column) {
  switch (table) {
    case Module_Table::Analog:
      if (column == 1) return Pick_Lists::Analog_In_Use;
      if (column == 2) return Pick_Lists::Range;
      if (column == Analog_Time_Tag_Column) return Pick_Lists::Time_Tag;
      break;
    case Module_Table::Digital:
      if (column == 1) return Pick_Lists::Digital_In_Use;
      if (column == 2) return Pick_Lists::Digital_Type;
      if (column == 3) return Pick_Lists::Digital_Time_Tag;
      break;
    case Module_Table::Formulas:
      if (column >= 3 && column % 2 == 1) return Pick_Lists::Formula_Operator;
      break;
    case Module_Table::Controls:
      if (column == 1) return Pick_Lists::Control_In_Use;
      if (column == 2) return Pick_Lists::Direct_Execute;
      break;
  }
  return No_List;
}

// Makes a typed text storable instead of refusing it. A pick list cell must match an entry
// exactly, and a number that cannot be read becomes 0. "2.5" gives "2.50" in a scaled column,
// written with Decimal_Separator, and "2" in a whole one, as nearbyint by default rounds halves to
// even.
std::string Rtu_Module_Model::Validated_Cell(Module_Table table, int column, const std::string& text) const {
  const std::vector<std::string_view>& list = Pick_List(table, column);
  if (!list.empty()) {
    if (std::find(list.begin(), list.end(), text) != list.end()) return text;
    // The list's first entry; the formula operators fall back to "OR".
    return std::string(table == Module_Table::Formulas ? std::string_view("OR") : list.front());
  }
  const std::optional<double> v = platform::Parse_Decimal<double>(platform::Trim(text), ",.", true);
  if (Scaled_Column(table, column)) {
    char out[64];
    std::snprintf(out, sizeof out, "%.2f", v ? *v : 0.0);
    std::string s = out;
    if (Decimal_Separator != '.') std::replace(s.begin(), s.end(), '.', Decimal_Separator);
    return s;
  }
  double whole = v ? std::nearbyint(*v) : 0.0;
  whole = std::clamp(whole, -2147483648.0, 2147483647.0);
  return std::to_string(static_cast<int64_t>(whole));
}

void Rtu_Module_Model::End_Edit(Module_Table table, int row, int column, const std::string& text) {
  if (row < 1 || column < 1) return;  // the fixed cells
  const std::string value = Validated_Cell(table, column, text);
  // Grid rows count from 1 and stored rows from 0, while columns are the same in both. A position
  // outside the table is dropped without a message.
  auto put = [&](auto& rows) {
    if (row <= static_cast<int>(rows.size()) && column < static_cast<int>(rows[0].size()))
      rows[static_cast<size_t>(row - 1)][static_cast<size_t>(column)] = value;
  };
  switch (table) {
    case Module_Table::Analog:
      put(Texts.Analog);
      break;
    case Module_Table::Digital:
      put(Texts.Digital);
      break;
    case Module_Table::Formulas:
      put(Texts.Formulas);
      break;
    case Module_Table::Controls:
      put(Texts.Controls);
      break;
  }
  Notify();
}

// A row of type 1 or 3 takes the next row as its second, and a row taken that way starts no pair
// itself. Types 1, 1, 1, 0 in the first four rows mark rows 2 and 4. The last row has no next row
// to mark.
std::array<bool, conc::Module_DI_Rows> Rtu_Module_Model::Paired_Second_Rows() const {
  std::array<bool, conc::Module_DI_Rows> second{};
  for (size_t r = 0; r < second.size(); ++r) {
    if (second[r]) continue;
    const int type = platform::Parse_Int(Texts.Digital[r][2]);
    if ((type == 1 || type == 3) && r + 1 < second.size()) second[r + 1] = true;
  }
  return second;
}

// ---------------------------------------------------------------- db.csv

std::vector<std::string> Rtu_Module_Model::ExportCsv() const {
  // Takes the common texts from Controls, so the lines hold what the controls hold even if it was
  // not copied to Texts.
  Rtu_Module_Texts shown = Texts;
  for (int k = 0; k < Common_Text_Count; ++k)
    if (k != SP_BUFF_LEN) shown.Common[static_cast<size_t>(k)] = Controls[static_cast<size_t>(k)];
  return Export_Module_Csv(shown);
}

bool Rtu_Module_Model::SaveCsvFile(const std::filesystem::path& file) {
  Rtu_Module_Texts shown = Texts;
  for (int k = 0; k < Common_Text_Count; ++k)
    if (k != SP_BUFF_LEN) shown.Common[static_cast<size_t>(k)] = Controls[static_cast<size_t>(k)];
  std::string error;
  if (Save_Module_Csv(file, shown, Code_Page, error)) return true;
  Message = error;
  Notify();
  return false;
}

// A file without the RTU module mark leaves Message as it was, while a refused one puts its error
// there; neither changes Texts.
bool Rtu_Module_Model::LoadCsvFile(const std::filesystem::path& file) {
  const Csv_Import_Result r = Load_Module_Csv(file, Texts, Code_Page);
  if (r.Status != Csv_Import_Status::Applied) {
    if (r.Status == Csv_Import_Status::Refused) Message = r.Error;
    Notify();
    return false;
  }
  ShowCommonTexts();
  ArrangeAnalogColumns();
  Notify();
  return true;
}

// The file in the start folder wins. The shared one is tried when that one does not exist, not
// when it was refused; with neither, the texts stay.
void Rtu_Module_Model::ImportFile() {
  const std::filesystem::path own = Start_Folder / "db.csv";
  const std::filesystem::path shared = platform::Map_Windows_Path("C:\\Svx_contr_config\\db.csv");
  std::error_code ec;
  if (std::filesystem::exists(own, ec))
    LoadCsvFile(own);
  else if (std::filesystem::exists(shared, ec))
    LoadCsvFile(shared);
}

// Picks the file ImportFile would read; when neither exists, the save goes to the start folder.
void Rtu_Module_Model::ExportFile() {
  const std::filesystem::path own = Start_Folder / "db.csv";
  const std::filesystem::path shared = platform::Map_Windows_Path("C:\\Svx_contr_config\\db.csv");
  std::error_code ec;
  if (!std::filesystem::exists(own, ec) && std::filesystem::exists(shared, ec))
    SaveCsvFile(shared);
  else
    SaveCsvFile(own);
}

// Each showing reads db.csv again over the current texts and drops a chain still armed from
// before.
void Rtu_Module_Model::FormShow() {
  PageControlChange(Active_Page);
  ImportFile();
  ChainCommonAfterIo = ChainResetAfterCommon = false;
  Notify();
}

}  // namespace legacy
