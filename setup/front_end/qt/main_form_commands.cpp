// The window's transfer and editing controls: the menu "Common", the page
// "Status", the tables' pop-ups, the Send Reset dialog and the about box,
// all forwarding to TDeviceTransfers and TMainCommands.

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QProgressBar>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "setup/device_link/firmware_window.h"
#include "setup/device_link/qt/firmware_window_view.h"
#include "setup/front_end/debug_window.h"
#include "setup/front_end/formula_editor.h"
#include "setup/front_end/options_dialog.h"
#include "setup/front_end/port_groups.h"
#include "setup/front_end/qt/add_remove_forms.h"
#include "setup/front_end/qt/main_form.h"
#include "setup/front_end/side_editors.h"
#include "setup/link_dialogs/general_settings_model.h"
#include "setup/link_dialogs/modem_settings_model.h"
#include "setup/link_dialogs/qt/general_settings_dialog.h"
#include "setup/link_dialogs/qt/modem_settings_dialog.h"
#include "setup/link_dialogs/qt/ssh_settings_dialog.h"
#include "setup/link_dialogs/qt/tcp_ip_form_dialog.h"
#include "setup/link_dialogs/ssh_settings_model.h"
#include "setup/link_dialogs/tcp_ip_form_model.h"
#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/linux_dialogs/linux_dialog_host.h"
#include "setup/linux_dialogs/qt/modem_dialog.h"
#include "setup/linux_dialogs/qt/network_dialog.h"
#include "setup/linux_dialogs/qt/snmp_dialog.h"
#include "setup/linux_dialogs/qt/static_routing_dialog.h"
#include "setup/linux_dialogs/qt/time_dialogs.h"
#include "setup/linux_dialogs/qt/tree_dialogs.h"
#include "setup/linux_dialogs/qt/tunnel_dialogs.h"
#include "setup/linux_dialogs/qt/vpn_dialog.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_log.h"
#include "setup/scl_import/qt/scl_dialogs.h"
#include "setup/widgets/edit_marks.h"
#include "setup/widgets/form_widgets.h"

