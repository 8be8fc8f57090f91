// The configurator window as a thin view, headless: its pages and tool
// bars per product, a grab that is not blank, plain-text status and
// warning texts, the small windows, and the concentrator's menu items.

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <set>

#include "../front_end_fixture.h"
#include "setup/device_link/device_query.h"
#include "setup/front_end/qt/main_form.h"
#include "setup/front_end/qt/product_entries.h"
#include "setup/front_end/qt/small_forms.h"
#include "setup/widgets/cust_stats_bar.h"
#include "setup/widgets/edit_marks.h"

namespace setup {
namespace {

// Runs the real configurator program behind a real window, acts on one of the two and checks the
// other. One QApplication serves a whole suite, while a test gets its window and program from
// Show, which hands the window to the program as its View and then attaches the program to the
// window. Because the two point at each other, both Show and the destructor detach the window
// first, then destroy the program, then let the window go. Most tests afterwards click, type or
// call the program and compare widgets with the model.
class MainFormTest : public FrontEndTest {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv for as long as it lives, so both are static
    // rather than locals of this function.
    static int argc = 1;
    static char name[] = "main_form_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  // TableEditsTest inherits both suite hooks, so an application is made and destroyed for that
  // suite too. Resetting here leaves app_ empty for the next one, and by then the fixture
  // destructors have destroyed their windows, which must not outlive the application.
  static void TearDownTestSuite() { app_.reset(); }
  // Member order alone would destroy the window before the program, since window_ belongs to the
  // derived class and program_ to the base. The explicit resets turn that round, so the program's
  // raw View pointer stays valid until the program is gone.
  ~MainFormTest() override {
    if (window_) window_->Attach(nullptr);
    program_.reset();
    window_.reset();
  }
  // Dereferences window_ without a check, so a window must exist before the services are filled.
  // That is why Show makes it ahead of the call to Open.
  void Adjust(TConfiguratorProgram::TServices& s) override {
    s.View = window_.get();
    s.Grids = window_->Grids();
  }
  // May be called several times in a test: the old program is destroyed before the new window is
  // made, so a reference returned by an earlier call is dangling afterwards.
  TConfiguratorProgram& Show(std::string_view product, bool with_link = false) {
    if (window_) window_->Attach(nullptr);
    program_.reset();
    window_ = std::make_unique<TMainform_qb2>();
    TConfiguratorProgram& p = Open(product, {}, with_link);
    window_->Attach(&p);
    window_->show();
    // Runs the posted show, resize and layout events, so that sizes, visibility and grabs reflect
    // a settled window.
    QApplication::processEvents();
    return p;
  }
  // Pages a product does not use stay in the tab widget as hidden tabs. Tab indexes are therefore
  // the same for the products, and tests can cast a TConfPage straight to an index.
  QStringList VisiblePages() const {
    QStringList pages;
    for (int i = 0; i < window_->Pages()->count(); ++i)
      if (window_->Pages()->isTabVisible(i)) pages << window_->Pages()->tabText(i);
    return pages;
  }
  // Counts distinct colours on every fourth pixel both ways, which is enough to tell a drawn
  // window from a blank one. A 700 by 519 image gives 175 * 130 = 22750 samples, and a blank one
  // yields a count of 1.
  static size_t Colours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
      for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    return colours.size();
  }

