/*
 * Builds the TCP/IP settings dialog, its panels for interfaces and bridges, and the dialog that
 * asks for a replacement interface. A user's edit goes from a widget's signal into the model, and
 * where other widgets depend on it a Refresh then writes the model's state back to the screen. The
 * models hold the data; the widgets hold references into them, so the interface tabs are rebuilt
 * on each show, after the model has been opened. Signals that also fire on changes made by code
 * are guarded by refreshing_, or are connected after the first value is set.
 */
#include "setup/linux_dialogs/qt/network_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "setup/widgets/edit_marks.h"

namespace setup {

namespace {

// The value is set before the caller connects to the box, so neither the fallback of 24 nor the
// clamping to 1..31 is written to the model. A stored 32, for instance, shows as 31 while the
// model keeps its own text.
QSpinBox* MaskSpin(QWidget* parent, const std::string& value) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(1, 31);
  spin->setValue(StrToIntOr(value, 24));
  return spin;
}

QStringList QList(const TLines& lines) {
  QStringList out;
  for (const std::string& line : lines) out << Q(line);
  return out;
}

// The colour comes from a default-constructed palette, which is the application's, and not from
// the edit's own. That way grey = false brings back the normal colour even after an earlier call
// has overwritten it. Only the colour changes; the edit stays as usable as it was.
void SetGrey(QLineEdit* edit, bool grey) {
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Text, grey ? QPalette().color(QPalette::Disabled, QPalette::Text)
                                        : QPalette().color(QPalette::Active, QPalette::Text));
  edit->setPalette(palette);
}
}  // namespace

// --- one interface ---

TInterfacePanelView::TInterfacePanelView(TFrame_InterfaceConfig& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  notice_ = new QLabel(this);
  // Plain text keeps QLabel from detecting markup in a text that comes from the model.
  notice_->setTextFormat(Qt::PlainText);
  layout->addWidget(notice_);
  auto* tcpip = new QGroupBox(this);
  tcpip_ = tcpip;
  layout->addWidget(tcpip);
  auto* form = new QFormLayout(tcpip);
  ip_ = AddLineEdit(tcpip, form, "IP address:", [this](const std::string& t) {
    model_.EditIP(t);
    Refresh();
  });
  auto* mask_row = new QHBoxLayout;
  // The prefix length is loaded here once. Refresh updates only the label beside the box, so a
  // mask changed in the model by other code would not appear in this box.
  mask_ = MaskSpin(tcpip, model.Mask);
  mask_label_ = new QLabel(tcpip);
  mask_row->addWidget(mask_);
  mask_row->addWidget(mask_label_);
  form->addRow("Mask:", mask_row);
  // textChanged passes the text as it stands in the box, so the model sees each intermediate state
  // of the typing. Refresh then picks up the new mask label.
  connect(mask_, &QSpinBox::textChanged, this, [this](const QString& text) {
    model_.EditMask(S(text));
    Refresh();
  });
  auto* buttons = new QHBoxLayout;
  add_ip_ = new QPushButton(this);
  add_vlan_ = new QPushButton(this);
  buttons->addWidget(add_ip_, 1);
  buttons->addWidget(add_vlan_, 1);
  layout->addLayout(buttons);
  // The model adds the item first, then the item panels are made anew from its lists. RebuildItems
  // ends with Refresh, which also updates the captions and enabled states of the two add buttons.
  connect(add_ip_, &QPushButton::clicked, this, [this] {
    model_.AddAdditionalIP();
    RebuildItems();
  });
  connect(add_vlan_, &QPushButton::clicked, this, [this] {
    model_.AddVlan();
    RebuildItems();
  });
  auto* dhcp = new QGroupBox(this);
  dhcp_group_ = dhcp;
  layout->addWidget(dhcp);
  auto* dhcp_form = new QFormLayout(dhcp);
  dhcp_ = new QCheckBox("Enable", dhcp);
  dhcp_form->addRow(dhcp_);
  dhcp_start_ = AddLineEdit(dhcp, dhcp_form, "Start IP address:", [this](const std::string& t) {
    model_.Dhcp.EditStart(t);
    Refresh();
  });
  dhcp_end_ = AddLineEdit(dhcp, dhcp_form, "End IP address:", [this](const std::string& t) {
    model_.Dhcp.EditEnd(t);
    Refresh();
  });
  // clicked is emitted for the user's action but not for setChecked, so Refresh can set this box
  // without coming back here.
  connect(dhcp_, &QCheckBox::clicked, this, [this](bool on) {
    model_.Dhcp.Enable = on;
    Refresh();
  });
  // The item panels get a container of their own, so that they can be hidden together for a
  // bridged interface and cleared without touching the fixed groups above.
  items_ = new QWidget(this);
  items_layout_ = new QVBoxLayout(items_);
  items_layout_->setContentsMargins(3, 0, 0, 3);
  layout->addWidget(items_);
  layout->addStretch();
  // Refresh sets only the mark of this edit, not its text, so the address is filled in here.
  // RebuildItems has to come last, because the Refresh at its end uses every widget created above.
  ShowText(ip_, model.IP);
  RebuildItems();
}

