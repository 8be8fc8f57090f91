/*
 * Drives the models behind the older link and settings dialogs with no window on screen. A test
 * builds a form on the fixture's host, usually fills it with FormShow, edits it through its change
 * handlers or public fields, and then calls OkClick or CancelClick. Edits live in the form until
 * OK, so the checks compare three things: the field as rewritten while typing, the stored
 * configuration, and the prompts or counters that OK left behind. The field rules at the top are
 * tested by themselves, because the address and port forms below show the same corrections.
 */
#include <gtest/gtest.h>

#include "dialog_fixture.h"
#include "setup/link_dialogs/general_settings_model.h"
#include "setup/link_dialogs/link_field_rules.h"
#include "setup/link_dialogs/modem_settings_model.h"
#include "setup/link_dialogs/tcp_ip_form_model.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/general_conf.h"
#include "setup/model/modem_config.h"

namespace setup {
namespace {

using dialog_support::DialogTest;

// ------------------------------------------------------------ field rules

struct MaskCase {
  const char* text;
  int bits;
  const char* label;
};
class MaskBits : public testing::TestWithParam<MaskCase> {};
// The two kinds of bad input part ways. 33 and -1 are numbers outside 0 to 32 and fall back to 24,
// while "x" is no number and counts as 0, which is itself a legal mask of 0.0.0.0. The field text
// is rewritten too, so typing 33 leaves "24" in the box.
TEST_P(MaskBits, ResetsOutOfRangeToTwentyFourAndNonNumbersToZero) {
  TLinkDialogHost host;
  TtcpIpForm form(host);
  form.MaskBitsChanged(GetParam().text);
  EXPECT_EQ(form.MaskBits, std::to_string(GetParam().bits));
  EXPECT_EQ(form.MaskLabel, GetParam().label);
}
INSTANTIATE_TEST_SUITE_P(Cases, MaskBits,
                         testing::Values(MaskCase{"33", 24, "255.255.255.0"}, MaskCase{"0", 0, "0.0.0.0"},
                                         MaskCase{"32", 32, "255.255.255.255"}, MaskCase{"-1", 24, "255.255.255.0"},
                                         MaskCase{"x", 0, "0.0.0.0"}, MaskCase{"16", 16, "255.255.0.0"}));

// A port is clamped to 1 to 65534, so 65535 cannot be entered, and text that is no number ends at
// the lower limit. Text already in range comes back untouched, blanks included, which is why
// TcpPortOfText has to read " 80 " as 80 by itself.
TEST(LinkFieldRules, PortsCorrectThemselvesToOneAnd65534) {
  EXPECT_EQ(CorrectedTcpPortText("70000"), "65534");
  EXPECT_EQ(CorrectedTcpPortText("-5"), "1");
  EXPECT_EQ(CorrectedTcpPortText("0"), "1");
  EXPECT_EQ(CorrectedTcpPortText("abc"), "1");
  EXPECT_EQ(CorrectedTcpPortText(" 80 "), " 80 ");
  EXPECT_EQ(TcpPortOfText(" 80 "), 80);
}

// Two checks with different strictness. The colour check wants all three dots and overlooks
// blanks, while the parser also takes the short form "10.1". An address can therefore be coloured
// invalid and still be accepted on OK; both refuse all ones.
TEST(LinkFieldRules, AddressesColourByThreeDotsAndTheSystemParser) {
  EXPECT_TRUE(AddressFieldLooksValid("192.168.0.1"));
  EXPECT_TRUE(AddressFieldLooksValid(" 192.168. 0.1"));
  EXPECT_FALSE(AddressFieldLooksValid("10.1"));
  EXPECT_TRUE(SystemParserAccepts("10.1"));
  EXPECT_FALSE(AddressFieldLooksValid("255.255.255.255"));
  EXPECT_FALSE(SystemParserAccepts("255.255.255.255"));
  EXPECT_FALSE(SystemParserAccepts(""));
  EXPECT_FALSE(SystemParserAccepts("1.2.3.x"));
}

// ------------------------------------------------------------ TtcpIpForm

class TcpIpForm : public DialogTest {};

// Each form is built after its own UseProduct call, so that it is laid out for the product current
// at that moment. The two products show opposite controls: the port and the not-used choice on
// one, the gateway on the other.
TEST_F(TcpIpForm, LayoutFollowsTheGeneration) {
  UseProduct("QB2");
  TtcpIpForm qb2(host);
  qb2.FormShow();
  EXPECT_EQ(qb2.GroupCaption, "IEC 104 Ethernet IP Address Configuration");
  EXPECT_TRUE(qb2.NotUsedVisible);
  EXPECT_TRUE(qb2.PortVisible);
  EXPECT_FALSE(qb2.GwVisible);
  UseProduct("QB4");
  TtcpIpForm qb4(host);
  qb4.FormShow();
  EXPECT_EQ(qb4.GroupCaption, "Ethernet IP Address Configuration");
  EXPECT_FALSE(qb4.NotUsedVisible);
  EXPECT_FALSE(qb4.PortVisible);
  EXPECT_TRUE(qb4.GwVisible);
}

TEST_F(TcpIpForm, OkStoresTheFieldsIntoTheGeneralSettings) {
  UseProduct("QB2");
  TtcpIpForm form(host);
  form.FormShow();
  form.ConfiguredAs = true;
  form.IpChanged("10.0.0. 5");
  form.GwChanged("");
  form.MaskBitsChanged("16");
  form.PortChanged("70000");
  ASSERT_TRUE(form.OkClick());
  const TGeneralConf& g = *config->General;
  EXPECT_TRUE(g.IpConfigured);
  EXPECT_EQ(g.InterfaceIp, "10.0.0.5");
  EXPECT_EQ(g.GatewayIp, "0.0.0.0");
  EXPECT_EQ(g.NetMaskBitCount, 16);
  EXPECT_EQ(g.EthernetPort, 65534);
  // One OK reports one change, however many fields it stored.
  EXPECT_EQ(changed, 1);
}

TEST_F(TcpIpForm, NotUsedStoresTheNullAddressButStillChecksTheTypedOne) {
  TtcpIpForm form(host);
  form.FormShow();
  form.ConfiguredAs = false;
  form.IpChanged("255.255.255.255");
  EXPECT_FALSE(form.OkClick());
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], (platform::Fake_User_Prompts::Box{"Illegal IP Address!", "Error", platform::TMessageIcon::Error}));
  EXPECT_EQ(changed, 0);
  form.IpChanged("10.1");  // coloured invalid, accepted by the parser
  EXPECT_FALSE(form.IpValid);
  ASSERT_TRUE(form.OkClick());
  EXPECT_FALSE(config->General->IpConfigured);
  EXPECT_EQ(config->General->InterfaceIp, "0.0.0.0");
}

