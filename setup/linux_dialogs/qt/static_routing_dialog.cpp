/*
 * Shows two linked grids, gateways and the routes that use them, over the model's frame. The grids
 * work directly on the model's rows, and the choices offered for a route are collected from the
 * gateway rows, so a change in the first grid has to be passed on to the second. Opening the
 * dialog reads the model and then fills both grids; OK closes it only if the model agrees.
 */
#include "setup/linux_dialogs/qt/static_routing_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QScrollArea>
#include <QVBoxLayout>

namespace setup {

TForm_StaticRoutingDialog::TForm_StaticRoutingDialog(std::unique_ptr<TForm_StaticRouting> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setWindowTitle("Static Routing");
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* frame = new QWidget(scroll);
  scroll->setWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  TFrame_StaticRouting& f = model_->Frame;
  const auto group = [&](const char* title, TEntryGrid& grid, const QStringList& headers) {
    auto* box = new QGroupBox(title, frame);
    layout->addWidget(box);
    auto* view = new TEntryGridView(grid, headers, true, box);
    (new QVBoxLayout(box))->addWidget(view);
    // The handler outlives this call, but grid refers to the model's grid and not to a local, so
    // the captured reference stays valid while the model lives.
    view->SetOnDelete([&grid](int row) { TFrame_StaticRouting::ClickDelete(grid, row); });
    return view;
  };
  gateways_ = group("Gateways", f.Gateways, {"Interface", "Gateway"});
  routes_ = group("Static Routes", f.Routes, {"Gateway", "Subnet"});
  gateways_->SetValidity([this](int r, int c) { return model_->Frame.GatewayCellValid(r, c); });
  routes_->SetValidity([this](int r, int c) { return model_->Frame.RouteCellValid(r, c); });
  const auto q_list = [](const TLines& lines) {
    QStringList out;
    for (const std::string& line : lines) out << Q(line);
    return out;
  };
  // The choices are functions and not fixed lists, so they are worked out when asked for. q_list
  // is captured by copy because it is a local of the constructor.
  gateways_->SetChoices(TFrame_StaticRouting::ColName,
                        [this, q_list](int) { return q_list(model_->Frame.InterfaceChoices()); });
  routes_->SetChoices(TFrame_StaticRouting::ColName, [this, q_list](int) {
    // Collected again here so that GatewayChoices matches the present gateway rows.
    model_->Frame.CollectGateways();
    return q_list(model_->Frame.GatewayChoices);
  });
  // The routes' gateway choices follow the gateways grid.
  gateways_->SetOnChanged([this] {
    model_->Frame.CollectGateways();
    routes_->Reload();
  });
  AddOkCancel(this, outer);
}

void TForm_StaticRoutingDialog::showEvent(QShowEvent* event) {
  model_->Open();
  // Has to follow Open, which may replace the rows, and precede the routes' Reload.
  model_->Frame.CollectGateways();
  gateways_->Reload();
  routes_->Reload();
  QDialog::showEvent(event);
}

void TForm_StaticRoutingDialog::accept() {
  // A false result from Ok leaves the dialog open with the input kept.
  if (model_->Ok()) QDialog::accept();
}

TForm_StaticRoutingDialog& GetForm_StaticRouting(TLinuxDialogHost& host, QWidget* parent) {
  static QPointer<TForm_StaticRoutingDialog> dialog;
  return SingleDialog<TForm_StaticRouting>(dialog, host, parent);
}

}  // namespace setup
