// The operator's requests to the display boards: flags of the image that
// the board threads take and clear (docs/concurrency.md, rule 1).

#include "concentrator/app/concentrator_program.h"
#include "concentrator/core/image_services.h"
#include "concentrator/core/process_image.h"

namespace conc {

bool TConcentratorProgram::Mimic_Board_Configured() const { return Board_Mode() && Board_Ports[1].In_Use; }

bool TConcentratorProgram::Numeric_Board_Configured() const { return Board_Mode() && Board_Ports[2].In_Use; }

void TConcentratorProgram::Mimic_Board_Refresh() {
  Board_Full_Refresh = 1;
  Refresh_Mimic_Board();
}

void TConcentratorProgram::Mimic_Board_Test(uint8_t command) {
  // The code first: the thread reads it once it sees the request.
  Mimic_Board_Test_Command = command;
  Mimic_Board_Test_Request = 1;
}

void TConcentratorProgram::Numeric_Board_On() { Num_Board_On_Request = 1; }

void TConcentratorProgram::Numeric_Board_Off() { Num_Board_Off_Request = 1; }

bool TConcentratorProgram::Numeric_Board_Brightness(int brightness) {
  if (brightness < 1 || brightness > 99) return false;
  Num_Board_Brightness = static_cast<uint16_t>(brightness);
  Num_Board_Brightness_Request = 1;
  return true;
}

}  // namespace conc
