#pragma once
// An IEC master thread object that is never started, on channel 1 with one
// controller (number 1, link address 1, common address 1, two-octet
// information object addresses), over a small image: the decoders, builders
// and the supervision are called directly on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "concentrator/channels/channel_fixture.h"
#include "concentrator/image/upper_server_fixture.h"
#include "concentrator/iec_master/asdu_decoder.h"
#include "concentrator/iec_master/ft12_line.h"
#include "concentrator/iec_master/iec_master_thread.h"

namespace conc {

class IecUnitTest : public UpperServerImageTest {
 protected:
  void SetUp() override {
    UpperServerImageTest::SetUp();
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Iec;
    ch.In_Use = 1;
    Add_Controller(1, 1, 1);
    Make_Thread();
  }
  // An in-use IEC 101 controller of channel 1 at link address 1; the
  // thread takes it in at the next Make_Thread().
  static void Add_Controller(uint8_t slot, int16_t number, int32_t common_addr) {
    TChannelRec& ch = Channels[1];
    ch.Controller_Count = std::max(ch.Controller_Count, slot);
    TControllerRec& c = ch.Controllers[slot];
    c.Number = number;
    c.In_Use = 1;
    c.Prot_Ver = 101;
    c.Link_Addr_Len = 1;
    c.Link_Addr = 1;
    c.ASDU_Addr_Len = 1;
    c.ASDU_Addr = common_addr;
    c.IOA_Len = 2;
  }
  void TearDown() override {
    thread.reset();
    UpperServerImageTest::TearDown();
  }
  void Make_Thread() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.0;
    thread = std::make_unique<comm_IEC_acq>(1, 0, s);
    thread->Init_Channel(true);
    thread->Current_Controller = 1;
    state.Reset();
  }

  // An IEC->IEC object of controller 1 at information object address ioa.
  int32_t Add_Iec_Object(int32_t id, TObjectType type, int32_t ioa) {
    TObjectRec o = Object(id, type, TRoutingCode::Iec_To_Iec);
    o.Source_Controller = 1;
    o.Source_Address = ioa;
    return Add_Object(o);
  }

  // Decodes elements (address and body each) of one ASDU of controller 1.
  Asdu_Decode_Result Decode(uint8_t type, uint8_t cause, uint8_t count, std::vector<uint8_t> elements,
                            bool sq = false) {
    Asdu_Header h;
    h.Type = type;
    h.Cause = cause;
    h.Count = count;
    h.Sq = sq;
    h.Common_Addr = 1;
    bytes = std::move(elements);
    return Decode_Objects(Asdu_Context{*thread, state, 1, h, bytes});
  }

  // A variable FT1.2 frame with a one-octet link address around `asdu`.
  static std::vector<uint8_t> Variable(uint8_t control, uint8_t link, const std::vector<uint8_t>& asdu) {
    return testing_support::Ft12_Variable(control, link, asdu);
  }

  const TObjectRec& At(int32_t n) { return Object_At(n); }
  double Value(int32_t n) { return At(n).Values[At(n).Slot]; }
  uint16_t Quality(int32_t n) { return At(n).Slot_Quality[At(n).Slot]; }

  platform::Queued_Gui_Invoker gui;
  Recording_Marks marks;
  std::unique_ptr<comm_IEC_acq> thread;
  Iec_Master_State state;
  std::vector<uint8_t> bytes;
};

}  // namespace conc
