/*
 * Lists the points of the Sarvo controllers and keeps their values current. The timer and the
 * activation both go through Refill_Check, which rebuilds the rows when a refill is requested and
 * the program's threads are running; while the window is visible, the timer then copies values
 * from the shared Sarvo arrays into the rows. Cell_Text reads only these copies, so painting takes
 * no lock. Append_Rows marks rows that lie outside the image, and update_object_values relies on
 * that mark before it indexes the arrays.
 */
#include "app/operator/sarvo_objects_model.h"

#include <algorithm>
#include <mutex>

#include "app/concentrator_program.h"
#include "app/operator/cell_texts.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/log_files.h"
#include "platform/text_helpers.h"

namespace conc {

namespace {

// Rows read per hold of Sarvo_Mutex.
constexpr size_t Sarvo_Lock_Chunk = 256;

const char* const Sarvo_Object_Headers[] = {"Kontr.", "Kontr. aadr.", "Retr. aadr.",
                                                                "Tüüp", "Sisend", "Väärtus"};

const char* Kind_Text(TSarvoObjectsModel::Kind kind) {
  switch (kind) {
    case TSarvoObjectsModel::Kind::BI: return "BI";
    case TSarvoObjectsModel::Kind::BI_Inverted: return "BI.";
    case TSarvoObjectsModel::Kind::AI: return "AI";
    case TSarvoObjectsModel::Kind::II: return "II";
    case TSarvoObjectsModel::Kind::CE: return "CE";
  }
  // Reached only with a value outside the enumeration. The switch has no default, so a compiler
  // can warn when a new kind is not handled.
  return "";
}

// How many points of a kind the Sarvo image holds per address.
int Image_Points(TSarvoObjectsModel::Kind kind) {
  switch (kind) {
    case TSarvoObjectsModel::Kind::BI:
    case TSarvoObjectsModel::Kind::BI_Inverted: return Sarvo_Status_Bytes;
    case TSarvoObjectsModel::Kind::AI: return Sarvo_AI_Count;
    case TSarvoObjectsModel::Kind::II: return Sarvo_II_Count;
    case TSarvoObjectsModel::Kind::CE: return Sarvo_CE_Count;
  }
  // With no points, a row of such a kind would count as outside the image.
  return 0;
}

// The Sarvo channel and controller a Kontr row names: the first in-use
// channel of that number with the Sarvo protocol, and in it the first
// in-use slot of that controller number.
const TControllerRec* Find_Sarvo_Controller(int32_t channel, int32_t controller) {
  // The pointer returned leads into Channels itself, not to a copy, so later reads see the live
  // controller record.
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use || ch.Number != channel || ch.Protocol != TChannelProtocol::Sarvo) continue;
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (ctl.In_Use && ctl.Number == controller) return &ctl;
    }
    // The search ends with the first matching channel, even if a later one of the same number has
    // the controller.
    return nullptr;
  }
  return nullptr;
}

}  // namespace

const int TSarvoObjectsModel::Column_Widths[Column_Count] = {31, 58, 56, 29, 38, 45};

TSarvoObjectsModel::TSarvoObjectsModel(TWindowServices services, QObject* parent)
    : TGridModel(Sarvo_Object_Headers, -1, parent), services_(services) {}

int TSarvoObjectsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString TSarvoObjectsModel::Cell_Text(int r, int column) const {
  if (r < 0 || r >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(r)];
  switch (column) {
    case Col_Controller: return QString::number(row.Controller);
    case Col_Link_Addr: return QString::number(row.Link_Addr);
    case Col_Retr_Addr: return QString::number(row.Retr_Addr);
    case Col_Kind: return QString::fromLatin1(Kind_Text(row.Point_Kind));
    case Col_Point: return QString::number(row.Point);
    case Col_Value:
      // Order matters: an outside row never receives a value, so testing Has_Value first would
      // show it blank instead of "?".
      if (row.Outside) return QStringLiteral("?");
      if (!row.Has_Value) return QStringLiteral(" ");
      switch (row.Point_Kind) {
        case Kind::BI: return QString::fromStdString(platform::Byte_To_Hex_Str(static_cast<uint8_t>(row.Value)) + "  H");
        case Kind::BI_Inverted:
          // The complement is cut back to one byte: 0F shows as "F0  H". The stored value stays as
          // read.
          return QString::fromStdString(platform::Byte_To_Hex_Str(static_cast<uint8_t>(~row.Value)) + "  H");
        default: return QString::number(row.Value);
      }
    default: return {};
  }
}

// The refill comes before the visibility test, so a hidden window keeps its rows up to date, and
// before the value update, so new rows get values in the same tick.
void TSarvoObjectsModel::Timer1Timer() {
  Refill_Check();
  if (!visible_) return;
  const platform::TSystemTime now = Local_Time();
  date_label_ = QString::fromStdString(Date_Label_Text(now));
  time_label_ = QString::fromStdString(Time_Label_Text(now));
  update_object_values();
}

void TSarvoObjectsModel::FormActivate() {
  services_.Program.Operator_Idle_Minutes = 0;
  Refill_Check();
}

// The request is cleared only once the threads run, so an early one waits for a later tick.
// Clearing it before the rebuild keeps a request made during the rebuild for the next check.
void TSarvoObjectsModel::Refill_Check() {
  TConcentratorProgram& program = services_.Program;
  if (!program.Sarvo_Objects_Refill || !program.Threads().All_Threads_Running()) return;
  program.Sarvo_Objects_Refill = 0;
  init_object_grid();
}