  static inline std::unique_ptr<QApplication> app_;
  std::unique_ptr<TMainform_qb2> window_;
};

TEST_F(MainFormTest, QB4AndQbkCShowTheirPagesAndToolBars) {
  Show("QB4");
  EXPECT_EQ(window_->windowTitle(), "QB4 Setup -  - ");
  EXPECT_EQ(VisiblePages(), (QStringList{"Ports", "Devices", "Objects", "Formulas", "Status", "Log"}));
  EXPECT_TRUE(window_->Tool_Bar(TConfToolBar::COMTools)->isVisible());
  EXPECT_TRUE(window_->Tool_Bar(TConfToolBar::SSHTools)->isVisible());
  const QImage qb4 = window_->grab().toImage();
  ASSERT_FALSE(qb4.isNull());
  EXPECT_GT(Colours(qb4), 3u);
  EXPECT_GE(window_->width(), 700);
  EXPECT_GE(window_->height(), 519);

  // This replaces the QB4 window. The earlier grab stays usable for the comparison below because a
  // QImage holds its own pixels.
  Show("QBK-C");
  EXPECT_EQ(VisiblePages(), (QStringList{"Ports", "Devices", "Objects", "Formulas", "QBK IO", "Conf", "Status", "Log"}));
  EXPECT_FALSE(window_->Tool_Bar(TConfToolBar::COMTools)->isVisible());
  EXPECT_TRUE(window_->Tool_Bar(TConfToolBar::ImportExport)->isVisible());
  const QImage qbk = window_->grab().toImage();
  EXPECT_GT(Colours(qbk), 3u);
  EXPECT_NE(qb4, qbk);
  EXPECT_EQ(window_->Status_Bar()->Panel(0)->text(), "OK");
  EXPECT_EQ(window_->Status_Bar()->Panel(1)->text(), "Systems Started Successfully");
}

TEST_F(MainFormTest, TheWindowFitsTheOffscreenScreen) {
  Show("QB4");
  const QRect screen = window_->screen()->availableGeometry();
  // The program's own fitting rule gives the expected size, and the window's minimum of 700 by 519
  // is applied on top. A fitted width of 640, for example, would still be expected as 700.
  const TWindowSize fitted = TConfiguratorProgram::FitToScreen({1000, 700}, {screen.width(), screen.height()});
  EXPECT_EQ(window_->width(), std::max(fitted.Width, 700)) << screen.width();
  EXPECT_EQ(window_->height(), std::max(fitted.Height, 519)) << screen.height();
}

TEST_F(MainFormTest, DeviceAndFileTextsArePlainText) {
  TConfiguratorProgram& p = Show("QB4x");
  p.ShowStatus("ERROR", "<b>bold</b>");
  // A QLabel guesses the format by default and would render the tags as bold. text() returns the
  // raw string in either case, so the format check is the one that proves the tags are shown
  // literally.
  EXPECT_EQ(window_->Status_Bar()->Panel(1)->textFormat(), Qt::PlainText);
  EXPECT_EQ(window_->Status_Bar()->Panel(1)->text(), "<b>bold</b>");
  window_->Show_Warning(true, "WARNING: <i>x</i>");
  EXPECT_EQ(window_->Warning_Label()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(window_->Warning_Strip()->isVisible());
  p.StatusBarDblClick();
  ASSERT_NE(window_->Log_Form(), nullptr);
  EXPECT_EQ(window_->Log_Form()->windowTitle(), "Log");
  // Had the line been added to the log as HTML, toPlainText would have lost the tags. Only the end
  // is compared, because earlier log lines may stand before it.
  EXPECT_TRUE(window_->Log_Form()->Text()->toPlainText().endsWith("[ERROR] <b>bold</b>"));
  p.OnSetupFileMessage(101, "<u>bad row</u>", "");
  ASSERT_NE(window_->Load_Error_Form(), nullptr);
  EXPECT_TRUE(window_->Load_Error_Form()->isVisible());
  EXPECT_EQ(window_->Load_Error_Form()->windowTitle(), "Errors Captured During Reading");
  EXPECT_EQ(window_->Load_Error_Form()->Memo()->toPlainText(), "<u>bad row</u>");
  // click() runs the button's handler before it returns, so the form's state can be checked at
  // once. The form is hidden rather than destroyed, and the pointer stays valid.
  window_->Load_Error_Form()->Ok_Button()->click();
  EXPECT_FALSE(window_->Load_Error_Form()->isVisible());
}

TEST_F(MainFormTest, TimersFollowTheProgram) {
  TConfiguratorProgram& p = Show("QB4");
  p.ShowStatus("ERROR", "x");
  p.OnProgress(0.42f);
  // 0.42f is slightly less than 0.42, so widening it to double and truncating the percentage would
  // give 41.
  EXPECT_EQ(window_->Progress_Bar()->value(), 42);
  window_->Set_Timer(TConfTimer::AutoSave, 60000);
  EXPECT_TRUE(window_->Auto_Save_Timer().isActive());
  // An interval of 0 means off here, unlike a QTimer's own interval of 0, which fires on every
  // pass of the event loop.
  window_->Set_Timer(TConfTimer::AutoSave, 0);
  EXPECT_FALSE(window_->Auto_Save_Timer().isActive());
}

// The window's link timer runs the device link's model timers: a
// host-key question of the device query left alone is answered.
TEST_F(MainFormTest, TheLinkTimerTicksTheDeviceQuery) {
  // The second argument asks for a device link. Without one there would be no query behind SSHLink
  // to work with below.
  TConfiguratorProgram& p = Show("QB4", true);
  ASSERT_TRUE(window_->Link_Timer().isActive());
  EXPECT_EQ(window_->Link_Timer().interval(), TConfiguratorProgram::LinkTimerStepMs);
  TXDevQuery& query = *p.SSHLink->Query;
  // The question is planted directly in the query, with no device involved. From here on just the
  // window's timer can move it forward.
  query.PendingPrompt = TXDevQuery::PromptNewKey;
  query.AnswerTimer = {200, true};
  // qWait keeps the event loop running, which the link timer needs in order to fire; a plain sleep
  // would block it. The loop ends as soon as the prompt is answered and gives up after 250 turns
  // of 20 ms.
  for (int waited = 0; query.PendingPrompt != TXDevQuery::PromptNone && waited < 5000; waited += 20) QTest::qWait(20);
  EXPECT_EQ(query.PendingPrompt, TXDevQuery::PromptNone);
  EXPECT_FALSE(query.AnswerTimer.Enabled);
  // Detaching has to stop the timer, or a later tick would reach for a program that the fixture is
  // about to destroy.
  window_->Attach(nullptr);
  EXPECT_FALSE(window_->Link_Timer().isActive());
}

TEST_F(MainFormTest, TheConcentratorsMenuItemsOpenTheirProducts) {
  Show("QB4");
  // Hidden first, so that the visibility check after the trigger shows that the menu item itself
  // brought the window up.
  window_->hide();
  QMenu menu("Kontrolleri parameetrid");
  // The items get a function rather than a program, so the program is looked up when an item is
  // triggered, not when the menu is built.
  const QList<QAction*> items = Add_Product_Entries(&menu, [this]() -> TConfiguratorProgram& { return *program_; });
  QStringList captions;
  for (QAction* a : items) captions << a->text();
  EXPECT_EQ(captions, (QStringList{"QB4", "QB2 / Lyv", "QBK", "QB4x setup", "QBK-C", "Lyv-A"}));
  items[4]->trigger();
  EXPECT_EQ(program_->ProductSettings->GetCodeText(), "QBK-C");
  EXPECT_TRUE(window_->isVisible());
  // The caption and the code text differ for this product: the menu says "QB2 / Lyv" with spaces,
  // the settings give "QB2/Lyv" without.
  items[1]->trigger();
  EXPECT_EQ(program_->ProductSettings->GetCodeText(), "QB2/Lyv");
  EXPECT_EQ(program_->GetProductCode(), 0);
}

TEST_F(MainFormTest, TheFirstMenuItemMakesTheWindow) {
  // As the program's main wires it: the window is made on first use.
  settings_ = std::make_unique<TSettings>(Environment());
  // The settings are prepared here and not in the maker, because the program receives a bare
  // pointer to them. They have to exist before it and outlive it.
  settings_->ResolveFolders();
  int made = 0;
  // The maker is called on first use and must leave a complete pair behind: window, then program
  // with the window as its View, then FormCreate, and Attach last. It captures the local counter
  // by reference, so it must be uninstalled before the test returns.
  InstallMainFormMaker([&]() -> TConfiguratorProgram* {
    ++made;
    window_ = std::make_unique<TMainform_qb2>();
    TConfiguratorProgram::TServices services;
    services.Prompts = &prompts_;
    services.View = window_.get();
    services.Settings = settings_.get();
    program_ = std::make_unique<TConfiguratorProgram>(std::move(services));
    program_->FormCreate();
    window_->Attach(program_.get());
    return program_.get();
  });
  QMenu menu;
  const QList<QAction*> items =
      Add_Product_Entries(&menu, []() -> TConfiguratorProgram& { return CurrentMainForm(); });
  // Building the menu must not make the window. ExistingMainForm reports what is there, whereas
  // CurrentMainForm in the items' function makes it when needed.
  EXPECT_EQ(ExistingMainForm(), nullptr);
  items[0]->trigger();
  ASSERT_NE(window_, nullptr);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->windowTitle(), "QB4 Setup -  - ");
  items[5]->trigger();
  // The second item reuses the window made by the first: the maker ran once, and the title and
  // pages switched to the other product.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(window_->windowTitle(), "Lyv-A Setup -  - ");
  EXPECT_TRUE(window_->Pages()->isTabVisible(static_cast<int>(TConfPage::LyvIO)));
  // Closing asks nothing of an unchanged configuration.
  EXPECT_TRUE(window_->close());
  EXPECT_EQ(window_->Application_Title(), ClosedApplicationTitle);
  // An empty function removes the maker, which holds a reference to the local variable made.
  InstallMainFormMaker({});
}

TEST_F(MainFormTest, KeysOfItsControlsReachTheProgramOnce) {
  TConfiguratorProgram& p = Show("QB4");
  window_->activateWindow();
  QApplication::processEvents();
  // Key handling depends on the window being active, which some platforms do not grant, so the
  // test skips there rather than fail for an unrelated reason.
  if (!window_->isActiveWindow()) GTEST_SKIP() << "no active window on this platform";
  // Keys go to a control inside the window, not to the window. Qt passes an unaccepted key event
  // on to the parents, so one key press could be seen at several levels.
  QWidget* control = window_->Pages()->currentWidget();
  const auto send = [control](QEvent::Type type, int key, Qt::KeyboardModifiers m, const QString& text = {}) {
    QKeyEvent e(type, key, m, text);
    QApplication::sendEvent(control, &e);
  };
  send(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  for (const auto& [key, text] : {std::pair{Qt::Key_D, "d"}, std::pair{Qt::Key_E, "e"}, std::pair{Qt::Key_V, "v"}}) {
    send(QEvent::KeyPress, key, Qt::ControlModifier, text);
    send(QEvent::KeyRelease, key, Qt::ControlModifier, text);
  }
  // Counting a key at two levels would give "DDEEVV". The exact text shows that each press was
  // taken once, and the finished word brings up the debug button.
  EXPECT_EQ(p.TypedLetters, "DEV");
  EXPECT_TRUE(window_->Debug_Button()->isVisible());
  // The modifiers of a key event describe the state after it, so the release of Ctrl itself
  // carries none.
  send(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  EXPECT_FALSE(p.CtrlHeld);
}

TEST_F(MainFormTest, ObjectTablesFillFromTheConfigurationAndFollowItsReset) {
  TConfiguratorProgram& p = Show("QB4");
  p.SetupData->InsertFormulasSilent(nullptr, -1, 3);
  p.RebuildGrids();
  TGridView* objects = window_->Grids()->ObjectsView();
  TGridView* formulas = window_->Grids()->FormulasView();
  EXPECT_TRUE(window_->Pages()->widget(static_cast<int>(TConfPage::Objects))->isAncestorOf(objects));
  // With no objects the table still has one row, hence the lower bound of 1.
  EXPECT_EQ(objects->model()->rowCount(), std::max(1, p.SetupData->ObjectCount()));
  EXPECT_EQ(formulas->model()->rowCount(), p.SetupData->FormulaCount());
  EXPECT_GE(p.SetupData->FormulaCount(), 3);
  EXPECT_EQ(formulas->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "No.");
  // No RebuildGrids follows: the tables have to notice the reset by themselves, and the first
  // formula cell must read as empty.
  p.SetupData->ResetConfiguration();
  EXPECT_EQ(formulas->model()->data(formulas->model()->index(0, 0)).toString(), "");
  window_->Show_Search_Footers();
  // isHidden looks at the footer's own state. isVisible would also demand that the objects page be
  // the current tab.
  EXPECT_FALSE(objects->SearchFooter()->isHidden());
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

TEST_F(MainFormTest, TheCommonMenuShowsTheProductsItems) {
  for (const char* product : {"QB4", "QBK-C"}) {
    TConfiguratorProgram& p = Show(product);
    // Emitted by hand, so the menu brings its items up to date without a popup, which would block
    // or need a display.
    emit window_->Common_Menu()->aboutToShow();
    // The expected items come from the same list the program uses, so what is tested is that the
    // window has an action for every entry and shows or hides it accordingly.
    for (const TMenuItem& m : CommonMenuItems(*p.ProductSettings, p.SetupData->GetModelType(), 0)) {
      QAction* a = window_->Common_Item(m.Caption);
      ASSERT_NE(a, nullptr) << m.Caption;
      EXPECT_EQ(a->isVisible(), m.Visible) << product << " " << m.Caption;
    }
    EXPECT_FALSE(window_->Common_Item("Cancel Active Transfer")->isEnabled());
  }
}

TEST_F(MainFormTest, TheSetCodeBoxTurnsRedForAnUnknownCode) {
  Show("QB4");
  // setText emits textChanged but not textEdited, so this also requires the check to run on
  // changes made by code. The mark is -1 for an unknown code and 1 for a known one.
  window_->Set_Code_Box()->setText("NO-SUCH");
  EXPECT_FALSE(window_->Set_Code_Button()->isEnabled());
  EXPECT_EQ(EditMark(window_->Set_Code_Box()), -1);
  window_->Set_Code_Box()->setText("QBK-C1-D");
  EXPECT_TRUE(window_->Set_Code_Button()->isEnabled());
  EXPECT_EQ(EditMark(window_->Set_Code_Box()), 1);
}

TEST_F(MainFormTest, TheStatusPageShowsTheCountsAndARedFirstError) {
  TConfiguratorProgram& p = Show("QB4");
  // Writing the header field notifies nobody, so the page would keep its old value without the
  // rebuild that follows.
  p.SetupData->General->ImageHeader.FirstErrorCode = 7;
  p.RebuildGrids();  // every rebuild refreshes the page
  EXPECT_EQ(window_->Status_Value("The Code Of The First Error")->text(), "7");
  // A non-empty style sheet stands for the error mark; the colour itself is not compared.
  EXPECT_NE(window_->Status_Value("The Code Of The First Error")->styleSheet(), "");
  EXPECT_EQ(window_->Status_Value("Ports")->text().toStdString(), std::to_string(p.SetupData->PortCount()));
}

TEST_F(MainFormTest, PageChangesSetTheEditButtons) {
  TConfiguratorProgram& p = Show("QB4");
  window_->Pages()->setCurrentIndex(static_cast<int>(TConfPage::Formulas));
  EXPECT_TRUE(window_->Add_Button()->isEnabled());
  // Adding is possible on this page even when it is empty, but deleting needs at least one
  // formula.
  EXPECT_EQ(window_->Delete_Button()->isEnabled(), p.SetupData->FormulaCount() > 0);
  window_->Pages()->setCurrentIndex(static_cast<int>(TConfPage::Status));
  EXPECT_FALSE(window_->Add_Button()->isEnabled());
}

}  // namespace
}  // namespace setup

#include <QDialog>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "setup/front_end/qt/add_remove_forms.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

// The remove-ports dialog as a user drives it: the start typed past the
// end moves the end up, and "Remove" removes that port and closes.
TEST_F(MainFormTest, TheRemovePortsDialogMovesTheEndAndRemovesOnePort) {
  TConfiguratorProgram& p = Show("QB4");
  TGWSetupData& s = *p.SetupData;
  // SetSilent is repeated before each change of the ports, so the setup does not depend on one
  // call covering two changes.
  s.SetSilent();
  s.ClearPorts();
  s.SetSilent();
  s.InsertPorts(-1, -1, 6);
  // Ports count from 0 in the model and from 1 in the dialog. Port 5 of the dialog is index 4, and
  // this one, index 5, is its successor.
  Port* sixth = s.GetPort(5);
  TremoveItemsForm form(false);
  form.FormShow(s, 2, 3);
  // Scripts the answer to the question asked before the removal; no real message box opens.
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes};
  bool typed = false;
  // Exec_Remove_Items blocks in the dialog's own event loop, so the user's part has to be queued
  // beforehand. It then runs inside that loop, and the captured locals are still alive.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Remove Ports");
    QList<QLineEdit*> edits;  // the fields, not the arrows' own editors
    // A QSpinBox contains a QLineEdit of its own, which findChildren also returns. Skipping those
    // leaves the two fields, start first and end second.
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>())
      if (qobject_cast<QSpinBox*>(e->parent()) == nullptr) edits << e;
    // A failed ASSERT merely leaves this lambda, and the modal dialog would stay open and hang the
    // test. It is rejected first for that reason.
    if (edits.size() != 2) dialog->reject();
    ASSERT_EQ(edits.size(), 2);
    edits[0]->setFocus();
    edits[0]->selectAll();
    // The form opened with the range 2 to 3. Typing 5 as the start passes the end, which moves to
    // 5 as well, so the range covers one port.
    QTest::keyClicks(edits[0], "5");
    EXPECT_EQ(edits[1]->text(), "5");
    typed = true;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
      if (b->text() == "Remove") b->click();
  });
  Exec_Remove_Items(form, s, {}, window_.get());
  // Shows that the lambda got past its assertions; if it had returned early, the counts below
  // would say nothing about the dialog.
  EXPECT_TRUE(typed);
  EXPECT_EQ(s.PortCount(), 5);
  // The former sixth port moved down from index 5 to index 4, so it was port 5 that went and not
  // merely some port.
  EXPECT_EQ(s.GetPort(4), sixth);
}

}  // namespace
}  // namespace setup