// The edits never reached the configuration, so Cancel only has to reload the form from it. The
// last check guards the other direction: Cancel must not write the form's values out.
TEST_F(TcpIpForm, CancelPutsTheStoredValuesBack) {
  config->General->IpConfigured = true;
  config->General->InterfaceIp = "10.0.0.7";
  TtcpIpForm form(host);
  form.FormShow();
  form.ConfiguredAs = false;
  form.IpChanged("1.2.3.4");
  form.CancelClick();
  EXPECT_TRUE(form.ConfiguredAs);
  EXPECT_EQ(form.IpAddress, "10.0.0.7");
  EXPECT_EQ(config->General->InterfaceIp, "10.0.0.7");
}

// The text has 22 characters, so the last two are cut off.
TEST_F(TcpIpForm, TheIpFieldTakesTwentyCharacters) {
  TtcpIpForm form(host);
  form.IpChanged("1234567890123456789012");
  EXPECT_EQ(form.IpAddress.size(), 20u);
}

// ------------------------------------------------------------ TFormGeneralSettings

class GeneralSettings : public DialogTest {
 protected:
  // The base SetUp comes first because it prepares the host used here. The host keeps a pointer to
  // the zone list, so the list is a fixture member and outlives the forms a test builds.
  void SetUp() override {
    DialogTest::SetUp();
    host.Zones = &zones;
    // Tests address these zones by position, 0 to 3 in the order added, so a new one belongs at
    // the end. The first two carry daylight saving rules after the offset, the last two only an
    // offset.
    zones.Add("Tallinn, Estonia##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00");
    zones.Add("Stockholm,Sweden##CET+1CEST+1#M3.5.0/02:00:00#M10.5.0/03:00:00");
    zones.Add("Auckland##NZST+12");
    zones.Add("Tonga##TOT+13");
    zones.SetCurrentZone(zones.GetZone(0));
  }
  TTimeZoneList zones;
};

// The correction follows the offset in the zone text: CET+1 gives 1 and NZST+12 gives 12. An
// offset of 13 is past what the correction takes, and gives 0 rather than being cut to 12.
TEST_F(GeneralSettings, ZoneChoiceSetsDaylightSavingAndTheCorrection) {
  TFormGeneralSettings form(host);
  form.LoadFromGeneral();
  form.FormShow();
  EXPECT_TRUE(form.ZoneVisible);
  EXPECT_TRUE(form.GpsPortVisible);
  EXPECT_FALSE(form.TzCorrEnabled);
  EXPECT_EQ(form.ZoneNames.size(), 4u);
  EXPECT_EQ(form.ZoneIndex, 0);
  // Switched off first, so that finding it on afterwards proves the zone choice set it.
  form.UseDst = false;
  form.ZoneChosen(1);
  EXPECT_TRUE(form.UseDst);
  EXPECT_EQ(form.TzCorr, 1);
  EXPECT_EQ(form.ZoneHint, zones.GetZone(1)->Zone);
  form.ZoneChosen(2);
  EXPECT_EQ(form.TzCorr, 12);
  form.ZoneChosen(3);
  EXPECT_EQ(form.TzCorr, 0);
}

