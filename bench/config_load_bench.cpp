// Loading a configuration with an Objektid of 100,000 rows into the image,
// beside a bare pxlib read of the same Objektid file (every record fetched
// and decoded by pxlib) as the floor.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "concentrator/core/config_tables.h"
#include "concentrator/core/settings.h"
#include "platform/file_io.h"
#include "tools/make_config/config_description.h"

extern "C" {
#include <paradox.h>
}

namespace {

namespace fs = std::filesystem;

constexpr int Object_Rows = 100000;

const char* Objektid_Columns =
    "MOOTMISE_ID:long; TUUP:alpha8; AT_KONTR:short; AT_OBJ:long; AT_VALJ_TUUP:alpha3; KONV_TUUP:alpha8; "
    "YT_KONTR_1:short; YT_OBJ:long; NIMI:alpha64; MIN_MAST_V:number; MAX_MAST_V:number; VAARTUS:number; "
    "MUUTUSE_AEG:timestamp; MUUTUSI:long; NULLIMISE_AEG:timestamp; ALAJAAMA_ID:long; NORMAALOLEK:number; "
    "TUNNUSED:long; LOKS:number; YHIK:alpha4; KOHTI:short; KOHTI_PEALE_KOMA:short; ALARMI_MIN:number; "
    "ALARMI_MAX:number; KRIITIL_ALARMI_MIN:number; KRIITIL_ALARMI_MAX:number; KAITSE_TUUP:alpha4; "
    "KAITSE_RAK_VOOL:number; VOOLUTRAFO_NIMIVOOL:number; YT_JUHT_KANAL:short; YT_KONTR_2:short; "
    "YT_KONTR_3:short; YT_KONTR_4:short; YT_KONTR_5:short; GRUPI_ID:long; DSIGN_ID:long; PRIORITEET:short; "
    "NULLI_PIIR:number; SUNDMUSE_SALV:alpha1; PERIOODIL_SALV:alpha1; PERIOODIL_SALV_INTERV:short; "
    "GLOBAALNE_ID:long; KOMMENTAAR:alpha20; PASS_NIMI:alpha16; AKT_NIMI:alpha16; PASS_NIMI2:alpha16; "
    "AKT_NIMI2:alpha16; NIMI_SKEEMIL:alpha30; KILBI_KONTR:short; KK_VALJUND:short; 103_INF_NR:long; "
    "ALARM:alpha1; INVERSIOON:alpha1";

// Builds <root>/Svx_Gateway_config once per process.
const fs::path& Config_Root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "vnk-bench-XXXXXX").string();
    fs::path dir = mkdtemp(pattern.data());
    platform::Set_Drive_Root(dir);
    conc::Settings.data_path = dir.string() + "/";
    std::string text =
        "table Ylem_kanal\nKANAL:long; PORT:short; KIIRUS:long; PAARSUS:alpha1; DUPLEX_D_P:alpha1; "
        "PROTOKOLL:alpha10; PROT_VER:short; LINK_AADR_PIKKUS:short; ASDU_AADR_PIKKUS:short; "
        "INF_OBJ_AADR_PIKKUS:short; TOOS_J_E:alpha1; SARVO_AADR:short; JUHTIM_TS:short; JUHTIM_TJ:short; "
        "OLEKU_TS:short; JUHTIM_BI_IEC_S:short; JUHTIM_BO_IEC_S:short; OLEKU_BI_IEC_S:short; KOMMENTAAR:alpha20; "
        "LINK_AADR:short; ASDU_AADR:long\n1; 1; 9600; ; ; iec; 101; 1; 2; 3; J\n"
        "table Kanal\nKANAL:long; PROTOKOLL:alpha10; PORT:short; KIIRUS:long; PAARSUS:alpha1; DUPLEX_D_P:alpha1; "
        "KONTROLLEREID:short; TOOS_J_E:alpha1; VIIDE:short; SARVO_AADR:short; OLEKU_TS:long; OLEKU_BI_IEC_S:long; "
        "KOMMENTAAR:alpha20; TELEFONI_NR:alpha20; KANALI_MAX_AEG:long; KANALI_K_INTERV:long; LOOMISE_TJ:short; "
        "OLEMASOLU_TS:short; LOOMISE_BO_IEC_S:long; OLEMASOLU_BI_IEC_S:long; ERR_DELAY:long; REMOVED_PERIOD:long\n";
    for (int c = 1; c <= 20; ++c) text += std::to_string(c) + "; iec_tcp_ip; 2404; ; ; ; ; J\n";
    text +=
        "table Kontr\nKONTR:long; KANAL:short; PROT_VER:short; RETR_AADR:short; LINK_AADR:short; ASDU_AADR:long; "
        "LINK_AADR_PIKKUS:short; ASDU_AADR_PIKKUS:short; INF_OBJ_AADR_PIKKUS:short; TOOS_J_E:alpha1; "
        "AJA_KORR_J_E:alpha1; AJA_AADR:long; JUHTIM_KANAL:short; SARVO_AADR:short; OLEKU_TS:short; "
        "OLEKU_BI_IEC_S:long; KOMMENTAAR:alpha20; RIKKE_TS:short; RIKKE_BI_IEC_S:long\n";
    for (int k = 1; k <= 200; ++k)
      text += std::to_string(k) + "; " + std::to_string((k - 1) / 10 + 1) + "; 104; ; 1; " + std::to_string(k) +
              "; 1; 2; 3; J; ; ; ; ; ; " + std::to_string(900000 + 4 * k) + "\n";
    text += std::string("table Objektid\n") + Objektid_Columns + "\n";
    std::string error;
    auto tables = tools::Build_Tables(text, &error);
    if (!tables) std::abort();
    auto& obj = tables->back();
    const char* types[] = {"AI", "BI", "BI_DBL", "II", "BO_S_SE"};
    for (int i = 1; i <= Object_Rows; ++i) {
      const int r = obj.Insert();
      obj.Set_Number(r, obj.Column("MOOTMISE_ID"), i);
      obj.Set_Text(r, obj.Column("TUUP"), types[i % 5]);
      obj.Set_Number(r, obj.Column("AT_KONTR"), i % 200 + 1);
      obj.Set_Number(r, obj.Column("AT_OBJ"), (i * 7919) % 65536);
      obj.Set_Text(r, obj.Column("AT_VALJ_TUUP"), "S_P");
      obj.Set_Text(r, obj.Column("KONV_TUUP"), "IEC->IEC");
      obj.Set_Number(r, obj.Column("YT_KONTR_1"), 1);
      obj.Set_Number(r, obj.Column("YT_OBJ"), i);
      obj.Set_Text(r, obj.Column("NIMI"), "Substation feeder " + std::to_string(i));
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
  }();
  return root;
}

