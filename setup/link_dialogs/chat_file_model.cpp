/*
 * Copies one port's chat script, file name, DTR flag and check period into plain fields for
 * editing and writes them back on OK. FormShow reads the port chosen with SetPortIndex, so the
 * index must be set first; OpenClick changes only the fields. OkClick parses the period before it
 * touches the port.
 */
#include "setup/link_dialogs/chat_file_model.h"

#include <filesystem>

#include "platform/file_io.h"
#include "setup/link_dialogs/link_field_rules.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {

void TChatFileForm::FormShow() {
  const Port& port = *host_.SetupData->GetPort(port_index_);
  Script = port.GetChatFile();
  FileName = port.ChatFileName;
  Period = std::to_string(port.ConnectionCheckPeriod);
  UseDtrVisible = port_index_ == DtrPortIndex;
  // Read for every port, so that OK gives a hidden box's port its own
  // value back.
  UseDtr = port.UseDtrAsPower != 0;
}

void TChatFileForm::OpenClick() {
  if (host_.Prompts == nullptr) return;
  const std::optional<std::filesystem::path> file = host_.Prompts->Choose_File_To_Open(platform::TFileChoice{});
  if (!file) return;
  FileName = file->string();
  std::error_code error;
  // A chosen name that is no regular file still becomes FileName, while Script keeps its text and
  // no message appears. A failed read below leaves the same state, but with a message.
  if (!std::filesystem::is_regular_file(*file, error)) return;
  const std::optional<std::string> text = platform::Read_File(*file);
  if (!text) {
    host_.ShowError("Cannot read " + FileName, "Error");
    return;
  }
  Script = *text;
}

bool TChatFileForm::PeriodKeyAllowed(char key) { return IsDigitKey(key); }

bool TChatFileForm::OkClick() {
  const std::optional<int32_t> period = DigitsNumber(Period);
  if (!period) {
    host_.ShowError("'" + Period + "' is not a valid integer value", "Error");
    return false;
  }
  Port& port = *host_.SetupData->GetPort(port_index_);
  port.SetChatFile(Script);
  port.ChatFileName = FileName;
  port.UseDtrAsPower = UseDtr ? 1 : 0;
  port.ConnectionCheckPeriod = *period;
  if (host_.RepaintPortRow) host_.RepaintPortRow(port_index_);
  return true;
}

}  // namespace setup
