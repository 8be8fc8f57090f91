/*
 * Cts answers nullopt until Open has obtained a line, after Close, and whenever the line's status
 * cannot be read.
 */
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
  const auto status = line_->Lines().Status();
  if (!status) return std::nullopt;
  return status->Cts;
}

}  // namespace platform
