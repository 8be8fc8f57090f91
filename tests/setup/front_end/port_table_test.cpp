// The rules of the "Ports" table on a configuration of the test's own.

#include "setup/front_end/port_table.h"

#include "front_end_fixture.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

using F = TGWPortFields;

// Checks the rules behind the table of port settings: which fields a port shows, which values a
// cell accepts and what one stored value changes elsewhere. Data opens a product and gives it a
// fresh list of ports. Most tests then call the table's free functions on that setup data, while
// the zone tests build a TPortTableModel with scripted hooks and commit through its cells. GetPort
// counts ports from 0, but the table functions count columns from 1, so GetPort(0) and column 1
// are the same port.
class PortTableTest : public FrontEndTest {
 protected:
  // The ports that come with the product are cleared and new ones inserted, eight by default.
  // Tests can then use indexes 0 to 7 and columns 1 to 8 whatever product they open.
  TGWSetupData& Data(std::string_view product = "QB4", int ports = 8) {
    Open(product);
    TGWSetupData& s = *program_->SetupData;
    s.SetSilent();
    s.ClearPorts();
    s.SetSilent();
    s.InsertPorts(-1, -1, ports);
    s.General->EnableGPS = 0;
    return s;
  }
};

// The first three values after the name go into the port; In and Out list fields that must be
// present or absent. A field in neither list is not checked, so a case names just the ones that
// matter to it.
struct MaskCase {
  const char* Name;
  uint8_t Protocol;
  uint8_t Mode;
  uint16_t SubVersion;
  std::vector<F> In;
  std::vector<F> Out;
};

class PortMask : public PortTableTest, public testing::WithParamInterface<MaskCase> {};

TEST_P(PortMask, FollowsProtocolModeAndSubVersion) {
  TGWSetupData& s = Data();
  // Index 1 here and column 2 in the mask call below are the same port.
  Port& p = *s.GetPort(1);
  p.Protocol = GetParam().Protocol;
  p.CommMode = GetParam().Mode;
  p.UpProtocolSubVersion = GetParam().SubVersion;
  const TPortFieldSet m = PortFieldMask(s, 2);
  for (F f : GetParam().In) EXPECT_TRUE(m.Contains(f)) << PortFieldCaption(f, 1);
  for (F f : GetParam().Out) EXPECT_FALSE(m.Contains(f)) << PortFieldCaption(f, 1);
}

