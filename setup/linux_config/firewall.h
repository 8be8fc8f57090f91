#pragma once
// The packet filter script's rule block and the small rule builder the
// L2TP server's up and down scripts use.
//
// The script runs as root at boot with the input policy DROP: a value that
// does not pass its check is left out with a log line naming the field,
// and the rest of the block is still written, so the device never loses
// its management access to a typo or a foreign archive file.
//
// GUI thread only.

#include <string>
#include <string_view>

#include "setup/linux_config/text_blocks.h"

namespace setup {

class TLinuxConf;

// The inputs the block takes from the configuration's ports.
struct TFirewallPortInputs {
  // "iface;5;address;port;service;" lines.
  std::string ServerPortList;
  bool GprsModemInUse = false;
};

// The lines that replace the template's "    # GENERATION" line.
TLines BuildFirewallBlock(const TLinuxConf& conf, const TFirewallPortInputs& ports);

// A service label goes into a comment and a quoted log prefix: 1..24
// letters, digits, blanks, "-", "_", ":", ".".
bool IsValidFirewallLabel(std::string_view text);

// The " -j LOG ..." suffix of a log rule.
std::string FirewallLogSuffix(std::string_view prefix);

class TLinuxConf_FW {
 public:
  TLinuxConf_FW() { Reset(); }
  void Reset();
  void Setup(bool logging, std::string_view interface, std::string_view action, std::string_view log_prefix,
             std::string_view label, std::string_view side, std::string_view port, std::string_view destination,
             std::string_view source);
  void AddServiceRule(TLines& lines);
  void AddServiceRuleAs(TLines& lines, std::string_view action);
  void AddSshRule(TLines& lines);
  void AddSshRuleAs(TLines& lines, std::string_view action);

  std::string InterfaceOption;
  std::string InterfaceLabel;
  std::string SourceOption;
  std::string DestinationOption;
  std::string PortOption;
  std::string Action;
  std::string Side;
  std::string Label;
  std::string LogPrefix;
  bool Logging = false;
  std::string Comment;
  std::string RestrictionComment;
  std::string AcceptRule;
  std::string LimitRule;
  std::string LogRule;
  std::string RuleBase;
  std::string LinePrefix;

 private:
  void SetAction(std::string_view action);
  void AppendLogOrBlank(TLines& lines);
};

}  // namespace setup
