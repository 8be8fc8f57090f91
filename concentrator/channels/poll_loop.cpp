/*
 * Serves one step per call, so the calling thread keeps the loop and the step variable. A false
 * return comes only from the pauses at Start and No_Controller; the other steps return true.
 */
#include "concentrator/channels/poll_loop.h"

#include <chrono>

#include "concentrator/channels/channel_thread.h"

namespace conc {

bool Serve_Poll_Step(Poll_Step served, Poll_Step& step, Channel_Thread& thread, Poll_Loop_Steps& steps) {
  switch (served) {
    case Poll_Step::Start:
      if (!thread.Wait(std::chrono::milliseconds(100))) return false;
      step = steps.Step_After_Start();
      break;
    // Send, Receive and After_Exchange leave `step` as it is here; unless the called method moves
    // it on, the same step stays set.
    case Poll_Step::Send:
      steps.Step_Send();
      break;
    case Poll_Step::Receive:
      steps.Step_Receive();
      break;
    case Poll_Step::After_Exchange:
      steps.Step_After_Exchange();
      break;
    case Poll_Step::Check_Controller:
      step = thread.Current_Controller != 0 ? Poll_Step::Send : Poll_Step::No_Controller;
      break;
    case Poll_Step::No_Controller:
      if (!steps.Step_No_Controller()) return false;
      step = Poll_Step::After_Exchange;
      break;
    case Poll_Step::Modem_Line:
      if (steps.Step_Modem_Line()) break;
      [[fallthrough]];  // a thread without a modem line has no such step
    default:
      steps.Step_Unknown(served);
      step = Poll_Step::Start;
      break;
  }
  return true;
}

}  // namespace conc
