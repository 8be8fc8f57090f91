// A DNP3 outstation on the master's serial line, as the master's own poll
// step reads it: the link set-up, the class 0 read and its answer, and the
// clearing of a restart the answer's IIN1.7 shows (a write the outstation
// answers or not, the restart mark kept until the bit comes back clear).
// The outstation answers each link frame the master writes: a link-layer
// request with an acknowledge or its link status, user data with the next
// piece of the input as the application fragment (function, IIN, objects)
// in one segment of one link frame with its right checks, so that the
// fuzzer reaches past the link layer; a piece marked raw goes on the line
// as it is. Whatever the outstation says, the points stored name objects
// of the station and carry numbers, and the poll goes on.
//
// Input: one option octet, then the pieces. Option bits:
//   0..1  how many poll steps the master runs (1 + the value)
// A piece: one octet (bit 7: raw; the rest its length, up to 127), then
// the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "concentrator/codecs/dnp3/dnp3_link_frame.h"
#include "concentrator/codecs/dnp3/dnp3_transport.h"
#include "concentrator/field_protocols/dnp_acq.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "fuzz/fuzz_channel.h"
#include "fuzz/fuzz_line.h"
#include "platform/serial_line.h"

namespace {

using namespace conc;

constexpr uint16_t Outstation = 10;
constexpr int16_t Kontr = 1;

class Outstation_Line final : public fuzzing::Answering_Line {
 public:
  explicit Outstation_Line(std::span<const uint8_t> pieces) : pieces_(pieces) {}
  size_t Write(std::span<const uint8_t> data) override {
    if (data.size() >= dnp3::Link_Header_Size && data[0] == dnp3::Link_Start_1 && data[1] == dnp3::Link_Start_2)
      Answer(data[3], static_cast<uint16_t>(data[6] | data[7] << 8));
    return data.size();
  }
  bool Done() const { return at_ >= pieces_.size() && Answered(); }

 private:
  void Answer(uint8_t control, uint16_t master) {
    const uint8_t function = control & dnp3::Link_Function_Mask;
    if (function == dnp3::Reset_Link_States) return Put(dnp3::Encode_Link_Frame(dnp3::Link_Ack, master, Outstation));
    if (function == dnp3::Request_Link_Status)
      return Put(dnp3::Encode_Link_Frame(dnp3::Link_Status, master, Outstation));
    if (function != dnp3::Confirmed_User_Data && function != dnp3::Unconfirmed_User_Data) return;
    if (function == dnp3::Confirmed_User_Data) Put(dnp3::Encode_Link_Frame(dnp3::Link_Ack, master, Outstation));
    if (at_ >= pieces_.size()) return;
    const uint8_t head = pieces_[at_++];
    const size_t n = std::min<size_t>(head & 0x7F, pieces_.size() - at_);
    const auto piece = pieces_.subspan(at_, n);
    at_ += n;
    if (head & 0x80) {
      Put(piece);
      return;
    }
    const auto segment = dnp3::Single_Segment(sequence_++, piece.first(std::min(n, dnp3::Max_Segment_Payload)));
    Put(dnp3::Encode_Link_Frame(dnp3::Link_Prm | dnp3::Unconfirmed_User_Data, master, Outstation, segment));
  }

  std::span<const uint8_t> pieces_;
  size_t at_ = 0;
  uint8_t sequence_ = 0;
};

struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Is_Active = 1;
    int32_t id = 1;
    for (TObjectType t : {TObjectType::BI, TObjectType::AI, TObjectType::II, TObjectType::AO})
      for (int32_t index = 0; index < 8; ++index) {
        TObjectRec o;
        o.Id = id++;
        o.Object_Type = t;
        o.Routing = TRoutingCode::Dnp_To_Iec;
        o.Source_Controller = Kontr;
        o.Source_Address = index;
        o.Scale_Max = 100;
        Objects.push_back(o);
      }
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.In_Use = 1;
    ch.Protocol = TChannelProtocol::Dnp;
    ch.Controller_Count = 1;
    ch.Controllers[1].Number = Kontr;
    ch.Controllers[1].In_Use = 1;
    ch.Controllers[1].Link_Addr = Outstation;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static fuzzing::Channel_Harness harness;
  if (size < 1) return 0;
  Outstation_Line* line = nullptr;
  Channel_Thread_Services services = harness.Services();
  services.Open_Line = [&](const std::string&, platform::Open_Mode) {
    auto made = std::make_unique<Outstation_Line>(std::span<const uint8_t>(data + 1, size - 1));
    line = made.get();
    return made;
  };
  {
    comm_DNP_acq thread(1, services);
    thread.Read_Configuration();
    thread.Open_Port();
    const int polls = 1 + (data[0] & 3);
    for (int i = 0; i < polls && line && !line->Done(); ++i) thread.Poll_Step();
    thread.Close_Port();
  }
  harness.Check_Values([](int16_t source) { return source == Kontr; });
  return 0;
}
