#include "platform/ups_line.h"

namespace platform {

bool SerialUpsLine::Open() {
  line_ = Open_Serial_Line(path_, Open_Mode::Read_Write);
  if (!line_) return false;
  line_->Lines().Set_Rts(true);
  return true;
}

std::optional<bool> SerialUpsLine::Cts() {
  if (!line_) return std::nullopt;
  return line_->Lines().Cts();
}

}  // namespace platform
