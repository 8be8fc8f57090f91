#pragma once
// The step machine of a polling master thread (IEC 60870-5 master,
// Courier): start, send, receive, pause and go to the next controller,
// check that there is one. The threads keep their own steps; this loop
// keeps the order and the conditions between them the same for both.

#include <cstdint>

namespace conc {

class Channel_Thread;

// The numbers are kept as they were: the log names a step by its number.
enum class Poll_Step : int32_t {
  Start = 0,             // a short pause on the thread's event, then on
  Modem_Line = 1,        // a modem thread: incoming calls, dialling
  Send = 2,              // choose, build and send the request
  Receive = 3,           // receive and check the answer
  After_Exchange = 5,    // the pause after an exchange, the next controller
  Check_Controller = 6,  // a controller to poll: send to it, else wait
  No_Controller = 106,   // no controller to poll: the pass must not spin
};

constexpr int32_t Step_Number(Poll_Step step) { return static_cast<int32_t>(step); }

// What each thread does in the steps of the loop.
class Poll_Loop_Steps {
 public:
  virtual ~Poll_Loop_Steps() = default;
  // The step after the start pause.
  virtual Poll_Step Step_After_Start() { return Poll_Step::Send; }
  // False when the thread has no modem line (then the step is unknown).
  virtual bool Step_Modem_Line() { return false; }
  virtual void Step_Send() = 0;
  virtual void Step_Receive() = 0;
  virtual void Step_After_Exchange() = 0;
  // The pause while no controller is to be polled; false on a stop request.
  virtual bool Step_No_Controller() = 0;
  // A step number that names no step (the step starts over at Start).
  virtual void Step_Unknown(Poll_Step) {}
};

// Serves the step `served` (normally `step` itself) and leaves the next
// one in `step`. False when the thread is to end.
bool Serve_Poll_Step(Poll_Step served, Poll_Step& step, Channel_Thread& thread, Poll_Loop_Steps& steps);

}  // namespace conc
