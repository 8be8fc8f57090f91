// An IEC 101 slave's session at an orderly stop and at the start after it:
// what its master confirmed, what the stop leaves for the next start, and
// the next start's first answers.

#include <gtest/gtest.h>

#include "upper_session_fixture.h"

namespace conc {
namespace {

using namespace iec_type;

class SessionKeep : public UpperSessionTest {
 protected:
  // Everything the session would still send, built for the next start.
  static std::deque<conc::Asdu> Left(IecUpperSession& s) {
    std::deque<conc::Asdu> left;
    while (std::optional<Outgoing_Asdu> a = s.Take_Unsent_Event()) left.push_back(a->Asdu);
    return left;
  }
  static conc::Asdu Of(const Bytes& b) { return *conc::Asdu::Of(b); }
};

// The master confirms an answer by its next request that counts (the frame
// count bit toggled); a repeat, a request that does not count and a reset
// of its link confirm nothing, and after a reset the answer is gone with
// the link, as every answer before a reset is.
TEST_F(SessionKeep, AnAnswerStandsUntilTheMastersNextRequestThatCounts) {
  const int32_t a = Add_Object(TObjectType::BI, 10);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(a, 2, M_SP_NA_1);
  const Bytes answer = Asdu_Of(Exchange(s, Fixed(10, true, true)));
  ASSERT_FALSE(answer.empty());
  EXPECT_TRUE(s.Answer_Unconfirmed());
  EXPECT_EQ(Asdu_Of(Exchange(s, Fixed(10, true, true))), answer) << "a repeat";
  EXPECT_TRUE(s.Answer_Unconfirmed());
  Exchange(s, Fixed(9));  // the link's status: no count
  EXPECT_TRUE(s.Answer_Unconfirmed());
  Exchange(s, Fixed(10, false, true));
  EXPECT_FALSE(s.Answer_Unconfirmed());
  EXPECT_EQ(s.Confirmed_Asdus(), 1u);
  EXPECT_EQ(s.Confirmed_Objects(), 1u);

  Store(a, 1, M_SP_NA_1);
  ASSERT_FALSE(Asdu_Of(Exchange(s, Fixed(10, true, true))).empty());
  EXPECT_TRUE(s.Answer_Unconfirmed());
  Exchange(s, Fixed(0));  // reset of the remote link
  EXPECT_FALSE(s.Answer_Unconfirmed());
  EXPECT_EQ(s.Confirmed_Asdus(), 1u);
}

// What the stop leaves: the unconfirmed answer, then what is still
// queued, built as it would have gone; the next start's session answers
// its master's class 1 requests with them first, in order, with ACD set
// while more wait, and then with what is new.
TEST_F(SessionKeep, WhatTheStopLeavesGoesFirstAfterTheStart) {
  const int32_t a = Add_Object(TObjectType::BI, 10);
  const int32_t b = Add_Object(TObjectType::AI, 20);
  Iec104_Kept_Asdus store;
  {
    IecUpperSession s(1, Upper_Transport::Serial_101);
    Store(a, 2, M_SP_NA_1);
    Store(b, 5, M_ME_NB_1);
    Store(a, 1, M_SP_NA_1);
    EXPECT_FALSE(Asdu_Of(Poll_Class_1(s)).empty());
    EXPECT_TRUE(s.Events_Unsent());
    store.Put_Front({*s.Take_Unconfirmed_Answer()});
    store.Put_Back(Left(s));
    EXPECT_FALSE(s.Events_Unsent());
    EXPECT_FALSE(s.Take_Unsent_Event());
  }
  ASSERT_EQ(store.Size(), 3u);
  std::deque<conc::Asdu> kept;
  for (const Outgoing_Asdu& a : store.Take_All()) kept.push_back(a.Asdu);
  store.Put_Back(kept);

  // The start: the ring is empty, a new change comes.
  IecUpperSession next(1, Upper_Transport::Serial_101);
  next.Set_Kept_Answers(&store);
  Store(a, 2, M_SP_NA_1);
  for (size_t i = 0; i < kept.size(); ++i) {
    const Bytes frame = Poll_Class_1(next);
    const Bytes k(kept[i].Bytes().begin(), kept[i].Bytes().end());
    EXPECT_EQ(Asdu_Of(frame), k) << i;
    EXPECT_EQ(frame.size() > 4 && (frame[4] & Ctrl_FCB) != 0, true) << "ACD: more waits, " << i;
  }
  EXPECT_EQ(Asdu_Of(Poll_Class_1(next)), (Bytes{M_SP_NA_1, 1, 3, 7, 0, 10, 0, 0, 1}));
  EXPECT_EQ(Poll_Class_1(next), Fixed_Answer(0x09));
}

// A short tag that would wait for its hour's clock message (a station
// ahead of our clock) goes into what the stop leaves, its time marked
// invalid: the message of its hour is not made before the start.
TEST_F(SessionKeep, AHeldShortTagGoesWithItsTimeMarkedInvalid) {
  Upper_Channels[1].Prot_Ver = 1;  // CP24 tags
  const int32_t a = Add_Object(TObjectType::BI, 10);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  clock_.Set_Local({2024, 3, 2, 5, 11, 0, 6, 0});
  Refresh_Local_Time();
  Store(a, 2, M_SP_TA_1, 3, 0, {6000, 0, 11, 5, 3, 24});
  EXPECT_FALSE(Asdu_Of(Poll_Class_1(s)).empty());  // the message of 11:00
  EXPECT_FALSE(Asdu_Of(Poll_Class_1(s)).empty());
  clock_.Set_Local({2024, 3, 2, 5, 11, 59, 58, 0});
  Refresh_Local_Time();
  Store(a, 1, M_SP_TA_1, 3, 0, {1000, 0, 12, 5, 3, 24});
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09)) << "held for the message of 12:00";
  EXPECT_EQ(Left(s), (std::deque<conc::Asdu>{Of({M_SP_TA_1, 1, 3, 7, 0, 10, 0, 0, 0, 0xE8, 0x03, 0x80})}));
}

}  // namespace
}  // namespace conc
