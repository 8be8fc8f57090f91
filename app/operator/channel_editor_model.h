#pragma once
// The table editor of channels and controllers ("Kanalite ja kontrollerite
// seaded"): the lower channels Kanal, the controllers Kontr and the upper
// channels Ylem_kanal, each in a grid edited in place; the running image
// changes only when the person puts the changes into effect ("Muutused
// käiku"). Over each grid's title row lie group captions that name groups
// of columns; they follow the grid when it scrolls sideways, and the two
// wide ones hide when they would leave the window. The model works out
// where each caption goes from the grid's first visible column, the column
// widths and the window's width; the view only places them.
//
// GUI thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/operator/paradox_table_model.h"
#include "app/operator/window_services.h"

namespace conc {

class TChannelEditorModel {
 public:
  enum TGrid { Channels_Grid, Controllers_Grid, Upper_Grid, Grid_Count };
  static std::vector<TGridColumn> Columns(TGrid grid);
  static const char* Table_Of(TGrid grid);  // "Kanal", "Kontr", "Ylem_kanal"
  static const char* Heading(TGrid grid);

  // The window's size limits.
  static constexpr int Height = 620;
  static constexpr int Min_Width = 796;
  static constexpr int Max_Width = 1250;
  // The width "Offline channel" has while shown.
  static constexpr int Offline_Caption_Width = 360;

  struct TCaption {
    std::string Text;
    int Home = 0;   // left, pixels, at an unscrolled grid
    int Width = 0;
    int Left = 0;   // where it stands now
    bool Visible = true;
    bool Wide = false;  // hidden when it would reach past the window
  };

  explicit TChannelEditorModel(TWindowServices services);

  TParadoxTableModel& Grid(TGrid grid) { return *grids_[static_cast<size_t>(grid)]; }
  const std::vector<TCaption>& Captions(TGrid grid) const { return captions_[static_cast<size_t>(grid)]; }

  // FormCreate: the window's width at creation is remembered; every
  // caption stands at home, the two wide ones hidden.
  void FormCreate(int window_width);
  // FormShow: the three tables are taken over from the configuration
  // folder; false (with a message) when one cannot be read.
  bool FormShow();
  // FormHide: the records being edited are posted and the tables let go;
  // false when the person must first see to a failure (By_Operator).
  bool FormHide(TParadoxTableModel::TRelease how);
  bool Shown() const;

  // "Muutused käiku": the records being edited are posted, then the
  // changes are put into effect (which hides the editors).
  void Button1Click();

  // Timer1 (1 s, while shown): the captions of each grid from its first
  // visible column `first_visible` (0-based, the first data column the grid
  // shows at its left edge), its current column widths and the window's
  // width, in the order channels, controllers, upper channels.
  struct TGridView {
    int First_Visible = 0;
    std::vector<int> Widths;
  };
  void Timer1Timer(const std::array<TGridView, Grid_Count>& grids, int window_width);
  void Shift_Labels_G1(const TGridView& grid, int window_width);
  void Shift_Labels_G2(const TGridView& grid);
  void Shift_Labels_G4(const TGridView& grid, int window_width);

 private:
  // The pixels scrolled out on the left when the grid's cell under its
  // pixel (20, 30) is column c (the record indicator counting as column 0).
  static uint16_t Shift(int c, const std::vector<int>& widths);
  void Place(TGrid grid, uint16_t shift, int window_width);

  TWindowServices services_;
  std::array<std::unique_ptr<TParadoxTableModel>, Grid_Count> grids_;
  std::array<std::vector<TCaption>, Grid_Count> captions_;
  std::array<int, Grid_Count> last_column_{};  // c at the last check
  int remembered_width_ = 0;
};

}  // namespace conc
