/*
 * Checks the typed channel number's first four characters: "1__" becomes "1" and passes, "___"
 * raises the message.
 */
#include "app/operator/iec104_start_stop.h"

#include <algorithm>

namespace conc {

void TIec104StartStop::Stop() {
  message_visible_ = false;
  std::string text = channel_text_.substr(0, 4);
  text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
  if (text.empty()) {
    message_ = "No channel no.";
    message_visible_ = true;
  }
}

}  // namespace conc
