#pragma once
// The image of the IEC 101 slave benchmarks, emptied: default settings with
// logging off, and upper channel 1 an IEC 101 slave at link address 5 and
// common address 7 (octets 1, 2 and 3), its start done. The caller adds
// the objects and whatever else its benchmark needs of the channel.

#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"

namespace bench_support {

inline conc::TUpperChannelRec& Reset_To_Iec101_Upper_Channel() {
  using namespace conc;
  Reset_Process_Image();
  Settings = TConcentratorSettings{};
  Settings.log_level = 0;
  TUpperChannelRec& u = Upper_Channels[1];
  u.Number = 1;
  u.In_Use = 1;
  u.Protocol = TUpperProtocol::Iec;
  u.Link_Addr = 5;
  u.Link_Addr_Len = 1;
  u.ASDU_Addr = 7;
  u.ASDU_Addr_Len = 2;
  u.IOA_Len = 3;
  u.Init_Done = 1;
  return u;
}

}  // namespace bench_support
