// Answers of a Courier relay as the Courier master checks and decodes
// them: the whole frame goes through the answer check and, when it is a
// good answer with user data, its items are decoded into a small image of
// Courier objects (analog, flags, lettered bits; routings 4 and 5; an IEC
// upper channel for the event ring). The thread is not started; the
// master's answer check is called as its receive step calls it.
//
// Input: one option octet, then the frame. Option bits:
//   0..1  the relay's link address length (0 counts as 1)
//   2     the relay sends events with plain flag bits (Prot_Ver 7)
//   3..7  how many of the last cell read's 30 cells the answer belongs to

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "concentrator/field_protocols/courier_acq.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "platform/gui_invoker.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

// Log lines the decoder posts are dropped after each input.
class Dropping_Gui_Invoker final : public platform::Gui_Invoker {
 public:
  void Post(std::function<void()>) override {}
  bool Call(std::function<void()> call, std::stop_token) override {
    call();
    return true;
  }
};

TObjectRec Courier_Object(int32_t id, TObjectType type, uint16_t cell, TRoutingCode routing, int32_t qualifier) {
  TObjectRec o;
  o.Id = id;
  o.Object_Type = type;
  o.Routing = routing;
  o.Source_Controller = 1;
  o.Source_Address = cell;
  o.Command_Qualifier = qualifier;
  o.Scale_Max = 100;
  o.Upper_Controllers[1] = routing == TRoutingCode::Cor_To_Svx ? 3 : 1;
  o.Upper_Address = id;
  return o;
}

struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Settings.log_level = 1;
    Is_Active = 0;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Iec_Cour;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 1;
    c.In_Use = 1;
    c.Link_Addr = 1;
    TUpperChannelRec& u = Upper_Channels[1];
    u.Number = 1;
    u.Protocol = TUpperProtocol::Iec;
    u.In_Use = 1;
    for (uint16_t cell = 1; cell <= 4; ++cell) {
      Objects.push_back(Courier_Object(cell, TObjectType::AI, cell, TRoutingCode::Cor_To_Iec, 0));
      Objects.push_back(Courier_Object(10 + cell, TObjectType::BI, cell, TRoutingCode::Cor_To_Svx, cell));
      Objects.push_back(Courier_Object(20 + cell, TObjectType::BI, cell, TRoutingCode::Cor_To_Iec, 0x40 | (cell + 4)));
      Objects.push_back(
          Courier_Object(30 + cell, TObjectType::BI_F, cell, TRoutingCode::Cor_To_Iec, 0x80 | (cell + 8)));
    }
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static Dropping_Gui_Invoker gui;
  static testing_support::No_Status_Marks marks;
  if (size < 1) return 0;
  const uint8_t options = data[0];
  TControllerRec& c = Channels[1].Controllers[1];
  c.Link_Addr_Len = static_cast<uint8_t>(std::max(1, options & 0x03));
  c.Prot_Ver = (options & 0x04) ? 7 : 1;
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  comm_COUR_acq thread(1, services);
  thread.Read_Configuration();
  thread.Current_Controller = 1;
  Courier_Slot& slot = thread.Work_Slot(1);
  slot.Link_Reset_Needed = 0;
  slot.Cell_Count = static_cast<uint8_t>(std::min(options >> 3, 30));
  for (size_t i = 0; i < slot.Cells.size(); ++i) slot.Cells[i] = static_cast<uint16_t>(i % 5);
  // The frame in a buffer of its own size: a read past its end is seen.
  const std::vector<uint8_t> frame(data + 1, data + size);
  thread.Check_Answer(frame);
  return 0;
}