namespace setup {

namespace {

using TGrid = TConfiguratorGrids::TGrid;


// The Status page's device information, in its order.
constexpr const char* StatusCaptions[] = {"Configuration Size In Words",
                                          "Ports",
                                          "Devices",
                                          "Objects",
                                          "Formulas",
                                          "Formula Members",
                                          "Setup Version",
                                          "Max Setup Version Supported",
                                          "Min Setup Version Supported",
                                          "Software Version",
                                          "Protcol Mask Up",
                                          "Protocol Mask Down",
                                          "Digital Depth",
                                          "Analog Depth",
                                          "Counter Depth",
                                          "The Code Of The First Error",
                                          "Total Amount",
                                          "Transferred",
                                          "Speed",
                                          "Calculated CRC",
                                          "Indicated CRC"};

}  // namespace

// Runs one transfer action inside the program's guarded call. Menu items, buttons and timers stay
// connected while no program is attached, so a missing program or transfer object makes this do
// nothing. Both captures are references: the lambda relies on Run_Guarded calling it before it
// returns.
void TMainform_qb2::Forward_Transfers(const std::function<void(TDeviceTransfers&)>& handler) {
  if (!program_ || !transfers_) return;
  TDeviceTransfers& t = *transfers_;
  program_->Run_Guarded([&t, &handler] { handler(t); });
}

// The same route for the editing commands. commands_ exists only after Attach_Commands has run
// with a program, so a click that comes before that, or after a detach, is dropped here.
void TMainform_qb2::Forward_Commands(const std::function<void(TMainCommands&)>& handler) {
  if (!program_ || !commands_) return;
  TMainCommands& c = *commands_;
  program_->Run_Guarded([&c, &handler] { handler(c); });
}

// TDeviceTransfers receives the codec in its constructor, so a codec that arrives while a program
// is attached means building the transfers and commands anew. Pointers taken earlier from
// Transfers() or Commands() are no longer valid after this call.
void TMainform_qb2::Set_Image_Codec(TImageCodec codec) {
  codec_ = std::move(codec);
  if (program_) Attach_Commands(program_);
}

// Takes the old transfer and command objects down completely, then builds new ones for the
// program; null does only the first half. program_ is the member already held and program is the
// one to connect; from Set_Image_Codec both are the same object, so this must also work as a plain
// rebuild.
void TMainform_qb2::Attach_Commands(TConfiguratorProgram* program) {
  // A timer left running would send its ticks to the next TDeviceTransfers, which did not start
  // it.
  for (QTimer& t : transfer_timers_) t.stop();
  if (transfers_) transfers_->UnhookSSHLink();
  // The callbacks that reach into transfers_ are cleared before the objects are destroyed.
  if (program_) program_->BeforeProductChange = nullptr;
  grids_->StatusPageRefresh = nullptr;
  commands_.reset();
  transfers_.reset();
  // This stands before the null test so that the tables let go of the program on a detach too.
  grids_->SetProgram(program);
  if (program == nullptr) return;
  transfers_ = std::make_unique<TDeviceTransfers>(*program, *this, codec_);
  // The options dialog's "Reset GW after every Write procedure".
  transfers_->ResetAfterWriteChecked = [] { return ResetGwAfterWrite(); };
  transfers_->HookSSHLink();
  // A copy is completed, never hooks_ itself. The defaults added below hold this program, so
  // keeping them in hooks_ would make the next attach take them for installed hooks, and the link
  // dialogs would be wrapped around handlers of the previous program.
  TCommandHooks hooks = hooks_;
  Add_Link_Dialogs(hooks, *program);
  commands_ = std::make_unique<TMainCommands>(*program, *this, std::move(hooks));
  // A detach does not clear this hook; it captures only the window, and Forward_Commands ignores
  // it while there are no commands.
  grids_->Devices().Hooks.ShowObjects = [this](int col, int row) {
    Forward_Commands([col, row](TMainCommands& c) { c.DeviceDoubleClick(col, row); });
  };
  program->BeforeProductChange = [this] {
    if (transfers_) transfers_->AbandonTransfers();
  };
  grids_->StatusPageRefresh = [this] {
    if (transfers_) transfers_->RefreshStatusPage();
  };
  // The hook above acts only when the tables next ask for a refresh, so the page is filled once
  // here.
  transfers_->RefreshStatusPage();
}

// Keeps the hooks as given for later attaches and hands a completed copy to the live commands.
// Unlike Set_Image_Codec it replaces only the hook set: transfers_ and commands_ stay the same
// objects. Before a program is attached the hooks are just stored, and Attach_Commands picks them
// up.
void TMainform_qb2::Set_Command_Hooks(TCommandHooks hooks) {
  hooks_ = std::move(hooks);
  if (!commands_ || !program_) return;
  TCommandHooks h = hooks_;
  Add_Link_Dialogs(h, *program_);
  commands_->Hooks = std::move(h);
}

// The counterpart of BeginGridsUpdate. The tables are enabled again even without a program; with
// one, they are also rebuilt from its data.
void TMainform_qb2::EndGridsUpdate() {
  Set_Grids_Enabled(true);
  if (program_) program_->BuildGrids();
}

// Fills the empty places in hooks with this window's own dialogs; an installed hook is kept,
// though three captions are wrapped at the end. The order counts: side editors, then Linux
// dialogs, then the chain calls, which wrap whatever stands under their caption by then. The
// lambdas refer to the program by reference or pointer, so the hooks must not be run after it is
// gone.
void TMainform_qb2::Add_Link_Dialogs(TCommandHooks& hooks, TConfiguratorProgram& program) {
  // The side editors: the menu items, the forbidden-ports items of the
  // objects pop-up, "Edit Formula" and the debug button.
  for (auto& [caption, open] : SideEditorCommonItems())
    if (!hooks.Common[caption]) hooks.Common[caption] = open;
  if (!hooks.ForbiddenPorts)
    hooks.ForbiddenPorts = [](int mode, int device_number) { ShowAddRemForbPorts(mode, device_number); };
  if (!hooks.EditFormula) hooks.EditFormula = [](std::string& text) { return EditFormulaText(text); };
  if (!hooks.DebugWindow) hooks.DebugWindow = [] { ShowDebugWindow(); };
  // The Linux devices' dialogs, on the configuration's Linux root; without
  // one the items say so in the setup log.
  // The program is the dialogs' host.
  TConfiguratorProgram* host = &program;
  // Turns a dialog getter into a menu handler. The Linux root is looked up at each click and not
  // when the hook is made, so the same handler follows the configuration that is loaded at that
  // moment. The getter returns a reference, and this code does not delete the dialog after exec().
  const auto linux_dialog = [this, host](QDialog& (*getter)(TLinuxDialogHost&, QWidget*)) {
    return [this, host, getter] {
      if (host->LinuxRoot() == nullptr) {
        SetupLog().AddError("General", "This configuration has no Linux settings");
        return;
      }
      getter(*host, this).exec();
    };
  };
  // The lambdas have no captures because the table holds plain function pointers; a lambda with a
  // capture would not convert. They also bring the getters to the one return type QDialog&.
  const std::pair<const char*, QDialog& (*)(TLinuxDialogHost&, QWidget*)> linux_items[] = {
      {"Time Zone Customization", [](TLinuxDialogHost& h, QWidget* p) -> QDialog& { return GetForm_TZList(h, p); }},
      {"OpenVPN", [](TLinuxDialogHost& h, QWidget* p) -> QDialog& { return GetForm_VPN(h, p); }},
      {"IPsec", [](TLinuxDialogHost& h, QWidget* p) -> QDialog& { return GetForm_IPsec(h, p); }},
      {"L2TP", [](TLinuxDialogHost& h, QWidget* p) -> QDialog& { return GetForm_L2TP(h, p); }},
      {"Static Routing", [](TLinuxDialogHost& h, QWidget* p) -> QDialog& { return GetForm_StaticRouting(h, p); }},
      {"SNMP", [](TLinuxDialogHost& h, QWidget* p) -> QDialog& { return GetFormSNMP(h, p); }}};
  for (const auto& [caption, getter] : linux_items)
    if (!hooks.Common[caption]) hooks.Common[caption] = linux_dialog(getter);
  // The items whose older form is a link dialog start with the Linux one.
  if (!hooks.Common["Tcp/Ip Settings"]) hooks.Common["Tcp/Ip Settings"] = linux_dialog(TreeDialog_Network);
  // This must come before the chain call for the same caption, which keeps the handler found here
  // as its second choice.
  if (!hooks.Common["Time Settings"]) hooks.Common["Time Settings"] = linux_dialog(TreeDialog_Time);
  if (!hooks.Common["Modem Settings"]) hooks.Common["Modem Settings"] = linux_dialog(TreeDialog_Modem);
  // Ports changed: the firewall script and the L2TP files follow them.
  const auto regenerate = [this, host] {
    // Without a Linux root nothing is generated, and the L2TP files are written only when the root
    // has an L2TP part. The Linux page is refreshed in either case, after the generating, so that
    // it is told last.
    if (TLinuxConf* root = host->LinuxRoot()) {
      root->GenerateFirewall();
      if (root->L2TP) root->L2TP->GenerateFiles();
    }
    if (program_) program_->Grids().RefreshLinuxConf();
  };
  if (!hooks.RegenerateFirewall) hooks.RegenerateFirewall = regenerate;
  // Set without a test, unlike the line before: the ports table uses this function even when
  // another RegenerateFirewall hook was installed.
  grids_->Ports().Hooks.LinuxChanged = regenerate;

  // The SCL import dialogs, on the configuration and its registry.
  if (!hooks.SclLoad)
    hooks.SclLoad = [this, &program] {
      // SetupData is read through the program when the item is used, so the dialog works on the
      // setup the program holds then.
      Show_Scl_Load_Dialog(*program.SetupData, program.SetupData->Iec61850, this);
    };
  if (!hooks.SclReload)
    hooks.SclReload = [this, &program] { Reload_Scl_Import(*program.SetupData, program.SetupData->Iec61850, this); };
  // The older devices' dialogs of the device link; the Linux devices'
  // dialogs (features 7 and 8, models 5 and 6) come with the Linux
  // configuration's windows and stay as installed.
  const auto link_host = [&program] { return program.LinkDialogHost(); };
  // Puts a choice in front of the handler stored under a caption: the link dialog when use_link()
  // says so, otherwise the earlier handler, if there is one. For example, "Time Settings" opens
  // TFormGeneralSettingsDialog while the product lacks pfTimeSettings, and the installed or Linux
  // dialog once it has it.
  const auto chain = [&hooks](const char* caption, std::function<bool()> use_link, std::function<void()> link_dialog) {
    // This has to be a copy. The next statement overwrites the same entry, and a reference to it
    // would make the handler call itself.
    std::function<void()> installed = hooks.Common[caption];
    // The inner lambda outlives this method and therefore captures by value; only chain itself,
    // used just below, may hold hooks by reference.
    hooks.Common[caption] = [installed, use_link, link_dialog] {
      // The test runs at every click, so one menu item can open a different dialog after another
      // configuration is loaded.
      if (use_link())
        link_dialog();
      else if (installed)
        installed();
    };
  };
  chain("Tcp/Ip Settings", [&program] { return !program.ProductSettings->HasFeature(TProductFeature::pfNetworkSettings); },
        [this, link_host] {
          // The host is a named local declared before the model, and the model before its dialog.
          // They are destroyed in reverse, so each lasts as long as the object built on it.
          const TLinkDialogHost host = link_host();
          TtcpIpForm model(host);
          TtcpIpFormDialog(model, this).exec();
        });
  chain("Time Settings", [&program] { return !program.ProductSettings->HasFeature(TProductFeature::pfTimeSettings); },
        [this, link_host] {
          const TLinkDialogHost host = link_host();
          TFormGeneralSettings model(host);
          TFormGeneralSettingsDialog(model, this).exec();
        });
  chain("Modem Settings",
        [&program] {
          // This choice goes by model number and not by a product feature. Model 5 gives false and
          // leads to the handler installed before; model 4 gives true and opens the link dialog.
          const uint8_t model = program.SetupData->GetModelType();
          return model != 5 && model != 6;
        },
        [this, link_host] {
          const TLinkDialogHost host = link_host();
          TFormModemSettings model(host);
          TFormModemSettingsDialog(model, this).exec();
        });
}

// The caption must match exactly; an unknown one gives null, which callers test. "SSH" finds the
// submenu's own action, but the items inside that submenu are not registered and cannot be found
// here.
QAction* TMainform_qb2::Common_Item(const std::string& caption) const {
  const auto it = common_items_.find(caption);
  return it == common_items_.end() ? nullptr : it->second;
}

// Null for a caption that has no row on the page, so Show_Status_Page can pass over such lines.
QLabel* TMainform_qb2::Status_Value(const std::string& caption) const {
  const auto it = status_values_.find(caption);
  return it == status_values_.end() ? nullptr : it->second;
}

// ------------------------------------------------------------ menu "Common"

void TMainform_qb2::Build_Common_Menu(QMenu* common) {
  // The caption is also the key. Common_Item, the visibility update below, RunCommon and the
  // entries made in Add_Link_Dialogs go by this text, so a caption changed here must be changed in
  // those places too.
  const auto item = [this, common](const char* caption) {
    QAction* a = common->addAction(caption);
    common_items_[caption] = a;
    return a;
  };
  QMenu* ssh = common->addMenu("SSH");
  // Registering the submenu's action lets the visibility update hide or show the whole submenu as
  // one item.
  common_items_["SSH"] = ssh->menuAction();
  connect(ssh->addAction("Read"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHRead(); }); });
  connect(ssh->addAction("Write"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHWrite(); }); });
  connect(ssh->addAction("Cancel"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHCancel(false); }); });
  connect(ssh->addAction("Setup"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHSettings(false); }); });
  connect(ssh->addAction("Updater"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHUpdater(); }); });
  QAction* read = item("Read Configuration");
  read->setShortcut(QKeySequence("Ctrl+R"));
  connect(read, &QAction::triggered, this, [this] { Forward_Transfers([](TDeviceTransfers& t) { t.ComRead(); }); });
  QAction* write = item("Write Configuration");
  write->setShortcut(QKeySequence("Ctrl+W"));
  connect(write, &QAction::triggered, this, [this] { Forward_Transfers([](TDeviceTransfers& t) { t.ComWrite(); }); });
  cancel_active_ = item("Cancel Active Transfer");
  // Disabled from the start; Set_Cancel_Enabled switches it later.
  cancel_active_->setEnabled(false);
  connect(cancel_active_, &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.CancelActiveTransfer(); }); });
  // Goes to the window's own method first: the dialog must be accepted before anything is
  // forwarded to the transfers.
  connect(item("Send Reset"), &QAction::triggered, this, [this] { Send_Reset(); });
  common->addSeparator();
  for (const char* caption : {"Analog Groups", "Tcp/Ip Settings", "Time Settings", "Time Zone Customization",
                              "Modem Settings", "Redundant Connections", "Direct IEC-101 to IEC-104 Translation",
                              "OpenVPN", "IPsec", "L2TP", "Static Routing", "SNMP", "Options"}) {
    // The slot owns a copy of the caption. The inner handler may borrow it by reference because it
    // runs while the slot is still running.
    const std::string name = caption;
    connect(item(caption), &QAction::triggered, this,
            [this, name] { Forward_Commands([&name](TMainCommands& c) { c.RunCommon(name); }); });
  }
  // Visibility is asked for each time the menu opens, so no other code has to update it when the
  // configuration changes. Captions without an action here are skipped, and actions that
  // CommonMenu() does not name keep the state they had.
  connect(common, &QMenu::aboutToShow, this, [this] {
    Forward_Commands([this](TMainCommands& c) {
      for (const TMenuItem& m : c.CommonMenu())
        if (QAction* a = Common_Item(m.Caption)) a->setVisible(m.Visible);
    });
  });
}

