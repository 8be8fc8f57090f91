// The carried templates checked by the tools that will run them.

#include <gtest/gtest.h>

#include <cstdlib>

#include "setup/linux_config/linux_conf.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

std::string SaveTemplate(const testing_support::TempDir& dir, int model, const char* key) {
  TLinuxConfGeneral general;
  TLinuxConfFile file(std::string(key) + "_" + std::to_string(model), key);
  general.LoadTemplateLines(key, file.Lines, model);
  EXPECT_FALSE(file.Lines.empty()) << key;
  EXPECT_TRUE(file.SaveToRoot(dir.path()));
  return (dir / file.Path).string();
}

TEST(CarriedTemplates, ShellScriptsPassDashBashAndShellcheck) {
  testing_support::TempDir dir;
  const std::pair<int, const char*> scripts[] = {{0, "S39IPTABLES"}, {3, "S39IPTABLES"}, {0, "S39IPTABLES_OFF"},
                                                 {0, "S40NETWORK"},  {1, "S40NETWORK"},  {2, "S40NETWORK"},
                                                 {3, "S40NETWORK"},  {0, "NETWORKETHX"}};
  for (const auto& [model, key] : scripts) {
    const std::string path = SaveTemplate(dir, model, key);
    for (const std::string& check : {"dash -n ", "bash -n ", "shellcheck -s sh "})
      EXPECT_EQ(std::system((check + "'" + path + "' >/dev/null 2>&1").c_str()), 0) << check << key << model;
  }
}

TEST(CarriedTemplates, DnsmasqAcceptsEveryFamilysConfiguration) {
  testing_support::TempDir dir;
  for (int model : {0, 1, 2, 3}) {
    const std::string path = SaveTemplate(dir, model, "DNSCONF");
    EXPECT_EQ(std::system(("dnsmasq --test --conf-file='" + path + "' >/dev/null 2>&1").c_str()), 0) << model;
  }
}

TEST(CarriedTemplates, ChatScriptsHaveTheBlocksWhereTheGeneratorLooks) {
  for (int model : {0, 1, 3}) {
    TLinuxConfGeneral general;
    TLines lines;
    general.LoadTemplateLines("SIM1CHAT", lines, model);
    size_t pin = 0, qos = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("cpin=0000") != std::string::npos) pin = i;
      if (lines[i].find("at+cgqmin=") != std::string::npos) qos = i;
    }
    ASSERT_GT(pin, 0u);
    EXPECT_EQ(lines[pin - 1].front(), '#');
    EXPECT_EQ(lines[qos - 1].front(), '#');
    EXPECT_NE(lines[qos + 3].find("at+cgeqreq="), std::string::npos);
    EXPECT_EQ(lines[qos + 4], "OK \"\"");  // the last OK of the block
    EXPECT_NE(lines[qos + 5].find("at+cgatt=1"), std::string::npos);
    EXPECT_EQ(TLinuxConf::ChatAPN(lines), "internet");
    EXPECT_EQ(TLinuxConf::ChatPIN(lines), "0000");
    EXPECT_EQ(TLinuxConf::ChatNetworkMode(lines), 25);
  }
  TLinuxConfGeneral general;
  TLines vuz;
  general.LoadTemplateLines("VUZ53SIM1CHAT", vuz, 0);
  EXPECT_FALSE(TLinuxConf::ChatHasQoS(vuz));
  EXPECT_EQ(TLinuxConf::ChatPIN(vuz), "0000");
}

}  // namespace
}  // namespace setup
