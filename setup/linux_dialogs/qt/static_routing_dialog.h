/*
 * Declares a modal dialog that owns the static routing model and shows it in two grids, with a
 * getter for the one shared instance.
 */
#pragma once
// The "Static Routing" dialog over its model.

#include <QDialog>
#include <memory>

#include "setup/linux_dialogs/qt/dialog_widgets.h"
#include "setup/linux_dialogs/static_routing_form.h"

namespace setup {

class TForm_StaticRoutingDialog : public QDialog {
 public:
  TForm_StaticRoutingDialog(std::unique_ptr<TForm_StaticRouting> model, QWidget* parent = nullptr);
  TForm_StaticRouting& Model() { return *model_; }
  TEntryGridView* Gateways() const { return gateways_; }
  TEntryGridView* Routes() const { return routes_; }

  // Closes only when the model's Ok returns true.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<TForm_StaticRouting> model_;
  // Both views refer to grids inside model_, so the model must not be replaced while they are in
  // use.
  TEntryGridView* gateways_;
  TEntryGridView* routes_;
};

TForm_StaticRoutingDialog& GetForm_StaticRouting(TLinuxDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
