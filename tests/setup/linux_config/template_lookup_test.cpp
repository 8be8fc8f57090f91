// Template choice by device family with fixture templates whose first line
// names the family and the key they were found under.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "setup/linux_config/conf_file.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// The families that carry their own copy of each key.
const std::map<std::string, std::set<std::string>> OwnCopies = {
    {"NTPCONF", {"QBK", "LyvA"}},
    {"NTPD", {"QBK", "LyvA"}},
    {"SSHDCONFIG", {"QB4", "QBK", "LyvA"}},
    {"SSHCONFIG", {"QB4", "QBK", "LyvA"}},
    {"TZ", {}},
    {"S39IPTABLES", {"QBK", "LyvA"}},
    {"S39IPTABLES_OFF", {"QBK"}},
    {"MODEMCHAT", {"QBK"}},
    {"ZUPCONF", {"QB4", "QB4X", "QBK", "LyvA"}},
    {"LOGCONFXML", {}},
    {"SYSLOGD", {}},
    {"SIM1CHAT", {"QB4", "QBK", "LyvA"}},
    {"VUZ53SIM1CHAT", {"QBK"}},
    {"SNMPDCONF", {"QBK"}},
    {"SNMPD", {"QBK"}},
    {"DNSCONF", {"QB4", "QB4X", "QBK", "LyvA"}},
    {"HOSTNAME", {"QB4", "QB4X", "QBK", "LyvA"}},
    {"RESOLVCONF", {"QB4", "QBK", "LyvA"}},
    {"HOSTS", {"QB4", "QB4X", "QBK", "LyvA"}},
    {"S40NETWORK", {"QB4", "QB4X", "QBK", "LyvA"}},
    {"NETWORKETHX", {"QBK"}},
};

std::string FamilyOfModel(int model) {
  switch (model) {
    case 1:
      return "QB4";
    case 2:
      return "QB4X";
    case 3:
    case 4:
      return "LyvA";
    default:
      return "QBK";
  }
}

TEST(TemplateLookup, EveryKeyForEveryModelFallsBackToQbkOrEmpty) {
  for (const auto& [key, families] : OwnCopies) {
    for (int model = 0; model <= 8; ++model) {
      TGWSetupCData setup;
      setup.OwnSettings().SetModelType(static_cast<uint8_t>(model == 7 ? 5 : model));
      TLinuxConfGeneral general(&setup);
      TLines lines;
      general.LoadTemplateLines(key, lines, model);
      const std::string family = FamilyOfModel(model == 7 ? 5 : model);
      SCOPED_TRACE(key + " model " + std::to_string(model));
      if (families.empty()) {
        EXPECT_TRUE(lines.empty());
        continue;
      }
      const std::string expected = (families.count(family) ? family : "QBK") + " " + key;
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), expected);
      EXPECT_EQ(general.LoadTemplateText(key, model).substr(0, expected.size() + 2), expected + "\r\n");
    }
  }
}

TEST(TemplateLookup, ModelSevenStandsForTheSetupDataModel) {
  TGWSetupCData setup;
  setup.OwnSettings().SetModelType(4);  // Lyv-XA
  TLinuxConfFile file("etc\\ntp.conf", "NTPCONF");
  file.SetupData = &setup;
  file.LoadTemplate();
  ASSERT_FALSE(file.Lines.empty());
  EXPECT_EQ(file.Lines.front(), "LyvA NTPCONF");
  setup.OwnSettings().SetModelType(2);  // QB4X has no sshd copy of its own
  file.LoadTemplate("SSHDCONFIG");
  EXPECT_EQ(file.Lines.front(), "QBK SSHDCONFIG");
  EXPECT_FALSE(file.Changed);
}

TEST(TemplateLookup, AbsentKeyGivesAnEmptyFileThatIsNotWritten) {
  testing_support::TempDir dir;
  TLinuxConfFile file("etc\\TZ", "TZ");
  file.SetText("old");
  file.LoadTemplate();
  EXPECT_TRUE(file.Lines.empty());
  std::string error;
  EXPECT_FALSE(file.SaveToRoot(dir.path(), &error));
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "etc/TZ"));
}

TEST(TemplateLookup, PlaceholdersAreAppliedAfterEveryLoad) {
  TLinuxConfFile file("etc\\init.d\\network_eth2", "NETWORKETHX");
  file.AddPlaceholder("[XYZ]", "2");
  file.LoadTemplate();
  ASSERT_EQ(file.Lines.size(), 2u);
  EXPECT_EQ(file.Lines[1], "eth2 2");
  file.LoadTemplate();
  EXPECT_EQ(file.Lines[1], "eth2 2");
}

}  // namespace
}  // namespace setup
