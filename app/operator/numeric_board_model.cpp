#include "app/operator/numeric_board_model.h"

#include "app/operator/cell_texts.h"
#include "concentrator/image/process_image.h"
#include "platform/number_text.h"

namespace conc {

void TNumericBoardModel::On() { Num_Board_On_Request = 1; }

void TNumericBoardModel::Off() { Num_Board_Off_Request = 1; }

void TNumericBoardModel::Brightness_Changed(const std::string& text) {
  const auto value = platform::Parse_Int32(Edit_Mask_Text(text, 4));
  if (!value || *value < 1 || *value > 99) return;
  // The thread that sees the request must see this value.
  Num_Board_Brightness = static_cast<uint16_t>(*value);
  Num_Board_Brightness_Request = 1;
}

}  // namespace conc