// ------------------------------------------------------------ page "Status"

void TMainform_qb2::Build_Status_Page(QWidget* page, QLayout* layout) {
  auto* info = new QGroupBox("Device Information", page);
  auto* form = new QFormLayout(info);
  for (const char* caption : StatusCaptions) {
    auto* label = new QLabel(caption, info);
    auto* value = new QLabel(info);
    // A QLabel guesses the format by default and would render a device text that looks like
    // markup.
    value->setTextFormat(Qt::PlainText);
    form->addRow(label, value);
    // The caption label is kept beside the value label because Show_Status_Page colours both. The
    // two maps get the same keys here, and that method depends on it.
    status_captions_[caption] = label;
    status_values_[caption] = value;
  }
  auto* update_info = new QPushButton("Update", info);  // ButtonUpdateQB2Info
  update_info->setObjectName("ButtonUpdateQB2Info");
  form->addRow(update_info);
  connect(update_info, &QPushButton::clicked, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.ButtonUpdateQB2Info(); }); });
  layout->addWidget(info);

  error_information_ = new QGroupBox("Error Information", page);
  auto* error_layout = new QVBoxLayout(error_information_);
  error_memo_ = new QPlainTextEdit(error_information_);  // MemoErrorInformation
  error_memo_->setReadOnly(true);
  error_layout->addWidget(error_memo_);
  auto* update_errors = new QPushButton("Update", error_information_);  // ButtonErrorInfoUpdate
  update_errors->setObjectName("ButtonErrorInfoUpdate");
  error_layout->addWidget(update_errors);
  connect(update_errors, &QPushButton::clicked, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.ButtonErrorInfoUpdate(); }); });
  layout->addWidget(error_information_);
  // The stretch takes up spare height so that the groups stay at the top; other kinds of layout
  // are left as they are.
  if (auto* box = qobject_cast<QVBoxLayout*>(layout)) box->addStretch();

  // The position in this table is the timer's number: Set_Transfer_Timer picks from
  // transfer_timers_ by the value of TTransferTimer. The entries must follow the order of that
  // enumeration, and a new timer needs a larger array in the header too.
  const std::array<void (TDeviceTransfers::*)(), 4> ticks = {
      &TDeviceTransfers::CheckFroTransferCompletion, &TDeviceTransfers::TimerGenSetupCompleted,
      &TDeviceTransfers::TimerErrorInfoCompleted, &TDeviceTransfers::SSHTestRWTimer};
  for (size_t i = 0; i < ticks.size(); ++i) {
    const auto tick = ticks[i];
    connect(&transfer_timers_[i], &QTimer::timeout, this, [this, tick] {
      Forward_Transfers([tick](TDeviceTransfers& t) { (t.*tick)(); });
    });
  }
}

