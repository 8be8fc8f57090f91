/*
 * Plays the boards' end of a serial-style line for tests, over a file descriptor handed in by the
 * caller. Start runs a thread that gathers bytes in rx_, cuts frames from them, records each
 * frame, calls the hook and then writes the scripted answer, if there is one. The mimic class cuts
 * by fixed length, while the numeric class searches for a start byte and derives the length from
 * the keyword. The test thread and the reader share the scripts, frame list and counters under
 * mutex_; rx_ belongs to the reader alone and needs no lock.
 */
#include "scripted_boards.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cstdint>
#include <cstring>

namespace testing_support {

namespace {

void Write_All(int fd, const Board_Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so each pass goes on from done. When nothing is
    // taken, the poll below waits up to 50 ms for room instead of spinning.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 50);
    }
  }
}

// Reads what the line holds now (waiting at most 10 ms for it).
bool Read_Some(int fd, Board_Bytes& into) {
  // The short wait also bounds how long a Run loop takes to notice a stop request on a quiet line.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10) <= 0) return false;
  uint8_t buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.insert(into.end(), buf, buf + n);
  return true;
}

constexpr uint8_t Display_Start = 0x07;
constexpr char Display_Head[] = "VOVAZIRA ";

// The length of a numeric board frame by its keyword, looked at from the
// 12 bytes of the head on; 0 for no keyword, Display_Need_More while the
// bytes so far cannot tell (the short "ON" and "OFF" frames end before a
// 6-byte keyword would).
constexpr size_t Display_Need_More = SIZE_MAX;
size_t Display_Length(const Board_Bytes& b) {
  const auto key = [&](const char* k, size_t n) {
    return b.size() >= 12 + n && std::memcmp(&b[12], k, n) == 0;
  };
  // Twelve head bytes plus the shortest keyword, "ON", make 14. Keywords padded to 6 bytes need 18
  // before they can be compared.
  if (b.size() < 14) return Display_Need_More;
  if (key("ON", 2)) return 14;
  // "OF" with 14 bytes present may still become "OFF", so it waits for the 15th; any other third
  // letter gives 0.
  if (key("OF", 2)) return b.size() < 15 ? Display_Need_More : key("OFF", 3) ? 15 : 0;
  if (b.size() < 18) return Display_Need_More;
  // Totals are head, keyword and data: 12 + 6 + 6 = 24 here, then 3 data bytes for 21 and 1 for
  // 19.
  if (key("TEXT  ", 6)) return 24;
  if (key("COL   ", 6)) return 21;
  if (key("BRIGH ", 6)) return 19;
  return 0;
}

}  // namespace

// ------------------------------------------------------------ mimic boards

Scripted_Mimic_Boards::Scripted_Mimic_Boards(int fd, bool radio) : fd_(fd), radio_(radio) {}
Scripted_Mimic_Boards::~Scripted_Mimic_Boards() { Stop(); }