// Cases are best read in pairs. iec_slave and iec_104 share protocol 0, but mode 5 with
// sub-version 3 trades the link address and baud rate for the TCP/IP field. Moving from protocol 0
// to 1 in serial mode drops the link address, the ASDU address and the time settings. The gprs
// case has an empty Out list and so checks presence alone. The names become part of the gtest
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortMask,
    testing::Values(
        MaskCase{"none", 22, 0, 0, {F::gw_pfProtocol}, {F::gw_pfComment, F::gw_pfBaudRate, F::gw_pfCommunicationMode}},
        MaskCase{"iec_master", 1, 0, 0, {F::gw_pfBaudRate, F::gw_pfComment},
                 {F::gw_pfPortLinkAddress, F::gw_pfIECPortASDUAddress, F::gw_pfTimeSettings, F::gw_pfTcpIP}},
        MaskCase{"iec_slave",
                 0,
                 0,
                 0,
                 {F::gw_pfPortLinkAddress, F::gw_pfIECPortASDUAddress, F::gw_pfTimeSettings,
                  F::gw_pfCauseOfTransmissionLength},
                 {F::gw_pfTcpIP}},
        MaskCase{"iec_104", 0, 5, 3, {F::gw_pfTcpIP, F::gw_pfIECPortASDUAddress},
                 {F::gw_pfPortLinkAddress, F::gw_pfPortLinkAddressLength, F::gw_pfBaudRate,
                  F::gw_pfCauseOfTransmissionLength}},
        MaskCase{"web_server", 14, 5, 0, {F::gw_pfProtocol, F::gw_pfTcpIP, F::gw_pfComment}, {F::gw_pfBaudRate, F::gw_pfQueryTimeout}},
        MaskCase{"sms", 26, 0, 0, {F::gw_pfProtocol, F::gw_pfTcpIP, F::gw_pfComment}, {F::gw_pfBaudRate}},
        MaskCase{"gprs", 17, 0, 0, {F::gw_pfModemChatFile}, {}},
        MaskCase{"transparent", 18, 0, 0, {F::gw_pfPortLinkAddress, F::gw_pfBaudRate},
                 {F::gw_pfIECPortASDUAddress, F::gw_pfTimeSettings}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The field set depends on port and model together, given in that order. Model 5 lacks the rows
// below on port 1, and model 6 lacks the modem chat file on port 5.
TEST_F(PortTableTest, Generation5HasNoIpOrTimeZoneRows) {
  const TPortFieldSet g5 = PortModelFieldSet(1, 5);
  for (F f : {F::gw_pfTcpIP, F::gw_pfTimeSettings, F::gw_pfTimezone, F::gw_pfControlTakeOverDOobjAddr,
              F::gw_pfControlTakeOverDIobjAddr})
    EXPECT_FALSE(g5.Contains(f)) << PortFieldCaption(f, 1);
  EXPECT_TRUE(g5.Contains(F::gw_pfComment));
  EXPECT_FALSE(PortModelFieldSet(5, 6).Contains(F::gw_pfModemChatFile));
  EXPECT_EQ(PortFieldCaption(F::gw_pfPortLinkAddress, 0), "Port Link Address");
}

// An empty comment shows the port's default name, which the table never
// stores (a configuration saved unchanged stays the file it was read
// from); the repetition rule compares the names shown.
TEST_F(PortTableTest, CommentsRepeatedOrWithADotAreMarkedAndAnEmptyOneIsNamed) {
  TGWSetupData& s = Data();
  s.GetPort(0)->SetComment("Line1");
  s.GetPort(1)->SetComment("Line1");
  s.GetPort(2)->SetComment("a.b");
  s.GetPort(6)->SetComment("");
  // Both holders of a repeated name are marked, the first as well as the second; column 3 is
  // marked for its dot.
  EXPECT_TRUE(PortCommentBad(s, 1));
  EXPECT_TRUE(PortCommentBad(s, 2));
  EXPECT_TRUE(PortCommentBad(s, 3));
  EXPECT_FALSE(PortCommentBad(s, 4));
  // Index 6 is column 7, hence "Port7". The name is made for display, and the stored comment is
  // still empty on the next line.
  EXPECT_EQ(PortCellText(s, 7, F::gw_pfComment), "Port7");
  EXPECT_EQ(s.GetPort(6)->GetComment(), "");
  EXPECT_FALSE(PortCommentBad(s, 7));
  s.GetPort(7)->SetComment("");
  EXPECT_FALSE(PortCommentBad(s, 8)) << "two empty comments show two names";
  // Column 5 now holds as real text the name that column 7 merely displays. Column 7 turns bad
  // although its own comment is still empty.
  s.GetPort(4)->SetComment("Port7");
  EXPECT_TRUE(PortCommentBad(s, 7));
  // This asks about a text before it is stored. "Port8" is the name shown in column 8 since its
  // comment was emptied above, so column 5 may not take it.
  EXPECT_TRUE(PortCommentWouldBeBad(s, 5, "Port8"));
  EXPECT_FALSE(StorePortComment(*s.GetPort(3), "two\nlines"));
}

TEST_F(PortTableTest, LinkAndAsduAddressesKeepToTheirLength) {
  TGWSetupData& s = Data();
  Port& p = *s.GetPort(0);
  p.LinkAddrLen = 1;
  // A length of 1 leaves one byte, 0 to 255: 300 is refused and 255 is the largest value accepted.
  EXPECT_FALSE(StorePortNumber(p, F::gw_pfPortLinkAddress, "300"));
  EXPECT_TRUE(StorePortNumber(p, F::gw_pfPortLinkAddress, "255"));
  p.LinkAddrLen = 2;
  ASSERT_TRUE(StorePortNumber(p, F::gw_pfPortLinkAddress, "1000"));
  // Going back to one byte must also repair the address already stored. 1000 becomes the limit
  // 255, not its low byte, which would be 232.
  StorePortCombo(s, 1, F::gw_pfPortLinkAddressLength, 0, 0);
  EXPECT_EQ(p.LinkAddr, 255);
  p.AsduAddrLen = 2;
  // Set directly, so that the shorter length chosen next finds an ASDU address that no longer
  // fits.
  p.AsduAddr = 1000;
  StorePortCombo(s, 1, F::gw_pfLengthOfASDUAddress, 0, 0);
  EXPECT_EQ(p.AsduAddr, 255);
  EXPECT_FALSE(StorePortNumber(p, F::gw_pfQueryTimeout, "abc"));
  // Empty text is not an error for this field, unlike "abc" above: it is accepted and the count
  // ends up as 1.
  EXPECT_TRUE(StorePortNumber(p, F::gw_pfFailedQueryCountfordisablingcontr, ""));
  EXPECT_EQ(p.TOCount, 1);
}

TEST_F(PortTableTest, ModemCalloutTogglesForbidCalling) {
  TGWSetupData& s = Data();
  // The result reports a transition and not a state. Choosing mode 2 gives true, choosing it again
  // gives false, and leaving it for mode 0 gives true again. AnyModemCallout gives the state
  // itself.
  EXPECT_TRUE(StorePortCombo(s, 2, F::gw_pfCommunicationMode, 0, 2).ForbidCallingChanged);
  EXPECT_TRUE(AnyModemCallout(s));
  EXPECT_FALSE(StorePortCombo(s, 2, F::gw_pfCommunicationMode, 0, 2).ForbidCallingChanged);
  EXPECT_TRUE(StorePortCombo(s, 2, F::gw_pfCommunicationMode, 0, 0).ForbidCallingChanged);
  EXPECT_FALSE(AnyModemCallout(s));
}

TEST_F(PortTableTest, ProtocolChoicesFollowTheModel) {
  TGWSetupData& s = Data("QBK");
  const std::vector<uint8_t> qbk0 = AllowedPortProtocols(s, *program_->ProductSettings, 1);
  // The exact list holds for model type 6, so it is compared only if the opened product has that
  // type.
  if (s.GetModelType() == 6) {
    EXPECT_EQ(qbk0, (std::vector<uint8_t>{0, 1, 18, 22, 25, 26}));
  }
  // A web server port elsewhere keeps the web server off other ports.
  TGWSetupData& q = Data("QB4");
  // Index 3 is column 4. The port that already is the web server must keep 14 among its own
  // choices, or its cell could not show its current value; column 1 loses it.
  q.GetPort(3)->Protocol = 14;
  const auto has = [](const std::vector<uint8_t>& v, uint8_t c) { return std::find(v.begin(), v.end(), c) != v.end(); };
  EXPECT_FALSE(has(AllowedPortProtocols(q, *program_->ProductSettings, 1), 14));
  EXPECT_TRUE(has(AllowedPortProtocols(q, *program_->ProductSettings, 4), 14));
  // Column 14 lies past the eight ports that Data inserted, and the call still has to answer for
  // it.
  EXPECT_FALSE(has(AllowedPortProtocols(q, *program_->ProductSettings, 14), 17));
}

TEST_F(PortTableTest, ModeTextsAndChoicesByPortAndModel) {
  // The arguments are port, model, protocol and mode. The same mode number reads differently by
  // port: with model 6 and protocol 1, mode 0 is "RS422/485" on port 1 and "No Control" on port 3.
  EXPECT_EQ(CommModeText(1, 6, 1, 0), "RS422/485");
  EXPECT_EQ(CommModeText(7, 6, 5, 1), "RS485");
  EXPECT_EQ(CommModeText(3, 6, 1, 0), "No Control");
  EXPECT_EQ(CommModeText(1, 5, 8, 0), "RS422");
  EXPECT_EQ(CommModeText(1, 6, 2, 2), "Modem Callout");
  // The choices narrow with port and protocol: port 1 with protocol 1 has a single mode, while
  // protocol 14 on port 2 offers 3 to 5 and none of the modes 0 to 2.
  EXPECT_EQ(AllowedCommModes(1, 6, 1), (std::vector<uint8_t>{0}));
  EXPECT_EQ(AllowedCommModes(7, 6, 2), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(AllowedCommModes(2, 6, 14), (std::vector<uint8_t>{3, 4, 5}));
  EXPECT_EQ(AllowedCommModes(5, 6, 3), (std::vector<uint8_t>{0, 3, 4, 5}));
}

TEST_F(PortTableTest, TimeZonesHoldOneLineWithoutTheCsvSeparator) {
  TGWSetupData& s = Data();
  Port& p = *s.GetPort(0);
  EXPECT_FALSE(StorePortTimeZone(p, "EET##x", true));
  EXPECT_FALSE(StorePortTimeZone(p, "EET\n", true));
  // This name is recognised in any letter case and stored in lower case.
  EXPECT_TRUE(StorePortTimeZone(p, "LocalTime", true));
  EXPECT_EQ(p.TimeZone, "localtime");
}

// The zone cell as the window drives it: a fixture table over port 1 with
// a scripted time-zone dialog.
class PortZoneCellTest : public PortTableTest {
 protected:
  void SetUp() override {
    TGWSetupData& s = Data();
    port_ = s.GetPort(0);
    // A known starting zone: later checks read "Helsinki" together with zero changes as nothing
    // stored.
    port_->TimeZone = "Helsinki";
    table_.Hooks.Changed = [this] { ++changes_; };
    table_.Hooks.Zones = [] { return std::vector<std::string>{"Tallinn", "Helsinki"}; };
    table_.Hooks.ZoneValid = [](std::string_view) { return true; };
    // Stands in for the user. It records the zone the dialog was opened with, then either cancels
    // or hands back a fixed zone.
    table_.Hooks.ZoneDialog = [this](std::string& zone) {
      seeds_.push_back(zone);
      // The view commits again while the dialog holds the focus.
      std::string again = "NEW0";
      // The nested commit must return true without opening a second dialog. Otherwise this hook
      // would call itself without end, and seeds_ would hold more than one entry.
      EXPECT_TRUE(table_.CellValidate(row_, 1, again));
      if (!dialog_ok_) return false;
      zone = "EST+5EDT,M3.2.0,M11.1.0";
      return true;
    };
    table_.Build(&s, program_->ProductSettings.get());
    // Which rows exist depends on the fields shown, so the row is searched by field and not by
    // number. Row 0 is skipped, which lets 0 mean not found.
    for (int r = 1; r < table_.RowCount(); ++r)
      if (table_.PortRowField(r) == F::gw_pfTimezone) row_ = r;
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with row
    // 0.
    ASSERT_GT(row_, 0);
  }

  TPortTableModel table_;
  Port* port_ = nullptr;
  int row_ = 0;
  int changes_ = 0;
  bool dialog_ok_ = true;
  std::vector<std::string> seeds_;
};

struct ZoneCase {
  const char* Name;
  std::string Typed;
  bool DialogOk;
  std::vector<std::string> Seeds;  // what the dialog was opened with
  std::string Stored;
};

class PortZoneCell : public PortZoneCellTest, public testing::WithParamInterface<ZoneCase> {};

TEST_P(PortZoneCell, TypedTextIsListedOrMadeInTheDialog) {
  dialog_ok_ = GetParam().DialogOk;
  std::string typed = GetParam().Typed;
  // The commit counts as accepted even if the dialog was cancelled; the cell just keeps its old
  // zone.
  EXPECT_TRUE(table_.CellValidate(row_, 1, typed));
  EXPECT_EQ(seeds_, GetParam().Seeds);
  EXPECT_EQ(port_->TimeZone, GetParam().Stored);
  // The expected count is derived from the stored zone: 0 if it is still the starting one,
  // otherwise exactly 1. The commit nested in the dialog must therefore not count as a second
  // change. A new case that stores "Helsinki" again would need another rule.
  EXPECT_EQ(changes_, GetParam().Stored == "Helsinki" ? 0 : 1);
}

// "Tallinn" is in the Zones list and "LocalTime" is accepted by name, so neither opens the dialog.
// "NEW0" is unknown and does; the dialog starts from the port's stored zone, "Helsinki", not from
// the typed text.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortZoneCell,
    testing::Values(ZoneCase{"listed", "Tallinn", true, {}, "Tallinn"},
                    ZoneCase{"localtime_any_case", "LocalTime", true, {}, "localtime"},
                    ZoneCase{"unknown_ok", "NEW0", true, {"Helsinki"}, "EST+5EDT,M3.2.0,M11.1.0"},
                    ZoneCase{"unknown_cancelled", "NEW0", false, {"Helsinki"}, "Helsinki"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PortZoneCellTest, ComboChoicesFollowTheItemTheyName) {
  // The last argument is the item's index. Item 0 is "localtime", so the zones from the hook begin
  // at 1 and "Tallinn" is item 1.
  table_.ComboSelected(row_, 1, "Tallinn", 1);
  EXPECT_EQ(port_->TimeZone, "Tallinn");
  // A text typed over the "localtime" item is kept as typed; the zone
  // check colours it.
  table_.Hooks.ZoneValid = [](std::string_view zone) { return zone != "bad"; };
  table_.ComboSelected(row_, 1, "bad", 0);
  EXPECT_EQ(port_->TimeZone, "bad");
  EXPECT_EQ(table_.CellColors(row_, 1).Text, clRed);
  EXPECT_TRUE(seeds_.empty());
  // Index -1 names no item, so the text takes the same way as typed text and opens the dialog. Its
  // seed is "bad", the zone stored a moment ago.
  table_.ComboSelected(row_, 1, "NEW0", -1);
  EXPECT_EQ(seeds_, std::vector<std::string>{"bad"});
  EXPECT_EQ(port_->TimeZone, "EST+5EDT,M3.2.0,M11.1.0");
}

TEST_F(PortZoneCellTest, ADialogZoneTheFileCannotHoldIsRefused) {
  // Replaces the dialog from SetUp with one that confirms a zone containing "##". The dialog's OK
  // is not enough: its result goes through the same check as typed text, so the commit fails and
  // no change is counted.
  table_.Hooks.ZoneDialog = [](std::string& zone) {
    zone = "A##B";
    return true;
  };
  std::string typed = "NEW0";
  EXPECT_FALSE(table_.CellValidate(row_, 1, typed));
  EXPECT_EQ(port_->TimeZone, "Helsinki");
  EXPECT_EQ(changes_, 0);
}

}  // namespace
}  // namespace setup
