// The RTU module window's model against the real IEC master and the
// scripted station: reads of every kind, the write chain, cancel, echoes
// and the controller rules.

#include "legacy/devices/rtu_module_model.h"

#include <gtest/gtest.h>

#include <mutex>

#include "concentrator/config/captions_file.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "legacy/devices/converter_config_model.h"
#include "legacy_station_fixture.h"
#include "support/temp_dir.h"
#include "support/tshark.h"

namespace legacy {
namespace {

using legacy_test::LegacyStationTest;

// A module's words: common words 1..15 (word 14 the identity), and in every
// block word w of row r = 1000 r + w (formula inputs kept small).
std::map<uint32_t, uint16_t> Module_Words(Module_Kind kind, uint16_t identity) {
  // Builds the station's memory as a map from object address to word. Values encode their place,
  // so row 12, word 9 reads 12009, and a mixed-up row or word shows at once. The largest, in row
  // 24, still fits 16 bits.
  std::map<uint32_t, uint16_t> words;
  // Index 0 is unused so that index k is common word k; word k is stored at Common_First_Ioa + k -
  // 1.
  const std::array<uint16_t, 16> common = {0, 7, 4, 6, 100, 1, 2, 1, 0, 2 + 8, 0, 17, 99, 0, identity, 45};
  for (uint32_t k = 1; k <= 15; ++k) words[conc::Common_First_Ioa + k - 1] = common[k];
  const conc::TModuleBlockLayout l = Module_Layout(kind);
  auto block = [&](int32_t first, int rows, int per_row, bool formula) {
    for (int r = 1; r <= rows; ++r)
      for (int w = 1; w <= per_row; ++w)
        words[Module_Word_Ioa(first, r, w)] = formula ? static_cast<uint16_t>(w == 1 ? 3 : 0x0100 + r) : static_cast<uint16_t>(1000 * r + w);
  };
  block(l.AI_First, l.AI_Rows, l.AI_Words, false);
  block(l.DI_First, l.DI_Rows, l.DI_Words, false);
  // The formulas lie directly behind the digital rows. Each row takes 16 addresses however many
  // words it uses, so 24 digital rows put the first formula 384 addresses further on.
  block(l.DI_First + 16 * l.DI_Rows, l.Formula_Rows, l.Formula_Words, true);
  block(l.DO_First, l.DO_Rows, l.DO_Words, false);
  return words;
}

// Runs the model against a live channel and a scripted station. The tests call Timer1Timer
// themselves, while the channel works on its own thread, so results have to be waited for.
class RtuStation : public LegacyStationTest {
 protected:
  void SetUp() override {
    LegacyStationTest::SetUp();
    conc::Reset_Message_Texts();
    model.Start_Folder = dir.path();
    // The answer is read when the question is asked, so a test can change answer_yes after SetUp.
    model.Confirm = [this](const std::string&) { return answer_yes; };
  }
  void Store(const std::map<uint32_t, uint16_t>& words) {
    for (const auto& [ioa, v] : words) slave->Put_Parameter_Words(ioa, {v});
  }
  // Idle means that no transfer is pending and no load request is waiting for its tick. Checking
  // the pending flags alone could stop between two steps of a write chain, before the next one is
  // posted.
  bool Tick_Until_Idle() {
    return Tick_Until([&] { model.Timer1Timer(); },
                      [&] {
                        return !model.Module_Read_Pending && !model.Module_Write_Pending && !model.Load_Common_Request &&
                               !model.Load_Io_Request;
                      });
  }
  // A failed ASSERT leaves just this helper and not the calling test, so the checks after a Read
  // still run and may fail as well.
  void Read(Module_Kind kind) {
    model.Show_Module(kind);
    model.ReadFromController();
    ASSERT_TRUE(model.Module_Read_Pending) << model.Message;
    ASSERT_TRUE(Tick_Until_Idle());
  }
  // Counts the variable-length requests of one type that the station received, so it shows what
  // really went over the line and not what the model believes it sent.
  size_t Frames_Of_Type(uint8_t type) const {
    size_t n = 0;
    for (const auto& r : slave->Requests()) n += r.Variable && r.Type == type;
    return n;
  }

