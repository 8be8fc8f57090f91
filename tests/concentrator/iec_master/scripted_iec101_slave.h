#pragma once
// An IEC 60870-5-101 controlled station played on the device side of a
// serial line (a pseudo-terminal master, or any tty): it answers the link
// services, the general interrogation, clock synchronisation, reset
// process and select/execute commands, sends queued spontaneous values as
// class 1 data, and on a balanced line sets up its own link and sends its
// data as primary frames. Tests script it (points, spontaneous changes,
// raw ASDUs, silence, spoiled checksums) and read back what the master
// sent; the iec101_slave program serves a line with it. Several stations
// at their own link addresses can share one line. The line may be a
// socket as well (IEC 101 frames over TCP or GPRS).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "scripted_station_asdus.h"

namespace testing_support {

class Scripted_Iec101_Slave {
 public:
  Scripted_Iec101_Slave(int fd, Slave_Config config);
  ~Scripted_Iec101_Slave();
  Scripted_Iec101_Slave(const Scripted_Iec101_Slave&) = delete;
  Scripted_Iec101_Slave& operator=(const Scripted_Iec101_Slave&) = delete;

  void Start();
  void Stop();

  void Set_Points(std::vector<Slave_Point> points);
  // A counter interrogation is answered with the integrated totals among the
  // points, each with cause 37 (general) unless given the cause of its
  // counter group (38..41) here.
  void Set_Counter_Cause(uint32_t ioa, uint8_t cause);
  // Changes a point and sends it spontaneously (cause 3): as class 1 data,
  // or at once as a primary frame on a balanced line whose link is up.
  void Change_Point(uint32_t ioa, double value, uint8_t quality = 0);
  // Sends these ASDU octets (type .. last element) as the next class 1 data.
  void Queue_Asdu(std::vector<uint8_t> asdu);
  // The station restarts between two polls, its link kept: the points in
  // `changed` (address, value) take their new values with no message of
  // their own (what changed while it started), and it reports its end of
  // initialisation with `coi` as its next class 1 data.
  void Restart(const std::map<uint32_t, double>& changed, uint8_t coi);
  // A silent station answers nothing until it speaks again.
  void Set_Silent(bool silent);
  // The next n answers carry a wrong checksum.
  void Spoil_Checksums(int n);
  // Answers the next n frames addressed to this station, then falls silent.
  void Go_Silent_After(int frames);
  // A station that confirms its commands and never terminates them (the
  // termination is optional in a station's profile).
  void Withhold_Command_Terminations(bool withhold);
  // Writes these bytes on the line at once, whatever the master is doing.
  void Send_Now(std::vector<uint8_t> bytes);
  // Runs for every frame of the master addressed to this station (its
  // requests and its replies to the station's own frames), before the
  // station answers it. It runs on the station's thread with the station
  // locked: it may touch other stations and the image, not this station.
  void On_Frame(std::function<void(const Slave_Request&)> hook);
  // Another station at its own link address on the same line, never
  // started itself: this station reads the line for both and hands it
  // every frame. Before Start; `other` must outlive this station's Stop.
  void Share_Line_With(Scripted_Iec101_Slave& other);

  // The parameter store, words by address. A write of words (type 110 or
  // 128) is kept and echoed with cause 7; a group interrogation (type 100
  // with qualifier 34, 35 or 36) is answered with the stored words as type
  // 110 in address order, then the termination.
  enum class Parameter_Echo { Same, One_Word_Changed, None };
  void Set_Parameter_Echo(Parameter_Echo echo);
  void Set_Parameter_Words(const std::vector<uint16_t>& words);  // at addresses 0..
  // Words at `first`, `first` + 1, ... added to the store.
  void Put_Parameter_Words(uint32_t first, const std::vector<uint16_t>& words);
  // The word at `ioa` taken out of the store (a read then lacks it).
  void Erase_Parameter_Word(uint32_t ioa);
  std::map<uint32_t, uint16_t> Parameter_Words() const;

  std::vector<Slave_Request> Requests() const;
  size_t Request_Count() const;
  // Frames the station sent with its own primary bit and had answered by
  // the master (balanced): the master's control octets, in order.
  std::vector<uint8_t> Replies_To_Own_Frames() const;
  // Every byte the master wrote on the line, in order (read by a started
  // station).
  std::vector<uint8_t> Written() const;

 private:
  void Run(std::stop_token stop);
  void Take_Frame(const std::vector<uint8_t>& frame);
  void Handle(const std::vector<uint8_t>& frame);
  void Answer(const Slave_Request& r);
  void Set_Silent_Locked(bool silent);
  // The answers of the parameter store; false when the request is none of
  // its.
  bool Queue_Own_Answers(const Slave_Request& r);
  void Send_Fixed(uint8_t control);
  void Send_Variable(uint8_t control, const std::vector<uint8_t>& asdu);
  void Send_Raw(std::vector<uint8_t> bytes);
  void Send_Next_Primary();
  bool Class1_Waiting() const { return !class1_.empty(); }

  int fd_;
  Slave_Config config_;
  Station_Asdus asdus_;
  mutable std::mutex mutex_;
  std::vector<Slave_Point> points_;
  std::map<uint32_t, uint8_t> counter_causes_;
  Parameter_Echo parameter_echo_ = Parameter_Echo::Same;
  std::map<uint32_t, uint16_t> parameters_;
  std::deque<std::vector<uint8_t>> class1_;
  std::vector<Slave_Request> requests_;
  std::vector<uint8_t> replies_;
  std::vector<uint8_t> rx_;
  std::vector<uint8_t> written_;
  bool silent_ = false;
  bool withhold_terminations_ = false;
  int spoil_ = 0;
  int silent_after_ = 0;  // frames still answered before falling silent; 0: no such script
  std::function<void(const Slave_Request&)> on_frame_;
  std::vector<Scripted_Iec101_Slave*> neighbours_;  // stations on the same line
  // Balanced: the station's own link and the frame awaiting the master's ack.
  int own_link_ = 0;  // 0 nothing sent, 1 status asked, 2 reset sent, 3 up
  bool awaiting_ack_ = false;
  uint8_t own_fcb_ = 0;
  std::jthread thread_;
};

}  // namespace testing_support
