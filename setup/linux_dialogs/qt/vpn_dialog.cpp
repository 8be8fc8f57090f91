/*
 * Builds the VPN client window in code and keeps it in step with its form model. User input goes
 * from a widget signal into the model or its Frame, and most handlers then call Refresh, which
 * copies the model back into the widgets. One client panel serves each tab, so switching tabs
 * means changing the model's index and redrawing. Programmatic updates are kept from looking like
 * input either by signals that only the user triggers or by the refreshing_ flag. The constructor
 * has to finish building before Refresh may run, since Refresh touches nearly every widget.
 */
#include "setup/linux_dialogs/qt/vpn_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QTabBar>
#include <QVBoxLayout>
#include <functional>

#include "setup/widgets/edit_marks.h"

namespace setup {

namespace {
// "Any filetype(*)|*|crt file(*.crt)|*.crt" as Qt's filter list.
QString QtFilter(std::string_view filter) {
  // The pieces alternate between description and pattern. The example above splits into four, and
  // each description is cut at its first bracket, giving "Any filetype (*);;crt file (*.crt)".
  QStringList parts = Q(std::string(filter)).split('|');
  QStringList out;
  // Testing i + 1 drops a last description that has no pattern. An empty filter splits into one
  // empty piece, so the result is an empty string.
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i].section('(', 0, 0) + " (" + parts[i + 1] + ")";
  return out.join(";;");
}
}  // namespace

TForm_VPNDialog::TForm_VPNDialog(std::unique_ptr<TForm_VPN> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setWindowTitle("VPN Client Config");
  setModal(true);
  // The default chooser opens Qt's own file dialog. Qt reports a cancel as an empty name, which
  // becomes nullopt here so that callers need not know that convention.
  chooser_ = [this](const QString& title, const QString& filter) -> std::optional<std::filesystem::path> {
    const QString file = QFileDialog::getOpenFileName(this, title, {}, filter);
    if (file.isEmpty()) return std::nullopt;
    return std::filesystem::path(S(file));
  };
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabBar(this);
  layout->addWidget(tabs_);
  auto* stack_holder = new QWidget(this);
  // The stack shows one of two children at a time: the client panel or the panel with the big
  // "Add" button.
  auto* stack = new QStackedLayout(stack_holder);
  layout->addWidget(stack_holder);
  panel_ = new QWidget(stack_holder);
  stack->addWidget(panel_);
  add_panel_ = new QWidget(stack_holder);
  stack->addWidget(add_panel_);
  auto* add_layout = new QVBoxLayout(add_panel_);
  add_ = new QPushButton("Add", add_panel_);
  QFont bold = add_->font();
  bold.setBold(true);
  add_->setFont(bold);
  add_layout->addWidget(add_);

  auto* panel_layout = new QVBoxLayout(panel_);
  auto* heading = new QLabel("SSL/TLS Mode VPN", panel_);
  heading->setFont(bold);
  panel_layout->addWidget(heading);
  BuildServerGroup(panel_layout);
  BuildClientGroup(panel_layout);

  QDialogButtonBox* buttons = AddOkCancel(this, layout);
  // ActionRole makes the button box emit neither accepted nor rejected, so removing a client
  // leaves the dialog open.
  remove_ = buttons->addButton("Remove", QDialogButtonBox::ActionRole);
  connect(remove_, &QPushButton::clicked, this, [this] {
    model_->Button_DeleteClick();
    Refresh();
  });
  connect(add_, &QPushButton::clicked, this, [this] {
    model_->Button1Click();
    Refresh();
  });
  // tabBarClicked comes from the mouse, unlike currentChanged, which would also fire while Refresh
  // removes and adds tabs. The index is -1 when the click hits no tab.
  connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) {
    if (refreshing_ || index < 0) return;
    model_->TabControl_VPNChange(index);
    Refresh();
  });
  // Refresh dereferences stack_, so this must be set before the first Refresh. No handler runs
  // during construction, because the spin boxes get their ranges and values before their signals
  // are connected.
  stack_ = stack;
  stack->setCurrentWidget(add_panel_);
}

