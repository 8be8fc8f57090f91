/*
 * Keeps three configuration tables open for editing side by side and moves the captions above
 * their columns as the grids scroll. The grid number ties the parts together: it selects the
 * table, its model, its captions and the column last seen. FormShow opens the tables all or none,
 * and FormHide posts and releases them. Timer1Timer gets the grids' current views and shifts
 * captions only when something has moved.
 */
#include "app/operator/channel_editor_model.h"

#include "app/concentrator_program.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/table_columns.h"

namespace conc {

namespace {

using C = TChannelEditorModel::TCaption;

}  // namespace

std::vector<TGridColumn> TChannelEditorModel::Columns(TGrid grid) {
  return Grid_Columns(Table_Fields(Table_Of(grid)), &TTableField::Grid);
}

const char* TChannelEditorModel::Table_Of(TGrid grid) {
  switch (grid) {
    case Channels_Grid: return "Kanal";
    case Controllers_Grid: return "Kontr";
    default: return "Ylem_kanal";
  }
}

const char* TChannelEditorModel::Heading(TGrid grid) {
  switch (grid) {
    case Channels_Grid: return "Alumise taseme kanalid";
    case Controllers_Grid: return "Küsitletavad kontrollerid";
    default: return "Ülemise taseme kanalid";
  }
}

TChannelEditorModel::TChannelEditorModel(TWindowServices services) : services_(services) {
  for (int g = 0; g < Grid_Count; ++g)
    grids_[static_cast<size_t>(g)] = std::make_unique<TParadoxTableModel>(services, Columns(static_cast<TGrid>(g)));
  captions_[Channels_Grid] = {C{"", 359, 63},
                              C{"Oleku ülekanne", 419, 162},
                              C{"Offline channel", 732, Offline_Caption_Width, 732, false, true},
                              C{"___", 324, 38, 324, false}};
  captions_[Controllers_Grid] = {C{"", 13, 113},        C{"Sarvo", 122, 56},   C{"", 175, 53},
                                 C{"IEC", 225, 63},     C{"IEC aadresside pikkused", 285, 176},
                                 C{"IEC", 457, 114},    C{"", 568, 62},        C{"Juhtim.", 627, 40},
                                 C{"Oleku ülekanne", 664, 109}};
  captions_[Upper_Grid] = {C{"Olek ja juhtimiste haaramine Sarvois", 787, 208, 787, false, true},
                           C{"IEC aadr. pikkused", 474, 175}, C{"IEC", 364, 113},
                           C{"Olek ja juht. haaram. IEC-s", 646, 144}};
  // Captions that are not Wide start at their Home position; the Wide ones carry their own Left in
  // the lists above, and start hidden until Place finds them inside the window.
  for (auto& grid : captions_)
    for (C& c : grid)
      if (!c.Wide) c.Left = c.Home;
}

// Clearing the remembered columns makes the first timer tick place the captions, since the shift
// methods count columns from 1.
void TChannelEditorModel::FormCreate(int window_width) {
  remembered_width_ = window_width;
  last_column_ = {};
}

bool TChannelEditorModel::Shown() const {
  for (const auto& g : grids_)
    if (g->Is_Open()) return true;
  return false;
}

// Tables already open are left as they are. If one fails to open, all are released, also those
// that were open before the call, so the window is not left with only some of its tables.
bool TChannelEditorModel::FormShow() {
  for (int g = 0; g < Grid_Count; ++g) {
    TParadoxTableModel& grid = Grid(static_cast<TGrid>(g));
    std::string error;
    if (grid.Is_Open() || grid.Open(Configuration_Folder(), Table_Of(static_cast<TGrid>(g)), &error)) continue;
    if (services_.Prompts) services_.Prompts->Show_Message(error);
    for (auto& other : grids_) other->Release(TParadoxTableModel::TRelease::Automatic);
    return false;
  }
  return true;
}

bool TChannelEditorModel::FormHide(TParadoxTableModel::TRelease how) {
  // The person sees every failing record before any table is let go.
  if (how == TParadoxTableModel::TRelease::By_Operator)
    for (auto& g : grids_)
      if (g->Is_Open() && !g->Post()) return false;
  bool all = true;
  // Release stands before all in the expression, so that after one failure the remaining tables
  // are still released.
  for (auto& g : grids_) all = g->Release(how) && all;
  return all;
}

// The changes are activated only after every open table has posted its record. A failed post ends
// the click, but tables posted before it stay posted.
void TChannelEditorModel::Button1Click() {
  for (auto& g : grids_)
    if (g->Is_Open() && !g->Post()) return;
  services_.Program.Activate_Changes();
}

// Sums the widths of the columns scrolled out on the left, plus 1 for each. With c = 3 and widths
// 50, 60, 70 the first two count: 51 + 61 = 112; with c = 1 the shift is 0.
uint16_t TChannelEditorModel::Shift(int c, const std::vector<int>& widths) {
  int s = 0;
  for (int i = 0; i <= c - 2 && i < static_cast<int>(widths.size()); ++i) s += widths[static_cast<size_t>(i)] + 1;
  return static_cast<uint16_t>(s);
}

void TChannelEditorModel::Place(TGrid grid, uint16_t shift, int window_width) {
  for (C& c : captions_[static_cast<size_t>(grid)]) {
    if (!c.Wide) {
      c.Left = c.Home - shift;
      continue;
    }
    // Left of the window is a large unsigned number: hidden too.
    const auto p = static_cast<uint16_t>(c.Home - shift);
    c.Left = p;
    c.Visible = p < window_width - 9;
    if (c.Visible && grid == Channels_Grid) c.Width = Offline_Caption_Width;
  }
}

void TChannelEditorModel::Shift_Labels_G1(const TGridView& grid, int window_width) {
  const int c = grid.First_Visible + 1;
  if (c == last_column_[Channels_Grid] && window_width == remembered_width_) return;
  last_column_[Channels_Grid] = c;
  Place(Channels_Grid, Shift(c, grid.Widths), window_width);
}

void TChannelEditorModel::Shift_Labels_G2(const TGridView& grid) {
  const int c = grid.First_Visible + 1;
  if (c == last_column_[Controllers_Grid]) return;
  last_column_[Controllers_Grid] = c;
  // The width is read only for Wide captions and this grid has none, so 0 does; a Wide caption
  // added here would stay hidden.
  Place(Controllers_Grid, Shift(c, grid.Widths), 0);
}

void TChannelEditorModel::Shift_Labels_G4(const TGridView& grid, int window_width) {
  const int c = grid.First_Visible + 1;
  if (c == last_column_[Upper_Grid] && window_width == remembered_width_) return;
  remembered_width_ = window_width;
  last_column_[Upper_Grid] = c;
  Place(Upper_Grid, Shift(c, grid.Widths), window_width);
}

void TChannelEditorModel::Timer1Timer(const std::array<TGridView, Grid_Count>& grids, int window_width) {
  // This must run before Shift_Labels_G4, which stores the new window width. In the other order a
  // resize without scrolling would look already handled here, and the Offline channel caption
  // would keep its old visibility.
  Shift_Labels_G1(grids[Channels_Grid], window_width);
  Shift_Labels_G2(grids[Controllers_Grid]);
  Shift_Labels_G4(grids[Upper_Grid], window_width);
}

}  // namespace conc