  testing_support::TempDir dir;
  Rtu_Module_Model model;
  bool answer_yes = true;
};

TEST_F(RtuStation, AnAnalogReadFillsItsRowsFromTheAnalogLayout) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Analog, 0x2403)) s.Put_Parameter_Words(ioa, {v});
  });
  Read(Module_Kind::Analog);
  EXPECT_EQ(model.Message, "OK");
  // The identity 0x2403 splits into type 2 (AI), version 4 and release 03.
  EXPECT_EQ(model.Texts.Common[VER_NO], "AI 4.03");
  // The word holds 4, because the address is stored one lower than it is shown.
  EXPECT_EQ(model.Controls[CONTR_ADDR], "5");
  EXPECT_EQ(model.Controls[GPS_ENABLED], "2 - Hopf 6870");
  EXPECT_EQ(model.Controls[GPS_SHORT_TIME], "-1");
  EXPECT_EQ(model.Module_Type, 2);
  EXPECT_EQ(model.Texts.Analog[0][7], "1006");      // word 6 of row 1: Minimal interval
  EXPECT_EQ(model.Texts.Analog[0][5], "10.05");     // word 5, hundredths
  EXPECT_EQ(model.Texts.Analog[11][0], "12");
  EXPECT_EQ(model.Texts.Analog[11][10], "12009");   // word 9 of row 12
  EXPECT_EQ(model.Texts.Analog[0][11], "");         // word 10 is no analog module's
  EXPECT_FALSE(model.Analog_Column_Shown[Analog_Time_Tag_Column]);
}

TEST_F(RtuStation, ADigitalReadFillsTheDigitalRowsAndTheFormulasBehindThem) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Digital, 0x1305)) s.Put_Parameter_Words(ioa, {v});
  });
  Read(Module_Kind::Digital);
  EXPECT_EQ(model.Message, "OK");
  EXPECT_EQ(model.Texts.Digital[23][9], "24009");
  EXPECT_EQ(model.Texts.Formulas[0][1], "3");
  // The row's second word is 0x0101, and its high byte 1 selects "OR".
  EXPECT_EQ(model.Texts.Formulas[0][3], "OR");
  EXPECT_EQ(model.Texts.Formulas[23][4], "25");  // low byte 24 shown + 1
}

TEST_F(RtuStation, AControlReadFillsTheCommandOutputRows) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Control, 0x3201)) s.Put_Parameter_Words(ioa, {v});
  });
  Read(Module_Kind::Control);
  EXPECT_EQ(model.Message, "OK");
  EXPECT_EQ(model.Texts.Controls[7][3], "8003");  // pulse length, unsigned
  // Word 4 of row 8 is 8004, and a count is shown one higher than it is stored.
  EXPECT_EQ(model.Texts.Controls[7][4], "8005");  // pulse count + 1
}

// In the combined kind the numbers run through the blocks: outputs 1 to 4, analog 5 to 10, digital
// 11 to 22. Formulas repeat the digital numbers, as each belongs to a digital row.
TEST_F(RtuStation, ACombinedReadNumbersItsRowsOnFromBlockToBlock) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Combined, 0x5201)) s.Put_Parameter_Words(ioa, {v});
  });
  Read(Module_Kind::Combined);
  EXPECT_EQ(model.Message, "OK");
  EXPECT_EQ(model.Texts.Controls[0][0], "1");
  EXPECT_EQ(model.Texts.Controls[3][0], "4");
  EXPECT_EQ(model.Texts.Analog[0][0], "5");
  EXPECT_EQ(model.Texts.Analog[5][0], "10");
  EXPECT_EQ(model.Texts.Digital[0][0], "11");
  EXPECT_EQ(model.Texts.Digital[11][0], "22");
  EXPECT_EQ(model.Texts.Formulas[11][0], "22");
  // The word is 6011, shown in hundredths.
  EXPECT_EQ(model.Texts.Analog[5][12], "60.11");  // word 11 of analog row 6: Crit.max.
}

