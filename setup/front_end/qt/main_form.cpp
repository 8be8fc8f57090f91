/*
 * Builds the configurator's main window (menus, tool bars, tabbed pages, status bar) and passes
 * what the user does in it to an attached TConfiguratorProgram. Clicks, timer ticks, keys, drops
 * and the close request go through Forward or its siblings for commands and transfers, and do
 * nothing while no program is attached. In the other direction the program drives the window
 * through the Set_ and Show_ methods, which only change widgets. The constructor runs the Build_
 * steps once, Attach then connects or disconnects a program, and an event filter on the
 * application tracks keys while one is attached.
 */
#include "setup/front_end/qt/main_form.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "setup/device_link/firmware_window.h"
#include "setup/device_link/qt/progress_view.h"
#include "setup/front_end/qt/conf_page.h"
#include "setup/front_end/qt/small_forms.h"
#include "setup/front_end/template_maker.h"
#include "setup/link_dialogs/ssh_settings_model.h"
#include "setup/widgets/cust_stats_bar.h"
#include "setup/widgets/form_widgets.h"

namespace setup {

namespace {
// A file name in a menu: its "&" is a character, not a mnemonic.
QString MenuName(const std::string& name) { return Q(name).replace('&', "&&"); }
}  // namespace

// The Build_ order matters: Build_Menus makes recent_menu_, which Build_Tool_Bars hangs on the
// Open button. No program is attached yet, so signals raised during construction end in Forward
// without effect.
TMainform_qb2::TMainform_qb2() {
  setObjectName("Mainform_qb2");
  setMinimumSize(700, 519);
  resize(1000, 700);
  Build_Menus();
  Build_Tool_Bars();
  Build_Pages();
  Build_Status_Bar();
  setAcceptDrops(true);
  Build_Popups();
  // The error timer fires once per start. The auto-save and blink timers repeat until Set_Timer
  // stops them.
  error_timer_.setSingleShot(true);
  connect(&auto_save_timer_, &QTimer::timeout, this, [this] { Forward([](auto& p) { p.AutoSaveTimerTimer(); }); });
  connect(&error_timer_, &QTimer::timeout, this, [this] { Forward([](auto& p) { p.errorTimerTimer(); }); });
  connect(&error_blink_timer_, &QTimer::timeout, this, [this] { Forward([](auto& p) { p.errorBlinkTimerTimer(); }); });
  // The link timer has a fixed step and is started and stopped by Attach alone; Set_Timer does not
  // reach it.
  link_timer_.setInterval(TConfiguratorProgram::LinkTimerStepMs);
  connect(&link_timer_, &QTimer::timeout, this, [this] { Forward([](auto& p) { p.LinkTimersTick(); }); });
}

// Taking the filter off first keeps key events from reaching a window whose members are already
// being destroyed. Removing a filter that was not installed does nothing.
TMainform_qb2::~TMainform_qb2() { qApp->removeEventFilter(this); }

// Pass null to detach. The old commands are dropped while program_ still points to the old
// program, and the new ones are attached once program_ holds the new one.
void TMainform_qb2::Attach(TConfiguratorProgram* program) {
  Attach_Commands(nullptr);
  program_ = program;
  Attach_Commands(program);
  // The step display shows the program's model.
  delete progress_view_;
  // The view is built over one program's Frame_ProgressInfo1, so it cannot outlast a change of
  // program. Deleting the widget also takes it out of the panel's layout, and the null keeps the
  // next Attach from deleting it twice.
  progress_view_ = nullptr;
  if (program != nullptr) {
    progress_view_ = new TProgressInfoView(program->Frame_ProgressInfo1, panel_info_);
    panel_info_->layout()->addWidget(progress_view_);
  }
  // The Conf panel and the Linux dialogs work over the program.
  conf_page_->Attach(program, this);
  // The device link's timers run while a program with a link is shown.
  if (program != nullptr && program->SSHLink)
    link_timer_.start();
  else
    link_timer_.stop();
  // The window sees every key before its controls do.
  if (program != nullptr)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

// Runs the handler inside the program's Run_Guarded, or does nothing without a program. Both
// captures are references to locals, and closeEvent reads a result straight after the call, so the
// handler has to finish before Run_Guarded returns.
void TMainform_qb2::Forward(const std::function<void(TConfiguratorProgram&)>& handler) {
  if (!program_) return;
  TConfiguratorProgram& program = *program_;
  program.Run_Guarded([&program, &handler] { handler(program); });
}

// Menus whose content depends on the program are filled or refreshed in aboutToShow, so they match
// its state at the moment they open and need no update in between.
void TMainform_qb2::Build_Menus() {
  QMenu* file = menuBar()->addMenu("File");
  QAction* new_action = file->addAction("New");
  new_action->setShortcut(QKeySequence("Ctrl+N"));
  QAction* open = file->addAction("Open");
  open->setShortcut(QKeySequence("Ctrl+O"));
  QAction* save = file->addAction("Save");
  save->setShortcut(QKeySequence("Ctrl+S"));
  QAction* save_as = file->addAction("Save As...");
  xml_generation_ = file->addAction("disable_InGW_XMLGeneration");
  xml_generation_->setCheckable(true);
  // Connected to triggered, not toggled: setChecked, called from the File menu refresh and from
  // Set_Xml_Generation_Disabled_Checked, then only moves the mark and does not run the command
  // again.
  connect(xml_generation_, &QAction::triggered, this,
          [this] { Forward_Commands([](TMainCommands& c) { c.ToggleXmlGeneration(); }); });
  connect(file, &QMenu::aboutToShow, this, [this] {
    if (!program_ || !commands_) return;
    // An edit still open in a grid cell is committed first, so that the item's visibility and mark
    // are read from the program after that edit has reached it.
    program_->Run_Guarded([this] {
      program_->Grids().CommitGridEdits();
      xml_generation_->setVisible(commands_->XmlItemVisible());
      xml_generation_->setChecked(program_->XmlGenerationDisabledChecked);
    });
  });
  // The separator and the two submenus are kept as members because showEvent hides them.
  import_separator_ = file->addSeparator();
  import_menu_ = file->addMenu("Import");
  export_menu_ = file->addMenu("Export");
  file->addSeparator();
  QAction* exit = file->addAction("Exit");
  connect(new_action, &QAction::triggered, this, [this] { Forward([](auto& p) { p.New(); }); });
  connect(open, &QAction::triggered, this, [this] { Forward([](auto& p) { p.Open(); }); });
  connect(save, &QAction::triggered, this, [this] { Forward([](auto& p) { p.Save(); }); });
  connect(save_as, &QAction::triggered, this, [this] { Forward([](auto& p) { p.SaveAs(); }); });
  // Exit goes through close(), so closeEvent asks FormCloseQuery just as it does for the window's
  // own close button.
  connect(exit, &QAction::triggered, this, [this] { close(); });
  edit_menu_ = menuBar()->addMenu("Edit");
  common_menu_ = menuBar()->addMenu("Common");
  Build_Common_Menu(common_menu_);
  QMenu* help = menuBar()->addMenu("Help");
  QAction* help_item = help->addAction("Help");
  help_item->setShortcut(QKeySequence(Qt::Key_F1));
  connect(help_item, &QAction::triggered, this, [this] { Forward([](auto& p) { p.FormHelp(); }); });
  connect(help->addAction("About"), &QAction::triggered, this, [this] { Show_About(); });

  recent_menu_ = new QMenu(this);  // PopupMenu_RecentFiles
  connect(recent_menu_, &QMenu::aboutToShow, this, [this] {
    recent_menu_->clear();
    if (!program_) return;
    const std::vector<std::string> captions = program_->RecentFilesMenu();
    // The position in the list is what Reopen receives, so the menu must keep the program's order.
    // A caption "&1 a&b.xml" splits into "&1 " and "a&b.xml" and becomes "&1 a&&b.xml", which
    // shows the second "&" as text. Each caption needs at least three characters, since substr(3)
    // throws on a shorter one.
    for (size_t i = 0; i < captions.size(); ++i) {
      // "&<digit> " keeps its mnemonic; the name after it is plain.
      QAction* a = recent_menu_->addAction(Q(captions[i].substr(0, 3)) + MenuName(captions[i].substr(3)));
      connect(a, &QAction::triggered, this, [this, i] { Forward([i](auto& p) { p.Reopen(static_cast<int>(i)); }); });
    }
  });
  templates_menu_ = new QMenu(this);  // PopupMenu_DeviceTemplates
  connect(templates_menu_, &QMenu::aboutToShow, this, [this] {
    templates_menu_->clear();
    if (!program_) return;
    const std::vector<std::string> captions = program_->DeviceTemplatesMenu();
    // The template items follow "Create Template" and "-" when those are
    // there; each item's tag indexes TemplatePaths.
    const size_t first = captions.size() - program_->TemplatePaths.size();
    // The captions must be at least as many as TemplatePaths, because the subtraction above is
    // unsigned. With five captions and three paths, first is 2: items 0 and 1 are the fixed ones,
    // and items 2 to 4 are templates.
    for (size_t i = 0; i < captions.size(); ++i) {
      if (i < first) {
        // The template maker takes nothing from the program, but it is still opened through
        // Forward, so it runs under the same guard as the other commands.
        if (captions[i] == "-")
          templates_menu_->addSeparator();
        else  // "Create Template": the template maker's own window
          connect(templates_menu_->addAction(Q(captions[i])), &QAction::triggered, this,
                  [this] { Forward([](auto&) { ShowTemplateMaker(); }); });
        continue;
      }
      QAction* a = templates_menu_->addAction(MenuName(captions[i]));
      // The tag counts from the first template: with first at 2, item 4 gets tag 2, the third
      // entry of TemplatePaths.
      const int tag = static_cast<int>(i - first);
      connect(a, &QAction::triggered, this, [this, tag] { Forward([tag](auto& p) { p.InsertTemplate(tag); }); });
    }
  });
}

// The bars are created in the order of ConfToolBarNames, and a TConfToolBar value cast to an index
// must find its bar there. Names, enum and TProductLayout::ToolBars therefore have to keep the
// same order.
void TMainform_qb2::Build_Tool_Bars() {
  for (int i = 0; i < ConfToolBarCount; ++i) {
    auto* bar = new QToolBar(ConfToolBarNames[static_cast<size_t>(i)], this);
    bar->setObjectName(ConfToolBarNames[static_cast<size_t>(i)]);
    bar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, bar);
    tool_bars_[static_cast<size_t>(i)] = bar;
  }
  const auto bar = [this](TConfToolBar t) { return tool_bars_[static_cast<size_t>(t)]; };
  QToolBar* open_save = bar(TConfToolBar::OpenSave);
  connect(open_save->addAction("New"), &QAction::triggered, this, [this] { Forward([](auto& p) { p.New(); }); });
  QAction* open = open_save->addAction("Open");
  // The button both opens a file and carries the recent files menu, which fills itself when it is
  // about to show.
  open->setMenu(recent_menu_);
  connect(open, &QAction::triggered, this, [this] { Forward([](auto& p) { p.Open(); }); });
  connect(open_save->addAction("Save As..."), &QAction::triggered, this, [this] { Forward([](auto& p) { p.Save(); }); });
  QToolBar* add_remove = bar(TConfToolBar::AddRemove);
  add_ = add_remove->addAction("Add");  // ToolButton_Add
  add_->setToolTip("Add");
  connect(add_, &QAction::triggered, this, [this] { Forward_Commands([](TMainCommands& c) { c.Add(); }); });
  delete_ = add_remove->addAction("Delete");  // ToolButton_Remove
  delete_->setToolTip("Delete");
  connect(delete_, &QAction::triggered, this, [this] { Forward_Commands([](TMainCommands& c) { c.Delete(); }); });
  QToolBar* buttons = bar(TConfToolBar::Buttons);
  // No PLC editor link exists in this program: the button stays hidden.
  buttons->addAction("PLC")->setVisible(false);
  scd_ = buttons->addAction("SCD");
  reload_ = buttons->addAction("Reload");
  // SCD and Reload commit the open cell edit before the hook runs, so the hook works on what the
  // user sees in the grid. The hook is tested because it may not be set.
  connect(scd_, &QAction::triggered, this, [this] {
    Forward_Commands([this](TMainCommands& c) {
      program_->Grids().CommitGridEdits();
      if (c.Hooks.SclLoad) c.Hooks.SclLoad();
    });
  });
  connect(reload_, &QAction::triggered, this, [this] {
    Forward_Commands([this](TMainCommands& c) {
      program_->Grids().CommitGridEdits();
      if (c.Hooks.SclReload) c.Hooks.SclReload();
    });
  });
  QToolBar* com = bar(TConfToolBar::COMTools);
  connect(com->addAction("Read Configuration"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.ComRead(); }); });
  connect(com->addAction("Write Configuration"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.ComWrite(); }); });
  connect(com->addAction("Send Reset"), &QAction::triggered, this, [this] { Send_Reset(); });
  QToolBar* ssh = bar(TConfToolBar::SSHTools);
  auto* ssh_label = new QPushButton("SSH ", ssh);  // opens the settings
  ssh_label->setFlat(true);
  ssh->addWidget(ssh_label);
  connect(ssh_label, &QPushButton::clicked, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHSettings(false); }); });
  // Only R and W are kept as members: Set_SSH_Transfer_Buttons switches these two and leaves C,
  // which cancels, as it is.
  ssh_read_ = ssh->addAction("R");
  ssh_write_ = ssh->addAction("W");
  connect(ssh_read_, &QAction::triggered, this, [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHRead(); }); });
  connect(ssh_write_, &QAction::triggered, this, [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHWrite(); }); });
  connect(ssh->addAction("C"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHCancel(true); }); });
  connect(ssh->addAction("Set"), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHSettings(true); }); });
  connect(ssh->addAction("Upd."), &QAction::triggered, this,
          [this] { Forward_Transfers([](TDeviceTransfers& t) { t.SSHUpdater(); }); });
  // The terminal and reboot buttons are hidden in this program.
  for (const char* text : {"P", "Re"}) ssh->addAction(text)->setVisible(false);
  QToolBar* import_export = bar(TConfToolBar::ImportExport);
  connect(import_export->addAction("Import"), &QAction::triggered, this, [this] { Forward([](auto& p) { p.Import(); }); });
  connect(import_export->addAction("Export"), &QAction::triggered, this, [this] { Forward([](auto& p) { p.Export(); }); });
  QToolBar* code = bar(TConfToolBar::Code);
  code_box_ = new QLineEdit("QBK-C1-D", code);  // Edit_SetCode
  code_box_->setMaximumWidth(160);
  code->addWidget(code_box_);
  set_code_ = code->addAction("Set");
  // textChanged also fires when code sets the text, not just on typing. The starting text is given
  // in the constructor, before this connection, so it raises no SetCodeChanged.
  connect(code_box_, &QLineEdit::textChanged, this, [this](const QString& text) {
    Forward_Commands([text](TMainCommands& c) { c.SetCodeChanged(text.toStdString()); });
  });
  connect(set_code_, &QAction::triggered, this, [this] { Forward_Commands([](TMainCommands& c) { c.SetCodeClicked(); }); });
  // Panel_Buttons: "Reload all XMLs" (hidden, without effect), Confirm and
  // the debug button.
  QToolBar* panel = bar(TConfToolBar::PanelButtons);
  auto* reload_all = new QPushButton("Reload all XMLs", panel);
  // In a tool bar, the visibility of an added widget belongs to the QAction that addWidget
  // returns, so hiding goes through that action.
  panel->addWidget(reload_all)->setVisible(false);
  auto* confirm = new QPushButton("Confirm", panel);  // Button2
  confirm->setToolTip("Red colored rows will be deleted");
  // The action is kept rather than the button, since showing Confirm later has to go through it.
  confirm_action_ = panel->addWidget(confirm);
  confirm_action_->setVisible(false);
  connect(confirm, &QPushButton::clicked, this, [this] { Forward_Commands([](TMainCommands& c) { c.Confirm(); }); });
  debug_button_ = new QPushButton("D", panel);
  debug_button_->setObjectName("DebugButton");
  panel->addWidget(debug_button_)->setVisible(false);
  debug_button_->setVisible(false);
  connect(debug_button_, &QPushButton::clicked, this, [this] {
    Forward_Commands([this](TMainCommands& c) {
      program_->Grids().CommitGridEdits();
      if (c.Hooks.DebugWindow) c.Hooks.DebugWindow();
    });
  });
}