void BM_Bare_Pxlib_Read(benchmark::State& state) {
  Config_Root();
  const std::string file = (conc::Configuration_Folder() / "Objektid.DB").string();
  for (auto _ : state) {
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, file.c_str()) < 0) std::abort();
    const int rows = PX_get_num_records(doc);
    const int fields = PX_get_num_fields(doc);
    for (int i = 0; i < rows; ++i) {
      pxval_t** vals = PX_retrieve_record(doc, i);
      for (int f = 0; f < fields; ++f) {
        if (vals[f]->value.str.val && (vals[f]->type == pxfAlpha)) doc->free(doc, vals[f]->value.str.val);
        doc->free(doc, vals[f]);
      }
      doc->free(doc, vals);
    }
    PX_delete(doc);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * Object_Rows);
}
BENCHMARK(BM_Bare_Pxlib_Read)->Unit(benchmark::kMillisecond);

void BM_Open_Objektid_Table(benchmark::State& state) {
  Config_Root();
  for (auto _ : state) {
    auto t = platform::ParadoxTable::Open(conc::Configuration_Folder(), "Objektid");
    benchmark::DoNotOptimize(t->Row_Count());
  }
  state.SetItemsProcessed(state.iterations() * Object_Rows);
}
BENCHMARK(BM_Open_Objektid_Table)->Unit(benchmark::kMillisecond);

void BM_Load_Configuration_Tables(benchmark::State& state) {
  Config_Root();
  for (auto _ : state)
    if (!conc::Load_Configuration_Tables()) std::abort();
  state.SetItemsProcessed(state.iterations() * Object_Rows);
}
BENCHMARK(BM_Load_Configuration_Tables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
