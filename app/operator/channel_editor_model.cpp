#include "app/operator/channel_editor_model.h"

#include "app/concentrator_program.h"
#include "concentrator/config/config_tables.h"

namespace conc {

namespace {

const std::vector<std::string> Speed_Picks = {"200",  "300",   "600",   "1200",  "2400",  "4800",
                                              "9600", "19200", "38400", "57600", "115200"};
const std::vector<std::string> Parity_Picks = {"N", "E", "O"};
const std::vector<std::string> Duplex_Picks = {"D", "H"};
const std::vector<std::string> Yes_No_Picks = {"Y", "N"};
const std::vector<std::string> Protocol_Picks = {"IEC",       "IEC_Bal-d", "IEC_tcp_ip", "IEC_B_tcp", "IEC_gprs",
                                                 "IEC_gprs_B", "IEC_gprs_4", "Sarvo",     "ModBus",    "ModBus_tcp",
                                                 "ModBus_nw", "IEC_Cour",   "62056-21",  "62056-21_G", "Svx_Board",
                                                 "Num_Board", "Dial_out"};
const std::vector<std::string> Upper_Protocol_Picks = {"IEC", "IEC_tcp_ip", "Sarvo"};

using C = TChannelEditorModel::TCaption;

}  // namespace

std::vector<TGridColumn> TChannelEditorModel::Columns(TGrid grid) {
  switch (grid) {
    case Channels_Grid:
      return {{"KANAL", "Kanal", 31, {}},
              {"PROTOKOLL", "Protokoll", 59, Protocol_Picks},
              {"PORT", "Port", 28, {}},
              {"KIIRUS", "Kiirus", 35, Speed_Picks},
              {"PAARSUS", "Paarsus", 31, Parity_Picks},
              {"DUPLEX_D_P", "Param. (D,...)", 66, Duplex_Picks},
              {"KONTROLLEREID", "Kontrollereid", 54, {}, true},
              {"VIIDE", "Viide", 34, {}},
              {"TOOS_J_E", "Töös (J/E)", 59, Yes_No_Picks},
              {"OLEKU_BI_IEC_S", "Oleku BI", 49, {}},
              {"SARVO_AADR", "Sarvo aadr.", 58, {}},
              {"OLEKU_TS", "Oleku TS", 49, {}},
              {"KOMMENTAAR", "Kommentaar", 153, {}},
              {"TELEFONI_NR", "Ph./ID/IP addr.", 90, {}},
              {"KANALI_MAX_AEG", "Max.t.[s]", 50, {}},
              {"KANALI_K_INTERV", "Inq.int.[m]", 50, {}},
              {"LOOMISE_TJ", "Con.TC", 50, {}},
              {"OLEMASOLU_TS", "Con.TS", 50, {}},
              {"LOOMISE_BO_IEC_S", "Con.BO", 50, {}},
              {"OLEMASOLU_BI_IEC_S", "Con.BI", 50, {}},
              {"ERR_DELAY", "Err.Delay", 48, {}},
              {"REMOVED_PERIOD", "Contr.rem.per.", 68, {}}};
    case Controllers_Grid:
      return {{"KONTR", "Kontr.", 30, {}},
              {"KANAL", "Kanal", 31, {}},
              {"PROT_VER", "Prot. ver.", 45, {}},
              {"RETR_AADR", "Retr. aadr.", 52, {}},
              {"LINK_AADR", "Link aadr.", 49, {}},
              {"ASDU_AADR", "ASDU aadr.", 59, {}},
              {"LINK_AADR_PIKKUS", "Link aadr. pikkus", 48, {}},
              {"ASDU_AADR_PIKKUS", "ASDU aadr. pikkus", 58, {}},
              {"INF_OBJ_AADR_PIKKUS", "Inf. obj. aadr. pikkus", 63, {}},
              {"AJA_KORR_J_E", "Aja korr.(J/E)", 66, {}},
              {"AJA_AADR", "Aja aadr.", 43, {}},
              {"TOOS_J_E", "Töös (J/E)", 58, Yes_No_Picks},
              {"JUHTIM_KANAL", "kanal", 36, {}},
              {"OLEKU_BI_IEC_S", "Oleku BI", 44, {}},
              {"SARVO_AADR", "Aadr.", 29, {}},
              {"OLEKU_TS", "TS", 30, {}},
              {"KOMMENTAAR", "Kommentaar", 153, {}},
              {"RIKKE_TS", "Dis.per.GI", 50, {}},
              {"RIKKE_BI_IEC_S", "Failure BI", 50, {}}};
    case Upper_Grid:
    default:
      return {{"KANAL", "Kanal", 30, {}},
              {"PROTOKOLL", "Protokoll", 45, Upper_Protocol_Picks},
              {"PROT_VER", "Prot. ver.", 45, {}},
              {"PORT", "Port", 23, {}},
              {"KIIRUS", "Kiirus", 36, Speed_Picks},
              {"PAARSUS", "Paarsus", 40, Parity_Picks},
              {"DUPLEX_D_P", "Duplex (D/P)", 66, Duplex_Picks},
              {"TOOS_J_E", "Töös (J/E)", 58, Yes_No_Picks},
              {"LINK_AADR", "Link aadr.", 49, {}},
              {"ASDU_AADR", "ASDU aadr.", 59, {}},
              {"LINK_AADR_PIKKUS", "Link aadr. pikkus", 48, {}},
              {"ASDU_AADR_PIKKUS", "ASDU aadr. pikkus", 58, {}},
              {"INF_OBJ_AADR_PIKKUS", "Inf. obj. aadr. pikkus", 63, {}},
              {"OLEKU_BI_IEC_S", "Oleku BI", 44, {}},
              {"JUHTIM_BI_IEC_S", "Juht. BI", 45, {}},
              {"JUHTIM_BO_IEC_S", "Juht. BO", 49, {}},
              {"SARVO_AADR", "Sarvo aadr.", 59, {}},
              {"OLEKU_TS", "Oleku TS", 47, {}},
              {"JUHTIM_TS", "Juht. TS", 48, {}},
              {"JUHTIM_TJ", "Juht. TJ", 47, {}},
              {"KOMMENTAAR", "Kommentaar", 153, {}}};
  }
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
  for (auto& grid : captions_)
    for (C& c : grid)
      if (!c.Wide) c.Left = c.Home;
}

void TChannelEditorModel::FormCreate(int window_width) {
  remembered_width_ = window_width;
  last_column_ = {};
}

bool TChannelEditorModel::Shown() const {
  for (const auto& g : grids_)
    if (g->Is_Open()) return true;
  return false;
}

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
  for (auto& g : grids_) all = g->Release(how) && all;
  return all;
}

void TChannelEditorModel::Button1Click() {
  for (auto& g : grids_)
    if (g->Is_Open() && !g->Post()) return;
  services_.Program.Activate_Changes();
}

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
  Shift_Labels_G1(grids[Channels_Grid], window_width);
  Shift_Labels_G2(grids[Controllers_Grid]);
  Shift_Labels_G4(grids[Upper_Grid], window_width);
}

}  // namespace conc
