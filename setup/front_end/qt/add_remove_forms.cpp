/*
 * Runs the modal dialogs that add or remove ports, devices, objects and formulas. The form object
 * passed in holds the state and the rules; the widgets here only send input to it and are then
 * redrawn from it. A keystroke or arrow click goes through Wire to the form, after which
 * TPairs::Show refreshes the number fields together, since one entry may shift the range or text
 * of another. The setup is changed from the Add, Remove and Remove All buttons, so leaving with
 * Escape applies nothing. The handlers refer to locals of the function that opened the dialog,
 * which stay alive because exec() blocks until it closes.
 */
#include "setup/front_end/qt/add_remove_forms.h"

#include <QComboBox>
#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>
#include <type_traits>

#include "setup/widgets/form_widgets.h"

namespace setup {

namespace {

// A fixed dialog with its group box; Escape closes it with OK.
class TSmallDialog final : public QDialog {
 public:
  TSmallDialog(const TDialogCaptions& captions, QWidget* parent) : QDialog(parent) {
    setWindowTitle(captions.Caption);
    auto* layout = new QVBoxLayout(this);
    Group = new QGroupBox(captions.Group, this);
    Form = new QFormLayout(Group);
    layout->addWidget(Group);
    Buttons = new QHBoxLayout();
    layout->addLayout(Buttons);
    // The dialog keeps the size its contents ask for and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
  }
  // Buttons line up left to right in the order of the calls. The caller connects the click; a
  // default button also answers Enter.
  QPushButton* Button(const char* caption, bool is_default = false) {
    auto* b = new QPushButton(caption, this);
    b->setDefault(is_default);
    Buttons->addWidget(b);
    return b;
  }
  QGroupBox* Group;
  QFormLayout* Form;
  QHBoxLayout* Buttons;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      // Accepting only closes the dialog: the work is done in the button handlers, and the result
      // of exec() is not read here.
      accept();
      return;
    }
    QDialog::keyPressEvent(e);
  }
};

// A digits-only field with its arrows, bound to a model field: typing and
// arrows go to the model, then `changed` runs and every pair is shown
// again from the models.
class TNumberPair {
 public:
  // The field is held by reference and must outlive the pair. `digits` limits the length, not the
  // value: 2 admits an empty text up to "99", and the range is left to the model.
  TNumberPair(QWidget* parent, TUpDownField& field, int digits) : field_(field) {
    Edit = new QLineEdit(parent);
    Edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QString("[0-9]{0,%1}").arg(digits)), Edit));
    Arrows = new QSpinBox(parent);
    Arrows->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    Arrows->setFixedWidth(18);
    Box = new QWidget(parent);
    auto* l = new QHBoxLayout(Box);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(Edit);
    l->addWidget(Arrows);
  }
  // Redraws both widgets from the model without sending anything back to it.
  void Show() {
    // setRange and setValue would otherwise emit valueChanged, which Wire passes to the model as
    // if the user had moved the arrows, and which would call Show again.
    const QSignalBlocker a(Arrows), e(Edit);
    // An upper bound below the lower one collapses to it: Min 1 and Max 0 give the range 1 to 1.
    Arrows->setRange(field_.Min, std::max(field_.Min, field_.Max));
    Arrows->setValue(field_.Position);
    // Setting the text moves the cursor to the end, so an unchanged text is left alone and the
    // user can go on typing in the middle of a number.
    if (Edit->text() != Q(field_.Text)) Edit->setText(Q(field_.Text));
  }
  QLineEdit* Edit;
  QSpinBox* Arrows;
  QWidget* Box;

 private:
  TUpDownField& field_;
};

// Owns the pair objects but not their widgets, which belong to the dialog. Pass it by reference,
// as a copy would delete the same pairs again.
struct TPairs {
  std::vector<TNumberPair*> All;
  void Show() const {
    for (TNumberPair* p : All) p->Show();
  }
  ~TPairs() {
    for (TNumberPair* p : All) delete p;
  }
};

// Wires a pair: `typed` takes the text, `moved` the arrows' position.
void Wire(TNumberPair* p, const TPairs& pairs, const std::function<void(const std::string&)>& typed,
          const std::function<void(int)>& moved, QWidget* owner) {
  // textEdited fires for user input only, so the setText in Show does not come back here. `pairs`
  // is captured by reference and read when the signal arrives, while the two callbacks are copied.
  QObject::connect(p->Edit, &QLineEdit::textEdited, owner, [&pairs, typed](const QString& t) {
    typed(t.toStdString());
    pairs.Show();
  });
  QObject::connect(p->Arrows, &QSpinBox::valueChanged, owner, [&pairs, moved](int v) {
    moved(v);
    pairs.Show();
  });
}

