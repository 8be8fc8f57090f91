#pragma once
// Thin Qt views over the port-set editors of port_groups.h: a group frame,
// the "Port Grouping" dialog, the "Forb.ports" dialog and the "Add/Remove
// Ports" dialog. Each shows its model and forwards the user's edits; the
// models decide everything. Port captions carry port comments: plain text.

#include <QDialog>
#include <QGroupBox>
#include <vector>

#include "setup/front_end/port_groups.h"

class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace setup {

class TFrame_prtGroupView final : public QGroupBox {
 public:
  // `tick` handles a port tick (the forbidden-ports dialog adds its group
  // rule); null: the frame's own. `changed` runs after every edit.
  TFrame_prtGroupView(TFrame_prtGroup& model, QWidget* parent, std::function<void(int, bool)> tick = {},
                      std::function<void()> changed = {});
  // Shows the model again.
  void Refresh();
  // Items drawn struck out in grey when disabled (the forbidden-ports
  // dialog draws its port list so).
  void SetStrikeDisabled(bool on);

  QLineEdit* Edit() const { return edit_; }
  QPushButton* Delete_Button() const { return delete_; }
  QListWidget* None_All() const { return none_all_; }
  QListWidget* Ports() const { return ports_; }
  TFrame_prtGroup& Model() const { return model_; }

 private:
  // Columns of the port list sized to its captions.
  void FitColumns();

  TFrame_prtGroup& model_;
  std::function<void(int, bool)> tick_;
  std::function<void()> changed_;
  QWidget* panel_edit_;
  QLineEdit* edit_;
  QPushButton* delete_;
  QListWidget* none_all_;
  QListWidget* ports_;
  bool refreshing_ = false;
};

class TForm_prtGroupingView final : public QDialog {
 public:
  TForm_prtGroupingView(TForm_prtGrouping& model, QWidget* parent = nullptr);
  // Rebuilds the group frames from the model's groups.
  void Rebuild();
  void RefreshAll();

  QPushButton* Add_Button() const { return add_; }
  QPushButton* OK_Button() const { return ok_; }
  QPushButton* Cancel_Button() const { return cancel_; }
  const std::vector<TFrame_prtGroupView*>& Groups() const { return groups_; }
  QScrollArea* Scroll_Box() const { return scroll_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TForm_prtGrouping& model_;
  QScrollArea* scroll_;
  QWidget* list_;
  QHBoxLayout* list_layout_;
  QWidget* panel_add_;
  QPushButton* add_;
  QPushButton* ok_;
  QPushButton* cancel_;
  std::vector<TFrame_prtGroupView*> groups_;
};

class TForm_ForbPortsView final : public QDialog {
 public:
  TForm_ForbPortsView(TForm_ForbPorts& model, QWidget* parent = nullptr);
  TFrame_prtGroupView* Frame() const { return frame_; }
  QPushButton* OK_Button() const { return ok_; }
  QPushButton* Cancel_Button() const { return cancel_; }

 private:
  TForm_ForbPorts& model_;
  TFrame_prtGroupView* frame_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

class TForm_AddRemForbPortsView final : public QDialog {
 public:
  TForm_AddRemForbPortsView(TForm_AddRemForbPorts& model, QWidget* parent = nullptr);
  void Refresh();
  QLineEdit* Port_List() const { return ports_; }
  QLineEdit* Device_List() const { return devices_; }
  QRadioButton* For_Devices() const { return for_devices_; }
  QRadioButton* For_All() const { return for_all_; }
  QPushButton* OK_Button() const { return ok_; }

 private:
  TForm_AddRemForbPorts& model_;
  QLineEdit* ports_;
  QLineEdit* devices_;
  QRadioButton* for_devices_;
  QRadioButton* for_all_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool refreshing_ = false;
};

}  // namespace setup
