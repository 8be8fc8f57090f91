/*
 * Builds a complete set of Paradox tables on disk and returns the temporary root above them. The
 * first call of Bench_Config_Root points the drive root and Settings.data_path at a new folder,
 * turns a text description into tables, fills the object table row by row and saves each table;
 * later calls only return the stored path. Benchmarks call it before they use
 * Configuration_Folder, so that the path settings are in place.
 */
#pragma once
// The configuration the table benchmarks work on: a folder with Ylem_kanal,
// Kanal (20 channels), Kontr (200 controllers) and an Objektid of
// Bench_Object_Rows rows of mixed types, built once per process under a
// fresh temporary drive root, which goes when the process ends (a run
// leaves some 40 MB there).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "concentrator/config/config_tables.h"
#include "concentrator/settings/settings.h"
#include "platform/file_io.h"
#include "support/config_tables_fixture.h"
#include "tools/make_config/config_description.h"

namespace bench_support {

// A folder removed with everything in it when the process ends.
struct Removed_At_Exit {
  std::filesystem::path Dir;
  ~Removed_At_Exit() {
    // With the error_code overload a file that cannot be deleted raises no exception in the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
};

inline constexpr int Bench_Object_Rows = 100000;

inline const std::filesystem::path& Bench_Config_Root() {
  namespace fs = std::filesystem;
  static const Removed_At_Exit root{[] {
    // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "vnk-bench-XXXXXX").string();
    fs::path dir = mkdtemp(pattern.data());
    platform::Set_Drive_Root(dir);
    conc::Settings.data_path = dir.string() + "/";
    using testing_support::Row;
    std::vector<Row> kanal, kontr;
    for (int c = 1; c <= 20; ++c)
      kanal.push_back({{"KANAL", std::to_string(c)}, {"PROTOKOLL", "iec_tcp_ip"}, {"PORT", "2404"}, {"TOOS_J_E", "J"}});
    // Ten controllers go to each channel: k = 10 gives 9 / 10 + 1 = 1, k = 11 gives 2 and k = 200
    // gives 20.
    for (int k = 1; k <= 200; ++k)
      kontr.push_back({{"KONTR", std::to_string(k)}, {"KANAL", std::to_string((k - 1) / 10 + 1)}, {"PROT_VER", "104"},
                       {"ASDU_AADR", std::to_string(k)}, {"TOOS_J_E", "J"},
                       {"OLEKU_BI_IEC_S", std::to_string(900000 + 4 * k)}});
    const std::string text =
        testing_support::Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns,
                                       {{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}}}) +
        testing_support::Table_Section("Kanal", testing_support::Kanal_Columns, kanal) +
        testing_support::Table_Section("Kontr", testing_support::Kontr_Columns, kontr) +
        testing_support::Table_Section("Objektid", testing_support::Objektid_Columns, {});
    std::string error;
    auto tables = tools::Build_Tables(text, &error);
    if (!tables) std::abort();
    // The object table is taken as the last one, so its section has to stay at the end of the text
    // above.
    auto& obj = tables->back();
    const char* types[] = {"AI", "BI", "BI_DBL", "II", "BO_S_SE"};
    for (int i = 1; i <= Bench_Object_Rows; ++i) {
      const int r = obj.Insert();
      obj.Set_Number(r, obj.Column("MOOTMISE_ID"), i);
      obj.Set_Text(r, obj.Column("TUUP"), types[i % 5]);
      obj.Set_Number(r, obj.Column("AT_KONTR"), i % 200 + 1);
      // The odd factor makes the addresses jump about yet stay distinct over 65,536 consecutive
      // rows; row 9 gets 71271 - 65536 = 5735. The largest product, 791,900,000, still fits a
      // 32-bit int.
      obj.Set_Number(r, obj.Column("AT_OBJ"), (i * 7919) % 65536);
      obj.Set_Text(r, obj.Column("AT_VALJ_TUUP"), "S_P");
      obj.Set_Text(r, obj.Column("KONV_TUUP"), "IEC->IEC");
      obj.Set_Number(r, obj.Column("YT_KONTR_1"), 1);
      obj.Set_Number(r, obj.Column("YT_OBJ"), i);
      obj.Set_Text(r, obj.Column("NIMI"), "Substation feeder " + std::to_string(i));
      // Rows with i % 5 == 1 are the BI ones by the type choice above.
      obj.Set_Number(r, obj.Column("VAARTUS"), i % 5 == 1 ? 257 : i * 0.25);
      obj.Set_Number(r, obj.Column("MUUTUSI"), i % 100);
      obj.Set_Date_Time(r, obj.Column("NULLIMISE_AEG"), 45292.5);
      obj.Set_Number(r, obj.Column("TUNNUSED"), i % 3 ? 0 : 0x1001);
      obj.Set_Text(r, obj.Column("YHIK"), "kV");
      obj.Set_Number(r, obj.Column("KOHTI"), 6);
      obj.Set_Number(r, obj.Column("KOHTI_PEALE_KOMA"), 2);
      obj.Set_Number(r, obj.Column("ALARMI_MAX"), 110);
      obj.Post(r);
    }
    const fs::path folder = conc::Configuration_Folder();
    fs::create_directories(folder);
    for (auto& t : *tables)
      if (!t.Save_As(folder / (t.Name() + ".DB"), &error)) std::abort();
    return dir;
  }()};
  return root.Dir;
}

}  // namespace bench_support
