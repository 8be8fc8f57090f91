// The L2TP dialog's model: concentrator pages, the server panel and its
// users, and OK with what it stores, drops and asks.

#include <gtest/gtest.h>

#include "recording_host.h"
#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_dialogs/l2tp_form.h"

namespace setup {
namespace {

using testing_dialogs::RecordingHost;
using Calls = std::vector<std::string>;

class L2tpForm : public testing::Test {
 protected:
  TLinuxConf_L2TP& Part() { return *host_.CurrentLinuxConf().L2TP; }
  // Lists only the pages whose tabs are visible. Page numbers also count hidden ones, so a
  // caption's place in this list need not be its page number.
  std::vector<std::string> Captions(const TFrame_L2TP& frame) {
    std::vector<std::string> out;
    for (int p = 0; p < frame.PageCount(); ++p)
      if (frame.PageTabVisible(p)) out.push_back(frame.PageCaption(p));
    return out;
  }
  // Sets the two boxes a new concentrator has no default for; the names come from its unit.
  static void Fill(TFrame_LAC& lac, const std::string& lns) {
    lac.EditRemoteIP(lns);
    lac.EditPassword("secret");
  }
  static void TypeUser(TFrame_LNS& lns, std::vector<std::string> cells) {
    const int last = lns.Users.DataRowCount() - 1;
    int typed = 0;
    // Runs from the last column to the first, so typed ends as the leftmost filled column, and
    // that is the cell reported as edited. For a row with only a password it is 1.
    for (int c = 3; c >= 0; --c) {
      lns.Users.SetCell(last, c, cells[static_cast<size_t>(c)]);
      if (!cells[static_cast<size_t>(c)].empty()) typed = c;
    }
    lns.UserEditDone(last, typed);
  }
  RecordingHost host_;
};

TEST_F(L2tpForm, FirstOpeningAddsConcentratorsFromTheAddPageUpToFour) {
  TForm_L2TP form(host_);
  form.FormShow();
  EXPECT_FALSE(form.Frame.Lns.Enable);
  EXPECT_EQ(Captions(form.Frame), (std::vector<std::string>{"LNS", "Add LAC"}));
  EXPECT_FALSE(form.Frame.RemoveEnabled());
  form.Frame.PageChange(form.Frame.AddPage());
  EXPECT_EQ(Captions(form.Frame), (std::vector<std::string>{"LNS", "LAC 101", "Add LAC"}));
  EXPECT_EQ(form.Frame.Lacs[0]->LocalHostName, "lac-101");
  EXPECT_EQ(form.Frame.Lacs[0]->SheetName, "TabSheet_LAC10");
  EXPECT_EQ(form.Frame.Lacs[0]->PanelName, "Frame_LACn1");
  EXPECT_TRUE(form.Frame.Lacs[0]->LocalIsDefault);
  // Three more make four concentrators, and at that number the add tab disappears from the
  // captions.
  for (int i = 0; i < 3; ++i) form.Frame.PageChange(form.Frame.AddPage());
  EXPECT_EQ(Captions(form.Frame), (std::vector<std::string>{"LNS", "LAC 101", "LAC 102", "LAC 103", "LAC 104"}));
  form.Frame.PageChange(3);  // LAC 102
  // Removal leaves the other units alone: 103 and 104 keep their numbers, the next page becomes
  // active and the add tab returns.
  form.Button_DeleteClick();
  EXPECT_EQ(Captions(form.Frame), (std::vector<std::string>{"LNS", "LAC 101", "LAC 103", "LAC 104", "Add LAC"}));
  EXPECT_EQ(form.Frame.PageCaption(form.Frame.ActivePage), "LAC 103");
  form.Frame.PageChange(form.Frame.AddPage());
  EXPECT_EQ(form.Frame.Lacs.back()->GetUnit(), 102) << "the lowest free unit";
}

TEST_F(L2tpForm, ValidConcentratorIsStoredAndGenerated) {
  TForm_L2TP form(host_);
  form.FormShow();
  form.Frame.PageChange(form.Frame.AddPage());
  Fill(*form.Frame.Lacs[0], "10.20.30.40");
  EXPECT_TRUE(form.Button_OKClick());
  ASSERT_EQ(Part().LACs.Count(), 1);
  EXPECT_EQ(Part().LACs.GetLAC(0)->Unit, 101);
  EXPECT_EQ(Part().LACs.GetLAC(0)->HostName, "lac-101");
  // The names follow from unit 101: "lac-101" for the local host and "lns101" for the section.
  EXPECT_EQ(Part().LACs.GetLAC(0)->SectionName(), "lns101");
  EXPECT_NE(Part().XL2tpdConfFile->GetText().find("lns=10.20.30.40"), std::string::npos)
      << Part().XL2tpdConfFile->GetText();
  EXPECT_EQ(host_.calls, (Calls{"commit", "refresh", "changed"}));
  // Reopened: the page comes back from the files.
  form.FormShow();
  EXPECT_EQ(Captions(form.Frame), (std::vector<std::string>{"LNS", "LAC 101", "Add LAC"}));
  EXPECT_EQ(form.Frame.Lacs[0]->RemoteIP, "10.20.30.40");
}

TEST_F(L2tpForm, DuplicateHostNameMarksTheSecondAndAsksBeforeDroppingIt) {
  TForm_L2TP form(host_);
  form.FormShow();
  form.Frame.PageChange(form.Frame.AddPage());
  form.Frame.PageChange(form.Frame.AddPage());
  Fill(*form.Frame.Lacs[0], "10.0.0.1");
  Fill(*form.Frame.Lacs[1], "10.0.0.2");
  // Both names are typed over their defaults. Only the later page is marked, so the first stays
  // valid and survives when the user agrees to the removal.
  form.Frame.Lacs[0]->EditLocalHostName("site");
  form.Frame.Lacs[1]->EditLocalHostName("site");
  EXPECT_TRUE(form.Frame.Lacs[0]->IsValid());
  EXPECT_FALSE(form.Frame.Lacs[1]->IsValid());
  // The answer is a button's position: 1 goes back and stores nothing, 0 removes the marked
  // concentrator and stores the rest.
  host_.answers = {1};  // Go back
  EXPECT_FALSE(form.Button_OKClick());
  EXPECT_EQ(Part().LACs.Count(), 0);
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_NE(host_.questions[0].find("LAC 102: Local Hostname/Username"), std::string::npos) << host_.questions[0];
  host_.answers = {0};  // Remove it
  EXPECT_TRUE(form.Button_OKClick());
  ASSERT_EQ(Part().LACs.Count(), 1);
  EXPECT_EQ(Part().LACs.GetLAC(0)->HostName, "site");
}

TEST_F(L2tpForm, HostNameDefaultsFollowTheUnitAndComeBackWhenLeftEmpty) {
  TFrame_LAC lac(101);
  // Names that are still defaults change with the unit.
  lac.SetUnit(105);
  EXPECT_EQ(lac.LocalHostName, "lac-105");
  EXPECT_EQ(lac.RemoteHostName, "lns105");
  // An empty name is marked while the user is typing, and leaving the box puts the default back. A
  // name the user typed is no longer a default, so the later change to unit 106 leaves "mine"
  // alone.
  lac.EditLocalHostName("");
  EXPECT_TRUE(lac.LocalHostMark.Invalid());
  lac.ExitLocalHostName();
  EXPECT_EQ(lac.LocalHostName, "lac-105");
  EXPECT_TRUE(lac.LocalIsDefault);
  lac.EditLocalHostName("mine");
  lac.SetUnit(106);
  EXPECT_EQ(lac.LocalHostName, "mine");
}

TEST_F(L2tpForm, UsersOutsideThePoolAreMarkedButStoredAndPasswordOnlyRowsAreNot) {
  TForm_L2TP form(host_);
  form.FormShow();
  TFrame_LNS& lns = form.Frame.Lns;
  lns.Enable = true;
  lns.EditLocalIP("10.9.0.1");
  lns.EditStartIP("10.9.0.10");
  lns.EditStopIP("10.9.0.20");
  TypeUser(lns, {"anna", "pw1", "10.9.0.99", "192.168.50.0/24"});
  TypeUser(lns, {"", "orphan", "", ""});
  TypeUser(lns, {"bert", "pw2", "", ""});
  EXPECT_FALSE(lns.UserCellValid(0, TFrame_LNS::ColIP));
  EXPECT_FALSE(lns.UserCellValid(1, TFrame_LNS::ColUser));
  // Three typed rows and the empty one.
  EXPECT_EQ(lns.Users.DataRowCount(), 4);
  EXPECT_TRUE(form.Button_OKClick());
  EXPECT_TRUE(Part().LNS->Enabled);
  EXPECT_EQ(Part().LNS->IPRange, "10.9.0.10-10.9.0.20");
  // The row with only a password has no user name and is left out. A user without an address gets
  // "*" in its place, as bert does.
  EXPECT_EQ(Part().LNS->Users, (TLines{"anna * \"pw1\" 10.9.0.99", "bert * \"pw2\" *"}));
  // The route is keyed by the user's address, not by the name.
  EXPECT_EQ(Part().LNS->UserRoutes, (TLines{"10.9.0.99=192.168.50.0/24"}));
  // Clearing every cell of a row removes it.
  for (int c = 0; c < 4; ++c) lns.Users.SetCell(1, c, "");
  lns.UserEditDone(1, 1);
  EXPECT_EQ(lns.Users.DataRowCount(), 3);
}

TEST_F(L2tpForm, UnticklingEnableIsStoredWhileAnAddressIsInvalid) {
  TLinuxConf_L2TP_LNS& server = *Part().LNS;
  server.Enabled = true;
  server.LocalIP = "10.9.0.1";
  server.IPRange = "10.9.0.10-10.9.0.20";
  Part().GenerateFiles();
  TForm_L2TP form(host_);
  form.FormShow();
  ASSERT_TRUE(form.Frame.Lns.Enable);
  // An incomplete address would normally keep the server from being stored. Switching it off must
  // work all the same, so only the flag is taken over and the old address remains.
  form.Frame.Lns.EditLocalIP("10.9.0");
  form.Frame.Lns.Enable = false;
  EXPECT_TRUE(form.Button_OKClick());
  EXPECT_FALSE(Part().LNS->Enabled);
  EXPECT_EQ(Part().LNS->LocalIP, "10.9.0.1") << "the rest keeps its stored values";
  // Enabled with an invalid box: the server keeps its previous settings.
  Part().LNS->Enabled = true;
  form.Frame.Lns.Enable = true;
  form.Frame.Lns.EditStartIP("x");
  // Ok still succeeds, but the range is not replaced by the invalid start address.
  EXPECT_TRUE(form.Button_OKClick());
  EXPECT_EQ(Part().LNS->IPRange, "10.9.0.10-10.9.0.20");
}

TEST_F(L2tpForm, IPsecBoxShowsWhatThePartUses) {
  TForm_L2TP form(host_);
  form.FormShow();
  // The click changes the caption and shows the key box at once, before anything is stored.
  form.Frame.ClickIPsec(true);
  EXPECT_EQ(form.Frame.IPsecCaption(), "Enabled");
  EXPECT_TRUE(form.Frame.Lns.PSKVisible);
  EXPECT_TRUE(form.Button_OKClick());
  EXPECT_TRUE(Part().UseIPsec);
  form.FormShow();
  // Ok stored the flag, yet the reopened box is clear because it reflects actual use.
  EXPECT_FALSE(form.Frame.IPsec) << "no server and no concentrator: the part uses no IPsec";
}

}  // namespace
}  // namespace setup
