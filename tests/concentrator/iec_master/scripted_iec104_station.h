#pragma once
// An IEC 60870-5-104 controlled station on a loopback listener, written
// from the standard's rules alone: it answers STARTDT, STOPDT and TESTFR,
// numbers its I-frames and acknowledges the master's with its own k and w,
// and answers the interrogation, the clock synchronisation and commands
// with the ASDUs of the scripted IEC 101 station (Station_Asdus). Tests
// script its faults (ignored tests, a wrong N(S), acknowledgements of
// frames never sent, STOPDT act of its own, a close, refused connections,
// APDUs written in pieces) and read back every byte the master sent, in
// the pieces it came in.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "scripted_station_asdus.h"

namespace testing_support {

struct Station104_Config {
  Slave_Config Asdu{1, 1, 2, 3, 2, false};  // common address 2 octets, IOA 3, cause 2
  uint16_t K = 12;  // own I-frames sent before the master must acknowledge
  uint16_t W = 8;   // master's I-frames received before the station acknowledges
  // A station that keeps its data until the master acknowledges it: what a
  // connection left unacknowledged, and what it had yet to send, goes once
  // the next connection's data transfer starts (after Send_On_Next_Start's).
  bool Keeps_Unacknowledged = false;
  // At most one I-frame in this time (0: as fast as k lets them).
  std::chrono::milliseconds Pace{0};
};

class Scripted_Iec104_Station {
 public:
  explicit Scripted_Iec104_Station(Station104_Config config = {});
  ~Scripted_Iec104_Station();
  Scripted_Iec104_Station(const Scripted_Iec104_Station&) = delete;
  Scripted_Iec104_Station& operator=(const Scripted_Iec104_Station&) = delete;

  uint16_t Port() const { return port_; }
  void Start();
  void Stop();
  // Serves this connected socket as well (a relay, e.g. a GPRS modem's
  // connection played by a test); the station closes it when done.
  void Serve_Socket(int fd);

  // ---- what the station holds and sends
  void Set_Points(std::vector<Slave_Point> points);
  // Changes a point and sends it spontaneously (cause 3).
  void Change_Point(uint32_t ioa, double value, uint8_t quality = 0);
  // Sends these ASDUs as I-frames while data transfer runs.
  void Queue_Asdu(std::vector<uint8_t> asdu);
  // Sends this ASDU first once a later connection's data transfer starts,
  // before anything the master asks for then: a station that sends its
  // last events again to a master that connects anew (a restarted one).
  void Send_On_Next_Start(std::vector<uint8_t> asdu);
  // The station's program restarts behind a gateway that keeps the
  // connection: the points in `changed` (address, value) take their new
  // values with no message of their own, and it sends its end of
  // initialisation with `coi`.
  void Restart(const std::map<uint32_t, double>& changed, uint8_t coi);
  // A further station behind the same link, at its own common address
  // with its own points: the requests naming that address are answered
  // from them, under it.
  void Add_Station(uint16_t common_addr, std::vector<Slave_Point> points);
  // Changes a point of the station at `common_addr` and sends it
  // spontaneously.
  void Change_Station_Point(uint16_t common_addr, uint32_t ioa, double value, uint8_t quality = 0);

  // ---- scripted behaviour
  void Ignore_Testfr(bool ignore);
  // The next I-frame carries a wrong N(S).
  void Wrong_Send_Sequence_Next();
  // An S-frame with N(R) = `n_r` now.
  void Send_S_Frame(uint16_t n_r);
  // An S-frame acknowledging `more` frames beyond those the master sent.
  void Acknowledge_Unsent(uint16_t more);
  void Send_Stopdt_Act();
  // Writes these bytes now, whatever the link's state.
  void Send_Raw(std::vector<uint8_t> bytes);
  // Closes the master's connection.
  void Close_Connection();
  // Closes the listener (connects are refused) or opens it again.
  void Refuse_Connections(bool refuse);
  // Writes every following APDU in pieces of `piece` octets, `pause_ms`
  // apart (0: whole).
  void Split_Apdus(size_t piece, int pause_ms);
  // Answers nothing at all (a hung station) while set.
  void Set_Silent(bool silent);
  // From now the commands (45, 46, 48) it gets wait unanswered, the link
  // and the rest answered as ever.
  void Hold_Commands();
  size_t Held_Commands() const;
  // Stops holding: each held command gets its confirmation and, executed,
  // its termination; or, not carried out, its negative confirmation.
  void Answer_Held_Commands(bool carry_out);

  // ---- what happened
  // Every chunk of bytes as the master's writes came in.
  std::vector<std::vector<uint8_t>> Received_Chunks() const;
  // The master's APDUs, whole.
  std::vector<std::vector<uint8_t>> Received_Apdus() const;
  std::vector<Slave_Request> Requests() const;
  bool Started() const;
  int Connections() const;
  bool Connected() const;
  uint16_t Send_Sequence() const;
  uint16_t Receive_Sequence() const;
  // The master's acknowledgement of the station's I-frames (last N(R)).
  uint16_t Master_Acknowledged() const;
  // The ASDUs the master acknowledged, every connection's, in order.
  std::vector<std::vector<uint8_t>> Acknowledged_Asdus() const;

 private:
  void Run(std::stop_token stop);
  bool Open_Listener();
  void Accept();
  void Read_Connection();
  void Handle(const std::vector<uint8_t>& apdu);
  void Send_U(uint8_t function);
  void Send_S();
  void Send_Pending_I_Frames();
  void Write(const std::vector<uint8_t>& bytes);
  void Drop_Connection();
  void Take_Acknowledgement(uint16_t n_r);

  // A station of the link: its ASDUs (their common address) and points.
  struct Behind_Link {
    Station_Asdus Asdus;
    std::vector<Slave_Point> Points;
  };

  Station104_Config config_;
  Station_Asdus asdus_;
  std::map<uint16_t, Behind_Link> further_;
  mutable std::mutex mutex_;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  uint16_t port_ = 0;
  std::vector<Slave_Point> points_;
  std::map<uint32_t, uint8_t> counter_causes_;
  std::deque<std::vector<uint8_t>> outgoing_;
  std::vector<std::vector<uint8_t>> on_next_start_;
  std::vector<uint8_t> rx_;
  std::vector<std::vector<uint8_t>> chunks_;
  std::vector<std::vector<uint8_t>> apdus_;
  std::vector<Slave_Request> requests_;
  bool started_ = false;
  bool ignore_testfr_ = false;
  bool wrong_ns_ = false;
  bool silent_ = false;
  bool hold_commands_ = false;
  std::vector<Slave_Request> held_;
  bool refuse_ = false;
  size_t piece_ = 0;
  int pause_ms_ = 0;
  uint16_t v_s_ = 0;
  uint16_t v_r_ = 0;
  uint16_t master_ack_ = 0;
  uint16_t unacknowledged_ = 0;  // master's I-frames not yet acknowledged
  int connections_ = 0;
  std::deque<std::vector<uint8_t>> sent_unacknowledged_;  // in N(S) order
  std::vector<std::vector<uint8_t>> acknowledged_;
  std::vector<std::vector<uint8_t>> carried_;  // for the next connection
  std::chrono::steady_clock::time_point last_i_frame_{};
  std::jthread thread_;
};

}  // namespace testing_support
