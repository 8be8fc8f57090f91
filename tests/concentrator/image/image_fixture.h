#pragma once
// A small process image per test: objects added one by one, IEC upper
// channels, the local time from a fake clock, Standby unless a test makes
// the concentrator Active.

#include <gtest/gtest.h>

#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "platform/clock.h"

namespace conc {

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = TConcentratorSettings{};
    Reset_Process_Image();
    Clear_Object_Index();
    Concentrator_Number = 0;
    Is_Active = 0;
    platform::Install_Clock(&clock_);
    Set_Time({2024, 3, 2, 5, 10, 20, 30, 456});
    // As the start-up leaves it: the previous event time is that of the
    // first queueing, so tests see hour markers only where they ask for them.
    Previous_Event_Time = Local_Time();
  }
  void TearDown() override {
    Install_Server_Link(Server_Link_1, nullptr);
    Install_Server_Link(Server_Link_2, nullptr);
    platform::Install_Clock(nullptr);
    Reset_Process_Image();
    Clear_Object_Index();
    Settings = TConcentratorSettings{};
  }

  void Set_Time(platform::TSystemTime t) {
    clock_.Set_Local(t);
    Set_Local_Time(t);
  }

  // Appends an object and returns its position; the index is rebuilt.
  int32_t Add_Object(TObjectRec o) {
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
    return Object_Count;
  }

  // Upper channel i as an in-use IEC channel with the number i, reading the
  // ring from its current write index.
  void Add_Iec_Channel(int i, bool in_use = true) {
    TUpperChannelRec& u = Upper_Channels[i];
    u.Number = static_cast<uint8_t>(i);
    u.Protocol = TUpperProtocol::Iec;
    u.In_Use = in_use ? 1 : 0;
    u.Event_Read_Index = Object_Event_Write_Index;
    Hour_Marker_Sent[i] = Hour_Marker_Counter;
  }

  static TObjectRec Object(int32_t id, TObjectType type, TRoutingCode routing, int16_t upper_channel = 0) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Routing = routing;
    o.Upper_Controllers[1] = upper_channel;
    return o;
  }

  platform::FakeClock clock_;
};

}  // namespace conc