// Zero or a negative interval stops the timer. Starting one that already runs restarts its
// countdown with the new interval.
void TMainform_qb2::Set_Transfer_Timer(TTransferTimer timer, int interval_ms) {
  QTimer& t = transfer_timers_[static_cast<size_t>(timer)];
  if (interval_ms <= 0)
    t.stop();
  else
    t.start(interval_ms);
}

// The calls are not counted: after two calls with false, a single call with true enables the
// tables again. Code that nests such sections has to allow for that.
void TMainform_qb2::Set_Grids_Enabled(bool enabled) {
  for (TGrid g : {TGrid::Ports, TGrid::Devices, TGrid::Objects, TGrid::Formulas})
    if (QAbstractItemView* v = Table(g)) v->setEnabled(enabled);
}

// Needs Build_Common_Menu to have run, since cancel_active_ is null until then.
void TMainform_qb2::Set_Cancel_Enabled(bool enabled) { cancel_active_->setEnabled(enabled); }

// Writes the page's lines by caption and skips those without a row. The five transfer figures come
// in fields of their own and are written afterwards, text only.
void TMainform_qb2::Show_Status_Page(const TStatusPage& page) {
  for (const TStatusPage::TLine& line : page.Lines) {
    if (QLabel* v = Status_Value(line.Caption)) {
      v->setText(Q(line.Value));
      // The empty style is set on purpose for lines that are not red: it takes the colour off a
      // line that was red at the last refresh.
      const QString style = line.Red ? "color: red" : QString();
      v->setStyleSheet(style);
      status_captions_[line.Caption]->setStyleSheet(style);
    }
  }
  const std::pair<const char*, const std::string*> extra[] = {{"Total Amount", &page.TotalAmount},
                                                              {"Transferred", &page.Transferred},
                                                              {"Speed", &page.Speed},
                                                              {"Calculated CRC", &page.CalculatedCrc},
                                                              {"Indicated CRC", &page.IndicatedCrc}};
  for (const auto& [caption, value] : extra)
    if (QLabel* v = Status_Value(caption)) v->setText(Q(*value));
}

