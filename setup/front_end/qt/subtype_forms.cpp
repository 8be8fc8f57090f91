/*
 * Runs three dialogs that copy a model's values into controls and write the choices back on OK.
 * The two subtype forms borrow a model through Load, while the protocol form owns its model and is
 * filled by SetDevice. TSubTypeDialogs prepares a model, loads it into the form and runs the form
 * modally, in that order. Each form is a single shared instance, so it must be loaded again before
 * every use.
 */
#include "setup/front_end/qt/subtype_forms.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <functional>

#include "setup/widgets/form_widgets.h"

namespace setup {

using platform::TextOutcome;

namespace {

// An index past the end selects nothing: index 3 with three items becomes -1. The explicit call is
// needed even then, because Qt selects item 0 when the first item enters an empty combo.
void Fill(QComboBox* combo, const std::vector<std::string>& items, int index) {
  combo->clear();
  for (const std::string& item : items) combo->addItem(Q(item));
  combo->setCurrentIndex(index < combo->count() ? index : -1);
}

// One page: a titled group with its controls and an "OK".
QGroupBox* Page(QStackedWidget* pages, const char* title, QPushButton*& ok) {
  auto* group = new QGroupBox(title, pages);
  auto* layout = new QVBoxLayout(group);
  // The button is handed back without being put in the layout; the caller adds it after the other
  // controls so that it ends up at the bottom.
  ok = new QPushButton("OK", group);
  pages->addWidget(group);
  (void)layout;
  return group;
}

void Refuse(QWidget* parent, const TextOutcome& outcome) {
  QMessageBox box(QMessageBox::Warning, "Error", Q(outcome.Message), QMessageBox::Ok, parent);
  // Plain text keeps markup characters in the message from being rendered.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The number page's OK: a refused text is said and the dialog stays.
void ConnectNumberOk(QDialog* dialog, QPushButton* ok, QLineEdit* number,
                     std::function<TextOutcome(const std::string&)> store) {
  // The closure owns the store function, so it lives as long as the connection.
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, number, store = std::move(store)] {
    const TextOutcome outcome = store(number->text().toStdString());
    if (!outcome) {
      // An empty message refuses without a box; the forms answer so when no model is loaded.
      if (!outcome.Message.empty()) Refuse(dialog, outcome);
      return;
    }
    dialog->accept();
  });
}

}  // namespace

// ------------------------------------------------------------ up

TobjectSybTypeUpForm::TobjectSybTypeUpForm(QWidget* parent) : QDialog(parent) {
  setObjectName("objectSybTypeUpForm");
  setWindowTitle("Object Sub Type Up");
  auto* layout = new QVBoxLayout(this);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);
  QGroupBox* number_page = Page(pages_, "Other Output Object SubTypes for other Protocols", number_ok_);
  number_ = new QLineEdit(InputNumberHere, number_page);
  number_page->layout()->addWidget(number_);
  number_page->layout()->addWidget(number_ok_);
  QGroupBox* input_page = Page(pages_, "Input Object SubType", input_ok_);
  type_ = new QComboBox(input_page);
  time_ = new QComboBox(input_page);
  // Filled once here, since the time items do not depend on a model instance; Load only moves the
  // selection.
  Fill(time_, TSubTypeUpModel::TimeItems(), 3);
  input_page->layout()->addWidget(type_);
  input_page->layout()->addWidget(time_);
  input_page->layout()->addWidget(input_ok_);
  // The model pointer is read at click time, so this one connection serves whichever model was
  // loaded last.
  ConnectNumberOk(this, number_ok_, number_, [this](const std::string& text) {
    return model_ ? model_->OkNumber(text) : TextOutcome::Refused({});
  });
  connect(input_ok_, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    // OkInput takes no arguments, so both positions must be in the model before it runs.
    model_->TypeIndex = type_->currentIndex();
    model_->TimeIndex = time_->currentIndex();
    model_->OkInput();
    accept();
  });
}

