#pragma once
// The worker threads of the concentrator in their slot tables: one per
// in-use lower channel by protocol, one per in-use upper channel, the
// dial-out line and the two display boards. Created from the loaded tables,
// stopped all together, and joined by this owner before anything they use
// is reloaded or freed.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/worker_thread.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/shared_value.h"

namespace conc {

struct TThreadSlot {
  std::unique_ptr<TWorkerThread> Thread;
  // IEC master: re-initialisation request set when the channel's GPRS
  // modem registers.
  Shared<uint8_t> Reinit_Request;
  // IEC retransmission: the bound IEC 104 server client, 0xFFFF for none.
  Shared<uint16_t> Client_Index_104{0xFFFF};

  // This build has no thread class for the slot's kind: no thread is
  // awaited there.
  bool Unserved = false;

  // The running flag: a thread was created and its run has not ended.
  bool Running() const { return Thread && !Thread->Finished(); }
};

using TChannelSlots = std::array<TThreadSlot, Max_Channels + 1>;         // 1..100
using TUpperChannelSlots = std::array<TThreadSlot, Max_Upper_Channels + 1>;  // 1..20

class TThreadSet {
 public:
  explicit TThreadSet(TThreadFactory factory) : factory_(std::move(factory)) {}
  // Stops and joins whatever still runs.
  ~TThreadSet();
  TThreadSet(const TThreadSet&) = delete;
  TThreadSet& operator=(const TThreadSet&) = delete;

  TChannelSlots Iec_Acq_Threads, Meter_Acq_Threads, Svx_Acq_Threads, Cour_Acq_Threads, Dnp_Acq_Threads,
      Modb_Acq_Threads, Opc_Acq_Threads;
  TUpperChannelSlots Iec_Retr_Threads, Svx_Retr_Threads;
  TThreadSlot Dial_Out_Thread, Mimic_Board_Thread, Num_Board_Thread;

  // Set by Terminate_All_Threads, cleared by CreateCommThreads; while set
  // the main cycle and the supervision skip their work.
  bool Threads_Stopped = false;

  // Creates the thread set from Channels, Upper_Channels, Dial_Out_Port and
  // Board_Ports; `board_mode` allows the board threads. Threads of an
  // earlier set must have been joined (Join_All).
  void CreateCommThreads(bool board_mode);
  // The IEC thread of one channel again, after it ended on failed connects.
  void Recreate_IEC_Thread(int channel);
  // Asks every running thread to end, without waiting.
  void Terminate_All_Threads(bool board_mode);
  // The orderly stop's first step: asks every thread but the upper
  // channels' to end (acquisition, the dial-out line, the boards), so that
  // nothing new is queued for the control centres, without waiting.
  void Terminate_Acquisition(bool board_mode);
  // Its second, once acquisition has ended: the upper channels deliver
  // what is queued for their control centres and end by `by`, keeping
  // what they could not deliver (Deliver_And_Terminate); returns at once.
  void Deliver_And_Terminate_Upper(std::chrono::steady_clock::time_point by);
  // Any thread whose run has not ended.
  bool Any_Running() const;
  // Any thread but the upper channels' whose run has not ended.
  bool Any_Acquisition_Running() const;
  // Any IEC upper channel's thread whose run has not ended.
  bool Any_Iec_Upper_Running() const;
  // The threads whose run has not ended, by class and number
  // ("comm_IEC_acq 3, comm_IEC_retr 1"); empty when none.
  std::string Running_Names() const;
  // Joins every thread and releases the thread objects. Only after this
  // may the tables the threads read be reloaded or freed.
  void Join_All();

  // The slot table of a channel thread kind.
  TChannelSlots& Channel_Slots(TThreadKind kind);
  const TChannelSlots& Channel_Slots(TThreadKind kind) const;
  // Whether any acquisition slot of the channel runs.
  bool Channel_Thread_Running(int channel) const;
  // Every in-use upper channel of an IEC (1, 121) or Sarvo (2) protocol has
  // its retransmission thread running, and every in-use lower channel of a
  // protocol with an acquisition thread has that thread running. The
  // operator windows build their grids only then. A thread kind this build
  // has no class for is not waited for: it would keep the grids empty.
  bool All_Threads_Running() const;

 private:
  bool Create(TThreadSlot& slot, TThreadKind kind, uint8_t index, bool modem);

  TThreadFactory factory_;
};

// The thread kind that serves a lower channel protocol, if any.
bool Acquisition_Kind(TChannelProtocol protocol, TThreadKind& kind);

}  // namespace conc
