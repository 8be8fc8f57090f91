/*
 * Carries QB1 registers between the window and the channel through a staging buffer, as a small
 * state machine of Idle, Reading and Writing. A start checks the number box, posts the transfer
 * and only then leaves Idle. From there the one-second timer and the channel's hand-overs move it
 * on, and both may complete a write step through Check_Write_Step. End returns it to Idle before
 * it reports, so a handler of Finished may start the next operation at once. The staging buffer is
 * shared with the channel, so the transfer mutex guards it.
 */
#include "legacy/qb1/qb1_transfer.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "legacy/devices/legacy_messages.h"
#include "platform/number_text.h"

namespace legacy {

using conc::Legacy_Post_Result;
using conc::Legacy_Transfer_Kind;
using conc::Legacy_Transfers;
using platform::TextOutcome;

// Translates an absolute register number into the staged words. With First 60 and 14 words,
// register 73 gives the last word and 74 gives 0, as does a register below First.
uint16_t Qb1_Staging::GetRegister(int32_t index) {
  const int32_t k = index - First;
  return k >= 0 && k < static_cast<int32_t>(Words.size()) ? Words[static_cast<size_t>(k)] : uint16_t{0};
}

// Only the bits set in the mask change: 0x1234 with value 0xABCD and mask 0x00FF becomes 0x12CD. A
// register outside the staged area's limits is counted in Dropped and not stored.
void Qb1_Staging::SetRegister(int32_t index, uint16_t value, uint16_t mask) {
  const int32_t k = index - First;
  if (k < 0 || index >= QB1_Register_Bound) {
    ++Dropped;
    return;
  }
  // Words grow on demand, and registers skipped on the way read as 0.
  if (k >= static_cast<int32_t>(Words.size())) Words.resize(static_cast<size_t>(k) + 1, 0);
  uint16_t& w = Words[static_cast<size_t>(k)];
  w = static_cast<uint16_t>((w & ~mask) | (value & mask));
}

// "_12_" gives 12 and "____" gives nullopt. Characters after the fourth are ignored, and the range
// check precedes the narrowing cast.
std::optional<int16_t> Qb1_Number_From_Box(std::string_view box) {
  std::string text;
  for (char c : box.substr(0, 4))
    if (c != '_') text += c;
  if (text.empty()) return std::nullopt;
  const std::optional<int32_t> n = platform::Parse_Int32(text, {.leading_blanks = true});
  if (!n || *n < -32768 || *n > 32767) return std::nullopt;
  return static_cast<int16_t>(*n);
}

// The layout is tested on a probe with the same device count. The image is cleared only after both
// checks have passed, so a refusal leaves it whole.
TextOutcome Apply_Qb1_Read(TQB1_class& image, std::vector<uint16_t> registers) {
  if (registers.size() > static_cast<size_t>(QB1_Register_Bound)) return TextOutcome::Refused("ERROR 002");
  TQB1_class probe(image.Device_Count());
  probe.Registers = registers;
  if (!probe.Check_Layout()) return TextOutcome::Refused("ERROR 002");
  image.Clear();
  image.Registers = std::move(registers);
  return {};
}

Qb1_Transfer::Qb1_Transfer(Events events) : events_(std::move(events)) {}

// Withdraw comes before the lock because End locks the same mutex itself.
Qb1_Transfer::~Qb1_Transfer() {
  Withdraw();
  conc::Legacy_Transfer& lt = Legacy_Transfers();
  std::lock_guard lock(lt.Mutex);
  // Another owner's table may be installed by now, so only this staging is taken out.
  if (lt.Tables.Qb1 == &staging_) lt.Tables.Qb1 = nullptr;
  // The channel threads are gone by now; nothing calls this transfer again.
  lt.Views.Sync_Qb1_Config = nullptr;
  lt.Views.Sync_Qb1_Progress = nullptr;
  lt.Views.Sync_Qb1_Hide_Progress = nullptr;
  lt.Views.Sync_Qb1_Write_Ended = nullptr;
}

// The lambdas hold `this`, which is why the destructor empties them again.
void Qb1_Transfer::Install_Channel_Views() {
  std::lock_guard lock(Legacy_Transfers().Mutex);
  conc::Legacy_Transfer_Views& v = Legacy_Transfers().Views;
  v.Sync_Qb1_Config = [this] { Sync_Qb1_Config(); };
  v.Sync_Qb1_Progress = [this](int percent) { Sync_Qb1_Progress(percent); };
  v.Sync_Qb1_Hide_Progress = [this] { Sync_Qb1_Hide_Progress(); };
  v.Sync_Qb1_Write_Ended = [this] { Sync_Qb1_Write_Ended(); };
}

// The bar returns to 0 both when it is shown and when it is hidden.
void Qb1_Transfer::Show_Progress(bool visible) {
  if (events_.Progress) events_.Progress(0);
  if (events_.Progress_Visible) events_.Progress_Visible(visible);
}

// Posts one read or the current write step. It leaves state_ to the callers, so a write stays
// Writing while it goes from step to step.
TextOutcome Qb1_Transfer::Post(int16_t number, bool read) {
  conc::Legacy_Transfer& lt = Legacy_Transfers();
  const conc::Legacy_Post post =
      conc::Post_Legacy_Transfer(Legacy_Transfer_Kind::Qb1, number, read, [&](conc::Legacy_Transfer_Tables& t) {
        staging_.Dropped = 0;
        if (read) {
          staging_.First = 0;
          staging_.Words.clear();
        } else {
          const Step_Words& s = steps_[step_];
          staging_.First = s.Range.First;
          staging_.Words = s.Words;
          t.QB1_First_Register = s.Range.First;
          // Both ends count: registers 3 to 73 make 71.
          t.QB1_Register_Count = s.Range.Last - s.Range.First + 1;
          lt.QB1_Write_Pending = 1;
        }
        t.Qb1 = &staging_;
        lt.QB1_Transfer_Active = 1;
      });
  switch (post.Result) {
    case Legacy_Post_Result::Posted:
      channel_ = post.Channel;
      slot_ = post.Slot;
      // Each step restarts both counters, so the abandon limit applies to a step and not to the
      // whole write.
      ticks_ = 0;
      unconfirmed_ticks_ = 0;
      Show_Progress(true);
      return TextOutcome::Accepted();
    case Legacy_Post_Result::Busy:
      return TextOutcome::Refused(Qb1_Busy_Text);
    case Legacy_Post_Result::No_Controller:
      return TextOutcome::Refused("Control nr." + std::to_string(number) + " not found");
  }
  return TextOutcome::Refused(Qb1_Busy_Text);
}

TextOutcome Qb1_Transfer::Start_QB1_Read(std::string_view box) {
  if (Active()) return TextOutcome::Refused(Qb1_Busy_Text);
  const std::optional<int16_t> number = Qb1_Number_From_Box(box);
  if (!number) return TextOutcome::Refused(Legacy_Message(275));
  TextOutcome posted = Post(*number, true);
  if (posted) {
    number_ = *number;
    state_ = State::Reading;
  }
  return posted;
}

// Copies the ranges, clipped to the image's bounds, and posts the first one; Check_Write_Step
// posts the rest. When no range is left it accepts without posting, and Finished is not called.
TextOutcome Qb1_Transfer::Start_QB1_Write(std::string_view box, const std::vector<Qb1_Range>& steps,
                                          const TQB1_class& image) {
  if (Active()) return TextOutcome::Refused(Qb1_Busy_Text);
  const std::optional<int16_t> number = Qb1_Number_From_Box(box);
  if (!number) return TextOutcome::Refused(Legacy_Message(275));
  steps_.clear();
  for (const Qb1_Range& r : steps) {
    const int32_t first = std::max<int32_t>(r.First, 0);
    const int32_t last = std::min<int32_t>(r.Last, QB1_Register_Bound - 1);
    if (last < first) continue;
    Step_Words s{{first, last}, {}};
    s.Words.reserve(static_cast<size_t>(last - first + 1));
    for (int32_t k = first; k <= last; ++k) s.Words.push_back(image.PeekRegister(k));
    steps_.push_back(std::move(s));
  }
  if (steps_.empty()) return TextOutcome::Accepted();
  number_ = *number;
  step_ = 0;
  TextOutcome posted = Post(number_, false);
  if (posted)
    state_ = State::Writing;
  else
    steps_.clear();
  return posted;
}

// Remembers the direction before state_ is reset, since the report needs it. Finished must stay
// last: the window's handler asks Active() and would do nothing if the state were still Writing.
void Qb1_Transfer::End(bool finished, const std::string& error) {
  const bool read = state_ == State::Reading;
  conc::Legacy_Transfer& lt = Legacy_Transfers();
  {
    std::lock_guard lock(lt.Mutex);
    if (lt.Tables.Qb1 == &staging_) lt.Tables.Qb1 = nullptr;
  }
  // The abandon belongs to this transfer: the flags go down with it, so
  // the next transfer starts clean.
  lt.QB1_Write_Pending = 0;
  lt.QB1_Transfer_Active = 0;
  conc::End_Legacy_Transfer(Legacy_Transfer_Kind::Qb1, finished);
  state_ = State::Idle;
  ticks_ = 0;
  steps_.clear();
  step_ = 0;
  Show_Progress(false);
  if (events_.Finished) events_.Finished(read, error);
}

// End finds no events to call while they are set aside, so neither the progress bar nor Finished
// hears of the withdrawal.
void Qb1_Transfer::Withdraw() {
  if (!Active()) return;
  Events keep = std::move(events_);
  events_ = {};
  End(false, {});
  events_ = std::move(keep);
}

// A step is done when no register waits to be sent and the answer is ready. The timer and two
// hand-overs call this; after the next Post the pending flag is up again, so a late call changes
// nothing.
void Qb1_Transfer::Check_Write_Step() {
  if (state_ != State::Writing) return;
  if (Legacy_Transfers().QB1_Write_Pending.load() != 0) return;
  if (!conc::Legacy_Answer_Ready(channel_, slot_)) return;
  conc::End_Legacy_Transfer(Legacy_Transfer_Kind::Qb1, true);
  if (++step_ >= steps_.size()) return End(true, {});
  // The step before has already been ended above, hence `finished` is true although the write
  // stops here with an error.
  if (const TextOutcome posted = Post(number_, false); !posted) End(true, posted.Message);
}

// The step check runs first, so an answer that has arrived counts before either limit is applied.
// It may end the transfer, so Active() is asked again.
void Qb1_Transfer::Timer_Tick() {
  if (!Active()) {
    ticks_ = 0;
    return;
  }
  Check_Write_Step();
  if (!Active()) return;
  // The comparison is strict: with a limit of 3600 the transfer ends at tick 3601.
  if (++ticks_ > Qb1_Abandon_Ticks) return End(false, Legacy_Message(281));
  if (state_ == State::Writing && Legacy_Transfers().QB1_Write_Pending.load() == 0) {
    // The last register is out; the device has the channel's frame wait
    // to confirm it.
    if (++unconfirmed_ticks_ > conc::Parameter_Confirmation_Wait) End(false, Legacy_Message(280));
  }
}

void Qb1_Transfer::Sync_Qb1_Config() {
  if (state_ != State::Reading) return;
  std::vector<uint16_t> words;
  int32_t dropped = 0;
  {
    conc::Legacy_Transfer& lt = Legacy_Transfers();
    std::lock_guard lock(lt.Mutex);
    // The words are moved out under the lock and handed on after it is released.
    words = std::move(staging_.Words);
    staging_.Words.clear();
    dropped = staging_.Dropped;
  }
  // A read is whole at its termination, however few words it carried.
  if (events_.Progress) events_.Progress(100);
  if (dropped > 0 && events_.Log)
    events_.Log("QB1 read: " + std::to_string(dropped) + " words beyond the register bound dropped");
  // Taken over before the report, so that the window shows the registers
  // read when it learns that the read is over.
  Events keep = std::move(events_);
  // End runs with the progress events alone. Finished is called once, at the bottom, with the text
  // of a refusal by Read_Ended if there was one.
  events_ = {};
  events_.Progress = keep.Progress;
  events_.Progress_Visible = keep.Progress_Visible;
  End(true, {});
  events_ = std::move(keep);
  const TextOutcome taken = events_.Read_Ended ? events_.Read_Ended(std::move(words)) : TextOutcome::Accepted();
  if (events_.Finished) events_.Finished(true, taken.Message);
}

void Qb1_Transfer::Sync_Qb1_Progress(int percent) {
  if (!Active() || !events_.Progress) return;
  // In the second of three steps (step_ 1), 50 percent gives (100 + 50) / 3 = 50 for the whole
  // write.
  if (state_ == State::Writing && steps_.size() > 1) {
    // The bar runs over the whole write, step by step.
    percent = static_cast<int>((step_ * 100 + static_cast<size_t>(std::clamp(percent, 0, 100))) / steps_.size());
  }
  events_.Progress(std::clamp(percent, 0, 100));
  Check_Write_Step();
}

// Ignored during a transfer, so the bar stays up between the steps of a write.
void Qb1_Transfer::Sync_Qb1_Hide_Progress() {
  if (events_.Progress_Visible && !Active()) events_.Progress_Visible(false);
}

void Qb1_Transfer::Sync_Qb1_Write_Ended() { Check_Write_Step(); }

}  // namespace legacy
