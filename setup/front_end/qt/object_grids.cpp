/*
 * Builds the configurator window's tables, binds views to their data models and carries the
 * program's requests to them. The two I/O frames own their bindings, while the ports, devices,
 * objects and formulas models are members of the grids class, whose views are Qt children of the
 * window. A configuration comes in through FillGrid or LoadIoFrame, edits leave through
 * CommitGridEdits, and ClearGrids drops the references before the data goes away. Dialogs opened
 * from the port and device tables share one link host, which must point at the current setup
 * before those tables are built. Linked bindings let an address used twice show up across tables.
 */
#include "setup/front_end/qt/object_grids.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>
#include <QVBoxLayout>

#include "setup/front_end/configurator_program.h"
#include "setup/front_end/qt/conf_page.h"
#include "setup/link_dialogs/chat_file_model.h"
#include "setup/link_dialogs/qt/chat_file_dialog.h"
#include "setup/link_dialogs/qt/port_network_dialog.h"
#include "setup/linux_config/time_zones.h"
#include "setup/linux_dialogs/qt/time_dialogs.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_data.h"
#include "setup/scl_import/qt/scl_dialogs.h"

namespace setup {

namespace {

// A titled box holding one table.
TGridView* BoxedView(QWidget* parent, const QString& title, QGroupBox*& box, QLayout* into) {
  // The caller gets both pointers but owns neither: the box belongs to its Qt parent, and the
  // layout and view belong to the box.
  box = new QGroupBox(title, parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* view = new TGridView(box);
  layout->addWidget(view);
  into->addWidget(box);
  return view;
}

// Works on the view arrays of both frames; a slot that is still null is skipped.
template <class Views>
void Unbind(Views& views) {
  // The tables go before their views: the views must let go first.
  for (TGridView* v : views)
    if (v) v->SetBinding(nullptr);
}

}  // namespace

// ------------------------------------------------------------ QBK I/O

TFrame_QBKio::TFrame_QBKio(QWidget* parent) : QWidget(parent) {
  // The array index is the tag passed to the binding, and it also selects the view and box, so
  // titles, bindings and boxes must keep the same order.
  setObjectName("Frame_QBKio");
  auto* layout = new QVBoxLayout(this);
  const char* const titles[] = {"DI", "DO", "XX"};
  for (size_t i = 0; i < 3; ++i) {
    bindings_[i] = std::make_unique<TDataToGridQBKIO>(static_cast<int>(i));
    views_[i] = BoxedView(this, titles[i], boxes_[i], layout);
    views_[i]->SetBinding(bindings_[i].get());
  }
  // The first binding is the hub of this frame. The window's objects table links to binding 0
  // alone and relies on these links for the other two.
  bindings_[0]->LinkBinding(bindings_[1].get());
  bindings_[0]->LinkBinding(bindings_[2].get());
  layout->addStretch();
}

// The bindings are members and die right after this body, whereas the views are children that
// QWidget deletes later still. Without the unbinding, the views would spend that gap pointing at
// destroyed models.
TFrame_QBKio::~TFrame_QBKio() { Unbind(views_); }

// Fills all three bindings even when a box ends up hidden. Without an I/O module the second and
// third box disappear; the first one stays visible.
void TFrame_QBKio::Fill(TGWSetupData& setup) {
  for (auto& b : bindings_) b->Fill(setup);
  const TQBKioData* io = setup.IoModule.get();
  boxes_[1]->setVisible(io != nullptr && io->OutputCount > 0);
  boxes_[2]->setVisible(io != nullptr && io->ExtraCount > 0);
  for (size_t i = 0; i < 3; ++i) {
    const int row_height = views_[i]->verticalHeader()->defaultSectionSize();
    // The fixed height leaves two row heights beyond the data rows plus 27 pixels. With 8 rows of
    // 30 pixels that is (8 + 2) * 30 + 3 + 24 = 327. It follows the row count, so it has to be set
    // again after each fill.
    boxes_[i]->setFixedHeight((bindings_[i]->RowCount() + 2) * row_height + 3 + 24);
  }
}

void TFrame_QBKio::ClearReferences() {
  for (auto& b : bindings_) b->ClearReferences();
}
void TFrame_QBKio::DetachEvents() {
  for (auto& b : bindings_) b->SetEventsAttached(false);
}
void TFrame_QBKio::CloseEditors(bool commit) {
  for (TGridView* v : views_) v->CloseEditor(commit);
}

// ------------------------------------------------------------ Lyv I/O

TFrame_Lyvio::TFrame_Lyvio(QWidget* parent) : QTabWidget(parent) {
  // The pages come first because the tables and mode buttons below look them up by index with
  // widget(). The tab order is therefore also the index into layouts.
  setObjectName("Frame_Lyvio");
  const char* const pages[] = {"Main Module", "Main Module's Buttons", "Expansion Module 1", "Expansion Module 2"};
  std::array<QVBoxLayout*, 4> layouts{};
  for (size_t p = 0; p < 4; ++p) {
    auto* page = new QWidget(this);
    layouts[p] = new QVBoxLayout(page);
    addTab(page, pages[p]);
  }
  // Tag: page, title.
  struct TPlace {
    size_t Page;
    const char* Title;
  };
  // The position in this list is the tag. Tag 4, for example, is {2, "X2"}: the X2 table on the
  // page "Expansion Module 1". The links below and button_box_ depend on this order.
  const TPlace places[] = {{0, "X1"}, {2, "X1"}, {3, "X1"}, {0, "X2"}, {2, "X2"},
                           {3, "X2"}, {0, "Y1"}, {0, "Y2"}, {1, "Buttons"}};
  for (size_t tag = 0; tag < 9; ++tag) {
    bindings_[tag] = std::make_unique<TDataToGridLyvObjects>(static_cast<int>(tag));
    QGroupBox* box = nullptr;
    QWidget* page = widget(static_cast<int>(places[tag].Page));
    views_[tag] = BoxedView(page, places[tag].Title, box, layouts[places[tag].Page]);
    views_[tag]->SetBinding(bindings_[tag].get());
    // Only the box of the "Buttons" table is kept, because ButtonsModeChanged shows and hides it.
    if (tag == 8) button_box_ = box;
  }
  // Links stay within one module: tag 0 with the main module's tags 3, 6 and 7, tag 1 with 4, tag
  // 2 with 5. Tags 0, 1 and 2 are the ones the window links to its objects table. Tag 8, the
  // button table, joins no link.
  bindings_[0]->LinkBinding(bindings_[3].get());
  bindings_[0]->LinkBinding(bindings_[6].get());
  bindings_[0]->LinkBinding(bindings_[7].get());
  bindings_[1]->LinkBinding(bindings_[4].get());
  bindings_[2]->LinkBinding(bindings_[5].get());

  // The mode buttons: mode i is button i or button i + 4.
  const char* const names[] = {"DI Indicator Panel", "DI Indicator Panel", "DI Indicator Panel", "Acknowledge",
                               "Announciator Panel", "Announciator Panel", "Announciator Panel", "Input"};
  // Mode 3, made of buttons 3 and 7, sits on page 1 above the button table; modes 1 and 2 go to
  // the expansion pages 2 and 3.
  const size_t mode_page[] = {0, 2, 3, 1};
  for (size_t mode = 0; mode < 4; ++mode) {
    auto* row = new QHBoxLayout();
    // A button group is exclusive by default, so checking one button of the pair unchecks the
    // other. LoadModes depends on that.
    auto* group = new QButtonGroup(this);
    for (size_t b : {mode, mode + 4}) {
      buttons_[b] = new QRadioButton(names[b], widget(static_cast<int>(mode_page[mode])));
      group->addButton(buttons_[b]);
      row->addWidget(buttons_[b]);
    }
    // Index 0 puts the buttons above the tables already in the page's layout.
    layouts[mode_page[mode]]->insertLayout(0, row);
  }
  for (QRadioButton* b : {buttons_[3], buttons_[7]})
    connect(b, &QRadioButton::toggled, this, [this] { ButtonsModeChanged(); });
  // The stretch comes last so that tables and buttons stay packed at the top of the page.
  for (auto* layout : layouts) layout->addStretch();
  setCurrentIndex(0);
  // Nothing is checked yet, so this first call hides the button table.
  ButtonsModeChanged();
}

// Same order as in the QBK frame: views let go before the member bindings are destroyed.
TFrame_Lyvio::~TFrame_Lyvio() { Unbind(views_); }

void TFrame_Lyvio::ButtonsModeChanged() {
  const bool input = buttons_[7]->isChecked();
  views_[8]->setEnabled(input);
  button_box_->setVisible(input);
}

void TFrame_Lyvio::Fill(TGWSetupData& setup) {
  for (auto& b : bindings_) b->Fill(setup);
}

// Only checks buttons and never unchecks one; the exclusive groups clear the partner. If
// LyvModeButtons reports neither button of a pair, that pair keeps its previous state. The closing
// call updates the button table even when no toggled signal was sent.
void TFrame_Lyvio::LoadModes(const TGWSetupBaseData& setup) {
  const std::array<bool, 8> checked = LyvModeButtons(setup);
  for (size_t i = 0; i < 8; ++i)
    if (checked[i]) buttons_[i]->setChecked(true);
  ButtonsModeChanged();
}

// Passes the raw state of all eight buttons in the index order LoadModes reads, so LyvModeButtons
// and StoreLyvModeButtons must agree on that order.
void TFrame_Lyvio::StoreModes(TGWSetupBaseData& setup) const {
  std::array<bool, 8> checked{};
  for (size_t i = 0; i < 8; ++i) checked[i] = buttons_[i]->isChecked();
  StoreLyvModeButtons(setup, checked);
}

void TFrame_Lyvio::ClearReferences() {
  for (auto& b : bindings_) b->ClearReferences();
}
void TFrame_Lyvio::DetachEvents() {
  for (auto& b : bindings_) b->SetEventsAttached(false);
}
void TFrame_Lyvio::CloseEditors(bool commit) {
  for (TGridView* v : views_) v->CloseEditor(commit);
}

// ------------------------------------------------------------ the window's tables

TConfiguratorGridsQt::TConfiguratorGridsQt(QWidget* parent)
    : ports_panel_(new TGridPanel(parent)),
      devices_panel_(new TGridPanel(parent)),
      ports_view_(ports_panel_->View()),
      devices_view_(devices_panel_->View()),
      objects_panel_(new TGridPanel(parent)),
      formulas_panel_(new TGridPanel(parent)),
      objects_view_(objects_panel_->View()),
      formulas_view_(formulas_panel_->View()),
      qbk_frame_(new TFrame_QBKio(parent)),
      lyv_frame_(new TFrame_Lyvio(parent)) {
  // The initialisers take each view from its panel, and members are initialised in declaration
  // order, so a panel must stay declared ahead of its view.
  ports_view_->setObjectName("portConf");
  devices_view_->setObjectName("deviceConf");
  ports_view_->SetBinding(&ports_);
  devices_view_->SetBinding(&devices_);
  HookPortAndDeviceTables(parent);
  objects_view_->setObjectName("objectConf");
  formulas_view_->setObjectName("formulaConf");
  objects_view_->SetBinding(&objects_);
  formulas_view_->SetBinding(&formulas_);
  // An address used twice turns yellow in every table that shows it.
  objects_.LinkBinding(&formulas_);
  // One link per group is enough here, since the frames' constructors have already tied their
  // remaining tables to these bindings.
  objects_.LinkBinding(&qbk_frame_->Binding(0));
  objects_.LinkBinding(&lyv_frame_->Binding(0));
  objects_.LinkBinding(&lyv_frame_->Binding(1));
  objects_.LinkBinding(&lyv_frame_->Binding(2));
  // The opener is global, not per window; the destructor takes it back.
  SetSubTypeDialogOpener(&dialogs_);
}

TConfiguratorGridsQt::~TConfiguratorGridsQt() {
  // Cleared only if it is still ours, so an opener registered later by someone else survives.
  if (SubTypeDialogOpener() == &dialogs_) SetSubTypeDialogOpener(nullptr);
  // The models are members of this object, the views are not. The views must still exist at this
  // point, and they must release the models before the members are destroyed.
  objects_view_->SetBinding(nullptr);
  formulas_view_->SetBinding(nullptr);
  ports_view_->SetBinding(nullptr);
  devices_view_->SetBinding(nullptr);
}

// Null detaches the program. The product is kept as a raw pointer taken now, so replacing the
// program's ProductSettings calls for another SetProgram before the next FillGrid.
void TConfiguratorGridsQt::SetProgram(TConfiguratorProgram* program) {
  program_ = program;
  product_ = program != nullptr ? program->ProductSettings.get() : nullptr;
  link_host_.Prompts = program != nullptr ? &program->Prompts() : nullptr;
}

// Runs in the constructor, before a program is known. The lambdas therefore capture this and look
// at program_ and link_host_ only when called, and each copes with them being null.
void TConfiguratorGridsQt::HookPortAndDeviceTables(QWidget* parent) {
  const auto changed = [this] {
    if (program_ != nullptr) program_->confChange();
  };
  link_host_.MarkConfigurationChanged = changed;
  link_host_.RepaintPorts = [this] { ports_view_->viewport()->update(); };
  link_host_.RepaintPortRow = [this](int) { ports_view_->viewport()->update(); };
  TPortTableModel::THooks& p = ports_.Hooks;
  p.Changed = changed;
  // The result tells the table whether the dialog changed anything, judged by the program's change
  // count: 4 before and 5 after gives true. A field other than these two opens nothing and gives
  // false.
  p.OpenDialog = [this, parent](int port_index, TGWPortFields field) {
    if (link_host_.SetupData == nullptr || program_ == nullptr) return false;
    const int32_t before = program_->ChangeCount;
    if (field == TGWPortFields::gw_pfTcpIP) {
      ShowPortIpSettings(link_host_, port_index, parent);
    } else if (field == TGWPortFields::gw_pfModemChatFile) {
      TChatFileForm model(link_host_);
      model.SetPortIndex(port_index);
      TChatFileDialog(model, parent).exec();
    }
    return program_->ChangeCount != before;
  };
  p.ForbidCalling = [this](bool shown) { ShowForbidCalling(shown); };
  // The zone text is written back only when the dialog is accepted; otherwise the caller's string
  // stays as it was.
  p.ZoneDialog = [this, parent](std::string& zone) {
    if (program_ == nullptr) return false;
    TTimezoneFormDialog& dialog = GetTimezoneForm(*program_, parent);
    dialog.SetZoneText(GlobalTimeZoneList().GetNamedZone(zone, "\r\n"));
    if (dialog.exec() != QDialog::Accepted) return false;
    zone = dialog.Model().Zone().Zone;
    return true;
  };
  p.Zones = [] {
    std::vector<std::string> names;
    const TTimeZoneList& list = GlobalTimeZoneList();
    for (int i = 0; i < list.Count(); ++i)
      if (const TPosixTimezoneString* z = list.GetZone(i)) names.push_back(z->Name);
    return names;
  };
  // Accepts "localtime" in any letter case, a zone the list knows, or a valid POSIX string. The
  // lowered copy serves only the first test; the other two see the text as typed.
  p.ZoneValid = [](std::string_view zone) {
    std::string lower(zone);
    // The cast to unsigned char matters because std::tolower is undefined for negative values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "localtime" || !GlobalTimeZoneList().FindZoneText(zone).empty() ||
           TPosixTimezoneString::IsValidZone(zone);
  };
  TDeviceTableModel::THooks& d = devices_.Hooks;
  d.Changed = changed;
  // The form is fetched only for an existing device, and gets that device before it opens. No
  // setup, device or form counts as not accepted.
  d.SubVersionDialog = [this](int device_index) {
    Device* device = link_host_.SetupData != nullptr ? link_host_.SetupData->GetDevice(device_index) : nullptr;
    TprotSubVer* form = device != nullptr ? GetProtSubVerForm() : nullptr;
    if (form == nullptr) return false;
    form->SetDevice(device);
    return form->exec() == QDialog::Accepted;
  };
  d.IedPick = [this](int device_index) {
    TGWSetupData* s = link_host_.SetupData;
    return s == nullptr ? std::string() : Show_Ied_Pick_Dialog(*s, s->Iec61850, device_index, nullptr);
  };
  d.BrcbDialog = [this](int device_index) {
    return link_host_.SetupData != nullptr && Show_Brcb_Dialog(*link_host_.SetupData, device_index);
  };
}

// Reached from the port table's hook, so an edit there changes the columns of both object tables.
// The two inserts name different reference columns.
void TConfiguratorGridsQt::ShowForbidCalling(bool shown) {
  if (shown) {
    objects_.InsertColumn(TGWObjectFields::gw_ofForbidCalling, TGWObjectFields::gw_ofCritMaxFsOffEvNr);
    formulas_.InsertColumn(TGWObjectFields::gw_ofForbidCalling, TGWObjectFields::gw_ofComment);
  } else {
    objects_.RemoveColumn(TGWObjectFields::gw_ofForbidCalling);
    formulas_.RemoveColumn(TGWObjectFields::gw_ofForbidCalling);
  }
}

// Returns false for a grid that is not handled here.
bool TConfiguratorGridsQt::FillGrid(TGrid grid, TGWSetupData& setup, TProgressUpdater& progress) {
  switch (grid) {
    case TGrid::Ports:
      // The link host has to be bound first, as the table's dialogs work on its SetupData. Events
      // are attached only after Build, once the rows are in place.
      Bind_Link_Host(setup);
      ports_.Build(&setup, product_);
      ports_.SetEventsAttached(true);
      // Sized once the cells answer: the captions show whole from the start.
      ports_view_->SizeColumnsToContents();
      return true;
    case TGrid::Devices:
      Bind_Link_Host(setup);
      devices_.Build(&setup, product_);
      devices_.SetEventsAttached(true);
      devices_view_->SizeColumnsToContents();
      return true;
    case TGrid::Objects:
      // Grouping is set before the fill; without a main form the previous value stays.
      if (const TConfiguratorProgram* program = ExistingMainForm()) objects_.GroupByDevice = program->GroupByDevice;
      objects_.Fill(setup, &progress);
      return true;
    case TGrid::Formulas:
      formulas_.Fill(setup, &progress);
      return true;
    default:
      return false;
  }
}

bool TConfiguratorGridsQt::LoadIoFrame(bool qbk, TGWSetupData& setup) {
  if (qbk)
    qbk_frame_->Fill(setup);
  else
    lyv_frame_->Fill(setup);
  return true;
}

// Closes open editors with commit, so a value still being typed reaches the model. ClearGrids does
// the same with false and discards it.
void TConfiguratorGridsQt::CommitGridEdits() {
  ports_view_->CloseEditor(true);
  devices_view_->CloseEditor(true);
  objects_view_->CloseEditor(true);
  formulas_view_->CloseEditor(true);
  qbk_frame_->CloseEditors(true);
  lyv_frame_->CloseEditors(true);
}

void TConfiguratorGridsQt::DetachGridEvents() {
  ports_.SetEventsAttached(false);
  devices_.SetEventsAttached(false);
  objects_.SetEventsAttached(false);
  formulas_.SetEventsAttached(false);
  qbk_frame_->DetachEvents();
  lyv_frame_->DetachEvents();
}

// Editors are closed before the references are cleared, so none is left open on data its table has
// let go.
void TConfiguratorGridsQt::ClearGrids() {
  ports_view_->CloseEditor(false);
  devices_view_->CloseEditor(false);
  ports_.ClearRefs();
  devices_.ClearRefs();
  objects_view_->CloseEditor(false);
  formulas_view_->CloseEditor(false);
  qbk_frame_->CloseEditors(false);
  lyv_frame_->CloseEditors(false);
  objects_.ClearReferences();
  formulas_.ClearReferences();
  qbk_frame_->ClearReferences();
  lyv_frame_->ClearReferences();
}

void TConfiguratorGridsQt::ApplyDeviceNodes(TGWSetupData& /*setup*/) { objects_.ApplyNodes(); }

// Serves the objects and formulas tables; other grids are ignored. Note the order: this method
// takes column then row, GridIndexOf row then column.
void TConfiguratorGridsQt::ScrollIntoView(TGrid grid, int col, int row) {
  TGridView* view = grid == TGrid::Objects ? objects_view_ : grid == TGrid::Formulas ? formulas_view_ : nullptr;
  if (view == nullptr || view->model() == nullptr) return;
  const QModelIndex at = GridIndexOf(view->model(), row, col);
  if (at.isValid()) view->scrollTo(at, QAbstractItemView::PositionAtCenter);
}

void TConfiguratorGridsQt::Bind_Link_Host(TGWSetupData& setup) {
  // The program's host, with the table's own repaints kept.
  const auto repaint_row = link_host_.RepaintPortRow;
  const auto repaint = link_host_.RepaintPorts;
  // Assigning the program's host overwrites the whole struct, which is why the two repaint
  // callbacks are copied out beforehand and SetupData is set afterwards. Without a program the
  // current host is kept and just SetupData changes.
  if (program_ != nullptr) link_host_ = program_->LinkDialogHost();
  link_host_.SetupData = &setup;
  link_host_.RepaintPortRow = repaint_row;
  link_host_.RepaintPorts = repaint;
}

// The page arrives through SetConfPage, so until then the three methods here do nothing or answer
// null.
void TConfiguratorGridsQt::RefreshLinuxConf() {
  if (conf_page_ != nullptr) conf_page_->Refresh();
}

void TConfiguratorGridsQt::CommitLinuxConfEdits() {
  if (conf_page_ != nullptr) conf_page_->CommitEdits();
}

TLinuxConfFrame* TConfiguratorGridsQt::LinuxConfFrame() { return conf_page_ != nullptr ? conf_page_->Frame() : nullptr; }

void TConfiguratorGridsQt::ShowSearchFooters() {
  objects_view_->ShowSearchFooter();
  formulas_view_->ShowSearchFooter();
}

}  // namespace setup
