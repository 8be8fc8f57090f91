#pragma once
// The three small dialogs over their models (subtype_dialogs.h): "Object
// Sub Type Up", "Object Sub Type Down" and "Protocol Sub Version". Each
// is made once on first use and kept; only one page or group acts at a
// time. TSubTypeDialogs opens the subtype dialogs for the grid bindings.

#include <QDialog>
#include <array>

#include "setup/front_end/object_grid_binding.h"
#include "setup/front_end/subtype_dialogs.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace setup {

class TobjectSybTypeUpForm final : public QDialog {
 public:
  explicit TobjectSybTypeUpForm(QWidget* parent = nullptr);
  // The controls from the model; OK stores into it.
  void Load(TSubTypeUpModel* model);
  QStackedWidget* Pages() const { return pages_; }
  QLineEdit* NumberEdit() const { return number_; }
  QComboBox* TypeList() const { return type_; }
  QComboBox* TimeList() const { return time_; }
  QPushButton* NumberOk() const { return number_ok_; }
  QPushButton* InputOk() const { return input_ok_; }

 private:
  TSubTypeUpModel* model_ = nullptr;
  QStackedWidget* pages_;
  QLineEdit* number_;
  QComboBox* type_;
  QComboBox* time_;
  QPushButton* number_ok_;
  QPushButton* input_ok_;
};

class TobjectSybTypeDownForm final : public QDialog {
 public:
  explicit TobjectSybTypeDownForm(QWidget* parent = nullptr);
  void Load(TSubTypeDownModel* model);
  QStackedWidget* Pages() const { return pages_; }
  QLineEdit* NumberEdit() const { return number_; }
  QComboBox* FirstList() const { return first_; }
  QComboBox* SecondList() const { return second_; }
  QPushButton* NumberOk() const { return number_ok_; }
  QPushButton* OutputOk() const { return output_ok_; }

 private:
  TSubTypeDownModel* model_ = nullptr;
  QStackedWidget* pages_;
  QLineEdit* number_;
  QComboBox* first_;
  QComboBox* second_;
  QPushButton* number_ok_;
  QPushButton* output_ok_;
};

class TprotSubVer final : public QDialog {
 public:
  explicit TprotSubVer(QWidget* parent = nullptr);
  // The device edited; the dialog shows the group of its protocol.
  void SetDevice(Device* device);
  TProtSubVerModel& Model() { return model_; }
  QGroupBox* Group(TProtSubVerModel::TGroup group) const;
  QRadioButton* IecRadio(int i) const { return iec_[static_cast<size_t>(i)]; }
  QRadioButton* ModbusRadio(int variant) const { return modbus_[static_cast<size_t>(variant - 7)]; }
  QRadioButton* ModbusSubtype(int i) const { return modbus_subtype_[static_cast<size_t>(i)]; }
  QRadioButton* SarvoRadio(int variant) const { return sarvo_[static_cast<size_t>(variant - 13)]; }
  QCheckBox* CounterInterrogation() const { return ci_; }
  QCheckBox* SarvoTS() const { return sarvo_ts_; }
  QCheckBox* SarvoEM() const { return sarvo_em_; }
  QPushButton* Ok(TProtSubVerModel::TGroup group) const;

 private:
  void ShowModel();
  TProtSubVerModel model_;
  QGroupBox* iec_group_;
  QGroupBox* modbus_group_;
  QGroupBox* sarvo_group_;
  std::array<QRadioButton*, 4> iec_{};
  std::array<QRadioButton*, 6> modbus_{};
  std::array<QRadioButton*, 3> modbus_subtype_{};
  std::array<QRadioButton*, 4> sarvo_{};
  QCheckBox* ci_;
  QCheckBox* sarvo_ts_;
  QCheckBox* sarvo_em_;
  std::array<QPushButton*, 3> ok_{};
};

TobjectSybTypeUpForm* GetObjectSubTypeUpForm();
TobjectSybTypeDownForm* GetObjectSubTypeDownForm();
TprotSubVer* GetProtSubVerForm();

// Opens the subtype dialogs modally for the grids.
class TSubTypeDialogs final : public TSubTypeDialogOpener {
 public:
  bool OpenSubTypeUp(Objekt& object, int row, int col) override;
  bool OpenSubTypeDown(Objekt& object, int row, int col, bool io_output) override;

  TSubTypeUpModel Up;
  TSubTypeDownModel Down;
};

}  // namespace setup
