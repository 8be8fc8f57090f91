#pragma once
// A DNP3 master on one serial line: the link frames, the transport
// segments and the application fragments of dnp3_*.h put together into the
// calls an acquisition thread makes, each with a typed result.
//
// One request is outstanding at a time; there are no retries here (the
// thread's failed-exchange count is the retry). A response is awaited
// frame by frame until the line falls silent for the read time-out of the
// line: frames with a bad check, for another station or out of sequence
// are dropped (and reported through the bad-input callback) and the wait
// goes on. An outstation frame sent as confirmed user data is acknowledged
// at once; an application confirmation goes back for every fragment that
// asks for one; unsolicited responses are confirmed when they ask for it
// and otherwise ignored.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "concentrator/codecs/dnp3/dnp3_application.h"
#include "concentrator/codecs/dnp3/dnp3_link_frame.h"
#include "concentrator/codecs/dnp3/dnp3_transport.h"

namespace conc::dnp3 {

// The line the master sends on: the serial transport of a channel thread.
class Dnp3_Line {
 public:
  virtual ~Dnp3_Line() = default;
  virtual bool Send(std::span<const uint8_t> frame) = 0;
  // Reads up to into.size() octets; fewer (0 for a silent line) when the
  // line's read time-out ends the read.
  virtual size_t Receive(std::span<uint8_t> into) = 0;
};

enum class Dnp3_Outcome : uint8_t {
  Ok,
  No_Answer,  // the line fell silent before a whole answer came
  Refused,    // the outstation answered and refused (NACK, IIN2 error bits, a control status other than 0)
  // The outstation answered with an object whose size cannot be known:
  // what followed it in the answer could not be read.
  Unreadable,
};

struct Dnp3_Read_Result {
  Dnp3_Outcome Outcome = Dnp3_Outcome::No_Answer;
  uint8_t Iin1 = 0;
  uint8_t Iin2 = 0;
  std::vector<Object_Header_Entry> Headers;
  std::vector<uint8_t> Data;  // the points of every header, in order
  bool Ok() const { return Outcome == Dnp3_Outcome::Ok; }
};

class Dnp3_Master {
 public:
  using Bad_Input = std::function<void(std::string_view)>;

  Dnp3_Master(Dnp3_Line& line, Bad_Input bad_input);

  void Set_Own_Address(uint16_t address) { own_ = address; }
  uint16_t Own_Address() const { return own_; }
  // A freshly opened line: sequence numbers and half-received fragments
  // start over.
  void Open();
  void Close();

  Dnp3_Outcome Reset_Link(uint16_t outstation);
  Dnp3_Outcome Request_Link_Status(uint16_t outstation);
  // READ of `count` points of one type from `first` (qualifier 01);
  // `record_size` (when not 0) is the octets of one point of that type in
  // the answer.
  Dnp3_Read_Result Read_Objects_Of_Type(uint16_t outstation, uint16_t type, uint16_t first, uint16_t count,
                                        uint16_t record_size = 0);
  Dnp3_Read_Result Read_Class(uint16_t outstation, uint8_t class_number);
  // WRITE of `count` points from `first`; `data` holds their octets.
  Dnp3_Outcome Write_Objects_Of_Type(uint16_t outstation, uint16_t type, uint16_t first, uint16_t count,
                                     std::span<const uint8_t> data);
  // SELECT (3), OPERATE (4) or DIRECT OPERATE (5) of one control relay
  // output block: Ok when the response echoes it with status 0 and no
  // IIN2 error bit.
  Dnp3_Outcome Select_Operate(uint16_t outstation, uint8_t function, uint16_t index, const Crob& crob);
  // WRITE of the device-restart indication (IIN1.7) to 0.
  Dnp3_Outcome Clear_Restart(uint16_t outstation);

 private:
  // Sends a request fragment and collects its response; `result` gets
  // the IIN and every object header of every fragment.
  Dnp3_Outcome Exchange(uint16_t outstation, std::vector<uint8_t> fragment, Dnp3_Read_Result& result,
                        Point_Size_Override sizes = {});
  Dnp3_Outcome Link_Service(uint16_t outstation, uint8_t function, uint8_t expected);
  bool Send_Link(uint8_t control, uint16_t outstation, std::span<const uint8_t> user_data);
  void Send_App_Confirm(uint16_t outstation, uint8_t sequence, bool unsolicited);
  enum class Read : uint8_t { Frame, Dropped, Silent };
  Read Read_Frame(uint16_t outstation, Link_Frame& frame);

  Dnp3_Line& line_;
  Bad_Input bad_input_;
  uint16_t own_ = 254;
  uint8_t app_sequence_ = 0;
  uint8_t transport_sequence_ = 0;
  Transport_Reassembler reassembler_;
  std::vector<uint8_t> rx_;
};

}  // namespace conc::dnp3
