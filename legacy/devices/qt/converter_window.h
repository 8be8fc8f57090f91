#pragma once
// The DNP-to-IEC converter window "DNP - IEC konverteri konfigureerimine":
// a thin view over Converter_Config_Model. Control texts go into the model
// before each action and come back from it after every change.

#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "concentrator/config/captions_file.h"
#include "legacy/devices/converter_config_model.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace legacy {

class TForm17_IEC_converter_config final : public QWidget {
 public:
  explicit TForm17_IEC_converter_config(QWidget* parent = nullptr);

  Converter_Config_Model& Model() { return model_; }
  // The captions file's texts (items 270..327).
  void Apply_Captions(const conc::TCaptionStore& captions);
  // The backup dialogs: the file chosen, nullopt when cancelled (tests
  // answer them). `data_path` is where they start.
  std::function<std::optional<std::filesystem::path>(bool save)> Choose_Backup_File;
  std::filesystem::path Data_Path;
  uint16_t Code_Page = 1252;

  // The window's controls, by their names (tests).
  QLineEdit* MaskEdit1 = nullptr;
  std::array<QComboBox*, 8> ComboBox{};  // [1..7]
  std::array<QLineEdit*, 9> MaskEdit{};  // [2..8]
  std::array<QLabel*, 22> Label{};       // [14..16], [19..21]
  QTableWidget* StringGrid1 = nullptr;
  QTableWidget* StringGrid2 = nullptr;
  std::array<QPushButton*, 9> Button{};  // [1..8]
  QFrame* Panel3 = nullptr;
  std::array<QProgressBar*, 4> ProgressBar{};  // [1..3]
  QTimer Timer1;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The control of each shown common parameter.
  QWidget* Control_Of(int parameter) const;
  void Controls_To_Model();
  void Model_To_Controls();
  void Act(const std::function<void()>& action);
  // The window's groups, top to bottom.
  void Build_Controller_Row(QVBoxLayout* root);
  void Build_Common_Parameters(QVBoxLayout* root);
  void Make_Common_Controls();
  void Build_Load_Buttons(QVBoxLayout* root);
  void Build_Tables(QVBoxLayout* root);
  void Build_Overwrite_Question();
  void Connect_Commands();

  Converter_Config_Model model_;
  std::array<QWidget*, conc::Converter_Common_Written + 1> controls_{};
  std::vector<std::pair<std::string, QWidget*>> captioned_;
  bool updating_ = false;
};

}  // namespace legacy