TEST_F(RtuStation, AModuleOfAnotherTypeLeavesTheTablesUnchanged) {
  Start([](auto& s) {
    // The identity 0x1201 is a digital module, while the window asks for a combined one. Its block
    // words must not be shown, as they would be placed by the wrong layout.
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Combined, 0x1201)) s.Put_Parameter_Words(ioa, {v});
  });
  const Rtu_Module_Texts before = model.Texts;
  Read(Module_Kind::Combined);
  EXPECT_EQ(model.Message, "Vale mooduli tüüp!");
  EXPECT_EQ(model.Texts.Analog, before.Analog);
  EXPECT_EQ(model.Texts.Digital, before.Digital);
  EXPECT_EQ(model.Texts.Controls, before.Controls);
  EXPECT_EQ(model.Texts.Common[VER_NO], "DI 2.01");  // the common block is shown
}

// The station holds 24 rows here, but a version 4 digital module has 20. The identity limits the
// fill, so row 21 stays empty although words for it exist.
TEST_F(RtuStation, AVersion4DigitalModuleFillsTwentyRows) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Digital, 0x1401)) s.Put_Parameter_Words(ioa, {v});
  });
  Read(Module_Kind::Digital);
  EXPECT_EQ(model.Message, "OK");
  EXPECT_EQ(model.Texts.Digital[19][1], "20001");
  EXPECT_EQ(model.Texts.Digital[20][1], "");
  EXPECT_EQ(model.Texts.Formulas[20][1], "");
}

// One confirmation starts a chain of three transfers: the output block, the common block and the
// reset. Each step is started by a timer tick after the one before has ended well.
TEST_F(RtuStation, TheFullWriteChainEndsWithAResetOfTheProcess) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Control, 0x3201)) s.Put_Parameter_Words(ioa, {v});
  });
  Read(Module_Kind::Control);
  model.Texts.Controls[0][3] = "-5";
  model.Texts.Controls[0][4] = "0";
  model.ConfirmLoadIo();
  EXPECT_TRUE(model.ChainCommonAfterIo);
  // Block, "OK", common block, "OK", then the reset.
  ASSERT_TRUE(Tick_Until([&] { model.Timer1Timer(); }, [&] { return Frames_Of_Type(105) > 0; })) << model.Message;
  EXPECT_EQ(model.Message, "OK");
  const auto store = slave->Parameter_Words();
  EXPECT_EQ(store.at(Module_Word_Ioa(64576, 1, 3)), 0);  // -5 sends 0
  EXPECT_EQ(store.at(Module_Word_Ioa(64576, 1, 4)), 0);  // 0 pulses send 0
  EXPECT_EQ(store.at(conc::Common_First_Ioa + 1), 4);              // contr. address 5 - 1
  // Word 12 has no control in the window, so the write has to return the value 99 from the last
  // read and must not clear it.
  EXPECT_EQ(store.at(conc::Common_First_Ioa + 11), 99);            // word 12 as last read
  for (const auto& r : slave->Requests()) {
    if (r.Variable && r.Type == 105) {
      // Qualifier 1 asks for a general reset of the process.
      EXPECT_EQ(r.Info, std::vector<uint8_t>{1});
    }
  }
}

// A declined question must leave nothing behind that a later, successful read could set off:
// neither the parameter words (type 110) nor a reset (type 105).
TEST_F(RtuStation, ANoAnswerFollowedByAReadStartsNoWriteAndNoReset) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Analog, 0x2403)) s.Put_Parameter_Words(ioa, {v});
  });
  model.Show_Module(Module_Kind::Analog);
  answer_yes = false;
  model.ConfirmLoadIo();
  model.Timer1Timer();
  Read(Module_Kind::Analog);
  EXPECT_EQ(model.Message, "OK");
  // More ticks after the read give a leftover chain the chance to start.
  for (int tick = 0; tick < 5; ++tick) model.Timer1Timer();
  EXPECT_EQ(Frames_Of_Type(110), 0u);
  EXPECT_EQ(Frames_Of_Type(105), 0u);
  EXPECT_EQ(conc::Channels[1].Controllers[1].Command_Code.load(), 0);
}

