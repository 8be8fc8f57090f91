#include "setup/front_end/controller_mailbox_link.h"

namespace setup {

namespace {
TControllerMailbox*& Installed() {
  static TControllerMailbox* mailbox = nullptr;
  return mailbox;
}
}  // namespace

void SetControllerMailbox(TControllerMailbox* mailbox) { Installed() = mailbox; }
TControllerMailbox* ControllerMailbox() { return Installed(); }

}  // namespace setup