#include <QComboBox>

#include "setup/linux_dialogs/qt/time_dialogs.h"
#include "setup/model/device.h"
#include "setup/model/port.h"

namespace setup {
namespace {

// Adds a small known configuration and helpers that address and edit cells as a user would. The
// maker it installs lets the tables find the fixture's program through the global accessors.
class TableEditsTest : public MainFormTest {
 protected:
  // The maker captures this fixture. It is removed before the base destructor destroys the program
  // it would return.
  ~TableEditsTest() override { InstallMainFormMaker({}); }
  // Builds three ports and two devices in use, with the protocols the tests rely on. It writes
  // model fields directly, which the tables do not see, so the rebuild at the end is needed before
  // any cell is read.
  TGWSetupData& Prepare() {
    TConfiguratorProgram& p = Show("QB4");
    // The tables reach the window's program through the accessors.
    InstallMainFormMaker([this] { return program_.get(); });
    TGWSetupData& s = *p.SetupData;
    s.SetSilent();
    s.ClearPorts();
    s.SetSilent();
    s.InsertPorts(-1, -1, 3);
    s.GetPort(0)->Protocol = 0;
    s.GetPort(0)->CommMode = 0;
    s.GetPort(1)->Protocol = 1;
    s.SetSilent();
    s.ClearDevices();
    s.SetSilent();
    s.InsertDevices(-1, false, -1, 2);
    for (int i = 0; i < 2; ++i) {
      s.GetDevice(i)->PortNr = 1;
      s.GetDevice(i)->SetInUse(true);
      // PortNr is set by plain assignment, so a port cached earlier could belong to the old number
      // and is dropped.
      s.GetDevice(i)->PortCache = nullptr;
    }
    s.General->EnableGPS = 0;
    p.RebuildGrids();
    QApplication::processEvents();
    return s;
  }
  // Grid rows count the heading as row 0, while the Qt model keeps it apart: grid row 1 is model
  // row 0. Columns are the same in both, with column 1 holding the first port or device.
  static QModelIndex Cell(TGridView* view, int grid_row, int col) { return view->model()->index(grid_row - 1, col); }
  // Types into the line of the cell's editor (a spin's own line) and ends
  // the edit with `end`.
  static void Type(TGridView* view, int grid_row, int col, const char* text, Qt::Key end) {
    // Failed assertions in this helper return from it alone; the calling test goes on and fails in
    // its own checks.
    view->setCurrentIndex(Cell(view, grid_row, col));
    view->edit(Cell(view, grid_row, col));
    QWidget* editor = view->CellDelegate()->OpenEditor();
    ASSERT_NE(editor, nullptr);
    // A text cell's editor is the line itself, whereas a spin box holds its line as a child.
    auto* line = qobject_cast<QLineEdit*>(editor) ? qobject_cast<QLineEdit*>(editor) : editor->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    // Selecting everything makes the typed text replace the old value instead of being inserted
    // into it.
    line->selectAll();
    QTest::keyClicks(line, text);
    QTest::keyClick(line, end);
    // Lets any commit or close that was posted to the event loop take place before the caller
    // looks at the model.
    QApplication::processEvents();
  }
  // Looks a field up by its meaning, since its row may differ with the rows shown. Starts at 1 to
  // pass the heading and returns -1 for a field without a row, so callers check for a result above
  // 0.
  int PortRow(TGWPortFields f) const {
    TPortTableModel& t = window_->Grids()->Ports();
    for (int r = 1; r < t.RowCount(); ++r)
      if (t.PortRowField(r) == f) return r;
    return -1;
  }
  int DeviceRow(TGWDeviceFields f) const {
    TDeviceTableModel& t = window_->Grids()->Devices();
    for (int r = 1; r < t.RowCount(); ++r)
      if (t.DeviceRowField(r) == f) return r;
    return -1;
  }
};

TEST_F(TableEditsTest, ThePortTableTakesAProtocolFromItsCombo) {
  TGWSetupData& s = Prepare();
  TGridView* view = window_->Grids()->PortsView();
  EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Port 1");
  const int row = PortRow(TGWPortFields::gw_pfProtocol);
  ASSERT_GT(row, 0);
  view->setCurrentIndex(Cell(view, row, 1));
  view->edit(Cell(view, row, 1));
  auto* combo = dynamic_cast<QComboBox*>(view->CellDelegate()->OpenEditor());
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), "IEC ^");
  combo->setCurrentIndex(combo->findText("IEC v"));
  // Choosing an entry does not by itself have to store it; closing with true commits the edit.
  // Going from "IEC ^" to "IEC v" takes the protocol from 0 to 1.
  view->CloseEditor(true);
  EXPECT_EQ(s.GetPort(0)->Protocol, 1);
  EXPECT_TRUE(program_->Modified);
}

