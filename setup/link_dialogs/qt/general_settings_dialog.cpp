/*
 * Edits time and start-up settings through a form model. Showing the dialog calls FormShow and
 * then Refresh, which copies values, enabled states and visibility from the model to the widgets.
 * User changes travel the other way through the signal handlers, and OK closes the window only if
 * the model agrees. Some Qt signals also fire when Refresh sets a widget, so the refreshing_ flag
 * keeps the combo box handlers from writing such changes back.
 */
#include "setup/link_dialogs/qt/general_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "setup/widgets/form_widgets.h"

namespace setup {

TFormGeneralSettingsDialog::TFormGeneralSettingsDialog(TFormGeneralSettings& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setWindowTitle(TFormGeneralSettings::Caption);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* options = new QGroupBox("Options", this);
  layout->addWidget(options);
  auto* inner = new QVBoxLayout(options);
  auto* timeouts = new QGroupBox("Timeouts", options);
  auto* trow = new QHBoxLayout(timeouts);
  trow->addWidget(new QLabel("Device initialization", timeouts));
  dev_init_ = new QSpinBox(timeouts);
  dev_init_->setRange(0, TFormGeneralSettings::DevInitMax);
  trow->addWidget(dev_init_);
  trow->addWidget(new QLabel("seconds", timeouts));
  inner->addWidget(timeouts);
  auto* zone = new QGroupBox("Time Zone", options);
  auto* zlayout = new QVBoxLayout(zone);
  auto* zrow = new QHBoxLayout;
  zrow->addWidget(new QLabel("Time zone correction", zone));
  tz_corr_ = new QComboBox(zone);
  // The hour is kept as item data because index and value differ: index 0 carries TzCorrMin, index
  // 1 carries TzCorrMin + 1, and so on.
  for (int h = TFormGeneralSettings::TzCorrMin; h <= TFormGeneralSettings::TzCorrMax; ++h)
    tz_corr_->addItem(QString::number(h), h);
  zrow->addWidget(tz_corr_);
  zrow->addWidget(new QLabel("hours", zone));
  zlayout->addLayout(zrow);
  use_dst_ = new QCheckBox("Use daylight savings", zone);
  enable_gps_ = new QCheckBox("enable GPS", zone);
  gps_port_ = new QComboBox(zone);
  for (const char* item : TFormGeneralSettings::GpsPortItems) gps_port_->addItem(item);
  zones_ = new QComboBox(zone);
  zlayout->addWidget(use_dst_);
  zlayout->addWidget(enable_gps_);
  auto* grow = new QHBoxLayout;
  grow->addWidget(new QLabel("GPS port:", zone));
  grow->addWidget(gps_port_);
  zlayout->addLayout(grow);
  zlayout->addWidget(zones_);
  inner->addWidget(zone);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // valueChanged also fires for setValue, and refreshing_ is not consulted here, so a Refresh that
  // alters the number calls DevInitChanged too.
  connect(dev_init_, &QSpinBox::valueChanged, this, [this](int v) { model_.DevInitChanged(v); });
  connect(tz_corr_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Needed because setCurrentIndex emits this signal as well. If TzCorr is not in the list,
    // findData gives -1 and itemData(-1).toInt() is 0, so without the check Refresh itself could
    // replace the model's value with 0.
    if (!refreshing_) model_.TzCorr = tz_corr_->itemData(i).toInt();
  });
  connect(use_dst_, &QCheckBox::toggled, this, [this](bool on) { model_.UseDst = on; });
  connect(enable_gps_, &QCheckBox::toggled, this, [this](bool on) { model_.EnableGps = on; });
  connect(gps_port_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!refreshing_) model_.GpsPortIndex = i;
  });
  // activated comes only from a user's choice, not from setCurrentIndex, so no refreshing_ check
  // is needed and the Refresh inside cannot loop.
  connect(zones_, &QComboBox::activated, this, [this](int i) {
    model_.ZoneChosen(i);
    Refresh();
  });
}

void TFormGeneralSettingsDialog::Refresh() {
  refreshing_ = true;
  dev_init_->setValue(model_.DevInit);
  // A correction with no matching item gives index -1, which leaves the box blank.
  tz_corr_->setCurrentIndex(tz_corr_->findData(model_.TzCorr));
  tz_corr_->setEnabled(model_.TzCorrEnabled);
  use_dst_->setChecked(model_.UseDst);
  use_dst_->setEnabled(model_.UseDstEnabled);
  enable_gps_->setChecked(model_.EnableGps);
  enable_gps_->setVisible(model_.EnableGpsVisible);
  gps_port_->setCurrentIndex(model_.GpsPortIndex);
  gps_port_->setVisible(model_.GpsPortVisible);
  // Only the number of names is compared, so the list is not rebuilt on every Refresh.
  if (zones_->count() != static_cast<int>(model_.ZoneNames.size())) {
    zones_->clear();
    for (const std::string& name : model_.ZoneNames) zones_->addItem(Q(name));
  }
  // Comes after the filling, since adding the first item to an empty combo box makes that item
  // current.
  zones_->setCurrentIndex(model_.ZoneIndex);
  // The zone text comes from the zone list file: shown as it is, never
  // read as markup.
  zones_->setToolTip("<p style='white-space:pre'>" + Q(model_.ZoneHint).toHtmlEscaped() + "</p>");
  zones_->setVisible(model_.ZoneVisible);
  refreshing_ = false;
}

void TFormGeneralSettingsDialog::showEvent(QShowEvent* event) {
  model_.FormShow();
  Refresh();
  QDialog::showEvent(event);
}

void TFormGeneralSettingsDialog::accept() {
  // The window stays open when OkClick returns false.
  if (model_.OkClick()) QDialog::accept();
}

TFormGeneralSettingsDialog& GetFormGeneralSettings(const TLinkDialogHost& host, QWidget* parent) {
  // QPointer becomes null when the dialog is destroyed, for instance along with its parent, so a
  // later call does not find a dangling pointer.
  static QPointer<TFormGeneralSettingsDialog> dialog;
  return SingleWindow<TFormGeneralSettings>(dialog, host, parent);
}

}  // namespace setup
