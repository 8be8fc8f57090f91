#pragma once
// The packet filter script's rule block, built from the whole Linux
// configuration; the root regenerates the script with it (GenerateFirewall).
//
// The script runs as root at boot with the input policy DROP: a value that
// does not pass its check is left out with a log line naming the field,
// and the rest of the block is still written, so the device never loses
// its management access to a typo or a foreign archive file.
//
// GUI thread only.

#include "setup/linux_config/firewall_rules.h"
#include "setup/linux_config/text_blocks.h"

namespace setup {

class TLinuxConf;

// The lines that replace the template's "    # GENERATION" line.
TLines BuildFirewallBlock(const TLinuxConf& conf, const TFirewallPortInputs& ports);

}  // namespace setup