TEST_F(TableEditsTest, ThePortTableStoresATypedZoneAndMakesAnUnknownOneInTheZoneDialog) {
  TGWSetupData& s = Prepare();
  TGridView* view = window_->Grids()->PortsView();
  const int row = PortRow(TGWPortFields::gw_pfTimezone);
  ASSERT_GT(row, 0);
  // For an unknown zone, CloseEditor does not return until the zone dialog is answered, so the
  // answer has to be queued before this is called.
  const auto type_zone = [&](const QString& text) {
    view->setCurrentIndex(Cell(view, row, 1));
    view->edit(Cell(view, row, 1));
    auto* combo = dynamic_cast<QComboBox*>(view->CellDelegate()->OpenEditor());
    ASSERT_NE(combo, nullptr);
    combo->setEditText(text);
    view->CloseEditor(true);
  };
  s.GetPort(0)->TimeZone = "EST+5";
  type_zone("LOCALTIME");
  // The name is matched regardless of case and stored in lower case, not as it was typed.
  EXPECT_EQ(s.GetPort(0)->TimeZone, "localtime");
  EXPECT_TRUE(program_->Modified);

  // An unknown zone: the dialog opens; Cancel keeps the port's zone, OK
  // stores the dialog's zone text.
  const auto answer_dialog = [](bool ok) {
    // Fires inside the dialog's modal loop, started later by type_zone. The flag is captured by
    // value because this function has returned by then.
    QTimer::singleShot(0, [ok] {
      auto* dialog = dynamic_cast<TTimezoneFormDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      if (!ok) return dialog->reject();
      dialog->Model().Frame.EditName("");  // kept out of the program's zone list
      dialog->Model().Frame.EditZoneText("CET-1");
      dialog->accept();
    });
  };
  answer_dialog(false);
  type_zone("NoSuchZone");
  // After Cancel the port keeps the zone from the previous step, and the unknown name is not
  // stored either.
  EXPECT_EQ(s.GetPort(0)->TimeZone, "localtime");
  answer_dialog(true);
  type_zone("NoSuchZone");
  EXPECT_EQ(s.GetPort(0)->TimeZone, "CET-1");
}

