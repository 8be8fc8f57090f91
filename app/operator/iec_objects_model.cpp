#include "app/operator/iec_objects_model.h"

#include <algorithm>

#include "app/concentrator_program.h"
#include "app/operator/cell_texts.h"
#include "concentrator/config/object_table.h"
#include "concentrator/image/image_building_blocks.h"

namespace conc {

namespace {

// Objects copied per hold of Image_Mutex: a store of a channel thread
// waits at most for this many objects to be looked at.
constexpr int32_t Iec_Lock_Chunk = 32;

const char* const Iec_Object_Headers[] = {
    "ID", "Tüüp", "AT k.", "AT obj.", "ÜT k.", "ÜT obj.", "Nimi", "IEC tüüp", "Väärtus", "Staat.", "Aeg", "Muutusi",
    "Muutuste nullimine"};

// Types whose row is checked against the object before its value is
// shown; 0, B_PS and BI_ACK always pass, every other type fails.
bool Checked_Type(uint8_t t) {
  return t == 10 || t == 11 || (t >= 20 && t <= 29) || (t >= 31 && t <= 35) || t == 60 || t == 80 || t == 81 ||
         t == 82 || t == 86 || t == 100;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

const int TIecObjectsModel::Column_Widths[Column_Count] = {48, 52, 28, 36, 38, 36, 112, 45, 52, 34, 119, 48, 107};

TIecObjectsModel::TIecObjectsModel(TWindowServices services, QObject* parent)
    : TGridModel(Iec_Object_Headers, Col_Reset, parent), services_(services) {}

int TIecObjectsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

bool TIecObjectsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != Col_Reset || index.row() < 0 ||
      index.row() >= static_cast<int>(rows_.size()))
    return false;
  Row& row = rows_[static_cast<size_t>(index.row())];
  marked_ -= Marked(row) ? 1 : 0;
  row.Reset_Text = value.toString();
  row.Reset_Edited = true;
  marked_ += Marked(row) ? 1 : 0;
  emit dataChanged(index, index);
  return true;
}

QString TIecObjectsModel::Cell_Text(int r, int column) const {
  if (r < 0 || r >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(r)];
  const bool value_shown = row.Has_Value;
  switch (column) {
    case Col_Id: return QString::number(row.Id);
    case Col_Type: return Text(Object_Type_Name(row.Type, row.Ai_Clr));
    case Col_Source_Controller: return QString::number(row.Source_Controller);
    case Col_Source_Address: return QString::number(row.Source_Address);
    case Col_Upper_Controller: return QString::number(row.Upper_Controller);
    case Col_Upper_Address: return QString::number(row.Upper_Address);
    case Col_Name: return row.Error ? QStringLiteral("Error") : row.Name;
    case Col_Iec_Type: return value_shown ? QString::number(row.Value_Type) : QStringLiteral(" ");
    case Col_Value:
      return value_shown ? Text(Object_Value_Text(row.Type, row.Value, services_.Decimal_Separator))
                         : QStringLiteral(" ");
    case Col_Quality: return value_shown ? QString::number(row.Quality) : QStringLiteral(" ");
    case Col_Time: return value_shown ? Text(Time_Tag_Text(row.Time)) : QStringLiteral(" ");
    case Col_Changes: return QString::number(row.Change_Count);
    case Col_Reset: return row.Reset_Edited ? row.Reset_Text : Text(Date_Time_Text(row.Zero_Time));
    default: return {};
  }
}

void TIecObjectsModel::Timer1Timer() {
  Rebuild_Check();
  if (!visible_) return;
  const platform::TSystemTime now = Local_Time();
  date_label_ = Text(Date_Label_Text(now));
  time_label_ = Text(Time_Label_Text(now));
  Refresh();
}

void TIecObjectsModel::FormActivate() {
  services_.Program.Operator_Idle_Minutes = 0;
  Rebuild_Check();
}

void TIecObjectsModel::Rebuild_Check() {
  TConcentratorProgram& program = services_.Program;
  if (!program.Iec_Objects_Refill || !program.Threads().All_Threads_Running()) return;
  program.Iec_Objects_Refill = 0;
  Fill();
}

void TIecObjectsModel::Fill() {
  beginResetModel();
  const int32_t count = std::max<int32_t>(Object_Count, 0);
  rows_.assign(static_cast<size_t>(count), Row{});
  marked_ = 0;
  // The counts and reset times change at run time: copied under the lock,
  // a chunk at a time; the configuration fields are the GUI thread's own.
  int32_t counts[Iec_Lock_Chunk];
  double zero_times[Iec_Lock_Chunk];
  for (int32_t first = 1; first <= count; first += Iec_Lock_Chunk) {
    const int32_t last = std::min(count, first + Iec_Lock_Chunk - 1);
    {
      const ImageLock lock = Lock_Image();
      for (int32_t n = first; n <= last; ++n) {
        counts[n - first] = Object_At(n).Change_Count;
        zero_times[n - first] = Object_At(n).Zero_Time;
      }
    }
    for (int32_t n = first; n <= last; ++n) {
      const TObjectRec& o = Object_At(n);
      if (o.Index < 1 || o.Index > count) continue;  // no row of its own
      Row& row = rows_[static_cast<size_t>(o.Index - 1)];
      row.Id = o.Id;
      row.Type = o.Object_Type;
      row.Ai_Clr = o.Ai_Clr != 0;
      row.Source_Controller = o.Source_Controller;
      row.Source_Address = o.Source_Address;
      row.Upper_Controller = o.Upper_Controllers[1];
      row.Upper_Address = o.Upper_Address;
      row.Name = QString::fromStdString(o.Name.str());
      if (o.Inversion) row.Name.prepend(QChar(0xA4));
      row.Change_Count = counts[n - first];
      row.Zero_Time = zero_times[n - first];
    }
  }
  endResetModel();
}

bool TIecObjectsModel::Row_Belongs_To(const Row& row, const TObjectRec& o) const {
  const uint8_t t = Code(o.Object_Type);
  if (t == 0 || o.Object_Type == TObjectType::B_PS || o.Object_Type == TObjectType::BI_ACK) return true;
  if (!Checked_Type(t)) return false;
  // The row's type text names the object's type ("AI" or "AI_CLR" for
  // AI), and its upper controller and address are the object's.
  return row.Type == o.Object_Type && row.Upper_Controller == o.Upper_Controllers[1] &&
         row.Upper_Address == o.Upper_Address;
}

void TIecObjectsModel::Refresh() {
  changed_.clear();
  const int32_t count = Object_Count;
  for (int32_t first = 1; first <= count; first += Iec_Lock_Chunk) {
    const int32_t last = std::min(count, first + Iec_Lock_Chunk - 1);
    const ImageLock lock = Lock_Image();
    for (int32_t n = first; n <= last; ++n) {
      if (!Take_Changed_Flag(lock, n)) continue;
      const TObjectRec& o = Object_At(n);
      const size_t s = o.Slot >= 1 && o.Slot <= Value_Slots ? o.Slot : 1;
      changed_.push_back({n, o.Value_Type, o.Slot_Quality[s], o.Times[s], o.Values[s], o.Change_Count});
    }
  }
  // The lock is released: the rows are written from the copies.
  int first_row = static_cast<int>(rows_.size()), last_row = -1;
  for (const Changed_Object& c : changed_) {
    const TObjectRec& o = Object_At(c.Position);
    // A reloaded image may name rows the window has not built yet.
    if (o.Index < 1 || o.Index > static_cast<int32_t>(rows_.size())) continue;
    Row& row = rows_[static_cast<size_t>(o.Index - 1)];
    if (!Row_Belongs_To(row, o)) {
      row.Error = true;
    } else {
      row.Has_Value = true;
      row.Value_Type = c.Value_Type;
      row.Value = c.Value;
      row.Quality = c.Quality;
      row.Time = c.Time;
      row.Change_Count = c.Change_Count;
    }
    first_row = std::min(first_row, o.Index - 1);
    last_row = std::max(last_row, o.Index - 1);
  }
  // One notice for the span of changed rows: the view repaints what of it
  // is on the screen once, however many rows changed.
  if (last_row >= 0) emit dataChanged(index(first_row, Col_Name), index(last_row, Col_Changes));
}

void TIecObjectsModel::Control_op_at_row(int r) {
  if (r < 0 || r >= static_cast<int>(rows_.size())) return;
  const QString prefix = Cell_Text(r, Col_Type).toLower().left(2);
  if (prefix != QLatin1String("bo") && prefix != QLatin1String("bi") && prefix != QLatin1String("ao")) return;
  // Id, name and type all come from the row the command is for.
  if (services_.Editors)
    services_.Editors->Show_Control_Window(Cell_Text(r, Col_Id).toStdString(), Cell_Text(r, Col_Name).toStdString(),
                                           prefix == QLatin1String("bi") ? TControlColour::Blue : TControlColour::Red);
}

void TIecObjectsModel::Set_Visible(bool visible) {
  visible_ = visible;
  if (!visible) Hide_Control_Window();
}

void TIecObjectsModel::Hide_Control_Window() {
  if (services_.Editors) services_.Editors->Hide_Control_Window();
}

void TIecObjectsModel::Mark_All_For_Reset() {
  if (services_.Editors) services_.Editors->Hide_Object_Editor();
  for (Row& row : rows_) {
    row.Reset_Text = QStringLiteral("0");
    row.Reset_Edited = true;
  }
  marked_ = static_cast<int>(rows_.size());
  Columns_Changed(Col_Reset, Col_Reset);
}

void TIecObjectsModel::Launch_Changes() {
  TConcentratorProgram& program = services_.Program;
  program.Run_Guarded([&program] { program.Activate_Changes(); });
}

void TIecObjectsModel::Zero_Change_Counters() {
  if (!visible_ || marked_ == 0) return;
  // The editor holds the table: the marks wait until it lets go.
  if (Object_Table_Open) return;
  const auto rows = static_cast<int32_t>(rows_.size());
  const std::vector<TChangeCounterReset> done = conc::Zero_Change_Counters(
      [this, rows](int32_t index) { return index >= 1 && index <= rows && Marked(rows_[static_cast<size_t>(index - 1)]); });
  for (const TChangeCounterReset& r : done) {
    Row& row = rows_[static_cast<size_t>(r.Index - 1)];
    row.Change_Count = 0;
    row.Zero_Time = r.Zero_Time;
  }
  // A mark is served once: a row the table could not take (logged) shows
  // its old reset time again instead of being tried, and logged, every
  // second.
  int first_row = rows, last_row = -1;
  for (int32_t r = 0; r < rows; ++r) {
    Row& row = rows_[static_cast<size_t>(r)];
    if (!Marked(row)) continue;
    row.Reset_Edited = false;
    row.Reset_Text.clear();
    first_row = std::min(first_row, r);
    last_row = std::max(last_row, r);
  }
  marked_ = 0;
  if (last_row >= 0) emit dataChanged(index(first_row, Col_Changes), index(last_row, Col_Reset));
}

void Connect_Change_Counter_Reset(TConcentratorProgram& program, std::weak_ptr<TIecObjectsModel> model) {
  program.Services().Zero_Change_Counters = [model = std::move(model)] {
    if (const auto m = model.lock()) m->Zero_Change_Counters();
  };
}

}  // namespace conc
