#pragma once
// TRTUModules, the RTU module window: a thin view over Rtu_Module_Model
// with the toolbar, the common group, the four tables on their tabs and
// RTUStatsBar. Get_RTU_Modules_Form gives the single window.

#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "legacy/devices/rtu_module_model.h"
#include "setup/widgets/cust_stats_bar.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QVBoxLayout;

namespace legacy {

class TRTUModules final : public QWidget {
 public:
  explicit TRTUModules(QWidget* parent = nullptr);

  Rtu_Module_Model& Model() { return model_; }

  // The menu commands: the kind chosen, then the window shown.
  void ShowAnalogModule() { Show_Kind(Module_Kind::Analog); }
  void ShowDigitalModule() { Show_Kind(Module_Kind::Digital); }
  void ShowControlModule() { Show_Kind(Module_Kind::Control); }
  void ShowCombiModule() { Show_Kind(Module_Kind::Combined); }
  // Items 207..222 and 226..269 of the captions file: the built-in
  // captions stay.
  void SetTerm(int item, const std::string& text) {
    (void)item;
    (void)text;
  }

  // The file dialogs (tests answer them): the file chosen, nullopt when
  // cancelled.
  std::function<std::optional<std::filesystem::path>(bool save)> Choose_Csv_File;

  TCustStatsBar* RTUStatsBar = nullptr;
  QProgressBar* RTUProgressBar = nullptr;
  QLineEdit* EditContrNr = nullptr;
  QTabWidget* PageControl = nullptr;
  std::array<QTableWidget*, 4> Grids{};  // by Module_Table
  QToolBar* ToolBar = nullptr;
  std::map<std::string, QAction*> Actions;  // "open", "save", "read", "write", "cancel", "reset"
  // The common controls by CommonTexts position (11 has none), with their
  // captions.
  std::array<QWidget*, Common_Text_Count> Common_Controls{};
  std::array<QLabel*, Common_Text_Count> Common_Labels{};
  QPushButton* Load_Button = nullptr;   // "Load to controller", not shown
  QPushButton* Reset_Button = nullptr;  // "Reset + Clear", not shown
  QTimer Timer1;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Show_Kind(Module_Kind kind);
  void CommitEdits();
  // A toolbar command: the cell editors end first.
  void Tool(const std::function<void()>& action);
  void Controls_To_Model();
  void Model_To_Controls();
  void Act(const std::function<void()>& action);
  void Place_Common_Controls();
  void Size_Columns();
  // The window's groups, top to bottom.
  void Build_Tool_Bar(QVBoxLayout* root);
  void Build_Controller_Row(QVBoxLayout* root);
  void Build_Common_Group(QVBoxLayout* root);
  QWidget* Make_Common_Control(int text, const std::vector<std::string_view>* list, QWidget* group);
  void Build_Table_Pages(QVBoxLayout* root);
  void Build_Status_Bar(QVBoxLayout* root);
  void Connect_Commands();

  Rtu_Module_Model model_;
  bool updating_ = false;
  // The grid layout places of the controls that move for version 5.
  struct Place {
    int Row = 0;
    int Column = 0;
  };
  std::array<Place, Common_Text_Count> home_{};
  std::array<bool, Common_Text_Count> hidden_{};  // never shown
  QGridLayout* common_grid_ = nullptr;
};

// The single window, made on first use; released (with the widgets) by
// the program's main window before the application ends.
TRTUModules& Get_RTU_Modules_Form();
void Release_RTU_Modules_Form();

}  // namespace legacy
