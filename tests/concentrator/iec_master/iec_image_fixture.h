#pragma once
// The image side of the IEC master's thread tests: objects fed by
// controller 1 (or another) at given addresses, and reads of their current
// slot as any other thread makes them, under the image lock.

#include <chrono>
#include <functional>

#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "support/eventually.h"

namespace conc {

class IecImageTest : public SettingsFolderTest {
 public:
  static TObjectRec Status_Object(int32_t id) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = TObjectType::BI;
    o.Routing = TRoutingCode::Internal;
    return o;
  }
  static TObjectRec Data(int32_t id, TObjectType type, int32_t ioa, int16_t controller = 1) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Source_Controller = controller;
    o.Source_Address = ioa;
    o.Scale_Max = 100;
    return o;
  }
  // Channel 1, an unbalanced IEC line on COM port 7 at 9,600 bit/s with
  // short time-outs and no periodic interrogation, and its controller 1 of
  // `version` (link and common address 1 of one octet, object addresses
  // of two).
  static TControllerRec& Serial_Iec_Channel(int16_t version) {
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Iec;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    ch.GI_Interval = -16;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 1;
    c.In_Use = 1;
    c.Prot_Ver = version;
    c.Link_Addr_Len = 1;
    c.Link_Addr = 1;
    c.ASDU_Addr_Len = 1;
    c.ASDU_Addr = 1;
    c.IOA_Len = 2;
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 100;
    return c;
  }
  int32_t Add(const TObjectRec& o) {
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }

  static bool Eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return testing_support::Eventually(done, limit);
  }

  double Value(int32_t n) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Values[o.Slot];
  }
  uint16_t Quality(int32_t n) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Slot_Quality[o.Slot];
  }
  TTimeTag Time(int32_t n) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Times[o.Slot];
  }
  bool Valid(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n).Valid != 0;
  }
};

}  // namespace conc
