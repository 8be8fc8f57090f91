/*
 * Starts, watches and stops the worker threads through slots: tables indexed by channel number,
 * plus single slots for the dial-out line and the boards. CreateCommThreads reads the channel and
 * port tables, switches off channels that lose a shared modem port or have no controller in use,
 * and has Create fill the remaining slots from the factory. Stopping has two halves: the
 * terminating methods only ask, the Running queries show who has ended, and Join_All waits and
 * frees the objects. Threads_Stopped is raised by every stop request and lowered again by
 * CreateCommThreads, which keeps Recreate_IEC_Thread from starting anything in between.
 */
#include "app/thread_set.h"

#include <string>
#include <utility>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/settings/log_files.h"

namespace conc {

// These names go into the log and into Running_Names. The final "?" is reached only for a value
// outside the enumeration.
const char* Thread_Kind_Name(TThreadKind kind) {
  switch (kind) {
    case TThreadKind::Iec_Acq: return "comm_IEC_acq";
    case TThreadKind::Meter_Acq: return "comm_Meter_acq";
    case TThreadKind::Svx_Acq: return "comm_Svx_acq";
    case TThreadKind::Cour_Acq: return "comm_COUR_acq";
    case TThreadKind::Dnp_Acq: return "comm_DNP_acq";
    case TThreadKind::Modb_Acq: return "comm_MODB_acq";
    case TThreadKind::Opc_Acq: return "comm_OPC_acq";
    case TThreadKind::Iec_Retr: return "comm_IEC_retr";
    case TThreadKind::Svx_Retr: return "comm_Svx_retr";
    case TThreadKind::Dial_Out: return "Comm_D_Out";
    case TThreadKind::Mimic_Board: return "Comm_MBoard";
    case TThreadKind::Num_Board: return "Comm_Board_N";
  }
  return "?";
}

// Decides which slot table a lower channel belongs to. On false, `kind` is left as it was, so
// callers must test the result before using it.
bool Acquisition_Kind(TChannelProtocol protocol, TThreadKind& kind) {
  switch (Code(protocol)) {
    case 1: case 100: case 11: case 12: case 14: case 121: case 122: kind = TThreadKind::Iec_Acq; return true;
    case 61: case 62: case 63: kind = TThreadKind::Meter_Acq; return true;
    case 2: kind = TThreadKind::Svx_Acq; return true;
    case 3: kind = TThreadKind::Cour_Acq; return true;
    case 4: kind = TThreadKind::Dnp_Acq; return true;
    case 5: case 151: case 152: kind = TThreadKind::Modb_Acq; return true;
    case 6: kind = TThreadKind::Opc_Acq; return true;
    default: return false;
  }
}

namespace {

// Dial-up IEC master: a phone number and controller 1 not an IEC 104 device.
bool Dial_Up(const TChannelRec& ch) { return !ch.Phone.empty() && !Is_104(ch.Controllers[1]); }

// Tells whether a channel competes for a COM port's modem. Codes outside the network list, such as
// 1 or 61, qualify when the channel is in use, has a phone number and its controller 1 is not an
// IEC 104 device.
bool Shares_Modem_Port(const TChannelRec& ch) {
  switch (Code(ch.Protocol)) {
    // Network channels: their Phone and Port are an address and a TCP
    // port, never a modem.
    case 11: case 12: case 14: case 62: case 63: case 121: case 122: case 151: case 152: return false;
    default: return ch.In_Use && Dial_Up(ch);
  }
}

// Controllers are numbered from 1. The second bound keeps a Controller_Count larger than the table
// from reading past its end.
bool Has_Controller_In_Use(const TChannelRec& ch) {
  for (int k = 1; k <= ch.Controller_Count && k <= Max_Controllers; ++k)
    if (ch.Controllers[static_cast<size_t>(k)].In_Use) return true;
  return false;
}

// Only asks the threads to end; waiting for them is left to Join_All. Empty slots and finished
// threads are passed over by Running.
template <class Slots>
void Terminate(Slots& slots) {
  for (auto& slot : slots)
    if (slot.Running()) slot.Thread->Terminate();
}

// The slot table of a kind, of a set or a const set alike (no const_cast
// in a folder that may include the image).
template <class Set>
auto& Slots_Of_Kind(Set& set, TThreadKind kind) {
  // Only acquisition kinds belong here. Any other kind falls through to the IEC acquisition table,
  // so the upper, dial-out and board slots must be addressed directly.
  switch (kind) {
    case TThreadKind::Meter_Acq: return set.Meter_Acq_Threads;
    case TThreadKind::Svx_Acq: return set.Svx_Acq_Threads;
    case TThreadKind::Cour_Acq: return set.Cour_Acq_Threads;
    case TThreadKind::Dnp_Acq: return set.Dnp_Acq_Threads;
    case TThreadKind::Modb_Acq: return set.Modb_Acq_Threads;
    case TThreadKind::Opc_Acq: return set.Opc_Acq_Threads;
    default: return set.Iec_Acq_Threads;
  }
}

template <class Slots>
bool Any(const Slots& slots) {
  for (const auto& slot : slots)
    if (slot.Running()) return true;
  return false;
}

}  // namespace

// The request must come before the join, or Join_All would wait for threads that were never told
// to end. Passing true includes the boards, whichever mode the set was created in.
TThreadSet::~TThreadSet() {
  Terminate_All_Threads(true);
  Join_All();
}

TChannelSlots& TThreadSet::Channel_Slots(TThreadKind kind) { return Slots_Of_Kind(*this, kind); }

const TChannelSlots& TThreadSet::Channel_Slots(TThreadKind kind) const { return Slots_Of_Kind(*this, kind); }

// Resets the slot first, so the old thread object is gone before the factory builds its successor;
// the old run must therefore have been joined already. An empty factory or a null result marks the
// slot Unserved, which All_Threads_Running accepts in place of a running thread.
bool TThreadSet::Create(TThreadSlot& slot, TThreadKind kind, uint8_t index, bool modem) {
  slot.Thread.reset();
  slot.Thread = factory_ ? factory_(kind, index, modem) : nullptr;
  slot.Unserved = !slot.Thread;
  if (!slot.Thread) {
    const bool upper = kind == TThreadKind::Iec_Retr || kind == TThreadKind::Svx_Retr;
    const bool line =
        kind == TThreadKind::Dial_Out || kind == TThreadKind::Mimic_Board || kind == TThreadKind::Num_Board;
    WriteLog(std::string("No thread class in this build: ") + Thread_Kind_Name(kind) + ", " +
             (line ? std::string("not started") :
                     (upper ? "upper channel " : "channel ") + std::to_string(index) + " is not served"));
    return false;
  }
  return true;
}

// Works in two passes over the lower channels. The first settles who owns each shared modem port
// by clearing In_Use, and must be complete before the second creates threads, or a channel dropped
// later would already have one. Both passes write to the channel table itself, so supervision and
// All_Threads_Running also skip the dropped channels.
void TThreadSet::CreateCommThreads(bool board_mode) {
  Threads_Stopped = false;

  // Several dial-up channels on one COM port share the last one's thread.
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!Shares_Modem_Port(ch)) continue;
    ch.Modem_Channel = 1;
    for (int e = 1; e < c; ++e) {
      TChannelRec& earlier = Channels[static_cast<size_t>(e)];
      // With dial-up channels 3, 7 and 9 on port 2, channel 7 switches off 3, then channel 9
      // switches off 7, and only 9 gets a thread. All three end up marked as Modem_Channel.
      if (earlier.Port == ch.Port && earlier.In_Use) {
        earlier.In_Use = 0;
        earlier.Modem_Channel = 1;
      }
    }
  }

  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    // Covers a count of zero as well as controllers that are all out of use. Clearing In_Use keeps
    // All_Threads_Running from waiting for a thread that is never created.
    if (!ch.In_Use || ch.Controller_Count == 0 || !Has_Controller_In_Use(ch)) {
      ch.In_Use = 0;
      continue;
    }
    TThreadKind kind{};
    if (!Acquisition_Kind(ch.Protocol, kind)) continue;  // no thread; the channel stays in use
    // A dial-up meter is dialled by its port's modem thread like an IEC
    // station, or it would never be called at all.
    const bool modem =
        ((kind == TThreadKind::Iec_Acq &&
          (ch.Protocol == TChannelProtocol::Iec || ch.Protocol == TChannelProtocol::Iec_Bal_D)) ||
         (kind == TThreadKind::Meter_Acq && ch.Protocol == TChannelProtocol::Meter_62056_21)) &&
        Dial_Up(ch);
    // The channel number is both the slot index and the number given to the thread, so slot 0
    // stays empty.
    Create(Channel_Slots(kind)[static_cast<size_t>(c)], kind, static_cast<uint8_t>(c), modem);
  }

  if (Dial_Out_Port.In_Use) Create(Dial_Out_Thread, TThreadKind::Dial_Out, 1, false);

  for (int u = 1; u <= Max_Upper_Channels; ++u) {
    const TUpperChannelRec& up = Upper_Channels[static_cast<size_t>(u)];
    if (!up.In_Use) continue;
    // Upper channels of any other protocol get no thread, and All_Threads_Running uses the same
    // codes; the two must be changed together.
    const uint8_t p = Code(up.Protocol);
    if (p == 1 || p == 121)
      Create(Iec_Retr_Threads[static_cast<size_t>(u)], TThreadKind::Iec_Retr, static_cast<uint8_t>(u), false);
    else if (p == 2)
      Create(Svx_Retr_Threads[static_cast<size_t>(u)], TThreadKind::Svx_Retr, static_cast<uint8_t>(u), false);
  }

  if (board_mode) {
    if (Board_Ports[1].In_Use) Create(Mimic_Board_Thread, TThreadKind::Mimic_Board, 1, false);
    if (Board_Ports[2].In_Use) Create(Num_Board_Thread, TThreadKind::Num_Board, 2, false);
  }
  WriteLog("* All threads started");
}