// The index in page_widgets_ is the tab index, the place in ConfPageCaptions and
// TProductLayout::Pages, and the value of TConfPage that Set_Active_Page casts. Moving a page
// means moving it in all of them.
void TMainform_qb2::Build_Pages() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_info_ = new QSplitter(Qt::Vertical, central);
  pages_ = new QTabWidget(splitter_info_);  // confPages
  pages_->setObjectName("confPages");
  pages_->setDocumentMode(true);
  grids_ = std::make_unique<TConfiguratorGridsQt>(pages_);
  page_widgets_[0] = grids_->PortsPanel();
  page_widgets_[1] = grids_->DevicesPanel();
  page_widgets_[2] = grids_->ObjectsPanel();
  page_widgets_[3] = grids_->FormulasPanel();
  lyv_sheets_ = grids_->LyvFrame();  // Frame_Lyvio1
  page_widgets_[4] = lyv_sheets_;
  auto* qbk = new QScrollArea(pages_);  // Frame_QBKio1 in a scroll box
  qbk->setWidgetResizable(true);
  qbk->setWidget(grids_->QbkFrame());
  page_widgets_[5] = qbk;
  conf_page_ = new TLinuxConfPage(pages_);  // LinuxConfFrame1
  // The grids need the Conf page, yet they are built before it, so it is handed over here. The
  // program reaches the page later, in Attach.
  grids_->SetConfPage(conf_page_);
  page_widgets_[6] = conf_page_;
  // The status rows keep the height their texts ask for: the page scrolls
  // when the window is lower than they are.
  auto* status_scroll = new QScrollArea(pages_);
  status_scroll->setObjectName("statusInfoPage");
  status_scroll->setWidgetResizable(true);
  status_scroll->setFrameShape(QFrame::NoFrame);
  auto* status_page = new QWidget(status_scroll);
  auto* status_layout = new QVBoxLayout(status_page);
  Build_Status_Page(status_page, status_layout);
  status_scroll->setWidget(status_page);
  page_widgets_[7] = status_scroll;
  log_page_ = new QPlainTextEdit(pages_);
  log_page_->setReadOnly(true);
  page_widgets_[8] = log_page_;
  // Tabs are added strictly by index, after all nine widgets are in place.
  for (int i = 0; i < ConfPageCount; ++i)
    pages_->addTab(page_widgets_[static_cast<size_t>(i)], ConfPageCaptions[static_cast<size_t>(i)]);

  panel_info_ = new QFrame(splitter_info_);  // Panel_Info with Frame_ProgressInfo1
  panel_info_->setObjectName("Panel_Info");
  // The layout stays empty here; Attach puts the progress view of the current program into it.
  auto* info_layout = new QVBoxLayout(panel_info_);
  info_layout->setContentsMargins(0, 0, 0, 0);
  splitter_info_->addWidget(pages_);
  splitter_info_->addWidget(panel_info_);
  splitter_info_->setSizes({570, 130});
  // Closed until a transfer shows its steps.
  panel_info_->hide();
  layout->addWidget(splitter_info_);

  // The strip lies below the splitter, not in it, so showing it takes 20 pixels from the whole
  // splitter and gives the user no handle to drag.
  panel_info2_ = new QFrame(central);  // the warning strip
  panel_info2_->setFixedHeight(20);
  auto* warning_layout = new QHBoxLayout(panel_info2_);
  warning_layout->setContentsMargins(4, 0, 4, 0);
  label_warning_ = new QLabel(panel_info2_);
  label_warning_->setTextFormat(Qt::PlainText);
  label_warning_->setStyleSheet("color: red; font-weight: bold");
  warning_layout->addWidget(label_warning_);
  panel_info2_->hide();
  layout->addWidget(panel_info2_);
  setCentralWidget(central);
}