void TMainform_qb2::Show_Error_Memo(const std::string& text) { error_memo_->setPlainText(Q(text)); }

void TMainform_qb2::Set_Transfer_Progress(int maximum, int position) {
  // A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at least 1.
  // QProgressBar also ignores values outside its range, hence the clamp: maximum 0 with position 5
  // gives the range 0 to 1 and the value 1, a full bar.
  progress_bar_->setRange(0, std::max(maximum, 1));
  progress_bar_->setValue(std::clamp(position, 0, std::max(maximum, 1)));
}

// number is both the suggested text and the result. On Cancel it stays unchanged and the method
// returns false. The digits are not checked here, and an accepted empty box returns true with an
// empty string.
bool TMainform_qb2::Ask_Controller_Number(std::string& number) {
  bool ok = false;
  const QString text = QInputDialog::getText(this, ControllerPromptCaption, ControllerPromptText, QLineEdit::Normal,
                                             Q(number), &ok);
  if (ok) number = text.toStdString();
  return ok;
}

void TMainform_qb2::Show_SSH_Settings() {
  if (!Make_SSH_Settings()) return;
  ssh_settings_view_->show();
  ssh_settings_view_->raise();
}

// Makes the model and its window at the first call and reuses them afterwards; the window stays
// hidden until Show_SSH_Settings. The host borrows raw pointers from the program, so model and
// window depend on that program staying alive.
bool TMainform_qb2::Make_SSH_Settings() {
  if (!program_ || !program_->SSHLink) return false;
  if (!ssh_settings_) {
    TSshSettingsHost host;
    host.Link = program_->SSHLink.get();
    host.SetupData = program_->SetupData.get();
    host.Prompts = &program_->Prompts();
    host.Progress = &program_->Frame_ProgressInfo1;
    // Applied connection fields may name another device: its query starts.
    host.UpdateCaption = [this] {
      program_->UpdateCaption();
      program_->StartDeviceQuery();
    };
    // Only "Get Logs" shows the panel: its steps belong to the window.
    host.ShowProgressPanel = [this] {
      if (transfers_)
        transfers_->BeginLogsTransfer();
      else
        program_->ShowProgressPanel();
    };
    // The model belongs to ssh_settings_, while the view is a Qt child of the main window. The
    // view refers to the model, so the model is made first.
    ssh_settings_ = std::make_unique<TSCPSettingsForm2>(host);
    ssh_settings_view_ = new TSCPSettingsForm2Dialog(*ssh_settings_, this);
    ssh_settings_view_->setWindowFlag(Qt::Window);
  }
  return true;
}

