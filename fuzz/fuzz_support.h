#pragma once
// What the fuzz harnesses share: a scratch installation (settings folder,
// drive root and data folder in one temporary folder, a clock that stands
// still) and a small configuration of real Paradox tables that the loaders
// read into the process image, so that decoders store into a loaded image
// as they do in the running program.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "concentrator/config/config_tables.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/serial_port_names.h"
#include "support/config_tables_fixture.h"
#include "support/temp_dir.h"
#include "tools/make_config/config_description.h"

namespace fuzzing {

// A scratch data folder for the harnesses that run the program's threads
// on their own small image: the log (cs_log.txt and its renewal) goes into
// the data folder, and must not fill the folder the fuzzer runs from. One
// per harness, for the whole run.
class Scratch_Data_Folder {
 public:
  // Points the settings' data folder here. An image's set-up resets the
  // settings, so the harness calls this once the settings are its own.
  void Use() const { conc::Settings.data_path = dir_.path().string() + "/"; }

 private:
  testing_support::TempDir dir_;
};

// One per harness, for the whole run.
class Scratch_Installation {
 public:
  Scratch_Installation() {
    platform::Install_Clock(&clock_);
    Reset_Settings();
  }
  ~Scratch_Installation() { platform::Install_Clock(nullptr); }
  Scratch_Installation(const Scratch_Installation&) = delete;
  Scratch_Installation& operator=(const Scratch_Installation&) = delete;

  // Default settings pointing at the scratch folder, as a fresh start sees
  // them; the previous input's settings must not steer the next one.
  void Reset_Settings() {
    conc::Settings = conc::TConcentratorSettings{};
    conc::Set_Settings_Folder(dir_.path());
    platform::Set_Drive_Root(dir_.path());
    platform::Clear_Serial_Port_Map();
    conc::Settings.data_path = dir_.path().string() + "/";
    conc::Set_Log_Level(0);
    conc::Refresh_Local_Time();
  }

  const std::filesystem::path& Folder() const { return dir_.path(); }
  std::filesystem::path Configuration() const { return dir_.path() / "Svx_Gateway_config"; }

