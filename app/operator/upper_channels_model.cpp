/*
 * Shows the upper channels in use with their current state. The rows are rebuilt from
 * Upper_Channels when a refresh is requested and the program's threads are running, and each timer
 * tick then writes the state texts into them. A row keeps its index in Upper_Channels, by which
 * the update finds its channel again.
 */
#include "app/operator/upper_channels_model.h"

#include "app/concentrator_program.h"
#include "concentrator/config/captions_file.h"

namespace conc {

namespace {

const char* const Upper_Channel_Headers[] = {"Kanal", "Port", "Kommentaar", "Seisund"};

}  // namespace

const int TUpperChannelsModel::Column_Widths[Column_Count] = {44, 39, 114, 51};

TUpperChannelsModel::TUpperChannelsModel(TWindowServices services, QObject* parent)
    : TGridModel(Upper_Channel_Headers, -1, parent), services_(services) {}

int TUpperChannelsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString TUpperChannelsModel::Cell_Text(int r, int column) const {
  if (r < 0 || r >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(r)];
  switch (column) {
    case Col_Channel: return QString::number(row.Number);
    case Col_Port: return QString::number(row.Port);
    case Col_Comment: return row.Comment;
    case Col_State: return row.State;
    default: return {};
  }
}

// Rebuilding first gives new rows their state in the same tick.
void TUpperChannelsModel::Timer1Timer() {
  Rebuild_Check();
  Update_DP_status_values();
}

void TUpperChannelsModel::FormActivate() {
  services_.Program.Operator_Idle_Minutes = 0;
  Rebuild_Check();
}

void TUpperChannelsModel::Rebuild_Check() {
  TConcentratorProgram& program = services_.Program;
  // The request stays set until the threads run, so it is not lost during the start.
  if (!program.Upper_View_Refresh || !program.Threads().All_Threads_Running()) return;
  program.Upper_View_Refresh = 0;
  Init_DP_status_grid();
}

void TUpperChannelsModel::Init_DP_status_grid() {
  beginResetModel();
  rows_.clear();
  for (int u = 1; u <= Max_Upper_Channels; ++u) {
    const TUpperChannelRec& up = Upper_Channels[static_cast<size_t>(u)];
    if (!up.In_Use) continue;
    // The index is stored beside the channel's own number because unused entries are skipped: with
    // entries 1 and 3 in use, the second row holds index 3.
    rows_.push_back({u, up.Number, up.Port, QString::fromStdString(up.Comment.str())});
  }
  endResetModel();
}

void TUpperChannelsModel::Update_DP_status_values() {
  for (Row& row : rows_) {
    // The state is loaded once, so one value decides the text. Codes not listed share a common
    // message text.
    switch (Upper_Channels[static_cast<size_t>(row.Upper_Channel)].State.load()) {
      case 0: row.State = QStringLiteral("OK"); break;
      case 251: row.State = QStringLiteral("Failed"); break;
      case 255: row.State = QStringLiteral("-"); break;
      default: row.State = QString::fromStdString(Message_Texts[5]); break;
    }
  }
  Columns_Changed(Col_State, Col_State);
}

}  // namespace conc