void TMainform_qb2::Build_Status_Bar() {
  status_bar_ = new TCustStatsBar(this);
  status_bar_->AutoHintPanelNr = 1;
  for (int i = 0; i < StatusPanelCount; ++i) {
    QLabel* panel = status_bar_->Add_Panel(StatusPanelTexts[static_cast<size_t>(i)], StatusPanelWidths[static_cast<size_t>(i)]);
    panel->setTextFormat(Qt::PlainText);
  }
  setStatusBar(status_bar_);
  // The message panel takes the room the others leave: a long message is
  // cut, never the panels beside it.
  QLabel* message = status_bar_->Panel(1);
  // The stretch of a panel is set when it is inserted, so the message panel is taken out and put
  // back at index 1 with stretch 1. removeWidget hides the widget, hence the show() at the end.
  status_bar_->removeWidget(message);
  status_bar_->insertWidget(1, message, 1);
  // With Ignored the label's size hint does not count, so a long text cannot widen the bar or the
  // window. The next two lines lift any width limits the panel already had.
  message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  message->setMinimumWidth(0);
  message->setMaximumWidth(QWIDGETSIZE_MAX);
  message->show();
  QLabel* progress_panel = status_bar_->Panel(2);
  // The panel's own text would show around the progress bar laid over it.
  progress_panel->clear();
  progress_bar_ = new QProgressBar(progress_panel);  // ProgressBar1 over panel 2
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);
  auto* over = new QHBoxLayout(progress_panel);
  over->setContentsMargins(1, 1, 1, 1);
  over->addWidget(progress_bar_);
  // The asked widths are copied into status_widths_, which Set_Status_Panel_Width may change
  // later; each panel is then fitted to its starting text.
  for (int i = 0; i < StatusPanelCount; ++i) {
    status_widths_[static_cast<size_t>(i)] = StatusPanelWidths[static_cast<size_t>(i)];
    Fit_Status_Panel(i);
  }
  // Lets eventFilter catch double clicks on the bar, including those its labels leave unhandled
  // and pass up to it.
  status_bar_->installEventFilter(this);
}

