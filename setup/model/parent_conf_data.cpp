#include "setup/model/parent_conf_data.h"

#include "setup/model/setup_base_data.h"

namespace setup {

// Forgets the configuration; its owner frees it.
TParentConfData::~TParentConfData() { SetupData = nullptr; }

void TParentConfData::SetSetupData(TGWSetupBaseData* setup_data) {
  SetupData = setup_data;
  Bound();
}

std::string TParentConfData::GetPortInterfaceMap() const {
  return SetupData != nullptr ? PortInterfaceMap(*SetupData) : std::string();
}

}  // namespace setup