void TForm_VPNDialog::BuildServerGroup(QVBoxLayout* layout) {
  auto* server = new QGroupBox("Server", panel_);
  layout->addWidget(server);
  auto* server_form = new QFormLayout(server);
  server_ip_ = AddLineEdit(server, server_form, "Server address:", [this](const std::string& t) {
    model_->Frame.EditServerIP(t);
    Refresh();
  });
  server_ip_->setToolTip("VPN server address");
  server_port_ = new QSpinBox(server);
  server_port_->setRange(1, TVPNFrame::MaxPort);
  server_port_->setValue(TVPNFrame::DefaultPort);
  // The displayed text goes to the model as it stands, so a group separator would end up in the
  // stored port, for instance 1,194 in place of 1194.
  server_port_->setGroupSeparatorShown(false);
  server_port_->setToolTip("VPN Server port");
  server_form->addRow("Server port:", server_port_);
  connect(server_port_, &QSpinBox::textChanged, this, [this](const QString& text) {
    // Unlike textEdited and clicked, a spin box's textChanged also fires on setValue. Without this
    // test Refresh would write its own value back and call itself again.
    if (refreshing_) return;
    model_->Frame.EditServerPort(S(text));
    Refresh();
  });
}

// The client's keys, routes, tunnel addresses, fragmentation and
// compression.
void TForm_VPNDialog::BuildClientGroup(QVBoxLayout* layout) {
  auto* client = new QGroupBox("Client", panel_);
  layout->addWidget(client);
  auto* grid = new QGridLayout(client);
  int row = 0;
  // row is passed by reference and advanced by each helper, so the order of the calls is the order
  // on screen.
  AddKeyRows(client, grid, row);
  routes_ = new QCheckBox("Allow routes from VPN server", client);
  grid->addWidget(routes_, row++, 0, 1, 2);
  connect(routes_, &QCheckBox::clicked, this, [this](bool on) {
    model_->Frame.SetPullRoutes(on);
    Refresh();
  });
  AddAddressRow(client, grid, row, "Local IP:", local_ip_, &TVPNFrame::EditLocalIP);
  AddAddressRow(client, grid, row, "Remote IP:", remote_ip_, &TVPNFrame::EditRemoteIP);
  auto* fragment_label = new QLabel("Fragment:", client);
  fragment_label->setToolTip("Enable internal UDP datagram fragmentation");
  grid->addWidget(fragment_label, row, 0);
  fragment_ = new QSpinBox(client);
  fragment_->setRange(0, TVPNFrame::MaxFragment);
  fragment_->setGroupSeparatorShown(false);
  grid->addWidget(fragment_, row++, 1);
  // Stores the text without a Refresh, as no other widget is drawn from Fragment. The guard keeps
  // the setValue in Refresh from writing back.
  connect(fragment_, &QSpinBox::textChanged, this, [this](const QString& text) {
    if (!refreshing_) model_->Frame.Fragment = S(text);
  });
  lzo_ = new QCheckBox("Use fast LZO compression", client);
  grid->addWidget(lzo_, row++, 0, 1, 2);
  connect(lzo_, &QCheckBox::clicked, this, [this](bool on) { model_->Frame.LZO = on; });
}

// A row a key file: the button that picks the file and the box that
// names it.
void TForm_VPNDialog::AddKeyRows(QWidget* client, QGridLayout* grid, int& row) {
  struct TKeyRow {
    TVpnKey Key;
    const char* Caption;
    const char* Hint;
  };
  const TKeyRow rows[] = {{TVpnKey::TLSKey, "TLS key:", "tls-auth key"},
                          {TVpnKey::CACert, "CA cert:", "SSL/TLS root certificate. Same for all clients"},
                          {TVpnKey::Cert, "Cert:", "Client certificate"},
                          {TVpnKey::Key, "Key:", "Client public key"}};
  for (const TKeyRow& r : rows) {
    // The enum value is the index into both arrays and into the model's KeyBoxes, so the TVpnKey
    // values used here must stay within 0 to 3.
    const size_t k = static_cast<size_t>(r.Key);
    key_buttons_[k] = new QPushButton(r.Caption, client);
    key_buttons_[k]->setToolTip(r.Hint);
    key_boxes_[k] = new QLineEdit(client);
    key_boxes_[k]->setToolTip(r.Hint);
    grid->addWidget(key_buttons_[k], row, 0);
    grid->addWidget(key_boxes_[k], row, 1);
    ++row;
    // The lambdas outlive the local rows array, so they capture a copy of the key and not the
    // reference r.
    const TVpnKey key = r.Key;
    connect(key_buttons_[k], &QPushButton::clicked, this, [this, key] {
      // Without a client there is nothing to store the file in, and calling an empty std::function
      // would throw.
      if (model_->Frame.Client() == nullptr || !chooser_) return;
      const TVpnKeyDialog d = VpnKeyDialog(key);
      // A cancelled choice skips PickKeyFile and leaves the model as it was.
      if (const auto file = chooser_(Q(std::string(d.Title)), QtFilter(d.Filter))) model_->Frame.PickKeyFile(key, *file);
      Refresh();
    });
    connect(key_boxes_[k], &QLineEdit::textEdited, this, [this, key](const QString& text) {
      model_->Frame.EditKeyBox(key, S(text));
      Refresh();
    });
  }
}

