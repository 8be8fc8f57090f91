#include "concentrator/app/qt/qt_user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace conc {

void TQtUserPrompts::Show_Message(std::string_view text) {
  QMessageBox::information(parent_, QString(), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

bool TQtUserPrompts::Confirm(std::string_view question) {
  return QMessageBox::question(parent_, QString(),
                               QString::fromUtf8(question.data(), static_cast<qsizetype>(question.size())),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::filesystem::path> TQtUserPrompts::Choose(const platform::TFileChoice& choice, bool save) {
  QFileDialog dialog(parent_, QString(), QString::fromStdString(choice.Folder.string()));
  dialog.setNameFilter(QString::fromStdString(choice.Filter));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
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
