/*
 * Checks how an object's value becomes a binary server frame, and what happens to the object when
 * that frame is sent, refused or cut short. Build only lays out the frame under the image lock,
 * though even that stores the status word in the object; Send_Value_To_Server also moves the read
 * slot and sets the unsent flag of each link. The peers are loopback sockets, which show the real
 * bytes, or scripted links, which take a few bytes per call or fail. A link has to be installed
 * before the send, and Is_Active must be 1 for bytes to go out.
 */
#include "concentrator/image/object_record.h"
#include "concentrator/image/server_value_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "concentrator/server_link/server_link.h"
#include "image_fixture.h"
#include "support/loopback_tcp.h"

namespace conc {
namespace {

using R = TRoutingCode;
using T = TObjectType;
using testing_support::LoopbackListener;
using testing_support::TcpServerLink;

// Puts the four bytes together low byte first, whatever the host's byte order, and copies the bits
// into a float: 00 00 C0 3F is 0x3FC00000, or 1.5.
float Float_At(const TServerFrame& f, size_t at) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= uint32_t{f.Bytes[at + static_cast<size_t>(i)]} << (8 * i);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
// Low byte first: D2 04 reads as 0x04D2, or 1234.
uint16_t U16_At(const TServerFrame& f, size_t at) {
  return static_cast<uint16_t>(f.Bytes[at] | (f.Bytes[at + 1] << 8));
}

class ServerFrame : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    Is_Active = 1;
    // The number is part of every object address in a frame: object 12 goes out as 0C 00 03 00,
    // which is 3 * 65536 + 12.
    Concentrator_Number = 3;
  }
  // Connects link 1 (and 2) to loopback listeners.
  void Connect(LoopbackListener& server, int link) {
    auto client = std::make_shared<TcpServerLink>(server.Port());
    // A failed ASSERT leaves only this helper, not the test that called it. The link is installed
    // last, so one that did not connect is never used.
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(server.Accept());
    Install_Server_Link(link, client);
  }
  TServerFrame Build(char letter, uint16_t status, int32_t n, float value, bool use_object_time = false) {
    // Build_Value_Frame is handed the lock, and the image stays locked until the finished frame is
    // returned. A caller therefore must not hold the image lock itself.
    auto lock = Lock_Image();
    return Build_Value_Frame(lock, letter, status, n, use_object_time, value);
  }
};

TEST_F(ServerFrame, GlobalObjectAddressInBothModes) {
  Settings.globalid = 0;
  EXPECT_EQ(Global_Object_Address(12, 3), 3 * 65536 + 12);
  Settings.globalid = 1;
  EXPECT_EQ(Global_Object_Address(12, 3), 3 * 1000000 + 12);
  // 2147483000 + 255000000 is 2402483000, above the signed maximum; less 2^32 it becomes
  // -1892484296. The sum is formed in unsigned arithmetic because signed overflow is undefined.
  EXPECT_EQ(Global_Object_Address(2147483000, 255), static_cast<int32_t>(2147483000u + 255000000u))
      << "wraps in 32 bits instead of overflowing";
}

TEST_F(ServerFrame, StatusFrameReachesALoopbackPeerByteForByte) {
  LoopbackListener server;
  Connect(server, Server_Link_1);
  const int32_t n = Add_Object(Object(12, T::BI, R::Internal));
  Send_Value_To_Server('D', 0x0001, n, false, 2.0f);
  // The length byte 0x12 is 18, four less than the 22 bytes of the frame. After the address come
  // the value 2, the status 1 and the flag 0x40 of a local time, then the milliseconds F8 76,
  // which is 0x76F8 or 30456, and the minute, hour, day, month and year.
  const std::vector<uint8_t> expected = {0x00, 0x12, 0x00, 'D',  'a',  0x0C, 0x00, 0x03, 0x00, 0x02, 0x00,
                                         0x01, 0x00, 0x40, 0xF8, 0x76, 20,   10,   5,    3,    24,   0xFF};
  EXPECT_EQ(server.Read(22), expected);
  EXPECT_EQ(Object_At(n).Times[1], (TTimeTag{30456, 20, 10, 5, 3, 24, Time_Source_Local}));
  EXPECT_EQ(Object_At(n).Unsent_Link_1, 0);
}

