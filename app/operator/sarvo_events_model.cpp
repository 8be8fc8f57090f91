/*
 * Turns a day's events file into grid rows and, on request, a CSV file. Activation, the open
 * button, sorting and export all end in Load_Event_File, which reads the bound file from disk
 * again each time, decodes its records, looks up the controller and object of each and replaces
 * the rows. Sorting and exporting pass no file name, so they depend on an earlier open having set
 * bound_. Both dialogs go through Run_Dialog, which tells the guard when they open and close so
 * that the returning focus does not offer another one.
 */
#include "app/operator/sarvo_events_model.h"

#include <algorithm>

#include "app/concentrator_program.h"
#include "concentrator/config/captions_file.h"
#include "concentrator/image/object_index.h"
#include "concentrator/outputs/event_files.h"
#include "concentrator/settings/settings.h"
#include "platform/code_page.h"
#include "platform/csv_line.h"
#include "platform/file_io.h"
#include "platform/text_helpers.h"

namespace conc {

namespace fs = std::filesystem;

namespace {

const char* const Sarvo_Event_Headers[] = {"Kontr.", "Link.a.", "Jrk.nr.", "Kuupäev",
                                                               "Kellaaeg", "Sündmus", "Objekt"};

// The number follows the first text directly, so any gap between them has to be part of the
// message text; two spaces separate it from the on/off word.
std::string Event_Words(int kind_text, int number, int on_off_text) {
  return Message_Texts[static_cast<size_t>(kind_text)] + std::to_string(number) + "  " +
         Message_Texts[static_cast<size_t>(on_off_text)];
}

// Indices of the words in Message_Texts.
constexpr int Word_TS = 6, Word_TJ = 7, Word_On = 8, Word_Off = 9, Word_Power_Back = 10, Word_Power_Lost = 11,
              Word_Reset = 12;

}  // namespace

// Codes that no range below returns fall through to the switch, so 192 to 194 mean the same in
// both tables. Anything left gives "XXX", the mark Cell_Utf8 tests for.
TSarvoEventText Sarvo_Event_Text(uint8_t code, uint8_t variant) {
  const int c = code;
  if (variant == 7) {
    // The second table has 72 points numbered from 1: codes 0 to 71 are "on", 72 to 143 "off".
    // Code 72 gives 72 - 71 = point 1, code 143 gives point 72.
    if (c <= 71) return {Event_Words(Word_TS, c + 1, Word_On), 20, c + 1};
    if (c <= 143) return {Event_Words(Word_TS, c - 71, Word_Off), 20, c - 71};
  } else {
    // Here there are 32 indication points: code 32 gives 32 - 31 = point 1 switched off, code 63
    // point 32.
    if (c <= 31) return {Event_Words(Word_TS, c + 1, Word_On), 20, c + 1};
    if (c <= 63) return {Event_Words(Word_TS, c - 31, Word_Off), 20, c - 31};
    // Command points count from 0, unlike indications: code 65 is point 0 and 82 is point 17, then
    // 83 starts again at 0 for "off". Code 64 belongs to no range and ends as "XXX".
    if (c >= 65 && c <= 82) return {Event_Words(Word_TJ, c - 65, Word_On), 30, c - 65};
    if (c >= 83 && c <= 100) return {Event_Words(Word_TJ, c - 83, Word_Off), 30, c - 83};
  }
  switch (c) {
    case 192: return {Message_Texts[Word_Power_Back], 0, 0};
    case 193: return {Message_Texts[Word_Power_Lost], 0, 0};
    case 194: return {Message_Texts[Word_Reset], 0, 0};
    default: return {"XXX", 0, 0};
  }
}

// ------------------------------------------------------------ the finder

TEventObjectFinder::TEventObjectFinder() {
  // Channels and slots are indexed from 1. Several controllers may share a retransmission address,
  // so each address keeps a list.
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      controllers_[ctl.Retr_Addr].push_back(ctl.Number);
    }
  }
}

