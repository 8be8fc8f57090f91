/*
 * Drives parameter writes and reads on an IEC channel with no line attached: a test posts a
 * transfer, takes the master's next frame out of the send buffer and plays the station by handing
 * an ASDU back. Two kinds of transfer share the channel's request fields: the mailbox, with its
 * own words and status, and the legacy tables, steered by flags and an owner. The order matters:
 * post, then Start_Param_Write or Start_Param_Read to take the request, then frames and answers in
 * turn. Channels, mailboxes and legacy tables outlive a test, so the fixture clears the transfer
 * state before and after.
 */
#include "concentrator/iec_master/parameter_transfer.h"

#include <gtest/gtest.h>

#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/iec_master/iec_request_rules.h"
#include "iec_unit_fixture.h"

namespace conc {
namespace {

// Puts the shared transfer state back to nothing running: the legacy tables and owner under their
// mutex, the flags one by one, then the mailboxes and wait counters of channels 1 and 2. A flag
// left up by one test would route the words of the next into the wrong table. A flag added to
// Legacy_Transfer has to join the list below. The channel's own fields, such as Mailbox_State, are
// not touched here.
void Clear_Transfers() {
  Legacy_Transfer& lt = Legacy_Transfers();
  {
    std::lock_guard lock(lt.Mutex);
    lt.Tables = {};
    lt.Owner = {};
  }
  for (Shared<uint8_t>* f : {&lt.Conv_Transfer_Active, &lt.Conv_Common_Write, &lt.Conv_Io_Write, &lt.QB1_Transfer_Active,
                             &lt.QB1_Write_Pending, &lt.Module_Read_Pending, &lt.Module_Common_Write,
                             &lt.Module_AI_Transfer, &lt.Module_DI_Transfer, &lt.Module_DO_Transfer})
    *f = 0;
  lt.Transfer_Byte_Count = 0;
  for (uint8_t n = 1; n <= 2; ++n) {
    std::lock_guard lock(Mailbox_Of(n).Mutex);
    Mailbox_Of(n).Words.clear();
    Mailbox_Of(n).Setup_Read_Buffer.fill(0);
    Transfer_Wait_Seconds[n] = 0;
  }
}

// A parsed type 110/128 frame of the master: the ASDU's fields and its words.
struct Parsed_Frame {
  // Ioas and Words run in parallel: Words[k] was sent at address Ioas[k], also when the frame
  // carried a single address for the whole sequence.
  uint8_t Type = 0;
  uint8_t Vsq = 0;
  uint8_t Cause = 0;
  std::vector<uint32_t> Ioas;
  std::vector<uint16_t> Words;
};

// Walks the elements from octet 10 up to the two closing octets. With the top bit of the VSQ set,
// one address stands before the first word and the later ones count up from it; without it each
// word brings its own address. So two words in sequence take 2 + 3 + 3 octets, and singly 5 + 5. A
// frame cut short makes at() throw instead of being read past its end.
Parsed_Frame Parse(const std::vector<uint8_t>& f) {
  // 68 L L 68 C A | type vsq cause common | elements | cs 16 (two-octet IOA)
  Parsed_Frame p;
  p.Type = f.at(6);
  p.Vsq = f.at(7);
  p.Cause = f.at(8);
  size_t at = 10;
  const size_t end = f.size() - 2;
  const bool sq = p.Vsq & 0x80;
  uint32_t ioa = 0;
  for (int i = 0; at < end; ++i) {
    if (!sq || i == 0) {
      ioa = f.at(at) | (f.at(at + 1) << 8);
      at += 2;
    } else {
      ++ioa;
    }
    p.Ioas.push_back(ioa);
    p.Words.push_back(static_cast<uint16_t>(f.at(at) | (f.at(at + 1) << 8)));
    // The third octet of an element must be 0x60. A wrong one is reported, but the walk goes on,
    // so the test still sees the remaining words.
    EXPECT_EQ(f.at(at + 2), 0x60);
    at += 3;
  }
  return p;
}

// Holds channel 1 with controller 1 in contact and lets a test play the station. Next_Frame and
// Answer move the exchange one step each, for tests that look between the steps; Run_Write repeats
// them until a mailbox write is over.
class ParameterTransfer : public IecUnitTest {
 protected:
  void SetUp() override {
    IecUnitTest::SetUp();
    Clear_Transfers();
    // This speed index gives the legacy timeout of 60 seconds that the owned post expects further
    // down.
    Channels[1].Baud_Index = 12;
    // A controller out of contact would leave a posted request untaken, and the tests below would
    // see no frame.
    Channels[1].Controllers[1].State = State_In_Contact;
  }
  void TearDown() override {
    Clear_Transfers();
    IecUnitTest::TearDown();
  }