// Replaces the ended IEC thread of one channel while the rest of the set keeps running.
// Thread_Supervision calls it when Recreate_Request is set and no acquisition thread of the
// channel runs.
void TThreadSet::Recreate_IEC_Thread(int c) {
  if (Threads_Stopped || c < 1 || c > Max_Channels) return;
  TChannelRec& ch = Channels[static_cast<size_t>(c)];
  WriteLog("IEC master thread of " + Channel_Name(ch) + " to be created anew after its connections failed");
  TThreadSlot& slot = Iec_Acq_Threads[static_cast<size_t>(c)];
  // Fewer than 26 connection attempts are not enough: 25 returns here and 26 goes on. Returning
  // leaves Recreate_Request set, so supervision asks again on a later pass.
  if (!ch.In_Use || slot.Running() || ch.Connect_Attempts < 26) return;
  ch.Recreate_Request = 0;
  // The request and the counter are reset before the new thread exists, so nothing it records in
  // them is overwritten.
  ch.Connect_Attempts = 0;
  if (slot.Thread) slot.Thread->Join();  // the ended thread is joined by its owner before it is replaced
  // Applies the same modem rule as CreateCommThreads, so a dial-up station comes back as a modem
  // thread.
  Create(slot, TThreadKind::Iec_Acq, static_cast<uint8_t>(c), Dial_Up(ch) && (ch.Protocol == TChannelProtocol::Iec ||
                                                                               ch.Protocol == TChannelProtocol::Iec_Bal_D));
}

