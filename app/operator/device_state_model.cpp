/*
 * Compares each listed controller's state with the one its row remembers from the previous walk
 * and acts on the change. Rows and controllers are matched by position, so init_status_grid and
 * update_status_values must walk in the same order, which For_Listed_Controllers gives them both.
 * Timer1Timer checks for a rebuild before the refresh, so that the refresh works on rows that fit
 * reloaded tables. rereport_ carries a request from one walk to the next, while object_addresses_
 * lives for a single walk.
 */
#include "app/operator/device_state_model.h"

#include "app/concentrator_program.h"
#include "app/operator/cell_texts.h"
#include "concentrator/config/captions_file.h"
#include "concentrator/image/image_services.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

const char* const Device_State_Headers[] = {
    "Kanal", "Kontr.", "Port", "Link aadr.", "Kommentaar", "Vigu", "Seisund", "Vigade nullimine"};

// Guards the index into Sarvo_Address_Blocked. A Retr_Addr of 0 is out of range here, so such a
// controller is handled through its objects' addresses instead.
bool Sarvo_Address(int32_t a) { return a >= 1 && a <= Sarvo_Address_Count; }

// Channels whose state shows whether their modem has registered with the
// GPRS server.
bool Gprs_State_Channel(TChannelProtocol p) {
  switch (Code(p)) {
    case 11: case 12: case 14: case 62: return true;
    default: return false;
  }
}

// Calls f(channel index, slot, channel, controller) for every controller
// the window lists, in row order.
template <class F>
void For_Listed_Controllers(F f) {
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use && !ch.Modem_Channel) continue;
    // Slots, like channels, count from 1. The callback gets these indexes, while the rows show the
    // Number fields of the records.
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (ctl.In_Use) f(c, k, ch, ctl);
    }
  }
}

}  // namespace

const int TDeviceStateModel::Column_Widths[Column_Count] = {43, 32, 32, 53, 114, 58, 49, 104};

TDeviceStateModel::TDeviceStateModel(TWindowServices services, QObject* parent)
    : TGridModel(Device_State_Headers, Col_Reset, parent), services_(services) {
  init_status_grid();
}

int TDeviceStateModel::rowCount(const QModelIndex& parent) const {
  // A cell has no children in a flat table, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Keeps the typed text without acting on it; update_status_values resets the counters later if the
// text is exactly "0". Other text stays in the cell until it is overwritten or the rows are
// rebuilt.
bool TDeviceStateModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != Col_Reset || index.row() < 0 ||
      index.row() >= static_cast<int>(rows_.size()))
    return false;
  Row& row = rows_[static_cast<size_t>(index.row())];
  row.Reset_Text = value.toString();
  row.Reset_Edited = true;
  emit dataChanged(index, index);
  return true;
}

QString TDeviceStateModel::Cell_Text(int r, int column) const {
  if (r < 0 || r >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(r)];
  switch (column) {
    case Col_Channel: return QString::number(row.Channel);
    case Col_Controller: return QString::number(row.Controller);
    case Col_Port: return QString::number(row.Port);
    case Col_Link_Addr: return QString::number(row.Link_Addr);
    case Col_Comment: return row.Comment;
    case Col_Errors: return row.Errors;
    case Col_State: return row.State;
    case Col_Reset:
      // Typed text hides the reset time until the reset is carried out and clears Reset_Edited.
      return row.Reset_Edited ? row.Reset_Text : QString::fromStdString(Date_Time_Text(row.Reset_Time));
    default: return {};
  }
}

void TDeviceStateModel::Timer1Timer() {
  Rebuild_Check();
  update_status_values();
}

void TDeviceStateModel::FormActivate() {
  services_.Program.Operator_Idle_Minutes = 0;
  Rebuild_Check();
}

void TDeviceStateModel::Rebuild_Check() {
  // While some thread is not running the flag stays set, so the rebuild is put off and not lost.
  // It is cleared before the rebuild, so that a request raised during it leads to another one.
  if (!Device_View_Refresh.load() || !services_.Program.Threads().All_Threads_Running()) return;
  Device_View_Refresh = 0;
  init_status_grid();
}

// New rows start with Row_State 255, neither 0 nor 1, so the next refresh treats a controller in
// contact as recovered and a failed one as newly failed. Reset marks not yet carried out are
// dropped with the old rows.
void TDeviceStateModel::init_status_grid() {
  beginResetModel();
  rows_.clear();
  For_Listed_Controllers([this](int, int, const TChannelRec& ch, const TControllerRec& ctl) {
    Row row;
    row.Channel = ch.Number;
    row.Controller = ctl.Number;
    row.Port = ch.Port;
    row.Link_Addr = ctl.Link_Addr;
    row.Comment = QString::fromStdString(ctl.Comment.str());
    row.Reset_Time = ctl.Counters_Reset_Time.load();
    rows_.push_back(row);
  });
  endResetModel();
}

// The returned reference holds until the end of the walk, when update_status_values drops the map.
const std::vector<int32_t>& TDeviceStateModel::Object_Addresses(const TControllerRec& controller) {
  if (!object_addresses_) {
    // Source_Controller and the upper controllers are configuration: read
    // without the image lock in the GUI thread.
    object_addresses_.emplace();
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      // An unusable address is kept as -1 rather than left out, so the list is non-empty for any
      // controller that has objects, and Recover then returns true.
      const int32_t a = o.Upper_Controllers[1];
      (*object_addresses_)[o.Source_Controller].push_back(a >= 0 && a <= Sarvo_Address_Count ? a : -1);
    }
  }
  static const std::vector<int32_t> none;
  const auto it = object_addresses_->find(controller.Number);
  return it == object_addresses_->end() ? none : it->second;
}