TEST_F(GeneralSettings, OkStoresTheZoneIntoTheDeviceTzFile) {
  TFormGeneralSettings form(host);
  form.LoadFromGeneral();
  form.FormShow();
  form.ZoneChosen(1);
  // 40000 does not fit a signed 16-bit number and is stored as 32767.
  form.DevInitChanged(40000);
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(zones.GetCurrent()->Name, "Stockholm,Sweden");
  // Only the first nine characters are compared, so the test does not fix how the file writes the
  // rest of the zone.
  EXPECT_EQ(config->Linux().TzFile->GetText().substr(0, 9), zones.GetZone(1)->GetPosixZone().substr(0, 9));
  EXPECT_EQ(config->General->DevInitTimeout, 32767);
  EXPECT_EQ(config->General->TimeZoneCorr, 1);
  // The stored flag is the reverse of the check box: choosing a zone with daylight saving turned
  // UseDst on, so "not in use" is 0.
  EXPECT_EQ(config->General->DaySavNotInUse, 0);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(changed, 1);
}

// A zone whose text is no valid zone would give the device the device
// form of some other zone: etc/TZ keeps its text and the user is told why;
// the dialog's other settings are stored.
TEST_F(GeneralSettings, AnInvalidZoneLeavesTheDeviceTzFileAsItWas) {
  const int typo = zones.Add("Typo##EET+2EEST+1");  // daylight saving without its rules
  config->Linux().TzFile->SetText("EET-2EEST-3,M3.5.0/03:00:00,M10.5.0/04:00:00");
  // The text is read back instead of being compared with the literal, so the later check asks only
  // whether OK altered the file, not how SetText stores it.
  const std::string before = config->Linux().TzFile->GetText();
  TFormGeneralSettings form(host);
  form.LoadFromGeneral();
  form.FormShow();
  form.ZoneChosen(typo);
  form.DevInitChanged(35);
  // OK still succeeds: the bad zone costs the user a message, not the other settings.
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(config->Linux().TzFile->GetText(), before);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_NE(prompts.boxes[0].Text.find("\"Typo\" (EET+2EEST+1) is not a valid zone text"), std::string::npos)
      << prompts.boxes[0].Text;
  EXPECT_EQ(prompts.boxes[0].Caption, TFormGeneralSettings::Caption);
  EXPECT_EQ(config->General->DevInitTimeout, 35);
  EXPECT_EQ(changed, 1);
}

// The index into the GPS port list is not a port index. Entry 2 is "5-RS422", the fifth port, so
// GetPort(4) loses its protocol while GetPort(2) keeps 3. The general settings store the list
// index itself.
TEST_F(GeneralSettings, OnQB4TheGpsPortFreesItsSerialPortEvenWithGpsOff) {
  for (int i = 0; i < 6; ++i) config->AddPort(3);
  TFormGeneralSettings form(host);
  form.LoadFromGeneral();
  form.FormShow();
  form.EnableGps = false;
  form.GpsPortIndex = 2;  // "5-RS422"
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(config->GetPort(4)->GetProtocol(), 0);
  EXPECT_EQ(config->GetPort(2)->GetProtocol(), 3);
  EXPECT_EQ(config->General->GpsPort, 2);
  EXPECT_EQ(config->General->EnableGPS, 0);
  EXPECT_EQ(repainted, 1);
}

TEST_F(GeneralSettings, OtherModelsHideTheZoneAndGps) {
  UseProduct("QB2");
  TFormGeneralSettings form(host);
  // Set before the form is shown, to prove that FormShow clears it on a model without GPS.
  form.EnableGps = true;
  form.FormShow();
  EXPECT_FALSE(form.ZoneVisible);
  EXPECT_FALSE(form.EnableGpsVisible);
  EXPECT_FALSE(form.EnableGps);
  EXPECT_TRUE(form.TzCorrEnabled);
  EXPECT_TRUE(form.UseDstEnabled);
}

// ------------------------------------------------------------ TFormModemSettings

class ModemSettings : public DialogTest {};

