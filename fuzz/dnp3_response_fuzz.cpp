// What a DNP3 outstation sends on the line as the DNP3 master reads it:
// link frames (checks, addresses), transport segments, application
// fragments with their object headers (every object of fixed size stepped
// over), then the points decoded from them (flags as quality, counters
// unsigned, floats, events with their times) and the thread's store of
// the answer into a small image of DNP objects of every kind. The thread is not started; its parse
// is called as its poll step calls it.
//
// Input: one option octet, then the octets on the line. Option bit 0: the
// station is a meter in object-read mode (16-octet records).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>

#include "concentrator/codecs/dnp3/dnp3_master.h"
#include "concentrator/field_protocols/dnp_acq.h"
#include "concentrator/field_protocols/dnp_points.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "platform/gui_invoker.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

class Dropping_Gui_Invoker final : public platform::Gui_Invoker {
 public:
  void Post(std::function<void()>) override {}
  bool Call(std::function<void()> call, std::stop_token) override {
    call();
    return true;
  }
};

// The line: our requests vanish, the answer is the input.
class Input_Line final : public dnp3::Dnp3_Line {
 public:
  explicit Input_Line(std::span<const uint8_t> in) : in_(in) {}
  bool Send(std::span<const uint8_t>) override { return true; }
  size_t Receive(std::span<uint8_t> into) override {
    const size_t n = std::min(into.size(), in_.size() - at_);
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

TObjectRec Dnp_Object(int32_t id, TObjectType type, int32_t index) {
  TObjectRec o;
  o.Id = id;
  o.Object_Type = type;
  o.Routing = id % 2 ? TRoutingCode::Dnp_To_Iec : TRoutingCode::Dnp_To_Svx;
  o.Source_Controller = 1;
  o.Source_Address = index;
  o.Upper_Controllers[1] = static_cast<int16_t>(id % 50);
  o.Upper_Address = id % 90;
  o.Scale_Max = 100;
  return o;
}

void Make_Image() {
  Reset_Process_Image();
  Objects.clear();
  int32_t id = 1;
  for (TObjectType t : {TObjectType::BI, TObjectType::BI_DBL, TObjectType::AI, TObjectType::II, TObjectType::AO})
    for (int32_t index = 0; index < 20; ++index) Objects.push_back(Dnp_Object(id++, t, index));
  Object_Count = static_cast<int32_t>(Objects.size());
  Build_Object_Index();
  TChannelRec& ch = Channels[1];
  ch.Number = 1;
  ch.Protocol = TChannelProtocol::Dnp;
  ch.Controller_Count = 1;
  ch.Controllers[1].Number = 1;
  ch.Controllers[1].In_Use = 1;
  ch.Controllers[1].Link_Addr = 10;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Make_Image();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const bool meter = data[0] & 1;
  Channels[1].Controllers[1].Prot_Ver = meter ? 1 : 0;
  static Dropping_Gui_Invoker gui;
  static testing_support::No_Status_Marks marks;
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  comm_DNP_acq thread(1, services);
  thread.Read_Configuration();

  Input_Line line(std::span<const uint8_t>(data + 1, size - 1));
  dnp3::Dnp3_Master master(line, [](std::string_view) {});
  master.Set_Own_Address(254);
  const dnp3::Dnp3_Read_Result r = meter ? master.Read_Objects_Of_Type(10, dnp3::Analog_Input_16, 0, 96, 16)
                                         : master.Read_Class(10, 0);
  for (const auto& h : r.Headers)
    if (h.Data_Offset > r.Data.size() || h.Data_Size() > r.Data.size() - h.Data_Offset) std::abort();
  // Only a number enters the image.
  for (const Dnp_Point& p : Decode_Dnp_Points(r.Headers, r.Data))
    if (!std::isfinite(p.Value)) std::abort();
  thread.Parse_Response(r, 1);
  return 0;
}