// Runs after each change to the number of items, often from the clicked signal of a Delete button
// inside one of the boxes being removed. The boxes are therefore dropped with deleteLater:
// destroying them at once would delete the button while it is still emitting its signal.
void TInterfacePanelView::RebuildItems() {
  // The item panels are made again from the model's lists.
  for (QObject* child : items_->children())
    if (child->isWidgetType()) static_cast<QWidget*>(child)->deleteLater();
  // These lists point into the boxes just scheduled for deletion, so they are emptied before the
  // new widgets are entered.
  item_ips_.clear();
  item_deletes_.clear();
  for (size_t i = 0; i < model_.AddressPanels.size(); ++i) {
    // The handlers below capture the panel object itself and not its place in the list. The object
    // has to live as long as its box can still send signals.
    TFrame_AdditionalIP& a = *model_.AddressPanels[i];
    auto* box = new QGroupBox(Q(a.Caption()), items_);
    box->setObjectName(Q(a.PanelName));
    items_layout_->addWidget(box);
    auto* form = new QFormLayout(box);
    QLineEdit* ip = AddLineEdit(box, form, "IP address:", [this, &a](const std::string& t) {
      a.EditIP(t);
      Refresh();
    });
    ShowText(ip, a.IP);
    QSpinBox* mask = MaskSpin(box, a.Mask);
    form->addRow("Mask:", mask);
    // No Refresh is needed here, since it shows nothing that depends on an item's mask.
    connect(mask, &QSpinBox::textChanged, this, [&a](const QString& t) { a.EditMask(S(t)); });
    auto* remove = new QPushButton("Delete", box);
    form->addRow(remove);
    // The index is fixed when the button is made, and stays right only because each successful
    // deletion rebuilds all the boxes. If the model drops item 0 of three, the former item 1 gets
    // a new button with i = 0. When the model returns false, the boxes stay as they are.
    connect(remove, &QPushButton::clicked, this, [this, i] {
      if (model_.DeleteAdditionalIP(static_cast<int>(i))) RebuildItems();
    });
    item_ips_.push_back(ip);
    item_deletes_.push_back(remove);
  }
  // VLANs follow the addresses, so item_ips_ and item_deletes_ hold both kinds in one sequence.
  // Refresh relies on this order when it assigns the marks.
  for (size_t i = 0; i < model_.VlanPanels.size(); ++i) {
    TFrame_VLAN& v = *model_.VlanPanels[i];
    auto* box = new QGroupBox(Q(v.Caption()), items_);
    box->setObjectName(Q(v.PanelName));
    items_layout_->addWidget(box);
    auto* form = new QFormLayout(box);
    // The caption is read again after each edit of the id, so the box title keeps up with it
    // without a rebuild.
    QLineEdit* id = AddLineEdit(box, form, "VLAN id:", [&v, box](const std::string& t) {
      v.EditId(t);
      box->setTitle(Q(v.Caption()));
    });
    ShowText(id, v.IdEdit);
    QLineEdit* ip = AddLineEdit(box, form, "IP:", [this, &v](const std::string& t) {
      v.EditIP(t);
      Refresh();
    });
    ShowText(ip, v.IP);
    QSpinBox* mask = MaskSpin(box, v.Mask);
    form->addRow("Mask:", mask);
    connect(mask, &QSpinBox::textChanged, this, [&v](const QString& t) { v.EditMask(S(t)); });
    auto* dhcp = new QCheckBox("Enable", box);
    dhcp->setChecked(v.Dhcp.Enable);
    form->addRow("DHCP", dhcp);
    // The VLAN's DHCP handlers only store their values. Refresh covers the DHCP widgets of the
    // interface itself, not those of its VLANs.
    connect(dhcp, &QCheckBox::clicked, this, [&v](bool on) { v.Dhcp.Enable = on; });
    QLineEdit* start = AddLineEdit(box, form, "Start IP address:", [&v](const std::string& t) { v.Dhcp.EditStart(t); });
    ShowText(start, v.Dhcp.StartIP);
    QLineEdit* end = AddLineEdit(box, form, "End IP address:", [&v](const std::string& t) { v.Dhcp.EditEnd(t); });
    ShowText(end, v.Dhcp.EndIP);
    auto* remove = new QPushButton("Delete", box);
    form->addRow(remove);
    connect(remove, &QPushButton::clicked, this, [this, i] {
      if (model_.DeleteVlan(static_cast<int>(i))) RebuildItems();
    });
    item_ips_.push_back(ip);
    item_deletes_.push_back(remove);
  }
  Refresh();
}

