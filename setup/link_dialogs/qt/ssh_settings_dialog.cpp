/*
 * Builds the SSH settings window and keeps it in step with its model. Typed text and button clicks
 * go to the model, which reports changes through OnChanged, and that runs Refresh to redraw
 * fields, visibility and log. The log view remembers how many lines it has shown and which one was
 * first, so that new output can usually be appended without a redraw.
 */
#include "setup/link_dialogs/qt/ssh_settings_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "setup/widgets/form_widgets.h"

namespace setup {

TSCPSettingsForm2Dialog::TSCPSettingsForm2Dialog(TSCPSettingsForm2& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
  setWindowTitle(TSCPSettingsForm2::Caption);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  user_ = AddLineEdit(this, form, "User:", [this](const std::string& t) { model_.User = t; });
  ip_ = AddLineEdit(this, form, "IP:", [this](const std::string& t) { model_.Ip = t; });
  password_ = AddLineEdit(this, form, "Password:", [this](const std::string& t) { model_.Password = t; });
  password_->setEchoMode(QLineEdit::Password);
  setup_version_ = new QComboBox(this);
  // Versions other than 3 and 4 can be typed; for text that is not a number the model falls back
  // to its stored version.
  setup_version_->setEditable(true);
  setup_version_->addItems({"3", "4"});
  setup_version_label_ = new QLabel("Setup version:", this);
  form->addRow(setup_version_label_, setup_version_);
  layout->addLayout(form);

  auto* buttons = new QGridLayout;
  const auto button = [this, buttons](const char* caption, const char* hint, int row, int column,
                                      std::function<void()> click) {
    auto* b = new QPushButton(caption, this);
    // The caption is also the object name, and Button() looks buttons up by it, so changing a
    // caption changes the lookup key as well.
    b->setObjectName(caption);
    if (hint != nullptr) b->setToolTip(hint);
    buttons->addWidget(b, row, column);
    connect(b, &QPushButton::clicked, this, std::move(click));
    return b;
  };
  button("OK", nullptr, 0, 0, [this] {
    if (model_.OkClick()) close();
  })->setDefault(true);
  button("Test", "Test connection", 0, 1, [this] { model_.TestClick(); });
  button("Putty", nullptr, 0, 2, [this] { model_.PuttyClick(); });
  button("Open Remote Terminal", nullptr, 0, 3, [this] { model_.OpenTerminalClick(); });
  button("Change Password", nullptr, 1, 0, [this] { model_.ChangePasswordClick(); });
  get_logs_ = button("Get Logs", nullptr, 1, 1, [this] { model_.GetLogsClick(); });
  button("Reboot", nullptr, 1, 2, [this] { model_.RebootClick(); });
  buttons->addWidget(new QLabel("Reset:", this), 2, 0);
  button("R1", "Reset", 2, 1, [this] { model_.ResetClick(1); });
  button("R2", "Reset + Clear buffers", 2, 2, [this] { model_.ResetClick(2); });
  button("R3", "Reset + Clear setup", 2, 3, [this] { model_.ResetClick(3); });
  layout->addLayout(buttons);

  layout->addWidget(new QLabel("SSH Log:", this));
  log_ = new QPlainTextEdit(this);
  log_->setReadOnly(true);
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(log_, 1);

  // Connected only after addItems, because adding the first item to an empty combo box selects it
  // and would otherwise overwrite the model's version text with "3".
  connect(setup_version_, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { model_.SetupVersionChanged(text.toStdString()); });
  model_.OnChanged = [this] { Refresh(); };
  Refresh();
}

QPushButton* TSCPSettingsForm2Dialog::Button(const char* caption) const {
  return findChild<QPushButton*>(caption);
}

void TSCPSettingsForm2Dialog::Refresh() {
  ShowText(user_, model_.User);
  ShowText(ip_, model_.Ip);
  ShowText(password_, model_.Password);
  if (setup_version_->currentText() != Q(model_.SetupVersionText)) {
    // Without the blocker, setting the text would call SetupVersionChanged, which reports a change
    // and would enter Refresh again from within itself.
    const QSignalBlocker block(setup_version_);
    setup_version_->setCurrentText(Q(model_.SetupVersionText));
  }
  setup_version_->setVisible(model_.SetupVersionVisible);
  setup_version_label_->setVisible(model_.SetupVersionVisible);
  get_logs_->setVisible(model_.GetLogsVisible);
  // Appends what is new; the whole log again only after the oldest lines
  // went.
  const auto& lines = model_.Log;
  // A different first line means the model dropped old lines, so counting on from shown_lines_
  // would skip some. With 4096 lines shown and one more added, the size stays 4096 but the front
  // moves on, and the whole log is written again.
  const bool cut = !lines.empty() && lines.front() != shown_front_;
  if (cut || lines.size() < shown_lines_) {
    log_->clear();
    shown_lines_ = 0;
  }
  for (size_t i = shown_lines_; i < lines.size(); ++i) log_->appendPlainText(Q(lines[i]));
  shown_lines_ = lines.size();
  shown_front_ = lines.empty() ? std::string() : lines.front();
  if (model_.Visible) log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

// No Refresh is needed here: FormShow loads the fields and reports the change, which runs Refresh
// through OnChanged.
void TSCPSettingsForm2Dialog::showEvent(QShowEvent* event) {
  model_.FormShow();
  QWidget::showEvent(event);
}

void TSCPSettingsForm2Dialog::closeEvent(QCloseEvent* event) {
  model_.FormClose();
  QWidget::closeEvent(event);
}

TSCPSettingsForm2Dialog& GetSCPSettingsForm2(const TSshSettingsHost& host, QWidget* parent) {
  static QPointer<TSCPSettingsForm2Dialog> window;
  return SingleWindow<TSCPSettingsForm2>(window, host, parent);
}

}  // namespace setup