TEST_F(ServerFrame, FloatFrameLayout) {
  Settings.globalid = 1;
  const int32_t n = Add_Object(Object(12, T::II, R::Iec_To_Iec));
  // A float takes four bytes where an integer takes two, so everything after the value lies two
  // bytes further on: the status at 13, the time flag at 15 and the closing 0xFF at 23.
  const TServerFrame f = Build('I', 0x8000, n, 1.5f);
  ASSERT_EQ(f.Length, 24);
  EXPECT_EQ(f.Bytes[1], 20);
  EXPECT_EQ(f.Bytes[3], 'I');
  EXPECT_EQ(static_cast<int32_t>(f.Bytes[5] | f.Bytes[6] << 8 | f.Bytes[7] << 16 | f.Bytes[8] << 24), 3000012);
  EXPECT_EQ(Float_At(f, 9), 1.5f);
  EXPECT_EQ(U16_At(f, 13), 0x8000);
  EXPECT_EQ(f.Bytes[15], 0x40);
  EXPECT_EQ(f.Bytes[23], 0xFF);
  EXPECT_EQ(Build('X', 0, n, 1.5f).Length, 0) << "unknown letters send nothing";
}

// A set-point feedback ("+") carries the float and the status word and no
// time part: 16 bytes, length byte 12. The slot's time tag is still
// written from the local clock.
TEST_F(ServerFrame, SetPointFeedbackFrameHasNoTimePart) {
  LoopbackListener server;
  Connect(server, Server_Link_1);
  const int32_t n = Add_Object(Object(12, T::AO, R::Mod_To_Iec));
  Send_Value_To_Server('+', 0x0001, n, false, 1.5f, 0);
  const std::vector<uint8_t> expected = {0x00, 0x0C, 0x00, '+',  'a',  0x0C, 0x00, 0x03,
                                         0x00, 0x00, 0x00, 0xC0, 0x3F, 0x01, 0x00, 0xFF};
  EXPECT_EQ(server.Read(16), expected);
  EXPECT_EQ(Object_At(n).Times[Object_At(n).Slot].Source, Time_Source_Local);
  EXPECT_EQ(Object_At(n).Unsent_Link_1, 0);
}

TEST_F(ServerFrame, IntegerLettersCarryTheLow16BitsTruncatedTowardZero) {
  const int32_t n = Add_Object(Object(12, T::BI, R::Internal));
  // The value is truncated first and then cut to 16 bits: 70000.7 becomes 70000, and 70000 - 65536
  // = 4464. 1e20 fits no 64-bit integer, so the remainder has to be taken in floating point; it is
  // 0, as 1e20 is a multiple of 65536. NAN and INFINITY have no integer value, and converting them
  // directly would be undefined.
  struct Case {
    float value;
    int16_t sent;
  } cases[] = {{2.0f, 2},         {70000.7f, 4464}, {-1.9f, -1},      {65537.0f, 1},
               {-65537.0f, -1},   {1e20f, static_cast<int16_t>(static_cast<int64_t>(std::fmod(1e20, 65536.0)))},
               {NAN, 0},          {INFINITY, 0}};
  for (const auto& c : cases) {
    const TServerFrame f = Build('C', 0, n, c.value);
    ASSERT_EQ(f.Length, 22);
    EXPECT_EQ(static_cast<int16_t>(U16_At(f, 9)), c.sent) << c.value;
  }
}