  // Lets the channel build what it sends next and copies just the n octets built, as the send
  // buffer is used again at the next call. A result under 10 octets carries no ASDU elements;
  // callers pass over it as a poll.
  std::vector<uint8_t> Next_Frame() {
    const size_t n = Build_Request(*thread, state, 1);
    return {thread->Send_Buffers[1].begin(), thread->Send_Buffers[1].begin() + static_cast<std::ptrdiff_t>(n)};
  }
  // The station answers a frame of the master as user data: its ASDU
  // with another cause (and words changed by `change`).
  void Answer(const std::vector<uint8_t>& frame, uint8_t cause, const std::function<void(std::vector<uint8_t>&)>& change = {}) {
    std::vector<uint8_t> data(frame.begin() + 6, frame.end() - 2);  // behind the link address
    // Octet 2 of the ASDU is the cause. Behind it come the common address at 3, the first object
    // address at 4 and 5, and the first word at 6 and 7, low octet first; a `change` function
    // counts its positions this way.
    data[2] = cause;
    if (change) change(data);
    Asdu(data);
  }
  // The type is written conc::Asdu because this method's name hides it inside the class. The
  // octets must form an ASDU that Asdu::Of accepts, since its result is dereferenced unchecked.
  void Asdu(const std::vector<uint8_t>& asdu) { Process_User_Data(*thread, state, 1, *conc::Asdu::Of(asdu), 1); }
  // Runs a posted write: each frame echoed (or changed by `echo`) until
  // the mailbox leaves its running states. Returns the frames.
  std::vector<Parsed_Frame> Run_Write(const std::function<void(int, std::vector<uint8_t>&)>& echo = {}) {
    Start_Param_Write(*thread, state);
    std::vector<Parsed_Frame> frames;
    // The bound of 200 turns ends the loop when the write never reaches Mailbox_Write_Done, so a
    // stuck transfer shows up as a failed expectation and not as a hanging test.
    for (int turn = 0; turn < 200 && Channels[1].Mailbox_State.load() != Mailbox_Write_Done; ++turn) {
      const std::vector<uint8_t> f = Next_Frame();
      if (f.size() < 10) continue;  // a poll
      frames.push_back(Parse(f));
      // Counts the data frames from 0 with polls left out, so index 1 means the second frame of
      // words however many polls lie between. The frame was stored before the answer is changed:
      // the returned list shows what the master sent.
      const int index = static_cast<int>(frames.size()) - 1;
      Answer(f, 7, echo ? [&](std::vector<uint8_t>& d) { echo(index, d); } : std::function<void(std::vector<uint8_t>&)>{});
    }
    return frames;
  }
};

// The words differ from each other, so a lost, doubled or swapped one is noticed when the frames
// are put together again. The result is busy from the post on, before the thread has taken the
// request.
TEST_F(ParameterTransfer, AMailboxWriteGoesOutInSequencesAndEndsWithItsLastEcho) {
  std::vector<uint16_t> words(300);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1000 + i);
  ASSERT_TRUE(Post_Controller_Write(1, words, 110));
  words.assign(300, 0);  // the caller's array may go at once
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, Mailbox_Result_Busy);

  const std::vector<Parsed_Frame> frames = Run_Write();
  std::vector<uint16_t> sent;
  for (const Parsed_Frame& p : frames) {
    EXPECT_EQ(p.Type, 110);
    EXPECT_EQ(p.Cause, 0x60);
    // One sequence per frame: the top bit plus the number of words, 0x80 | 37 = 0xA5 for a full
    // one.
    EXPECT_EQ(p.Vsq, 0x80 | p.Words.size());
    // A frame starts at the address after the last word sent, which is the number of words sent so
    // far: 0 for the first frame, 37 for the second.
    EXPECT_EQ(p.Ioas.front(), sent.size());
    sent.insert(sent.end(), p.Words.begin(), p.Words.end());
  }
  ASSERT_EQ(sent.size(), 300u);
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], 0x1000 + i);
  // 68 L L 68 C A: 6 octets, header 4, IOA 2, 3 per word: the element
  // that reaches position 121 is the last of a frame.
  EXPECT_EQ(frames.front().Words.size(), 37u);
  const Mailbox_Status s = Get_Controller_Mailbox_State(1);
  EXPECT_EQ(s.Result, 0);
  EXPECT_EQ(s.Count, 300);
  // A finished write offers no buffer; a finished read does, with the words received.
  EXPECT_FALSE(s.Has_Buffer);
  EXPECT_EQ(Channels[1].Controllers[1].Answer_Ready.load(), 1);
}

// The compared part starts at octet 5, so its leading 1 is the link address. Then come type 128,
// 0x82 for a sequence of two, cause 0x60, common address 1, object address 0 in two octets, and
// the words low octet first, each closed by 0x60.
TEST_F(ParameterTransfer, AMailboxWriteFirstFrameIsByteExact) {
  const std::vector<uint16_t> words{0x1234, 0xABCD};
  ASSERT_TRUE(Post_Controller_Write(1, words, 128));
  Start_Param_Write(*thread, state);
  const std::vector<uint8_t> f = Next_Frame();
  const uint8_t c = f.at(4);
  const std::vector<uint8_t> asdu(f.begin() + 5, f.end() - 2);
  EXPECT_EQ(asdu, (std::vector<uint8_t>{1, 128, 0x82, 0x60, 1, 0, 0, 0x34, 0x12, 0x60, 0xCD, 0xAB, 0x60}));
  // The length octet counts the control octet, the link address and the ASDU. The compared part
  // already holds the link address, so one is added for the control octet: 13 + 1 = 14.
  EXPECT_EQ(f[1], asdu.size() + 1);
  // Function code 3 sends user data that the station must confirm. The upper bits are masked off,
  // as they hold the direction and frame count bits and not the function.
  EXPECT_EQ(c & 0x0F, 3);
}

// A hundred words need more than one frame of 37, so the fault can be placed inside a running
// write. Both halves must end as failed, never as done or still busy.
TEST_F(ParameterTransfer, AMailboxWriteFailsOnADifferingEchoOrAReset) {
  const std::vector<uint16_t> words(100, 7);
  ASSERT_TRUE(Post_Controller_Write(1, words, 110));
  Run_Write([](int index, std::vector<uint8_t>& d) {
    // Octet 7 is the high octet of the first word, so the 7 that was sent comes back as 0x0107.
    if (index == 1) d[7] ^= 1;  // the first word of the second frame comes back changed
  });
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, Mailbox_Dir_Failed);

  // The failed write's state is put back by hand, so the second half does not start from what the
  // first left behind.
  Channels[1].Mailbox_State = 0;
  ASSERT_TRUE(Post_Controller_Write(1, words, 110));
  Run_Write([](int index, std::vector<uint8_t>&) {
    // The reset falls between the first frame and its echo: Answer calls the function before it
    // hands the ASDU over. The echo itself is correct, so the failure can come from the reset
    // alone.
    if (index == 0) Reset_Controller_Mailbox(1);
  });
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, Mailbox_Dir_Failed);
}