  // Writes `bytes` as the whole file; without the program's flush to disk,
  // which would slow every input down and proves nothing here.
  static void Write(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  testing_support::TempDir dir_;
  platform::FakeClock clock_{{2024, 3, 2, 5, 10, 20, 30, 0}};
};

// One IEC 101 channel with two controllers (link address 1 with one-octet
// addresses and two-octet object addresses; link address 2 with two-octet
// link and common addresses and three-octet object addresses), an IEC upper
// channel, objects of every type at the object addresses 1, 2, ... of both
// controllers (routed IEC->IEC), the same again at 101, 102, ... routed
// IEC->SVX, and the controllers' status and counter objects.
inline std::string Fuzz_Image_Description() {
  using testing_support::Row;
  using testing_support::Table_Section;
  static const char* const types[] = {"AI",     "AI_D",     "AI_CLR", "II",      "BI",      "BI_F",   "BI_BIT_S",
                                      "BI_NGI", "BI_RO",    "BI_RO_NG", "BI_SGL", "BI_DBL", "BI_SGL_R", "BI_DBL_R",
                                      "B_PS",   "BI_ACK",   "BO_S_SE", "BO_S_E", "BO_D_SE", "BO_D_E", "BO_D103",
                                      "AO",     "AO_BOS",   "AO_SE",  "AO_T",    "TIME"};
  std::vector<Row> objects;
  for (int controller = 1; controller <= 2; ++controller) {
    int n = 0;
    for (const char* type : types) {
      ++n;
      objects.push_back({{"MOOTMISE_ID", std::to_string(controller * 1000 + n)},
                         {"TUUP", type},
                         {"AT_KONTR", std::to_string(controller)},
                         {"AT_OBJ", std::to_string(n)},
                         {"AT_VALJ_TUUP", std::string(type) == "BI_BIT_S" ? "3" : ""},
                         {"KONV_TUUP", "IEC->IEC"},
                         {"YT_KONTR_1", "1"},
                         {"YT_OBJ", std::to_string(n)},
                         {"LOKS", "1"},
                         {"MAX_MAST_V", "100"}});
      objects.push_back({{"MOOTMISE_ID", std::to_string(controller * 1000 + 100 + n)},
                         {"TUUP", type},
                         {"AT_KONTR", std::to_string(controller)},
                         {"AT_OBJ", std::to_string(100 + n)},
                         {"KONV_TUUP", "IEC->SVX"},
                         {"YT_KONTR_1", "5"},
                         {"YT_OBJ", std::to_string(n)}});
    }
    const int status = 500 + 10 * controller;
    objects.push_back({{"MOOTMISE_ID", std::to_string(status)}, {"TUUP", "BI"}, {"KONV_TUUP", "INTERNAL"}});
    for (int k = 1; k <= 3; ++k)
      objects.push_back({{"MOOTMISE_ID", std::to_string(status + k)}, {"TUUP", "AI"}, {"KONV_TUUP", "INTERNAL"}});
  }
  const std::vector<Row> ylem{{{"KANAL", "1"}, {"PORT", "2"}, {"KIIRUS", "9600"}, {"PROTOKOLL", "iec"},
                               {"PROT_VER", "101"}, {"TOOS_J_E", "J"}, {"LINK_AADR_PIKKUS", "1"},
                               {"ASDU_AADR_PIKKUS", "1"}, {"INF_OBJ_AADR_PIKKUS", "2"}, {"LINK_AADR", "1"},
                               {"ASDU_AADR", "1"}}};
  const std::vector<Row> kanal{{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"PORT", "1"}, {"KIIRUS", "9600"},
                                {"PAARSUS", "E"}, {"TOOS_J_E", "J"}, {"SARVO_AADR", "5"}, {"OLEKU_TS", "1"},
                                {"OLEKU_BI_IEC_S", "500"}}};
  const std::vector<Row> kontr{
      {{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", "101"}, {"LINK_AADR", "1"}, {"ASDU_AADR", "1"},
       {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR_PIKKUS", "1"}, {"INF_OBJ_AADR_PIKKUS", "2"}, {"TOOS_J_E", "J"},
       {"SARVO_AADR", "5"}, {"OLEKU_TS", "2"}, {"OLEKU_BI_IEC_S", "510"}},
      {{"KONTR", "2"}, {"KANAL", "1"}, {"PROT_VER", "101"}, {"LINK_AADR", "2"}, {"ASDU_AADR", "258"},
       {"LINK_AADR_PIKKUS", "2"}, {"ASDU_AADR_PIKKUS", "2"}, {"INF_OBJ_AADR_PIKKUS", "3"}, {"TOOS_J_E", "J"},
       {"SARVO_AADR", "5"}, {"OLEKU_TS", "3"}, {"OLEKU_BI_IEC_S", "520"}}};
  return Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, ylem) +
         Table_Section("Kanal", testing_support::Kanal_Columns, kanal) +
         Table_Section("Kontr", testing_support::Kontr_Columns, kontr) +
         Table_Section("Objektid", testing_support::Objektid_Columns, objects);
}

// A harness's state, made at the first input: a function-local static,
// because the globals it touches (the settings, the image) live in other
// units whose own start-up must come first.
template <class State>
State& Harness_State() {
  static State state;
  return state;
}

// A scratch installation whose image is loaded from the tables of
// Fuzz_Image_Description(). A configuration that does not load aborts the
// run: every input would then test nothing.
class Loaded_Installation : public Scratch_Installation {
 public:
  Loaded_Installation() {
    std::string error;
    if (!tools::Write_Configuration(Fuzz_Image_Description(), Configuration(), &error) ||
        !conc::Load_Configuration_Tables()) {
      std::fprintf(stderr, "fuzz configuration not loaded: %s\n", error.c_str());
      std::abort();
    }
  }
};

}  // namespace fuzzing