// The first controller with a matching object wins. If controllers 4 and 9 share the address and
// neither has a match, the answer is 9, the last one tried, with an empty name.
TEventObjectFinder::Result TEventObjectFinder::Find_Event_Object(uint16_t address, int kind, int point) const {
  Result result;
  // Without objects, or for an unknown address, the controller stays 0 as well.
  if (Object_Count == 0) return result;
  const auto it = controllers_.find(address);
  if (it == controllers_.end()) return result;
  for (const int16_t number : it->second) {
    // The controller's number is the answer even when none of its objects
    // matches.
    result.Controller = number;
    // The objects at this source in array order, as a scan from the first
    // object meets them; the family is the type's tens.
    for (const int32_t n : Find_Objects_At_Source(number, point, scratch_)) {
      const TObjectRec& o = Object_At(n);
      // Integer division compares families: kind 20 accepts types 20 to 29, kind 30 accepts 30 to
      // 39.
      if (Code(o.Object_Type) / 10 == kind / 10) {
        result.Name = o.Name.str();
        return result;
      }
    }
  }
  return result;
}

// Asking has a side effect: the returning mark is used up by the first call, so call this once per
// activation. The activation after that offers the dialog again.
bool TOwnDialogGuard::Offer_On_Activation() {
  if (running_) return false;
  if (returning_) {
    returning_ = false;
    return false;
  }
  return true;
}

// ------------------------------------------------------------- the model

const int TSarvoEventsModel::Column_Widths[Column_Count] = {32, 37, 35, 52, 69, 90, 188};

TSarvoEventsModel::TSarvoEventsModel(TWindowServices services, QObject* parent)
    : TGridModel(Sarvo_Event_Headers, -1, parent), services_(services), open_folder_(Data_Path()) {}

int TSarvoEventsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// The grid and the export both take their text from here, so a change of format reaches both.
std::string TSarvoEventsModel::Cell_Utf8(int r, int column) const {
  if (r < 0 || r >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(r)];
  const TSarvoEventRec& e = row.Entry.Event;
  // Date and time stay blank for an unknown code, while its other columns are still filled.
  const auto known = [&e] { return Sarvo_Event_Text(e.Code, e.Spare2).Text != "XXX"; };
  switch (column) {
    case Col_Controller: return std::to_string(row.Controller);
    case Col_Address: return std::to_string(row.Entry.Address);
    case Col_Sequence: return std::to_string(e.Sequence);
    case Col_Date: return known() ? platform::BCD_To_Text(e.Day) + "." + platform::BCD_To_Text(e.Month) + "." + platform::BCD_To_Text(e.Year) : "";
    // The single millisecond digit is appended to the hundredths: 78 and 9 read as ".789".
    case Col_Time:
      return known() ? platform::BCD_To_Text(e.Hour) + ":" + platform::BCD_To_Text(e.Minute) + ":" + platform::BCD_To_Text(e.Second) + "." +
                           platform::BCD_To_Text(e.Hundredths) + std::to_string(platform::BCD_To_Byte(e.Ms_Digit))
                     : "";
    case Col_Event: return Sarvo_Event_Text(e.Code, e.Spare2).Text;
    case Col_Object: return row.Object;
    default: return {};
  }
}

std::optional<fs::path> TSarvoEventsModel::Run_Dialog(bool save) {
  if (!services_.Prompts) return std::nullopt;
  const std::string day = platform::SystemTime_To_Text(Local_Time());
  guard_.Dialog_Opened();
  std::optional<fs::path> chosen;
  if (save)
    chosen = services_.Prompts->Choose_File_To_Save(
        {fs::path(platform::Map_Windows_Path("C:\\G_Data")), "*.csv", "evn_" + day + ".csv", "csv", ""});
  else
    chosen = services_.Prompts->Choose_File_To_Open({open_folder_, "*.ev?", day + ".evn", "", ""});
  // Must follow every Dialog_Opened, a cancelled dialog included, or the guard would refuse all
  // later activations. Without a focus query the window counts as not yet active, so the next
  // activation is taken for the return.
  guard_.Dialog_Closed(window_active_ && window_active_());
  return chosen;
}

// Cancelling the dialog leaves the old rows on show, but Sort_Clicked does nothing until a load
// has read a file.
void TSarvoEventsModel::FormActivate() {
  file_open_ = false;
  services_.Program.Operator_Idle_Minutes = 0;
  if (const auto chosen = Run_Dialog(false)) Open_Chosen(*chosen);
}

void TSarvoEventsModel::Open_Clicked() {
  if (!visible_) return;
  if (const auto chosen = Run_Dialog(false)) Open_Chosen(*chosen);
}

