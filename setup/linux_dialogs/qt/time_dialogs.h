/*
 * Declares four widgets that each show a model and write user input back to it. The three dialogs
 * own their models, while the NTP panel only refers to one that belongs to its owner. The getters
 * at the end hand out one shared instance of each dialog, and the dialogs use them to open one
 * another.
 */
#pragma once
// The time dialogs over their models: the NTP client and server panel,
// "Time Settings", the "Time Zone" editor and the "Time Zones" list.

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

#include "setup/linux_dialogs/qt/dialog_widgets.h"
#include "setup/linux_dialogs/time_settings_form.h"
#include "setup/linux_dialogs/time_zone_forms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace setup {

// The model is held by reference and must outlive the panel; in the settings dialog it is a part
// of that dialog's model.
class TFrame_NTP_Client_ServerView : public QWidget {
 public:
  TFrame_NTP_Client_ServerView(TFrame_NTP_Client_Server& model, QWidget* parent);
  // To be called after the model was changed from outside, as the panel does not watch it.
  void Refresh();
  // After a box click.
  void SetOnBoxClicked(std::function<void()> clicked) { clicked_ = std::move(clicked); }

  QCheckBox* ClientBox() const { return client_; }
  QCheckBox* ServerBox() const { return server_; }
  QSpinBox* Timeout() const { return timeout_; }
  QSpinBox* Stratum() const { return stratum_; }
  TEntryGridView* Servers() const { return servers_; }

 private:
  TFrame_NTP_Client_Server& model_;
  TEntryGridView* servers_;
  QCheckBox* client_;
  QSpinBox* timeout_;
  QCheckBox* server_;
  QSpinBox* stratum_;
  // May be empty; it is tested before each call.
  std::function<void()> clicked_;
};

// Owns the settings model and embeds the NTP panel over the model's Ntp part. The panel reports
// box clicks, and the dialog answers by updating the model's state and refreshing itself.
class TForm_Time_SettingsDialog : public QDialog {
 public:
  TForm_Time_SettingsDialog(std::unique_ptr<TForm_Time_Settings> model, QWidget* parent = nullptr);
  TForm_Time_Settings& Model() { return *model_; }
  QSpinBox* InitTimeout() const { return timeout_; }
  QGroupBox* GpsGroup() const { return gps_group_; }
  QCheckBox* GpsEnable() const { return gps_; }
  QComboBox* GpsPort() const { return port_; }
  QComboBox* Localtime() const { return zones_; }
  QPushButton* CustomZone() const { return custom_; }
  TFrame_NTP_Client_ServerView* Ntp() const { return ntp_; }
  // What "Custom time zone" opens (the Time Zones dialog by default).
  void SetZoneListOpener(std::function<void()> opener) { zone_list_ = std::move(opener); }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();
  std::unique_ptr<TForm_Time_Settings> model_;
  QSpinBox* timeout_;
  QGroupBox* gps_group_;
  QCheckBox* gps_;
  // Kept as a member because it is shown and hidden together with port_.
  QLabel* port_label_;
  QComboBox* port_;
  QComboBox* zones_;
  QPushButton* custom_;
  TFrame_NTP_Client_ServerView* ntp_;
  // When it is empty, the button still updates the model's state and refreshes the dialog.
  std::function<void()> zone_list_;
  // True while Refresh refills the lists; the port and zone handlers ignore index changes during
  // that time.
  bool refreshing_ = false;
};

// Edits one zone in two ways at once, as separate fields and as a single text. A change on either
// side goes through the model, which supplies the other side.
class TTimezoneFormDialog : public QDialog {
 public:
  TTimezoneFormDialog(std::unique_ptr<TTimezoneForm> model, QWidget* parent = nullptr);
  TTimezoneForm& Model() { return *model_; }
  // Replaces the zone being edited and clears all red marks; call it before exec.
  void SetZoneText(std::string_view lines_text);
  QLineEdit* Part(TTimeZone_Frame::TPart part) const { return parts_[static_cast<size_t>(part)]; }
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* ZoneTextEdit() const { return str_; }
  QCheckBox* DstBox() const { return dst_; }
  QWidget* DstGroup() const { return dst_group_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowParts();
  std::unique_ptr<TTimezoneForm> model_;
  QLineEdit* name_;
  // Indexed by the TPart value. For the abbreviations the entry is the line edit inside an
  // editable combo box.
  std::array<QLineEdit*, 8> parts_{};
  QCheckBox* dst_;
  QWidget* dst_group_;
  // The whole zone as one text.
  QLineEdit* str_;
};

// Lists the zones of its model in a table; a double click edits a row and the Delete key removes
// one.
class TForm_TZListDialog : public QDialog {
 public:
  TForm_TZListDialog(std::unique_ptr<TForm_TZList> model, TLinuxDialogHost& host, QWidget* parent = nullptr);
  TForm_TZList& Model() { return *model_; }
  QComboBox* Localtime() const { return combo_; }
  QTableWidget* Grid() const { return grid_; }
  // What a double click opens for a row's lines text; true when confirmed.
  // By default the Time Zone dialog.
  void SetZoneEditor(std::function<bool(const std::string& lines_text)> editor) { editor_ = std::move(editor); }
  // What a double click does, callable without the mouse. The row is an index into the model's
  // rows.
  void EditRow(int row);

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Reload();
  std::unique_ptr<TForm_TZList> model_;
  // Needed to get the default zone editor, so it must outlive this dialog.
  TLinuxDialogHost& host_;
  QComboBox* combo_;
  QTableWidget* grid_;
  std::function<bool(const std::string&)> editor_;
};

TForm_Time_SettingsDialog& GetForm_Time_Settings(TLinuxDialogHost& host, QWidget* parent = nullptr);
TTimezoneFormDialog& GetTimezoneForm(TLinuxDialogHost& host, QWidget* parent = nullptr);
TForm_TZListDialog& GetForm_TZList(TLinuxDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
