/*
 * Shows the load model in widgets and supplies the file chooser it asks for. Button and list
 * signals call the model, and its OnChanged hook runs Refresh, which rewrites the list, memo and
 * check box from the model. Since refilling the list itself emits row changes, refreshing_ must be
 * set for the whole of Refresh.
 */
#include "setup/scl_import/qt/scl_load_dialog_view.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "setup/scl_import/qt/scl_view_texts.h"

namespace setup {

TFiec61850LoadFormView::TFiec61850LoadFormView(TFiec61850LoadForm& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setWindowTitle(Q(TFiec61850LoadForm::Caption));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("File", this);
  auto* group_layout = new QVBoxLayout(group);
  select_ = new QPushButton("Select", group);
  files_ = new QListWidget(group);
  group_layout->addWidget(select_);
  group_layout->addWidget(files_);
  layout->addWidget(group);
  memo_ = Make_Memo(this);
  layout->addWidget(memo_);
  create_ = new QCheckBox("Create devices and objects", this);
  layout->addWidget(create_);
  ok_ = new QPushButton("OK", this);
  cancel_ = new QPushButton("Cancel", this);
  Add_Button_Row(layout, {ok_, cancel_});

  connect(select_, &QPushButton::clicked, this, [this] { model_.btnSelectClick(); });
  connect(files_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Unlike a click signal, currentRowChanged also fires when the program clears or selects.
    // Without this check, clearing the list in Refresh could store row -1 in the model before its
    // real index is shown, and lbFileNamesClick would start another Refresh inside the first.
    if (refreshing_) return;
    model_.lbFileNamesIndex = row;
    model_.lbFileNamesClick();
  });
  connect(create_, &QCheckBox::toggled, this, [this](bool on) { model_.cbCreate = on; });
  // The import runs to its end inside btnOKClick, so it is complete when exec returns Accepted.
  connect(ok_, &QPushButton::clicked, this, [this] {
    model_.btnOKClick();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // A hook that was set before the view was built is kept.
  if (!model_.iec61850Open) {
    model_.iec61850Open = [this](std::string_view filter, std::string_view folder) {
      QFileDialog dialog(this, QString(), Q(folder), Q(Qt_Name_Filters(filter)));
      dialog.setFileMode(QFileDialog::ExistingFiles);
      // The filters spell each letter in both cases; the names say enough.
      dialog.setOption(QFileDialog::HideNameFilterDetails);
      std::vector<std::string> chosen;
      // Cancelling gives an empty list: btnSelectClick then loads nothing and just refills its
      // file list.
      if (dialog.exec() == QDialog::Accepted) {
        for (const QString& file : dialog.selectedFiles()) chosen.push_back(file.toStdString());
      }
      return chosen;
    };
  }
  // Set after all widgets exist, because Refresh touches the list, memo and check box without null
  // checks.
  model_.OnChanged = [this] { Refresh(); };
  Refresh();
}

void TFiec61850LoadFormView::Refresh() {
  refreshing_ = true;
  Fill_List(files_, model_.lbFileNames);
  files_->setCurrentRow(model_.lbFileNamesIndex);
  memo_->setPlainText(Q_Lines(model_.Memo1));
  create_->setChecked(model_.cbCreate);
  refreshing_ = false;
}

void TFiec61850LoadFormView::showEvent(QShowEvent* event) {
  model_.FormShow();
  QDialog::showEvent(event);
}

TFiec61850LoadFormInstance& GetFiec61850LoadForm() {
  static TFiec61850LoadFormInstance* instance = new TFiec61850LoadFormInstance;  // lives as long as the program
  return *instance;
}

}  // namespace setup
