/*
 * Carries out the prompt interface with modal Qt dialogs, so each call returns only once the user
 * has answered. Texts arrive as UTF-8 views and are converted to QString. A cancelled question
 * comes back as false and a cancelled file or folder dialog as nullopt. Opening and saving share
 * Choose, which translates the filter text with NameFilter.
 */
#include "concentrator/app/qt/qt_user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace conc {

void TQtUserPrompts::Show_Message(std::string_view text) {
  QMessageBox::information(parent_, QString(), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// No is the default button, and closing the box with Escape also counts as No.
bool TQtUserPrompts::Confirm(std::string_view question) {
  return QMessageBox::question(parent_, QString(),
                               QString::fromUtf8(question.data(), static_cast<qsizetype>(question.size())),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The configurator's filters pair a title and its patterns with "|"
// ("pem file(*.pem)|*.pem"); Qt wants "title (patterns)" joined by ";;".
QString NameFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  // A text without "|" is taken to be in Qt's form already and passes unchanged.
  if (parts.size() < 2) return QString::fromStdString(filter);
  QStringList filters;
  // Walks the parts in pairs and turns ";" between patterns into the blank Qt expects:
  // "Logs|*.txt;*.log" becomes "Logs (*.txt *.log)". A last title without patterns is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return filters.join(";;");
}

}  // namespace

void TQtUserPrompts::Show_Message_Box(std::string_view text, std::string_view caption, platform::TMessageIcon icon) {
  QMessageBox box(parent_);
  // Plain text shows any tags in the message literally instead of letting Qt format them.
  box.setTextFormat(Qt::PlainText);
  box.setWindowTitle(Text(caption));
  box.setText(Text(text));
  switch (icon) {
    case platform::TMessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case platform::TMessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case platform::TMessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case platform::TMessageIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
  box.exec();
}

bool TQtUserPrompts::Confirm_Ok_Cancel(std::string_view question, std::string_view caption) {
  QMessageBox box(QMessageBox::Question, Text(caption), Text(question), QMessageBox::Ok | QMessageBox::Cancel,
                  parent_);
  box.setTextFormat(Qt::PlainText);
  // Closing the box with Escape gives Cancel, hence false.
  return box.exec() == QMessageBox::Ok;
}

std::optional<std::filesystem::path> TQtUserPrompts::Choose_Folder(std::string_view caption,
                                                                   const std::filesystem::path& start) {
  const QString folder = QFileDialog::getExistingDirectory(parent_, Text(caption), QString::fromStdString(start.string()));
  // Qt reports a cancelled folder dialog as an empty string.
  if (folder.isEmpty()) return std::nullopt;
  return std::filesystem::path(folder.toStdString());
}

std::optional<std::filesystem::path> TQtUserPrompts::Choose(const platform::TFileChoice& choice, bool save) {
  QFileDialog dialog(parent_, QString::fromStdString(choice.Title), QString::fromStdString(choice.Folder.string()));
  // NameFilter joins its filters with ";;", and setNameFilters wants them as a list, so they are
  // split again here.
  dialog.setNameFilters(NameFilter(choice.Filter).split(";;"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving must accept a name that does not exist yet, while opening accepts existing files only.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The suffix is added to a name typed without one: with "pem", "key" becomes "key.pem".
  if (!choice.Default_Extension.empty()) dialog.setDefaultSuffix(QString::fromStdString(choice.Default_Extension));
  dialog.selectFile(QString::fromStdString(choice.Proposed_Name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

std::optional<std::filesystem::path> TQtUserPrompts::Choose_File_To_Open(const platform::TFileChoice& choice) {
  return Choose(choice, false);
}

std::optional<std::filesystem::path> TQtUserPrompts::Choose_File_To_Save(const platform::TFileChoice& choice) {
  return Choose(choice, true);
}

}  // namespace conc