// The model must not be null and must stay alive while the form can still use it, as only its
// address is kept. The number text is reset so that an earlier entry does not reappear.
void TobjectSybTypeUpForm::Load(TSubTypeUpModel* model) {
  model_ = model;
  number_->setText(InputNumberHere);
  Fill(type_, model->TypeItems, model->TypeIndex);
  time_->setCurrentIndex(model->TimeIndex < time_->count() ? model->TimeIndex : -1);
  // Page numbers follow the order of the Page calls in the constructor: 0 is the number page, 1
  // the input page.
  pages_->setCurrentIndex(model->Page == TSubTypeUpModel::TPage::Number ? 0 : 1);
}

// ------------------------------------------------------------ down

TobjectSybTypeDownForm::TobjectSybTypeDownForm(QWidget* parent) : QDialog(parent) {
  setObjectName("objectSybTypeDownForm");
  setWindowTitle("Object Sub Type Down");
  auto* layout = new QVBoxLayout(this);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);
  QGroupBox* number_page = Page(pages_, "Other Input Object SubTypes for other Protocols", number_ok_);
  number_ = new QLineEdit(InputNumberHere, number_page);
  number_page->layout()->addWidget(number_);
  number_page->layout()->addWidget(number_ok_);
  QGroupBox* output_page = Page(pages_, "Output Object SubType", output_ok_);
  first_ = new QComboBox(output_page);
  second_ = new QComboBox(output_page);
  output_page->layout()->addWidget(first_);
  output_page->layout()->addWidget(second_);
  output_page->layout()->addWidget(output_ok_);
  // The first choice reaches the model at once, not just on OK, because SecondEnabled is asked
  // right after it.
  connect(first_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!model_) return;
    model_->FirstIndex = index;
    second_->setEnabled(model_->SecondEnabled());
  });
  ConnectNumberOk(this, number_ok_, number_, [this](const std::string& text) {
    return model_ ? model_->OkNumber(text) : TextOutcome::Refused({});
  });
  connect(output_ok_, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    model_->FirstIndex = first_->currentIndex();
    model_->SecondIndex = second_->currentIndex();
    model_->OkOutput();
    accept();
  });
}

// Refilling first_ fires currentIndexChanged with passing values such as -1 and 0. With model_
// null, the handler drops them instead of writing them over a model's FirstIndex.
void TobjectSybTypeDownForm::Load(TSubTypeDownModel* model) {
  model_ = nullptr;  // no store while the lists are refilled
  number_->setText(InputNumberHere);
  Fill(first_, model->FirstItems, model->FirstIndex);
  first_->setVisible(model->FirstVisible);
  Fill(second_, model->SecondItems, model->SecondIndex);
  model_ = model;
  // The handler was silent during the refill, so the second list's state is set here by hand.
  second_->setEnabled(model->SecondEnabled());
  pages_->setCurrentIndex(model->Page == TSubTypeDownModel::TPage::Number ? 0 : 1);
}

// ------------------------------------------------------------ sub-version

