#pragma once
// A protection relay that speaks IEC 60870-5-103, played on the device side
// of a serial line (a pseudo-terminal master), written from the standard
// and its link layer (IEC 60870-5-1/-2 FT1.2, unbalanced) alone: a
// secondary station at its link address that
// - answers the link services: reset of the communication unit (function
//   0) and of the frame count bit (7), request status of link (9), requests
//   for class 1 (10) and class 2 (11) data, sends with confirm (3) and
//   without reply (4); a repeated frame (frame count valid, the count not
//   toggled) is answered with the answer before, unprocessed;
// - names itself (type 5: compatibility level, eight characters, four
//   octets of software) after each reset, cause 3 or 4, and once after its
//   start, cause 5, behind the first reset of its communication unit;
// - answers the general interrogation (type 7) with its indications (type
//   1, cause 9, the scan number as supplementary information) and the
//   termination (type 8, cause 10);
// - sets its clock (type 6, cause 8) and, asked at its own link address,
//   sends its time back;
// - acknowledges a general command (type 20) with a time-tagged message of
//   the command's function type, information number and state, its return
//   information identifier as supplementary information: cause 20 when it
//   carries the command out (the indication it switches then follows as a
//   spontaneous change, cause 12), 21 when it refuses it, or not at all;
//   a test may have it hold its commands unanswered and let them go later;
// - sends its spontaneous changes (type 1, cause 1) as class 1 data and its
//   measurands (type 3 or 9, cause 2: MEA with overflow bit 0, error bit 1,
//   the value in 13 bits of 4096 to its full scale) as class 2 data;
// - leads the master through its disturbance data: announced with a type
//   26 that the test queues, its tags on the order for data (type 28), the
//   tags on the order for tags (type 29) and the end (type 31).
// Tests script its indications, measurands and commands, make it fall
// silent, share one line between relays, and read back every frame of
// either side in order.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct Relay_Config {
  uint8_t Link_Addr = 1;
  uint8_t Common_Addr = 1;
  uint8_t Function_Type = 160;  // its indications and commands (an overcurrent protection's)
  std::string Name = "RELAY 7";  // up to eight characters, filled with blanks
  uint8_t Compatibility = 2;
  // The line hands the master its own bytes back before the answer, as a
  // version-102 relay's line does.
  bool Echo_Line = false;
  // How long after the master's frame its answer begins: a slow relay.
  std::chrono::milliseconds Answer_Delay{0};
};

// What the relay does with a general command of an information number.
enum class Relay_Command_Answer { Carried_Out, Refused, None };

struct Relay_Command {
  Relay_Command_Answer Answer = Relay_Command_Answer::Carried_Out;
  uint8_t Switches = 0;  // the information number of the indication it switches (0: none)
};

// One measurand of a type 3 or 9 set.
struct Relay_Measurand {
  double Value = 0;  // share of the full scale, -1..1
  bool Overflow = false;
  bool Error = false;
};

// A frame of the master as the relay read it.
struct Relay_Request {
  uint8_t Control = 0;
  uint8_t Link = 0;
  bool Variable = false;
  uint8_t Type = 0;
  uint8_t Vsq = 0;
  uint8_t Cause = 0;
  uint8_t Common = 0;
  uint8_t Fun = 0;
  uint8_t Inf = 0;
  std::vector<uint8_t> Info;  // the octets after the information number
};

class Scripted_Iec103_Relay {
 public:
  Scripted_Iec103_Relay(int fd, Relay_Config config);
  ~Scripted_Iec103_Relay();
  Scripted_Iec103_Relay(const Scripted_Iec103_Relay&) = delete;
  Scripted_Iec103_Relay& operator=(const Scripted_Iec103_Relay&) = delete;

  void Start();
  void Stop();

