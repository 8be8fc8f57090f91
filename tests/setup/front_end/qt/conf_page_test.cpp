// The configurator window's page "Conf", headless: a QB4 configuration with
// Linux settings shows its device files as a tree, and the "Form" button
// opens the settings dialog over the window, whose OK reaches the program
// (regenerated file shown, configuration marked changed).

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "../front_end_fixture.h"
#include "setup/front_end/qt/conf_page.h"
#include "setup/front_end/qt/main_form.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/linux_config/network.h"
#include "setup/linux_dialogs/qt/conf_tree_panel.h"
#include "setup/linux_dialogs/qt/network_dialog.h"
#include "setup/model/general_conf.h"

namespace setup {
namespace {

// Drives the real main window and a real program together, from a mouse click to the changed
// configuration. Show creates the window first, because Adjust hands its view and grids to the
// program's services, then opens the product and attaches the program to the window. The test
// makes the page appear by raising the setup version, edits the host name in the modal dialog and
// follows the new value into the model, the title and the panel. Teardown has to undo these links
// in a fixed order.
class ConfPageTest : public FrontEndTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "conf_page_test";
    // QApplication keeps references to argc and argv, so they are static and outlive this
    // function.
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }
  // The installed parts are saved in the initializer, before the body installs the link, so the
  // destructor can put back what was there.
  ConfPageTest() : saved_(InstalledSetupDataParts()) { Install_Linux_Conf_Link(); }
  // The window lets go of the program first. The program is then destroyed while the window it
  // uses as a view still exists, and the window follows. The saved parts return last, when nothing
  // opened by the test remains.
  ~ConfPageTest() override {
    if (window_) window_->Attach(nullptr);
    program_.reset();
    window_.reset();
    InstallSetupDataParts(saved_);
  }
  void Adjust(TConfiguratorProgram::TServices& s) override {
    s.View = window_.get();
    s.Grids = window_->Grids();
  }
  TConfiguratorProgram& Show(std::string_view product) {
    window_ = std::make_unique<TMainform_qb2>();
    TConfiguratorProgram& p = Open(product);
    window_->Attach(&p);
    window_->show();
    QApplication::processEvents();
    return p;
  }

  static inline std::unique_ptr<QApplication> app_;
  TSetupDataParts saved_;
  std::unique_ptr<TMainform_qb2> window_;
};

TEST_F(ConfPageTest, AQb4ConfigurationShowsItsFilesAndOpensTheirDialog) {
  TConfiguratorProgram& p = Show("QB4");
  const int conf = static_cast<int>(TConfPage::Conf);
  EXPECT_FALSE(window_->Pages()->isTabVisible(conf)) << "setup version 3 has no Linux settings";
  // Raising the version alone must bring the tab up; the window is not attached again.
  p.SetupData->General->SetSetupVer(4);
  ASSERT_TRUE(window_->Pages()->isTabVisible(conf));
  window_->Pages()->setCurrentIndex(conf);
  QApplication::processEvents();

  TLinuxConfFrameView* panel = window_->Conf_Page()->View();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(p.LinuxConfFrame1(), window_->Conf_Page()->Frame());
  ASSERT_GT(panel->Tree()->topLevelItemCount(), 20);
  EXPECT_EQ(panel->Tree()->topLevelItem(0)->text(0), "dns.conf");
  EXPECT_EQ(panel->PathLabel()->text(), "/etc/dns.conf");
  EXPECT_FALSE(panel->Editor()->toPlainText().isEmpty());

  panel->Select("hostname");
  ASSERT_TRUE(panel->FormButton()->isVisible());
  ASSERT_FALSE(p.Modified);
  QString title;
  QWidget* owner = nullptr;
  // Queued before the click below, because that click does not return until the modal dialog
  // closes. The timer fires inside the dialog's own event loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<TNetworkSettingsFormDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    title = dialog->windowTitle();
    owner = dialog->parentWidget();
    QLineEdit* name = dialog->HostnameEdit();
    name->setFocus();
    // Select all and Backspace remove the old host name, so the typed text replaces it and is not
    // added to it.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    QTest::keyClicks(name, "sub4-gw");
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // A question left unanswered keeps the dialog open: close it so the
    // test fails instead of waiting.
    if (dialog->isVisible()) dialog->reject();
  });
  QTest::mouseClick(panel->FormButton(), Qt::LeftButton);
  EXPECT_EQ(title, "TCP/IP Settings");
  // The dialog must belong to the main window, so that it stays above it.
  EXPECT_EQ(owner, window_.get());
  EXPECT_EQ(p.LinuxRoot()->Network->Hostname, "sub4-gw");
  EXPECT_TRUE(p.Modified);
  EXPECT_TRUE(window_->windowTitle().endsWith(" *")) << window_->windowTitle().toStdString();
  // The panel shows the regenerated file.
  EXPECT_EQ(panel->Editor()->toPlainText().trimmed(), "sub4-gw");
}

}  // namespace
}  // namespace setup
