#pragma once
// What the thread set needs of every worker thread (channel, upper channel,
// board and dial-out threads), whatever its protocol. The owner creates the
// thread, asks it to terminate and joins it; no thread frees itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace conc {

// The thread classes, one per slot table.
enum class TThreadKind : uint8_t {
  Iec_Acq,      // comm_IEC_acq
  Meter_Acq,    // comm_Meter_acq
  Svx_Acq,      // comm_Svx_acq
  Cour_Acq,     // comm_COUR_acq
  Dnp_Acq,      // comm_DNP_acq
  Modb_Acq,     // comm_MODB_acq
  Opc_Acq,      // comm_OPC_acq
  Iec_Retr,     // comm_IEC_retr
  Svx_Retr,     // comm_Svx_retr
  Dial_Out,     // Comm_D_Out
  Mimic_Board,  // Comm_MBoard
  Num_Board,    // Comm_Board_N
};

const char* Thread_Kind_Name(TThreadKind kind);

class TWorkerThread {
 public:
  // Destroying a thread object joins it.
  virtual ~TWorkerThread() = default;
  // Asks the thread to leave its loop; returns at once. Every wait inside
  // the thread wakes up on this request.
  virtual void Terminate() = 0;
  // The orderly stop of a thread that passes events on to a control
  // centre, once acquisition has ended: it hands over what is queued and
  // ends by itself, by `by` at the latest, keeping what it could not
  // deliver for the next start. Returns at once. Other threads simply
  // terminate.
  virtual void Deliver_And_Terminate(std::chrono::steady_clock::time_point /*by*/) { Terminate(); }
  // The thread's run has ended (its port is closed).
  virtual bool Finished() const = 0;
  // Waits for the end of the run.
  virtual void Join() = 0;
  // Requests of the main cycle to the acquisition threads: a general
  // interrogation and a clock synchronisation of one controller 1..32.
  // Threads without such requests ignore them.
  virtual void Set_Gi_Due(int /*controller*/) {}
  virtual void Set_Clock_Request(int /*controller*/) {}
};

// Creates and starts the thread of a kind for a channel, upper channel,
// dial-out slot or board number; `modem` is the IEC master's dial-up
// argument. Returns nullptr when this build has no thread class of that
// kind yet.
using TThreadFactory = std::function<std::unique_ptr<TWorkerThread>(TThreadKind kind, uint8_t index, bool modem)>;

}  // namespace conc