TEST_F(TableEditsTest, ThePortTableSpinsStoreTheirValue) {
  TGWSetupData& s = Prepare();
  TGridView* view = window_->Grids()->PortsView();
  const int row = PortRow(TGWPortFields::gw_pfPollingAnsweringDelay);
  ASSERT_GT(row, 0);
  view->setCurrentIndex(Cell(view, row, 1));
  view->edit(Cell(view, row, 1));
  auto* spin = dynamic_cast<QSpinBox*>(view->CellDelegate()->OpenEditor());
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->maximum(), 65535);
  // Sets the number without any typing, so this covers the store alone; typed text is covered by
  // the tests that follow.
  spin->setValue(123);
  view->CloseEditor(true);
  EXPECT_EQ(s.GetPort(0)->PollDelay, 123);
}

// A polling delay typed past its limit is refused whole and the cell says
// so; what fits is stored on Enter; Escape stores nothing.
TEST_F(TableEditsTest, ThePortTableRefusesANumberPastItsLimitAndKeepsTheValue) {
  TGWSetupData& s = Prepare();
  s.GetPort(0)->PollDelay = 250;
  TGridView* view = window_->Grids()->PortsView();
  const int row = PortRow(TGWPortFields::gw_pfPollingAnsweringDelay);
  ASSERT_GT(row, 0);
  const auto type = [&](const char* text, Qt::Key end) { Type(view, row, 1, text, end); };
  // 70000 is above 65535. Limiting it would store 65535, so the unchanged 250 tells a refusal from
  // a clamp, and a refusal must not mark the configuration as modified.
  type("70000", Qt::Key_Return);
  EXPECT_EQ(s.GetPort(0)->PollDelay, 250);
  EXPECT_FALSE(program_->Modified);
  const QModelIndex cell = Cell(view, row, 1);
  EXPECT_EQ(cell.data().toString(), "250");
  EXPECT_EQ(cell.data(Qt::BackgroundRole).value<QBrush>().color(), TGridBindingModel::Color(clLightRed));
  EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), "\"70000\" was not stored: the cell takes 0..65535.");
  type("7000", Qt::Key_Escape);
  EXPECT_EQ(s.GetPort(0)->PollDelay, 250);
  type("7000", Qt::Key_Return);
  EXPECT_EQ(s.GetPort(0)->PollDelay, 7000);
  EXPECT_TRUE(program_->Modified);
  // A successful store also takes the red mark away. The index is fetched anew, since a plain
  // QModelIndex is not meant to be kept across model changes.
  EXPECT_NE(Cell(view, row, 1).data(Qt::BackgroundRole).value<QBrush>().color(),
            TGridBindingModel::Color(clLightRed));
}