void Scripted_Mimic_Boards::Start() {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// Can be called repeatedly or before Start, since a thread that is not joinable is skipped. It
// must not be called from a hook, because the hook runs on the thread being joined.
void Scripted_Mimic_Boards::Stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

// Turning answers on replaces a byte set earlier by Answer_With; turning them off removes the
// entry, and a board without an entry stays silent.
void Scripted_Mimic_Boards::Set_Answering(uint8_t board, bool answering) {
  std::lock_guard lock(mutex_);
  if (answering)
    answers_[board] = 0x55;
  else
    answers_.erase(board);
}

void Scripted_Mimic_Boards::Answer_With(uint8_t board, uint8_t byte) {
  std::lock_guard lock(mutex_);
  answers_[board] = byte;
}

// Sets the count rather than adding to it, so 0 cancels skips still pending.
void Scripted_Mimic_Boards::Skip_Answers(uint8_t board, int n) {
  std::lock_guard lock(mutex_);
  skips_[board] = n;
}

void Scripted_Mimic_Boards::On_Frame(std::function<void(const Mimic_Frame_Seen&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<Mimic_Frame_Seen> Scripted_Mimic_Boards::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

size_t Scripted_Mimic_Boards::Frame_Count() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

size_t Scripted_Mimic_Boards::Broken_Bytes() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

void Scripted_Mimic_Boards::Run(std::stop_token stop) {
  const size_t length = radio_ ? 6 : 4;
  while (!stop.stop_requested()) {
    if (!Read_Some(fd_, rx_)) continue;
    // One read can bring several frames or part of one: with length 4, 9 bytes yield two frames
    // and leave 1 byte for the next read.
    while (rx_.size() >= length) {
      Mimic_Frame_Seen f;
      f.Bytes.assign(rx_.begin(), rx_.begin() + 4);
      f.At = Board_Clock::now();
      if (radio_) {
        f.Radio_Suffix = rx_[4] == 0xFF && rx_[5] == 0xFF;
        // A wrong suffix adds one to the counter for the whole frame, which is still recorded and
        // may still be answered.
        if (!f.Radio_Suffix) {
          std::lock_guard lock(mutex_);
          ++broken_;
        }
      }
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(length));
      std::function<void(const Mimic_Frame_Seen&)> hook;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(f);
        hook = hook_;
      }
      // Called on a copy and without the lock, so the hook may use the locking methods. It runs
      // before the answer is looked up, so a script change made in it already applies to this
      // frame.
      if (hook) hook(f);
      std::optional<uint8_t> answer;
      {
        std::lock_guard lock(mutex_);
        if (const auto a = answers_.find(f.Board()); a != answers_.end() && f.Sum_Ok()) answer = a->second;
        // A skip is used up by each frame to the board, even one that would have had no answer
        // anyway.
        if (int& skip = skips_[f.Board()]; skip > 0) {
          --skip;
          answer.reset();
        }
      }
      if (answer) Write_All(fd_, {*answer});
    }
  }
}

// ---------------------------------------------------------- numeric boards

std::string Display_Frame_Seen::Keyword() const {
  // Short frames end before byte 18, so the end is clamped: "ON" stops at 14. Padding is then
  // stripped, turning "COL   " into "COL".
  std::string k(Bytes.begin() + 12, Bytes.begin() + std::min<size_t>(18, Bytes.size()));
  while (!k.empty() && (k.back() == ' ' || k.back() == '\0')) k.pop_back();
  return k;
}

Scripted_Numeric_Boards::Scripted_Numeric_Boards(int fd, bool radio) : fd_(fd), radio_(radio) {}
Scripted_Numeric_Boards::~Scripted_Numeric_Boards() { Stop(); }

void Scripted_Numeric_Boards::Start() {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void Scripted_Numeric_Boards::Stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Scripted_Numeric_Boards::Set_Answer(uint8_t board, Display_Answer_Form form) {
  std::lock_guard lock(mutex_);
  answers_[board] = form;
}

// Takes precedence over Set_Answer for the same board. The keyword must be given without padding,
// as Keyword() returns it.
void Scripted_Numeric_Boards::Set_Answer_For(uint8_t board, const std::string& keyword, Display_Answer_Form form) {
  std::lock_guard lock(mutex_);
  keyword_answers_[{board, keyword}] = form;
}

void Scripted_Numeric_Boards::Skip_Answers(uint8_t board, int n) {
  std::lock_guard lock(mutex_);
  skips_[board] = n;
}

void Scripted_Numeric_Boards::On_Frame(std::function<void(const Display_Frame_Seen&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<Display_Frame_Seen> Scripted_Numeric_Boards::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<Display_Frame_Seen> Scripted_Numeric_Boards::Frames_To(uint8_t board) const {
  std::vector<Display_Frame_Seen> out;
  for (const auto& f : Frames())
    if (f.Board() == board) out.push_back(f);
  return out;
}

size_t Scripted_Numeric_Boards::Frame_Count() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

size_t Scripted_Numeric_Boards::Broken_Bytes() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

void Scripted_Numeric_Boards::Run(std::stop_token stop) {
  while (!stop.stop_requested())
    if (Read_Some(fd_, rx_)) Take_Frames();
}

// Cuts as many complete frames as rx_ holds and returns when the rest needs more bytes, which stay
// in place for the next read.
void Scripted_Numeric_Boards::Take_Frames() {
  for (;;) {
    size_t skip = 0;
    while (skip < rx_.size() && rx_[skip] != Display_Start) ++skip;
    if (skip > 0) {
      std::lock_guard lock(mutex_);
      broken_ += skip;
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(skip));
    }
    if (rx_.size() < 12) return;
    const size_t length = Display_Length(rx_);
    if (length == Display_Need_More) return;
    // Bytes 10 and 11 must be raw values 0 to 9, not ASCII digits. Only the start byte is dropped
    // on a mismatch, as a real frame may begin right after it: a stray 0x07 before a "TEXT  "
    // frame costs one broken byte and the frame is still found.
    if (std::memcmp(&rx_[1], Display_Head, 9) != 0 || rx_[10] > 9 || rx_[11] > 9 || length == 0) {
      std::lock_guard lock(mutex_);
      ++broken_;
      rx_.erase(rx_.begin());
      continue;
    }
    // The radio suffix is consumed with the frame but kept out of Bytes, so a radio "ON" frame
    // takes 16 bytes and records 14. A wrong suffix only clears Radio_Suffix and is not counted as
    // broken.
    const size_t total = length + (radio_ ? 2 : 0);
    if (rx_.size() < total) return;
    Display_Frame_Seen f;
    f.Bytes.assign(rx_.begin(), rx_.begin() + static_cast<long>(length));
    f.Radio_Suffix = radio_ && rx_[length] == 0xFF && rx_[length + 1] == 0xFF;
    f.At = Board_Clock::now();
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(total));
    std::function<void(const Display_Frame_Seen&)> hook;
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(f);
      hook = hook_;
    }
    if (hook) hook(f);
    Display_Answer_Form form = Display_Answer_Form::Silent;
    {
      // The board's form is read first, a keyword form overrides it, and a pending skip silences
      // both.
      std::lock_guard lock(mutex_);
      if (const auto a = answers_.find(f.Board()); a != answers_.end()) form = a->second;
      if (const auto k = keyword_answers_.find({f.Board(), f.Keyword()}); k != keyword_answers_.end())
        form = k->second;
      if (int& skip = skips_[f.Board()]; skip > 0) {
        --skip;
        form = Display_Answer_Form::Silent;
      }
    }
    if (form == Display_Answer_Form::Short) Write_All(fd_, {'O', 0xFF});
    if (form == Display_Answer_Form::Long) Write_All(fd_, {'O', 'O', 0xFF});
  }
}

}  // namespace testing_support