// Copies the model's state into the widgets that already exist; it creates and removes none. A
// change in the number of items therefore has to go through RebuildItems. For a bridged interface
// the notice takes the place of the item panels.
void TInterfacePanelView::Refresh() {
  notice_->setText(Q(model_.BridgedNotice));
  notice_->setVisible(model_.Bridged);
  items_->setVisible(!model_.Bridged);
  // Both members are declared as QWidget, but the constructor stores only group boxes in them,
  // which is what makes these casts valid.
  static_cast<QGroupBox*>(tcpip_)->setTitle(Q(model_.TcpIpCaption));
  static_cast<QGroupBox*>(dhcp_group_)->setTitle(Q(model_.DhcpCaption));
  mask_label_->setText(Q(model_.MaskLabel));
  ShowMark(ip_, model_.IPMark);
  add_ip_->setText(Q(model_.AddIPCaption()));
  add_ip_->setEnabled(model_.AddIPEnabled());
  add_vlan_->setText(Q(model_.AddVlanCaption()));
  add_vlan_->setEnabled(model_.AddVlanEnabled());
  dhcp_->setChecked(model_.Dhcp.Enable);
  for (QLineEdit* edit : {dhcp_start_, dhcp_end_}) edit->setEnabled(model_.Dhcp.Enable);
  ShowText(dhcp_start_, model_.Dhcp.StartIP);
  ShowText(dhcp_end_, model_.Dhcp.EndIP);
  ShowMark(dhcp_start_, model_.Dhcp.StartMark);
  ShowMark(dhcp_end_, model_.Dhcp.EndMark);
  // One counter runs through both lists, matching the order in which RebuildItems filled
  // item_ips_. With two addresses and three VLANs, the first VLAN's edit is at k = 2. The bound
  // check skips a model item that has no edit yet.
  size_t k = 0;
  for (const auto& a : model_.AddressPanels)
    if (k < item_ips_.size()) ShowMark(item_ips_[k++], a->IPMark);
  for (const auto& v : model_.VlanPanels)
    if (k < item_ips_.size()) ShowMark(item_ips_[k++], v->IPMark);
}

// --- replace ---

TForm_ReplaceIFDialog::TForm_ReplaceIFDialog(QWidget* parent) : QDialog(parent) {
  // Builds the widgets without content; Bind fills them before each use, as one instance serves
  // one request after another.
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  used_by_ = new QLabel(this);
  used_by_->setTextFormat(Qt::PlainText);
  ports_ = new QLabel(this);
  ports_->setTextFormat(Qt::PlainText);
  layout->addWidget(used_by_);
  layout->addWidget(ports_);
  layout->addWidget(new QLabel("Replace with Interface:", this));
  choice_ = new QComboBox(this);
  choice_->setEditable(true);
  layout->addWidget(choice_);
  AddOkCancel(this, layout);
  // QDialog emits accepted before exec() returns, so the choice is already in the model when the
  // caller sees the result. Cancel leaves the model's choice unchanged. The text is read rather
  // than the index because the box is editable and may hold a name that is not in the list.
  connect(this, &QDialog::accepted, this, [this] {
    if (model_ != nullptr) model_->Choice = S(choice_->currentText());
  });
}