// "Add Ports", "Add Devices" and "Add Formulas": a count, and default
// settings or a copy of a numbered item.
template <class Form>
void ExecAddFromList(Form& form, TGWSetupData& setup, QWidget* parent, const char* count_label,
                     const char* based_label, const char* number_label, bool copy_box) {
  TSmallDialog d(form.Captions(), parent);
  TPairs pairs;
  auto* count = new TNumberPair(&d, form.NrToAdd, 2);
  pairs.All = {count};
  Wire(count, pairs, [&form](const std::string& t) { form.NrToAdd.Type(t); },
       [&form](int v) { form.NrToAdd.SetPosition(v); }, &d);
  d.Form->addRow(count_label, count->Box);
  // A null label leaves the line out, as for formulas.
  if (based_label != nullptr) d.Form->addRow(new QLabel(based_label, &d));
  auto* def = new QRadioButton("Default settings", &d);
  auto* num = new QRadioButton(number_label, &d);
  auto* list = new QComboBox(&d);
  d.Form->addRow(def);
  d.Form->addRow(num, list);
  QCheckBox* copy = copy_box ? new QCheckBox("Copy Objects Also", &d) : nullptr;
  if (copy != nullptr) d.Form->addRow(copy);
  // Brings every widget in line with the form; run once before the dialog opens and again after
  // each choice of a radio button. setChecked emits no clicked signal, so this does not call
  // itself.
  const auto show = [&] {
    def->setChecked(form.DefaultSettings);
    num->setChecked(!form.DefaultSettings);
    num->setEnabled(form.NumberEnabled);
    // Clearing and refilling the list emits currentIndexChanged with -1 and then 0, which would
    // overwrite form.ListIndex before it is used three lines below.
    const QSignalBlocker b(list);
    list->clear();
    for (const std::string& s : form.List) list->addItem(Q(s));
    list->setCurrentIndex(form.ListIndex);
    list->setEnabled(form.ListEnabled);
    // Only TaddItemsForm is asked for the copy fields; for another form type this branch is not
    // compiled, so that type need not have them.
    if constexpr (std::is_same_v<Form, TaddItemsForm>) {
      if (copy != nullptr) {
        copy->setChecked(form.CopyObjects);
        copy->setEnabled(form.CopyObjectsEnabled);
      }
    }
    pairs.Show();
  };
  QObject::connect(def, &QRadioButton::clicked, &d, [&] { form.ChooseDefault(true); show(); });
  QObject::connect(num, &QRadioButton::clicked, &d, [&] { form.ChooseDefault(false); show(); });
  QObject::connect(list, &QComboBox::currentIndexChanged, &d, [&form](int i) { form.ListIndex = i; });
  if constexpr (std::is_same_v<Form, TaddItemsForm>) {
    if (copy != nullptr) QObject::connect(copy, &QCheckBox::toggled, &d, [&form](bool on) { form.CopyObjects = on; });
  }
  // Add runs before the dialog closes, with whatever the form holds at that moment.
  QObject::connect(d.Button("Add", true), &QPushButton::clicked, &d, [&] {
    form.Add(setup);
    d.accept();
  });
  show();
  d.exec();
}

// The two radio buttons that choose between an until field and a count
// field; the answer shows the choice.
template <class Form>
std::function<void()> UntilOrCount(TSmallDialog& d, Form& form, const TPairs& pairs, TNumberPair* until,
                                   TNumberPair* count, const char* until_text, const char* count_text) {
  auto* until_radio = new QRadioButton(until_text, &d);
  auto* count_radio = new QRadioButton(count_text, &d);
  d.Form->addRow(until_radio, until->Box);
  d.Form->addRow(count_radio, count->Box);
  // Returned to the caller and copied into both click handlers, because this local is gone once
  // the function returns. The widget pointers are therefore captured by value; `form` and `pairs`
  // belong to the caller and stay references.
  std::function<void()> show = [&form, &pairs, until_radio, count_radio, until, count] {
    until_radio->setChecked(form.UntilChosen);
    count_radio->setChecked(!form.UntilChosen);
    until->Box->setEnabled(form.UntilChosen);
    count->Box->setEnabled(!form.UntilChosen);
    pairs.Show();
  };
  QObject::connect(until_radio, &QRadioButton::clicked, &d, [&form, show] { form.ChooseUntil(true); show(); });
  QObject::connect(count_radio, &QRadioButton::clicked, &d, [&form, show] { form.ChooseUntil(false); show(); });
  return show;
}

}  // namespace

