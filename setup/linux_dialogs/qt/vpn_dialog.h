/*
 * Declares a dialog that owns its form model and draws it through a single set of client widgets
 * shared by the tabs. Handlers write to the model, and Refresh copies the model to the widgets.
 * The file chooser is a replaceable function, so key files can be picked without opening a real
 * file dialog.
 */
#pragma once
// The "VPN Client Config" dialog over its model: a tab per client, the
// client panel, the big "Add" button while there is no client.

#include <QDialog>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "setup/linux_dialogs/qt/dialog_widgets.h"
#include "setup/linux_dialogs/vpn_form.h"

class QCheckBox;
class QGridLayout;
class QPushButton;
class QSpinBox;
class QStackedLayout;
class QTabBar;
class QVBoxLayout;

namespace setup {

class TForm_VPNDialog : public QDialog {
 public:
  // Title and filter of the file dialog; the file chosen, none when
  // cancelled.
  using FileChooser = std::function<std::optional<std::filesystem::path>(const QString& title, const QString& filter)>;

  TForm_VPNDialog(std::unique_ptr<TForm_VPN> model, QWidget* parent = nullptr);
  // Changes made directly through this reference do not redraw the widgets, since Refresh is
  // private and is not called here.
  TForm_VPN& Model() { return *model_; }
  // Replaces the default chooser set by the constructor. With an empty function the key buttons do
  // nothing.
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  QTabBar* Tabs() const { return tabs_; }
  QWidget* AddPanel() const { return add_panel_; }
  QPushButton* BigAddButton() const { return add_; }
  QPushButton* RemoveButton() const { return remove_; }
  QLineEdit* ServerIP() const { return server_ip_; }
  QSpinBox* ServerPort() const { return server_port_; }
  // The key is used as an array index without a bounds check, so it must be below 4.
  QPushButton* KeyButton(TVpnKey key) const { return key_buttons_[static_cast<size_t>(key)]; }
  QLineEdit* KeyBox(TVpnKey key) const { return key_boxes_[static_cast<size_t>(key)]; }
  QCheckBox* ServerRoutes() const { return routes_; }
  QLineEdit* LocalIP() const { return local_ip_; }
  QLineEdit* RemoteIP() const { return remote_ip_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();
  // The client panel's parts, top to bottom.
  void BuildServerGroup(QVBoxLayout* layout);
  void BuildClientGroup(QVBoxLayout* layout);
  void AddKeyRows(QWidget* client, QGridLayout* grid, int& row);
  // store names the TVPNFrame function that receives each edit; edit receives the new box, and row
  // moves on by one.
  void AddAddressRow(QWidget* client, QGridLayout* grid, int& row, const char* caption, QLineEdit*& edit,
                     void (TVPNFrame::*store)(std::string_view));
  std::unique_ptr<TForm_VPN> model_;
  FileChooser chooser_;
  QTabBar* tabs_;
  QWidget* panel_;
  // Starts as null because the constructor assigns it last, after both panels are built.
  QStackedLayout* stack_ = nullptr;
  QWidget* add_panel_;
  QPushButton* add_;
  QPushButton* remove_;
  QLineEdit* server_ip_;
  QSpinBox* server_port_;
  std::array<QPushButton*, 4> key_buttons_{};
  std::array<QLineEdit*, 4> key_boxes_{};
  QCheckBox* routes_;
  QLineEdit* local_ip_;
  QLineEdit* remote_ip_;
  QSpinBox* fragment_;
  QCheckBox* lzo_;
  // True only while Refresh is filling the widgets; the handlers for the tabs and spin boxes
  // ignore signals during that time.
  bool refreshing_ = false;
};

TForm_VPNDialog& GetForm_VPN(TLinuxDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
