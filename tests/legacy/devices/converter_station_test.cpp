// The converter window's model against the real IEC master and the scripted
// station: reads, writes, questions, time-outs and the owner's rules.

#include "legacy/devices/converter_config_model.h"

#include <gtest/gtest.h>

#include "concentrator/config/captions_file.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "legacy_station_fixture.h"
#include "support/temp_dir.h"
#include "support/tshark.h"

namespace legacy {
namespace {

using legacy_test::LegacyStationTest;

// The 32 common words take 64512 to 64543, so word n of device d is at Device_First + (d - 1) *
// 132 + n - 1.
constexpr uint32_t Device_First = 64544;

// A converter's 824 words: common i = i (version 0x0123, link address 5),
// every device with 3 objects, one of each kind.
std::vector<uint16_t> Converter_Words() {
  // 32 common words and 6 devices of 132 words each. The vector counts from 0, so common word i is
  // at i - 1, and the two exceptions below must follow the loop that would overwrite them.
  std::vector<uint16_t> w(824, 0);
  for (int i = 1; i <= 32; ++i) w[static_cast<size_t>(i - 1)] = static_cast<uint16_t>(i);
  w[1] = 5;       // link address
  w[8] = 0x0123;  // version
  for (int d = 1; d <= 6; ++d) {
    // Index of the device's word 1: 32 for device 1, 164 for device 2. Word n is at b + n - 1, so
    // b + 8, b + 104 and b + 120 are words 9, 105 and 121, the first AI, CNT and BI entries.
    const size_t b = 32 + static_cast<size_t>(d - 1) * 132;
    w[b + 0] = static_cast<uint16_t>(d * 10);
    w[b + 1] = 3;
    w[b + 2] = 1;  // AI
    w[b + 3] = 1;  // BI
    w[b + 4] = 1;  // CNT
    w[b + 8] = static_cast<uint16_t>(100 + d);
    w[b + 9] = 0x8004;
    w[b + 104] = static_cast<uint16_t>(200 + d);
    w[b + 105] = 2;
    w[b + 120] = static_cast<uint16_t>(300 + d);
    w[b + 121] = 0;
  }
  return w;
}

class ConverterStation : public LegacyStationTest {
 protected:
  void SetUp() override {
    // Must come first: it sets up channel 1 with controller 1, which the number in Controller_Box
    // refers to, and clears the transfer state.
    LegacyStationTest::SetUp();
    conc::Reset_Message_Texts();
    model.Controller_Box = "1__";
    model.FormShow();
  }
  bool Tick_Until_Idle() {
    // Tick_Until ticks before it looks at the condition, so an answer already given is taken and
    // its write started before idle is first tested. An open question counts as busy.
    return Tick_Until([&] { model.Timer1Timer(); },
                      [&] { return !model.Param_Read_Pending && !model.Param_Write_Pending && model.Conv_Question == Converter_Config_Model::Question::None; });
  }
  // Asserts only that the read starts and ends. Whether it succeeded is told by Status[0], so it
  // also serves the test where a word is withheld.
  void Read_All() {
    model.Read_From_Controller();
    ASSERT_TRUE(model.Param_Read_Pending) << model.Status[0];
    ASSERT_TRUE(Tick_Until_Idle());
  }
  // Sorted by address, so begin and rbegin give the lowest and highest address written. An address
  // sent twice counts once, with its last value.
  std::map<uint32_t, uint16_t> Written_Map() const {
    std::map<uint32_t, uint16_t> m;
    for (const auto& [ioa, v] : Written_Words()) m[ioa] = v;
    return m;
  }

