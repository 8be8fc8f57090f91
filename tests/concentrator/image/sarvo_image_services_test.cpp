/*
 * Exercises the in-memory image of the Sarvo addresses: status bits, analog words, each address's
 * event ring, the common event log and the slaves' pending counts. A test acts through functions
 * such as Set_Sarvo_Point or Add_Sarvo_Event and then reads the global arrays directly. Those
 * arrays outlive a test, so the fixture has to put them into a known state first.
 */
#include "concentrator/image/sarvo_image_services.h"

#include <gtest/gtest.h>

#include "image_fixture.h"

namespace conc {
namespace {

class SarvoImage : public ImageTest {
 protected:
  // The slave counts are zeroed after the base set-up, because a leftover Running or Pending value
  // would shift the counts the last test asserts.
  void SetUp() override {
    ImageTest::SetUp();
    for (auto& s : Sarvo_Slave_Event_Counts) {
      s.Running = 0;
      s.Pending.fill(0);
    }
  }
  // The write index names the entry written last, not the next free one, so this is meaningful
  // only once the address has an event.
  static const TSarvoEventRec& Newest(uint8_t a) { return Sarvo_Event_Rings[a][Sarvo_Event_Write_Index[a]]; }
};

TEST_F(SarvoImage, SetPointWithLogSetsTheBitAndAddsTheEventToRingAndLog) {
  {
    std::lock_guard lock(Sarvo_Mutex);
    Sarvo_Status_Bits[3][1] = 0;
  }
  Set_Sarvo_Point(3, 9, true);
  EXPECT_EQ(Sarvo_Status_Bits[3][1], 0x01) << "point 9: bit 0 of the second byte";
  const TSarvoEventRec& e = Newest(3);
  // Setting gives point + 31, here 9 + 31 = 40; clearing gives point - 1.
  EXPECT_EQ(e.Code, 40);
  EXPECT_EQ(e.Sequence, 0) << "after an empty entry";
  // Local time 2024-03-05 10:20:30 in BCD, the milliseconds bytes 0.
  EXPECT_EQ((std::array<uint8_t, 8>{e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.Hundredths, e.Ms_Digit}),
            (std::array<uint8_t, 8>{0x24, 0x03, 0x05, 0x10, 0x20, 0x30, 0, 0}));
  EXPECT_EQ(e.Spare1, 255);
  EXPECT_EQ(Sarvo_Event_Log[Sarvo_Event_Log_Count].Address, 3);
  EXPECT_EQ(Sarvo_Event_Log[Sarvo_Event_Log_Count].Event, e);

  Clear_Sarvo_Point(3, 9, false);
  EXPECT_EQ(Sarvo_Status_Bits[3][1], 0x00);
  EXPECT_EQ(Sarvo_Event_Write_Index[3], 1) << "no log: no event";
}

TEST_F(SarvoImage, EventCodes) {
  // Point 100 has no status bit, yet its event still follows the formula: 100 + 31 = 131 set, 100
  // - 1 = 99 cleared. Point 0 gives 255 both ways.
  struct Case {
    uint8_t point;
    bool set;
    uint8_t code;
  } cases[] = {{1, false, 0}, {80, false, 79}, {1, true, 32}, {80, true, 111},
               {0, true, 255}, {0, false, 255}, {100, true, 131}, {100, false, 99}};
  for (const auto& c : cases) {
    const auto before = Sarvo_Status_Bits[5];
    if (c.set)
      Set_Sarvo_Point(5, c.point, true);
    else
      Clear_Sarvo_Point(5, c.point, true);
    EXPECT_EQ(Newest(5).Code, c.code) << int(c.point) << " " << c.set;
    if (c.point == 0 || c.point > 80) {
      EXPECT_EQ(Sarvo_Status_Bits[5], before) << "out of range: no bit changes";
    }
  }
}

TEST_F(SarvoImage, AddressesOutsideOneTo48AreRefused) {
  const auto log_count = Sarvo_Event_Log_Count;
  for (uint8_t a : {0, 49, 255}) {
    Set_Sarvo_Point(a, 1, true);
    Clear_Sarvo_Point(a, 1, true);
    Add_Sarvo_Event(a, 1, false);
    Set_Sarvo_Bit(a, 1);
    EXPECT_FALSE(Sarvo_Point(a, 1));
  }
  // Point 81 is the first past the last valid point, 80.
  Set_Sarvo_Bit(1000, 1);
  Set_Sarvo_Bit(3, 81);
  EXPECT_EQ(Sarvo_Event_Log_Count, log_count);
  EXPECT_EQ(Sarvo_Event_Write_Index[0], 0);
}

// Beyond the points whatever its low bits: 65537 is not point 1, nor
// -65533 address 3.
TEST_F(SarvoImage, ABitBeyondThePointsIsNoneOfThem) {
  Clear_Sarvo_Point(3, 1, false);
  ASSERT_FALSE(Sarvo_Point(3, 1));
  Set_Sarvo_Bit(3, 65537);
  Set_Sarvo_Bit(-65533, 1);
  EXPECT_FALSE(Sarvo_Point(3, 1));
  // The call in range proves that the bit would have shown had one of the calls above set it.
  Set_Sarvo_Bit(3, 1);
  EXPECT_TRUE(Sarvo_Point(3, 1));
}

// An event code is made of a point in one octet: a YT_OBJ beyond it is no
// point (code 255), never the point its low octet names.
TEST(SarvoEventPoint, IsNoneBeyondTheOctetOfTheCode) {
  EXPECT_EQ(Sarvo_Event_Point(12), 12);
  EXPECT_EQ(Sarvo_Event_Point(255), 255);
  // 0 is the "no point" value, which EventCodes shows turning into code 255.
  EXPECT_EQ(Sarvo_Event_Point(257), 0);
  EXPECT_EQ(Sarvo_Event_Point(-1), 0);
}

TEST_F(SarvoImage, AnalogWordsStayInTheirTableAndOnTheTwelveBitScale) {
  Set_Sarvo_Analog(48, 64, 4095);
  // A value above the scale is clamped, not wrapped: 5000 becomes 4095, not 5000 - 4096 = 904.
  Set_Sarvo_Analog(1, 1, 5000);
  EXPECT_EQ(Sarvo_AI_Values[48][64], 4095);
  EXPECT_EQ(Sarvo_AI_Values[1][1], 4095);
  const auto before = Sarvo_AI_Values;
  // 300 cut to one octet would be 44, a valid address and a valid point, so those two pairs catch
  // a narrowing before the range check.
  for (auto [a, p] : {std::pair{0, 1}, {49, 1}, {-1, 1}, {1, 0}, {1, 65}, {1, 300}, {300, 3}}) Set_Sarvo_Analog(a, p, 7);
  EXPECT_EQ(Sarvo_AI_Values, before);
}

TEST_F(SarvoImage, RingWrapsAfter200AndSequenceFollows199With0) {
  // Entries 1 to 200 are used, so the 201st event lands on entry 1 again.
  for (int k = 0; k < 200; ++k) Add_Sarvo_Event(7, 1, false);
  EXPECT_EQ(Sarvo_Event_Write_Index[7], 200);
  EXPECT_EQ(Newest(7).Sequence, 199);
  Add_Sarvo_Event(7, 1, false);
  EXPECT_EQ(Sarvo_Event_Write_Index[7], 1);
  EXPECT_EQ(Newest(7).Sequence, 0);
}

TEST_F(SarvoImage, TheLogMarksAnOverflowWhenItCatchesUpWithTheFile) {
  // The log was flushed up to its write position; 2,009 events fill it.
  for (int k = 0; k < Sarvo_Event_Log_Size - 1; ++k) Add_Sarvo_Event(2, 1, false);
  EXPECT_EQ(Sarvo_Event_Overflow[2], 0);
  EXPECT_EQ(Sarvo_Event_Log_Count, Sarvo_Event_Log_Size);
  // The overflow marker takes the entry after the event, which is why the count ends at 2, and the
  // flag goes to the address whose event caught up, 4, not to the one that filled the log.
  Add_Sarvo_Event(4, 1, false);  // lands on the flushed entry
  EXPECT_EQ(Sarvo_Event_Log[1].Address, 4);
  EXPECT_EQ(Sarvo_Event_Log_Count, 2);
  EXPECT_EQ(Sarvo_Event_Log[2].Address, 0xFFFF);
  EXPECT_EQ(Sarvo_Event_Log[2].Event.Code, 0xFF);
  EXPECT_EQ(Sarvo_Event_Overflow[4], 1);
  EXPECT_EQ(Sarvo_Event_Overflow[2], 0);
}

TEST_F(SarvoImage, RunningSlavesCountNewEventsUpTo200) {
  Sarvo_Slave_Event_Counts[1].Running = 1;
  Sarvo_Slave_Event_Counts[2].Running = 0;
  // 198 + 5 would be 203; the count stops at 200.
  Sarvo_Slave_Event_Counts[1].Pending[6] = 198;
  for (int k = 0; k < 5; ++k) Add_Sarvo_Event(6, 2, true);
  EXPECT_EQ(Sarvo_Slave_Event_Counts[1].Pending[6], 200);
  EXPECT_EQ(Sarvo_Slave_Event_Counts[2].Pending[6], 0);
}

}  // namespace
}  // namespace conc