// Keeps the address of the model without owning it, so the model has to exist until the dialog has
// been closed.
void TForm_ReplaceIFDialog::Bind(TForm_ReplaceIF& model) {
  model_ = &model;
  setWindowTitle(Q(model.Caption));
  used_by_->setText(Q(model.UsedByLabel));
  ports_->setText(Q(model.PortsLabel));
  // Clearing first keeps the choices of an earlier request from piling up. The text is set last,
  // because adding items to an empty combo box selects the first one.
  choice_->clear();
  choice_->addItems(QList(model.Choices));
  choice_->setCurrentText(Q(model.Choice));
}

// --- the dialog ---

TNetworkSettingsFormDialog::TNetworkSettingsFormDialog(std::unique_ptr<TNetworkSettingsForm> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  // Only the "Global" tab is built here. The interface tabs wait for showEvent, when the model has
  // been opened.
  setWindowTitle("TCP/IP Settings");
  setModal(true);
  setMinimumSize(310, 300);
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);
  // These widgets need no parent here: the scroll area takes over the page, and the tab widget
  // takes over the scroll area.
  auto* global = new QWidget;
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setWidget(global);
  tabs_->addTab(scroll, "Global");
  auto* g = new QVBoxLayout(global);
  BuildWanGroup(global, g);
  BuildHostnameGroup(global, g);
  BuildGatewayGroup(global, g);
  BuildDnsGroup(global, g);
  BuildFirewallGroup(global, g);
  BuildDhcpGroup(global, g);
  // Lets the model ask the user for a replacement in the middle of its own work. exec() blocks
  // until the dialog closes, and the model gets true only for OK; the chosen name reaches it
  // through the bound object.
  model_->Frame.SetReplaceRunner([this](TForm_ReplaceIF& replace) {
    TForm_ReplaceIFDialog& dialog = GetForm_ReplaceIF(this);
    dialog.Bind(replace);
    return dialog.exec() == QDialog::Accepted;
  });
  // Tab 0 is "Global", so the model's sheet index is one lower: tab 3 reports sheet 2. The flag
  // keeps out the changes of the current tab that occur while showEvent removes and adds pages.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (refreshing_ || index < 1) return;
    model_->Frame.TabSheetOnShow(index - 1);
    Refresh();
  });
  AddOkCancel(this, layout);
}

void TNetworkSettingsFormDialog::BuildWanGroup(QWidget* global, QVBoxLayout* layout) {
  auto* wan_group = new QGroupBox("WAN Interface Selecion", global);
  layout->addWidget(wan_group);
  auto* wan_form = new QFormLayout(wan_group);
  wan_form->addRow(new QLabel("Used by/for:\n- DHCP client;\n- NAT(Network Address Translation);\n- VPN servers.", wan_group));
  wan_ = new QComboBox(wan_group);
  wan_->setEditable(true);
  wan_->setCurrentText("ppp0");
  wan_form->addRow("WAN Interface:", wan_);
  // editTextChanged also fires when code changes the box. Without the guard, the clear() in
  // Refresh would store a blank name in the model just before Refresh reads the name back to
  // display it.
  connect(wan_, &QComboBox::editTextChanged, this, [this](const QString& t) {
    if (!refreshing_) model_->Frame.Wan = S(t);
  });
}

void TNetworkSettingsFormDialog::BuildHostnameGroup(QWidget* global, QVBoxLayout* layout) {
  auto* host_group = new QGroupBox("Hostname", global);
  layout->addWidget(host_group);
  hostname_ = new QLineEdit(host_group);
  hostname_->setToolTip("Allowed characters: a...z 0...9 -(hyphen)");
  (new QVBoxLayout(host_group))->addWidget(hostname_);
  // textEdited reports typing but not setText, so this handler needs no guard against Refresh.
  connect(hostname_, &QLineEdit::textEdited, this, [this](const QString& t) {
    model_->Frame.EditHostname(S(t));
    Refresh();
  });
}