  Converter_Config_Model model;
};

TEST_F(ConverterStation, AFullReadShowsEveryParameterEveryDeviceAndOneRowPerEntry) {
  Start([](auto& s) { s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words()); });
  Read_All();
  EXPECT_EQ(model.Status[0], "OK");
  EXPECT_EQ(model.Texts.Common[2], "6");  // link address 5 shown as 6
  EXPECT_EQ(model.Texts.Common[9], "0.1.23");
  EXPECT_EQ(model.Texts.Common[1], "1 - 200");
  EXPECT_EQ(model.Texts.Devices[6], (Converter_Row{"6", "60", "3", "1", "1", "1"}));
  ASSERT_EQ(model.Texts.Objects.size(), 18u);
  EXPECT_EQ(model.Texts.Objects[0], (Converter_Row{"1", "1", "AI", "101", "N", "4"}));
  EXPECT_FALSE(model.Progress_Shown[0]);
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Transfer_Active.load(), 0);
  EXPECT_EQ(conc::Current_Legacy_Owner().Kind, conc::Legacy_Transfer_Kind::None);
}

TEST_F(ConverterStation, AnEntryOfFFFFGivesNoRow) {
  std::vector<uint16_t> words = Converter_Words();
  // 32 common words and the 132 of device 1 come before device 2, whose word 9 is at offset 8.
  words[32 + 132 + 8] = 0xFFFF;  // device 2's AI entry
  Start([&](auto& s) { s.Put_Parameter_Words(conc::Common_First_Ioa, words); });
  Read_All();
  EXPECT_EQ(model.Status[0], "OK");
  EXPECT_EQ(model.Texts.Objects.size(), 17u);
}

TEST_F(ConverterStation, AWordWithheldEndsTheReadWith279) {
  Start([](auto& s) {
    s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words());
    // Offset 20 is common word 21, one that the station then does not deliver.
    s.Erase_Parameter_Word(conc::Common_First_Ioa + 20);
  });
  Read_All();
  // Item numbers are the index into Message_Texts plus 257, so entry 22 is item 279.
  EXPECT_EQ(model.Status[0], conc::Message_Texts[22]);  // item 279
  EXPECT_EQ(model.Texts.Common[1], "1 - 200");          // what arrived is shown
}

TEST_F(ConverterStation, ASilentStationEndsTheReadWith281AndFreesTheChannel) {
  Start([](auto& s) { s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words()); });
  // Silenced only after Start has seen the station in contact, so that the read is accepted and
  // then gets no answer.
  slave->Set_Silent(true);
  model.Read_From_Controller();
  ASSERT_TRUE(model.Param_Read_Pending);
  // The scaled clock: each tick a second of the 300 s countdown at 9600 bit/s.
  for (int tick = 0; tick < 300 && model.Param_Read_Pending; ++tick) model.Timer1Timer();
  EXPECT_FALSE(model.Param_Read_Pending);
  EXPECT_EQ(model.Status[0], conc::Message_Texts[24]);  // item 281
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Transfer_Active.load(), 0);
  slave->Set_Silent(false);
  // The active flag must be down as soon as the model gives up, but the owner may be released
  // later, so the test waits for it once the station speaks again.
  EXPECT_TRUE(Eventually([] { return conc::Current_Legacy_Owner().Kind == conc::Legacy_Transfer_Kind::None; }));
}

TEST_F(ConverterStation, ACommonWriteSendsTwentySevenWordsAndLinkAddressAndVersionAsTyped) {
  Start([](auto& s) { s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words()); });
  // The write needs a read before it: the words without a control are filled from what was last
  // read, as the check on 64514 below shows.
  Read_All();
  model.Ask(Converter_Config_Model::Question::Common);
  EXPECT_EQ(model.Question_Button, 4);
  model.Answer_Question(true);
  ASSERT_TRUE(Tick_Until_Idle());
  EXPECT_EQ(model.Status[1], "OK");
  const auto written = Written_Map();
  ASSERT_EQ(written.size(), 27u);
  // 64512 to 64538 are 27 addresses, so the words 28 to 32 are not sent.
  EXPECT_EQ(written.begin()->first, 64512u);
  EXPECT_EQ(written.rbegin()->first, 64538u);
  EXPECT_EQ(written.at(64513), 5);  // shown 6, written 5
  EXPECT_EQ(written.at(64520), 0);  // the version 0.1.23 as its leading number
  EXPECT_EQ(written.at(64514), 3);  // 3..6 as last read
}

