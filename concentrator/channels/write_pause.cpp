#include "concentrator/channels/write_pause.h"

namespace conc {

Reopen_Gate Write_Pause;

}  // namespace conc