// A text that is no whole number is refused whole, as one beyond the
// limit is: no keystroke is dropped to make a number of the rest ("1e3"
// is not 13). Hexadecimal numbers are numbers of the cell's kind.
TEST_F(TableEditsTest, ThePortTableRefusesATextThatIsNoWholeNumber) {
  struct Case {
    const char* Typed;
    int Stored;  // -1: refused, the value kept
  };
  // Both "0x" and "$" introduce hexadecimal: "0x10" is 16 and "$20" is 2 * 16 = 32. The first
  // accepted text comes right after a refused one, so it also shows that the old red mark is
  // cleared.
  const Case cases[] = {{"1e3", -1}, {"12a", -1}, {"1.5", -1}, {"-", -1}, {"0x10", 16}, {"$20", 32}, {"77", 77}};
  TGWSetupData& s = Prepare();
  TGridView* view = window_->Grids()->PortsView();
  const int row = PortRow(TGWPortFields::gw_pfPollingAnsweringDelay);
  ASSERT_GT(row, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    // Every case starts from 250, a value none of them would store, so a refusal cannot be
    // confused with a result left by the case before.
    s.GetPort(0)->PollDelay = 250;
    Type(view, row, 1, c.Typed, Qt::Key_Return);
    const QModelIndex cell = Cell(view, row, 1);
    const bool red = cell.data(Qt::BackgroundRole).value<QBrush>().color() == TGridBindingModel::Color(clLightRed);
    if (c.Stored < 0) {
      EXPECT_EQ(s.GetPort(0)->PollDelay, 250);
      EXPECT_TRUE(red);
      EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(),
                QString("\"%1\" was not stored: the cell takes 0..65535.").arg(c.Typed));
    } else {
      EXPECT_EQ(s.GetPort(0)->PollDelay, c.Stored);
      EXPECT_FALSE(red);
    }
  }
}

