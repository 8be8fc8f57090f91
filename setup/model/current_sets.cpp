#include "setup/model/current_sets.h"

#include "setup/model/setup_cdata.h"

namespace setup {

namespace {

bool IsArchiveModel(uint8_t model) { return model == ModelQB4x || model == ModelQBKC || model == ModelQBK0; }

}  // namespace

void TCurrentSetupSets::ApplyProduct(const TGWSetupCData& setup) {
  const TProductConfSettings& product = setup.ProductSettings();
  const uint8_t model = product.ModelType;
  const int generation = setup.GetGeneration();

  CurrentProtocols = AllowedProtocolsOf(model);

  if (model == ModelQBKC || model == ModelQBK0)
    CurrentPortFields = PortFieldsQbk;
  else
    CurrentPortFields = generation == 5 ? PortFieldsGen5 : PortFieldsGen6;

  const TDeviceFieldSet iec61850 = {TGWDeviceFields::gw_dfLoadXML, TGWDeviceFields::gw_dfBRCB};
  CurrentDeviceFields = generation == 5 ? DeviceFieldsGen5 : DeviceFieldsGen6;
  CurrentDeviceFields = product.HasFeature(TProductFeature::pfIec61850) ? CurrentDeviceFields.With(iec61850)
                                                                        : CurrentDeviceFields.Without(iec61850);

  const bool archive = IsArchiveModel(model) || product.ModelHasFeature(TProductFeature::pfVersionDependent);
  CurrentOpenKinds = archive ? OpenKindsTarXz : OpenKindsPlain;
  CurrentSaveKinds = archive ? SaveKindsTarXz : SaveKindsPlain;
  PreselectedKind = IsArchiveModel(model) ? FileKindTarXz : FileKindCsv;
}

std::string TCurrentSetupSets::FilterText(TByteSet kinds) {
  std::string out;
  for (uint8_t kind : kinds.Members()) {
    if (FileFilters[kind].empty()) continue;
    if (!out.empty()) out += '|';
    out += FileFilters[kind];
  }
  return out;
}

int TCurrentSetupSets::FilterIndexOfKind(TByteSet kinds, uint8_t kind) {
  const auto members = kinds.Members();
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i] == kind) return static_cast<int>(i) + 1;
  return static_cast<int>(members.size());
}

uint8_t TCurrentSetupSets::KindOfFilterIndex(TByteSet kinds, int index) {
  const auto members = kinds.Members();
  if (index < 1 || static_cast<size_t>(index) > members.size()) return 0;
  return members[static_cast<size_t>(index) - 1];
}

TPortFieldSet PortColumnsFor(TPortFieldSet current, int protocol, int comm_mode) {
  TPortFieldSet columns = current;
  if (comm_mode >= 0 && comm_mode < 8 && TcpCommModes.Contains(static_cast<uint8_t>(comm_mode)))
    columns = columns.Without(AllPortFields.Without(PortFieldsTcp));
  else
    columns = columns.Without(TGWPortFields::gw_pfTcpIP);
  if (IsMasterProtocol(protocol)) columns = columns.Without(AllPortFields.Without(PortFieldsMaster));
  return columns;
}

}  // namespace setup
