/*
 * Passes the configurator's requests on to the concentrator: once Install_Configurator_Hooks has
 * registered the reset handler and one mailbox object, calls on that object go by controller
 * number to the mailbox functions. Concentrator_Mailbox adds no fields of its own; only the
 * time-out extension works on the channel records directly.
 */
#include "app/configurator_hooks.h"

#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/image/controller_commands.h"
#include "setup/front_end/controller_mailbox_link.h"
#include "setup/model/controller_reset.h"

namespace conc {

void Concentrator_Mailbox::Extend_Timeout_Of(int16_t controller) {
  for (int n = 1; n <= Max_Channels; ++n) {
    TChannelRec& ch = Channels[n];
    if (!ch.In_Use) continue;
    for (int k = 1; k <= Max_Controllers; ++k) {
      if (!ch.Controllers[k].In_Use || ch.Controllers[k].Number != controller) continue;
      // The channel's thread counts this down at the same time: one atomic
      // step, never past the top (a wrap would end the transfer) and never
      // from 0 (a time-out that ran out has ended its transfer).
      uint16_t t = ch.Mailbox_Timeout.load();
      while (t > 0 && t < 0xFFFF && !ch.Mailbox_Timeout.compare_exchange(t, static_cast<uint16_t>(t + 1))) {
      }
      // The time-out belongs to the channel, so one match adds one second; a further match here
      // would add another. The search still goes on to the next channel.
      break;
    }
  }
}

bool Concentrator_Mailbox::Post_Read(int16_t controller, uint8_t mode) { return Post_Controller_Read(controller, mode); }

bool Concentrator_Mailbox::Post_Write(int16_t controller, std::span<const uint16_t> words, uint8_t data_type) {
  return Post_Controller_Write(controller, words, data_type);
}

setup::TMailboxReport Concentrator_Mailbox::State(int16_t controller) {
  Mailbox_Status s = Get_Controller_Mailbox_State(controller);
  setup::TMailboxReport r;
  r.State = s.Result;
  r.Transferred = s.Count;
  r.Total = s.Length;
  // Without a buffer, Data keeps its initial value while the result and counts are still reported.
  if (s.Has_Buffer) r.Data = std::move(s.Buffer);
  return r;
}

void Concentrator_Mailbox::Reset(int16_t controller) { Reset_Controller_Mailbox(controller); }
void Concentrator_Mailbox::Cancel(int16_t controller) { Cancel_Controller_Mailbox(controller); }
void Concentrator_Mailbox::Extend_Timeout(int16_t controller) { Extend_Timeout_Of(controller); }
int Concentrator_Mailbox::Read_Capacity() const { return Setup_Read_Words; }

void Install_Configurator_Hooks() {
  // Any outcome other than Stored reaches the configurator as false.
  setup::SetControllerResetHandler([](uint8_t code, int32_t number) {
    return Queue_Controller_Reset(number, code, Configurator_Reset_Protocols) == TResetOutcome::Stored;
  });
  // Static, because the configurator is given its address and uses it after this function returns.
  static Concentrator_Mailbox mailbox;
  setup::SetControllerMailbox(&mailbox);
}

}  // namespace conc