void TNetworkSettingsFormDialog::BuildGatewayGroup(QWidget* global, QVBoxLayout* layout) {
  auto* gateway_group = new QGroupBox("Default Gateway", global);
  layout->addWidget(gateway_group);
  auto* gateway_form = new QFormLayout(gateway_group);
  gateway_dhcp_ = new QCheckBox("From WAN via DHCP", gateway_group);
  gateway_form->addRow(gateway_dhcp_);
  gateway_ = AddLineEdit(gateway_group, gateway_form, "Default gateway:", [this](const std::string& t) {
    model_->Frame.EditGateway(t);
    Refresh();
  });
  // UpdateLayout comes before Refresh, because Refresh takes the enabled state of the gateway edit
  // from the model's GatewayEnabled and not from this checkbox.
  connect(gateway_dhcp_, &QCheckBox::clicked, this, [this](bool on) {
    model_->Frame.GatewayFromDhcp = on;
    model_->Frame.UpdateLayout();
    Refresh();
  });
}

// The domain, the static hosts and the name servers.
void TNetworkSettingsFormDialog::BuildDnsGroup(QWidget* global, QVBoxLayout* layout) {
  TNetSettingsFrame& f = model_->Frame;
  auto* dns_group = new QGroupBox("DNS", global);
  layout->addWidget(dns_group);
  auto* dns_form = new QFormLayout(dns_group);
  domain_ = AddLineEdit(dns_group, dns_form, "Domain:", [this](const std::string& t) { model_->Frame.Domain = t; });
  hosts_ = new TEntryGridView(f.StaticHosts, {"IP", "Name"}, false, dns_group);
  // Only column 0, the address, is checked; a name in column 1 always counts as valid. The name
  // server grid below has a single column, so its check ignores the column number.
  hosts_->SetValidity([this](int r, int c) { return c != 0 || model_->Frame.AddressCellValid(model_->Frame.StaticHosts, r); });
  dns_form->addRow("Static host(s):", hosts_);
  servers_ = new TEntryGridView(f.NameServers, {""}, false, dns_group);
  servers_->SetValidity([this](int r, int) { return model_->Frame.AddressCellValid(model_->Frame.NameServers, r); });
  dns_form->addRow("Name server(s):", servers_);
  dns_dhcp_ = new QCheckBox("From WAN via DHCP", dns_group);
  dns_form->addRow(dns_dhcp_);
  // Refresh is what locks the name server grid when the servers come from DHCP, and opens it again
  // otherwise.
  connect(dns_dhcp_, &QCheckBox::clicked, this, [this](bool on) {
    model_->Frame.DnsFromDhcp = on;
    Refresh();
  });
}

// The firewall's mode, its switches and the management interfaces with
// their access lists.
void TNetworkSettingsFormDialog::BuildFirewallGroup(QWidget* global, QVBoxLayout* layout) {
  auto* fw_group = new QGroupBox("Firewall", global);
  layout->addWidget(fw_group);
  auto* fw_form = new QFormLayout(fw_group);
  auto* modes = new QHBoxLayout;
  auto* group = new QButtonGroup(fw_group);
  // The order of the captions has to follow the values of TFirewallChoice. The button's index is
  // cast to the enum on a click, and Refresh casts the enum back to an index, so button 1,
  // "Manual", stands for the value 1.
  const char* captions[] = {"Automatic", "Manual", "Off"};
  for (size_t i = 0; i < firewall_.size(); ++i) {
    firewall_[i] = new QRadioButton(captions[i], fw_group);
    group->addButton(firewall_[i]);
    modes->addWidget(firewall_[i]);
    connect(firewall_[i], &QRadioButton::clicked, this,
            [this, i] { model_->Frame.Firewall = static_cast<TFirewallChoice>(i); });
  }
  fw_form->addRow("Mode:", modes);
  nat_ = new QCheckBox("Enable NAT (Network Address Translation. For instance eth0 to ppp0)", fw_group);
  block_ = new QCheckBox("Block private,reserved and multicast addresses from leaking to WAN", fw_group);
  logging_ = new QCheckBox("Enable logging", fw_group);
  fw_form->addRow(nat_);
  fw_form->addRow(block_);
  fw_form->addRow(logging_);
  connect(nat_, &QCheckBox::clicked, this, [this](bool on) { model_->Frame.NAT = on; });
  connect(block_, &QCheckBox::clicked, this, [this](bool on) { model_->Frame.BlockLocal = on; });
  connect(logging_, &QCheckBox::clicked, this, [this](bool on) { model_->Frame.Logging = on; });
  fw_form->addRow(new QLabel("Zup management interface:", fw_group));
  for (int row = 0; row < 2; ++row) AddManagementRow(fw_group, fw_form, row);
}