// One form serves both kinds: form.Devices picks the wording, and only devices get the "Copy
// Objects Also" box.
void Exec_Add_Items(TaddItemsForm& form, TGWSetupData& setup, QWidget* parent) {
  ExecAddFromList(form, setup, parent, form.Devices ? "Number of devices to add" : "Number of ports to add",
                  form.Devices ? "New device(s) are based on" : "New port(s) are based on",
                  form.Devices ? "Device number" : "Port number", form.Devices);
}

void Exec_Add_Objects(TaddObjectForm& form, TGWSetupData& setup, QWidget* parent) {
  TSmallDialog d(form.Captions(), parent);
  TPairs pairs;
  auto* nr = new TNumberPair(&d, form.NrToAdd, 2);
  auto* into = new TNumberPair(&d, form.IntoDev, 2);
  auto* after = new TNumberPair(&d, form.AftObj, 4);
  auto* bdev = new TNumberPair(&d, form.BasedDev, 2);
  auto* bobj = new TNumberPair(&d, form.BasedObj, 2);
  pairs.All = {nr, into, after, bdev, bobj};
  Wire(nr, pairs, [&](const std::string& t) { form.NrToAdd.Type(t); }, [&](int v) { form.NrToAdd.SetPosition(v); }, &d);
  // A change of device needs the setup, so arrows and typing share one path: position 5 is handed
  // on as the text "5".
  Wire(into, pairs, [&](const std::string& t) { form.IntoDeviceTyped(setup, t); },
       [&](int v) { form.IntoDeviceTyped(setup, std::to_string(v)); }, &d);
  Wire(after, pairs, [&](const std::string& t) { form.AftObj.Type(t); }, [&](int v) { form.AftObj.SetPosition(v); }, &d);
  Wire(bdev, pairs, [&](const std::string& t) { form.BasedDeviceTyped(setup, t); },
       [&](int v) { form.BasedDeviceTyped(setup, std::to_string(v)); }, &d);
  Wire(bobj, pairs, [&](const std::string& t) { form.BasedObj.Type(t); }, [&](int v) { form.BasedObj.SetPosition(v); }, &d);
  d.Form->addRow("Nr. of Objects to add", nr->Box);
  d.Form->addRow("Add into Device nr", into->Box);
  d.Form->addRow("Add after this Object", after->Box);
  d.Form->addRow(new QLabel("New Objects will be based on", &d));
  auto* def = new QRadioButton("Default Settings", &d);
  auto* based = new QRadioButton("on Device", &d);
  auto* and_on = new QLabel("and on Object", &d);
  d.Form->addRow(def);
  d.Form->addRow(based, bdev->Box);
  d.Form->addRow(and_on, bobj->Box);
  const auto show = [&] {
    def->setChecked(form.DefaultSettings);
    based->setChecked(!form.DefaultSettings);
    // The cast gives the braced list a single element type; without it QWidget* and QLabel* do not
    // deduce.
    for (QWidget* w : {bdev->Box, bobj->Box, static_cast<QWidget*>(and_on)}) w->setEnabled(form.BasedEnabled);
    pairs.Show();
  };
  QObject::connect(def, &QRadioButton::clicked, &d, [&] { form.ChooseDefault(true); show(); });
  QObject::connect(based, &QRadioButton::clicked, &d, [&] { form.ChooseDefault(false); show(); });
  QObject::connect(d.Button("Add", true), &QPushButton::clicked, &d, [&] {
    form.Add(setup);
    d.accept();
  });
  show();
  d.exec();
}

void Exec_Add_Formulas(TformulaAddForm& form, TGWSetupData& setup, QWidget* parent) {
  ExecAddFromList(form, setup, parent, "Number of formulas to add", nullptr, "Formula number", false);
}

