/*
 * Entry points that bind a long-lived dialog's model to the caller's configuration, then run the
 * dialog or the model alone. Because the instances are reused, each call binds again before
 * anything else, so no pointers from an earlier call are used.
 */
#include "setup/scl_import/qt/scl_dialogs.h"

#include "setup/scl_import/qt/brcb_dialog_view.h"
#include "setup/scl_import/qt/ied_pick_dialog_view.h"
#include "setup/scl_import/qt/scl_load_dialog_view.h"

namespace setup {

bool Show_Scl_Load_Dialog(TGWSetupBaseData& data, T61850Manager& registry, TSclGrids* grids) {
  TFiec61850LoadFormInstance& form = GetFiec61850LoadForm();
  form.Model.Bind(&data, &registry, grids);
  return form.View.exec() == QDialog::Accepted;
}

void Reload_Scl_Import(TGWSetupBaseData& data, T61850Manager& registry, TSclGrids* grids) {
  TFiec61850LoadFormInstance& form = GetFiec61850LoadForm();
  form.Model.Bind(&data, &registry, grids);
  form.Model.Reload();
  // Reload reports a change only when the import left something out, so the view is refreshed here
  // in either case.
  form.View.Refresh();
}

std::string Show_Ied_Pick_Dialog(TGWSetupBaseData& data, T61850Manager& registry, int device_index,
                                 TSclGrids* grids) {
  // Position DeviceCount() is already out of range; GetDevice would answer a template device
  // there.
  if (device_index < 0 || device_index >= data.DeviceCount()) return {};
  TF61850IEDPickInstance& pick = GetF61850IEDPick();
  pick.Model.Bind(&data, &registry, grids);
  pick.Model.SetDeviceIndex(device_index);
  pick.View.exec();
  return TF61850IEDPick::Cell_Text(*data.GetDevice(device_index));
}

bool Show_Brcb_Dialog(TGWSetupBaseData& data, int device_index) {
  // The range test comes first, so GetXmlFilter is asked of a real device.
  if (device_index < 0 || device_index >= data.DeviceCount() || !data.GetDevice(device_index)->GetXmlFilter())
    return false;
  TBRCBConfInstance& conf = GetBRCBConf();
  conf.Model.Bind(&data);
  conf.Model.SetDevice(device_index);
  conf.View.Refresh();
  if (conf.View.exec() != QDialog::Accepted) return false;
  conf.Model.Apply();
  return true;
}

}  // namespace setup
