/*
 * Reads model type and generation through one pointer that is never null.
 */
#include "setup/model/setup_cdata.h"

#include "setup/model/setup_constants.h"

namespace setup {

// own_settings_ is declared before product_settings_, so get() sees it built.
TGWSetupCData::TGWSetupCData()
    : own_settings_(std::make_unique<TProductConfSettings>()), product_settings_(own_settings_.get()) {}

TGWSetupCData::~TGWSetupCData() = default;

void TGWSetupCData::SetProductSettings(TProductConfSettings* settings) {
  product_settings_ = settings ? settings : own_settings_.get();
}

uint8_t TGWSetupCData::GetModelType() const {
  const uint8_t type = product_settings_->ModelType;
  return type > ModelUnknown ? ModelQB2Lyv : type;
}

// Tests the raw byte: type 9 gives 6, though GetModelType() returns 0.
int TGWSetupCData::GetGeneration() const { return product_settings_->ModelType == ModelQB2Lyv ? 5 : 6; }

}  // namespace setup