// Raises Threads_Stopped before any request goes out, so supervision does not recreate a thread
// that has just been told to end.
void TThreadSet::Terminate_All_Threads(bool board_mode) {
  Threads_Stopped = true;
  Terminate(Svx_Retr_Threads);
  Terminate(Iec_Retr_Threads);
  Terminate_Acquisition(board_mode);
}

// Leaves the upper channels running, although Threads_Stopped is already set. With board_mode
// false the boards are not asked to end, yet Any_Acquisition_Running still counts them, so pass
// the mode the set was created with.
void TThreadSet::Terminate_Acquisition(bool board_mode) {
  Threads_Stopped = true;
  for (TChannelSlots* slots : {&Iec_Acq_Threads, &Svx_Acq_Threads, &Dnp_Acq_Threads, &Modb_Acq_Threads,
                               &Cour_Acq_Threads, &Meter_Acq_Threads, &Opc_Acq_Threads})
    Terminate(*slots);
  if (Dial_Out_Thread.Running()) Dial_Out_Thread.Thread->Terminate();
  if (board_mode) {
    if (Mimic_Board_Thread.Running()) Mimic_Board_Thread.Thread->Terminate();
    if (Num_Board_Thread.Running()) Num_Board_Thread.Thread->Terminate();
  }
}

void TThreadSet::Deliver_And_Terminate_Upper(std::chrono::steady_clock::time_point by) {
  Threads_Stopped = true;
  // The Sarvo slave answers its master's polls from rings that are saved
  // with the events file: it ends at once.
  Terminate(Svx_Retr_Threads);
  // Every thread gets the same absolute time, so the deliveries share one deadline and their waits
  // do not add up.
  for (auto& slot : Iec_Retr_Threads)
    if (slot.Running()) slot.Thread->Deliver_And_Terminate(by);
}

bool TThreadSet::Any_Running() const {
  return Any(Svx_Retr_Threads) || Any(Iec_Retr_Threads) || Any_Acquisition_Running();
}

// Includes the dial-out line and the boards, matching what Terminate_Acquisition stops when
// board_mode is true.
bool TThreadSet::Any_Acquisition_Running() const {
  for (const TChannelSlots* slots : {&Iec_Acq_Threads, &Svx_Acq_Threads, &Dnp_Acq_Threads, &Modb_Acq_Threads,
                                     &Cour_Acq_Threads, &Opc_Acq_Threads, &Meter_Acq_Threads})
    if (Any(*slots)) return true;
  return Mimic_Board_Thread.Running() || Num_Board_Thread.Running() || Dial_Out_Thread.Running();
}