// Only numbers that are too large are rewritten at once. An empty field stays empty while typing,
// since the user may be about to enter a new number; it is refused on OK instead. The plus sign is
// let through for phone numbers but not for plain numbers.
TEST_F(ModemSettings, NumbersPastTheirLimitsAreRewrittenWhileTyping) {
  TFormModemSettings form(host);
  form.FormShow();
  form.FieldChanged(TFormModemSettings::DcdTimeout, "300");
  EXPECT_EQ(form.Fields[TFormModemSettings::DcdTimeout], "255");
  form.FieldChanged(TFormModemSettings::DeviceId, "70000");
  EXPECT_EQ(form.Fields[TFormModemSettings::DeviceId], "65535");
  form.FieldChanged(TFormModemSettings::MaxConnDur, "999999");
  EXPECT_EQ(form.Fields[TFormModemSettings::MaxConnDur], "65535");
  form.FieldChanged(TFormModemSettings::MinConnDur, "");
  EXPECT_EQ(form.Fields[TFormModemSettings::MinConnDur], "");
  EXPECT_FALSE(TFormModemSettings::KeyAllowed(TFormModemSettings::DeviceId, 'a'));
  EXPECT_FALSE(TFormModemSettings::KeyAllowed(TFormModemSettings::DeviceId, '+'));
  EXPECT_TRUE(TFormModemSettings::KeyAllowed(TFormModemSettings::NumberToCall1, '+'));
  EXPECT_TRUE(TFormModemSettings::KeyAllowed(TFormModemSettings::Incoming2, '\b'));
}

TEST_F(ModemSettings, OkCopiesEveryFieldIntoTheRecordWordForWord) {
  TFormModemSettings form(host);
  form.FormShow();
  form.FieldChanged(TFormModemSettings::DcdTimeout, "60");
  form.SetNumberCheck(true);
  form.FieldChanged(TFormModemSettings::MaxConnDur, "600");
  form.FieldChanged(TFormModemSettings::DeviceId, "42");
  form.FieldChanged(TFormModemSettings::MinConnDur, "5");
  form.FieldChanged(TFormModemSettings::NumberToCall1, "+3725551234");
  form.FieldChanged(TFormModemSettings::NumberToCall2, "0123");
  form.FieldChanged(TFormModemSettings::Incoming3, "7");
  ASSERT_TRUE(form.OkClick());
  // The expected record is built with the setters and compared as a whole, so a value landing in
  // the wrong word is noticed too. The three phone numbers left untyped are stored as "0" and have
  // to be set here as well.
  TModemConfig expected;
  SetModemDcdTimeout(expected, 60);
  SetModemNumberCheck(expected, true);
  SetModemMaxConnDur(expected, 600);
  SetModemWord5(expected, 42);
  SetModemMinCallLen(expected, 5);
  ASSERT_TRUE(SetModemNumberToCall1(expected, "+3725551234").Ok());
  ASSERT_TRUE(SetModemNumberToCall2(expected, "0123").Ok());
  ASSERT_TRUE(SetModemNumberToCall3(expected, "0").Ok());
  ASSERT_TRUE(SetModemIncomingNumber1(expected, "0").Ok());
  ASSERT_TRUE(SetModemIncomingNumber2(expected, "0").Ok());
  ASSERT_TRUE(SetModemIncomingNumber3(expected, "7").Ok());
  EXPECT_EQ(config->ModemConfig.Words, expected.Words);
  EXPECT_EQ(changed, 1);
}

// OK must be all or nothing. The rounds try an empty duration, a plus sign in the middle of a
// number, and a number of fourteen digits; all three bring up the same message, even though the
// first is no phone number.
TEST_F(ModemSettings, ARefusedFieldStoresNothingAndKeepsTheDialogOpen) {
  for (const auto& [field, text] : std::vector<std::pair<int, std::string>>{
           {TFormModemSettings::MinConnDur, ""},
           {TFormModemSettings::NumberToCall3, "12+34"},
           {TFormModemSettings::Incoming1, "+99999999999999"}}) {
    SCOPED_TRACE(text);
    const TModemConfig before = config->ModemConfig;
    TFormModemSettings form(host);
    form.FormShow();
    form.FieldChanged(TFormModemSettings::DcdTimeout, "77");  // before the refused field
    // Written straight into the field, so that no correction while typing can change the text
    // before OK sees it.
    form.Fields[static_cast<size_t>(field)] = text;
    EXPECT_FALSE(form.OkClick());
    EXPECT_EQ(config->ModemConfig.Words, before.Words);
    ASSERT_FALSE(prompts.boxes.empty());
    EXPECT_EQ(prompts.boxes.back(),
              (platform::Fake_User_Prompts::Box{"Phone number(s) are erroneus", "Input Error", platform::TMessageIcon::Error}));
  }
  EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace setup
