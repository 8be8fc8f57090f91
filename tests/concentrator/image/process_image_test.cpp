/*
 * Pins down how keyword texts turn into codes, what the constant tables hold, how the process
 * image is reset and which dial strings are accepted. The image tests work on globals such as
 * Channels, Objects and the Sarvo tables, so they call Reset_Process_Image either to start from a
 * known state or as the step under test. The last tests cover the dial string check and then the
 * store that refuses bad numbers and clears a number when it is taken.
 */
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"

#include <gtest/gtest.h>

#include <string>

namespace conc {
namespace {

TEST(ChannelProtocolKeyword, MapsEveryKeywordAfterLowerCasingAndTrimming) {
  struct Case {
    const char* text;
    TChannelProtocol code;
  } cases[] = {
      {"iec", TChannelProtocol::Iec},           {" IEC_BAL-D ", TChannelProtocol::Iec_Bal_D},
      {"iec_gprs", TChannelProtocol::Iec_Gprs}, {"iec_gprs_b", TChannelProtocol::Iec_Gprs_B},
      {"Iec_Gprs_4", TChannelProtocol::Iec_Gprs_4}, {"iec_tcp_ip", TChannelProtocol::Iec_Tcp_Ip},
      {"iec_b_tcp", TChannelProtocol::Iec_B_Tcp}, {"SARVO", TChannelProtocol::Sarvo},
      {"iec_cour", TChannelProtocol::Iec_Cour}, {"dnp", TChannelProtocol::Dnp},
      {"modbus", TChannelProtocol::Modbus},     {"modbus_nw", TChannelProtocol::Modbus_Nw},
      {"modbus_tcp", TChannelProtocol::Modbus_Tcp}, {"opc", TChannelProtocol::Opc},
      {"62056-21", TChannelProtocol::Meter_62056_21}, {"62056-21_g", TChannelProtocol::Meter_62056_21_G},
      {"62056-21_t", TChannelProtocol::Meter_62056_21_T}, {"svx_board", TChannelProtocol::None},
      {"", TChannelProtocol::None},
  };
  for (const auto& c : cases) EXPECT_EQ(Channel_Protocol_From_Keyword(c.text), c.code) << c.text;
  // The cases above would still pass if the enum were renumbered, so two codes are checked as
  // plain numbers.
  EXPECT_EQ(Code(TChannelProtocol::Iec_Bal_D), 100);
  EXPECT_EQ(Code(TChannelProtocol::Modbus_Tcp), 152);
}

// The keyword iec_b_tcp names a channel protocol but gives None here, so the two keyword sets must
// stay separate.
TEST(UpperProtocolKeyword, OnlyIecIecTcpAndSarvo) {
  EXPECT_EQ(Upper_Protocol_From_Keyword(" IEC "), TUpperProtocol::Iec);
  EXPECT_EQ(Upper_Protocol_From_Keyword("iec_tcp_ip"), TUpperProtocol::Iec_Tcp_Ip);
  EXPECT_EQ(Upper_Protocol_From_Keyword("sarvo"), TUpperProtocol::Sarvo);
  EXPECT_EQ(Upper_Protocol_From_Keyword("iec_b_tcp"), TUpperProtocol::None);
}

TEST(ObjectTypeKeyword, CaseMattersAndTextIsCutToEightCharacters) {
  // Starts at true so that the plain AI keyword is seen to write false, not just to leave the flag
  // alone.
  bool ai_clr = true;
  EXPECT_EQ(Object_Type_From_Keyword("AI", &ai_clr), TObjectType::AI);
  EXPECT_FALSE(ai_clr);
  // AI_CLR gives the same type as AI; the flag alone tells them apart, and Object_Type_Name needs
  // it to give the name back.
  EXPECT_EQ(Object_Type_From_Keyword("AI_CLR", &ai_clr), TObjectType::AI);
  EXPECT_TRUE(ai_clr);
  EXPECT_EQ(Object_Type_From_Keyword("ai"), TObjectType::None);
  EXPECT_EQ(Object_Type_From_Keyword("BI_SGL_R"), TObjectType::BI_SGL_R);
  EXPECT_EQ(Object_Type_From_Keyword("BI_SGL_R_EXTRA"), TObjectType::BI_SGL_R);  // cut to 8
  EXPECT_EQ(Object_Type_From_Keyword("AO_T"), TObjectType::AO_T);
  EXPECT_EQ(Object_Type_From_Keyword("TIME"), TObjectType::TIME);
  EXPECT_EQ(Code(Object_Type_From_Keyword("B_PS")), 70);
}

TEST(ObjectTypeName, ReverseNamingWithAiClrAndUnknown) {
  EXPECT_EQ(Object_Type_Name(TObjectType::AI), "AI");
  EXPECT_EQ(Object_Type_Name(TObjectType::AI, true), "AI_CLR");
  EXPECT_EQ(Object_Type_Name(TObjectType::BO_D103), "BO_D103");
  EXPECT_EQ(Object_Type_Name(static_cast<TObjectType>(99)), "--");
}

TEST(ObjectTypeRanges, AnalogBinaryCommand) {
  EXPECT_TRUE(Is_Analog_Type(TObjectType::AI_D));
  EXPECT_FALSE(Is_Analog_Type(TObjectType::II));
  EXPECT_TRUE(Is_Binary_Type(TObjectType::BI_DBL_R));
  // This range test is narrower than Find_Binary_Object, which accepts B_PS as well.
  EXPECT_FALSE(Is_Binary_Type(TObjectType::B_PS));
  EXPECT_TRUE(Is_Command_Type(TObjectType::BO_D103));
  EXPECT_FALSE(Is_Command_Type(TObjectType::AO));
}

TEST(RoutingKeyword, UpperCasedAndUnknownIs255) {
  EXPECT_EQ(Routing_From_Keyword("iec->iec"), TRoutingCode::Iec_To_Iec);
  EXPECT_EQ(Routing_From_Keyword("INTERNAL"), TRoutingCode::Internal);
  EXPECT_EQ(Routing_From_Keyword("Mod->Svx"), TRoutingCode::Mod_To_Svx);
  EXPECT_EQ(Routing_From_Keyword("rst_bi_f"), TRoutingCode::Rst_Bi_F);
  EXPECT_EQ(Routing_From_Keyword("IEC->IECX"), TRoutingCode::Iec_To_Iec);  // cut to 8
  EXPECT_EQ(Routing_From_Keyword("SVX"), TRoutingCode::None);
  EXPECT_EQ(Routing_From_Keyword(""), TRoutingCode::None);
}

// Digits are collected and a letter between them is skipped, so "1a2" gives 12. A trailing C adds
// 0x80 and a trailing T 0x40: 12 is 0x0C and becomes 0x8C, 7 becomes 0x47. A suffix adds nothing
// to 0, so "0C" and "C" stay 0. Keywords are case-sensitive: "s_p" is no keyword, has no digits
// and gives 0.
TEST(CommandQualifier, KeywordsDigitsAndSuffixes) {
  struct Case {
    const char* text;
    int32_t qualifier;
  } cases[] = {
      {"N_I", 0}, {"S_P", 1}, {"L_P", 2}, {"PRS", 3}, {"", 0},    {"s_p", 0},
      {"5", 5},   {"12C", 0x8C}, {"7T", 0x47}, {"1a2", 12}, {"0C", 0}, {"C", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Command_Qualifier_From_Text(c.text), c.qualifier) << c.text;
}

TEST(ConstantTables, BaudAndTimeoutTablesBySpeedIndex) {
  // One speed index serves the tables alike: index 12 is 115200 baud, with a transfer timeout of
  // 60 against 2400 at index 4.
  EXPECT_EQ(Baud_Table[1], 110u);
  EXPECT_EQ(Baud_Table[8], 9600u);
  EXPECT_EQ(Baud_Table[12], 115200u);
  EXPECT_EQ(Default_Comm_Timeouts().Read_Interval[5], 20);
  EXPECT_EQ(Default_Comm_Timeouts().Read_Total_Constant[1], 800);
  EXPECT_EQ(Default_Modem_Timeouts().Read_Total_Constant[12], 6245);
  EXPECT_EQ(Default_Modem_Timeouts().Write_Total_Constant[8], 20);
  EXPECT_EQ(Transfer_Timeout_Table[4], 2400);
  EXPECT_EQ(Transfer_Timeout_Table[12], 60);
}

TEST(SarvoImage, StartUpClearingFillsBitsAndBlockedWith255) {
  Reset_Process_Image();
  // Two fields are made non-zero first, so the zeros expected below must have been written by
  // Clear_Sarvo_Image.
  Sarvo_AI_Values[3][1] = 77;
  Sarvo_Event_Overflow[4] = 1;
  Clear_Sarvo_Image();
  EXPECT_EQ(Sarvo_Status_Bits[1][0], 255);
  EXPECT_EQ(Sarvo_Status_Bits[48][9], 255);
  EXPECT_EQ(Sarvo_Address_Blocked[7], 255);
  EXPECT_EQ(Sarvo_AI_Values[3][1], 0);
  EXPECT_EQ(Sarvo_Event_Overflow[4], 0);
}

TEST(ProcessImage, ResetEmptiesTheTablesAndRestoresScalars) {
  Channels[5].Controllers[2].State = 7;
  Channels[5].Request = 1;
  // The vector's size and Object_Count are separate, here 3 and 2, and the reset has to clear
  // both.
  Objects.resize(3);
  Object_Count = 2;
  Failed_Poll_Limit = 3;
  Comm_Timeouts_Table.Read_Interval[1] = 1;
  Reset_Process_Image();
  EXPECT_EQ(Channels[5].Controllers[2].State, 0);
  EXPECT_EQ(Channels[5].Request, 0);
  EXPECT_TRUE(Objects.empty());
  EXPECT_EQ(Object_Count, 0);
  // Some scalars go back to a non-zero start value: the poll limit to 6 and the tick to 100000.
  EXPECT_EQ(Failed_Poll_Limit, 6);
  EXPECT_EQ(Poll_Tick, 100000u);
  EXPECT_EQ(Comm_Timeouts_Table, Default_Comm_Timeouts());
  EXPECT_TRUE(Sarvo_Event_Rings[1][5].Empty());
}

TEST(ObjectRecord, NewestValueIsAtTheCurrentSlotAndPositionsAreOneBased) {
  Reset_Process_Image();
  Objects.resize(3);
  Object_Count = 2;
  // Position 2 is element 1 of Objects, and the write goes through to the vector, so no copy is
  // handed out.
  Object_Record(2).Id = 42;
  EXPECT_EQ(Objects[1].Id, 42);
  EXPECT_EQ(Objects[0].Slot, 1);
  EXPECT_EQ(Objects[0].Upper_Slot[22], 1);
}

TEST(ShortText, CutsToItsWidthWithoutSplittingCharacters) {
  ShortText<5> unit;
  unit = "kWh/h2";
  EXPECT_EQ(unit.str(), "kWh/h");
  // The width counts characters, not bytes: in UTF-8 "väl" takes 4 bytes, and a cut at 3 bytes
  // would lose the "l".
  ShortText<3> text("välja");
  EXPECT_EQ(text.str(), "väl");
}

// What a Hayes modem dials as it stands, and nothing that would end the
// dial command and start another.
TEST(ValidDialString, OnlyDialCharactersUpToFifteen) {
  // The limit of 15 applies once separators are dropped, and the plus counts: "+372 5555 1234
  // 5678" leaves a plus and 15 digits, 16 in all, and is refused.
  struct Case {
    // A std::string because one case holds a NUL byte in the middle, where a C string would end.
    std::string number;
    bool valid;
  } cases[] = {
      {"1234567", true},
      {"003725551234", true},
      {"+3725551234", true},  // the international form GSM modems dial
      {"+372 (5) 551-234", true},
      {"+", false},
      {"++3725551234", false},
      {"372+5551234", false},  // "+" only first
      {"0W123,,456*#", true},
      {"T 555 12 34", true},
      {"ABCDP@!", true},
      {"123456789012345", true},
      {"1234567890123456", false},  // 16: the CR LF would no longer fit the dial text
      {"", false},
      {"   ", false},
      {"123;H0", false},
      {"123\rATH", false},
      {std::string("123\r\nATZ"), false},
      {std::string("12\x00" "3", 4), false},
      {"123-456", true},  // separators are dropped
      {"+372 5555 1234 5678", false},  // 16 when the blanks are gone
      {"(-) .", false},
      {"abc", false},
      {"123\x7F", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Valid_Dial_String(c.number), c.valid) << c.number;
}

// Only dial strings are put; taking a number clears it in the same step.
TEST(DialOutNumbers, PutRefusesNoDialStringsAndTakeClears) {
  TDialOutNumbers numbers;
  EXPECT_EQ(numbers.Take(1), "");
  EXPECT_TRUE(numbers.Put(1, "5551234"));
  EXPECT_TRUE(numbers.Put(1, "5559876"));  // the last writer's number is called
  // A refused number leaves the waiting one in place, so 5559876 is still there below.
  EXPECT_FALSE(numbers.Put(1, "555;ATH"));
  EXPECT_FALSE(numbers.Put(2, "1"));  // no such entry
  EXPECT_EQ(numbers.Waiting(1), "5559876");
  EXPECT_EQ(numbers.Take(1), "5559876");
  EXPECT_EQ(numbers.Waiting(1), "");
  // What waits is what the modem is given: without separators.
  EXPECT_TRUE(numbers.Put(1, "+372 (5) 551-23.4"));
  EXPECT_EQ(numbers.Take(1), "+3725551234");
}

}  // namespace
}  // namespace conc