// edit is a reference to the dialog's member pointer, which is filled in here for Refresh to use
// later. The lambda captures only this and store, because edit and row are references that must
// not be kept.
void TForm_VPNDialog::AddAddressRow(QWidget* client, QGridLayout* grid, int& row, const char* caption, QLineEdit*& edit,
                                    void (TVPNFrame::*store)(std::string_view)) {
  grid->addWidget(new QLabel(caption, client), row, 0);
  edit = new QLineEdit(client);
  edit->setToolTip("Desired IP for Virtual network adapter");
  grid->addWidget(edit, row++, 1);
  connect(edit, &QLineEdit::textEdited, this, [this, store](const QString& text) {
    // std::invoke rather than (model_->Frame.*store)(): GCC's vptr check of
    // that form in a lambda checks a `this` it loaded on one path only.
    std::invoke(store, model_->Frame, S(text));
    Refresh();
  });
}

void TForm_VPNDialog::Refresh() {
  // Silences the spin box handlers until the end of the function. The flag is a plain bool, so a
  // nested Refresh would clear it too early.
  refreshing_ = true;
  while (tabs_->count() > 0) tabs_->removeTab(0);
  // Tabs are rebuilt from scratch, so added, removed and renamed clients need no separate
  // handling.
  for (const TForm_VPN::TTab& tab : model_->Tabs) tabs_->addTab(Q(tab.Caption));
  tabs_->setCurrentIndex(model_->TabIndex);
  stack_->setCurrentWidget(model_->AddPanelVisible ? add_panel_ : panel_);
  const TVPNFrame& f = model_->Frame;
  ShowText(server_ip_, f.ServerIP);
  // Setting the value only when the text differs leaves the box alone while the user types in it.
  // setValue clamps to the box's range, and refreshing_ keeps the clamped number out of the model.
  if (server_port_->text() != Q(f.ServerPort)) server_port_->setValue(StrToIntOr(f.ServerPort));
  for (size_t k = 0; k < key_boxes_.size(); ++k) ShowText(key_boxes_[k], f.KeyBoxes[k]);
  routes_->setChecked(f.ServerRoutes);
  ShowText(local_ip_, f.LocalIP);
  ShowText(remote_ip_, f.RemoteIP);
  local_ip_->setEnabled(f.AddressBoxesEnabled);
  remote_ip_->setEnabled(f.AddressBoxesEnabled);
  fragment_->setValue(StrToIntOr(f.Fragment));
  lzo_->setChecked(f.LZO);
  ShowMark(server_ip_, f.ServerIPMark);
  ShowMark(local_ip_, f.LocalIPMark);
  ShowMark(remote_ip_, f.RemoteIPMark);
  // The TLS key box is left out, so it gets no mark here.
  for (TVpnKey key : {TVpnKey::CACert, TVpnKey::Cert, TVpnKey::Key})
    ShowMark(key_boxes_[static_cast<size_t>(key)], f.KeyMarks[static_cast<size_t>(key)]);
  refreshing_ = false;
}

void TForm_VPNDialog::showEvent(QShowEvent* event) {
  // The model prepares itself first, so that Refresh shows its new state before the base class
  // handles the event.
  model_->FormShow();
  Refresh();
  QDialog::showEvent(event);
}

void TForm_VPNDialog::accept() {
  // The model decides whether OK may close the dialog. On false the base accept is skipped and the
  // window stays open with its input.
  if (model_->Button_OKClick()) QDialog::accept();
}

TForm_VPNDialog& GetForm_VPN(TLinuxDialogHost& host, QWidget* parent) {
  // QPointer turns null by itself when the dialog is destroyed, for example along with its parent,
  // so the static never dangles.
  static QPointer<TForm_VPNDialog> dialog;
  return SingleDialog<TForm_VPN>(dialog, host, parent);
}

}  // namespace setup
