/*
 * Builds the text of table descriptions for tests; nothing here touches a file. A column line
 * gives a table's layout as "NAME:type" entries, and a test gives its rows as maps from column
 * name to value text. Table_Section passes the column line through unchanged and uses Column_Names
 * on that same line to put each row's values in order, so header and rows cannot disagree about
 * the order of columns. The functions keep no state, so sections can be built in any order.
 */
#pragma once
// Configuration folders of real Paradox tables for loader tests: the full
// column layouts of the four tables, and rows given as column = value maps
// (columns not named are null), written through the make_config library.

#include <map>
#include <string>
#include <vector>

#include "tools/make_config/config_description.h"

namespace testing_support {

// Adjacent literals join into one line, so each piece but the last ends in "; " to keep its last
// column apart from the next piece's first.
inline const char* Kanal_Columns =
    "KANAL:long; PROTOKOLL:alpha10; PORT:short; KIIRUS:long; PAARSUS:alpha1; DUPLEX_D_P:alpha1; "
    "KONTROLLEREID:short; TOOS_J_E:alpha1; VIIDE:short; SARVO_AADR:short; OLEKU_TS:long; OLEKU_BI_IEC_S:long; "
    "KOMMENTAAR:alpha20; TELEFONI_NR:alpha20; KANALI_MAX_AEG:long; KANALI_K_INTERV:long; LOOMISE_TJ:short; "
    "OLEMASOLU_TS:short; LOOMISE_BO_IEC_S:long; OLEMASOLU_BI_IEC_S:long; ERR_DELAY:long; REMOVED_PERIOD:long";
// Types belong to the table, not to the name: KANAL is short here but long in Kanal_Columns.
inline const char* Kontr_Columns =
    "KONTR:long; KANAL:short; PROT_VER:short; RETR_AADR:short; LINK_AADR:short; ASDU_AADR:long; "
    "LINK_AADR_PIKKUS:short; ASDU_AADR_PIKKUS:short; INF_OBJ_AADR_PIKKUS:short; TOOS_J_E:alpha1; "
    "AJA_KORR_J_E:alpha1; AJA_AADR:long; JUHTIM_KANAL:short; SARVO_AADR:short; OLEKU_TS:short; "
    "OLEKU_BI_IEC_S:long; KOMMENTAAR:alpha20; RIKKE_TS:short; RIKKE_BI_IEC_S:long";
inline const char* Ylem_Kanal_Columns =
    "KANAL:long; PORT:short; KIIRUS:long; PAARSUS:alpha1; DUPLEX_D_P:alpha1; PROTOKOLL:alpha10; PROT_VER:short; "
    "LINK_AADR_PIKKUS:short; ASDU_AADR_PIKKUS:short; INF_OBJ_AADR_PIKKUS:short; TOOS_J_E:alpha1; "
    "SARVO_AADR:short; JUHTIM_TS:short; JUHTIM_TJ:short; OLEKU_TS:short; JUHTIM_BI_IEC_S:short; "
    "JUHTIM_BO_IEC_S:short; OLEKU_BI_IEC_S:short; KOMMENTAAR:alpha20; LINK_AADR:short; ASDU_AADR:long";
inline const char* Objektid_Columns =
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

using Row = std::map<std::string, std::string>;

// The column names of a column line ("KANAL:long; PORT:short").
inline std::vector<std::string> Column_Names(const std::string& columns) {
  std::vector<std::string> names;
  for (size_t start = 0; start < columns.size();) {
    size_t semi = columns.find(';', start);
    // The last column has no semicolon after it; taking the end of the text instead also puts
    // start past the end, which ends the loop.
    if (semi == std::string::npos) semi = columns.size();
    std::string spec = columns.substr(start, semi - start);
    // Drops the blank after a semicolon, which would otherwise become part of the name and match
    // no row key. An entry of blanks alone makes substr throw std::out_of_range, so a column line
    // must not end in "; ".
    spec = spec.substr(spec.find_first_not_of(' '));
    // For "KANAL:long; PORT:short" the entries are "KANAL:long" and "PORT:short", giving KANAL and
    // PORT.
    names.push_back(spec.substr(0, spec.find(':')));
    start = semi + 1;
  }
  return names;
}

// One "table" section: the column line and each row in column order.
inline std::string Table_Section(const std::string& name, const std::string& columns, const std::vector<Row>& rows) {
  const std::vector<std::string> names = Column_Names(columns);
  std::string text = "table " + name + "\n" + columns + "\n";
  for (const auto& row : rows) {
    for (size_t i = 0; i < names.size(); ++i) {
      // The lookup goes from column to row, so a key that is no column name, such as a misspelt
      // one, is dropped without an error.
      const auto it = row.find(names[i]);
      // The separator is written even when the value is missing, which keeps later values in their
      // places: with columns KANAL and PORT, a row naming only PORT = 3 becomes ";3".
      if (i) text += ";";
      // The value is copied without quoting, so a semicolon inside it would look like a separator.
      if (it != row.end()) text += it->second;
    }
    text += "\n";
  }
  return text;
}

}  // namespace testing_support