bool TThreadSet::Any_Iec_Upper_Running() const { return Any(Iec_Retr_Threads); }

std::string TThreadSet::Running_Names() const {
  std::string names;
  // A number of 0 means the name stands alone. With IEC channel 3, the dial-out line and the mimic
  // board running, the result is "comm_IEC_acq 3, Comm_D_Out 1, Comm_MBoard".
  const auto add = [&names](const TThreadSlot& slot, TThreadKind kind, size_t number) {
    if (!slot.Running()) return;
    names += (names.empty() ? "" : ", ") + std::string(Thread_Kind_Name(kind));
    if (number != 0) names += " " + std::to_string(number);
  };
  for (const TThreadKind kind : {TThreadKind::Iec_Acq, TThreadKind::Meter_Acq, TThreadKind::Svx_Acq, TThreadKind::Cour_Acq,
                                 TThreadKind::Dnp_Acq, TThreadKind::Modb_Acq, TThreadKind::Opc_Acq}) {
    const TChannelSlots& slots = Channel_Slots(kind);
    for (size_t c = 1; c < slots.size(); ++c) add(slots[c], kind, c);
  }
  for (size_t u = 1; u < Iec_Retr_Threads.size(); ++u) add(Iec_Retr_Threads[u], TThreadKind::Iec_Retr, u);
  for (size_t u = 1; u < Svx_Retr_Threads.size(); ++u) add(Svx_Retr_Threads[u], TThreadKind::Svx_Retr, u);
  add(Dial_Out_Thread, TThreadKind::Dial_Out, 1);
  add(Mimic_Board_Thread, TThreadKind::Mimic_Board, 0);
  add(Num_Board_Thread, TThreadKind::Num_Board, 0);
  return names;
}

// Looks through all seven acquisition tables without consulting the channel's protocol. The number
// is used as an index without a check, so it must lie between 0 and Max_Channels.
bool TThreadSet::Channel_Thread_Running(int c) const {
  const auto i = static_cast<size_t>(c);
  for (const TChannelSlots* slots : {&Iec_Acq_Threads, &Dnp_Acq_Threads, &Modb_Acq_Threads, &Cour_Acq_Threads,
                                     &Svx_Acq_Threads, &Meter_Acq_Threads, &Opc_Acq_Threads})
    if ((*slots)[i].Running()) return true;
  return false;
}

// Compares the tables with the slots: each in-use channel whose protocol calls for a thread must
// have one running or be marked Unserved. The dial-out line and the boards are not considered, and
// a stopped set gives false at once.
bool TThreadSet::All_Threads_Running() const {
  if (Threads_Stopped) return false;
  const auto running = [](const TThreadSlot& slot) { return slot.Unserved || slot.Running(); };
  for (int u = 1; u <= Max_Upper_Channels; ++u) {
    const auto i = static_cast<size_t>(u);
    const TUpperChannelRec& up = Upper_Channels[i];
    if (!up.In_Use) continue;
    const uint8_t p = Code(up.Protocol);
    if ((p == 1 || p == 121) && !running(Iec_Retr_Threads[i])) return false;
    if (p == 2 && !running(Svx_Retr_Threads[i])) return false;
  }
  for (int c = 1; c <= Max_Channels; ++c) {
    const auto i = static_cast<size_t>(c);
    const TChannelRec& ch = Channels[i];
    TThreadKind kind{};
    if (!ch.In_Use || !Acquisition_Kind(ch.Protocol, kind)) continue;
    if (!running(Channel_Slots(kind)[i])) return false;
  }
  return true;
}

// Blocks until each thread has ended, so every running one must have been asked to end first. Each
// object is released only after its join, and Unserved is cleared so that the slots carry no mark
// over into the next CreateCommThreads.
void TThreadSet::Join_All() {
  auto join = [](TThreadSlot& slot) {
    slot.Unserved = false;
    if (slot.Thread) {
      slot.Thread->Join();
      slot.Thread.reset();
    }
  };
  for (TChannelSlots* slots : {&Iec_Acq_Threads, &Meter_Acq_Threads, &Svx_Acq_Threads, &Cour_Acq_Threads,
                               &Dnp_Acq_Threads, &Modb_Acq_Threads, &Opc_Acq_Threads})
    for (auto& slot : *slots) join(slot);
  for (TUpperChannelSlots* slots : {&Iec_Retr_Threads, &Svx_Retr_Threads})
    for (auto& slot : *slots) join(slot);
  join(Dial_Out_Thread);
  join(Mimic_Board_Thread);
  join(Num_Board_Thread);
}

}  // namespace conc