// Builds one of the two management rows; row is also the index into the model's Management entries
// and is captured by each handler. The items added here serve only until the first Refresh
// replaces them with the model's choices.
void TNetworkSettingsFormDialog::AddManagementRow(QWidget* group, QFormLayout* form, int row) {
  auto* line = new QHBoxLayout;
  management_box_[row] = new QComboBox(group);
  management_box_[row]->setEditable(true);
  management_box_[row]->addItems({"any", "eth0"});
  management_access_[row] = new QLineEdit(group);
  management_access_[row]->setToolTip("Comma separated list of ip(s) and/or network(s)");
  line->addWidget(management_box_[row]);
  line->addWidget(new QLabel(", IP:", group));
  line->addWidget(management_access_[row]);
  form->addRow(line);
  // The Refresh called here clears and refills this same box, which emits the signal again. The
  // guard ends that second call at once; without it the handler would recurse and pass half-filled
  // texts to the model.
  connect(management_box_[row], &QComboBox::editTextChanged, this, [this, row](const QString& t) {
    if (refreshing_) return;
    model_->Frame.ChangeManagementBox(row, S(t));
    Refresh();
  });
  connect(management_access_[row], &QLineEdit::textEdited, this, [this, row](const QString& t) {
    model_->Frame.EditManagementAccess(row, S(t));
    Refresh();
  });
  // editingFinished comes when Enter is pressed or the focus leaves, so the model can treat a
  // finished entry differently from single keystrokes. Refresh then shows whatever text and mark
  // the model has settled on.
  connect(management_access_[row], &QLineEdit::editingFinished, this, [this, row] {
    model_->Frame.ExitManagementAccess(row);
    Refresh();
  });
}

void TNetworkSettingsFormDialog::BuildDhcpGroup(QWidget* global, QVBoxLayout* layout) {
  auto* dhcp_group = new QGroupBox("DHCP Server", global);
  layout->addWidget(dhcp_group);
  lease_ = new QSpinBox(dhcp_group);
  lease_->setRange(0, TNetSettingsFrame::MaxLease);
  (new QFormLayout(dhcp_group))->addRow("Max lease count:", lease_);
  // Without the guard, the setValue in Refresh could replace the model's text with the number
  // displayed, including the fallback of 1000.
  connect(lease_, &QSpinBox::textChanged, this, [this](const QString& t) {
    if (!refreshing_) model_->Frame.EditLease(S(t));
  });
}

