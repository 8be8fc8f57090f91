#include "app/operator/reset_about_models.h"

#include <optional>

#include "app/operator/cell_texts.h"
#include "concentrator/config/captions_file.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/settings/settings.h"
#include "platform/number_text.h"

namespace conc {

namespace {

// A field of the window: at most 4 characters, the mask's '_' blanks
// deleted; nullopt when nothing is left or what is left is no number.
std::optional<int32_t> Field_Value(const std::string& text) { return platform::Parse_Int32(Edit_Mask_Text(text, 4)); }

}  // namespace

void TResetControllerModel::Show(int text) {
  message_ = Message_Texts[static_cast<size_t>(text)];
  message_visible_ = true;
}

void TResetControllerModel::Send() {
  message_visible_ = false;
  const auto number = Field_Value(number_text_);
  const auto code = number ? Field_Value(code_text_) : std::nullopt;
  if (!number || !code) {
    Show(1);  // "Puudulikud andmed!"
    return;
  }
  switch (Queue_Controller_Reset(*number, *code)) {
    case TResetOutcome::Stored: return;
    case TResetOutcome::Bad_Code: Show(2); return;            // "Vale Reseti kood!"
    case TResetOutcome::Not_Iec_Controller: Show(3); return;  // "Pole IEC kontroller!"
    case TResetOutcome::No_Such_Controller: Show(4); return;  // "Puudub selline kontrolleri nr."
  }
}

TAboutTexts About_FormShow() {
  return {Settings.globalid ? "2" : "1", std::to_string(Settings.max_qb1_devices)};
}

}  // namespace conc
