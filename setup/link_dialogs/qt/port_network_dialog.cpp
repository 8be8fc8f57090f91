/*
 * Builds the network settings windows of a port and picks the one a port needs. ShowPortIpSettings
 * gives the port to the chosen dialog's model and runs the dialog, whose showEvent calls FormShow
 * and then Refresh. After that an edit goes to the model first, and for values that others depend
 * on a Refresh follows to show the result. The two IP dialogs share their common rows through
 * TPortNetworkRows and each embeds a web options frame bound to the Http part of its own model.
 */
#include "setup/link_dialogs/qt/port_network_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "setup/link_dialogs/qt/sms_dialog.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"
#include "setup/widgets/edit_marks.h"
#include "setup/widgets/form_widgets.h"

namespace setup {

namespace {

// Finds the caption that belongs to a field already placed in the form, so that Refresh can change
// its text later.
QLabel* CaptionOf(QFormLayout* form, QWidget* field) { return qobject_cast<QLabel*>(form->labelForField(field)); }

// The slots are virtual, so OK reaches the accept override of the dialog passed in, and with it
// that dialog's OkClick check.
QDialogButtonBox* OkCancel(QDialog* dialog, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// ------------------------------------------------------------ HTTP options

THttpOptionsFrame::THttpOptionsFrame(TFrame_HTTP_Options& model, QWidget* parent)
    : QGroupBox(TFrame_HTTP_Options::GroupCaption, parent), model_(model) {
  auto* form = new QFormLayout(this);
  const auto& captions = TFrame_HTTP_Options::Captions;
  user_ = AddLineEdit(this, form, captions[0], [this](const std::string& t) { model_.User = t; });
  password_ = AddLineEdit(this, form, captions[1], [this](const std::string& t) { model_.Password = t; });
  web_socket_ = AddLineEdit(this, form, captions[2], [this](const std::string& t) {
    model_.WebSocketPortChanged(t);
    Refresh();
  });
  // The order has to match the captions from index 3 on and the array in Refresh: box 0 takes
  // captions[3] and ForbidOutputs, box 3 takes captions[6] and EnableEvents.
  bool* flags[6] = {&model_.ForbidOutputs, &model_.EnableLogging, &model_.EnableSyslog,
                    &model_.EnableEvents,  &model_.EnableGenInfo, &model_.EnableConfig};
  for (size_t i = 0; i < boxes_.size(); ++i) {
    boxes_[i] = new QCheckBox(captions[i + 3], this);
    form->addRow(boxes_[i]);
    // The pointer is copied out of the local array, which is gone when the signal arrives; what it
    // points to is a member of the model, so the model must still exist then.
    connect(boxes_[i], &QCheckBox::toggled, this, [flag = flags[i]](bool on) { *flag = on; });
  }
}

void THttpOptionsFrame::Refresh() {
  ShowText(user_, model_.User);
  ShowText(password_, model_.Password);
  ShowText(web_socket_, model_.WebSocketPort);
  // Follows the text, so that the mark belongs to the value now shown.
  MarkEdit(web_socket_, model_.WebSocketValid);
  // Same order as the pointer array in the constructor; a flag added to one must be added to the
  // other, to the captions and to the size of boxes_.
  const bool flags[6] = {model_.ForbidOutputs, model_.EnableLogging, model_.EnableSyslog,
                         model_.EnableEvents,  model_.EnableGenInfo, model_.EnableConfig};
  for (size_t i = 0; i < boxes_.size(); ++i) boxes_[i]->setChecked(flags[i]);
}

// ------------------------------------------------------------ shared rows

void TPortNetworkRows::Build(QWidget* parent, QFormLayout* form, TPortNetworkForm& model,
                             const std::function<void()>& refresh,
                             const std::function<void(const std::string&)>& peer_changed,
                             const std::function<void(const std::string&)>& port_changed) {
  // Capturing by value copies the callbacks themselves. The parameters are references to
  // temporaries made by the caller, so capturing them by reference would leave the handler with
  // dead objects once Build returns.
  Peer = AddLineEdit(parent, form, "", [=](const std::string& t) {
    peer_changed(t);
    refresh();
  });
  PeerCaption = CaptionOf(form, Peer);
  TcpPort = AddLineEdit(parent, form, "", [=](const std::string& t) {
    port_changed(t);
    refresh();
  });
  TcpPortCaption = CaptionOf(form, TcpPort);
  // Display only: the handler does nothing, the field is disabled, and its text comes from the
  // model's labels in Refresh.
  Rfc1006 = AddLineEdit(parent, form, "", [](const std::string&) {});
  Rfc1006->setEnabled(false);
  Rfc1006Caption = CaptionOf(form, Rfc1006);
  Gprs = new QGroupBox(TPortNetworkForm::GprsGroupCaption, parent);
  auto* row = new QHBoxLayout(Gprs);
  UseDeviceId = new QCheckBox(TPortNetworkForm::DeviceIdCaption, Gprs);
  GprsId = new QLineEdit(Gprs);
  row->addWidget(UseDeviceId);
  row->addWidget(GprsId);
  form->addRow(Gprs);
  // The model is captured by reference and must outlive these connections, which end with the
  // parent widget because it is their context object.
  QObject::connect(UseDeviceId, &QCheckBox::toggled, parent, [&model](bool on) { model.UseDeviceId = on; });
  QObject::connect(GprsId, &QLineEdit::textEdited, parent,
                   [&model](const QString& t) { model.GprsId = t.toStdString(); });
}

// Fills only what both dialogs treat alike. Validity marks and the visibility of the GPRS group
// are left to the callers: TTcpIpForm2Dialog marks the peer, while TForm_IPSettings3Dialog also
// marks the TCP port and shows or hides the group.
void TPortNetworkRows::Refresh(const TPortNetworkForm& model) {
  PeerCaption->setText(Q(model.Labels.PeerAddress));
  TcpPortCaption->setText(Q(model.Labels.TcpPort));
  Rfc1006Caption->setText(Q(model.Labels.Rfc1006));
  ShowText(Rfc1006, model.Labels.Rfc1006Value);
  // Field and caption are separate widgets, so both need hiding or a lone caption would stay
  // behind.
  Rfc1006->setVisible(model.Labels.Rfc1006Visible);
  Rfc1006Caption->setVisible(model.Labels.Rfc1006Visible);
  ShowText(Peer, model.PeerAddress);
  ShowText(TcpPort, model.TcpPort);
  UseDeviceId->setChecked(model.UseDeviceId);
  ShowText(GprsId, model.GprsId);
}

// ------------------------------------------------------------ TTcpIpForm2

TTcpIpForm2Dialog::TTcpIpForm2Dialog(TTcpIpForm2& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(TPortNetworkForm::Caption);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  group_ = new QGroupBox(this);
  layout->addWidget(group_);
  auto* form = new QFormLayout(group_);
  // The rows know nothing of the derived model's handlers, so the dialog passes them in. Each edit
  // first runs its handler and then this Refresh, which updates the whole window.
  Rows.Build(
      group_, form, model_, [this] { Refresh(); }, [this](const std::string& t) { model_.PeerAddressChanged(t); },
      [this](const std::string& t) { model_.TcpPortChanged(t); });
  second_ = AddLineEdit(group_, form, "", [this](const std::string& t) {
    model_.SecondAddressChanged(t);
    Refresh();
  });
  second_caption_ = CaptionOf(form, second_);
  mask_ = AddLineEdit(group_, form, "Mask Bit Count: ", [this](const std::string& t) {
    model_.MaskBitsChanged(t);
    Refresh();
  });
  // A label and not an edit: the user types the bit count above, and Refresh then shows the
  // model's DottedMask here.
  dotted_ = new QLabel(group_);
  dotted_caption_ = new QLabel(group_);
  form->addRow(dotted_caption_, dotted_);
  http_ = new THttpOptionsFrame(model_.Http, this);
  layout->addWidget(http_);
  OkCancel(this, layout);
}

void TTcpIpForm2Dialog::Refresh() {
  group_->setTitle(Q(model_.GroupCaption));
  Rows.Refresh(model_);
  second_caption_->setText(Q(model_.Labels.SecondAddress));
  dotted_caption_->setText(Q(model_.Labels.DottedMask));
  ShowText(second_, model_.SecondAddress);
  ShowText(mask_, model_.MaskBits);
  dotted_->setText(Q(model_.DottedMask));
  MarkEdit(Rows.Peer, model_.PeerValid);
  MarkEdit(second_, model_.SecondValid);
  http_->setVisible(model_.HttpVisible);
  http_->Refresh();
}

void TTcpIpForm2Dialog::showEvent(QShowEvent* event) {
  // FormShow has to come first, since Refresh only copies what the model holds at that moment.
  model_.FormShow();
  Refresh();
  QDialog::showEvent(event);
}

void TTcpIpForm2Dialog::accept() {
  if (model_.OkClick()) QDialog::accept();
}

// ------------------------------------------------------------ TForm_IPSettings3

TForm_IPSettings3Dialog::TForm_IPSettings3Dialog(TForm_IPSettings3& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setWindowTitle(TPortNetworkForm::Caption);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* ip = new QGroupBox("IP settings", this);
  layout->addWidget(ip);
  auto* form = new QFormLayout(ip);
  auto* iface_row = new QHBoxLayout;
  interface_ = new QComboBox(ip);
  address_ = new QLabel(ip);
  // By default a label guesses whether its text is markup; plain text shows the string exactly as
  // it is.
  address_->setTextFormat(Qt::PlainText);
  iface_row->addWidget(interface_);
  iface_row->addWidget(address_);
  form->addRow("Interface:", iface_row);
  Rows.Build(
      ip, form, model_, [this] { Refresh(); }, [this](const std::string& t) { model_.PeerAddressChanged(t); },
      [this](const std::string& t) { model_.TcpPortChanged(t); });

  ssl_ = new QGroupBox(TForm_IPSettings3::SslGroupCaption, this);
  auto* ssl_form = new QFormLayout(ssl_);
  enable_ssl_ = new QCheckBox(TForm_IPSettings3::EnableSslCaption, ssl_);
  gen_key_ = new QCheckBox(TForm_IPSettings3::GenKeyCaption, ssl_);
  ssl_form->addRow(enable_ssl_);
  ssl_form->addRow(gen_key_);
  cert_ = new QPushButton("Cert", ssl_);
  key_ = new QPushButton("Key", ssl_);
  cert_path_ = new QLineEdit(ssl_);
  key_path_ = new QLineEdit(ssl_);
  // The buttons sit in the label column, so each one stands next to the path it belongs to.
  ssl_form->addRow(cert_, cert_path_);
  ssl_form->addRow(key_, key_path_);
  layout->addWidget(ssl_);

  custom_ = new QGroupBox(TForm_IPSettings3::CustomGroupCaption, this);
  auto* custom_layout = new QVBoxLayout(custom_);
  auto* custom_buttons = new QHBoxLayout;
  folder_ = new QPushButton("Folder", custom_);
  remove_ = new QPushButton("Remove", custom_);
  custom_buttons->addWidget(folder_);
  custom_buttons->addWidget(remove_);
  custom_layout->addLayout(custom_buttons);
  path_label_ = new QLabel(custom_);
  size_label_ = new QLabel(custom_);
  path_label_->setTextFormat(Qt::PlainText);
  custom_layout->addWidget(path_label_);
  custom_layout->addWidget(size_label_);
  layout->addWidget(custom_);

  http_ = new THttpOptionsFrame(model_.Http, this);
  layout->addWidget(http_);
  OkCancel(this, layout);

  // Filling or clearing the list in Refresh emits this signal too. Without the check, the first
  // name added to an empty list would become current and be passed to InterfaceChosen as if the
  // user had picked it.
  connect(interface_, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    if (refreshing_) return;
    model_.InterfaceChosen(name.toStdString());
    Refresh();
  });
  // clicked, unlike toggled, is not emitted by setChecked, so Refresh can set both SSL boxes
  // without coming back here and no refreshing_ check is needed.
  connect(enable_ssl_, &QCheckBox::clicked, this, [this](bool on) {
    model_.EnableSslClicked(on);
    Refresh();
  });
  connect(gen_key_, &QCheckBox::clicked, this, [this](bool on) {
    model_.GenKeyClicked(on);
    Refresh();
  });
  connect(cert_, &QPushButton::clicked, this, [this] {
    model_.CertClick();
    Refresh();
  });
  connect(key_, &QPushButton::clicked, this, [this] {
    model_.KeyClick();
    Refresh();
  });
  connect(cert_path_, &QLineEdit::textEdited, this, [this](const QString& t) {
    model_.CertPathChanged(t.toStdString());
    Refresh();
  });
  connect(key_path_, &QLineEdit::textEdited, this, [this](const QString& t) {
    model_.KeyPathChanged(t.toStdString());
    Refresh();
  });
  connect(folder_, &QPushButton::clicked, this, [this] {
    model_.FolderClick();
    Refresh();
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    model_.RemoveClick();
    Refresh();
  });
}

void TForm_IPSettings3Dialog::Refresh() {
  // Stays set until the very end; an early return added in between would leave the interface box
  // ignoring the user.
  refreshing_ = true;
  Rows.Refresh(model_);
  if (interface_->count() != static_cast<int>(model_.InterfaceNames.size())) {
    interface_->clear();
    for (const std::string& name : model_.InterfaceNames) interface_->addItem(Q(name));
  }
  // The box is not editable, so a name missing from the list leaves the current item as it was.
  interface_->setCurrentText(Q(model_.InterfaceName));
  address_->setText(Q(model_.InterfaceAddress));
  MarkEdit(Rows.Peer, model_.PeerValid);
  MarkEdit(Rows.TcpPort, model_.TcpPortValid);
  Rows.Gprs->setVisible(model_.GprsVisible);
  ssl_->setVisible(model_.SslVisible);
  custom_->setVisible(model_.CustomVisible);
  http_->setVisible(model_.HttpVisible);
  http_->Refresh();
  enable_ssl_->setChecked(model_.EnableSsl);
  gen_key_->setChecked(model_.GenKeyAndCert);
  gen_key_->setEnabled(model_.GenKeyEnabled);
  // The element type is spelled out because buttons and edits have different pointer types, from
  // which no common list type can be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{cert_, key_, cert_path_, key_path_})
    w->setEnabled(model_.CertKeyEnabled);
  ShowText(cert_path_, model_.CertPath);
  ShowText(key_path_, model_.KeyPath);
  // The mark has three states: above 0 marks the path as valid, below 0 as invalid, and 0 leaves
  // the edit's mark untouched. A CertMark of -1 therefore ends in MarkEdit(cert_path_, false).
  if (model_.CertMark != 0) MarkEdit(cert_path_, model_.CertMark > 0);
  if (model_.KeyMark != 0) MarkEdit(key_path_, model_.KeyMark > 0);
  // Comes after the enabling and marking above, so the colour is worked out from the final state
  // of the edits.
  UpdateEditColor(cert_path_);
  UpdateEditColor(key_path_);
  remove_->setEnabled(model_.RemoveEnabled);
  path_label_->setText(Q(model_.PathLabel));
  size_label_->setText(Q(model_.SizeLabel));
  refreshing_ = false;
}

void TForm_IPSettings3Dialog::showEvent(QShowEvent* event) {
  model_.FormShow();
  Refresh();
  QDialog::showEvent(event);
}

void TForm_IPSettings3Dialog::accept() {
  if (model_.OkClick()) QDialog::accept();
}

// Every case must set dialog, as it is used unchecked after the switch; a new TPortIpDialog value
// needs its own case here.
void ShowPortIpSettings(const TLinkDialogHost& host, int port_index, QWidget* parent) {
  QDialog* dialog = nullptr;
  switch (PortIpDialogFor(*host.SetupData, port_index)) {
    case TPortIpDialog::Sms: {
      TForm_SMSDialog& sms = GetForm_SMS(host, parent);
      // A dialog already on screen keeps its port, so that the values being edited are not swapped
      // under the user. This model takes the port object, the other two take the index.
      if (!sms.isVisible()) sms.Model().SetPort(host.SetupData->GetPort(port_index));
      dialog = &sms;
      break;
    }
    case TPortIpDialog::IpSettings3: {
      TForm_IPSettings3Dialog& ip = GetForm_IPSettings3(host, parent);
      if (!ip.isVisible()) ip.Model().SetPort(port_index);
      dialog = &ip;
      break;
    }
    case TPortIpDialog::TcpIpForm2: {
      TTcpIpForm2Dialog& ip = GetTcpIpForm2(host, parent);
      if (!ip.isVisible()) ip.Model().SetPort(port_index);
      dialog = &ip;
      break;
    }
  }
  // exec blocks until the dialog closes. SetPort has run by now, so the FormShow triggered by
  // showing the window works on the new port.
  if (!dialog->isVisible()) dialog->exec();
}

TTcpIpForm2Dialog& GetTcpIpForm2(const TLinkDialogHost& host, QWidget* parent) {
  // Static, so the same pointer serves all calls; it resets to null if the dialog is deleted.
  static QPointer<TTcpIpForm2Dialog> dialog;
  return SingleWindow<TTcpIpForm2>(dialog, host, parent);
}

TForm_IPSettings3Dialog& GetForm_IPSettings3(const TLinkDialogHost& host, QWidget* parent) {
  static QPointer<TForm_IPSettings3Dialog> dialog;
  return SingleWindow<TForm_IPSettings3>(dialog, host, parent);
}

}  // namespace setup