TEST_F(ServerFrame, AnalogScalingLimitsAndZeroThreshold) {
  // For types 9 and 21 the value is a share of the maximum: 0.5 gives 50 on -100..100 and 100 on
  // 0..200. The Modbus rows start from the minimum instead: -100 + 0.75 * 200 = 50. A decimal
  // shift divides by a power of ten, so 1234 with shift 2 is 12.34.
  struct Case {
    uint8_t value_type;
    R routing;
    float scale_min, scale_max;
    uint8_t shift;
    float zero, x, sent;
    // Status bits the frame gains over the object's. 0x10 marks a value replaced by 0, because its
    // magnitude is below the threshold (0.5 against 1.0) or it is NAN. The Modbus row whose result
    // happens to be 0 does not get it, and -2 stays, as its magnitude counts.
    uint16_t extra;
  } cases[] = {
      {9, R::Iec_To_Iec, -100, 100, 0, 0, 0.5f, 50, 0},
      {9, R::Iec_To_Iec, 0, 200, 0, 0, 0.5f, 100, 0},
      // A normalised value without quality descriptor as one with (it went
      // as the raw share of the range).
      {21, R::Iec_To_Iec, -100, 100, 0, 0, 0.5f, 50, 0},
      {21, R::Iec_To_Iec, 0, 200, 0, 0, 0.5f, 100, 0},
      {34, R::Mod_To_Iec, -100, 100, 0, 0, 0.5f, 0, 0},  // Modbus: min + x (max - min)
      {10, R::Mod_To_Svx, -100, 100, 0, 0, 0.75f, 50, 0},
      {11, R::Iec_To_Iec, 0, 0, 2, 0, 1234, 12.34f, 0},
      {35, R::Iec_To_Iec, 0, 0, 1, 0, -50, -5, 0},
      {9, R::Cor_To_Iec, -100, 100, 0, 0, 0.5f, 0.5f, 0},  // Courier: as it came
      {13, R::Iec_To_Iec, 0, 0, 0, 1.0f, 0.5f, 0, 0x10},
      {13, R::Iec_To_Iec, 0, 0, 0, 1.0f, -2.0f, -2.0f, 0},
      {13, R::Iec_To_Iec, 0, 0, 0, 0, NAN, 0, 0x10},
  };
  for (const auto& c : cases) {
    TObjectRec o = Object(12, T::AI, c.routing);
    o.Value_Type = c.value_type;
    o.Scale_Min = c.scale_min;
    o.Scale_Max = c.scale_max;
    o.Decimal_Shift = c.shift;
    o.Zero_Threshold = c.zero;
    const int32_t n = Add_Object(o);
    const TServerFrame f = Build('A', 0x0001, n, c.x);
    EXPECT_FLOAT_EQ(Float_At(f, 9), c.sent) << int(c.value_type) << " x " << c.x;
    EXPECT_EQ(U16_At(f, 13), 0x0001 | c.extra) << int(c.value_type) << " x " << c.x;
    EXPECT_EQ(Object_At(n).Status, 0x0001) << "the object keeps the status without the extra bits";
  }
  TObjectRec limited = Object(13, T::AI, R::Iec_To_Iec);
  limited.Value_Type = 13;
  limited.Alarm_Max = 10;
  limited.Critical_Max = 20;
  limited.Alarm_Min = 1;
  limited.Critical_Min = 1;
  // 30 is above both maxima, 10 and 20. The status passed in is 0, so the bits of 0xAC are added
  // while the frame is built.
  EXPECT_EQ(U16_At(Build('A', 0, Add_Object(limited), 30), 13), 0xAC);
  TObjectRec other = Object(14, T::AO, R::Iec_To_Iec);
  other.Value_Type = 9;
  other.Scale_Max = 100;
  // As an AI object this would go out as 0.5 * 100 = 50.
  EXPECT_EQ(Float_At(Build('A', 0, Add_Object(other), 0.5f), 9), 0.5f) << "only AI objects are scaled";
}