// Takes the largest of the asked width, the width of the text and 20. With 60 asked and a text
// needing 85 the panel becomes 85 wide; when the text shrinks to 30 it returns to 60, because
// status_widths_ keeps the request and not the last result. Panel 1 is left alone, as it
// stretches.
void TMainform_qb2::Fit_Status_Panel(int panel) {
  // A fixed panel is as wide as it was asked to be, and wide enough for
  // its text.
  QLabel* p = status_bar_->Panel(panel);
  if (p == nullptr || panel == 1) return;
  p->setFixedWidth(std::max({status_widths_[static_cast<size_t>(panel)], p->minimumSizeHint().width(), 20}));
}

// ------------------------------------------------------------ view

void TMainform_qb2::Arrange_Tool_Bars() {
  // The bars stand in rows as wide as the window: a bar that does not fit
  // beside the ones before it starts a new row, so no bar hides its
  // buttons behind an extension arrow.
  int row_width = 0;
  // In a window 1000 wide, bars of 400, 350 and 300 give 400, then 750, then 1050, so the third
  // starts a new row and the count goes on from 300. Old breaks are removed first, from hidden
  // bars too, so none outlives a change of layout or width.
  for (QToolBar* bar : tool_bars_) {
    if (toolBarBreak(bar)) removeToolBarBreak(bar);
    // isHidden tells whether the bar itself was hidden, so the result is also right before the
    // window is first shown, when isVisible would be false for every bar.
    if (bar->isHidden()) continue;
    const int wanted = bar->sizeHint().width();
    // The test for row_width > 0 keeps a bar wider than the window from getting a break when it
    // already stands first in its row.
    if (row_width > 0 && row_width + wanted > width()) {
      insertToolBarBreak(bar);
      row_width = 0;
    }
    row_width += wanted;
  }
}