// A write of no words still needs an echo to end on, so one zero word goes out at address 0 and
// the usual path finishes the transfer.
TEST_F(ParameterTransfer, AnEmptyMailboxWriteSendsOneZeroWordAndSucceeds) {
  ASSERT_TRUE(Post_Controller_Write(1, {}, 110));
  const std::vector<Parsed_Frame> frames = Run_Write();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Words, std::vector<uint16_t>{0});
  EXPECT_EQ(frames[0].Ioas, std::vector<uint32_t>{0});
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, 0);
}

// With a single word the first frame is also the last, and the write waits for its echo in
// Mailbox_Last_Sent. A confirmation of type 103 has the same cause 7 as the echo, so the cause
// alone must not end the write.
TEST_F(ParameterTransfer, AWriteIsNotFinishedByAnotherConfirmation) {
  ASSERT_TRUE(Post_Controller_Write(1, std::vector<uint16_t>{5}, 110));
  Start_Param_Write(*thread, state);
  const std::vector<uint8_t> f = Next_Frame();
  ASSERT_EQ(Channels[1].Mailbox_State.load(), Mailbox_Last_Sent);
  Asdu({103, 1, 7, 1, 0, 0, 0x10, 0x27, 5, 14, 3, 4, 24});  // a clock confirmation
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, Mailbox_Result_Busy);
  Answer(f, 7);
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, 0);
}

// The first post keeps the mailbox until its transfer is over. A refused post, write or read, must
// change nothing: the length stays 3 and the direction stays write, or the running transfer would
// go on with another's settings.
TEST_F(ParameterTransfer, APostWhileATransferRunsIsIgnored) {
  ASSERT_TRUE(Post_Controller_Write(1, std::vector<uint16_t>{1, 2, 3}, 110));
  EXPECT_FALSE(Post_Controller_Write(1, std::vector<uint16_t>{9}, 110));
  EXPECT_FALSE(Post_Controller_Read(1, 1));
  EXPECT_EQ(Channels[1].Mailbox_Length.load(), 3);
  EXPECT_EQ(Channels[1].Mailbox_Direction.load(), Mailbox_Dir_Write);
}

TEST_F(ParameterTransfer, ANumberNoChannelHoldsGives250AndTheFirstChannelTakesAShared) {
  EXPECT_FALSE(Post_Controller_Read(77, 1));
  const Mailbox_Status none = Get_Controller_Mailbox_State(77);
  EXPECT_EQ(none.Result, Mailbox_Result_No_Controller);
  EXPECT_EQ(none.Count, 0);
  EXPECT_FALSE(none.Has_Buffer);
  // The failed post and query for 77 left the mailbox of controller 1 alone.
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, Mailbox_Result_Idle);

  TChannelRec& second = Channels[2];
  second.In_Use = 1;
  second.Controllers[1].In_Use = 1;
  second.Controllers[1].Number = 1;
  EXPECT_EQ(Find_Mailbox_Channel(1), 1);
  ASSERT_TRUE(Post_Controller_Read(1, 5));
  EXPECT_EQ(Channels[1].Mailbox_Request.load(), 1);
  EXPECT_EQ(Channels[1].Mailbox_Mode.load(), 1);  // mode 5 reads as 1
  EXPECT_EQ(second.Mailbox_Request.load(), 0);
  // Channels is global; a second channel left in use here would also hold controller 1 in the
  // tests that follow.
  second = TChannelRec{};
}

// Channel 1 holds controller 1; channel 2 (before it is set up as below)
// holds it too, and the mailbox goes to the first channel that qualifies.
struct HolderCase {
  const char* name;
  uint8_t first_in_use;
  TChannelProtocol first_protocol;
  // 0 when the number finds no mailbox at all. The post is then refused, and the status query
  // answers as for an unknown controller.
  uint8_t expected_channel;
};

class MailboxHolders : public ParameterTransfer, public ::testing::WithParamInterface<HolderCase> {};

// Channel 2 is set up to qualify in each case, so the outcome depends on channel 1 alone.
TEST_P(MailboxHolders, ThePostGoesToTheFirstIecChannelInUse) {
  Channels[1].In_Use = GetParam().first_in_use;
  Channels[1].Protocol = GetParam().first_protocol;
  TChannelRec& second = Channels[2];
  second.In_Use = 1;
  second.Protocol = TChannelProtocol::Iec_Tcp_Ip;
  second.Controllers[1].In_Use = 1;
  second.Controllers[1].Number = 1;

  EXPECT_EQ(Find_Mailbox_Channel(1), GetParam().expected_channel);
  EXPECT_EQ(Post_Controller_Read(1, 1), GetParam().expected_channel != 0);
  if (GetParam().expected_channel == 0) {
    EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, Mailbox_Result_No_Controller);
    EXPECT_EQ(second.Mailbox_Request.load(), 0);
  } else {
    EXPECT_EQ(Channels[GetParam().expected_channel].Mailbox_Request.load(), 1);
  }
  second = TChannelRec{};
}