TEST_F(RtuStation, ACancelInMidWriteStopsTheChannelAndTheNextReadWorks) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Digital, 0x1305)) s.Put_Parameter_Words(ioa, {v});
    // Without echoes each frame waits out its confirmation: the write is long.
    s.Set_Parameter_Echo(testing_support::Scripted_Iec101_Slave::Parameter_Echo::None);
  });
  model.Show_Module(Module_Kind::Digital);
  model.ConfirmLoadIo();
  // The tick turns the confirmed request into a posted write.
  model.Timer1Timer();
  ASSERT_TRUE(model.Module_Write_Pending) << model.Message;
  // The cancel has to hit a write already on the line, so the test waits for the first parameter
  // frame.
  ASSERT_TRUE(Eventually([&] { return Frames_Of_Type(110) > 0; }));
  model.Cancel();
  EXPECT_EQ(model.Message, "Katkestatud");
  EXPECT_FALSE(model.ChainCommonAfterIo);
  // Cancel returns at once, but the channel gives up the transfer on its own thread. The frames
  // are counted after the owner is cleared, since one more could go out before that.
  ASSERT_TRUE(Eventually([] { return conc::Current_Legacy_Owner().Kind == conc::Legacy_Transfer_Kind::None; }));
  const size_t after_drop = Frames_Of_Type(110);
  // A pause long enough for a further frame to show up, had the channel gone on writing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Frames_Of_Type(110), after_drop);

  // With echoes back on, the read shows that the cancelled write left no flag or owner that blocks
  // a new transfer.
  slave->Set_Parameter_Echo(testing_support::Scripted_Iec101_Slave::Parameter_Echo::Same);
  model.ReadFromController();
  ASSERT_TRUE(Tick_Until_Idle());
  EXPECT_EQ(model.Message, "OK");
}

// The station confirms each write but alters one word in the echo. The model must treat that as a
// failed write and stop, so neither the common block nor the reset may follow.
TEST_F(RtuStation, ADifferingEchoEndsTheChain) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Control, 0x3201)) s.Put_Parameter_Words(ioa, {v});
    s.Set_Parameter_Echo(testing_support::Scripted_Iec101_Slave::Parameter_Echo::One_Word_Changed);
  });
  model.Show_Module(Module_Kind::Control);
  model.ConfirmLoadIo();
  ASSERT_TRUE(Tick_Until_Idle());
  EXPECT_EQ(model.Message, "Kirjutamine läks aia taha!");
  for (int tick = 0; tick < 5; ++tick) model.Timer1Timer();
  EXPECT_FALSE(model.Module_Write_Pending);
  EXPECT_EQ(Frames_Of_Type(105), 0u);
  for (const auto& r : slave->Requests()) {
    if (r.Variable && r.Type == 110) {
      EXPECT_NE(r.Ioa, conc::Common_First_Ioa);  // no common block followed
    }
  }
}

TEST_F(RtuStation, AnEmptyNumberSays275AndZeroDoesNothing) {
  Start();
  // Underscores are what the input mask leaves in an empty box, so this counts as no number at
  // all.
  model.Controller_Box = "__";
  model.ReadFromController();
  EXPECT_EQ(model.Message, "Puudub kontrolleri nr.!");
  model.Controller_Box = "0";
  model.ReadFromController();
  // Zero is refused silently: the earlier message is cleared and nothing is posted.
  EXPECT_EQ(model.Message, "");
  EXPECT_FALSE(model.Module_Read_Pending);
  EXPECT_EQ(conc::Channels[1].Mailbox_Request.load(), 0);
}

TEST_F(RtuStation, TheLowerChannelCarriesTheTransferAndResetAndClearMarksEveryHolder) {
  // Channel 3 is a copy of channel 1, so controller 1 now exists on two channels. A transfer must
  // pick one of them, and it picks the lower.
  conc::Channels[3] = conc::Channels[1];
  conc::Channels[3].Number = 3;
  conc::Channels[3].Port = 0;
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Analog, 0x2403)) s.Put_Parameter_Words(ioa, {v});
  });
  Read(Module_Kind::Analog);
  EXPECT_EQ(model.Message, "OK");
  EXPECT_EQ(model.Transfer_Channel, 1);
  model.SendCommandCode(2);
  // A command code, unlike a transfer, is set on both channels. On channel 1 the running thread
  // may already have taken it, so there the frame at the station is the proof.
  EXPECT_EQ(conc::Channels[3].Controllers[1].Command_Code.load(), 2);
  ASSERT_TRUE(Eventually([&] { return Frames_Of_Type(105) > 0; }));
}

