#pragma once
// The four object tables of the configurator window, each a binding over
// the object column model (object_grid_binding.h) with its own columns per
// product model, its rows and a few rules of its own:
//  - TDataToGridObjects: every object of every device, grouped into one
//    node per device; its own colour rules per protocol and the import
//    marks as a border of column 0;
//  - TDataToGridFormulas: the formula objects, with the Delay unit chosen
//    by the key typed;
//  - TDataToGridQBKIO: the inputs, outputs or extras of the QBK I/O module;
//  - TDataToGridLyvObjects: one socket of the Lyv I/O modules.
//
// GUI thread only.

#include <array>
#include <cstdint>

#include "setup/front_end/object_grid_binding.h"

namespace setup {

class TGWSetupBaseData;

class TDataToGridObjects : public TDataToGridMainObj {
 public:
  TDataToGridObjects();

  // Binds the configuration and makes one row per object, device by device.
  void Fill(TGWSetupData& setup, TProgressUpdater* progress);
  void GetCellColors(int row, int col, TGridColor& back, TGridColor& text) override;
  TGridColor CellBorder(int row, int col) override;
  // Each device with more than one object is a node whose other rows stay
  // out of the view while it is closed.
  const TShownRows* ShownRows() const override;
  bool IsNodeRow(int row) const override;
  bool NodeExpanded(int row) const override;
  void ToggleNode(int row) override;
  int FirstColumnWidth() const override { return 20; }
  // "Expand All" and "Collapse All".
  void SetAllNodes(bool expanded);
  // The nodes as the devices remember them (after a refill, or after a
  // device's node was opened).
  void ApplyNodes() { NodesChanged(); }

  bool GroupByDevice = true;

 private:
  // Brings the shown rows to what the devices remember: node by node when
  // few nodes changed, else as one new layout.
  void NodesChanged();
  // The node's device: the run's first row's.
  Device* RunDevice(int run) const;

  TShownRows shown_;
};

class TDataToGridFormulas : public TDataToGridMainObj {
 public:
  TDataToGridFormulas();

  void Fill(TGWSetupData& setup, TProgressUpdater* progress);
  std::string GetDisplText(int row, int col) override;
  void SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props) override;
  void ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text, int index) override;
  // "s" and "m" in the Delay cell the user clicked switch that formula's
  // delay to seconds or minutes.
  void KeyPress(int row, int col, char key) override;
};

class TDataToGridQBKIO : public TDataToGridMainObj {
 public:
  // 0 inputs, 1 outputs, 2 extras.
  explicit TDataToGridQBKIO(int tag);

  void Fill(TGWSetupData& setup);
  void ClickCell(int /*row*/, int /*col*/) override {}
  int FixedCols() const override { return 1; }
  void GetEditorType(Objekt& object, TGWObjectFields field, TEditorType& editor) override;
  void SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props) override;
  void ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text, int index) override;

  int Tag;
};

class TDataToGridLyvObjects : public TDataToGridMainObj {
 public:
  // The table by its tag 0..8 (see the .cpp): which socket and rows.
  explicit TDataToGridLyvObjects(int tag);

  void Fill(TGWSetupData& setup);
  // 0 DI, 1 DO, 2 DI/DO, 3 AI/AO.
  int Kind() const;
  int RowsOfKind() const;
  void ClickCell(int row, int col) override;
  void GetEditorType(Objekt& object, TGWObjectFields field, TEditorType& editor) override;
  void SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props) override;
  void ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text, int index) override;
  // The Type cell's typed text: "DI" or "CN".
  bool CellValidate(int row, int col, std::string& value) override;

  int Tag;
};

// The Lyv frame's eight mode buttons: the three "DI Indicator Panel"
// buttons, "Acknowledge", the three "Announciator Panel" buttons, "Input".
// Mode i checks button i when its flag is set, else button i + 4.
std::array<bool, 8> LyvModeButtons(const TGWSetupBaseData& setup);
void StoreLyvModeButtons(TGWSetupBaseData& setup, const std::array<bool, 8>& checked);

}  // namespace setup
