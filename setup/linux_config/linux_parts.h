#pragma once
// The parts of the Linux configuration the root owns beside its own files:
// network, web server, OpenVPN clients, L2TP and IPsec.

#include "setup/linux_config/ipsec.h"
#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/network.h"
#include "setup/linux_config/openvpn_clients.h"
#include "setup/linux_config/web_server.h"