// Replaces every tab after "Global". removeTab only detaches a page, so each one is deleted
// explicitly, and its panel view goes with it. The views refer to objects of the model's lists, so
// they are made again instead of being reused. The caller has to set refreshing_, since removing
// tabs can change the current one.
void TNetworkSettingsFormDialog::BuildInterfaceTabs() {
  while (tabs_->count() > 1) {
    QWidget* page = tabs_->widget(1);
    tabs_->removeTab(1);
    delete page;
  }
  panels_.clear();
  TNetSettingsFrame& f = model_->Frame;
  for (auto& panel : f.Interfaces) {
    auto* view = new TInterfacePanelView(*panel, nullptr);
    view->setObjectName(Q(panel->PanelName));
    auto* scroll = new QScrollArea;
    // panels_ has not yet received this view, so its size is the index of the current sheet.
    // Bridges continue the count: after two interfaces, the first bridge takes SheetNames[2].
    scroll->setObjectName(Q(f.SheetNames[panels_.size()]));
    scroll->setWidgetResizable(true);
    scroll->setWidget(view);
    tabs_->addTab(scroll, Q(panel->Name));
    panels_.push_back(view);
  }
  for (auto& item : f.Bridges) {
    auto* page = new QWidget;
    auto* page_layout = new QVBoxLayout(page);
    auto* bridge = new QGroupBox("Bridge", page);
    page_layout->addWidget(bridge);
    auto* bridge_form = new QFormLayout(bridge);
    // The handlers on this page write straight into the model's bridge through this reference, so
    // the bridge has to outlive the page.
    TFrame_Bridge& b = item->Bridge;
    auto* enable = new QCheckBox("Enable bridge", bridge);
    enable->setChecked(b.Enable);
    bridge_form->addRow(enable);
    QLineEdit* members = AddLineEdit(bridge, bridge_form, "Interfaces:", [&b](const std::string& t) { b.Members = t; });
    ShowText(members, b.Members);
    auto* stp = new QGroupBox("Spanning Tree Protocol (STP)", bridge);
    bridge_form->addRow(stp);
    auto* stp_form = new QFormLayout(stp);
    auto* stp_enable = new QCheckBox("Enable STP", stp);
    stp_enable->setChecked(b.Stp.Stp.Enabled != 0);
    stp_form->addRow(stp_enable);
    auto* priority = new QComboBox(stp);
    // Entry k shows k times the step, so the position in the list is the same index that
    // PriorityIndex and SelectPriority work with.
    for (int k = 0; k < TFrame_STP::PriorityCount; ++k) priority->addItem(QString::number(k * TFrame_STP::PriorityStep));
    priority->setCurrentIndex(b.Stp.PriorityIndex());
    stp_form->addRow("Priority:", priority);
    connect(priority, &QComboBox::activated, this, [&b](int index) { b.Stp.SelectPriority(index); });
    // The inner handler captures field by reference, which binds it to the integer in the model
    // and not to this helper's parameter, so it stays usable after the helper returns. The value
    // is set before connecting, so a clamped number is not written back.
    const auto spin = [&](const char* caption, int32_t& field) {
      auto* box = new QSpinBox(stp);
      box->setRange(0, TFrame_STP::MaxValue);
      box->setValue(field);
      stp_form->addRow(caption, box);
      connect(box, &QSpinBox::textChanged, this, [&field](const QString& t) { TFrame_STP::EditValue(S(t), field); });
    };
    spin("Forward delay:", b.Stp.Stp.ForwardDelay);
    spin("Hello time:", b.Stp.Stp.HelloTime);
    spin("Max message age:", b.Stp.Stp.MaxAge);
    auto* view = new TInterfacePanelView(item->Interface, page);
    view->setObjectName(Q(item->Interface.PanelName));
    bridge->setObjectName(Q(b.PanelName));
    page_layout->addWidget(view);
    // The enable handler keeps its own copy of this function, since the local one ends with the
    // loop pass. It is also called once directly, so that the page matches the model before the
    // first click.
    const auto layout_bridge = [members, stp, view, &b] {
      members->setVisible(b.MembersVisible());
      stp->setVisible(b.MembersVisible());
      view->setVisible(b.Enable);
    };
    connect(enable, &QCheckBox::clicked, this, [&b, layout_bridge](bool on) {
      b.Enable = on;
      layout_bridge();
    });
    connect(stp_enable, &QCheckBox::clicked, this, [&b](bool on) { b.Stp.SetEnabled(on); });
    layout_bridge();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(Q(f.SheetNames[panels_.size()]));
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    tabs_->addTab(scroll, Q(item->Interface.Name));
    panels_.push_back(view);
  }
}

