#pragma once
// The QB1 register transfer as the window drives it: a read of the whole
// image or a write of one or more register ranges, posted through the
// legacy transfer owner to the channel's IEC master that polls the QB1,
// followed by the window's one-second timer and the channel's hand-overs.
//
// The channel never touches the window's image. A read fills a staging
// copy that the window takes over at the device's termination; a write
// sends copies of its ranges taken when it starts, so an edit made while
// it runs can never reach a half-sent range. A write step counts as done
// only when the channel has sent its last register and the device has
// confirmed the last frame; anything else stops the whole write, and the
// window keeps its changed flags and sends no reset.
//
// GUI thread only, except where a member says otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/iec_master/parameter_transfer.h"
#include "legacy/formula/qb1_register_image.h"
#include "platform/text_outcome.h"

namespace legacy {

// The words a whole read carries, for the progress of a read.
inline constexpr int32_t Qb1_Read_Words = 4704;
// Window-timer ticks (seconds) after which a transfer is abandoned.
inline constexpr int Qb1_Abandon_Ticks = 3600;
// The QB1's registers travel on these information object addresses.
inline constexpr uint32_t Qb1_First_Address = 60416;

inline constexpr const char* Qb1_Busy_Text = "Another parameter transfer is running";

// Registers First..Last, both included.
struct Qb1_Range {
  int32_t First = 0;
  int32_t Last = 0;
  friend bool operator==(const Qb1_Range&, const Qb1_Range&) = default;
};

// The registers the channel reads into or writes from. Touched only under
// Legacy_Transfer::Mutex (the channel calls it with the lock held).
class Qb1_Staging final : public conc::Qb1_Register_Access {
 public:
  uint16_t GetRegister(int32_t index) override;
  void SetRegister(int32_t index, uint16_t value, uint16_t mask) override;

  std::vector<uint16_t> Words;  // register First + k at k
  int32_t First = 0;
  int32_t Dropped = 0;  // words for registers past the image bound
};

// The controller number of the number box: its first four characters
// without the mask's "_". nullopt when nothing is left or it is no number.
std::optional<int16_t> Qb1_Number_From_Box(std::string_view box);

// Takes a read's registers into the image when their device counts
// describe a layout the image can hold; otherwise leaves the image as it
// was and is refused with "ERROR 002". The caller shows the configuration.
platform::TextOutcome Apply_Qb1_Read(TQB1_class& image, std::vector<uint16_t> registers);

class Qb1_Transfer {
 public:
  struct Events {
    std::function<void(int percent)> Progress;
    std::function<void(bool visible)> Progress_Visible;
    // A read ended at the device's termination: its registers. Refused,
    // with why, when they were not taken.
    std::function<platform::TextOutcome(std::vector<uint16_t> registers)> Read_Ended;
    // The transfer is over (every step of a write): an empty error for
    // success, else the text for the error label.
    std::function<void(bool read, const std::string& error)> Finished;
    std::function<void(std::string_view line)> Log;
  };

  explicit Qb1_Transfer(Events events);
  ~Qb1_Transfer();
  Qb1_Transfer(const Qb1_Transfer&) = delete;
  Qb1_Transfer& operator=(const Qb1_Transfer&) = delete;

  // Sets the channel's QB1 hand-overs to this transfer's Sync_ members,
  // through `gui`'s thread. Before the channel threads start.
  void Install_Channel_Views();

  // Post a read, or a write of `steps` in order (copied from `image`
  // now). Refused with the error text, and nothing posted, when not posted.
  platform::TextOutcome Start_QB1_Read(std::string_view box);
  platform::TextOutcome Start_QB1_Write(std::string_view box, const std::vector<Qb1_Range>& steps,
                                        const TQB1_class& image);

  // The window timer, every second.
  void Timer_Tick();
  // Withdraws a running transfer without a report (close of the program).
  void Withdraw();

  bool Active() const { return state_ != State::Idle; }
  bool Reading() const { return state_ == State::Reading; }
  int Ticks() const { return ticks_; }
  // The controller number of the running (or last) transfer.
  int16_t Number() const { return number_; }
  // The step of a write that runs (0-based).
  size_t Step() const { return step_; }

  // The channel's hand-overs, run in the GUI thread.
  void Sync_Qb1_Config();
  void Sync_Qb1_Progress(int percent);
  void Sync_Qb1_Hide_Progress();
  void Sync_Qb1_Write_Ended();

 private:
  enum class State : uint8_t { Idle, Reading, Writing };
  struct Step_Words {
    Qb1_Range Range;
    std::vector<uint16_t> Words;
  };
  platform::TextOutcome Post(int16_t number, bool read);
  void Check_Write_Step();
  // Ends the running transfer; `finished` when the channel has ended it.
  void End(bool finished, const std::string& error);
  void Show_Progress(bool visible);

  Events events_;
  State state_ = State::Idle;
  int16_t number_ = 0;
  uint8_t channel_ = 0;
  uint8_t slot_ = 0;
  int ticks_ = 0;
  int unconfirmed_ticks_ = 0;
  std::vector<Step_Words> steps_;
  size_t step_ = 0;
  Qb1_Staging staging_;  // under Legacy_Transfer::Mutex
};

}  // namespace legacy
