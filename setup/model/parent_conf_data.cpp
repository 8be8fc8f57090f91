#include "setup/model/parent_conf_data.h"

namespace setup {

// Forgets the configuration; its owner frees it.
TParentConfData::~TParentConfData() { SetupData = nullptr; }

void TParentConfData::SetSetupData(TGWSetupBaseData* setup_data) {
  SetupData = setup_data;
  Bound();
}

}  // namespace setup