  // An indication (double point 1 OFF, 2 ON) of the relay's function
  // type; a change of a known one goes as a spontaneous message (cause 1).
  void Set_Indication(uint8_t inf, uint8_t dpi);
  uint8_t Indication(uint8_t inf) const;
  // The measurands of one information number, sent as class 2 data (type 3
  // or 9) after every change and at every tenth class 2 request.
  void Set_Measurands(uint8_t type, uint8_t inf, std::vector<Relay_Measurand> values);
  void Set_Command(uint8_t inf, Relay_Command command);
  // While held, the general commands the relay gets wait unanswered (its
  // link answers on); let go, each is answered as its Relay_Command says.
  void Hold_Commands(bool hold);
  // General commands it got and holds.
  size_t Held_Commands() const;
  // A silent relay answers nothing (and queues nothing) until it speaks
  // again.
  void Set_Silent(bool silent);
  // The line loses the next `count` frames that carry a general command
  // (ASDU 20): the relay never gets them, and answers nothing.
  void Lose_Commands(int count);
  // The line loses the relay's link answers to the next `count` frames
  // that carry a general command: the relay gets each (and carries out
  // the first), the master hears nothing.
  void Lose_Command_Answers(int count);
  // Sends these ASDU octets (type .. last element) as the next class 1 data.
  void Queue_Asdu(std::vector<uint8_t> asdu);
  // The relay restarts quickly enough that its link stays up: the
  // indications in `changed` take their new states with no message of
  // their own (what changed while it started), and it names itself with
  // `cause` (5 start or restart, 6 power on) as its next class 1 data.
  void Restart(uint8_t cause, const std::map<uint8_t, uint8_t>& changed);
  // Another relay at its own link address on the same line, never started
  // itself: this one reads the line for both. Before Start; `other` must
  // outlive this relay's Stop.
  void Share_Line_With(Scripted_Iec103_Relay& other);

  std::vector<Relay_Request> Requests() const;
  // Every whole frame on the line in order, the master's and this relay's,
  // each with who sent it.
  struct Line_Frame {
    bool From_Master = false;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Line_Frame> Frames() const;
  // Every byte the master wrote, in order.
  std::vector<uint8_t> Written() const;

 private:
  void Run(std::stop_token stop);
  void Take_Frame(const std::vector<uint8_t>& frame);
  void Handle(const std::vector<uint8_t>& frame);
  void Serve(const Relay_Request& r);
  void Application(const Relay_Request& r);
  void Answer_General_Command(const Relay_Request& r);
  void Reset(uint8_t cause);
  void Answer(std::vector<uint8_t> frame);
  void Answer_Fixed(uint8_t function);
  void Answer_Data(const std::vector<uint8_t>& asdu);
  std::vector<uint8_t> Asdu(uint8_t type, uint8_t vsq, uint8_t cause, uint8_t fun, uint8_t inf) const;
  std::vector<uint8_t> Message(uint8_t cause, uint8_t inf, uint8_t dpi, uint8_t sin) const;
  std::vector<uint8_t> Identification(uint8_t cause) const;
  std::vector<uint8_t> Measurand_Asdu(uint8_t inf) const;
  // The relay's clock as a four-octet time: milliseconds, minute, hour.
  std::array<uint8_t, 4> Four_Octet_Time() const;
  uint8_t Acd() const { return class1_.empty() ? 0 : 0x20; }

  int fd_;
  Relay_Config config_;
  mutable std::mutex mutex_;
  std::map<uint8_t, uint8_t> indications_;  // information number -> DPI
  struct Measurand_Set {
    uint8_t Type = 9;
    std::vector<Relay_Measurand> Values;
    bool Due = true;
  };
  std::map<uint8_t, Measurand_Set> measurands_;
  std::map<uint8_t, Relay_Command> commands_;
  bool hold_commands_ = false;
  std::vector<Relay_Request> held_;
  std::deque<std::vector<uint8_t>> class1_;
  int class2_requests_ = 0;
  bool started_ = false;     // the identification of its start is owed
  bool fcb_known_ = false;   // a reset told it the next frame count bit
  uint8_t next_fcb_ = 1;
  std::vector<uint8_t> last_answer_;
  long long clock_offset_ms_ = 0;  // the master's time minus the host's
  std::vector<Relay_Request> requests_;
  std::vector<Line_Frame> frames_;
  std::vector<uint8_t> rx_;
  std::vector<uint8_t> written_;
  bool silent_ = false;
  int commands_to_lose_ = 0;
  int command_answers_to_lose_ = 0;
  bool answer_lost_ = false;  // the answer being served goes nowhere
  std::vector<Scripted_Iec103_Relay*> neighbours_;
  std::jthread thread_;
};

}  // namespace testing_support
