/*
 * Edits lists of tunnels in two dialogs, where one panel of widgets serves every tunnel and shows
 * the one whose page is active. Each handler looks up the shown tunnel at the moment of the edit,
 * changes it in the model and in most cases calls Refresh, which copies the model back into the
 * widgets. Adding, removing and switching pages also happen in the model first. A refreshing flag
 * stops the widgets' own signals during that copy from being taken for user input.
 */
#include "setup/linux_dialogs/qt/tunnel_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "setup/widgets/edit_marks.h"

namespace setup {

namespace {
// "OK", "Cancel" and "Remove", whose click runs `remove`.
QPushButton* AddButtons(QDialog* dialog, QBoxLayout* layout, std::function<void()> remove) {
  QDialogButtonBox* buttons = AddOkCancel(dialog, layout);
  // A button with ActionRole neither accepts nor rejects the dialog, so it stays open after a
  // removal.
  QPushButton* button = buttons->addButton("Remove", QDialogButtonBox::ActionRole);
  QObject::connect(button, &QPushButton::clicked, dialog, [remove = std::move(remove)] { remove(); });
  return button;
}

// The panel of a page of a strip whose panels begin at page `first`.
template <class Panel>
Panel* PanelOfPage(const std::vector<std::unique_ptr<Panel>>& panels, int page, int first) {
  // With first = 1 and two panels, pages 1 and 2 give panels 0 and 1. Page 0 gives -1 and page 3
  // gives 2, and both return null, so the pages before and after the panels need no special case.
  const int k = page - first;
  return k >= 0 && k < static_cast<int>(panels.size()) ? panels[static_cast<size_t>(k)].get() : nullptr;
}

// The items must keep the order of Items(), because the position in the box is later stored as the
// choice's Index.
void FillChoices(QComboBox* box, const TChoiceBox& choices) {
  for (const TChoiceItem& item : choices.Items()) box->addItem(Q(std::string(item.Text)), item.Value);
}

// setWidget makes the scroll area the owner of inner, so callers can create inner without a
// parent.
QScrollArea* Scrolled(QWidget* inner, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setWidget(inner);
  return scroll;
}

}  // namespace

// --- L2TP ---

TForm_L2TPDialog::TForm_L2TPDialog(std::unique_ptr<TForm_L2TP> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), pages_(this) {
  setWindowTitle("L2TP");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  BuildCommon(layout);
  pages_.Place(layout);
  BuildServerPage(pages_.Holder());
  BuildConcentratorPage(pages_.Holder());
  // The new concentrator goes in at the index the add page has at that moment.
  pages_.AddAddPage([this] {
    model_->Frame.AddLACPage(model_->Frame.AddPage());
    Refresh();
  });
  pages_.OnPageClicked([this](int page) {
    // ShowTabs runs inside Refresh, and a tab change it causes must not be taken for a click.
    if (refreshing_) return;
    model_->Frame.PageChange(page);
    // Looked up after PageChange, so this is the concentrator being entered; on the server page
    // and the add page there is none.
    if (TFrame_LAC* l = ShownLac()) l->FrameEnter();
    Refresh();
  });
  remove_ = AddButtons(this, layout, [this] {
    model_->Button_DeleteClick();
    Refresh();
  });
}

void TForm_L2TPDialog::BuildCommon(QVBoxLayout* layout) {
  auto* common = new QGroupBox("Common", this);
  layout->addWidget(common);
  auto* common_form = new QFormLayout(common);
  udp_port_ = AddLineEdit(common, common_form, "UDP Port:", [this](const std::string& t) { model_->Frame.UdpPort = t; });
  // Only the starting caption; Refresh replaces it with the model's text for the current state.
  ipsec_ = new QCheckBox("Disabled", common);
  common_form->addRow("IPsec:", ipsec_);
  connect(ipsec_, &QCheckBox::clicked, this, [this](bool on) {
    model_->Frame.ClickIPsec(on);
    Refresh();
  });
}

// The server page: its switch, the PPP tunnel's addresses and key, and
// the users.
void TForm_L2TPDialog::BuildServerPage(QWidget* holder) {
  auto* lns = new QWidget;
  lns_page_ = Scrolled(lns, holder);
  pages_.AddPanel(lns_page_);
  auto* lns_layout = new QVBoxLayout(lns);
  lns_enable_ = new QCheckBox("Enable", lns);
  lns_layout->addWidget(lns_enable_);
  lns_groups_ = new QWidget(lns);
  lns_layout->addWidget(lns_groups_);
  auto* groups_layout = new QVBoxLayout(lns_groups_);
  auto* tunnel = new QGroupBox("PPP tunnel", lns_groups_);
  groups_layout->addWidget(tunnel);
  auto* tunnel_form = new QFormLayout(tunnel);
  // There is one server, so its grid can be bound here for good; the IPsec grids have to be
  // switched between tunnels.
  TFrame_LNS& server = model_->Frame.Lns;
  // The three addresses each refresh the whole dialog, so the marks of the other two are brought
  // up to date along with the edited one.
  start_ip_ = AddLineEdit(tunnel, tunnel_form, "Remote Start IP:", [this](const std::string& t) {
    model_->Frame.Lns.EditStartIP(t);
    Refresh();
  });
  stop_ip_ = AddLineEdit(tunnel, tunnel_form, "Remote Stop IP:", [this](const std::string& t) {
    model_->Frame.Lns.EditStopIP(t);
    Refresh();
  });
  lns_local_ip_ = AddLineEdit(tunnel, tunnel_form, "Local IP:", [this](const std::string& t) {
    model_->Frame.Lns.EditLocalIP(t);
    Refresh();
  });
  // The key's label and edit share a widget of their own, so the row can be hidden as a whole.
  // Zero margins keep it in line with the other rows.
  lns_psk_row_ = new QWidget(tunnel);
  auto* psk_form = new QFormLayout(lns_psk_row_);
  psk_form->setContentsMargins(0, 0, 0, 0);
  // No Refresh here, since no mark is shown for the key.
  lns_psk_ = AddLineEdit(lns_psk_row_, psk_form, "IPsec pre-shared key:", [this](const std::string& t) {
    model_->Frame.Lns.PSK = t;
  });
  tunnel_form->addRow(lns_psk_row_);
  auto* users = new QGroupBox("Users", lns_groups_);
  groups_layout->addWidget(users);
  users_ = new TEntryGridView(server.Users, {"Username", "Password", "IP", "Routes"}, true, users);
  users_->SetFixedHeaders("Nr", "D");
  users_->SetValidity([this](int r, int c) { return model_->Frame.Lns.UserCellValid(r, c); });
  (new QVBoxLayout(users))->addWidget(users_);
  connect(lns_enable_, &QCheckBox::clicked, this, [this](bool on) {
    model_->Frame.Lns.Enable = on;
    Refresh();
  });
}

// The concentrator page: one panel showing the active page's concentrator.
void TForm_L2TPDialog::BuildConcentratorPage(QWidget* holder) {
  auto* lac = new QWidget;
  lac_page_ = Scrolled(lac, holder);
  pages_.AddPanel(lac_page_);
  auto* lac_form = new QFormLayout(lac);
  lac_psk_row_ = new QWidget(lac);
  auto* lac_psk_form = new QFormLayout(lac_psk_row_);
  lac_psk_form->setContentsMargins(0, 0, 0, 0);
  lac_psk_ = AddLineEdit(lac_psk_row_, lac_psk_form, "IPsec pre-shared key:", [this](const std::string& t) {
    // The concentrator is looked up at each edit and not captured, because this one field serves
    // all of them and pages come and go.
    if (TFrame_LAC* l = ShownLac()) l->PSK = t;
  });
  lac_form->addRow(lac_psk_row_);
  // Takes the model's edit method as a member pointer, so the four fields share one handler that
  // differs only in the method it calls.
  const auto lac_edit = [this, lac, lac_form](const char* caption, void (TFrame_LAC::*edit)(std::string_view)) {
    return AddLineEdit(lac, lac_form, caption, [this, edit](const std::string& t) {
      if (TFrame_LAC* l = ShownLac()) (l->*edit)(t);
      Refresh();
    });
  };
  lac_route_ = lac_edit("Routes via PPP tunnel:", &TFrame_LAC::EditRoute);
  lac_password_ = lac_edit("Password:", &TFrame_LAC::EditPassword);
  lac_host_ = lac_edit("Local Hostname/Username:", &TFrame_LAC::EditLocalHostName);
  lac_remote_ip_ = lac_edit("Remote LNS IP:", &TFrame_LAC::EditRemoteIP);
  // Emitted when the field loses focus or Return is pressed, so the model is told that typing has
  // ended and can settle the name. Refresh then shows the result.
  connect(lac_host_, &QLineEdit::editingFinished, this, [this] {
    if (TFrame_LAC* l = ShownLac()) l->ExitLocalHostName();
    Refresh();
  });
}

// Null when the active page is the server page or the add page, so each caller has to test the
// result.
TFrame_LAC* TForm_L2TPDialog::ShownLac() const {
  return PanelOfPage(model_->Frame.Lacs, model_->Frame.ActivePage, TFrame_L2TP::FirstLacPage);
}

// Copies the whole model into the widgets, shared part and server first, then whichever panel
// belongs to the active page.
void TForm_L2TPDialog::Refresh() {
  refreshing_ = true;
  const TFrame_L2TP& f = model_->Frame;
  ShowText(udp_port_, f.UdpPort);
  ipsec_->setChecked(f.IPsec);
  ipsec_->setText(Q(f.IPsecCaption()));
  pages_.ShowTabs(f);
  remove_->setEnabled(f.RemoveEnabled());
  const TFrame_LNS& server = f.Lns;
  lns_enable_->setChecked(server.Enable);
  lns_groups_->setVisible(server.Enable);
  ShowText(start_ip_, server.StartIP);
  ShowText(stop_ip_, server.StopIP);
  ShowText(lns_local_ip_, server.LocalIP);
  ShowText(lns_psk_, server.PSK);
  lns_psk_row_->setVisible(server.PSKVisible);
  ShowMark(start_ip_, server.StartIPMark);
  ShowMark(stop_ip_, server.StopIPMark);
  ShowMark(lns_local_ip_, server.LocalIPMark);
  users_->Reload();
  if (const TFrame_LAC* l = ShownLac()) {
    pages_.ShowPanel(lac_page_);
    ShowText(lac_psk_, l->PSK);
    lac_psk_row_->setVisible(l->PSKVisible);
    ShowText(lac_route_, l->Route);
    ShowText(lac_password_, l->Password);
    ShowText(lac_host_, l->LocalHostName);
    QPalette palette = lac_host_->palette();
    // A default host name is shown in gray and any other in black. This is set again each time, as
    // the same edit shows different concentrators.
    palette.setColor(QPalette::Text, l->LocalIsDefault ? QColor(Qt::gray) : QColor(Qt::black));
    lac_host_->setPalette(palette);
    ShowText(lac_remote_ip_, l->RemoteIP);
    ShowMark(lac_route_, l->RouteMark);
    ShowMark(lac_password_, l->PasswordMark);
    ShowMark(lac_host_, l->LocalHostMark);
    ShowMark(lac_remote_ip_, l->RemoteIPMark);
  } else {
    // Without a concentrator the active page is either the add page or the server's.
    if (f.ActivePage == f.AddPage())
      pages_.ShowAddPage();
    else
      pages_.ShowPanel(lns_page_);
  }
  refreshing_ = false;
}

void TForm_L2TPDialog::showEvent(QShowEvent* event) {
  // The model is prepared first; Refresh then picks the panel from the active page it holds.
  model_->FormShow();
  Refresh();
  QDialog::showEvent(event);
}

void TForm_L2TPDialog::accept() {
  // A false result keeps the dialog open with the input intact.
  if (model_->Button_OKClick()) QDialog::accept();
}

// --- IPsec ---

TForm_IPsecDialog::TForm_IPsecDialog(std::unique_ptr<TForm_IPsec> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), pages_(this) {
  setWindowTitle("IPsec");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  pages_.Place(layout);
  BuildCommon(layout);
  BuildTunnelPage(pages_.Holder());
  // Adds the tunnel at the add page's present index; Refresh then shows the page the model has
  // made active.
  pages_.AddAddPage([this] {
    model_->Frame.AddTunnelPage(model_->Frame.AddPage());
    Refresh();
  });
  pages_.OnPageClicked([this](int page) {
    // Skips tab changes caused by ShowTabs within Refresh, which would call PageChange again.
    if (refreshing_) return;
    model_->Frame.PageChange(page);
    Refresh();
  });
  remove_ = AddButtons(this, layout, [this] {
    model_->Button1Click();
    Refresh();
  });
}

void TForm_IPsecDialog::BuildCommon(QVBoxLayout* layout) {
  auto* common = new QGroupBox("Common", this);
  layout->addWidget(common);
  log_ = new QComboBox(common);
  log_->setEditable(true);
  for (std::string_view level : IPsecLogLevels) log_->addItem(Q(std::string(level)));
  // Set before the signal is connected, so this starting text does not reach the model.
  log_->setCurrentText("info");
  (new QFormLayout(common))->addRow("Log:", log_);
  connect(log_, &QComboBox::editTextChanged, this, [this](const QString& text) {
    // Refresh sets this text from the model, so the flag keeps that from being written back as an
    // edit.
    if (!refreshing_) model_->Frame.LogLevel = S(text);
  });
}

// The tunnel page: one panel showing the active page's tunnel. The boxes
// and grids start on a scratch panel (every panel offers the same items);
// the grids show the active tunnel's rows once there is one.
void TForm_IPsecDialog::BuildTunnelPage(QWidget* holder) {
  auto* tunnel = new QWidget;
  tunnel_page_ = Scrolled(tunnel, holder);
  pages_.AddPanel(tunnel_page_);
  auto* tunnel_layout = new QVBoxLayout(tunnel);
  // Must exist before the calls below, which read its choices and bind the grids to its rows. It
  // has to stay alive afterwards, because Refresh returns to its grids when no tunnel is shown.
  scratch_ = std::make_unique<TFrame_IPSec>(nullptr);
  BuildPhase1(tunnel_layout, tunnel);
  BuildPhase2(tunnel_layout, tunnel);
  auto* policies = new QGroupBox("Security Policies", tunnel);
  tunnel_layout->addWidget(policies);
  sp_ = NetworkGrid(policies, scratch_->SP, &TFrame_IPSec::SP);
  (new QVBoxLayout(policies))->addWidget(sp_);
  BuildAdditionalSettings(tunnel_layout, tunnel);
}

void TForm_IPsecDialog::BuildPhase1(QVBoxLayout* layout, QWidget* tunnel) {
  const TFrame_IPSec& items = *scratch_;
  auto* phase1 = new QGroupBox("IKE Phase 1 Parameters", tunnel);
  layout->addWidget(phase1);
  auto* p1 = new QFormLayout(phase1);
  // The items come from the scratch panel, but the member pointer is applied to the shown tunnel
  // when the user picks one.
  enc1_ = ChoiceBox(phase1, p1, "Encryption:", items.Encryption1, &TFrame_IPSec::Encryption1);
  psk_ = TunnelEdit(phase1, p1, "Pre-shared Key:", &TFrame_IPSec::EditPreSharedKey);
  auth1_ = ChoiceBox(phase1, p1, "Authentication:", items.Authentication1, &TFrame_IPSec::Authentication1);
  dh1_ = ChoiceBox(phase1, p1, "DH Group:", items.DHGroup1, &TFrame_IPSec::DHGroup1);
  keylife1_ = TunnelEdit(phase1, p1, "Keylife[sec]:", &TFrame_IPSec::EditKeylife1);
  peer_ = TunnelEdit(phase1, p1, "Remote Peer IP:", &TFrame_IPSec::EditRemotePeer);
}

// Phase 2: the algorithms and the security associations' networks.
void TForm_IPsecDialog::BuildPhase2(QVBoxLayout* layout, QWidget* tunnel) {
  const TFrame_IPSec& items = *scratch_;
  auto* phase2 = new QGroupBox("IKE phase 2 Parameters", tunnel);
  layout->addWidget(phase2);
  auto* p2 = new QFormLayout(phase2);
  p2->addRow(new QLabel("Security Accosiations:", phase2));
  enc2_ = ChoiceBox(phase2, p2, "Encryption:", items.Encryption2, &TFrame_IPSec::Encryption2);
  auth2_ = ChoiceBox(phase2, p2, "Authentication:", items.Authentication2, &TFrame_IPSec::Authentication2);
  dh2_ = ChoiceBox(phase2, p2, "DH Group:", items.DHGroup2, &TFrame_IPSec::DHGroup2);
  keylife2_ = TunnelEdit(phase2, p2, "Keylife[sec]:", &TFrame_IPSec::EditKeylife2);
  sa_ = NetworkGrid(phase2, scratch_->SA, &TFrame_IPSec::SA);
  p2->addRow(sa_);
}

// The route for self and dead peer detection with its values.
void TForm_IPsecDialog::BuildAdditionalSettings(QVBoxLayout* layout, QWidget* tunnel) {
  auto* additional = new QGroupBox("Additional Settings", tunnel);
  layout->addWidget(additional);
  auto* add_form = new QFormLayout(additional);
  route_self_ = new QCheckBox("Add route for self", additional);
  add_form->addRow(route_self_);
  // Nothing else in the dialog depends on this box, so no Refresh follows.
  connect(route_self_, &QCheckBox::clicked, this, [this](bool on) {
    if (TFrame_IPSec* t = ShownTunnel()) t->AddRouteForSelf = on;
  });
  dpd_ = new QCheckBox("Enable DPD (Dead Peer Detection)", additional);
  add_form->addRow(dpd_);
  // Must be created before the DpdBox calls, which use it as the parent of their spin boxes. It
  // also lets Refresh hide the three values at once.
  dpd_values_ = new QWidget(additional);
  add_form->addRow(dpd_values_);
  auto* dpd_form = new QFormLayout(dpd_values_);
  delay_ = DpdBox(dpd_form, "delay:", &TFrame_IPSecDPD::Delay);
  // The unit is a separate label and not a spin box suffix, since a suffix would be part of the
  // text that DpdBox stores in the model.
  dpd_form->addRow("", new QLabel("seconds", dpd_values_));
  retry_ = DpdBox(dpd_form, "retry:", &TFrame_IPSecDPD::Retry);
  maxfail_ = DpdBox(dpd_form, "maxfail:", &TFrame_IPSecDPD::MaxFail);
  connect(dpd_, &QCheckBox::clicked, this, [this](bool on) {
    if (TFrame_IPSec* t = ShownTunnel()) t->ClickDPD(on);
    Refresh();
  });
}

// Fills a combo box and stores the picked position in the given member of the shown tunnel.
// activated is not emitted by setCurrentIndex, so Refresh can set the box without a guard here.
QComboBox* TForm_IPsecDialog::ChoiceBox(QWidget* parent, QFormLayout* form, const char* caption,
                                        const TChoiceBox& choices, TChoiceBox TFrame_IPSec::*member) {
  auto* box = new QComboBox(parent);
  FillChoices(box, choices);
  form->addRow(caption, box);
  connect(box, &QComboBox::activated, this, [this, member](int index) {
    if (TFrame_IPSec* t = ShownTunnel()) (t->*member).Index = index;
  });
  return box;
}

// Passes each keystroke to the given method of the shown tunnel and then refreshes, so that the
// mark follows the text. With no tunnel shown the edit is dropped.
QLineEdit* TForm_IPsecDialog::TunnelEdit(QWidget* parent, QFormLayout* form, const char* caption,
                                         void (TFrame_IPSec::*change)(std::string_view)) {
  return AddLineEdit(parent, form, caption, [this, change](const std::string& t) {
    if (TFrame_IPSec* p = ShownTunnel()) (p->*change)(t);
    Refresh();
  });
}

// A grid of local and remote networks; the local column offers the
// shown tunnel's interfaces.
TEntryGridView* TForm_IPsecDialog::NetworkGrid(QWidget* parent, TEntryGrid& grid, TEntryGrid TFrame_IPSec::*member) {
  auto* view = new TEntryGridView(grid, {"Local", "Remote"}, true, parent);
  view->SetFixedHeaders("", "");
  // Asks the view for its grid at each check, because SetGrid switches it between tunnels; the
  // grid passed in here is only the scratch one.
  view->SetValidity([view](int r, int c) { return TFrame_IPSec::NetworkCellValid(view->Grid(), r, c); });
  // Which of the tunnel's two grids is meant comes from member, so the choices follow the shown
  // tunnel. With none shown the list is empty.
  view->SetChoices(TFrame_IPSec::ColLocal, [this, member](int row) {
    QStringList out;
    if (TFrame_IPSec* t = ShownTunnel())
      for (const std::string& name : t->LocalChoices(t->*member, row)) out << Q(name);
    return out;
  });
  return view;
}

// Makes a spin box for a value that the model keeps as a string, limited to 0 through MaxValue.
QSpinBox* TForm_IPsecDialog::DpdBox(QFormLayout* form, const char* caption, std::string TFrame_IPSecDPD::*member) {
  auto* box = new QSpinBox(dpd_values_);
  box->setRange(0, TFrame_IPSecDPD::MaxValue);
  form->addRow(caption, box);
  connect(box, &QSpinBox::textChanged, this, [this, member](const QString& text) {
    // setValue in Refresh also emits textChanged. Without the flag the spin box's text would
    // replace the model's string; a number above MaxValue, for one, would come back as MaxValue.
    if (TFrame_IPSec* t = ShownTunnel(); t != nullptr && !refreshing_) t->DPD.*member = S(text);
  });
  return box;
}

// Looked up from ActivePage at each call, so the pointer should not be kept across adding or
// removing a page. Null means that the add page is active.
TFrame_IPSec* TForm_IPsecDialog::ShownTunnel() const {
  return PanelOfPage(model_->Frame.Tunnels, model_->Frame.ActivePage, TFrame_IPSec_List::FirstTunnelPage);
}

// Copies the model into the widgets. The flag covers the log box and the spin boxes, whose signals
// fire on changes made by code as well.
void TForm_IPsecDialog::Refresh() {
  refreshing_ = true;
  const TFrame_IPSec_List& f = model_->Frame;
  log_->setCurrentText(Q(f.LogLevel));
  pages_.ShowTabs(f);
  if (TFrame_IPSec* t = ShownTunnel()) {
    pages_.ShowPanel(tunnel_page_);
    enc1_->setCurrentIndex(t->Encryption1.Index);
    auth1_->setCurrentIndex(t->Authentication1.Index);
    dh1_->setCurrentIndex(t->DHGroup1.Index);
    enc2_->setCurrentIndex(t->Encryption2.Index);
    auth2_->setCurrentIndex(t->Authentication2.Index);
    dh2_->setCurrentIndex(t->DHGroup2.Index);
    ShowText(psk_, t->PreSharedKey);
    ShowText(peer_, t->RemotePeer);
    ShowText(keylife1_, t->Keylife1);
    ShowText(keylife2_, t->Keylife2);
    ShowMark(psk_, t->PreSharedKeyMark);
    ShowMark(peer_, t->RemotePeerMark);
    ShowMark(keylife1_, t->Keylife1Mark);
    ShowMark(keylife2_, t->Keylife2Mark);
    // Points both grids at the shown tunnel's own rows, so that edits in them land in that tunnel.
    sa_->SetGrid(t->SA);
    sp_->SetGrid(t->SP);
    route_self_->setChecked(t->AddRouteForSelf);
    dpd_->setChecked(t->DPD.Enable);
    // The values are only hidden while they do not apply; they stay in the model and are still
    // copied below.
    dpd_values_->setVisible(t->DPD.ValuesVisible());
    delay_->setValue(StrToIntOr(t->DPD.Delay));
    retry_->setValue(StrToIntOr(t->DPD.Retry));
    maxfail_->setValue(StrToIntOr(t->DPD.MaxFail));
  } else {
    // Back to the scratch rows, so the views do not go on referring to the grids of a tunnel that
    // may just have been removed.
    sa_->SetGrid(scratch_->SA);
    sp_->SetGrid(scratch_->SP);
    pages_.ShowAddPage();
  }
  refreshing_ = false;
}

void TForm_IPsecDialog::showEvent(QShowEvent* event) {
  // Runs before Refresh so that the first copy, including the choice of grids, comes from the
  // prepared model.
  model_->FormShow();
  Refresh();
  QDialog::showEvent(event);
}

void TForm_IPsecDialog::accept() {
  // The model decides whether the input can be taken; on false the dialog stays open.
  if (model_->Button_OKClick()) QDialog::accept();
}

TForm_L2TPDialog& GetForm_L2TP(TLinuxDialogHost& host, QWidget* parent) {
  // QPointer turns null when the dialog is destroyed, for example along with its parent, so no
  // dangling pointer is handed to SingleDialog.
  static QPointer<TForm_L2TPDialog> dialog;
  return SingleDialog<TForm_L2TP>(dialog, host, parent);
}

TForm_IPsecDialog& GetForm_IPsec(TLinuxDialogHost& host, QWidget* parent) {
  static QPointer<TForm_IPsecDialog> dialog;
  return SingleDialog<TForm_IPsec>(dialog, host, parent);
}

}  // namespace setup