// Points count from 1, and a count of zero or less adds no rows.
void TSarvoObjectsModel::Append_Rows(const TControllerRec& ctl, Kind kind, int count) {
  const bool address_outside = ctl.Retr_Addr < 1 || ctl.Retr_Addr > Sarvo_Address_Count;
  for (int n = 1; n <= count; ++n) {
    Row row;
    row.Controller = ctl.Number;
    row.Link_Addr = ctl.Link_Addr;
    row.Retr_Addr = ctl.Retr_Addr;
    row.Point_Kind = kind;
    row.Point = n;
    row.Outside = address_outside || n > Image_Points(kind);
    // The counter goes up for outside rows only, and its old value 0 picks out the first of them
    // for the log.
    if (row.Outside && outside_rows_++ == 0)
      first_outside_ = "controller " + std::to_string(ctl.Number) + ", RETR_AADR " + std::to_string(ctl.Retr_Addr) +
                       ", " + Kind_Text(kind) + " " + std::to_string(n);
    rows_.push_back(row);
  }
}

void TSarvoObjectsModel::init_object_grid() {
  beginResetModel();
  rows_.clear();
  // Has to be zero before rows are appended, or first_outside_ would keep the text of an earlier
  // rebuild.
  outside_rows_ = 0;
  // A copy of its own, read only: the table editor's Kontr, open for
  // editing perhaps, is left alone.
  const auto kontr = Open_Configuration_Table("Kontr");
  // If the table cannot be opened, the grid is left empty and the reset is still completed below.
  if (kontr) {
    const int channel_col = kontr->Column("KANAL");
    const int controller_col = kontr->Column("KONTR");
    // A negative column index ends the loop before the first row.
    for (int r = 0; r < kontr->Row_Count() && channel_col >= 0 && controller_col >= 0; ++r) {
      const TControllerRec* ctl = Find_Sarvo_Controller(kontr->Integer(r, channel_col).value_or(0),
                                                        kontr->Integer(r, controller_col).value_or(0));
      if (!ctl) continue;
      // The block lengths count 3 bytes of overhead; a length below 3
      // gives no rows (signed arithmetic, truncating toward zero).
      const int t = ctl->Prot_Ver.load();
      // A block length of 11 gives 8 binary rows.
      const int bi = ctl->Sarvo_BI_Length.load() - 3;
      const int ai = ctl->Sarvo_AI_Length.load() - 3;
      const int ii = ctl->Sarvo_II_Length.load() - 3;
      const int ce = ctl->Sarvo_CE_Length.load() - 3;
      Append_Rows(*ctl, t < 80 ? Kind::BI : Kind::BI_Inverted, bi);
      // How the analog block is counted depends on the type. With an AI length of 19, ai is 16:
      // type 3 gives 16 rows, type 6 gives 8, type 80 with 2 blocks gives 32, and types 88 and 98
      // give none.
      int analog = 0;
      if (t >= 2 && t <= 5)
        analog = ai;
      else if (t == 6)
        analog = ai / 2;
      else if (t != 88 && t != 98)
        analog = ai * ctl->Sarvo_AI_Blocks.load();
      Append_Rows(*ctl, Kind::AI, analog);
      // Each total takes 4 bytes and each CE value 2: a length of 19 leaves 16 bytes, which makes
      // 4 totals or 8 CE values.
      if (t < 80) Append_Rows(*ctl, Kind::II, ii / 4);
      if (t != 88 && t != 98) Append_Rows(*ctl, Kind::CE, ce / 2);
    }
  }
  endResetModel();
  // One line per rebuild, however many rows are outside.
  if (outside_rows_ > 0)
    WriteLog("Sarvo objects: " + std::to_string(outside_rows_) +
             " rows lie outside the Sarvo image and show \"?\", the first: " + first_outside_);
}

void TSarvoObjectsModel::update_object_values() {
  // The lock is released after each chunk so that other users of the image can get in: 600 rows
  // take holds of 256, 256 and 88. Values in different chunks may therefore come from different
  // moments.
  for (size_t first = 0; first < rows_.size(); first += Sarvo_Lock_Chunk) {
    const size_t last = std::min(rows_.size(), first + Sarvo_Lock_Chunk);
    std::lock_guard lock(Sarvo_Mutex);
    for (size_t i = first; i < last; ++i) {
      Row& row = rows_[i];
      // This keeps both indices below within the bounds that Append_Rows checked.
      if (row.Outside) continue;
      const auto a = static_cast<size_t>(row.Retr_Addr);
      const auto n = static_cast<size_t>(row.Point);
      switch (row.Point_Kind) {
        case Kind::BI:
        // The status bytes are indexed from 0, so point 1 is element 0; the other arrays are
        // indexed by the point number itself.
        case Kind::BI_Inverted: row.Value = Sarvo_Status_Bits[a][n - 1]; break;
        case Kind::AI: row.Value = Sarvo_AI_Values[a][n]; break;
        case Kind::II: row.Value = Sarvo_II_Values[a][n]; break;
        case Kind::CE: row.Value = Sarvo_CE_Values[a][n]; break;
      }
      row.Has_Value = true;
    }
  }
  // Runs after the last lock is released, so the views repaint without holding up the image.
  Columns_Changed(Col_Value, Col_Value);
}

}  // namespace conc