// Both models use the same shared transfer state, so a converter read that fails on its number
// must not leave a claim there that would hold up the module's read.
TEST_F(RtuStation, AnUnknownConverterNumberLeavesTheNextModuleReadUnaffected) {
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Analog, 0x2403)) s.Put_Parameter_Words(ioa, {v});
  });
  Converter_Config_Model converter;
  converter.Controller_Box = "42";
  converter.Read_From_Controller();
  EXPECT_EQ(converter.Status[0], "Control nr.42 not found");
  Read(Module_Kind::Analog);
  EXPECT_EQ(model.Message, "OK");
  EXPECT_EQ(model.Texts.Analog[0][7], "1006");
}

TEST_F(RtuStation, ProgressReachesTheWindowThroughTheGuiThreadWithinBounds) {
  std::mutex m;
  std::vector<int> seen;
  {
    auto& lt = conc::Legacy_Transfers();
    std::lock_guard lock(lt.Mutex);
    // Set under the mutex and before Start, so the channel thread cannot meet a half-assigned
    // callback or miss the first steps.
    lt.Views.Module_Progress = [&](int p) {
      // The callback and the checks below may run on different threads, so the list has a lock of
      // its own.
      std::lock_guard l(m);
      seen.push_back(p);
    };
  }
  Start([](auto& s) {
    for (const auto& [ioa, v] : Module_Words(Module_Kind::Digital, 0x1305)) s.Put_Parameter_Words(ioa, {v});
  });
  Read(Module_Kind::Digital);
  model.ConfirmLoadIo();
  ASSERT_TRUE(Tick_Until([&] { model.Timer1Timer(); }, [&] { return Frames_Of_Type(105) > 0; }));
  // The last progress report may arrive after the reset frame was seen, so the final 100 is waited
  // for.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(m);
    return !seen.empty() && seen.back() == 100;
  }));
  std::lock_guard l(m);
  for (int p : seen) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
  }
}

// Has an independent decoder read the written frames, so that a mistake shared by the master and
// the scripted station would still be noticed.
TEST_F(RtuStation, AModuleWriteIsReadByTsharkAsType110Cause6Qpm0x60) {
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  Start();
  model.Show_Module(Module_Kind::Control);
  model.ConfirmLoadIo();
  ASSERT_TRUE(Tick_Until([&] { model.Timer1Timer(); }, [&] { return Frames_Of_Type(105) > 0; }));
  std::vector<std::vector<uint8_t>> frames;
  // A variable-length frame opens with 68, two length bytes and 68 again, then control and link
  // address. Index 6 is therefore the type, and the size check guards that access.
  for (const auto& f : Written_Frames())
    if (f.size() > 6 && f[0] == 0x68 && f[6] == 110) frames.push_back(f);
  ASSERT_FALSE(frames.empty());
  const auto rows = testing_support::Tshark_Fields(frames, 2404, "iec60870_101", {},
                                                   {"iec60870_asdu.typeid", "iec60870_asdu.causetx", "iec60870_asdu.ioa",
                                                    "iec60870_asdu.qpm"});
  ASSERT_EQ(rows.size(), frames.size());
  std::vector<uint32_t> ioas;
  for (const auto& row : rows) {
    EXPECT_EQ(row[0], "110");
    // Cause 6 is activation.
    EXPECT_EQ(row[1], "6");
    for (const std::string& q : testing_support::Split_Values(row[3])) EXPECT_EQ(q, "0x60");
    // One frame can carry several words, and tshark then lists their addresses in a single field.
    // Splitting them gives the flat list of addresses in sending order.
    for (const std::string& ioa : testing_support::Split_Values(row[2])) ioas.push_back(static_cast<uint32_t>(std::stoul(ioa)));
  }
  // The command-output block (8 rows of 6 words from 64576), then the 12
  // common words.
  ASSERT_EQ(ioas.size(), 48u + 12u);
  EXPECT_EQ(ioas[0], 64576u);
  // Entry 6 is the first word of row 2: six words were sent for row 1, but the rows lie 16
  // addresses apart, so 64576 + 16 = 64592.
  EXPECT_EQ(ioas[6], 64592u);
  EXPECT_EQ(ioas[47], 64576u + 7 * 16 + 5);
  EXPECT_EQ(ioas[48], 64512u);
  EXPECT_EQ(ioas.back(), 64523u);
}

}  // namespace
}  // namespace legacy