TEST_F(ConverterStation, ADifferingEchoEndsTheCommonWriteWith280) {
  Start([](auto& s) {
    s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words());
    // The station answers but returns one value other than the one sent, which must count as not
    // confirmed.
    s.Set_Parameter_Echo(testing_support::Scripted_Iec101_Slave::Parameter_Echo::One_Word_Changed);
  });
  Read_All();
  model.Ask(Converter_Config_Model::Question::Common);
  model.Answer_Question(true);
  ASSERT_TRUE(Tick_Until_Idle());
  EXPECT_EQ(model.Status[1], conc::Message_Texts[23]);  // item 280
}

TEST_F(ConverterStation, TableWritesWithAndWithoutObjects) {
  Start([](auto& s) { s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words()); });
  Read_All();
  // Only the total is changed. Devices 3 to 6 then keep their last read words, but they are still
  // sent.
  model.Texts.Devices[3][2] = "0";  // device 3 ends the packing
  model.Texts.Objects[0][4] = "yes";
  model.Texts.Objects[1][4] = "J";
  model.Ask(Converter_Config_Model::Question::Tables_With_Objects);
  EXPECT_EQ(model.Question_Button, 5);
  model.Answer_Question(true);
  ASSERT_TRUE(Tick_Until_Idle());
  EXPECT_EQ(model.Status[2], "OK");
  auto written = Written_Map();
  // 6 devices of 132 words: the whole table travels, whatever the packing changed.
  EXPECT_EQ(written.size(), 792u);
  // Offset 9 is word 10 of device 1, the mark of its AI entry: 0x8000 for not in operation plus
  // the deadband 4.
  EXPECT_EQ(written.at(Device_First + 9), 0x8004);      // "yes": not in operation
  EXPECT_EQ(written.at(Device_First + 104 + 1), 2);     // "J": in operation
  EXPECT_EQ(written.at(Device_First + 2 * 132 + 8), 103);  // device 3 as last read

  // Device table only: the object table is emptied, words 1..5 written.
  model.Texts.Devices[1][1] = "77";
  model.Ask(Converter_Config_Model::Question::Device_Table_Only);
  model.Answer_Question(true);
  ASSERT_TRUE(Tick_Until_Idle());
  EXPECT_EQ(model.Status[2], "OK");
  EXPECT_TRUE(model.Texts.Objects.empty());
  // Looks at the station's store, which shows the value that finally arrived: word 1 of device 1
  // was 10 before.
  EXPECT_EQ(slave->Parameter_Words().at(Device_First), 77);
}

TEST_F(ConverterStation, ANoAnswerLeavesASingleBlankAndPostsNothing) {
  Start();
  model.Ask(Converter_Config_Model::Question::Device_Table_Only);
  model.Answer_Question(false);
  model.Timer1Timer();
  // The single blank differs from the empty text a successful backup leaves and from the "OK" of a
  // finished write.
  EXPECT_EQ(model.Status[2], " ");
  EXPECT_EQ(model.Conv_Question, Converter_Config_Model::Question::None);
  EXPECT_EQ(conc::Channels[1].Mailbox_Request.load(), 0);
}

TEST_F(ConverterStation, AnUnknownNumberSaysSoAndLeavesTheNextReadUnaffected) {
  Start([](auto& s) { s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words()); });
  model.Controller_Box = "42_";
  model.Read_From_Controller();
  EXPECT_EQ(model.Status[0], "Control nr.42 not found");
  EXPECT_FALSE(model.Param_Read_Pending);
  // Nothing of the converter stays set to catch the next transfer's words.
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Transfer_Active.load(), 0);
  // Gives every control a valid number, so the write cannot be refused for its fields and has to
  // fail on the unknown controller.
  for (int p : Converter_Shown_Parameters) model.Texts.Common[static_cast<size_t>(p)] = "1";
  model.Load_To_Controller_Common();
  EXPECT_EQ(model.Status[1], "Control nr.42 not found");
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Transfer_Active.load(), 0);
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Common_Write.load(), 0);
}

