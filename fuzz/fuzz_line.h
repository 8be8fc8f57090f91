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
#include <iterator>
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

// A line whose far end the harness plays: reading, writing and the
// receive purge are the far end's; the rest of the port is always ready.
class Played_Line : public platform::Serial_Line {
 public:
  bool Configure(const platform::Serial_Settings&) override { return true; }
  void Set_Timeouts(const platform::Serial_Timeouts&) override {}
  bool Transmitter_Idle() override { return true; }
  platform::Line_Events Take_Line_Events() override { return {}; }
  void Clear_Break() override {}
  platform::Modem_Lines& Lines() override { return lines_; }
  void Cancel() override {}

 private:
  platform::Fake_Modem_Lines lines_;
};

// A far end that answers what it is written: its answers wait in a queue
// the reads take from, and a receive purge drops them.
class Answering_Line : public Played_Line {
 public:
  size_t Read(std::span<uint8_t> buffer) override {
    const size_t n = std::min(buffer.size(), out_.size());
    std::copy_n(out_.begin(), n, buffer.begin());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  void Purge(uint8_t flags) override {
    if (flags & platform::Purge_Rx_Clear) out_.clear();
  }

 protected:
  template <typename Bytes>
  void Put(const Bytes& bytes) {
    out_.insert(out_.end(), std::begin(bytes), std::end(bytes));
  }
  bool Answered() const { return out_.empty(); }

 private:
  std::deque<uint8_t> out_;
};

class Fuzz_Line final : public Played_Line {
 public:
  explicit Fuzz_Line(Line_Input& input) : input_(input) {}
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

 private:
  Line_Input& input_;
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