void TMainform_qb2::Show_Layout(const TProductLayout& layout) {
  for (int i = 0; i < ConfPageCount; ++i) pages_->setTabVisible(i, layout.Pages[static_cast<size_t>(i)]);
  for (int i = 0; i < ConfToolBarCount; ++i) tool_bars_[static_cast<size_t>(i)]->setVisible(layout.ToolBars[static_cast<size_t>(i)]);
  // Has to follow the loop above, because only bars that are not hidden take room in a row.
  Arrange_Tool_Bars();
  error_information_->setVisible(layout.ErrorInformationGroup);
  scd_->setVisible(layout.ScdButtons);
  reload_->setVisible(layout.ScdButtons);
  // Sheet 0 is not switched here, so Set_Active_Page can always go back to it.
  for (int i = 1; i <= 3; ++i) lyv_sheets_->setTabVisible(i, layout.LyvIoModuleSheets);
  // Under CustomContextMenu the view emits a signal for the popup; under NoContextMenu it leaves
  // the request to its parent.
  grids_->ObjectsView()->setContextMenuPolicy(layout.ObjectsPopup ? Qt::CustomContextMenu : Qt::NoContextMenu);
}

// The Lyv frame goes back to its first sheet whichever page is chosen, so it does not open on the
// sheet used last.
void TMainform_qb2::Set_Active_Page(TConfPage page) {
  pages_->setCurrentIndex(static_cast<int>(page));
  lyv_sheets_->setCurrentIndex(0);
}

