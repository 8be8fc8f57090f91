#pragma once
// The CSV entries of the "Seadmine" menu: each runs on the table behind one
// editor grid (channels, controllers, upper channels, objects). The editor
// first posts the record being edited and lets its table go, so that its
// older copy can never be written over a fresh import; the exchange then
// works on the table file, and the editor reads the file again when it is
// shown next. The object table is held (Object_Table_Open) for the whole
// exchange, so the object write-back and the change-count reset wait.
// Every failure is shown to the person with the file and the reason.
//
// GUI thread only.

#include <filesystem>
#include <string>

#include "app/operator/channel_editor_model.h"
#include "app/operator/object_editor_model.h"
#include "app/operator/window_services.h"

namespace conc {

enum class TCsvTable { Channels, Controllers, Upper_Channels, Objects };

class TTableExchange {
 public:
  TTableExchange(TWindowServices services, TChannelEditorModel& channels, TObjectEditorModel& objects)
      : services_(services), channels_(channels), objects_(objects) {}

  // "Channels to CSV", "Contr. to CSV", "Upper ch. to CSV", "Objects to CSV".
  bool Export_Csv(TCsvTable table, const std::filesystem::path& file);
  // "Objects to ELCOM CSV".
  bool Export_Elcom_Csv(const std::filesystem::path& file);
  // "Channels from CSV", "Contr. from CSV", "Upper ch. from CSV",
  // "Objects from CSV".
  bool Import_Csv(TCsvTable table, const std::filesystem::path& file);

 private:
  enum class TOperation { Export, Elcom, Import };
  bool Run(TCsvTable table, TOperation operation, const std::filesystem::path& file);

  TWindowServices services_;
  TChannelEditorModel& channels_;
  TObjectEditorModel& objects_;
};

}  // namespace conc