TprotSubVer::TprotSubVer(QWidget* parent) : QDialog(parent) {
  setObjectName("protSubVer");
  setWindowTitle("Protocol Sub Version");
  auto* layout = new QVBoxLayout(this);
  using G = TProtSubVerModel::TGroup;
  const auto group = [&](const char* title, G g) {
    auto* box = new QGroupBox(title, this);
    new QVBoxLayout(box);
    layout->addWidget(box);
    // The slot is the group's enum value minus one. The click handlers below rely on slots 0, 1
    // and 2 being IEC, ModBus and Sarvo.
    ok_[static_cast<size_t>(g) - 1] = new QPushButton("OK", box);
    return box;
  };
  const auto radio = [](QGroupBox* box, const char* text) {
    auto* r = new QRadioButton(text, box);
    box->layout()->addWidget(r);
    return r;
  };
  const auto check = [](QGroupBox* box, const char* text) {
    auto* c = new QCheckBox(text, box);
    box->layout()->addWidget(c);
    return c;
  };
  iec_group_ = group("IEC protocol options", G::Iec);
  const char* const iec[] = {"IEC 101 UnBalanced", "IEC 101 Balanced", "IEC 103 (UnBalanced)", "IEC 104"};
  for (size_t i = 0; i < 4; ++i) iec_[i] = radio(iec_group_, iec[i]);
  ci_ = check(iec_group_, "Counter Interrogation");
  modbus_group_ = group("ModBus protocol options", G::Modbus);
  const char* const modbus[] = {"Standard",       "Satec / Circutor", "Sepam 1000+",
                                "Integra Normal", "Integra Inverted", "Schneider VIP"};
  for (size_t i = 0; i < 6; ++i) modbus_[i] = radio(modbus_group_, modbus[i]);
  // Hidden but kept in the array, so the positions after it still match their codes: position 3
  // stays code 10.
  modbus_[2]->setVisible(false);
  auto* subtype = new QGroupBox("Subtype", modbus_group_);
  new QVBoxLayout(subtype);
  modbus_group_->layout()->addWidget(subtype);
  const char* const subtypes[] = {"AUTO", "RTU", "TCP"};
  for (size_t i = 0; i < 3; ++i) modbus_subtype_[i] = radio(subtype, subtypes[i]);
  sarvo_group_ = group("Sarvo protocol options", G::Sarvo);
  const char* const sarvo[] = {"Sarvo - 2", "Sarvo - 2a", "Sarvo - 2c", "Sarvo - evr"};
  for (size_t i = 0; i < 4; ++i) sarvo_[i] = radio(sarvo_group_, sarvo[i]);
  sarvo_ts_ = check(sarvo_group_, "Read TS-inquiry instead of events");
  sarvo_em_ = check(sarvo_group_, "Using EM-inquiry");
  // Added last, so each OK sits below its group's options.
  for (size_t i = 0; i < 3; ++i) {
    QGroupBox* box = i == 0 ? iec_group_ : i == 1 ? modbus_group_ : sarvo_group_;
    box->layout()->addWidget(ok_[i]);
  }
  // Radio buttons of one group exclude each other; the "Subtype" ones
  // apart from the variants.
  for (auto* box : {iec_group_, modbus_group_, sarvo_group_, subtype}) {
    auto* buttons = new QButtonGroup(box);
    // Only direct children are taken. A recursive search from the ModBus box would also collect
    // AUTO, RTU and TCP, and picking one of those would then clear the chosen variant.
    for (QRadioButton* r : box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) buttons->addButton(r);
  }
  connect(ok_[0], &QPushButton::clicked, this, [this] {
    // Position 3, IEC 104, is the default, so the loop needs to test only the first three buttons.
    model_.IecVariant = 3;
    for (int i = 0; i < 3; ++i)
      if (iec_[static_cast<size_t>(i)]->isChecked()) model_.IecVariant = i;
    model_.CounterInterrogation = ci_->isChecked();
    model_.OkIec();
    accept();
  });
  connect(ok_[1], &QPushButton::clicked, this, [this] {
    // ModBus codes start at 7: "Satec / Circutor" at position 1 stores 8. With no button checked
    // the variant stays -1.
    model_.ModbusVariant = -1;
    for (int i = 0; i < 6; ++i)
      if (modbus_[static_cast<size_t>(i)]->isChecked()) model_.ModbusVariant = 7 + i;
    // Falls back to 0, AUTO, when no subtype is checked.
    model_.ModbusSubtype = 0;
    for (int i = 0; i < 3; ++i)
      if (modbus_subtype_[static_cast<size_t>(i)]->isChecked()) model_.ModbusSubtype = i;
    model_.OkModbus();
    accept();
  });
  connect(ok_[2], &QPushButton::clicked, this, [this] {
    // Sarvo codes start at 13, so "Sarvo - 2c" at position 2 stores 15; -1 stands for no choice.
    model_.SarvoVariant = -1;
    for (int i = 0; i < 4; ++i)
      if (sarvo_[static_cast<size_t>(i)]->isChecked()) model_.SarvoVariant = 13 + i;
    model_.SarvoTS = sarvo_ts_->isChecked();
    model_.SarvoEM = sarvo_em_->isChecked();
    model_.OkSarvo();
    accept();
  });
}