void Exec_Remove_Items(TremoveItemsForm& form, TGWSetupData& setup, const std::function<void()>& remove_all,
                       QWidget* parent) {
  TSmallDialog d(form.Captions(), parent);
  TPairs pairs;
  auto* from = new TNumberPair(&d, form.From, 2);
  auto* until = new TNumberPair(&d, form.Until, 2);
  pairs.All = {from, until};
  Wire(from, pairs, [&](const std::string& t) { form.FromChanged(t); }, [&](int v) { form.FromMoved(v); }, &d);
  Wire(until, pairs, [&](const std::string& t) { form.UntilChanged(t); }, [&](int v) { form.UntilMoved(v); }, &d);
  d.Form->addRow(Q(form.FromLabel()), from->Box);
  d.Form->addRow(Q(form.UntilLabel()), until->Box);
  QObject::connect(d.Button("Remove", true), &QPushButton::clicked, &d, [&] {
    // When Remove answers false the dialog stays open, and the fields are redrawn from the form
    // for another try.
    if (form.Remove(setup)) d.accept();
    pairs.Show();
    d.raise();
  });
  QObject::connect(d.Button("Remove All"), &QPushButton::clicked, &d, [&] {
    // An empty function would throw when called, so it is skipped; the dialog closes either way
    // and form.Remove is not used.
    if (remove_all) remove_all();
    d.accept();
  });
  pairs.Show();
  d.exec();
}

void Exec_Remove_Objects(TremoveObjectForm& form, TGWSetupData& setup, QWidget* parent) {
  TSmallDialog d(form.Captions(), parent);
  TPairs pairs;
  auto* dev = new TNumberPair(&d, form.FromDev, 2);
  auto* from = new TNumberPair(&d, form.FromObj, 2);
  auto* until = new TNumberPair(&d, form.UntObj, 2);
  auto* count = new TNumberPair(&d, form.CntObj, 2);
  pairs.All = {dev, from, until, count};
  Wire(dev, pairs, [&](const std::string& t) { form.FromDeviceChanged(setup, t); },
       [&](int v) { form.FromDeviceChanged(setup, std::to_string(v)); }, &d);
  Wire(from, pairs, [&](const std::string& t) { form.FromObjectChanged(setup, t); },
       [&](int v) { form.FromObjectChanged(setup, std::to_string(v)); }, &d);
  Wire(until, pairs, [&](const std::string& t) { form.UntilObjectChanged(t); },
       [&](int v) { form.UntilObjectChanged(std::to_string(v)); }, &d);
  Wire(count, pairs, [&](const std::string& t) { form.CntObj.Type(t); }, [&](int v) { form.CntObj.SetPosition(v); }, &d);
  d.Form->addRow("Remove objects from device", dev->Box);
  d.Form->addRow("Starting from object", from->Box);
  d.Form->addRow(new QLabel("and", &d));
  // The call also adds the two radio rows, so its place here puts them between "and" and
  // "(incl.)".
  const std::function<void()> show =
      UntilOrCount(d, form, pairs, until, count, "until object number", "number of objects");
  d.Form->addRow(new QLabel("(incl.)", &d));
  QObject::connect(d.Button("Remove", true), &QPushButton::clicked, &d, [&] {
    // The dialog closes only if Remove answers true; otherwise it stays in front with the entries
    // kept.
    if (form.Remove(setup)) d.accept();
    d.raise();
  });
  show();
  d.exec();
}

void Exec_Remove_Formulas(TremoveFormulaForm& form, TGWSetupData& setup, QWidget* parent) {
  TSmallDialog d(form.Captions(), parent);
  TPairs pairs;
  auto* from = new TNumberPair(&d, form.From, 2);
  auto* until = new TNumberPair(&d, form.Until, 2);
  auto* count = new TNumberPair(&d, form.Count, 2);
  pairs.All = {from, until, count};
  Wire(from, pairs, [&](const std::string& t) { form.FromChanged(setup, t); },
       [&](int v) { form.FromChanged(setup, std::to_string(v)); }, &d);
  Wire(until, pairs, [&](const std::string& t) { form.UntilChanged(t); },
       [&](int v) { form.UntilChanged(std::to_string(v)); }, &d);
  Wire(count, pairs, [&](const std::string& t) { form.Count.Type(t); }, [&](int v) { form.Count.SetPosition(v); }, &d);
  d.Form->addRow("Start removing from formula nr (incl)", from->Box);
  d.Form->addRow(new QLabel("Remove", &d));
  const std::function<void()> show =
      UntilOrCount(d, form, pairs, until, count, "until formula nr (incl)", "number of formulas");
  // Unlike the removal of items and objects, this closes the dialog whatever Remove did.
  QObject::connect(d.Button("Remove", true), &QPushButton::clicked, &d, [&] {
    form.Remove(setup);
    d.accept();
  });
  show();
  d.exec();
}

}  // namespace setup
