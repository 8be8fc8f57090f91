#pragma once
// An IEC upper channel's session over the real process image, and a
// control centre's master that speaks to it frame by frame: requests built
// with the shared FT1.2 codec, values stored through the image services as
// the acquisition threads store them.

#include <gtest/gtest.h>

#include <vector>

#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/image/value_ring.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/clock_setter.h"

namespace conc {

using Bytes = std::vector<uint8_t>;

class UpperSessionTest : public SettingsFolderTest {
 public:
  static constexpr uint8_t Link = 5;
  static constexpr platform::TSystemTime Start{2024, 3, 2, 5, 10, 20, 30, 500};

  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock_);
    platform::Install_Clock_Setter(&setter_);
    Refresh_Local_Time();
    TUpperChannelRec& u = Open_Iec_Channel(1);
    auto lock = Lock_Image();
    Object_Event_Write_Index = 1;
    u.Event_Read_Index = 1;
    Hour_Marker_Counter = 1;
    Hour_Marker_Sent[1] = 1;
    Previous_Event_Time = Start;  // no hour marker before the first change
  }
  // Upper channel `number` in use as an IEC channel of the master's link
  // address, ASDU address 7 and three-octet object addresses, its link
  // set up.
  static TUpperChannelRec& Open_Iec_Channel(uint8_t number) {
    TUpperChannelRec& u = Upper_Channels[number];
    u.Number = number;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec;
    u.Link_Addr = Link;
    u.Link_Addr_Len = 1;
    u.ASDU_Addr = 7;
    u.ASDU_Addr_Len = 2;
    u.IOA_Len = 3;
    u.Init_Done = 1;
    return u;
  }
  void TearDown() override {
    platform::Install_Clock(nullptr);
    platform::Install_Clock_Setter(nullptr);
    SettingsFolderTest::TearDown();
  }

  int32_t Add_Object(TObjectType type, int32_t ioa, uint8_t upper_channel = 1, uint8_t value_type = 1) {
    TObjectRec o;
    o.Id = ioa;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Upper_Controllers[1] = upper_channel;
    o.Upper_Address = ioa;
    o.Value_Type = value_type;
    o.Valid = 1;
    auto lock = Lock_Image();
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }

  // Stores a value as a decoder does and queues the change.
  void Store(int32_t n, double value, uint8_t type, uint8_t cause = 3, uint16_t quality = 0,
             TTimeTag time = {30500, 20, 10, 5, 3, 24, 0}) {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(n);
    bool all_full = false;
    const uint8_t s = Next_Value_Slot(lock, o, all_full);
    o.Values[s] = value;
    o.Times[s] = time;
    o.Slot_Quality[s] = quality;
    o.Slot_Type[s] = type;
    o.Slot_Cause[s] = cause;
    o.Value_Type = type;
    Mark_Object_For_Upper_Channels(lock, o);
    Queue_Change(lock, n, all_full);
  }

  static Bytes Fixed(uint8_t function, bool fcb = false, bool fcv = false, uint8_t link = Link) {
    std::array<uint8_t, 8> out{};
    const uint8_t control = static_cast<uint8_t>(Ctrl_PRM | function | (fcb ? Ctrl_FCB : 0) | (fcv ? Ctrl_FCV : 0));
    const uint8_t address[] = {link};
    const size_t n = Build_Fixed_Frame(control, address, out);
    return Bytes(out.begin(), out.begin() + static_cast<long>(n));
  }
  // SEND/CONFIRM user data (function 3) carrying `asdu`.
  static Bytes User_Data(const Bytes& asdu, bool fcb) {
    std::array<uint8_t, Ft12_Max_Frame> out{};
    const uint8_t address[] = {Link};
    const uint8_t control = static_cast<uint8_t>(Ctrl_PRM | Ctrl_FCV | 3 | (fcb ? Ctrl_FCB : 0));
    size_t n = Build_Variable_Header(control, address, asdu.size(), out);
    for (uint8_t b : asdu) out[n++] = b;
    n = Close_Variable_Frame(out, n);
    return Bytes(out.begin(), out.begin() + static_cast<long>(n));
  }
  // A station ASDU of this channel: type, VSQ, COT, CA 7 (2 bytes), body.
  static Bytes Asdu(uint8_t type, uint8_t vsq, uint8_t cot, const Bytes& body, uint16_t ca = 7) {
    Bytes a{type, vsq, cot, static_cast<uint8_t>(ca), static_cast<uint8_t>(ca >> 8)};
    a.insert(a.end(), body.begin(), body.end());
    return a;
  }

  // One request and its answer; empty when the session gave none.
  Bytes Exchange(IecUpperSession& s, const Bytes& frame) {
    if (!s.Build_Response(frame)) return {};
    const auto a = s.Answer();
    return Bytes(a.begin(), a.end());
  }
  // A class 1 poll with alternating FCB, as a master polls.
  Bytes Poll_Class_1(IecUpperSession& s) { return Exchange(s, Fixed(10, fcb_ = !fcb_, true)); }
  Bytes Poll_Class_2(IecUpperSession& s) { return Exchange(s, Fixed(11, fcb_ = !fcb_, true)); }
  Bytes Send(IecUpperSession& s, const Bytes& asdu) { return Exchange(s, User_Data(asdu, fcb_ = !fcb_)); }

  static Bytes Ack_Frame(bool acd = false) { return Fixed_Answer(acd ? 0x20 : 0x00); }
  static Bytes Nack_Frame(bool acd = false) { return Fixed_Answer(acd ? 0x21 : 0x01); }
  static Bytes Fixed_Answer(uint8_t control) {
    return {0x10, control, Link, static_cast<uint8_t>(control + Link), 0x16};
  }
  // The ASDU of a variable answer: from the type id to the last element.
  static Bytes Asdu_Of(const Bytes& frame) {
    if (frame.size() < 8 || frame[0] != 0x68) return {};
    return Bytes(frame.begin() + 6, frame.end() - 2);
  }

  platform::FakeClock clock_{Start};
  platform::FakeClockSetter setter_;
  bool fcb_ = false;
};

}  // namespace conc
