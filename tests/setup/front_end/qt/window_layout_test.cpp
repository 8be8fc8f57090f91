// The configurator window of every product rendered on the offscreen
// platform, page by page, and checked by its structure rather than by its
// pixels (which follow the font): every control at least as large as its
// size hint asks, inside its parent and clear of its siblings; the tool
// bars in rows without hidden buttons; no empty progress panel; no window
// opened by itself; the table captions whole; the search footer clear of
// the headers and scroll bars; the forbidden-ports list in columns that
// do not run into each other.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "../front_end_fixture.h"
#include "setup/device_link/qt/progress_view.h"
#include "setup/front_end/qt/main_form.h"
#include "setup/front_end/qt/port_groups_view.h"
#include "setup/model/port.h"

namespace setup {
namespace {

// Where a widget is, in the window's coordinates.
QRect InWindow(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// The part of it that shows: what its parents (a scroll area's view among
// them) leave of it.
QRect ShownInWindow(const QWidget* w) {
  QRect shown = InWindow(w);
  for (const QWidget* p = w->parentWidget(); p != nullptr && !p->isWindow(); p = p->parentWidget())
    shown &= InWindow(p);
  return shown;
}

std::string Name(const QWidget* w) {
  QString name = w->metaObject()->className();
  if (!w->objectName().isEmpty()) name += " " + w->objectName();
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) name += " \"" + b->text() + "\"";
  if (const auto* l = qobject_cast<const QLabel*>(w)) name += " \"" + l->text() + "\"";
  return name.toStdString();
}

// The controls a user reads or clicks; what an item view or a scroll
// area's viewport holds scrolls by design and is checked by its own rules.
bool IsControl(const QWidget* w) {
  if (qobject_cast<const QAbstractButton*>(w) && !qobject_cast<const QToolButton*>(w)) return true;
  if (const auto* l = qobject_cast<const QLabel*>(w)) return !l->text().isEmpty();
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QProgressBar*>(w);
}

bool InsideItemView(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
    if (qobject_cast<const QAbstractItemView*>(p)) return true;
  return false;
}

// Every visible control under `root`: not squeezed below its size hint,
// inside its parent, clear of the controls beside it.
void CheckControls(QWidget* root, const std::string& where) {
  std::vector<QWidget*> controls;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (w->isVisibleTo(root) && IsControl(w) && !InsideItemView(w)) controls.push_back(w);
  for (QWidget* w : controls) {
    // A control that is laid out to be cut (a message panel) says so.
    const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
    EXPECT_GE(w->height(), least.height()) << where << ": " << Name(w) << " squeezed";
    if (w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
      EXPECT_GE(w->width(), least.width()) << where << ": " << Name(w) << " squeezed";
    }
    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << where << ": " << Name(w) << " clipped";
  }
  for (size_t i = 0; i < controls.size(); ++i)
    for (size_t j = i + 1; j < controls.size(); ++j) {
      QWidget* a = controls[i];
      QWidget* b = controls[j];
      if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
      EXPECT_FALSE(ShownInWindow(a).intersects(ShownInWindow(b))) << where << ": " << Name(a) << " over " << Name(b);
    }
}

class WindowLayoutTest : public FrontEndTest, public testing::WithParamInterface<const char*> {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "window_layout_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }
  ~WindowLayoutTest() override {
    InstallMainFormMaker({});
    if (window_) window_->Attach(nullptr);
    program_.reset();
    window_.reset();
  }
  void Adjust(TConfiguratorProgram::TServices& s) override {
    s.View = window_.get();
    s.Grids = window_->Grids();
  }
  TConfiguratorProgram& Show(const char* product) {
    window_ = std::make_unique<TMainform_qb2>();
    TConfiguratorProgram& p = Open(product, {}, true);
    // The tables reach the window's program through the accessors.
    InstallMainFormMaker([this] { return program_.get(); });
    window_->Attach(&p);
    window_->show();
    QApplication::processEvents();
    return p;
  }
  // Every visible tool bar whole: its buttons shown, no extension arrow,
  // inside the window and clear of the others.
  void CheckToolBars(const std::string& where) {
    std::vector<QToolBar*> bars;
    for (QToolBar* bar : window_->findChildren<QToolBar*>())
      if (bar->isVisible()) bars.push_back(bar);
    ASSERT_FALSE(bars.empty());
    for (QToolBar* bar : bars) {
      if (auto* more = bar->findChild<QToolButton*>("qt_toolbar_ext_button")) {
        EXPECT_FALSE(more->isVisible()) << where << ": " << Name(bar) << " hides buttons";
      }
      EXPECT_TRUE(window_->rect().contains(InWindow(bar))) << where << ": " << Name(bar) << " clipped";
      EXPECT_GE(bar->width(), bar->sizeHint().width()) << where << ": " << Name(bar) << " squeezed";
    }
    for (size_t i = 0; i < bars.size(); ++i)
      for (size_t j = i + 1; j < bars.size(); ++j)
        EXPECT_FALSE(InWindow(bars[i]).intersects(InWindow(bars[j]))) << where << ": " << Name(bars[i]) << " over "
                                                                       << Name(bars[j]);
  }