// Escape in an open cell editor cancels that edit and nothing else: the
// window stays open, asks nothing and stores nothing, whichever editor
// it is. With no editor open, Escape closes the window by its own close,
// which asks about the unsaved changes.
TEST_F(TableEditsTest, EscapeInACellEditorCancelsTheEditOnly) {
  TGWSetupData& s = Prepare();
  window_->activateWindow();
  QApplication::processEvents();
  if (!window_->isActiveWindow()) GTEST_SKIP() << "no active window on this platform";
  program_->confChange();  // a close would ask about saving
  s.GetPort(0)->PollDelay = 250;
  const std::string comment = s.GetPort(0)->Comment;
  TGridView* view = window_->Grids()->PortsView();
  // The three fields stand for the three kinds of editor: a text line, a spin box and a combo box.
  for (const TGWPortFields field : {TGWPortFields::gw_pfComment, TGWPortFields::gw_pfPollingAnsweringDelay,
                                    TGWPortFields::gw_pfProtocol}) {
    SCOPED_TRACE(static_cast<int>(field));
    const int row = PortRow(field);
    ASSERT_GT(row, 0);
    view->setCurrentIndex(Cell(view, row, 1));
    view->edit(Cell(view, row, 1));
    QWidget* editor = view->CellDelegate()->OpenEditor();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QWidget* target = editor;
    // Keys must go where a user's would. For an editor with a line inside, that is the line; a
    // combo box without one takes Escape itself.
    if (auto* line = editor->findChild<QLineEdit*>(); line && !qobject_cast<QLineEdit*>(editor)) target = line;
    if (auto* line = qobject_cast<QLineEdit*>(target)) {
      line->selectAll();
      // Leaves an unsaved change in the editor, so an Escape that stored it would show up in the
      // final comparisons.
      QTest::keyClicks(line, "999");
    }
    QTest::keyClick(target, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(view->IsEditing());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_NE(window_->Application_Title(), ClosedApplicationTitle);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(prompts_.prompts.empty()) << prompts_.prompts.front().Text;
  }
  EXPECT_EQ(s.GetPort(0)->PollDelay, 250);
  EXPECT_EQ(s.GetPort(0)->Comment, comment);
  EXPECT_EQ(s.GetPort(0)->Protocol, 0);
  // No editor open: the window's own close, which asks first (Cancel
  // keeps it open).
  view->setFocus();
  // The same key, now sent to the table with no editor open, must reach the window and raise the
  // save question.
  QTest::keyClick(view, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(Asked(AskSaveText));
  EXPECT_TRUE(window_->isVisible());
}

// Escape in any other editor of the window acts on that editor alone: in
// the search field (Ctrl+F) it closes the search footer and gives the
// table back the focus, in the set-code box it does nothing. The window
// stays open and asks nothing (the save question used to come up, and one
// Return saved over the file).
TEST_F(TableEditsTest, EscapeInTheWindowsOtherEditorsLeavesTheWindowOpen) {
  TGWSetupData& s = Prepare();
  window_->activateWindow();
  QApplication::processEvents();
  if (!window_->isActiveWindow()) GTEST_SKIP() << "no active window on this platform";
  program_->confChange();  // a close would ask about saving
  struct Case {
    const char* Name;
    TConfPage Page;
    TGridView* View;  // the table whose search field opens; none: the set-code box
  };
  const Case cases[] = {
      {"objects search", TConfPage::Objects, window_->Grids()->ObjectsView()},
      {"formulas search", TConfPage::Formulas, window_->Grids()->FormulasView()},
      {"set-code box", TConfPage::Ports, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The table has to be on the current page before it can take the focus and the Ctrl+F below.
    window_->Pages()->setCurrentIndex(static_cast<int>(c.Page));
    QApplication::processEvents();
    QWidget* editor = window_->Set_Code_Box();
    if (c.View != nullptr) {
      c.View->setFocus();
      QTest::keyClick(c.View, Qt::Key_F, Qt::ControlModifier);
      QApplication::processEvents();
      editor = c.View->SearchText();
      ASSERT_TRUE(c.View->SearchFooter()->isVisible());
      // Checked before typing: the test depends on Ctrl+F having moved the focus, and the last
      // check of the case expects it back on the table.
      ASSERT_EQ(QApplication::focusWidget(), editor);
      QTest::keyClicks(editor, "Port");
    } else {
      editor->setFocus();
    }
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_NE(window_->Application_Title(), ClosedApplicationTitle);
    EXPECT_TRUE(prompts_.prompts.empty()) << prompts_.prompts.front().Text;
    if (c.View != nullptr) {
      EXPECT_FALSE(c.View->SearchFooter()->isVisible());
      EXPECT_EQ(QApplication::focusWidget(), c.View);
    }
  }
  // Escape did not clear the box either: it still holds the text it had when the window was shown.
  EXPECT_EQ(window_->Set_Code_Box()->text(), "QBK-C1-D");
  EXPECT_TRUE(program_->Modified);
  (void)s;
}

// A configuration opened and saved unchanged is the file it was read
// from, byte for byte, however much of it the tables showed meanwhile:
// no cell text stores anything. Empty port comments show a name ("Port7",
// "Port103" over the internal port) but stay empty.
TEST_F(TableEditsTest, AnUnchangedConfigurationSavesByteIdentical) {
  TConfiguratorProgram& p = Show("QB4");
  InstallMainFormMaker([this] { return program_.get(); });
  TGWSetupData& s = *p.SetupData;
  // Ports the tables have not shown yet, with empty comments, past the
  // internal port's number.
  s.InsertPortsSilent(nullptr, -1, 105 - s.PortCount());
  // The first three ports and the internal port keep their comments. The insertion brought the
  // total to 105, so the loop runs up to index 104.
  for (int i = 3; i < s.PortCount(); ++i)
    if (i != InternalPortNr) s.GetPort(i)->SetComment("");
  const std::string read = File("read.csv"), saved = File("saved.csv");
  // The program writes the reference file itself and reads it back, so the later save is compared
  // with its own format and starts from an unmodified state.
  p.CurrentFileName = read;
  p.CurrentFileKind = FileKindCsv;
  ASSERT_TRUE(p.SaveConfiguration());
  ASSERT_TRUE(p.OpenFileByName(read, true, false));
  ASSERT_FALSE(p.Modified);
  // Every cell of the four tables, as a view asks for it.
  window_->Grids()->PortsView()->setFocus();
  QApplication::processEvents();
  for (TGridView* view : {window_->Grids()->PortsView(), window_->Grids()->DevicesView(),
                          window_->Grids()->ObjectsView(), window_->Grids()->FormulasView()}) {
    QAbstractItemModel* model = view->model();
    // Asks for text, edit value, tooltip and background of every cell and discards the results.
    // What matters is that answering leaves the model untouched.
    for (int r = 0; r < model->rowCount(); ++r)
      for (int c = 0; c < model->columnCount(); ++c)
        for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::ToolTipRole), int(Qt::BackgroundRole)})
          (void)model->index(r, c).data(role);
  }
  // Minus 1 turns the grid row into a model row, and plus 1 steps over the caption column in front
  // of the ports.
  const QModelIndex internal = window_->Grids()->PortsView()->model()->index(
      PortRow(TGWPortFields::gw_pfComment) - 1, InternalPortNr + 1);
  EXPECT_EQ(internal.data().toString(), "Port103");
  EXPECT_EQ(s.GetPort(InternalPortNr)->Comment, "");
  EXPECT_FALSE(p.Modified);
  // A new name keeps the reference file from being overwritten, which would make the comparison
  // meaningless.
  p.CurrentFileName = saved;
  ASSERT_TRUE(p.SaveConfiguration());
  EXPECT_TRUE(Bytes(read) == Bytes(saved)) << "the save differs from the file read";
}