TEST_F(ConverterStation, AnEmptyNumberShows275AndPostsNothing) {
  Start();
  // Nothing is left once the mask blanks are removed.
  model.Controller_Box = "___";
  model.Read_From_Controller();
  EXPECT_EQ(model.Status[0], conc::Message_Texts[18]);
  model.Ask(Converter_Config_Model::Question::Common);
  EXPECT_EQ(model.Status[1], conc::Message_Texts[18]);
  EXPECT_EQ(model.Conv_Question, Converter_Config_Model::Question::None);
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Transfer_Active.load(), 0);
}

TEST_F(ConverterStation, AMaskedFieldThatIsNoNumberRefusesTheWrite) {
  Start();
  for (int p : Converter_Shown_Parameters) model.Texts.Common[static_cast<size_t>(p)] = "1";
  // The second character is the letter O, so the text is refused whole and not cut to its leading
  // 1.
  model.Texts.Common[21] = "1O00";
  model.Load_To_Controller_Common();
  // The message names the field and quotes what was typed, so the user can find it.
  EXPECT_EQ(model.Status[1], "Küsitluse periood [ms]: \"1O00\"");
  EXPECT_FALSE(model.Param_Write_Pending);
  EXPECT_EQ(conc::Channels[1].Mailbox_Request.load(), 0);
}

TEST_F(ConverterStation, TheCommonWriteIsReadByTsharkAsType110Cause6Qpm0x60) {
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  Start([](auto& s) { s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words()); });
  Read_All();
  model.Ask(Converter_Config_Model::Question::Common);
  model.Answer_Question(true);
  ASSERT_TRUE(Tick_Until_Idle());
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& f : Written_Frames())
    if (f.size() > 6 && f[0] == 0x68 && f[6] == 110) frames.push_back(f);
  ASSERT_FALSE(frames.empty());
  const auto rows = testing_support::Tshark_Fields(frames, 2404, "iec60870_101", {},
                                                   {"iec60870_asdu.typeid", "iec60870_asdu.causetx", "iec60870_asdu.ioa",
                                                    "iec60870_asdu.qpm"});
  ASSERT_EQ(rows.size(), frames.size());
  std::vector<std::string> ioas;
  for (const auto& row : rows) {
    EXPECT_EQ(row[0], "110");
    EXPECT_EQ(row[1], "6");
    // There is one row per frame, and a frame with several words gives several values in one
    // field, so the fields are split before they are compared.
    for (const std::string& q : testing_support::Split_Values(row[3])) EXPECT_EQ(q, "0x60");
    for (const std::string& ioa : testing_support::Split_Values(row[2])) ioas.push_back(ioa);
  }
  ASSERT_EQ(ioas.size(), 27u);
  EXPECT_EQ(ioas.front(), "64512");
  EXPECT_EQ(ioas.back(), "64538");
}

TEST_F(ConverterStation, ABackupOfAReadWindowComesBackAndACancelledSaveSays283) {
  Start([](auto& s) { s.Put_Parameter_Words(conc::Common_First_Ioa, Converter_Words()); });
  Read_All();
  testing_support::TempDir dir;
  model.Save_Backup(dir / "copy.txt", 1257);
  EXPECT_EQ(model.Status[0], "");
  // A fresh model that has read nothing, so whatever it shows after loading came from the file.
  Converter_Config_Model other;
  other.Load_Backup(dir / "copy.txt", 1257);
  EXPECT_EQ(other.Status[0], "");
  EXPECT_EQ(other.Texts.Devices, model.Texts.Devices);
  EXPECT_EQ(other.Texts.Objects, model.Texts.Objects);
  // An empty path stands for the cancelled save dialog.
  model.Save_Backup(std::nullopt, 1257);
  EXPECT_EQ(model.Status[0], "Viga reservkoopia tegemisel");
  // A first heading with nothing behind it, which must be refused.
  dir.Write("bad.txt", "[Common]\r\n");
  other.Load_Backup(dir / "bad.txt", 1257);
  // rfind from position 0 tests that the status begins with this text; more may follow it.
  EXPECT_EQ(other.Status[0].rfind("Viga reservkoopia lugemisel", 0), 0u);
  // The refused file leaves the rows loaded from the good copy in place.
  EXPECT_EQ(other.Texts.Objects, model.Texts.Objects);
}

}  // namespace
}  // namespace legacy
