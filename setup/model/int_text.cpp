/*
 * Hands integer texts to the platform parser under one fixed rule; StrToIntDef turns its refusal
 * into `def`.
 */
#include "setup/model/int_text.h"

#include "platform/number_text.h"

namespace setup {

std::optional<int32_t> TryStrToInt(std::string_view text) {
  return platform::Parse_Int32(text, platform::Configurator_Int_Rule);
}

int32_t StrToIntDef(std::string_view text, int32_t def) { return TryStrToInt(text).value_or(def); }

}  // namespace setup
