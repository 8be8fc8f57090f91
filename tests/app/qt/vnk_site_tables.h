#pragma once
// The configuration of a site for the tests that run the real program: the
// table description make_config builds the Paradox tables from (one IEC 104
// server channel towards the control centre, the channels, controllers and
// objects a test gives), the serial time-outs that make a silent field
// device quick to find, and the log line that shows a station's change
// taken.

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace testing_support {

// The upper channel, the IEC 104 server's channel 1 at common address 7,
// and the head of the channel table; the test's Kanal rows follow.
inline const char* const Site_Description_Head = R"(# The upper channel: the IEC 104 server's channel 1, common address 7.
table Ylem_kanal key 1
KANAL:long; PROTOKOLL:alpha10; PROT_VER:short; ASDU_AADR:long; ASDU_AADR_PIKKUS:short; INF_OBJ_AADR_PIKKUS:short; TOOS_J_E:alpha1; KOMMENTAAR:alpha20; PORT:short; KIIRUS:long; PAARSUS:alpha1; DUPLEX_D_P:alpha1; LINK_AADR:short; LINK_AADR_PIKKUS:short; SARVO_AADR:short; JUHTIM_TS:short; JUHTIM_TJ:short; OLEKU_TS:short; JUHTIM_BI_IEC_S:short; JUHTIM_BO_IEC_S:short; OLEKU_BI_IEC_S:short
1;iec_tcp_ip;104;7;2;3;J;Control centre

table Kanal key 1
KANAL:long; PROTOKOLL:alpha10; PORT:long; TELEFONI_NR:alpha20; TOOS_J_E:alpha1; KIIRUS:long; KOMMENTAAR:alpha20; PAARSUS:alpha1; DUPLEX_D_P:alpha1; KONTROLLEREID:short; VIIDE:short; SARVO_AADR:short; OLEKU_TS:long; OLEKU_BI_IEC_S:long; KANALI_MAX_AEG:long; KANALI_K_INTERV:long; LOOMISE_TJ:short; OLEMASOLU_TS:short; LOOMISE_BO_IEC_S:long; OLEMASOLU_BI_IEC_S:long; ERR_DELAY:long; REMOVED_PERIOD:long
)";
inline const char* const Site_Controller_Head = R"(
table Kontr key 1
KONTR:long; KANAL:short; PROT_VER:short; LINK_AADR:short; ASDU_AADR:long; LINK_AADR_PIKKUS:short; ASDU_AADR_PIKKUS:short; INF_OBJ_AADR_PIKKUS:short; RETR_AADR:short; TOOS_J_E:alpha1; KOMMENTAAR:alpha20; AJA_KORR_J_E:alpha1; AJA_AADR:long; JUHTIM_KANAL:short; SARVO_AADR:short; OLEKU_TS:short; OLEKU_BI_IEC_S:long
)";
// The object table's head; `extra_columns` ("; 103_INF_NR:long") go last.
inline std::string Site_Object_Head(std::string_view extra_columns = "") {
  return std::string(R"(
table Objektid key 1
MOOTMISE_ID:long; TUUP:alpha8; AT_KONTR:short; AT_OBJ:long; AT_VALJ_TUUP:alpha3; KONV_TUUP:alpha8; YT_KONTR_1:short; YT_OBJ:long; NIMI:alpha64; MIN_MAST_V:number; MAX_MAST_V:number; YT_KONTR_2:short; YT_KONTR_3:short; YT_KONTR_4:short; YT_KONTR_5:short; VAARTUS:number; MUUTUSI:long; NULLIMISE_AEG:timestamp; TUNNUSED:long; LOKS:number; YHIK:alpha4; KOHTI:short; KOHTI_PEALE_KOMA:short; ALARMI_MIN:number; ALARMI_MAX:number; KRIITIL_ALARMI_MIN:number; KRIITIL_ALARMI_MAX:number; YT_JUHT_KANAL:short; GRUPI_ID:long; NULLI_PIIR:number; KILBI_KONTR:short; KK_VALJUND:short)") +
         std::string(extra_columns) + "\n";
}

// The whole description from the rows of the three tables.
inline std::string Site_Description(const std::vector<std::string>& channels,
                                    const std::vector<std::string>& controllers,
                                    const std::vector<std::string>& objects,
                                    std::string_view extra_object_columns = "") {
  std::string d = Site_Description_Head;
  for (const std::string& row : channels) d += row + "\n";
  d += Site_Controller_Head;
  for (const std::string& row : controllers) d += row + "\n";
  d += Site_Object_Head(extra_object_columns);
  for (const std::string& row : objects) d += row + "\n";
  return d;
}

// Serial time-outs of half a second at every speed (timeouts.txt), stretched
// by the tests' time factor: long enough that a loaded machine does not fail
// a device that answers, short enough that a silent one is found within a
// second or two.
inline std::string Quick_Timeouts_File() {
  std::string out;
  const std::string rows[] = {std::to_string(Scaled_Ms(std::chrono::milliseconds(100))), "15",
                              std::to_string(Scaled_Ms(std::chrono::milliseconds(500))), "15",
                              std::to_string(Scaled_Ms(std::chrono::milliseconds(200)))};
  const char* const labels[] = {"Read interval", "Read total multiplier", "Read total constant",
                                "Write total multiplier", "Write total constant"};
  for (size_t i = 0; i < 5; ++i) {
    out += std::string(labels[i]) + "\n";
    for (int speed = 0; speed < 12; ++speed) out += (speed ? "," : "") + rows[i];
    out += "\n";
  }
  return out;
}

// With "log_level = 4" in Vnk.conf the IEC master logs the user data it
// takes; a spontaneous one (cause 3) of the station at link address 1 is a
// change the program has taken, one to count and write back.
inline const char* const Station_Data_Log_Level = "log_level = 4\n";
inline bool Station_Change_Logged(const std::string& log) {
  static const std::regex change("IEC BI: 01 [0-9A-F]{2} [0-9A-F]{2} 03 ");
  return std::regex_search(log, change);
}

// A site in `dir` for the program: `make_config` (the program's path)
// builds the tables of `description`, Vnk.conf makes the folder the data
// folder, puts the IEC 104 server on a free port and adds `settings`, and
// timeouts.txt holds the quick serial time-outs. Returns the server's
// port; 0 when the tables could not be made.
inline uint16_t Write_Site(const TempDir& dir, const std::string& make_config, const std::string& description,
                           const std::string& settings) {
  dir.Write("description.txt", description);
  if (Run_To_End({make_config, (dir / "description.txt").string(), (dir / "Svx_Gateway_config").string()}) != 0)
    return 0;
  const uint16_t port = Free_Loopback_Port();
  dir.Write("Vnk.conf",
            "data_path = " + dir.path().string() + "/\n104_server_port = " + std::to_string(port) + "\n" + settings);
  dir.Write("timeouts.txt", Quick_Timeouts_File());
  return port;
}

}  // namespace testing_support