  static inline std::unique_ptr<QApplication> app_;
  std::unique_ptr<TMainform_qb2> window_;
};

TEST_P(WindowLayoutTest, EveryPageIsLaidOutFromItsSizeHints) {
  TConfiguratorProgram& p = Show(GetParam());
  // Link output waits in the "SSH Settings" window's log; that window
  // opens only when asked.
  window_->Append_SSH_Log("query started");
  QApplication::processEvents();
  for (QWidget* top : QApplication::topLevelWidgets())
    EXPECT_FALSE(top != window_.get() && top->isVisible()) << Name(top) << " opened by itself";

  // A new configuration shows no progress panel.
  ASSERT_NE(window_->Progress_View(), nullptr);
  QWidget* panel = window_->Progress_View()->parentWidget();
  EXPECT_FALSE(panel->isVisible() && panel->height() > 1) << panel->height();

  QTabWidget* pages = window_->Pages();
  for (const int width : {window_->width(), 1000}) {
    window_->resize(width, window_->height());
    QApplication::processEvents();
    const std::string where = std::string(GetParam()) + " at " + std::to_string(window_->width()) + " px";
    CheckToolBars(where);
    for (int i = 0; i < pages->count(); ++i) {
      if (!pages->isTabVisible(i)) continue;
      pages->setCurrentIndex(i);
      QApplication::processEvents();
      ASSERT_FALSE(window_->grab().isNull());
      CheckControls(window_.get(), where + ", page " + pages->tabText(i).toStdString());
    }
  }

  // The port and device captions are whole from the start.
  for (TGridView* view : {window_->Grids()->PortsView(), window_->Grids()->DevicesView()}) {
    TGridBinding* table = view->Binding();
    for (int row = 1; row < table->RowCount(); ++row) {
      const QString caption = QString::fromStdString(table->CellText(row, 0));
      EXPECT_GE(view->columnWidth(0), view->fontMetrics().horizontalAdvance(caption)) << caption.toStdString();
    }
  }

  // Ctrl+F: the footer sits below the rows, clear of the headers and the
  // scroll bars.
  pages->setCurrentIndex(static_cast<int>(TConfPage::Objects));
  p.SetupData->InsertFormulasSilent(nullptr, -1, 40);
  p.RebuildGrids();
  window_->Show_Search_Footers();
  QApplication::processEvents();
  TGridView* objects = window_->Grids()->ObjectsView();
  QWidget* footer = objects->SearchFooter();
  ASSERT_TRUE(footer->isVisible());
  const QRect foot = InWindow(footer);
  EXPECT_TRUE(window_->rect().contains(foot));
  for (QWidget* part : std::initializer_list<QWidget*>{objects->horizontalHeader(), objects->viewport(),
                                                       objects->horizontalScrollBar(), objects->verticalScrollBar()})
    if (part->isVisible()) {
      EXPECT_FALSE(foot.intersects(InWindow(part))) << "footer over " << Name(part);
    }
  EXPECT_FALSE(InWindow(objects->viewport()).intersects(InWindow(objects->horizontalHeader()))) << "rows over the headers";
  CheckControls(footer, std::string(GetParam()) + ", search footer");
}

INSTANTIATE_TEST_SUITE_P(Products, WindowLayoutTest, testing::Values("QB2/Lyv", "QB4", "QB4x", "Lyv-A", "QBK-C", "QBK"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// 32 ports in two columns: every caption whole, none under the other
// column's check box.
TEST_F(WindowLayoutTest, ForbiddenPortsColumnsDoNotRunIntoEachOther) {
  TGWSetupData& s = *Show("QB4").SetupData;
  while (s.PortCount() < 32) s.InsertPorts(-1, s.PortCount(), 1);
  for (int i = 0; i < 32; ++i) s.GetPort(i)->SetProtocol(static_cast<uint8_t>(i % 3 == 0 ? 1 : 0));
  TForm_ForbPorts& form = ForbiddenPortsDialog();
  form.Setup = &s;
  form.Frame_prtGroup1.Range.SetText("");
  form.FormShow();
  TForm_ForbPortsView view(form);
  view.show();
  QApplication::processEvents();
  ASSERT_FALSE(view.grab().isNull());
  QListWidget* ports = view.Frame()->Ports();
  ASSERT_EQ(ports->count(), 32);
  std::vector<QRect> cells;
  for (int i = 0; i < ports->count(); ++i) {
    const QModelIndex item = ports->model()->index(i, 0);
    const QRect cell = ports->visualRect(item);
    EXPECT_GE(cell.width(), ports->sizeHintForIndex(item).width()) << ports->item(i)->text().toStdString();
    EXPECT_LE(cell.right(), ports->viewport()->width()) << ports->item(i)->text().toStdString();
    for (const QRect& other : cells) EXPECT_FALSE(cell.intersects(other)) << ports->item(i)->text().toStdString();
    cells.push_back(cell);
  }
  // Two columns: the second port stands beside the first.
  EXPECT_EQ(cells[1].top(), cells[0].top());
  CheckControls(&view, "Forb.ports");
}

}  // namespace
}  // namespace setup
