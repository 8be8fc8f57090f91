#pragma once
// What the configurator asks of the concentrator in the same program: its
// reset request for a controller is stored through the concentrator's
// controller search, on IEC 60870-5-101 serial and IEC 101/104 TCP
// channels only; its reads and writes of a device's configuration go
// through the controller mailbox of the channel holding the controller.

#include "setup/front_end/controller_mailbox_link.h"

namespace conc {

// The concentrator's controller mailbox as the configurator sees it.
class Concentrator_Mailbox final : public setup::TControllerMailbox {
 public:
  bool Post_Read(int16_t controller, uint8_t mode) override;
  bool Post_Write(int16_t controller, std::span<const uint16_t> words, uint8_t data_type) override;
  setup::TMailboxReport State(int16_t controller) override;
  void Reset(int16_t controller) override;
  void Cancel(int16_t controller) override;
  void Extend_Timeout(int16_t controller) override;
  int Read_Capacity() const override;
  // One more second of mailbox time-out on every channel in use that
  // holds the controller.
  static void Extend_Timeout_Of(int16_t controller);
};

// Called once at start-up, before the configurator can run.
void Install_Configurator_Hooks();

}  // namespace conc
