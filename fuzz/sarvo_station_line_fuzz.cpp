// A Sarvo RTU on the master's serial line, as the master's own passes read
// it: the status poll, the event read chain (the newest event, then older
// ones, a chain that ends, breaks or loops), the increments and the clock
// read that tells another concentrator answering as an RTU from an RTU.
// The station answers each request the master writes with the next piece
// of the input: its acknowledge and the frame of the request's command with
// the piece's data bytes and their right sum (so the fuzzer reaches past
// the frame checks), or, for a piece marked raw, the piece's bytes as they
// are. Whatever the station says, the events stored name objects of the
// RTU and the master's passes go on.
//
// Input: one option octet, then the pieces. Option bits:
//   0..2  the RTU kind, an index into the kinds below
//   3     the station is already known to answer (in contact)
// A piece: one octet (bit 7: raw; bits 0..5: its length), then the bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/field_protocols/sarvo_master.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "fuzz/fuzz_channel.h"
#include "fuzz/fuzz_line.h"
#include "platform/serial_line.h"

namespace {

using namespace conc;

constexpr int16_t Kontr = 5;
constexpr uint8_t Station = 3;
constexpr int32_t Image_Address = 7;
constexpr int16_t Kinds[8] = {4, 5, 6, 7, 9, 14, 16, 17};

// The station: answers each request from the input.
class Station_Line final : public fuzzing::Answering_Line {
 public:
  explicit Station_Line(std::span<const uint8_t> pieces) : pieces_(pieces) {}
  size_t Write(std::span<const uint8_t> data) override {
    if (data.size() >= sarvo::Request_Length && at_ < pieces_.size()) Answer(data[0], data[1]);
    return data.size();
  }
  bool Done() const { return at_ >= pieces_.size() && Answered(); }

 private:
  void Answer(uint8_t wire_address, uint8_t command) {
    const uint8_t head = pieces_[at_++];
    const size_t n = std::min<size_t>(head & 0x3F, pieces_.size() - at_);
    const auto piece = pieces_.subspan(at_, n);
    at_ += n;
    if (head & 0x80) {
      Put(piece);
      return;
    }
    std::array<uint8_t, sarvo::Max_Answer_Length + 1> frame{};
    const size_t length = sarvo::Build_Answer(wire_address, command, piece.first(std::min(n, frame.size() - 4)),
                                              std::span(frame).subspan(1));
    frame[0] = 0x55;  // the acknowledge
    Put(std::span(frame).first(length + 1));
  }

  std::span<const uint8_t> pieces_;
  size_t at_ = 0;
};

struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Is_Active = 1;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Sarvo;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = Kontr;
    c.In_Use = 1;
    c.Link_Addr = Station;
    c.Retr_Addr = Image_Address;
    Sarvo_Address_In_Use[Image_Address] = 1;
    for (int32_t point = 1; point <= 40; ++point) {
      TObjectRec o;
      o.Id = point;
      o.Object_Type = TObjectType::BI;
      o.Routing = TRoutingCode::Svx_To_Iec;
      o.Source_Controller = Kontr;
      o.Source_Address = point;
      Objects.push_back(o);
    }
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static fuzzing::Channel_Harness harness;
  if (size < 1) return 0;
  const uint8_t options = data[0];
  TControllerRec& c = Channels[1].Controllers[1];
  c.Prot_Ver = Kinds[options & 7];
  c.State = (options & 8) ? State_In_Contact : State_Not_Yet_In_Contact;
  Station_Line* line = nullptr;
  Channel_Thread_Services services = harness.Services();
  services.Open_Line = [&](const std::string&, platform::Open_Mode) {
    auto made = std::make_unique<Station_Line>(std::span<const uint8_t>(data + 1, size - 1));
    line = made.get();
    return made;
  };
  {
    comm_Svx_acq thread(1, services);
    thread.Open_Port();
    // The passes of a status poll, an event read, the increments and the
    // clock read, while the station has something to say.
    for (int pass = 0; pass < 96 && line && !line->Done(); ++pass) thread.Run_Pass();
    thread.Close_Port();
  }
  harness.Check_Values([](int16_t source) { return source == Kontr; }, /*finite=*/false);
  return 0;
}