// Unblocks without looking whether another failed controller has blocked the same address through
// its objects; the true result makes update_status_values have those blocks set again.
bool TDeviceStateModel::Recover(const TControllerRec& ctl) {
  if (Sarvo_Address(ctl.Retr_Addr)) {
    Sarvo_Address_Blocked[static_cast<size_t>(ctl.Retr_Addr)] = 0;
    return false;
  }
  const std::vector<int32_t>& addresses = Object_Addresses(ctl);
  for (const int32_t a : addresses)
    if (a >= 0) Sarvo_Address_Blocked[static_cast<size_t>(a)] = 0;
  return !addresses.empty();
}

// A controller on a modem channel blocks no address, but its failure still turns the beep on.
void TDeviceStateModel::Fail(const TChannelRec& ch, const TControllerRec& ctl) {
  if (!ch.Modem_Channel) {
    if (Sarvo_Address(ctl.Retr_Addr))
      Sarvo_Address_Blocked[static_cast<size_t>(ctl.Retr_Addr)] = 1;
    else
      for (const int32_t a : Object_Addresses(ctl))
        if (a >= 0) Sarvo_Address_Blocked[static_cast<size_t>(a)] = 1;
  }
  if (!Settings.without_error_beep) services_.Program.Error_Beep_On = 1;
}

void TDeviceStateModel::update_status_values() {
  TConcentratorProgram& program = services_.Program;
  // A recovery that unblocks addresses through the objects asks every
  // failed controller to block its addresses again: those after it in
  // this walk at once, those before it in the next walk.
  const bool carried = rereport_;
  bool raised = false;
  bool any_failed = false;
  bool beeped = false;
  size_t r = 0;
  For_Listed_Controllers([&](int c, int k, const TChannelRec& ch, TControllerRec& ctl) {
    // A controller without a row of its own (the tables were reloaded and
    // the rows are not rebuilt yet) waits for the rebuild.
    if (r >= rows_.size()) return;
    // r moves on even when the row does not match its controller, so the rows after it keep their
    // places.
    Row& row = rows_[r++];
    if (row.Controller != ctl.Number) {
      // The row shows another controller than the one now in its place:
      // it takes no part in the supervision, and its reset mark is not
      // taken for this controller.
      row.State = QStringLiteral("Jama!");
      return;
    }
    if (visible_) row.Errors = QString::number(ctl.Error_Count.load());
    const uint8_t state = ctl.State.load();
    // Row_State still holds the previous walk's result here; the switch below updates it. Recover
    // stands first in the expression so that it runs even when raised is already true.
    if (state == State_In_Contact && row.Row_State != 0) raised = Recover(ctl) || raised;
    // Say rows 1 and 3 have failed and row 2 recovers through its objects: raised makes row 3
    // block again in this walk, and rereport_ brings row 1 to it in the next.
    if (state == State_Failed && (row.Row_State != 1 || carried || raised)) Fail(ch, ctl);

    bool text_set = true;
    switch (state) {
      case 0: case 9: case 10:
        row.Row_State = 0;
        if (!visible_) {
          text_set = false;
        } else if (ctl.Suspect.load() != 0) {
          row.State = QStringLiteral("Susp.");
        } else if (ch.Partner == 0) {
          row.State = QStringLiteral("OK");
        } else {
          row.State = ch.Standby.load() ? QStringLiteral("OK-H") : QStringLiteral("OK-R");
        }
        break;
      case State_Failed:
        row.State = QString::fromStdString(Message_Texts[5]);
        row.Row_State = 1;
        any_failed = true;
        // Fail may have turned the beep on just above, so a new failure sounds in the same walk.
        // However many controllers have failed, one tone is given per walk.
        if (program.Error_Beep_On && !beeped) {
          if (services_.Beeper) services_.Beeper->Tone(Beep_Hz, Beep_Ms);
          beeped = true;
        }
        break;
      // Row_State is left alone here and in the default case, so a controller that goes from
      // failed through this state into contact still counts as recovered.
      case State_Port_Failure: row.State = QStringLiteral("Failed"); break;
      default: row.State = QStringLiteral("-"); break;
    }
    // The text was set afresh in this walk, so prefixes do not pile up. Without a
    // Gprs_Channel_Bound hook the channel shows as not bound.
    if (text_set && visible_ && Gprs_State_Channel(ch.Protocol)) {
      const TCoreServices& s = program.Services();
      const bool bound = s.Gprs_Channel_Bound && s.Gprs_Channel_Bound(c);
      row.State.prepend(bound ? QStringLiteral("C: ") : QStringLiteral("N: "));
    }

    if (visible_ && row.Reset_Edited && row.Reset_Text == QStringLiteral("0")) {
      Counters_Changed = 1;
      Reset_Controller_Counters(static_cast<int16_t>(c), static_cast<int16_t>(k));
      // The count was read earlier in this walk, before the reset, so the cell is set here; the
      // time is read after the reset to show the new one.
      row.Errors = QStringLiteral("0");
      row.Reset_Time = ctl.Counters_Reset_Time.load();
      row.Reset_Edited = false;
      row.Reset_Text.clear();
    }
  });
  program.View().Show_Connection_Alarm(any_failed);
  // Replaces the old request, so a re-report lasts one further walk unless another such recovery
  // comes.
  rereport_ = raised;
  object_addresses_.reset();
  Columns_Changed(Col_Errors, Col_Reset);
}

void TDeviceStateModel::Silence() { services_.Program.Heli_Maha(); }

void TDeviceStateModel::Mark_All_For_Reset() {
  for (Row& row : rows_) {
    row.Reset_Text = QStringLiteral("0");
    row.Reset_Edited = true;
  }
  Columns_Changed(Col_Reset, Col_Reset);
}

}  // namespace conc
