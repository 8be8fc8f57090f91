#pragma once
// What the configurator window offers for the product in force: the port
// protocols, the port and device columns and the file kinds of its open
// and save dialogs. The window holds one TCurrentSetupSets and derives it
// again whenever the product or its generation changes; the grids and the
// dialogs read it. GUI thread only, like the configuration.

#include <cstdint>
#include <string>

#include "setup/model/setup_constants.h"

namespace setup {

class TGWSetupCData;

struct TCurrentSetupSets {
  // What a window shows before it knows the product.
  TProtocolSet CurrentProtocols = AllowedProtocols[ModelUnknown];
  TPortFieldSet CurrentPortFields = AllPortFields;
  TDeviceFieldSet CurrentDeviceFields = AllDeviceFields;
  TByteSet CurrentOpenKinds = {1, 2, 3, 4, 6};
  TByteSet CurrentSaveKinds = AllFileKinds;
  uint8_t PreselectedKind = FileKindCsv;

  // Re-derives every set from the active product settings: the model's
  // protocols; the port columns of the QBK models or of the generation;
  // the device columns of the generation, with Load XML and BRCB Conf only
  // for models with the IEC 61850 client; the tar.xz file kinds for models
  // 2, 5 and 6 and the version-dependent models, preselecting the archive
  // for models 2, 5 and 6 and the CSV otherwise.
  void ApplyProduct(const TGWSetupCData& setup);

  // The dialog filter texts: the kinds' filters in kind order joined by "|".
  std::string OpenFilterText() const { return FilterText(CurrentOpenKinds); }
  std::string SaveFilterText() const { return FilterText(CurrentSaveKinds); }

  static std::string FilterText(TByteSet kinds);
  // The position from 1 of the kind among the kinds; a kind not among them
  // gives the position of the last one.
  static int FilterIndexOfKind(TByteSet kinds, uint8_t kind);
  // The kind at a position from 1 among the kinds; 0 outside.
  static uint8_t KindOfFilterIndex(TByteSet kinds, int index);
};

// The columns that apply to one port of the grid, from the columns in force:
// a port in a TCP/IP communication mode has no serial settings and every
// other port no IP address; a port with a master protocol has no IEC link
// columns.
TPortFieldSet PortColumnsFor(TPortFieldSet current, int protocol, int comm_mode);

}  // namespace setup