// Only the window title is put on display here; the application title is just stored.
void TMainform_qb2::Set_Caption(const std::string& window_title, const std::string& application_title) {
  setWindowTitle(Q(window_title));
  application_title_ = application_title;
}

// The panel is fitted again after each text, so it grows for a longer one and falls back to its
// asked width for a shorter one.
void TMainform_qb2::Set_Status_Panel(int panel, const std::string& text) {
  status_bar_->Set_Panel_Text(panel, Q(text));
  Fit_Status_Panel(panel);
}

void TMainform_qb2::Set_Status_Panel_Width(int panel, int width) {
  // The message panel's width is what the others leave (see
  // Build_Status_Bar).
  if (panel < 0 || panel >= StatusPanelCount) return;
  status_widths_[static_cast<size_t>(panel)] = width;
  Fit_Status_Panel(panel);
}

void TMainform_qb2::Set_Progress(int percent) { progress_bar_->setValue(percent); }

// The text is replaced even when the strip is being hidden, so an old warning cannot reappear with
// the next show.
void TMainform_qb2::Show_Warning(bool shown, const std::string& text) {
  label_warning_->setText(Q(text));
  panel_info2_->setVisible(shown);
}

// An interval of zero or less stops the timer. Starting a running timer begins its interval anew,
// so repeated calls put the timeout off. Any value other than AutoSave and Error selects the blink
// timer.
void TMainform_qb2::Set_Timer(TConfTimer timer, int interval_ms) {
  QTimer& t = timer == TConfTimer::AutoSave ? auto_save_timer_ : timer == TConfTimer::Error ? error_timer_ : error_blink_timer_;
  if (interval_ms <= 0) {
    t.stop();
  } else {
    t.start(interval_ms);
  }
}

void TMainform_qb2::Set_Progress_Panel(int height) {
  // A panel of one pixel is a closed panel: hidden, the pages take its
  // room (a splitter keeps a shown panel at its least height).
  panel_info_->setVisible(height > 1);
  if (height <= 1) return;
  // The panel gets the asked height and the pages the rest: from 570 and 130, a height of 200
  // gives 500 and 200. A height above the total leaves the pages 0, not a negative size.
  const QList<int> sizes = splitter_info_->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  splitter_info_->setSizes({std::max(total - height, 0), height});
}

