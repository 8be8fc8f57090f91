#pragma once
// A station's ASDUs through the real IEC master's decoders into a small
// image, and what an IEC 104 upper channel's session builds of them for
// its control centre: the elements of one object, as the control centre
// reads them.

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "concentrator/upper_channels/iec_upper_session.h"
#include "iec_master/iec_unit_fixture.h"

namespace conc::station_session {

using Bytes = std::vector<uint8_t>;

// The object's information object address, at the station and upward.
constexpr int32_t Ioa = 300;

// One ASDU of the station: its type, cause and the element after the
// object's address (the quality octet included, a time tag after it).
struct Station_Asdu {
  uint8_t Type;
  uint8_t Cause;
  Bytes Element;
};

// What the control centre receives of the object: type, cause and the
// element after the object's address.
struct Sent_Asdu {
  uint8_t Type;
  uint8_t Cause;
  Bytes Element;
  friend bool operator==(const Sent_Asdu&, const Sent_Asdu&) = default;
};

inline void PrintTo(const Sent_Asdu& a, std::ostream* os) {
  *os << "{type " << int(a.Type) << ", cause " << int(a.Cause) << ", element";
  for (uint8_t b : a.Element) *os << ' ' << int(b);
  *os << '}';
}

inline Bytes With(Bytes element, const Bytes& tag) {
  element.insert(element.end(), tag.begin(), tag.end());
  return element;
}

class StationSessionTest : public IecUnitTest {
 protected:
  // Upper channel 1 on IEC 104 (common address 7, three-octet object
  // addresses), initialised, reading the ring from now on.
  void SetUp() override {
    IecUnitTest::SetUp();
    TUpperChannelRec& u = Upper_Channels[1];
    u.Number = 1;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec_Tcp_Ip;
    u.Prot_Ver = 104;
    u.ASDU_Addr = 7;
    u.ASDU_Addr_Len = 2;
    u.IOA_Len = 3;
    u.Init_Done = 1;
    Read_From_Now();
  }
  // The channel has read everything so far; no hour marker comes before
  // the next change.
  void Read_From_Now() {
    Upper_Channels[1].Event_Read_Index = Object_Event_Write_Index;
    Hour_Marker_Sent[1] = Hour_Marker_Counter;
    Previous_Event_Time = Local_Time();
  }

  // An object of the station's controller at Ioa, sent on upper channel 1
  // at the same address.
  int32_t Add_Station_Object(TObjectRec o) {
    o.Source_Controller = 1;
    o.Source_Address = Ioa;
    o.Upper_Address = Ioa;
    return Add_Object(o);
  }

  void Decode_Station(const Station_Asdu& a) {
    Bytes element{static_cast<uint8_t>(Ioa & 0xFF), static_cast<uint8_t>(Ioa >> 8)};
    element.insert(element.end(), a.Element.begin(), a.Element.end());
    ASSERT_EQ(Decode(a.Type, a.Cause, 1, element).Outcome, Asdu_Outcome::Complete);
  }

  // What the session sends of the object, and its clock messages (type
  // 103, cause 3, with their time), until it has nothing more.
  static std::vector<Sent_Asdu> Sent(IecUpperSession& s) {
    std::vector<Sent_Asdu> sent;
    // type, VSQ, cause (two octets on 104, one on a serial line), common
    // address (2), then each object's address (3) and element
    const size_t head = s.Transport() == Upper_Transport::Tcp_104 ? 6 : 5;
    for (int asdus = 0; asdus < 32 && s.Build_Event_Response(); ++asdus) {
      const auto a = s.Asdu();
      const size_t count = a.size() >= 2 ? a[1] & 0x7F : 0;
      if (count == 0 || a.size() < head) break;
      const size_t each = (a.size() - head) / count;
      for (size_t i = 0; i < count; ++i) {
        const auto at = a.begin() + static_cast<std::ptrdiff_t>(head + i * each);
        const uint32_t ioa = at[0] | (at[1] << 8) | (at[2] << 16);
        const bool clock_message = a[0] == 103 && (a[2] & 0x3F) == 3 && ioa == 0;
        if (ioa != static_cast<uint32_t>(Ioa) && !clock_message) continue;  // confirmations
        const Bytes element(at + 3, at + static_cast<std::ptrdiff_t>(each));
        sent.push_back({a[0], static_cast<uint8_t>(a[2] & 0x3F), element});
      }
      s.Clear_Answer();
    }
    return sent;
  }
};

}  // namespace conc::station_session
