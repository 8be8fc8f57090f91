// The operator's requests to the mimic board: flags of the image that the
// board thread takes and clears (docs/concurrency.md, rule 1). The numeric
// board dialog raises its own (TNumericBoardModel).

#include "app/concentrator_program.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/process_image.h"

namespace conc {

bool TConcentratorProgram::Mimic_Board_Configured() const { return Board_Mode() && Board_Ports[1].In_Use; }

void TConcentratorProgram::Mimic_Board_Refresh() {
  Board_Full_Refresh = 1;
  Refresh_Mimic_Board();
}

void TConcentratorProgram::Mimic_Board_Test(uint8_t command) {
  // The code first: the thread reads it once it sees the request.
  Mimic_Board_Test_Command = command;
  Mimic_Board_Test_Request = 1;
}

}  // namespace conc