TEST_F(ServerFrame, StoredTimeTagAndItsFlag) {
  const int32_t n = Add_Object(Object(12, T::BI, R::Internal));
  struct Case {
    TTimeTag tag;
    uint8_t flag;
    // Bits above each field's own range are stripped from the bytes sent: 0x85 goes as 5, 0xE6 as
    // 6, 0xF8 as 8. The top bit of the minute sets flag 0x80 for a doubtful tag, but a local tag
    // gives 0x40 even with that bit set.
    std::array<uint8_t, 7> time;
  } cases[] = {
      {{1234, 5, 6, 7, 8, 9, Time_Source_Device}, 0x00, {0xD2, 0x04, 5, 6, 7, 8, 9}},
      {{1234, 0x85, 0xE6, 0xE7, 0xF8, 0x89, Time_Source_Doubtful}, 0x80, {0xD2, 0x04, 5, 6, 7, 8, 9}},
      // A decoded device time marked invalid: its minute lost the bit.
      {{1234, 5, 6, 7, 8, 9, Time_Source_Invalid}, 0x80, {0xD2, 0x04, 5, 6, 7, 8, 9}},
      // Only doubted here (an older date, an overtaken reader): the device's time.
      {{1234, 5, 6, 7, 8, 9, Time_Source_Doubtful}, 0x00, {0xD2, 0x04, 5, 6, 7, 8, 9}},
      {{1234, 0x85, 6, 7, 8, 9, Time_Source_Local}, 0x40, {0xD2, 0x04, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    {
      // This scope ends before Build, which takes the image lock itself.
      auto lock = Lock_Image();
      Object_Record(n).Times[1] = c.tag;
    }
    const TServerFrame f = Build('D', 0, n, 1, true);
    EXPECT_EQ(f.Bytes[13], c.flag);
    EXPECT_EQ((std::array<uint8_t, 7>{f.Bytes[14], f.Bytes[15], f.Bytes[16], f.Bytes[17], f.Bytes[18],
                                      f.Bytes[19], f.Bytes[20]}),
              c.time);
    EXPECT_EQ(Object_At(n).Times[1], c.tag) << "the stored tag is left alone";
  }
  // Another slot's tag, for senders that store into a slot not yet current.
  {
    auto lock = Lock_Image();
    Object_Record(n).Times[7] = {2000, 1, 2, 3, 4, 5, Time_Source_Device};
    // The last argument picks the slot whose tag is sent. Slot 7 has minute 1 while slot 1 still
    // has 5, so byte 16 tells them apart.
    const TServerFrame f = Build_Value_Frame(lock, 'D', 0, n, true, 1, 7);
    EXPECT_EQ(f.Bytes[16], 1);
  }
}

TEST_F(ServerFrame, StandbySendsNothingAndClearsTheUnsentFlags) {
  LoopbackListener server;
  Connect(server, Server_Link_1);
  Is_Active = 0;
  TObjectRec o = Object(12, T::BI, R::Internal);
  // Both flags start set, so that the test sees them cleared and not merely left at 0.
  o.Unsent_Link_1 = 1;
  o.Unsent_Link_2 = 1;
  const int32_t n = Add_Object(o);
  Send_Value_To_Server('D', 0x0201, n, false, 2);
  EXPECT_TRUE(server.Read(1, 100).empty());
  EXPECT_EQ(Object_At(n).Unsent_Link_1, 0);
  EXPECT_EQ(Object_At(n).Unsent_Link_2, 0);
  // The status is stored in standby too, although no frame goes out.
  EXPECT_EQ(Object_At(n).Status, 0x0201);
}

TEST_F(ServerFrame, UnsentFlagsAndReadSlotsPerLink) {
  LoopbackListener first;
  Connect(first, Server_Link_1);
  TObjectRec o = Object(12, T::BI, R::Internal);
  o.Slot = 5;
  // Upper_Slot[21] is the read slot of link 1 and Upper_Slot[22] that of link 2. A good send moves
  // the slot one step, not straight to the current one: 3 to 4, then 4 to 5, where it stops
  // because Slot is 5.
  o.Upper_Slot[21] = 3;
  o.Upper_Slot[22] = 3;
  const int32_t n = Add_Object(o);

  // No second server: only link 1 sends and only its read slot moves.
  Send_Value_To_Server('D', 0, n, false, 1);
  EXPECT_EQ(first.Read(22).size(), 22u);
  EXPECT_EQ(Object_At(n).Upper_Slot[21], 4);
  EXPECT_EQ(Object_At(n).Upper_Slot[22], 3);
  EXPECT_EQ(Object_At(n).Unsent_Link_2, 0);

  // A second server configured but not connected: link 2 is marked unsent.
  Settings.second_server_ip = "127.0.0.2";
  Send_Value_To_Server('D', 0, n, false, 1);
  EXPECT_EQ(first.Read(22).size(), 22u);
  EXPECT_EQ(Object_At(n).Upper_Slot[21], 5);
  EXPECT_EQ(Object_At(n).Unsent_Link_2, 1);
  EXPECT_EQ(Object_At(n).Upper_Slot[22], 3);

  LoopbackListener second;
  Connect(second, Server_Link_2);
  // Link 2 sends now, but while its unsent flag is set its read slot stays at 3.
  Send_Value_To_Server('D', 0, n, false, 1);
  EXPECT_EQ(second.Read(22).size(), 22u);
  EXPECT_EQ(Object_At(n).Unsent_Link_2, 1) << "a good send does not clear an earlier failure";
  EXPECT_EQ(Object_At(n).Upper_Slot[22], 3);
  EXPECT_EQ(Object_At(n).Upper_Slot[21], 5) << "already at the current slot";
}

// A link that takes a few bytes per call, then perhaps nothing at all.
class TricklingLink final : public ServerLink {
 public:
  // The first calls_with_bytes calls take up to per_call bytes each; later ones take none.
  TricklingLink(int per_call, int calls_with_bytes) : per_call_(per_call), calls_left_(calls_with_bytes) {}
  bool Connected() const override { return connected_; }
  TLinkSendResult Send(std::span<const uint8_t> bytes) override {
    // Refused calls are counted too, which lets a test check how many attempts the sender made.
    ++calls;
    // No bytes and no failure: the link is only busy, so the sender may try again. FailingLink
    // below returns true here instead.
    if (calls_left_ == 0) return {0, false};
    --calls_left_;
    // The last piece may be shorter: 22 bytes at 3 per call are seven full pieces and one of a
    // single byte.
    const auto n = std::min<size_t>(static_cast<size_t>(per_call_), bytes.size());
    wire.insert(wire.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return {static_cast<int32_t>(n), false};
  }
  void Drop() override {
    ++drops;
    // From here on the link reports itself as not connected, as a closed connection would.
    connected_ = false;
  }
  std::vector<uint8_t> wire;
  int calls = 0;
  int drops = 0;

 private:
  int per_call_;
  int calls_left_;
  bool connected_ = true;
};

TEST_F(ServerFrame, AFrameTakenInPiecesGoesOutWhole) {
  // 100 calls are far more than the 8 this frame needs, so the link never runs dry.
  auto link = std::make_shared<TricklingLink>(3, 100);
  Install_Server_Link(Server_Link_1, link);
  const int32_t n = Add_Object(Object(12, T::BI, R::Internal));
  Send_Value_To_Server('D', 0, n, false, 1);
  EXPECT_EQ(link->wire.size(), 22u);
  EXPECT_EQ(link->drops, 0);
  EXPECT_EQ(Object_At(n).Unsent_Link_1, 0);
}

TEST_F(ServerFrame, AFrameGivenUpHalfWayIsMarkedUnsentAndTheLinkDropped) {
  // Five bytes, then nothing for more than the allowed attempts.
  auto link = std::make_shared<TricklingLink>(5, 1);
  Install_Server_Link(Server_Link_1, link);
  TObjectRec o = Object(12, T::BI, R::Internal);
  o.Slot = 5;
  o.Upper_Slot[21] = 3;
  const int32_t n = Add_Object(o);
  Send_Value_To_Server('D', 0, n, false, 1);
  // One call took the five bytes, and then Server_Send_Attempts calls in a row took nothing before
  // the sender gave up.
  EXPECT_EQ(link->calls, 1 + Server_Send_Attempts);
  EXPECT_EQ(Object_At(n).Unsent_Link_1, 1) << "the value is owed to the server, not lost";
  // The read slot moves only when the whole frame has gone out.
  EXPECT_EQ(Object_At(n).Upper_Slot[21], 3);
  EXPECT_EQ(link->drops, 1) << "no frame may follow the half frame on that stream";

  // A link that refuses every byte is marked unsent but kept: nothing of the
  // frame is on the stream.
  auto refusing = std::make_shared<TricklingLink>(5, 0);
  Install_Server_Link(Server_Link_1, refusing);
  // A new object, because the first one already has its unsent flag set and would prove nothing.
  const int32_t m = Add_Object(Object(13, T::BI, R::Internal));
  Send_Value_To_Server('D', 0, m, false, 1);
  EXPECT_EQ(Object_At(m).Unsent_Link_1, 1);
  EXPECT_EQ(refusing->drops, 0);
}

TEST_F(ServerFrame, ALinkThatFailsMidFrameIsDropped) {
  struct FailingLink final : ServerLink {
    bool Connected() const override { return true; }
    // Takes four bytes, then reports a failure. Connected stays true throughout, so the drop can
    // only follow from the result of Send.
    TLinkSendResult Send(std::span<const uint8_t>) override { return ++calls == 1 ? TLinkSendResult{4, false} : TLinkSendResult{0, true}; }
    void Drop() override { ++drops; }
    int calls = 0, drops = 0;
  };
  auto link = std::make_shared<FailingLink>();
  Install_Server_Link(Server_Link_1, link);
  const int32_t n = Add_Object(Object(12, T::BI, R::Internal));
  Send_Value_To_Server('D', 0, n, false, 1);
  EXPECT_EQ(Object_At(n).Unsent_Link_1, 1);
  EXPECT_EQ(link->drops, 1);
}

// Several threads send at once on one real connection: every frame
// arrives whole, none cut into another.
TEST_F(ServerFrame, FramesFromConcurrentSendersNeverInterleave) {
  LoopbackListener server;
  Connect(server, Server_Link_1);
  constexpr int Threads = 4;
  constexpr int Frames = 200;
  std::vector<int32_t> objects;
  // Addresses 100 to 103 put the sender's number into the low address byte of its frames. All
  // objects are added before a thread starts.
  for (int t = 0; t < Threads; ++t) objects.push_back(Add_Object(Object(100 + t, T::BI, R::Internal)));
  std::vector<uint8_t> received;
  // Reading starts before the senders do. Otherwise the 4 * 200 * 22 = 17600 bytes could fill the
  // socket buffers, and senders that run out of attempts would give frames up.
  std::thread reader([&] { received = server.Read(Threads * Frames * Integer_Frame_Length, 5000); });
  std::vector<std::thread> senders;
  for (int t = 0; t < Threads; ++t)
    senders.emplace_back([&, t] {
      for (int k = 0; k < Frames; ++k) Send_Value_To_Server('C', 0, objects[static_cast<size_t>(t)], false, static_cast<float>(k));
    });
  for (auto& s : senders) s.join();
  // received is written by the reader thread, so it may be looked at only after this join.
  reader.join();
  ASSERT_EQ(received.size(), Threads * Frames * Integer_Frame_Length);
  // The value expected next from each sender; each starts at 0 and counts up to 199.
  std::array<int, Threads> next{};
  // Steps by the fixed frame length, so a single lost or misplaced byte shifts every later frame
  // and fails the checks on the length, letter and end bytes.
  for (size_t at = 0; at < received.size(); at += Integer_Frame_Length) {
    ASSERT_EQ(received[at + 1], 0x12);
    ASSERT_EQ(received[at + 3], 'C');
    ASSERT_EQ(received[at + 21], 0xFF);
    const int t = received[at + 5] - 100;
    // Checked before t is used as an index into next.
    ASSERT_TRUE(t >= 0 && t < Threads);
    EXPECT_EQ(received[at + 9] | received[at + 10] << 8, next[static_cast<size_t>(t)]++) << "frames of one sender in order";
  }
}

}  // namespace
}  // namespace conc