TEST_F(TableEditsTest, ARepeatedDeviceCommentTurnsTheEditorYellowAsItIsTyped) {
  TGWSetupData& s = Prepare();
  // The name goes to the second device, while the edit below is in column 1, the first device, so
  // the clash is between two different devices.
  StoreDeviceComment(*s.GetDevice(1), "Feeder");
  TGridView* view = window_->Grids()->DevicesView();
  const int row = DeviceRow(TGWDeviceFields::gw_dfComment);
  ASSERT_GT(row, 0);
  view->setCurrentIndex(Cell(view, row, 1));
  view->edit(Cell(view, row, 1));
  auto* line = dynamic_cast<QLineEdit*>(view->CellDelegate()->OpenEditor());
  ASSERT_NE(line, nullptr);
  line->clear();
  // Stops one letter short: "Feede" is still unique and the editor stays white. The next letter
  // completes "Feeder" and must turn it yellow at once, before anything is stored.
  QTest::keyClicks(line, "Feede");
  EXPECT_EQ(line->property("gridEditorColor").toInt(), clWhite);
  QTest::keyClicks(line, "r");
  EXPECT_EQ(line->property("gridEditorColor").toInt(), clYellow);
  view->CloseEditor(true);
  // The colour is a warning, not a refusal: the repeated name is stored, and the device's first
  // object takes it over as its comment.
  EXPECT_EQ(s.GetDevice(0)->GetComment(), "Feeder");
  EXPECT_EQ(s.GetObject(0, 0)->Comment, "Feeder");
}

}  // namespace
}  // namespace setup


namespace setup {
namespace {

// Delete on the objects and formulas pages takes the selected table row.
TEST_F(TableEditsTest, DeleteRemovesTheSelectedObjectAndFormula) {
  TGWSetupData& s = Prepare();
  s.SetSilent();
  // Gives the second device four objects in all, indexes 0 to 3, so there is one behind the object
  // that will be deleted.
  s.InsertObjects(1, nullptr, 1, 3);
  s.SetSilent();
  s.ClearFormulas();
  s.SetSilent();
  s.InsertFormulas(-1, -1, 3);
  s.GetDevice(1)->Expanded = 1;  // its node is open: its objects are in the table
  program_->RebuildGrids();
  QApplication::processEvents();
  Objekt* third = s.GetObject(1, 2);
  Objekt* fourth = s.GetObject(1, 3);
  TGridView* objects = window_->Grids()->ObjectsView();
  int row = -1;  // the grid row of object 3 of device 2
  // Finds the row by what the table shows, device number in column 1 and object number in column
  // 2, both counted from 1. Rows of other devices may come before it.
  for (int r = 1; r <= s.ObjectCount(); ++r)
    if (window_->CellText(TConfiguratorGrids::TGrid::Objects, 1, r) == "2" &&
        window_->CellText(TConfiguratorGrids::TGrid::Objects, 2, r) == "3")
      row = r;
  ASSERT_GT(row, 0);
  objects->setCurrentIndex(GridIndexOf(objects->model(), row, 3));
  window_->Pages()->setCurrentIndex(static_cast<int>(TConfPage::Objects));
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes};
  // Delete acts on the page that is current, so both the row and the page are set before the
  // command.
  window_->Commands()->Delete();
  EXPECT_EQ(s.GetDevice(1)->ObjectCount(), 3);
  // The fourth object now stands at index 2, which proves that the selected object went and the
  // one after it closed the gap.
  EXPECT_EQ(s.GetObject(1, 2), fourth);
  (void)third;

  ObjektFrm* second = s.GetFormulaFrm(1);
  TGridView* formulas = window_->Grids()->FormulasView();
  formulas->setCurrentIndex(formulas->model()->index(0, 3));  // formula 1
  window_->Pages()->setCurrentIndex(static_cast<int>(TConfPage::Formulas));
  window_->Commands()->Delete();
  EXPECT_EQ(s.FormulaCount(), 2);
  // With formula 1 removed, the former second formula is first, so the selected row was taken and
  // not the last one.
  EXPECT_EQ(s.GetFormulaFrm(0), second);
}

}  // namespace
}  // namespace setup