void TSarvoEventsModel::Open_Chosen(const fs::path& file) {
  Load_Event_File(file, std::nullopt, 1);
  order_ = 0;
  sort_caption_ = QStringLiteral("Sort by contr. no.");
}

// The caption names the order the next click will give, not the one just loaded.
void TSarvoEventsModel::Sort_Clicked() {
  if (!file_open_) return;
  order_ = order_ == 1 ? 2 : 1;
  Load_Event_File(std::nullopt, std::nullopt, order_);
  sort_caption_ = order_ == 1 ? QStringLiteral("Sort by arrival") : QStringLiteral("Sort by contr. no.");
}

// The same load refills the grid, so grid and file both come out grouped by address.
void TSarvoEventsModel::Export_Clicked() {
  if (!visible_) return;
  if (const auto chosen = Run_Dialog(true)) Load_Event_File(std::nullopt, *chosen, 1);
}

bool TSarvoEventsModel::Load_Event_File(const std::optional<fs::path>& events, const std::optional<fs::path>& csv,
                                        int order) {
  // The export is built whole and written at the end, so a failure never
  // leaves half a file.
  std::string text;
  // Takes a function from column to text, which lets the heading and the data rows share one
  // format. Each cell, the last included, is followed by "; ".
  const auto add_line = [&text](const auto& cell_of) {
    for (int c = 0; c < Column_Count; ++c) text += platform::Csv_Cell(cell_of(c), platform::TCsvCellMode::Quote) + "; ";
    text += "\r\n";
  };
  // Added before anything is read, so an events file without records still exports its heading
  // line.
  if (csv) add_line([](int c) { return std::string(Sarvo_Event_Headers[c]); });

  // The new name is bound before the read, so it stays bound even when the read fails.
  if (events) {
    file_open_ = false;
    bound_ = *events;
  }
  std::optional<std::vector<uint8_t>> bytes;
  if (!bound_.empty()) bytes = platform::Read_File_Bytes(bound_);
  if (bytes) {
    file_open_ = true;
    // A part record at the end is not read.
    std::vector<TSarvoEventLogEntry> records = Decode_Event_Records(*bytes);
    // The sort has to be stable to keep file order within an address: addresses 5, 2, 5, 2 come
    // out as records 2, 4, 1, 3.
    if (order == 1)
      std::stable_sort(records.begin(), records.end(),
                       [](const TSarvoEventLogEntry& a, const TSarvoEventLogEntry& b) { return a.Address < b.Address; });
    if (!records.empty()) {
      const TEventObjectFinder finder;
      // Every change to rows_ lies between the begin and end of the reset, as Qt requires of a
      // model whose rows are replaced.
      beginResetModel();
      rows_.clear();
      rows_.reserve(records.size());
      for (const TSarvoEventLogEntry& entry : records) {
        const TSarvoEventText event = Sarvo_Event_Text(entry.Event.Code, entry.Event.Spare2);
        TEventObjectFinder::Result found = finder.Find_Event_Object(entry.Address, event.Kind, event.Point);
        rows_.push_back({entry, found.Controller, std::move(found.Name)});
        // The row must already be in rows_, because Cell_Utf8 reads it back by index.
        if (csv) add_line([this](int c) { return Cell_Utf8(static_cast<int>(rows_.size()) - 1, c); });
      }
      endResetModel();
      current_row_ = static_cast<int>(rows_.size()) - 1;
    }
  }
  if (!csv) return bytes.has_value();

  // 1257 is the Windows Baltic code page, 1252 the Western one. If the conversion gives no result,
  // the UTF-8 text is written as it is.
  const uint16_t code_page = Get_Font_Charset() == 186 ? 1257 : 1252;
  const std::string encoded =
      platform::Utf8_To_Code_Page(text, code_page, platform::TUnmappable::Question_Mark).value_or(text);
  std::string error;
  if (!platform::Write_File_Atomically(*csv, encoded, &error)) {
    if (services_.Prompts) services_.Prompts->Show_Message("Cannot write the file " + csv->string() + ": " + error);
    return false;
  }
  // Even with the CSV written, the result is false when the events file could not be read.
  return bytes.has_value();
}

}  // namespace conc
