#pragma once
// What the packet filter script's rule block shares with the root and its
// parts: the inputs the block takes from the configuration's ports, the
// service label check, the log rule suffix and the small rule builder the
// L2TP server's up and down scripts use. The block itself (firewall.h)
// reads the whole Linux configuration, so the root and its parts include
// only this.
//
// GUI thread only.

#include <string>
#include <string_view>

#include "setup/linux_config/text_blocks.h"

namespace setup {

// The inputs the block takes from the configuration's ports.
struct TFirewallPortInputs {
  // "iface;5;address;port;service;" lines.
  std::string ServerPortList;
  bool GprsModemInUse = false;
};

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