// The updater window is made at the first request and kept, like the SSH settings. Without an SSH
// link the call does nothing.
void TMainform_qb2::Show_Updater() {
  if (!program_ || !program_->SSHLink) return;
  if (!updater_) {
    updater_ = std::make_unique<TSSHUpdateForm>();
    updater_view_ = new TSSHUpdateFormView(*updater_, this);
    updater_view_->setWindowFlag(Qt::Window);
  }
  // Set at every opening and not only when the updater is made, so that a kept updater works with
  // the program's present link.
  updater_->Link = program_->SSHLink.get();
  updater_view_->show();
  updater_view_->raise();
}

// Text that arrives without an SSH link is dropped. Otherwise the first text may itself create the
// settings window, so that it is not lost when the user has never opened that window.
void TMainform_qb2::Append_SSH_Log(std::string_view text) {
  // The line waits in the window's log: the window opens only when asked.
  if (Make_SSH_Settings()) ssh_settings_->AddLogText(std::string(text));
}

// ------------------------------------------------------------ Send Reset

void TMainform_qb2::Send_Reset() {
  if (!program_ || !transfers_) return;
  // A cell still being edited is committed before the modal dialog takes over.
  program_->Grids().CommitGridEdits();
  QDialog dialog(this);  // TresetForm
  dialog.setWindowTitle("Send Reset");
  auto* layout = new QVBoxLayout(&dialog);
  auto* group = new QGroupBox("Reset Controller Number and Code", &dialog);
  auto* form = new QFormLayout(group);
  auto* code = new QComboBox(group);
  for (const char* c : TresetFormModel::Codes) code->addItem(c);
  // The model is prepared first, because the widgets below take their starting values from it.
  Reset_Form.FormShow();
  code->setCurrentIndex(Reset_Form.CodeIndex);
  auto* controller = new QLineEdit(Q(Reset_Form.Controller), group);
  // The pattern also matches an empty text, so the field can be cleared; whether that may be sent
  // is decided by OkEnabled().
  controller->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), controller));
  form->addRow("Code:", code);
  form->addRow("Controller:", controller);
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // textEdited reports only what the user types, not setText, so writing the model's version back
  // into the field does not call this slot again.
  connect(controller, &QLineEdit::textEdited, &dialog, [this, controller, buttons](const QString& text) {
    Reset_Form.ControllerChanged(text.toStdString());
    // The text is replaced only when the model changed it, since setText moves the cursor to the
    // end.
    if (controller->text() != Q(Reset_Form.Controller)) controller->setText(Q(Reset_Form.Controller));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(Reset_Form.OkEnabled());
  });
  connect(code, &QComboBox::currentIndexChanged, &dialog, [this](int i) { Reset_Form.CodeIndex = i; });
  // No edit has happened yet, so the button gets its first state here.
  buttons->button(QDialogButtonBox::Ok)->setEnabled(Reset_Form.OkEnabled());
  if (dialog.exec() != QDialog::Accepted) return;
  // The window's event loop ran during exec(), and Forward_Transfers tests program and transfers
  // again before sending. Cancel leaves above this line, with the choices still kept in
  // Reset_Form.
  Forward_Transfers([this](TDeviceTransfers& t) { t.SendReset(Reset_Form); });
}

