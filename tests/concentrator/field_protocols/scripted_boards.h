#pragma once
// The display boards of a control room played on the device side of a
// serial line (a pseudo-terminal master), written from the boards'
// protocol description alone:
//  - mimic boards take 4-byte frames [board - 1, command, output, sum]
//    (on a radio line followed by FF FF) and acknowledge each with 0x55;
//  - numeric boards take frames of 0x07 "VOVAZIRA ", the board number as
//    two digit values, a 6-byte keyword and data ("TEXT  " 24 bytes, "COL
//    " 21, "BRIGH " 19, "ON" 14, "OFF" 15) and answer 'O' 0xFF or 'O' 'O'
//    0xFF.
// Every frame is recorded as received, with the time it came. Boards are
// silent unless told to answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

using Board_Bytes = std::vector<uint8_t>;
using Board_Clock = std::chrono::steady_clock;

struct Mimic_Frame_Seen {
  Board_Bytes Bytes;  // the four frame bytes
  bool Radio_Suffix = false;
  Board_Clock::time_point At;
  uint8_t Board() const { return static_cast<uint8_t>(Bytes[0] + 1); }
  uint8_t Command() const { return Bytes[1]; }
  uint8_t Output_Byte() const { return Bytes[2]; }
  bool Sum_Ok() const { return static_cast<uint8_t>(Bytes[0] + Bytes[1] + Bytes[2]) == Bytes[3]; }
};

class Scripted_Mimic_Boards {
 public:
  // `radio`: every frame is followed by FF FF.
  Scripted_Mimic_Boards(int fd, bool radio = false);
  ~Scripted_Mimic_Boards();
  Scripted_Mimic_Boards(const Scripted_Mimic_Boards&) = delete;
  Scripted_Mimic_Boards& operator=(const Scripted_Mimic_Boards&) = delete;

  void Start();
  void Stop();
  // Board 1..32 acknowledges (0x55) or stays silent (the default).
  void Set_Answering(uint8_t board, bool answering);
  // Board acknowledges with this byte instead.
  void Answer_With(uint8_t board, uint8_t byte);
  // Board leaves its next n frames unacknowledged, then answers again.
  void Skip_Answers(uint8_t board, int n);
  // Runs on the boards' thread for every frame, before the answer is
  // chosen (it may change how the boards answer this very frame).
  void On_Frame(std::function<void(const Mimic_Frame_Seen&)> hook);

  std::vector<Mimic_Frame_Seen> Frames() const;
  size_t Frame_Count() const;
  // Bytes that made no frame (a missing or wrong radio suffix).
  size_t Broken_Bytes() const;

 private:
  void Run(std::stop_token stop);

  int fd_;
  bool radio_;
  mutable std::mutex mutex_;
  std::map<uint8_t, uint8_t> answers_;  // board -> acknowledgement byte
  std::map<uint8_t, int> skips_;
  std::function<void(const Mimic_Frame_Seen&)> hook_;
  std::vector<Mimic_Frame_Seen> frames_;
  Board_Bytes rx_;
  size_t broken_ = 0;
  std::jthread thread_;
};

struct Display_Frame_Seen {
  Board_Bytes Bytes;  // the whole frame as received
  bool Radio_Suffix = false;
  Board_Clock::time_point At;
  uint8_t Board() const { return static_cast<uint8_t>(Bytes[10] * 10 + Bytes[11]); }
  // The keyword without its trailing blanks and zero bytes.
  std::string Keyword() const;
  // TEXT: the six characters; COL: the colour; BRIGH: the brightness.
  std::string Text() const { return std::string(Bytes.begin() + 18, Bytes.begin() + 24); }
  uint32_t Colour() const { return (uint32_t{Bytes[18]} << 16) | (uint32_t{Bytes[19]} << 8) | Bytes[20]; }
  uint8_t Brightness() const { return Bytes[18]; }
};

enum class Display_Answer_Form : uint8_t { Silent, Short, Long };  // -, 'O' FF, 'O' 'O' FF

class Scripted_Numeric_Boards {
 public:
  Scripted_Numeric_Boards(int fd, bool radio = false);
  ~Scripted_Numeric_Boards();
  Scripted_Numeric_Boards(const Scripted_Numeric_Boards&) = delete;
  Scripted_Numeric_Boards& operator=(const Scripted_Numeric_Boards&) = delete;

  void Start();
  void Stop();
  // How board 0..99 answers (silent by default).
  void Set_Answer(uint8_t board, Display_Answer_Form form);
  // Board answers frames with this keyword in this form instead.
  void Set_Answer_For(uint8_t board, const std::string& keyword, Display_Answer_Form form);
  // Board leaves its next n frames unanswered, then answers again.
  void Skip_Answers(uint8_t board, int n);
  void On_Frame(std::function<void(const Display_Frame_Seen&)> hook);

  std::vector<Display_Frame_Seen> Frames() const;
  std::vector<Display_Frame_Seen> Frames_To(uint8_t board) const;
  size_t Frame_Count() const;
  size_t Broken_Bytes() const;

 private:
  void Run(std::stop_token stop);
  void Take_Frames();

  int fd_;
  bool radio_;
  mutable std::mutex mutex_;
  std::map<uint8_t, Display_Answer_Form> answers_;
  std::map<std::pair<uint8_t, std::string>, Display_Answer_Form> keyword_answers_;
  std::map<uint8_t, int> skips_;
  std::function<void(const Display_Frame_Seen&)> hook_;
  std::vector<Display_Frame_Seen> frames_;
  Board_Bytes rx_;
  size_t broken_ = 0;
  std::jthread thread_;
};

}  // namespace testing_support
