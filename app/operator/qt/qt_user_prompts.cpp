/*
 * Turns messages, questions and file choices into modal Qt dialogs over parent_, each holding its
 * caller until it is answered. The captioned boxes share Prepare_Box, and the plain open and save
 * dialogs share Choose. Choose_Filtered_File uses a dialog subclass instead, which consults the
 * callbacks of the choice while it is open. A cancelled file or folder choice comes back as
 * nullopt. parent_ is a QPointer, so once its window is destroyed the dialogs have no parent.
 */
#include "app/operator/qt/qt_user_prompts.h"

#include <QPushButton>
#include <QFileDialog>
#include <QMessageBox>

namespace conc {

// A string_view need not end in a null byte, so its length is passed along.
void TQtUserPrompts::Show_Message(std::string_view text) {
  QMessageBox::information(parent_, QString(), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Return and Escape both answer No, so it takes a deliberate Yes to give true.
bool TQtUserPrompts::Confirm(std::string_view question) {
  return QMessageBox::question(parent_, QString(),
                               QString::fromUtf8(question.data(), static_cast<qsizetype>(question.size())),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

namespace {

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The configurator's filters pair a title and its patterns with "|"
// ("pem file(*.pem)|*.pem"); Qt wants "title (patterns)" joined by ";;".
QString NameFilter(const std::string& filter) {
  // For example "Excel|*.xls;*.xlsx|All|*.*" becomes "Excel (*.xls *.xlsx);;All (*.*)", as Qt
  // separates patterns by spaces. A last part without a partner is dropped, and a filter with no
  // "|" is passed on unchanged.
  const QStringList parts = QString::fromStdString(filter).split('|');
  if (parts.size() < 2) return QString::fromStdString(filter);
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return filters.join(";;");
}

}  // namespace

std::optional<std::filesystem::path> TQtUserPrompts::Choose_Folder(std::string_view caption,
                                                                   const std::filesystem::path& start) {
  const QString folder = QFileDialog::getExistingDirectory(parent_, Text(caption), QString::fromStdString(start.string()));
  // Qt gives an empty string when the dialog is cancelled.
  if (folder.isEmpty()) return std::nullopt;
  return std::filesystem::path(folder.toStdString());
}

std::optional<std::filesystem::path> TQtUserPrompts::Choose(const platform::TFileChoice& choice, bool save) {
  QFileDialog dialog(parent_, QString::fromStdString(choice.Title), QString::fromStdString(choice.Folder.string()));
  dialog.setNameFilters(NameFilter(choice.Filter).split(";;"));
  // In save mode Qt itself asks before an existing file is overwritten, as DontConfirmOverwrite is
  // not set here.
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Completes a name typed without an extension: with "csv", "list" becomes "list.csv".
  if (!choice.Default_Extension.empty()) dialog.setDefaultSuffix(QString::fromStdString(choice.Default_Extension));
  dialog.selectFile(QString::fromStdString(choice.Proposed_Name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

namespace {
// A box with the prompt's caption, plain text and icon, without buttons.
void Prepare_Box(QMessageBox& box, const platform::TPrompt& prompt) {
  box.setWindowTitle(QString::fromStdString(prompt.Caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(prompt.Text));
  switch (prompt.Icon) {
    case platform::TPromptIcon::Information: box.setIcon(QMessageBox::Information); break;
    case platform::TPromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case platform::TPromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case platform::TPromptIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
}
}  // namespace

// Returns the position in `buttons` of the button clicked: of {"Replace", "Append"}, Append gives
// 1. The result of exec() is no use for this, since Qt leaves its value undefined in meaning for
// custom buttons; clickedButton() is compared instead. An empty list gets one OK button, which
// answers 0, and -1 means that no listed button was clicked.
int TQtUserPrompts::Ask_Choice(const platform::TPrompt& prompt, const std::vector<std::string>& buttons) {
  QMessageBox box(parent_);
  Prepare_Box(box, prompt);
  std::vector<QPushButton*> added;
  for (const std::string& text : buttons) added.push_back(box.addButton(QString::fromStdString(text), QMessageBox::ActionRole));
  if (added.empty()) added.push_back(box.addButton(QMessageBox::Ok));
  box.exec();
  for (size_t i = 0; i < added.size(); ++i)
    if (box.clickedButton() == added[i]) return static_cast<int>(i);
  return -1;
}

platform::TPromptAnswer TQtUserPrompts::Ask(const platform::TPrompt& prompt) {
  using platform::TPromptAnswer;
  using platform::TPromptButtons;
  QMessageBox box(parent_);
  Prepare_Box(box, prompt);
  switch (prompt.Buttons) {
    case TPromptButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case TPromptButtons::Ok_Cancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case TPromptButtons::Yes_No:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // Return then declines instead of agreeing.
      box.setDefaultButton(QMessageBox::No);
      break;
    case TPromptButtons::Yes_No_Cancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      // Yes saves over a file and No drops the changes: Return (as Escape)
      // answers the one button that changes nothing.
      box.setDefaultButton(QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
  }
  // The default branch takes Cancel and whatever else exec() may return; a box with only Ok has
  // nothing to cancel, so it answers Ok there too.
  switch (box.exec()) {
    case QMessageBox::Ok: return TPromptAnswer::Ok;
    case QMessageBox::Yes: return TPromptAnswer::Yes;
    case QMessageBox::No: return TPromptAnswer::No;
    default: return prompt.Buttons == TPromptButtons::Ok ? TPromptAnswer::Ok : TPromptAnswer::Cancel;
  }
}

namespace {

// A file dialog that asks its owner what a changed filter shows and which
// name it may close with.
class TRuledFileDialog final : public QFileDialog {
 public:
  TRuledFileDialog(QWidget* parent, const platform::TFilteredFileChoice& choice) : QFileDialog(parent), choice_(choice) {
    // The accept() below can hold Qt's own dialog open, not the platform's. Qt wants this option
    // set before the dialog's other properties.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);
    setWindowTitle(QString::fromStdString(choice.Title));
    QStringList filters;
    for (const std::string& f : choice.Filters) filters << QString::fromStdString(f);
    setNameFilters(filters);
    // Filter_Index counts from 1, so 2 selects filters[1]; 0 or a number past the list leaves the
    // filter Qt starts with.
    if (choice.Filter_Index >= 1 && choice.Filter_Index <= filters.size())
      selectNameFilter(filters[choice.Filter_Index - 1]);
    selectFile(QString::fromStdString(choice.Proposed_Name));
    connect(this, &QFileDialog::filterSelected, this, [this](const QString&) {
      if (!choice_.On_Filter_Change) return;
      // The callback gets the path now selected (empty if none) and the new filter's number, and
      // its answer replaces the name in the box.
      const QString box = selectedFiles().value(0);
      selectFile(QString::fromStdString(choice_.On_Filter_Change(box.toStdString(), Index())));
    });
  }
  // Counts from 1 like Filter_Index; a filter that is not found gives -1 + 1 = 0. Of two equal
  // filter texts the first is counted.
  int Index() const { return static_cast<int>(nameFilters().indexOf(selectedNameFilter())) + 1; }
  // Runs when the person confirms. An empty name leaves the dialog open; On_Closing may refuse the
  // name or return another, which Chosen() then gives.
  void accept() override {
    const std::string name = selectedFiles().value(0).toStdString();
    if (name.empty()) return;
    if (choice_.On_Closing) {
      const auto closing = choice_.On_Closing(name, Index());
      if (!closing) return;  // the owner keeps the dialog open
      chosen_ = *closing;
    } else {
      chosen_ = name;
    }
    // Goes past QFileDialog::accept, so the name is settled by the rule above and not by Qt's own
    // checks.
    QDialog::accept();
  }
  const std::string& Chosen() const { return chosen_; }

 private:
  // Held by reference, so the caller's choice has to outlive the dialog.
  const platform::TFilteredFileChoice& choice_;
  std::string chosen_;
};

}  // namespace

std::optional<platform::TChosenFile> TQtUserPrompts::Choose_Filtered_File(const platform::TFilteredFileChoice& choice,
                                                                         bool save) {
  TRuledFileDialog dialog(parent_, choice);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Chosen() is filled by accept() alone, so it is read only after Accepted.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return platform::TChosenFile{dialog.Chosen(), dialog.Index()};
}

std::optional<std::filesystem::path> TQtUserPrompts::Choose_File_To_Open(const platform::TFileChoice& choice) {
  return Choose(choice, false);
}

std::optional<std::filesystem::path> TQtUserPrompts::Choose_File_To_Save(const platform::TFileChoice& choice) {
  return Choose(choice, true);
}

}  // namespace conc