// ------------------------------------------------------------ about box

void TMainform_qb2::Show_About() {
  QDialog box(this);  // TAboutBox
  box.setWindowTitle(TAboutBoxTexts::Caption);
  auto* layout = new QVBoxLayout(&box);
  for (const QString& line : {QString(TAboutBoxTexts::ProductName), QCoreApplication::applicationVersion(),
                              QString(TAboutBoxTexts::Comments)}) {
    auto* label = new QLabel(line, &box);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
  }
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  layout->addWidget(ok);
  connect(ok, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  box.exec();
}

// ------------------------------------------------------------ tables

QAbstractItemView* TMainform_qb2::Table(TGrid grid) const {
  // Only these four tables take part in selecting and editing; for another grid the result is
  // null, which the callers test.
  switch (grid) {
    case TGrid::Ports: return grids_->PortsView();
    case TGrid::Devices: return grids_->DevicesView();
    case TGrid::Objects: return grids_->ObjectsView();
    case TGrid::Formulas: return grids_->FormulasView();
    default: return nullptr;
  }
}

// Gives the smallest rectangle around the selected cells. With nothing selected the current cell
// counts as a selection of one cell, and without a current cell the result is a default
// TGridSelection.
TGridSelection TMainform_qb2::Selection(TGrid grid) const {
  QAbstractItemView* v = Table(grid);
  if (v == nullptr || v->selectionModel() == nullptr) return {};
  const QModelIndexList picked = v->selectionModel()->selectedIndexes();
  const QModelIndex current = v->currentIndex();
  // The table model has no header row and no rows of closed nodes: the
  // selection is told in grid rows.
  if (picked.isEmpty())
    return current.isValid()
               ? TGridSelection{current.column(), GridRowOf(current), current.column(), GridRowOf(current)}
               : TGridSelection{};
  TGridSelection s{picked[0].column(), GridRowOf(picked[0]), picked[0].column(), GridRowOf(picked[0])};
  // Cells picked apart are joined into one rectangle: column 2, row 5 and column 4, row 3 give
  // Left 2, Top 3, Right 4, Bottom 5, which also covers cells that were not picked.
  for (const QModelIndex& i : picked) {
    s.Left = std::min(s.Left, i.column());
    s.Right = std::max(s.Right, i.column());
    s.Top = std::min(s.Top, GridRowOf(i));
    s.Bottom = std::max(s.Bottom, GridRowOf(i));
  }
  return s;
}

// Takes the same grid rows that Selection returns, and GridIndexOf turns them back into a model
// index. An invalid index holds no data and yields an empty string.
std::string TMainform_qb2::CellText(TGrid grid, int col, int row) const {
  QAbstractItemView* v = Table(grid);
  if (v == nullptr || v->model() == nullptr) return {};
  return GridIndexOf(v->model(), row, col).data(Qt::DisplayRole).toString().toStdString();
}

void TMainform_qb2::Show_Edit_Buttons(const TEditButtons& b) {
  add_->setEnabled(b.AddEnabled);
  delete_->setEnabled(b.DeleteEnabled);
  // The templates menu hangs on the Add button only while the program asks for it; null makes Add
  // a plain button again.
  add_->setMenu(b.AddDropDown ? templates_menu_ : nullptr);
  confirm_action_->setVisible(b.ConfirmVisible);
}

void TMainform_qb2::Set_Object_Nodes(bool expanded) { grids_->Objects().SetAllNodes(expanded); }

void TMainform_qb2::Expand_Object_Node(int device_index) {
  if (program_ == nullptr) return;
  // The flag is stored in the device itself, and ApplyNodes then brings the table in line with the
  // flags. An index without a device changes no flag.
  if (Device* d = program_->SetupData->GetDevice(device_index)) d->Expanded = 1;
  grids_->Objects().ApplyNodes();
}

void TMainform_qb2::Show_Set_Code(bool valid) {
  MarkEdit(code_box_, valid);
  set_code_->setEnabled(valid);
}

void TMainform_qb2::Show_Add_Items(TaddItemsForm& form, TGWSetupData& setup) { Exec_Add_Items(form, setup, this); }
void TMainform_qb2::Show_Add_Objects(TaddObjectForm& form, TGWSetupData& setup) { Exec_Add_Objects(form, setup, this); }
void TMainform_qb2::Show_Add_Formulas(TformulaAddForm& form, TGWSetupData& setup) {
  Exec_Add_Formulas(form, setup, this);
}
void TMainform_qb2::Show_Remove_Items(TremoveItemsForm& form, TGWSetupData& setup) {
  // Clearing everything goes back through the guarded call. form.Devices is read when the callback
  // runs, so it decides between devices and ports at that moment.
  Exec_Remove_Items(
      form, setup, [this, &form] { Forward_Commands([&form](TMainCommands& c) { form.Devices ? c.ClearDevices() : c.ClearPorts(); }); },
      this);
}
void TMainform_qb2::Show_Remove_Objects(TremoveObjectForm& form, TGWSetupData& setup) {
  Exec_Remove_Objects(form, setup, this);
}
void TMainform_qb2::Show_Remove_Formulas(TremoveFormulaForm& form, TGWSetupData& setup) {
  Exec_Remove_Formulas(form, setup, this);
}

// Connects the tables' pop-ups and the page change. The tables and pages_ must exist by now: a
// missing table is skipped and gets no pop-up later.
void TMainform_qb2::Build_Popups() {
  const std::array<TGrid, 4> grids = {TGrid::Ports, TGrid::Devices, TGrid::Objects, TGrid::Formulas};
  for (TGrid grid : grids) {
    QAbstractItemView* v = Table(grid);
    if (v == nullptr) continue;
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this, [this, v, grid](const QPoint& at) {
      // A table can be barred from pop-ups by setting its policy to NoContextMenu, and without
      // commands there is nothing to offer.
      if (!commands_ || v->contextMenuPolicy() == Qt::NoContextMenu) return;
      // The items are asked for at each right click, so their visible and enabled states fit the
      // present selection.
      const std::vector<TMenuItem> items = commands_->Popup(grid);
      if (items.empty()) return;
      QMenu menu(this);
      for (const TMenuItem& m : items) {
        if (!m.Visible) continue;
        QAction* a = menu.addAction(Q(m.Caption));
        a->setEnabled(m.Enabled);
        const std::string caption = m.Caption;
        connect(a, &QAction::triggered, this, [this, grid, caption] {
          Forward_Commands([grid, &caption](TMainCommands& c) { c.RunPopup(grid, caption); });
        });
      }
      // The table is a scroll area, so the requested position is relative to its viewport. exec()
      // returns after the choice, which keeps the local menu alive while its slots run.
      menu.exec(v->viewport()->mapToGlobal(at));
    });
  }
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    // Qt reports -1 when no page is left. The cast expects the tabs to stand in the order of
    // TConfPage.
    if (index < 0 || index >= ConfPageCount) return;
    Forward_Commands([index](TMainCommands& c) { c.PageChanged(static_cast<TConfPage>(index)); });
  });
}

}  // namespace setup
