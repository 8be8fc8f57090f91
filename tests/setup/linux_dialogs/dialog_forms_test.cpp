// The models of the SNMP, NTP, modem, static routing and time settings
// dialogs, driven without a screen on a configuration made as the program
// makes one; the host records what the dialogs ask of the main window.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "recording_host.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/network.h"
#include "setup/linux_config/time_zones.h"
#include "setup/linux_dialogs/ipsec_form.h"
#include "setup/linux_dialogs/modem_form.h"
#include "setup/linux_dialogs/ntp_panel.h"
#include "setup/linux_dialogs/snmp_form.h"
#include "setup/linux_dialogs/static_routing_form.h"
#include "setup/linux_dialogs/time_settings_form.h"
#include "setup/model/general_conf.h"
#include "setup/model/port.h"

namespace setup {
namespace {

using testing_dialogs::RecordingHost;
using Calls = std::vector<std::string>;

// Compares whole lines exactly, so a line with other spacing or trailing text does not match.
bool HasLine(const TLinuxConfFile& file, std::string_view line) {
  return std::find(file.Lines.begin(), file.Lines.end(), line) != file.Lines.end();
}

// --- entry grids ---

TEST(EntryGrid, GrowsFromTheLastRowUpToItsLimitAndDropsEmptiedRows) {
  TEntryGrid::TRules rules;
  rules.Columns = 2;
  rules.MaxRowsToGrow = 5;
  rules.MinRowsToShrink = 0;
  TEntryGrid grid(rules);
  // Each pass types into the row that is last at that moment, and EditDone adds the next empty
  // row. Passes one to five fill rows 0 to 4. After that no row is added, so passes six and seven
  // type over row 4.
  for (int i = 0; i < 7; ++i) {
    const int last = grid.DataRowCount() - 1;
    grid.SetCell(last, 0, "10.0.0." + std::to_string(i + 1));
    grid.EditDone(last, 0);
  }
  // Header and five entries: the fifth entry is typed into the last row,
  // which gets no follower.
  EXPECT_EQ(grid.RowCount(), 6);
  EXPECT_EQ(grid.NumberText(0), "1.");
  // The last row offers no delete mark even when it holds an entry.
  EXPECT_EQ(grid.DeleteText(4), "");
  // Row 1 holds 10.0.0.2. Once its only filled cell is empty, EditDone removes the row and returns
  // true, and the rows below move up, so row 1 then shows 10.0.0.3.
  grid.SetCell(1, 0, "");
  EXPECT_TRUE(grid.EditDone(1, 0));
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.Cell(1, 0), "10.0.0.3");
}

// --- SNMP ---

class SnmpForm : public testing::Test {
 protected:
  // The files are generated after the fields are set, so that settings and files agree before a
  // dialog opens. A stored sink is one string with the address and the community each in double
  // quotes.
  SnmpForm() {
    TLinuxConf_SNMP& snmp = *Conf().SNMP;
    snmp.Enabled = true;
    snmp.Community = "public";
    snmp.TrapSinks = {"\"10.0.0.1\" \"public\"", "\"10.0.0.2\" \"trap\""};
    snmp.GenerateFiles();
  }
  TLinuxConf& Conf() { return host_.CurrentLinuxConf(); }
  RecordingHost host_;
};

TEST_F(SnmpForm, OpensWithTheSinksOfTheFilesAndAnEmptyRow) {
  TFormSNMP form(host_);
  form.Open();
  EXPECT_TRUE(form.Enable);
  EXPECT_EQ(form.Community, "public");
  ASSERT_EQ(form.TrapSinks.DataRowCount(), 3);
  EXPECT_EQ(form.TrapSinks.Cell(1, TFormSNMP::ColCommunity), "trap");
  EXPECT_EQ(form.InterfaceChoices.front(), "any");
  // Opening again refills the grid rather than adding to it.
  form.Open();
  EXPECT_EQ(form.TrapSinks.DataRowCount(), 3);
  // Each opening asks the host to commit and does nothing else to the main window: no refresh and
  // no change is reported until OK.
  EXPECT_EQ(host_.calls, (Calls{"commit", "commit"}));
}

TEST_F(SnmpForm, OkWritesTheSinksAndTellsTheHostInOrder) {
  TFormSNMP form(host_);
  form.Open();
  // The last row is the empty one for new entries. Both cells are set before the edit is reported,
  // and a further empty row then follows it.
  const int last = form.TrapSinks.DataRowCount() - 1;
  form.TrapSinks.SetCell(last, TFormSNMP::ColIP, "10.0.0.3");
  form.TrapSinks.SetCell(last, TFormSNMP::ColCommunity, "c3");
  form.TrapSinkEditDone(last, TFormSNMP::ColCommunity);
  // The new row's empty address counts as invalid, unlike the routing grids, whose last row is
  // always valid. The mark does not hold back Ok.
  EXPECT_FALSE(form.TrapSinkCellValid(form.TrapSinks.DataRowCount() - 1, TFormSNMP::ColIP));
  form.Ok();
  // The quotes of the stored form are gone in snmpd.conf. The sink typed in the dialog and one
  // that was there before are both checked, so OK must write the whole list.
  EXPECT_TRUE(HasLine(*Conf().SNMP->SnmpdConfFile, "trap2sink 10.0.0.3 c3"));
  EXPECT_TRUE(HasLine(*Conf().SNMP->SnmpdConfFile, "trap2sink 10.0.0.1 public"));
  EXPECT_EQ(host_.calls, (Calls{"commit", "refresh", "changed"}));
}

TEST_F(SnmpForm, SinksBeyondWhatTheGridShowsAreKept) {
  TLinuxConf_SNMP& snmp = *Conf().SNMP;
  snmp.TrapSinks.clear();
  for (int i = 0; i < 200; ++i) snmp.TrapSinks.push_back("\"10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\" \"c\"");
  snmp.GenerateFiles();
  TFormSNMP form(host_);
  form.Open();
  // The one row is the empty row for new entries: none of the 200 sinks is shown. Ok must not take
  // this grid for the full list, or it would erase them all.
  EXPECT_EQ(form.TrapSinks.DataRowCount(), 1);
  form.Ok();
  EXPECT_EQ(snmp.TrapSinks.size(), 200u);
  EXPECT_TRUE(HasLine(*snmp.SnmpdConfFile, "trap2sink 10.0.0.199 c"));
}

TEST_F(SnmpForm, DisablingKeepsTheOtherSettings) {
  TFormSNMP form(host_);
  form.Open();
  // With the box unticked, Ok stores the flag alone. The community typed in the same session is
  // dropped and "public" stays, ready for when SNMP is enabled again.
  form.Enable = false;
  form.Community = "changed";
  form.Ok();
  EXPECT_FALSE(Conf().SNMP->Enabled);
  EXPECT_EQ(Conf().SNMP->Community, "public");
}

TEST(SnmpFormMarks, ManagerListTakesAddressesAndNetworks) {
  RecordingHost host;
  TFormSNMP form(host);
  // An empty list is allowed, and so are single addresses and networks separated by commas. A host
  // name is not.
  for (const auto& [text, valid] : std::vector<std::pair<std::string, bool>>{
           {"10.0.0.1", true}, {"10.0.0.1,192.168.0.0/24", true}, {"", true}, {"host.example", false}}) {
    form.ManagerIPs = text;
    EXPECT_EQ(form.ManagerIPsValid(), valid) << text;
  }
}

// --- NTP panel ---

TEST(NtpPanel, LoadsHostsTimeoutAndStratumAndStoresTheLines) {
  TLinuxConf_NTP ntp;
  // The second line has extra spaces around and between its words. Loading must still find
  // "pool.example" as the host.
  ntp.ServerLines = {"server 10.0.0.1 burst iburst", "  server   pool.example  "};
  ntp.LocalClockLines = {"server 127.127.1.0", "fudge 127.127.1.0 stratum 7"};
  // This is above what the panel accepts, so loading brings it down to 9999.
  ntp.NtpdateTimeout = 20000;
  TFrame_NTP_Client_Server panel;
  panel.LoadFrom(ntp);
  EXPECT_TRUE(panel.ClientEnabled);
  EXPECT_TRUE(panel.ServerEnabled);
  ASSERT_EQ(panel.Servers.DataRowCount(), 3);
  EXPECT_EQ(panel.Servers.Cell(1, 0), "pool.example");
  EXPECT_EQ(panel.Timeout, 9999);
  EXPECT_EQ(panel.Stratum, 7);
  EXPECT_EQ(TFrame_NTP_Client_Server::RowCaption(0), "server 1:");

  // Emptying the cell and reporting the edit removes the first server. Storing then writes the
  // remaining one in the fixed form "server <host> burst iburst", so the odd spacing of the loaded
  // line does not come back.
  panel.Servers.SetCell(0, 0, "");
  panel.ServerEditDone(0);
  panel.StoreTo(ntp);
  EXPECT_EQ(ntp.ServerLines, (TLines{"server pool.example burst iburst"}));
  EXPECT_EQ(ntp.LocalClockLines, (TLines{"server 127.127.1.0", "fudge 127.127.1.0 stratum 7"}));
  EXPECT_EQ(ntp.ClientEnabled, 1);
}

TEST(NtpPanel, UntickedClientSwitchesTheClientOff) {
  TLinuxConf_NTP ntp;
  ntp.ServerLines = {"server 10.0.0.1 burst iburst"};
  ntp.ClientEnabled = 1;
  TFrame_NTP_Client_Server panel;
  panel.LoadFrom(ntp);
  // Unticking the box is enough to empty the server lines and clear the flag, although the grid
  // still lists the server.
  panel.ClientEnabled = false;
  panel.StoreTo(ntp);
  EXPECT_TRUE(ntp.ServerLines.empty());
  EXPECT_EQ(ntp.ClientEnabled, 0);
  // A ticked box without servers leaves the client off too.
  panel.ClientEnabled = true;
  // The box is ticked but the grid is empty, so there is no server to ask. The stored flag follows
  // both conditions, not the box alone.
  panel.Servers.Clear();
  panel.StoreTo(ntp);
  EXPECT_EQ(ntp.ClientEnabled, 0);
}

// --- Modem ---

class ModemForm : public testing::Test {
 protected:
  TLinuxConf& Conf() { return host_.CurrentLinuxConf(); }
  RecordingHost host_{"QBK-C"};
};

TEST_F(ModemForm, NetworkModeSelectionKeepsItsModeOrShowsNone) {
  TFrame_SIM_Modem_Settings sim;
  TLinuxConf_ChatFile record;
  record.Network = 22;
  sim.LoadFrom(record);
  // NetworkIndex is a position in NetworkModeItems, not the mode number: mode 22 is looked up when
  // loading and turned back into 22 when storing. It can be -1, so it must not be used as a
  // subscript unchecked.
  EXPECT_EQ(NetworkModeItems[static_cast<size_t>(sim.NetworkIndex)].Text, "Fixed to UTRAN");
  TLinuxConf_ChatFile out;
  sim.StoreTo(out);
  EXPECT_EQ(out.Network, 22);
  // Mode 0 has no item, so nothing is selected. Since out still holds 22 from the first round,
  // reading 0 afterwards proves that having no selection is stored too and does not leave the old
  // mode in place.
  record.Network = 0;
  sim.LoadFrom(record);
  EXPECT_EQ(sim.NetworkIndex, -1);
  sim.StoreTo(out);
  EXPECT_EQ(out.Network, 0);
}

TEST_F(ModemForm, ApnAndPinAreStoredTrimmed) {
  TFrame_SIM_Modem_Settings sim;
  sim.APN = "  internet.example ";
  sim.PIN = " 1234 ";
  TLinuxConf_ChatFile out;
  sim.StoreTo(out);
  EXPECT_EQ(out.APN, "internet.example");
  EXPECT_EQ(out.PIN, "1234");
  // An APN of spaces only is empty once trimmed, so it is marked invalid.
  sim.APN = "   ";
  EXPECT_FALSE(sim.ApnValid());
}

TEST_F(ModemForm, ModemOffStoresMinusOneAndEmptiesOnlyTheApns) {
  Conf().Sim1.APN = "apn.one";
  Conf().Sim1.PIN = "1234";
  Conf().Sim2.APN = "apn.two";
  // General data and the SIM records live in different parts of the configuration. The dialog
  // reads both, so both are prepared before it opens.
  host_.CurrentSetupData().General->HasGprsModem = 1;
  host_.CurrentSetupData().General->GprsStatusAddr = 77;
  TForm_QBK_Modem_Settings form(host_);
  form.Open();
  EXPECT_TRUE(form.ModemEnabled);
  EXPECT_EQ(form.StatusAddress, "77");
  // Switching the modem off in the dialog changes the boxes at once: the status address becomes -1
  // and the SIMs are unticked. The configuration itself follows only with Ok.
  form.SetModemEnabled(false);
  EXPECT_EQ(form.StatusAddress, "-1");
  EXPECT_FALSE(form.Sims[0].Enabled);
  EXPECT_TRUE(form.Ok());
  EXPECT_EQ(host_.CurrentSetupData().General->GprsStatusAddr, -1);
  EXPECT_EQ(host_.CurrentSetupData().General->HasGprsModem, 0);
  // An empty APN is what marks a SIM as unused here. The PIN is kept, so it need not be typed
  // again when the modem is switched back on.
  EXPECT_EQ(Conf().Sim1.APN, "");
  EXPECT_EQ(Conf().Sim1.PIN, "1234");
  EXPECT_EQ(Conf().Sim2.APN, "");
  EXPECT_EQ(host_.calls, (Calls{"commit", "refresh", "changed"}));
}

TEST_F(ModemForm, RefusedApnIsShownInsteadOfReportingSuccess) {
  host_.CurrentSetupData().General->HasGprsModem = 1;
  TForm_QBK_Modem_Settings form(host_);
  form.Open();
  const std::string before = Conf().Sim1ChatFile->GetText();
  // This APN contains a semicolon and a space and is refused. Ok returns false, leaves the chat
  // file's text alone and shows one message that names the SIM, the box and the text in quotes.
  form.Sims[0].APN = "apn; reboot";
  EXPECT_FALSE(form.Ok());
  EXPECT_EQ(Conf().Sim1ChatFile->GetText(), before);
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_NE(host_.questions[0].find("SIM1 APN: \"apn; reboot\""), std::string::npos);
}

// --- Static routing ---

class StaticRouting : public testing::Test {
 protected:
  StaticRouting() {
    TLinuxConf_Network_ethX& eth0 = Conf().Network->EthList.front();
    eth0.Address = "192.168.0.111";
    eth0.PrefixLen = 24;
    eth0.Enabled = 1;
    Conf().GenerateNetworkFiles();
  }
  TLinuxConf& Conf() { return host_.CurrentLinuxConf(); }
  // Fills the last row and reports the edit, which adds the next empty row. Calls in a row
  // therefore fill rows one after the other, until the grid has reached its limit and the last row
  // is typed over.
  void TypeRow(TEntryGrid& grid, const std::string& name, const std::string& value) {
    const int last = grid.DataRowCount() - 1;
    grid.SetCell(last, 0, name);
    grid.SetCell(last, 1, value);
    TFrame_StaticRouting::EditDone(grid, last, 1);
  }
  RecordingHost host_{"QB4"};
};

TEST_F(StaticRouting, GatewayColoursFollowTheInterfaceNetwork) {
  TForm_StaticRouting form(host_);
  form.Open();
  // One cell may name several gateways separated by commas, and the cell is valid here because
  // both lie in eth0's network.
  TypeRow(form.Frame.Gateways, "eth0", "192.168.0.1,192.168.0.2");
  TypeRow(form.Frame.Gateways, "eth0", "10.0.0.1");
  TypeRow(form.Frame.Routes, "192.168.0.1", "10.0.0.1/8");
  EXPECT_TRUE(form.Frame.GatewayCellValid(0, 1));
  EXPECT_FALSE(form.Frame.GatewayCellValid(1, 1));
  EXPECT_FALSE(form.Frame.RouteCellValid(0, 1));
  EXPECT_TRUE(form.Frame.GatewayCellValid(2, 0)) << "the last row is always valid";
  form.Frame.CollectGateways();
  EXPECT_EQ(form.Frame.GatewayChoices, (TLines{"192.168.0.1", "192.168.0.2", "10.0.0.1"}));
}

TEST_F(StaticRouting, RoutesAreStoredAndWrittenIntoTheInterfaceBlock) {
  TForm_StaticRouting form(host_);
  form.Open();
  // One row becomes one stored line, "gateway=subnets", but the script gets a separate "ip route
  // add" line for each subnet.
  TypeRow(form.Frame.Routes, "192.168.0.1", "10.0.0.0/8,172.16.0.0/12");
  TypeRow(form.Frame.Routes, "192.168.0.9", "");  // no subnet: not stored
  EXPECT_TRUE(form.Ok());
  EXPECT_EQ(Conf().Network->StaticRoutes, (TLines{"192.168.0.1=10.0.0.0/8,172.16.0.0/12"}));
  const TLinuxConfFile& script = *Conf().NetworkFile(0);
  EXPECT_TRUE(HasLine(script, "ip route add 10.0.0.0/8 via 192.168.0.1")) << script.GetText();
  EXPECT_TRUE(HasLine(script, "ip route add 172.16.0.0/12 via 192.168.0.1"));
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_EQ(host_.calls, (Calls{"commit", "refresh", "changed"}));
}

TEST_F(StaticRouting, RoutesTheScriptsWillLeaveOutAreNamedBeforeStoring) {
  TForm_StaticRouting form(host_);
  form.Open();
  TypeRow(form.Frame.Routes, "10.9.9.9", "10.0.0.0/8");
  TypeRow(form.Frame.Routes, "192.168.0.1", "10.0.0.1/8");
  // An answer is the position of the button in the list that was asked: 0 is OK and 1 is Go back.
  // Going back must leave StaticRoutes untouched, so the check runs before anything is stored.
  host_.answers = {1};  // Go back
  EXPECT_FALSE(form.Ok());
  EXPECT_TRUE(Conf().Network->StaticRoutes.empty());
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_NE(host_.questions[0].find("10.9.9.9 lies in no interface's network"), std::string::npos);
  EXPECT_NE(host_.questions[0].find("\"10.0.0.1/8\""), std::string::npos);
  EXPECT_EQ(host_.asked_buttons[0], OkOrGoBackButtons());
  // After a warning the user may still store both rows as typed, although the scripts will leave
  // those routes out.
  host_.answers = {0};  // OK: stored as typed
  EXPECT_TRUE(form.Ok());
  EXPECT_EQ(Conf().Network->StaticRoutes.size(), 2u);
}

TEST_F(StaticRouting, GridsStopAtThirtyTwoRowsAndSmallGridsOnlyEmptyOnDelete) {
  TForm_StaticRouting form(host_);
  form.Open();
  for (int i = 0; i < 40; ++i) TypeRow(form.Frame.Gateways, "eth0", "192.168.0." + std::to_string(i + 1));
  // The limit counts the header, so there are 31 rows for entries. Further calls of TypeRow type
  // over the last one.
  EXPECT_EQ(form.Frame.Gateways.RowCount(), 32);
  TForm_StaticRouting small(host_);
  small.Open();
  TypeRow(small.Frame.Routes, "192.168.0.1", "10.0.0.0/8");
  EXPECT_EQ(small.Frame.Routes.DeleteText(1), "") << "the new row has no X";
  // Row 0 is the typed row and row 1 the new one. The two rows left after the click are the header
  // and one data row.
  TFrame_StaticRouting::ClickDelete(small.Frame.Routes, 0);
  EXPECT_EQ(small.Frame.Routes.RowCount(), 2);
}

// --- Time settings ---

TEST(TimeZoneCorr, ReadsTheWholeHoursOfTheStandardOffset) {
  // Minutes and seconds are cut off, not rounded: "+5:30" gives 5 and "-9:30:15" gives -9. An
  // empty offset means 0, while text that is no number or is out of range, such as "abc" or "+99",
  // falls back to 2.
  for (const auto& [offset, hours] : std::vector<std::pair<std::string, int>>{
           {"", 0}, {"+2", 2}, {"2", 2}, {"-3", -3}, {"+5:30", 5}, {"-9:30:15", -9}, {"abc", 2}, {"+99", 2}}) {
    EXPECT_EQ(TimeZoneCorrOf(offset), hours) << offset;
  }
}

TEST(GpsPorts, OccupiedPortsByModelAndCode) {
  // The first argument is the model and the second the stored GPS port code. Port 0 is a real
  // port, as for model 2 with code 3, so a pair that occupies no port has to give nullopt and not
  // 0.
  EXPECT_EQ(GpsOccupiedPort(1, 1), 2);
  EXPECT_EQ(GpsOccupiedPort(1, 2), 4);
  EXPECT_EQ(GpsOccupiedPort(2, 2), 3);
  EXPECT_EQ(GpsOccupiedPort(2, 3), 0);
  EXPECT_EQ(GpsOccupiedPort(5, 3), 0);
  EXPECT_EQ(GpsOccupiedPort(5, 2), std::nullopt);
  EXPECT_EQ(GpsOccupiedPort(1, 0), std::nullopt);
  EXPECT_EQ(GpsPortName(2, 3), "C1");
  EXPECT_EQ(GpsPortName(1, 1), "3-RS232");
}

class TimeSettings : public testing::Test {
 protected:
  // The list of time zones is global and outlives each test. The current zone is saved here and
  // put back by the destructor, and the first zone is made current so that every test starts
  // alike. The model code is a parameter so that a derived fixture can run on another model.
  explicit TimeSettings(const std::string& code = "QB4") : host_(code) {
    TTimeZoneList& zones = GlobalTimeZoneList();
    saved_current_ = zones.GetCurrent();
    zones.SetCurrentZone(zones.GetZone(0));
    host_.CurrentSetupData().InsertPorts(-1, 0, 6);
  }
  ~TimeSettings() override { GlobalTimeZoneList().SetCurrentZone(saved_current_); }
  TLinuxConf& Conf() { return host_.CurrentLinuxConf(); }
  TGeneralConf& General() { return *host_.CurrentSetupData().General; }
  RecordingHost host_;
  const TPosixTimezoneString* saved_current_ = nullptr;
};

TEST_F(TimeSettings, Qb4OnRs232FreesPortTwoAndWritesTheGpsFile) {
  ASSERT_GT(host_.CurrentSetupData().PortCount(), 2);
  // Protocol 9 gives the port something to lose: the 0 found after Ok then shows that choosing GPS
  // freed it.
  host_.CurrentSetupData().GetPort(2)->SetProtocol(9);
  General().EnableGPS = 0;
  TForm_Time_Settings form(host_);
  form.Open();
  EXPECT_EQ(form.PortNames, (std::vector<std::string>{"Optical", "3-RS232", "5-RS422"}));
  // The argument is a position in PortNames, not a port number. Position 1 is "3-RS232", which
  // occupies port 2, and that is why port 2 is freed and repainted.
  form.SelectPort(1);
  form.ClickGpsEnable(true);
  EXPECT_FALSE(form.Ntp.ClientEnabled);
  form.Ok();
  EXPECT_EQ(host_.CurrentSetupData().GetPort(2)->GetProtocol(), 0);
  EXPECT_EQ(Conf().GpsConfFile->GetText(), "GPSENABLED=yes\r\nPORT=3-RS232\r\n");
  EXPECT_EQ(General().EnableGPS, 1);
  EXPECT_EQ(General().GpsPort, 1);
  // The repaint of the freed port comes after the commit and before the general refresh, and
  // "changed" is reported last.
  EXPECT_EQ(host_.calls, (Calls{"commit", "repaint 2", "refresh", "changed"}));
}

TEST_F(TimeSettings, DefaultZoneGivesTwoHoursWithDstAndTheDeviceForm) {
  TForm_Time_Settings form(host_);
  form.Open();
  form.Ok();
  EXPECT_EQ(General().TimeZoneCorr, 2);
  EXPECT_EQ(General().DaySavNotInUse, 0);
  // POSIX zone strings count the offset westwards, so "EET-2" is two hours ahead of UTC and gives
  // a correction of +2. The second name, EEST, means daylight saving applies, so the negated flag
  // DaySavNotInUse is 0.
  EXPECT_EQ(Conf().TzFile->GetText(), "EET-2EEST-3,M3.5.0/03:00:00,M10.5.0/04:00:00\r\n");
}

TEST_F(TimeSettings, UtcGivesNoCorrectionAndNoDst) {
  TForm_Time_Settings form(host_);
  form.Open();
  form.ZoneIndex = GlobalTimeZoneList().IndexOfName("UTC");
  form.Ok();
  EXPECT_EQ(General().TimeZoneCorr, 0);
  EXPECT_EQ(General().DaySavNotInUse, 1);
  // The string names no daylight saving zone, so DaySavNotInUse becomes 1, and the offset 0 gives
  // no correction.
  EXPECT_EQ(Conf().TzFile->GetText(), "UTC0\r\n");
}

TEST_F(TimeSettings, InvalidZoneLeavesTheTzFileAndSaysWhy) {
  TTimeZoneList& zones = GlobalTimeZoneList();
  // The list accepts this zone, so the refusal has to come from the dialog when it writes the TZ
  // file.
  TPosixTimezoneString* bad = zones.AddOrUpdateZone("Broken", "EET+24");
  ASSERT_NE(bad, nullptr);
  const std::string before = Conf().TzFile->GetText();
  TForm_Time_Settings form(host_);
  form.Open();
  form.ZoneIndex = zones.IndexOfName("Broken");
  form.Ok();
  EXPECT_EQ(Conf().TzFile->GetText(), before);
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_NE(host_.questions[0].find("etc\\TZ keeps its previous text"), std::string::npos);
  zones.SetCurrentZone(zones.GetZone(0));
}

TEST_F(TimeSettings, GpsInUseSwitchesTheNtpClientOffOnOpening) {
  Conf().NTP.ServerLines = {"server 10.0.0.1 burst iburst"};
  Conf().NTP.ClientEnabled = 1;
  // The files are generated so that ntp.conf really contains the server. Opening the dialog then
  // has to clear it from the settings and from the file, without waiting for Ok.
  Conf().GenerateNtpFiles();
  General().EnableGPS = 1;
  TForm_Time_Settings form(host_);
  form.Open();
  EXPECT_FALSE(form.Ntp.ClientEnabled);
  EXPECT_TRUE(Conf().NTP.ServerLines.empty());
  EXPECT_EQ(Conf().NtpConfFile->GetText().find("server 10.0.0.1"), std::string::npos);
}

TEST_F(TimeSettings, GpsBoxIsClearedWhileTheNtpClientRuns) {
  General().EnableGPS = 0;
  TForm_Time_Settings form(host_);
  form.Open();
  // Both boxes are set directly, past ClickGpsEnable, to create a conflict that UpdateState must
  // settle. Here the NTP client wins, whereas on opening the GPS receiver does.
  form.GpsEnabled = true;
  form.Ntp.ClientEnabled = true;
  form.UpdateState();
  EXPECT_FALSE(form.GpsEnabled);
}

class TimeSettingsQb4x : public TimeSettings {
 protected:
  TimeSettingsQb4x() : TimeSettings("QB4x") {}
};

TEST_F(TimeSettingsQb4x, C1TicksTheNtpServerAndFreesPortZero) {
  General().EnableGPS = 0;
  TForm_Time_Settings form(host_);
  form.Open();
  EXPECT_EQ(form.PortNames, (std::vector<std::string>{"Optical", "C4-RS485", "C1"}));
  form.SelectPort(2);
  // Port C1 ticks the NTP server by itself. The client box is remembered because it must stay as
  // it was, whatever its starting state.
  const bool client_before = form.Ntp.ClientEnabled;
  form.ClickGpsEnable(true);
  EXPECT_TRUE(form.Ntp.ServerEnabled);
  EXPECT_EQ(form.Ntp.ClientEnabled, client_before);
  form.Ok();
  // The third name, C1, belongs to port 0, so the position in the list again differs from the port
  // number.
  EXPECT_EQ(host_.CurrentSetupData().GetPort(0)->GetProtocol(), 0);
  EXPECT_EQ(Conf().GpsConfFile->GetText(), "GPSENABLED=yes\r\nPORT=C1\r\n");
}

TEST_F(TimeSettings, GpsPortBeyondThePortCountIsNotFreed) {
  TGWSetupData& data = host_.CurrentSetupData();
  // Six ports were inserted by the fixture. Removing those from 4 on takes away two and leaves
  // ports 0 to 3.
  ASSERT_EQ(data.RemovePorts(4, data.PortCount() - 4), 2);
  ASSERT_EQ(data.PortCount(), 4);
  const uint8_t template_protocol = data.GetPort(4)->GetProtocol();
  // Freeing a port sets its protocol to 0, so a template that already had 0 would hide an unwanted
  // write. It is given 5 in that case.
  data.GetPort(4)->SetProtocol(template_protocol == 0 ? 5 : template_protocol);
  const uint8_t before = data.GetPort(4)->GetProtocol();
  General().EnableGPS = 0;
  TForm_Time_Settings form(host_);
  form.Open();
  form.SelectPort(2);  // 5-RS422: port 4
  form.ClickGpsEnable(true);
  form.Ok();
  EXPECT_EQ(data.GetPort(4)->GetProtocol(), before) << "the port template keeps its protocol";
  // The missing port does not stop the GPS settings from being stored: the file still names the
  // chosen port.
  EXPECT_EQ(Conf().GpsConfFile->GetText(), "GPSENABLED=yes\r\nPORT=5-RS422\r\n");
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// The main window replaces its configuration while the dialogs live on:
// each opening must work on the configuration current then.
class SwitchingHost : public testing_dialogs::RecordingHost {
 public:
  // Both getters switch together as soon as next_ is set, so data and Linux configuration always
  // come from the same host. Until then the base class answers with its own.
  TGWSetupData& CurrentSetupData() override { return next_ ? next_->CurrentSetupData() : RecordingHost::CurrentSetupData(); }
  TLinuxConf& CurrentLinuxConf() override { return next_ ? next_->CurrentLinuxConf() : RecordingHost::CurrentLinuxConf(); }
  std::unique_ptr<testing_dialogs::RecordingHost> next_;
};

TEST(DialogLifetime, StaticRoutingAndIPsecFollowAReplacedConfiguration) {
  SwitchingHost host;
  TForm_StaticRouting routing(host);
  TForm_IPsec ipsec(host);
  routing.Open();
  ipsec.FormShow();
  // Both dialogs have already been opened on the first configuration. Their next opening must ask
  // the host again rather than use references kept from before.
  host.next_ = std::make_unique<testing_dialogs::RecordingHost>("QB4");
  routing.Open();
  EXPECT_TRUE(routing.Ok());
  ipsec.FormShow();
  // Moving to the add page creates the tunnel panel whose choices are checked next. They must be
  // the interfaces of the new configuration.
  ipsec.Frame.PageChange(ipsec.Frame.AddPage());
  EXPECT_EQ(ipsec.Frame.Tunnels[0]->LocalChoices(ipsec.Frame.Tunnels[0]->SA, 0),
            (TLines{"eth0"}));
}

}  // namespace
}  // namespace setup
