#pragma once
// What the harnesses that drive a channel thread share: the peer's side of
// its serial line, fed from the input (reads give the input's next bytes,
// writes vanish, a receive purge drops what is left, as on a real port),
// and a GUI invoker the harness runs itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <stop_token>

#include "platform/gui_invoker.h"
#include "platform/serial_line.h"

namespace fuzzing {

// The station's side of the line: reads give the input's next bytes,
// writes vanish, a receive purge drops what is left, as on a real port. A
// station that only answers (Answers_After_Write) says nothing before the
// master's first frame, and a purge before it finds the line empty.
struct Line_Input {
  std::span<const uint8_t> bytes;
  size_t position = 0;
  bool Answers_After_Write = false;
  bool Written = false;
  bool Silent() const { return Answers_After_Write && !Written; }
};

class Fuzz_Line final : public platform::Serial_Line {
 public:
  explicit Fuzz_Line(Line_Input& input) : input_(input) {}
  bool Configure(const platform::Serial_Settings&) override { return true; }
  void Set_Timeouts(const platform::Serial_Timeouts&) override {}
  size_t Read(std::span<uint8_t> buffer) override {
    if (input_.Silent()) return 0;
    const size_t n = std::min(buffer.size(), input_.bytes.size() - input_.position);
    std::copy_n(input_.bytes.begin() + static_cast<std::ptrdiff_t>(input_.position), n, buffer.begin());
    input_.position += n;
    return n;
  }
  size_t Write(std::span<const uint8_t> data) override {
    input_.Written = true;
    return data.size();
  }
  void Purge(uint8_t flags) override {
    if ((flags & platform::Purge_Rx_Clear) && !input_.Silent()) input_.position = input_.bytes.size();
  }
  bool Transmitter_Idle() override { return true; }
  platform::Line_Events Take_Line_Events() override { return {}; }
  void Clear_Break() override {}
  platform::Modem_Lines& Lines() override { return lines_; }
  void Cancel() override {}

 private:
  Line_Input& input_;
  platform::Fake_Modem_Lines lines_;
};

// The harness is its own GUI thread: a call that waits for the GUI runs at
// once; posted calls run after each answer.
class Inline_Gui_Invoker final : public platform::Gui_Invoker {
 public:
  void Post(std::function<void()> call) override { queue_.push_back(std::move(call)); }
  bool Call(std::function<void()> call, std::stop_token) override {
    call();
    return true;
  }
  void Run_Pending() {
    while (!queue_.empty()) {
      auto call = std::move(queue_.front());
      queue_.pop_front();
      call();
    }
  }

 private:
  std::deque<std::function<void()>> queue_;
};

}  // namespace fuzzing
