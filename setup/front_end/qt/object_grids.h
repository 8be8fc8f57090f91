#pragma once
// The object tables of the configurator window: the objects and formulas
// grids, the QBK I/O frame (three tables) and the Lyv I/O frame (nine
// tables on four pages with the mode buttons), each a TGridView over its
// binding, and the window's TConfiguratorGrids that fills them.

#include <QGroupBox>
#include <QTabWidget>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "setup/front_end/configurator_view.h"
#include "setup/front_end/device_table.h"
#include "setup/front_end/object_tables.h"
#include "setup/front_end/port_table.h"
#include "setup/front_end/qt/grid_view.h"
#include "setup/front_end/qt/subtype_forms.h"
#include "setup/link_dialogs/link_dialog_host.h"
#include "setup/model/setup_data.h"

class QRadioButton;

namespace setup {
class TConfiguratorProgram;
}

namespace setup {

class TLinuxConfPage;

class TFrame_QBKio final : public QWidget {
 public:
  explicit TFrame_QBKio(QWidget* parent = nullptr);
  ~TFrame_QBKio() override;
  void Fill(TGWSetupData& setup);
  void ClearReferences();
  void DetachEvents();
  void CloseEditors(bool commit);
  // 0 inputs, 1 outputs, 2 extras.
  TDataToGridQBKIO& Binding(int tag) { return *bindings_[static_cast<size_t>(tag)]; }
  TGridView* View(int tag) const { return views_[static_cast<size_t>(tag)]; }
  QGroupBox* Box(int tag) const { return boxes_[static_cast<size_t>(tag)]; }

 private:
  std::array<std::unique_ptr<TDataToGridQBKIO>, 3> bindings_;
  std::array<TGridView*, 3> views_{};
  std::array<QGroupBox*, 3> boxes_{};
};

class TFrame_Lyvio final : public QTabWidget {
 public:
  explicit TFrame_Lyvio(QWidget* parent = nullptr);
  ~TFrame_Lyvio() override;
  void Fill(TGWSetupData& setup);
  void ClearReferences();
  void DetachEvents();
  void CloseEditors(bool commit);
  // The mode buttons from and into the configuration's flags.
  void LoadModes(const TGWSetupBaseData& setup);
  void StoreModes(TGWSetupBaseData& setup) const;
  TDataToGridLyvObjects& Binding(int tag) { return *bindings_[static_cast<size_t>(tag)]; }
  TGridView* View(int tag) const { return views_[static_cast<size_t>(tag)]; }
  // "DI Indicator Panel" × 3, "Acknowledge", "Announciator Panel" × 3, "Input".
  QRadioButton* ModeButton(int i) const { return buttons_[static_cast<size_t>(i)]; }
  QGroupBox* ButtonTableBox() const { return button_box_; }

 private:
  // The button table acts only with "Input".
  void ButtonsModeChanged();

  std::array<std::unique_ptr<TDataToGridLyvObjects>, 9> bindings_;
  std::array<TGridView*, 9> views_{};
  std::array<QRadioButton*, 8> buttons_{};
  QGroupBox* button_box_ = nullptr;
};

class TConfiguratorGridsQt final : public TConfiguratorGrids {
 public:
  // The views and frames go onto the window's pages (parented there).
  explicit TConfiguratorGridsQt(QWidget* parent);
  ~TConfiguratorGridsQt() override;

  bool FillGrid(TGrid grid, TGWSetupData& setup, TProgressUpdater& progress) override;
  bool LoadIoFrame(bool qbk, TGWSetupData& setup) override;
  void CommitGridEdits() override;
  void DetachGridEvents() override;
  void ClearGrids() override;
  void ApplyDeviceNodes(TGWSetupData& setup) override;
  void ScrollIntoView(TGrid grid, int col, int row) override;
  void RefreshStatusPage() override {
    if (StatusPageRefresh) StatusPageRefresh();
  }
  // The page "Status" (the window's transfers).
  std::function<void()> StatusPageRefresh;
  void LoadLyvModes(TGWSetupData& setup) override { lyv_frame_->LoadModes(setup); }
  void StoreLyvModes(TGWSetupData& setup) override { lyv_frame_->StoreModes(setup); }
  void ShowSearchFooters();
  // The port and device tables repaint a row (a dialog changed a port).
  void RepaintGridRow(TGrid grid, int /*row*/) override {
    if (grid == TGrid::Ports) ports_view_->viewport()->update();
    if (grid == TGrid::Devices) devices_view_->viewport()->update();
  }
  // The page "Conf": its panel is refreshed, committed and answered here.
  void SetConfPage(TLinuxConfPage* page) { conf_page_ = page; }
  void RefreshLinuxConf() override;
  void CommitLinuxConfEdits() override;
  TLinuxConfFrame* LinuxConfFrame() override;

  // The window's program: the product the port and device tables follow,
  // the prompts of their dialogs, the change count their edits raise.
  void SetProgram(TConfiguratorProgram* program);
  // The pages' panels and their tables.
  TGridPanel* PortsPanel() const { return ports_panel_; }
  TGridPanel* DevicesPanel() const { return devices_panel_; }
  TGridPanel* ObjectsPanel() const { return objects_panel_; }
  TGridPanel* FormulasPanel() const { return formulas_panel_; }
  TGridView* PortsView() const { return ports_view_; }
  TGridView* DevicesView() const { return devices_view_; }
  TPortTableModel& Ports() { return ports_; }
  TDeviceTableModel& Devices() { return devices_; }
  TGridView* ObjectsView() const { return objects_view_; }
  TGridView* FormulasView() const { return formulas_view_; }
  TFrame_QBKio* QbkFrame() const { return qbk_frame_; }
  TFrame_Lyvio* LyvFrame() const { return lyv_frame_; }
  TDataToGridObjects& Objects() { return objects_; }
  TDataToGridFormulas& Formulas() { return formulas_; }

 private:
  // The port and device tables' dialogs and the "Forbid Calling" column.
  void HookPortAndDeviceTables(QWidget* parent);
  void ShowForbidCalling(bool shown);

  // The link dialogs the port and device tables open work on `setup`.
  void Bind_Link_Host(TGWSetupData& setup);
  TLinkDialogHost link_host_;
  TConfiguratorProgram* program_ = nullptr;
  const TProductConfSettings* product_ = nullptr;
  TPortTableModel ports_;
  TDeviceTableModel devices_;
  TGridPanel* ports_panel_;
  TGridPanel* devices_panel_;
  TGridView* ports_view_;
  TGridView* devices_view_;
  TDataToGridObjects objects_;
  TDataToGridFormulas formulas_;
  TGridPanel* objects_panel_;
  TGridPanel* formulas_panel_;
  TGridView* objects_view_;
  TGridView* formulas_view_;
  TFrame_QBKio* qbk_frame_;
  TFrame_Lyvio* lyv_frame_;
  TSubTypeDialogs dialogs_;
  TLinuxConfPage* conf_page_ = nullptr;
};

}  // namespace setup