// Handle 1 is the one between the pages and the progress panel; QSplitter's handle 0 is never
// shown.
void TMainform_qb2::Set_Splitter_Enabled(bool enabled) { splitter_info_->handle(1)->setEnabled(enabled); }
// The tool bar action that wraps the button has to change along with it. The action is not stored,
// so it is found by asking the bar which action holds debug_button_.
void TMainform_qb2::Set_Debug_Button_Visible(bool visible) {
  debug_button_->setVisible(visible);
  for (QAction* a : tool_bars_[static_cast<size_t>(TConfToolBar::PanelButtons)]->actions())
    if (tool_bars_[static_cast<size_t>(TConfToolBar::PanelButtons)]->widgetForAction(a) == debug_button_) a->setVisible(visible);
}
void TMainform_qb2::Set_SSH_Transfer_Buttons(bool enabled) {
  ssh_read_->setEnabled(enabled);
  ssh_write_->setEnabled(enabled);
}
void TMainform_qb2::Set_Xml_Generation_Disabled_Checked(bool checked) { xml_generation_->setChecked(checked); }
void TMainform_qb2::Set_Window_Size(TWindowSize size) { resize(size.Width, size.Height); }

void TMainform_qb2::Show_Log_Window() {
  if (!program_) return;
  // The form is made on first use as a child of this window and then reused, so Refresh has to
  // bring it up to date before each show.
  if (log_form_ == nullptr) log_form_ = new TLogForm(program_->LogForm, this);
  log_form_->Refresh();
  log_form_->show();
}

// The form is created and refreshed even when shown is false, so its content is current whenever
// it appears.
void TMainform_qb2::Show_Load_Errors(bool shown) {
  if (!program_) return;
  if (load_error_form_ == nullptr) load_error_form_ = new TconfLoadErrorForm(program_->LoadErrors, this);
  load_error_form_->Refresh();
  load_error_form_->setVisible(shown);
}

// Rewrites the whole log page on each change. The separate log form is refreshed only once
// Show_Log_Window has made it.
void TMainform_qb2::Log_Changed() {
  if (!program_) return;
  log_page_->setPlainText(Q(program_->LogForm.Text()));
  if (log_form_ != nullptr) log_form_->Refresh();
}

// show() alone does not bring forward a window that is already visible, so raise() follows.
void TMainform_qb2::Show_Window() {
  show();
  raise();
}

void TMainform_qb2::Quit_Application(int exit_status) {
  // The exit is queued, so the handler that asked for it returns first. It also works when asked
  // for before the event loop runs: a direct exit() would then be lost, while the queued one runs
  // once the loop starts.
  QMetaObject::invokeMethod(qApp, [exit_status] { QCoreApplication::exit(exit_status); }, Qt::QueuedConnection);
}

bool TMainform_qb2::Open_Help(const std::string& file) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(file)));
}

int TMainform_qb2::Text_Width(const std::string& text) const { return fontMetrics().horizontalAdvance(Q(text)); }

// ------------------------------------------------------------ events

