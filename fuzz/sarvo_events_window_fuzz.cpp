// The Sarvo events window reading a day event file it did not write (a
// partner's copy, an older version's, one cut short by a crash): the input
// is the file the operator chooses. The window loads it in both orders,
// looks up each event's object and writes the CSV export.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "app/concentrator_program.h"
#include "app/operator/sarvo_events_model.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"

namespace {

// A scratch folder and a small image: two controllers under Sarvo
// addresses 3 and 7 with objects of every family at a few points.
struct Harness {
  Harness() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vnk-fuzz-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    conc::Settings.data_path = folder.string() + "/";
    conc::Reset_Process_Image();
    for (const auto& [k, number, retr] : {std::tuple{1, 12, 7}, std::tuple{2, 4, 3}}) {
      conc::TChannelRec& ch = conc::Channels[1];
      ch.Number = 1;
      ch.In_Use = 1;
      ch.Controller_Count = 2;
      conc::TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      ctl.In_Use = 1;
      ctl.Number = static_cast<int16_t>(number);
      ctl.Retr_Addr = retr;
    }
    const conc::TObjectType types[] = {conc::TObjectType::None, conc::TObjectType::BI, conc::TObjectType::BO_S_SE};
    for (int16_t controller : {12, 4})
      for (const conc::TObjectType type : types)
        for (int32_t point = 0; point <= 72; point += 9) {
          conc::TObjectRec o;
          o.Source_Controller = controller;
          o.Object_Type = type;
          o.Source_Address = point;
          o.Name = "Point; \"" + std::to_string(point) + "\" \xC3\xA4";
          conc::Objects.push_back(o);
        }
    conc::Object_Count = static_cast<int32_t>(conc::Objects.size());
    conc::Objects.emplace_back();
    conc::Build_Object_Index();
  }
  ~Harness() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  conc::TConcentratorProgram program{conc::TCoreServices{}, {}, conc::TProgramPlatform{}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  const std::filesystem::path events = harness.folder / "20240304.evn";
  {
    std::ofstream out(events, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  conc::TSarvoEventsModel model(conc::TWindowServices{harness.program});
  model.Load_Event_File(events, std::nullopt, 2);
  model.Load_Event_File(std::nullopt, harness.folder / "evn_20240304.csv", 1);
  for (int r = 0; r < model.rowCount(); ++r)
    for (int c = 0; c < conc::TSarvoEventsModel::Column_Count; ++c) (void)model.Cell_Text(r, c);
  return 0;
}