// The two ways channel 1 can drop out differ. Not in use, it is passed over and channel 2 gets the
// post. In use with another protocol, it ends the search with 0, although channel 2 holds the same
// number and speaks an IEC protocol.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxHolders,
    ::testing::Values(HolderCase{"FirstIecChannel", 1, TChannelProtocol::Iec, 1},
                      HolderCase{"ChannelNotInUsePassedOver", 0, TChannelProtocol::Iec, 2},
                      HolderCase{"FirstHolderSpeaksAnotherProtocol", 1, TChannelProtocol::Modbus, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  uint8_t mode;
  uint8_t qoi;
};

class MailboxReadGroups : public ParameterTransfer, public ::testing::WithParamInterface<ReadCase> {};

// A read begins as an interrogation: type 100, cause 6 for activation, object address 0, and the
// group in the last octet. The qualifier is 20 plus the group number, so 36 asks for group 16, 35
// for group 15 and 34 for group 14.
TEST_P(MailboxReadGroups, ReadsTheGroupOfItsMode) {
  ASSERT_TRUE(Post_Controller_Read(1, GetParam().mode));
  Start_Param_Read(*thread, state);
  const std::vector<uint8_t> f = Next_Frame();
  const std::vector<uint8_t> asdu(f.begin() + 6, f.end() - 2);
  EXPECT_EQ(asdu, (std::vector<uint8_t>{100, 1, 6, 1, 0, 0, GetParam().qoi}));
}

INSTANTIATE_TEST_SUITE_P(Modes, MailboxReadGroups,
                         ::testing::Values(ReadCase{"configuration", 1, 36}, ReadCase{"device_information", 2, 35},
                                           ReadCase{"error_information", 3, 34}, ReadCase{"mode_5_as_1", 5, 36}),
                         [](const auto& info) { return std::string(info.param.name); });

// The station's answer to a read: confirmation, `count` words of type 110
// at addresses 0.. (cause: the interrogated group, as the qualifier),
// termination.
void Answer_Read(ParameterTransfer& t, const std::function<void(std::vector<uint8_t>)>& asdu, uint8_t qoi, int count,
                 uint16_t first_word) {
  asdu({100, 1, 7, 1, 0, 0, qoi});
  for (int k = 0; k < count; ++k) {
    // Word 0 is the caller's to choose, as the read's Length is checked apart from its Count. The
    // others are three times their address, so a word stored in the wrong place shows.
    const uint16_t w = k == 0 ? first_word : static_cast<uint16_t>(k * 3);
    asdu({110, 1, qoi, 1, static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(w),
          static_cast<uint8_t>(w >> 8), 0x60});
  }
  // The termination comes last: until it arrives the read stays busy, whatever number of words it
  // has.
  asdu({100, 1, 10, 1, 0, 0, qoi});
  (void)t;
}

// Next_Frame is called for its effect, sending the interrogation before the station answers it.
// The last word lies at address 299 and must read 299 * 3 = 897 at the same index of the buffer.
TEST_F(ParameterTransfer, AMailboxReadFillsTheReadBuffer) {
  ASSERT_TRUE(Post_Controller_Read(1, 1));
  Start_Param_Read(*thread, state);
  Next_Frame();
  Answer_Read(*this, [&](std::vector<uint8_t> a) { Asdu(std::move(a)); }, 36, 300, 300);
  const Mailbox_Status s = Get_Controller_Mailbox_State(1);
  EXPECT_EQ(s.Result, 0);
  EXPECT_EQ(s.Count, 300);
  EXPECT_EQ(s.Length, 300);
  ASSERT_TRUE(s.Has_Buffer);
  EXPECT_EQ(s.Buffer[299], 299 * 3);
  EXPECT_EQ(Channels[1].Controllers[1].Answer_Ready.load(), 1);
}

// The station announces and sends 1100 words, more than the read buffer takes. The read must end
// as failed even though a proper termination arrives, and Count may not pass the buffer size,
// since callers use it to walk the buffer.
TEST_F(ParameterTransfer, AMailboxReadBeyondTheBufferFailsAndStoresNothingOutside) {
  ASSERT_TRUE(Post_Controller_Read(1, 1));
  Start_Param_Read(*thread, state);
  Next_Frame();
  Answer_Read(*this, [&](std::vector<uint8_t> a) { Asdu(std::move(a)); }, 36, 1100, 1100);
  const Mailbox_Status s = Get_Controller_Mailbox_State(1);
  EXPECT_EQ(s.Result, Mailbox_Dir_Failed);
  EXPECT_LE(s.Count, Setup_Read_Words);
}

// One word of the group is in and no termination has come when the read is cancelled. The status
// then tells an aborted read from a failed one and still gives the number of words received.
TEST_F(ParameterTransfer, ACancelledReadReportsUnfinished) {
  ASSERT_TRUE(Post_Controller_Read(1, 2));
  Start_Param_Read(*thread, state);
  Next_Frame();
  Asdu({110, 1, 35, 1, 0, 0, 9, 0, 0x60});
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, Mailbox_Result_Busy);
  Cancel_Controller_Mailbox(1);
  const Mailbox_Status s = Get_Controller_Mailbox_State(1);
  EXPECT_EQ(s.Result, Mailbox_Result_Aborted);
  EXPECT_EQ(s.Count, 1);
}

// Being out of contact is no refusal: the request stays at 1, so a later call can take it once the
// station is back. The cursor at 0 shows that no transfer was begun.
TEST_F(ParameterTransfer, AControllerOutOfContactLeavesTheRequestUp) {
  Channels[1].Controllers[1].State = State_Failed;
  ASSERT_TRUE(Post_Controller_Write(1, std::vector<uint16_t>{1}, 110));
  Start_Param_Write(*thread, state);
  EXPECT_EQ(Channels[1].Mailbox_Request.load(), 1);
  EXPECT_EQ(state.Transfer_Cursor, 0);
}

struct MapCase {
  const char* name;
  Legacy_Flags flags;
  int32_t ioa;
  Word_Place place;
  // Row and word count from 1, except for the QB1 registers, which count from 0. Neither is
  // compared when the place is None.
  int32_t row;
  int32_t word;
};

class LegacyWordMap : public ::testing::TestWithParam<MapCase> {};

