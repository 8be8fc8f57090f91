/*
 * Assembles iptables commands for the filter table's INPUT chain as script text; nothing here runs
 * them. A caller sets the options through Setup, and an Add method then builds the rules from
 * those fields and appends them to the caller's list. The fields keep their values between calls,
 * so one builder can write the same rule under different actions until Reset clears it.
 */
#include "setup/linux_config/firewall_rules.h"

#include <algorithm>
#include <cctype>

namespace setup {

bool IsValidFirewallLabel(std::string_view text) {
  // Quotes, "$", backquotes and line breaks are shut out, since they could end the quoted prefix
  // or the comment line in the shell script. The cast matters because isalnum is undefined for a
  // negative char.
  return !text.empty() && text.size() <= 24 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '_' || c == ':' || c == '.';
  });
}

std::string FirewallLogSuffix(std::string_view prefix) {
  // The blank before the closing quote separates the prefix from the kernel's own text: "SSH" is
  // logged as "SSH ".
  return " -j LOG --log-level info --log-prefix \"" + std::string(prefix) + " \"";
}

// ----------------------------------------------------------- rule builder

void TLinuxConf_FW::Reset() {
  for (std::string* text : {&InterfaceOption, &InterfaceLabel, &SourceOption, &DestinationOption, &PortOption, &Side,
                            &Label, &LogPrefix, &Comment, &RestrictionComment, &AcceptRule, &LimitRule, &LogRule,
                            &RuleBase, &LinePrefix})
    text->clear();
  // Every text option starts empty and so drops out of the command, but a rule needs an action;
  // appending is the default.
  Action = " -A";
  Logging = false;
}

void TLinuxConf_FW::SetAction(std::string_view action) {
  // The dash is added here, so "D" becomes " -D"; an empty action keeps the present one.
  if (!action.empty()) Action = " -" + std::string(action);
}

void TLinuxConf_FW::Setup(bool logging, std::string_view interface, std::string_view action, std::string_view log_prefix,
                          std::string_view label, std::string_view side, std::string_view port,
                          std::string_view destination, std::string_view source) {
  Logging = logging;
  // An empty argument leaves its field as it was, so options of an earlier Setup stay in force
  // unless Reset comes between.
  if (!interface.empty()) {
    InterfaceOption = " -i " + std::string(interface);
    InterfaceLabel = "(" + std::string(interface) + ")";
  }
  SetAction(action);
  if (!log_prefix.empty()) LogPrefix = log_prefix;
  if (!label.empty()) Label = label;
  if (!side.empty()) Side = side;
  if (!port.empty()) PortOption = " --dport " + std::string(port);
  if (!destination.empty()) DestinationOption = " -d " + std::string(destination);
  if (!source.empty()) SourceOption = " -s " + std::string(source);
}

void TLinuxConf_FW::AppendLogOrBlank(TLines& lines) {
  // The blank line keeps the line count the same with and without logging: five for a service,
  // three for SSH.
  lines.push_back(LogRule.empty() ? std::string() : LinePrefix + LogRule);
}

void TLinuxConf_FW::AddServiceRule(TLines& lines) {
  // With -A this drop rule lands ahead of the accept rule, and iptables acts on the first match,
  // so a client's 51st parallel connection is dropped before it could be accepted.
  LimitRule = "/usr/sbin/iptables -t filter" + Action + " INPUT" + InterfaceOption + " -p tcp --syn" + PortOption +
              " -m connlimit --connlimit-above 50 -j DROP";
  Comment = "# Allow services for " + Side + InterfaceLabel + " - " + Label;
  RuleBase = "/usr/sbin/iptables -t filter" + Action + " INPUT" + InterfaceOption + SourceOption + DestinationOption +
             " -p tcp" + PortOption + " --sport 1024:65535 -m conntrack --ctstate NEW";
  AcceptRule = RuleBase + " -j ACCEPT";
  LogPrefix = Label;
  if (Logging) LogRule = RuleBase + FirewallLogSuffix(LogPrefix);
  RestrictionComment =
      "# Restrict the number of parallel connections to a server per client IP address (or client address block)";
  lines.push_back(LinePrefix + RestrictionComment);
  lines.push_back(LinePrefix + LimitRule);
  lines.push_back(LinePrefix + Comment);
  AppendLogOrBlank(lines);
  lines.push_back(LinePrefix + AcceptRule);
}

void TLinuxConf_FW::AddServiceRuleAs(TLines& lines, std::string_view action) {
  SetAction(action);
  AddServiceRule(lines);
}

void TLinuxConf_FW::AddSshRule(TLines& lines) {
  Comment = "# Allow services for " + Side + InterfaceLabel + " - SSH";
  // The port is fixed at 22, so PortOption and Label play no part here.
  RuleBase = "/usr/sbin/iptables -t filter" + Action + " INPUT" + InterfaceOption + SourceOption + DestinationOption +
             " -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW";
  AcceptRule = RuleBase + " -j ACCEPT";
  if (Logging) LogRule = RuleBase + FirewallLogSuffix("SSH");
  lines.push_back(LinePrefix + Comment);
  AppendLogOrBlank(lines);
  lines.push_back(LinePrefix + AcceptRule);
}

void TLinuxConf_FW::AddSshRuleAs(TLines& lines, std::string_view action) {
  SetAction(action);
  AddSshRule(lines);
}

}  // namespace setup