// Brings the whole dialog in line with the model. The flag is a plain bool, so a nested call would
// reset it too early; the guarded handlers avoid this by returning before they call Refresh.
void TNetworkSettingsFormDialog::Refresh() {
  refreshing_ = true;
  const TNetSettingsFrame& f = model_->Frame;
  // The text goes in after the list has been rebuilt, because clearing and refilling would
  // overwrite it. The management boxes below follow the same order.
  wan_->clear();
  wan_->addItems(QList(f.WanChoices()));
  wan_->setCurrentText(Q(f.Wan));
  ShowText(hostname_, f.Hostname);
  ShowMark(hostname_, f.HostnameMark);
  gateway_dhcp_->setChecked(f.GatewayFromDhcp);
  ShowText(gateway_, f.Gateway);
  gateway_->setEnabled(f.GatewayEnabled);
  ShowMark(gateway_, f.GatewayMark);
  ShowText(domain_, f.Domain);
  dns_dhcp_->setChecked(f.DnsFromDhcp);
  servers_->setEnabled(!f.DnsFromDhcp);
  UpdateGridColor(servers_);
  hosts_->Reload();
  servers_->Reload();
  // The enum value is used directly as an index, so it has to be below 3. setChecked does not emit
  // clicked, so the model is not written to.
  firewall_[static_cast<size_t>(f.Firewall)]->setChecked(true);
  nat_->setChecked(f.NAT);
  block_->setChecked(f.BlockLocal);
  logging_->setChecked(f.Logging);
  for (int row = 0; row < 2; ++row) {
    const TNetSettingsFrame::TManagementRow& m = f.Management[row];
    management_box_[row]->clear();
    management_box_[row]->addItems(QList(m.Choices));
    management_box_[row]->setCurrentText(Q(m.Box));
    management_box_[row]->setEnabled(m.Enabled);
    ShowText(management_access_[row], m.Access);
    management_access_[row]->setEnabled(m.Enabled);
    ShowMark(management_access_[row], m.Mark);
    SetGrey(management_access_[row], m.ShowsDefault);
  }
  // Text that is no number falls back to 1000 on screen only; the guard in the lease handler
  // leaves the model's text alone.
  lease_->setValue(StrToIntOr(f.Lease, 1000));
  // TabEnabled[t] belongs to tab t + 1, after "Global", and the loop stops at the shorter of the
  // two. With three tabs, t runs over 0 and 1. The page is disabled and not its tab, so the user
  // can still open it and read the greyed content.
  for (size_t t = 0; t < f.TabEnabled.size() && t + 1 < static_cast<size_t>(tabs_->count()); ++t)
    tabs_->widget(static_cast<int>(t) + 1)->setEnabled(f.TabEnabled[t]);
  for (TInterfacePanelView* panel : panels_) panel->Refresh();
  refreshing_ = false;
}

// The order matters: Open prepares the model, the tabs are then built from its lists, and Refresh
// fills the widgets. The flag is held during the first two steps, so tab changes do not reach the
// model. The base class comes last, when the content is complete.
void TNetworkSettingsFormDialog::showEvent(QShowEvent* event) {
  refreshing_ = true;
  model_->Open();
  BuildInterfaceTabs();
  tabs_->setCurrentIndex(0);
  refreshing_ = false;
  Refresh();
  QDialog::showEvent(event);
}

// If the model refuses, the dialog simply stays open with the user's entries.
void TNetworkSettingsFormDialog::accept() {
  if (model_->Ok()) QDialog::accept();
}

// Qt also comes here for Escape and for closing the window, so the model learns of each of these
// ways to cancel.
void TNetworkSettingsFormDialog::reject() {
  model_->Cancel();
  QDialog::reject();
}

TNetworkSettingsFormDialog& GetNetworkSettingsForm(TLinuxDialogHost& host, QWidget* parent) {
  static QPointer<TNetworkSettingsFormDialog> dialog;
  return SingleDialog<TNetworkSettingsForm>(dialog, host, parent);
}

// One dialog is kept and reused, and parent counts only when it is created. QPointer turns null
// when Qt deletes the dialog along with its parent, so the next call makes a new one instead of
// returning a dead object.
TForm_ReplaceIFDialog& GetForm_ReplaceIF(QWidget* parent) {
  static QPointer<TForm_ReplaceIFDialog> dialog;
  if (dialog.isNull()) dialog = new TForm_ReplaceIFDialog(parent);
  return *dialog;
}

}  // namespace setup
