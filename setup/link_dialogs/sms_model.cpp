/*
 * Copies a port's SMS record into editable fields on show and back on OK, after which the port is
 * released. SetPort has to come before FormShow; without a port the panel is disabled and nothing
 * is stored.
 */
#include "setup/link_dialogs/sms_model.h"

#include "setup/model/int_text.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {

void TForm_SMS::FormShow() {
  PanelEnabled = port_ != nullptr;
  if (port_ == nullptr) return;
  Phone = port_->Sms.PhoneNumber;
  MaxCount = std::to_string(port_->Sms.MaxSMSCount);
  AllowReboot = port_->Sms.AllowReboot != 0;
  AllowCommands = port_->Sms.AllowCommands != 0;
}

void TForm_SMS::MaxCountChanged(const std::string& text) { MaxCount = std::to_string(StrToIntDef(text, 0)); }

void TForm_SMS::OkClick() {
  if (PanelEnabled && port_ != nullptr) {
    port_->Sms.PhoneNumber = Phone;
    port_->Sms.MaxSMSCount = StrToIntDef(MaxCount, 0);
    port_->Sms.AllowReboot = AllowReboot ? 1 : 0;
    port_->Sms.AllowCommands = AllowCommands ? 1 : 0;
    // No object may be sent to the SMS port.
    if (ForbidThisPort && host_.SetupData != nullptr)
      host_.SetupData->AddForbiddenPortsToAll(std::to_string(port_->Number + 1));
  }
  host_.Changed();
  FormClose();
}

}  // namespace setup