// Blocks are laid out in rows of 16 addresses. With the analog block at 100, address 117 is 17
// further on: one full row and one word, so row 2, word 2. The formula rows follow the two digital
// input rows, at 200 + 2 * 16 = 232.
TEST_P(LegacyWordMap, PlacesTheWordByItsAddress) {
  TModuleBlockLayout layout;
  layout.AI_First = 100;
  layout.AI_Rows = 2;
  layout.DI_First = 200;
  layout.DI_Rows = 2;
  layout.Formula_Rows = 3;
  layout.DO_First = 400;
  layout.DO_Rows = 1;
  const Word_Target w = Map_Legacy_Word(GetParam().flags, layout, GetParam().ioa);
  EXPECT_EQ(w.Place, GetParam().place);
  if (w.Place != Word_Place::None) {
    EXPECT_EQ(w.Row, GetParam().row);
    EXPECT_EQ(w.Word, GetParam().word);
  }
}

// The flags are given by position: QB1 first, the converter second, then the three module blocks.
// Changing the field order in Legacy_Flags would quietly change what these cases test.
constexpr Legacy_Flags Conv{false, true};
constexpr Legacy_Flags Qb1{true};
constexpr Legacy_Flags Modules{false, false, true, true, true};

// The converter's device words lie in six rows of 132 after its 32 common words. Address 65335 is
// 791 past 64544, that is five full rows and 131, so row 6, word 132; one address more would open
// a seventh row and has no place. The cases sit on such edges, where an error of one shows first.
INSTANTIATE_TEST_SUITE_P(
    Addresses, LegacyWordMap,
    ::testing::Values(MapCase{"converter_first_common", Conv, 64512, Word_Place::Converter_Common, 0, 1},
                      MapCase{"converter_last_common", Conv, 64543, Word_Place::Converter_Common, 0, 32},
                      MapCase{"converter_first_device_word", Conv, 64544, Word_Place::Converter_Device, 1, 1},
                      MapCase{"converter_last_device_word", Conv, 65335, Word_Place::Converter_Device, 6, 132},
                      MapCase{"converter_beyond", Conv, 65336, Word_Place::None, 0, 0},
                      MapCase{"qb1_register_0", Qb1, 60416, Word_Place::Qb1_Register, 0, 0},
                      MapCase{"qb1_below", Qb1, 60415, Word_Place::None, 0, 0},
                      MapCase{"module_common_last", Modules, 64526, Word_Place::Module_Common, 0, 15},
                      MapCase{"module_no_common_after", Modules, 64527, Word_Place::None, 0, 0},
                      MapCase{"module_ai", Modules, 117, Word_Place::Module_AI, 2, 2},
                      MapCase{"module_di", Modules, 200, Word_Place::Module_DI, 1, 1},
                      MapCase{"module_formula", Modules, 232, Word_Place::Module_Formula, 1, 1},
                      MapCase{"module_do", Modules, 415, Word_Place::Module_DO, 1, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// The common block has addresses for 32 words, but a write sends the first 27, 64512 to 64538.
// These go out with cause 6 and an address per word, unlike the mailbox's sequences with cause
// 0x60.
TEST_F(ParameterTransfer, AConverterWriteSendsTwentySevenCommonWords) {
  Legacy_Transfer& lt = Legacy_Transfers();
  {
    std::lock_guard lock(lt.Mutex);
    // The converter tables count from 1: index k belongs to address 64511 + k.
    for (int k = 1; k <= Converter_Common_Count; ++k) lt.Tables.Converter_Common_Values[k] = static_cast<uint16_t>(k);
  }
  lt.Conv_Transfer_Active = 1;
  lt.Conv_Common_Write = 1;
  Channels[1].Mailbox_Write_Controller = 1;
  // The request goes up last, once the tables, flags and controller are in place.
  Channels[1].Mailbox_Request = 1;
  Start_Param_Write(*thread, state);
  std::vector<uint32_t> ioas;
  // The cursor falls to 0 when the last frame is built, not when it is confirmed. That frame is
  // still answered in the same turn, so its words get their echo marks too.
  for (int turn = 0; turn < 20 && state.Transfer_Cursor > 0; ++turn) {
    const std::vector<uint8_t> f = Next_Frame();
    if (f.size() < 10) continue;
    const Parsed_Frame p = Parse(f);
    EXPECT_EQ(p.Cause, 6);
    EXPECT_EQ(p.Vsq & 0x80, 0);
    ioas.insert(ioas.end(), p.Ioas.begin(), p.Ioas.end());
    Answer(f, 7);
  }
  ASSERT_EQ(ioas.size(), 27u);
  EXPECT_EQ(ioas.front(), 64512u);
  EXPECT_EQ(ioas.back(), 64538u);
  std::lock_guard lock(lt.Mutex);
  EXPECT_EQ(lt.Tables.Converter_Common_Echo[27], 1);
  EXPECT_EQ(lt.Tables.Converter_Common_Echo[28], 0);
  EXPECT_EQ(Channels[1].Controllers[1].Answer_Ready.load(), 1);
}

// A missing confirmation holds the write back, but not for good. While it waits the channel gives
// only short frames.
TEST_F(ParameterTransfer, ALostConfirmationStallsTheWriteForSixSecondsOnly) {
  Legacy_Transfer& lt = Legacy_Transfers();
  lt.Conv_Transfer_Active = 1;
  lt.Conv_Common_Write = 1;
  Channels[1].Mailbox_Write_Controller = 1;
  Channels[1].Mailbox_Request = 1;
  Start_Param_Write(*thread, state);
  const Parsed_Frame first = Parse(Next_Frame());  // its confirmation never comes
  for (int turn = 0; turn < 5; ++turn) EXPECT_LT(Next_Frame().size(), 10u) << turn;
  Transfer_Wait_Seconds[1] = 6;  // what the main cycle counts meanwhile
  // The turn that finds the wait over still sends no words; the next one goes on with the write.
  EXPECT_LT(Next_Frame().size(), 10u);
  const Parsed_Frame second = Parse(Next_Frame());
  // The unconfirmed words are not sent again: the write continues behind them. Their echo flags
  // stay 0, which is how the loss can be seen afterwards.
  EXPECT_EQ(second.Ioas.front(), first.Ioas.back() + 1);
  std::lock_guard lock(lt.Mutex);
  EXPECT_EQ(lt.Tables.Converter_Common_Echo[1], 0);
}

// A layout larger than the tables would let the transfer index outside them, so it is refused
// before any word is sent. The block's flag and the request are both taken down, unlike the
// out-of-contact case, where the request waits.
TEST_F(ParameterTransfer, AModuleLayoutBeyondTheTablesIsRefused) {
  Legacy_Transfer& lt = Legacy_Transfers();
  {
    std::lock_guard lock(lt.Mutex);
    lt.Tables.Module_Block_Layout.AI_Words = 16;
    lt.Tables.Module_Block_Layout.AI_Rows = 13;
  }
  lt.Module_AI_Transfer = 1;
  Channels[1].Mailbox_Write_Controller = 1;
  Channels[1].Mailbox_Request = 1;
  Start_Param_Write(*thread, state);
  EXPECT_EQ(state.Transfer_Cursor, 0);
  EXPECT_EQ(lt.Module_AI_Transfer.load(), 0);
  EXPECT_EQ(Channels[1].Mailbox_Request.load(), 0);
}

TEST_F(ParameterTransfer, ReceivedWordsFillTheConverterTablesAndDropOthers) {
  Legacy_Transfer& lt = Legacy_Transfers();
  lt.Conv_Transfer_Active = 1;
  // Three words with their own addresses: 0xFC00 is 64512, the first common word; 0xFF37 is 65335,
  // the last device word; 0xFFFF lies beyond the converter's range and is dropped without spoiling
  // the other two.
  Asdu({110, 3, 36, 1, 0x00, 0xFC, 0x11, 0x00, 0x60, 0x37, 0xFF, 0x22, 0x00, 0x60, 0xFF, 0xFF, 0x33, 0x00, 0x60});
  std::lock_guard lock(lt.Mutex);
  EXPECT_EQ(lt.Tables.Converter_Common_Values[1], 0x11);
  EXPECT_EQ(lt.Tables.Converter_Common_Echo[1], 1);
  EXPECT_EQ(lt.Tables.Converter_Device_Values[6][132], 0x22);
  EXPECT_EQ(lt.Tables.Converter_Device_Echo[6][132], 1);
}

TEST_F(ParameterTransfer, TheLastEchoEndsTheWriteOnlyAfterEveryElementOfItsAsdu) {
  // A window that sees Answer_Ready reads every echo flag at once: the end
  // may not show before the last element of the echo was checked.
  Legacy_Transfer& lt = Legacy_Transfers();
  lt.Conv_Transfer_Active = 1;
  lt.Conv_Common_Write = 1;
  Channels[1].Mailbox_Write_Controller = 1;
  Channels[1].Mailbox_Request = 1;
  Start_Param_Write(*thread, state);
  std::vector<uint8_t> last;
  for (int turn = 0; turn < 20 && state.Transfer_Cursor > 0; ++turn) {
    const std::vector<uint8_t> f = Next_Frame();
    if (f.size() < 10) continue;
    last = f;
    // Answers each frame except the last: building that one brings the cursor to 0, and its echo
    // is kept for the steps below.
    if (state.Transfer_Cursor > 0) Answer(f, 7);
  }
  ASSERT_FALSE(last.empty());
  const Parsed_Frame p = Parse(last);
  ASSERT_GT(p.Words.size(), 1u);
  // The header is made by hand so that the echo can be fed in word by word, with a look at
  // Answer_Ready after the first. Check_Parameter_Echo marks single words, and
  // Parameter_Echo_Ended, called once behind them, ends the write.
  Asdu_Header h;
  h.Type = 110;
  h.Cause = 7;
  h.Count = static_cast<uint8_t>(p.Words.size());
  const Asdu_Context asdu{*thread, state, 1, h, {}};
  Check_Parameter_Echo(asdu, p.Ioas[0], p.Words[0]);
  EXPECT_EQ(Channels[1].Controllers[1].Answer_Ready.load(), 0);
  for (size_t k = 1; k < p.Words.size(); ++k) Check_Parameter_Echo(asdu, p.Ioas[k], p.Words[k]);
  Parameter_Echo_Ended(asdu);
  EXPECT_EQ(Channels[1].Controllers[1].Answer_Ready.load(), 1);
  std::lock_guard lock(lt.Mutex);
  EXPECT_EQ(lt.Tables.Converter_Common_Echo[27], 1);
}

TEST_F(ParameterTransfer, TheEchoOfAModulesLastFrameMarksItsWords) {
  // The block's flag routes the echo: it stays until the window ends the
  // transfer, or the words of the last frame could never be confirmed.
  Legacy_Transfer& lt = Legacy_Transfers();
  {
    std::lock_guard lock(lt.Mutex);
    lt.Tables.Module_Block_Layout.DO_First = 64576;
    lt.Tables.Module_Block_Layout.DO_Words = 6;
    lt.Tables.Module_Block_Layout.DO_Rows = 8;
    // Each word gets its own value, row 3 word 4 being 34, so an echo compared with the wrong cell
    // would not match and its flag would stay 0.
    for (int r = 1; r <= 8; ++r)
      for (int w = 1; w <= 6; ++w) lt.Tables.Module_Parameter_Buffers.DO.Words[r][w] = static_cast<uint16_t>(r * 10 + w);
  }
  lt.Module_DO_Transfer = 1;
  Channels[1].Mailbox_Write_Controller = 1;
  Channels[1].Mailbox_Request = 1;
  Start_Param_Write(*thread, state);
  // Runs until Answer_Ready and not until the cursor is 0, so the last frame's echo is certain to
  // have been handled before the flags are read.
  for (int turn = 0; turn < 40 && Channels[1].Controllers[1].Answer_Ready.load() == 0; ++turn) {
    const std::vector<uint8_t> f = Next_Frame();
    if (f.size() >= 10) Answer(f, 7);
  }
  ASSERT_EQ(Channels[1].Controllers[1].Answer_Ready.load(), 1);
  std::lock_guard lock(lt.Mutex);
  for (int r = 1; r <= 8; ++r)
    for (int w = 1; w <= 6; ++w) EXPECT_EQ(lt.Tables.Module_Parameter_Buffers.DO.Flags[r][w], 1) << r << "." << w;
}

// ---------------------------------------------------------------- the legacy transfer owner

TEST_F(ParameterTransfer, AnOwnedPostPreparesTheTablesAndRaisesTheRequestLast) {
  // Leftovers of an earlier transfer: the post must clear both, or a window waiting on
  // Answer_Ready would take the new transfer for finished at once.
  Channels[1].Controllers[1].Answer_Ready = 1;
  Legacy_Transfers().Transfer_Byte_Count = 5;
  bool prepared = false;
  const Legacy_Post p = Post_Legacy_Transfer(Legacy_Transfer_Kind::Converter, 1, true, [&](Legacy_Transfer_Tables&) {
    prepared = true;
    // The tables are filled while the request is still down, so the channel cannot take a
    // half-prepared transfer.
    EXPECT_EQ(Channels[1].Mailbox_Request.load(), 0);
  });
  ASSERT_EQ(p.Result, Legacy_Post_Result::Posted);
  EXPECT_TRUE(prepared);
  EXPECT_EQ(p.Channel, 1);
  EXPECT_EQ(p.Slot, 1);
  EXPECT_EQ(p.Timeout, 60);  // 115200 bit/s
  EXPECT_EQ(Channels[1].Controllers[1].Answer_Ready.load(), 0);
  EXPECT_EQ(Legacy_Transfers().Transfer_Byte_Count.load(), 0u);
  EXPECT_EQ(Channels[1].Mailbox_Read_Controller.load(), 1);
  EXPECT_EQ(Channels[1].Mailbox_Request.load(), 1);
  // There is one owner for all kinds: a module transfer is refused while the converter's is
  // posted.
  EXPECT_EQ(Post_Legacy_Transfer(Legacy_Transfer_Kind::Rtu_Module, 1, true).Result, Legacy_Post_Result::Busy);
}

// The number is looked up before anything is touched: prepare is not called, no request goes up
// and no owner stays behind to block the next post.
TEST_F(ParameterTransfer, AnUnknownNumberPostsNothingAndPreparesNothing) {
  bool prepared = false;
  const Legacy_Post p = Post_Legacy_Transfer(Legacy_Transfer_Kind::Converter, 77, false,
                                             [&](Legacy_Transfer_Tables&) { prepared = true; });
  EXPECT_EQ(p.Result, Legacy_Post_Result::No_Controller);
  EXPECT_FALSE(prepared);
  EXPECT_EQ(Channels[1].Mailbox_Request.load(), 0);
  EXPECT_EQ(Current_Legacy_Owner().Kind, Legacy_Transfer_Kind::None);
}

// As long as the channel has not taken the request, ending the transfer withdraws it and frees the
// owner at once. No channel turn is needed, unlike for a transfer already under way.
TEST_F(ParameterTransfer, ARequestWithdrawnBeforeTheChannelTookItIsNeverTaken) {
  ASSERT_EQ(Post_Legacy_Transfer(Legacy_Transfer_Kind::Rtu_Module, 1, false).Result, Legacy_Post_Result::Posted);
  End_Legacy_Transfer(Legacy_Transfer_Kind::Rtu_Module, false);
  EXPECT_EQ(Current_Legacy_Owner().Kind, Legacy_Transfer_Kind::None);
  Start_Param_Write(*thread, state);
  EXPECT_EQ(state.Transfer_Cursor, 0);
  EXPECT_EQ(Channels[1].Mailbox_Write_Controller.load(), 0);
}

TEST_F(ParameterTransfer, ATakenTransferWithdrawnIsDroppedAtTheChannelsNextTurnBeforeAnotherStarts) {
  Legacy_Transfer& lt = Legacy_Transfers();
  ASSERT_EQ(Post_Legacy_Transfer(Legacy_Transfer_Kind::Converter, 1, false,
                                 [&](Legacy_Transfer_Tables&) {
                                   lt.Conv_Transfer_Active = 1;
                                   lt.Conv_Common_Write = 1;
                                 })
                .Result,
            Legacy_Post_Result::Posted);
  Start_Param_Write(*thread, state);
  ASSERT_GT(state.Transfer_Cursor, 0);
  ASSERT_GE(Next_Frame().size(), 10u);  // the first words are out
  End_Legacy_Transfer(Legacy_Transfer_Kind::Converter, false);  // cancel
  // The owner is only marked, not freed, because the channel still works on the transfer. Until it
  // lets go, another post gets Busy, so two transfers never share the tables.
  EXPECT_TRUE(Current_Legacy_Owner().Withdrawn);
  EXPECT_EQ(Post_Legacy_Transfer(Legacy_Transfer_Kind::Rtu_Module, 1, true).Result, Legacy_Post_Result::Busy);
  // A late echo of the withdrawn write marks nothing.
  {
    std::lock_guard lock(lt.Mutex);
    // The value is made equal to the word in the late echo. Without this the echo would fail on a
    // difference, and the test would not show that the withdrawal is what keeps the flag at 0.
    lt.Tables.Converter_Common_Values[1] = 0;
  }
  Asdu({110, 1, 7, 1, 0x00, 0xFC, 0x00, 0x00, 0x60});
  {
    std::lock_guard lock(lt.Mutex);
    EXPECT_EQ(lt.Tables.Converter_Common_Echo[1], 0);
  }

  // The channel's own turn clears its cursor and controller and only then is the owner free, so
  // the next post succeeds.
  Drop_Withdrawn_Transfer(*thread, state);
  EXPECT_EQ(state.Transfer_Cursor, 0);
  EXPECT_EQ(state.Transfer_Controller, 0);
  EXPECT_EQ(Current_Legacy_Owner().Kind, Legacy_Transfer_Kind::None);
  EXPECT_EQ(Post_Legacy_Transfer(Legacy_Transfer_Kind::Rtu_Module, 1, true).Result, Legacy_Post_Result::Posted);
}

// The transfer belongs to controller 2, and controller 1 sends a word at 64512, an address the
// converter tables do have. It must be turned away by its sender, as the address alone would let
// it in.
TEST_F(ParameterTransfer, WordsOfAnotherControllerDoNotReachTheOwnersTables) {
  Add_Controller(2, 2, 2);
  Channels[1].Controllers[2].State = State_In_Contact;
  Make_Thread();
  Legacy_Transfer& lt = Legacy_Transfers();
  ASSERT_EQ(Post_Legacy_Transfer(Legacy_Transfer_Kind::Converter, 2, true,
                                 [&](Legacy_Transfer_Tables&) { lt.Conv_Transfer_Active = 1; })
                .Result,
            Legacy_Post_Result::Posted);
  Asdu({110, 1, 20, 1, 0x00, 0xFC, 0x11, 0x00, 0x60});  // controller 1 (common address 1)
  std::lock_guard lock(lt.Mutex);
  EXPECT_EQ(lt.Tables.Converter_Common_Echo[1], 0);
}

// Terminations of the same group can come from another controller on the channel. The two ASDUs
// differ just in the common address, 1 and then 2, and the second alone takes down the QB1 flag.
TEST_F(ParameterTransfer, AQb1ReadEndsOnlyAtItsOwnControllersTermination) {
  Add_Controller(2, 2, 2);
  Channels[1].Controllers[2].State = State_In_Contact;
  Make_Thread();
  Legacy_Transfer& lt = Legacy_Transfers();
  ASSERT_EQ(Post_Legacy_Transfer(Legacy_Transfer_Kind::Qb1, 2, true,
                                 [&](Legacy_Transfer_Tables&) { lt.QB1_Transfer_Active = 1; })
                .Result,
            Legacy_Post_Result::Posted);
  // Group 16's activation termination (QOI 36) from controller 1: not the
  // QB1's.
  Asdu({100, 1, 10, 1, 0x00, 0x00, 36});
  EXPECT_EQ(lt.QB1_Transfer_Active.load(), 1);
  Asdu({100, 1, 10, 2, 0x00, 0x00, 36});
  EXPECT_EQ(lt.QB1_Transfer_Active.load(), 0);
}

TEST_F(ParameterTransfer, WordsOutsideTheRunningKindsLayoutAreDroppedAndCounted) {
  Legacy_Transfer& lt = Legacy_Transfers();
  ASSERT_EQ(Post_Legacy_Transfer(Legacy_Transfer_Kind::Rtu_Module, 1, true,
                                 [&](Legacy_Transfer_Tables& t) {
                                   t.Module_Block_Layout.AI_First = 64576;
                                   t.Module_Block_Layout.AI_Words = 9;
                                   t.Module_Block_Layout.AI_Rows = 12;
                                   lt.Module_AI_Transfer = 1;
                                 })
                .Result,
            Legacy_Post_Result::Posted);
  Start_Param_Read(*thread, state);
  // 64576 is analog row 1; 64960 lies beyond the analog block.
  Asdu({110, 2, 20, 1, 0x40, 0xFC, 0x05, 0x00, 0x60, 0xC0, 0xFD, 0x07, 0x00, 0x60});
  // The second word, 384 addresses past the block's start, would be row 25 of a block with 12. It
  // is counted rather than lost silently, and the valid word before it in the same ASDU is kept.
  EXPECT_EQ(Current_Legacy_Owner().Dropped_Words, 1);
  std::lock_guard lock(lt.Mutex);
  EXPECT_EQ(lt.Tables.Module_Parameter_Buffers.AI.Words[1][1], 5);
  EXPECT_EQ(lt.Tables.Module_Parameter_Buffers.AI.Flags[1][1], 1);
}

struct TimeoutCase {
  const char* name;
  TChannelProtocol protocol;
  uint8_t speed;
  uint16_t seconds;
};

class LegacyTransferTimeouts : public testing::TestWithParam<TimeoutCase> {};

TEST_P(LegacyTransferTimeouts, FollowTheSpeedAndAreFiveTimesLongerOnNetworkChannels) {
  TChannelRec ch;
  ch.Protocol = GetParam().protocol;
  ch.Baud_Index = GetParam().speed;
  EXPECT_EQ(Legacy_Transfer_Timeout(ch), GetParam().seconds);
}

// Network channels wait five times as long as a serial one at the same speed index: 60 seconds
// becomes 300 at index 12. At index 11 the 450 seconds stand for 90 on a serial line, at index 10
// the 600 for 120.
INSTANTIATE_TEST_SUITE_P(
    Channels, LegacyTransferTimeouts,
    testing::Values(TimeoutCase{"serial_110", TChannelProtocol::Iec, 1, 3600},
                    TimeoutCase{"serial_9600", TChannelProtocol::Iec, 8, 300},
                    TimeoutCase{"serial_115200", TChannelProtocol::Iec_Bal_D, 12, 60},
                    TimeoutCase{"gprs_11", TChannelProtocol::Iec_Gprs, 12, 300},
                    TimeoutCase{"gprs_12", TChannelProtocol::Iec_Gprs_B, 12, 300},
                    TimeoutCase{"gprs_104_14", TChannelProtocol::Iec_Gprs_4, 12, 300},
                    TimeoutCase{"tcp_121", TChannelProtocol::Iec_Tcp_Ip, 11, 450},
                    TimeoutCase{"tcp_122", TChannelProtocol::Iec_B_Tcp, 10, 600}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