bool TMainform_qb2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == status_bar_ && event->type() == QEvent::MouseButtonDblClick) {
    Forward([](auto& p) { p.StatusBarDblClick(); });
    return true;
  }
  const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  auto* widget = qobject_cast<QWidget*>(watched);
  // The filter sits on the application and sees the events of every object. Only keys for widgets
  // of this window pass, and only while it is active, so typing in a dialog or popup does not
  // drive the program.
  if (key && widget != nullptr && widget->window() == this && isActiveWindow()) {
    auto* k = static_cast<QKeyEvent*>(event);
    // A held key repeats its press; only the first one counts. Returning false still lets the
    // repeat reach the widget.
    if (k->isAutoRepeat()) return false;
    // A key the focus widget ignores travels on to its parents as the same
    // event: it counts once.
    const TKeySeen seen{k, k->timestamp(), event->type(), k->key()};
    // The address alone would not do, since a later event can occupy the same memory. Time stamp,
    // type and key tell the two apart.
    if (seen == last_key_) return false;
    last_key_ = seen;
    const Qt::KeyboardModifiers m = k->modifiers();
    const bool ctrl = m & Qt::ControlModifier;
    const bool shift = m & Qt::ShiftModifier;
    if (event->type() == QEvent::KeyPress) {
      // Seen before the editor that takes it: an Escape in an editor acts
      // on that editor and must not close the window on its release.
      if (k->key() == Qt::Key_Escape) escape_for_window_ = !In_Editor(widget);
      // On a press the program hears only about Ctrl and Shift, or keys held with them. Letters
      // and Escape are reported on release, through KeyUp.
      if (k->key() == Qt::Key_Control || k->key() == Qt::Key_Shift || ctrl || shift)
        Forward([ctrl, shift](auto& p) { p.KeyDown(ctrl, shift); });
    } else {
      const int code = k->key();
      // The key being released no longer counts as held, whatever the modifiers say. Releasing S
      // in Ctrl+S reports ctrl still down with letter 'S'; releasing Ctrl afterwards reports it
      // up, with kind Other.
      const bool still_ctrl = ctrl && code != Qt::Key_Control;
      const bool still_shift = shift && code != Qt::Key_Shift;
      TConfKey kind = TConfKey::Other;
      char letter = 0;
      if (code == Qt::Key_Escape) {
        // A popup (a combo editor's list) takes the press without our
        // seeing it, and gives the focus back to its editor for the release.
        if (escape_for_window_ && !In_Editor(widget)) kind = TConfKey::Escape;
        // Cleared on every Escape release, so each one needs a press of its own, seen outside an
        // editor, to count for the window.
        escape_for_window_ = false;
      }
      // Qt's letter codes run from A to Z without regard to case, so Key_C gives 'A' + 2, that is
      // 'C', with or without Shift.
      if (code >= Qt::Key_A && code <= Qt::Key_Z) {
        kind = TConfKey::Letter;
        letter = static_cast<char>('A' + (code - Qt::Key_A));
      }
      if (watched == this || widget->window() == this)
        Forward([still_ctrl, still_shift, letter, kind](auto& p) { p.KeyUp(still_ctrl, still_shift, letter, kind); });
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Climbs the parents until it meets the viewport of an item view. The widget is in a cell if it
// lies below that viewport; the viewport itself, which is where w equals widget, does not count.
bool TMainform_qb2::In_Cell_Editor(const QWidget* widget) {
  // A table's in-place editors (and index widgets) are the only widgets
  // its viewport holds.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const auto* view = qobject_cast<const QAbstractItemView*>(w->parentWidget());
    if (view != nullptr && w == view->viewport()) return w != widget;
  }
  return false;
}

// Tells whether Escape belongs to the widget rather than to the window. Anything inside a cell
// counts, even a check box; elsewhere only widgets that accept typing do, so the read-only log
// page does not.
bool TMainform_qb2::In_Editor(const QWidget* widget) {
  if (In_Cell_Editor(widget)) return true;
  // Spin boxes and editable combos type into a line edit of their own.
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
  return false;
}

void TMainform_qb2::changeEvent(QEvent* event) {
  // A key released while another window has the focus never reaches us:
  // losing the activation lets Ctrl and Shift go.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow())
    Forward([](auto& p) { p.KeyUp(false, false, 0, TConfKey::Other); });
  QMainWindow::changeEvent(event);
}

void TMainform_qb2::closeEvent(QCloseEvent* event) {
  if (!program_) {
    event->accept();
    return;
  }
  bool may_close = true;
  // may_close keeps its starting value of true if FormCloseQuery ends without giving an answer,
  // and the window then closes. FormClose runs only after the query has agreed.
  Forward([&may_close](auto& p) { may_close = p.FormCloseQuery(); });
  if (!may_close) {
    event->ignore();
    return;
  }
  Forward([](auto& p) { p.FormClose(); });
  event->accept();
}

// Runs on every show, so the Import, Export and Edit menus are hidden again and the size is fitted
// to the current screen each time.
void TMainform_qb2::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  import_menu_->menuAction()->setVisible(false);
  export_menu_->menuAction()->setVisible(false);
  import_separator_->setVisible(false);
  edit_menu_->menuAction()->setVisible(false);
  if (QScreen* s = screen()) {
    const QRect available = s->availableGeometry();
    const TWindowSize fitted =
        TConfiguratorProgram::FitToScreen({width(), height()}, {available.width(), available.height()});
    // Resizes only when FitToScreen changed something, which spares a window that already fits
    // another round through resizeEvent.
    if (fitted.Width != width() || fitted.Height != height()) resize(fitted.Width, fitted.Height);
  }
  // FormShow runs once in the window's life. The flag is set only when transfers_ exists, so a
  // show before that leaves the call for a later one, and it is set before the call, so a show
  // raised during FormShow does not repeat it.
  if (!shown_once_ && transfers_) {
    shown_once_ = true;
    Forward_Transfers([](TDeviceTransfers& t) { t.FormShow(); });
  }
}

void TMainform_qb2::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The rows depend on the width alone, so a change of height skips the rearranging. The program
  // is told of both.
  if (event->size().width() != event->oldSize().width()) Arrange_Tool_Bars();
  Forward([](auto& p) { p.Resized(); });
}

// Qt delivers a drop only if the drag was accepted here, so drags without URLs never reach
// dropEvent.
void TMainform_qb2::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainform_qb2::dropEvent(QDropEvent* event) {
  // Only local files are passed on: a file dropped together with a web link gives one name. With
  // no local file at all, FilesDropped still gets an empty list.
  std::vector<std::string> names;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) names.push_back(url.toLocalFile().toStdString());
  event->acceptProposedAction();
  Forward([names](auto& p) { p.FilesDropped(names); });
}

}  // namespace setup