// Gives null for a value that is none of the three groups.
QGroupBox* TprotSubVer::Group(TProtSubVerModel::TGroup group) const {
  using G = TProtSubVerModel::TGroup;
  return group == G::Iec ? iec_group_ : group == G::Modbus ? modbus_group_ : group == G::Sarvo ? sarvo_group_ : nullptr;
}

QPushButton* TprotSubVer::Ok(TProtSubVerModel::TGroup group) const {
  // None has no button slot, so it is answered before the subtraction.
  return group == TProtSubVerModel::TGroup::None ? nullptr : ok_[static_cast<size_t>(group) - 1];
}

// The model takes the device and runs its Show before ShowModel reads the group and values from
// it. The dialog is only filled here; opening it is left to the caller.
void TprotSubVer::SetDevice(Device* device) {
  model_.SetDevice(device);
  model_.Show();
  ShowModel();
}

void TprotSubVer::ShowModel() {
  using G = TProtSubVerModel::TGroup;
  iec_group_->setVisible(model_.Group == G::Iec);
  modbus_group_->setVisible(model_.Group == G::Modbus);
  sarvo_group_->setVisible(model_.Group == G::Sarvo);
  // Takes a position in the array, not a variant code, hence the subtractions below: ModBus code 9
  // is position 2 and Sarvo code 14 is position 1.
  const auto set = [](auto& radios, int index) {
    for (size_t i = 0; i < radios.size(); ++i) radios[i]->setChecked(static_cast<int>(i) == index);
  };
  set(iec_, model_.IecVariant);
  ci_->setChecked(model_.CounterInterrogation);
  set(modbus_, model_.ModbusVariant < 0 ? -1 : model_.ModbusVariant - 7);
  set(modbus_subtype_, model_.ModbusSubtype);
  set(sarvo_, model_.SarvoVariant < 0 ? -1 : model_.SarvoVariant - 13);
  sarvo_ts_->setChecked(model_.SarvoTS);
  sarvo_em_->setChecked(model_.SarvoEM);
  // Hidden groups take no room in the layout, so the window is fitted to the group now visible.
  adjustSize();
}

// ------------------------------------------------------------ single dialogs

namespace {
// Made on first use, kept, and gone with the application.
template <class Form>
Form* Single() {
  // Each form type has its own static pointer. QPointer turns null when the form is destroyed, so
  // a later call makes a new form instead of returning a dangling one.
  static QPointer<Form> form;
  if (!form) {
    form = new Form();
    // The form has no parent to delete it, and widgets must be gone before the application object
    // is.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, form, &QObject::deleteLater);
  }
  return form;
}
}  // namespace

TobjectSybTypeUpForm* GetObjectSubTypeUpForm() { return Single<TobjectSybTypeUpForm>(); }
TobjectSybTypeDownForm* GetObjectSubTypeDownForm() { return Single<TobjectSybTypeDownForm>(); }
TprotSubVer* GetProtSubVerForm() { return Single<TprotSubVer>(); }

// Returns true only when the user accepted; a refused Prepare opens nothing. The form keeps the
// address of Up after the call, so this object must outlive the form's use of it.
bool TSubTypeDialogs::OpenSubTypeUp(Objekt& object, int row, int col) {
  if (!Up.Prepare(object, row, col)) return false;
  TobjectSybTypeUpForm* form = GetObjectSubTypeUpForm();
  form->Load(&Up);
  return form->exec() == QDialog::Accepted;
}

// Same sequence as for the up dialog, with io_output passed on to Prepare alone; a refusal and a
// cancel both give false.
bool TSubTypeDialogs::OpenSubTypeDown(Objekt& object, int row, int col, bool io_output) {
  if (!Down.Prepare(object, row, col, io_output)) return false;
  TobjectSybTypeDownForm* form = GetObjectSubTypeDownForm();
  form->Load(&Down);
  return form->exec() == QDialog::Accepted;
}

}  // namespace setup
