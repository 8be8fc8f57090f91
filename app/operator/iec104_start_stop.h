#pragma once
// The small "IEC-104 channel Start/Stop" window, opened from the device
// state window: a channel number field and the buttons "Stop" and
// "Start". It only checks that a number was typed; neither button changes
// any channel ("This does not  close/open the socket !").

#include <string>

namespace conc {

class TIec104StartStop {
 public:
  // The field's text as its edit mask leaves it: three places, '_' blank.
  void Set_Channel_Text(std::string text) { channel_text_ = std::move(text); }
  const std::string& Channel_Text() const { return channel_text_; }

  void FormActivate() { message_visible_ = false; }
  void Stop();
  void Start() {}

  bool Message_Visible() const { return message_visible_; }
  const std::string& Message() const { return message_; }

 private:
  std::string channel_text_;
  std::string message_ = "Teade";
  bool message_visible_ = false;
};

}  // namespace conc
