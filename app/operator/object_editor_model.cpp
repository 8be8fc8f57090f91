#include "app/operator/object_editor_model.h"

#include <cmath>

#include "app/concentrator_program.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_table.h"
#include "concentrator/image/process_image.h"
#include "platform/number_text.h"

namespace conc {

namespace {

const std::vector<std::string> Routing_Picks = {"Internal", "IEC->Svx", "Svx->IEC", "IEC->IEC",
                                                "COR->Svx", "COR->IEC", "RST_BI_F", "DNP->Svx",
                                                "DNP->IEC", "MOD->Svx", "MOD->IEC", "RST_BI_F"};
const std::vector<std::string> Type_Picks = {"AI",     "AI_CLR",  "AI_D",    "BI",      "BI_F",    "BI_NGI", "BI_SGL",
                                             "BI_DBL", "BI_RO",   "BI_RO_NG", "BI_SGL_R", "BI_DBL_R", "BI_BIT_S",
                                             "B_PS",   "BI_ACK",  "II",      "BO_S_SE", "BO_S_E",  "BO_D_SE",
                                             "BO_D_E", "BO_D103", "AO",      "AO_SE",   "AO_BOS",  "AO_T",
                                             "TIME"};
const std::vector<std::string> Opc_Type_Picks = {"AI",     "AI_CLR", "BI",      "BI_F",    "BI_NGI",
                                                 "BI_BIT_S", "II",   "BO_S_SE", "BO_S_E",  "BO_D_SE",
                                                 "BO_D_E", "AO",     "AO_T"};
const std::vector<std::string> Qualifier_Picks = {"N_I", "S_P", "L_P", "PRS"};

}  // namespace

std::vector<TGridColumn> TObjectEditorModel::Main_Columns() {
  return {{"MOOTMISE_ID", "ID", 48, {}},
          {"KONV_TUUP", "Konv.", 50, Routing_Picks},
          {"TUUP", "Tüüp", 50, Type_Picks},
          {"AT_KONTR", "AT kontr.", 47, {}},
          {"AT_OBJ", "AT obj.", 47, {}},
          {"103_INF_NR", "Inf.nr.", 45, {}},
          {"AT_VALJ_TUUP", "ATparam.", 49, Qualifier_Picks},
          {"YT_KONTR_1", "1.ÜT k/k", 49, {}},
          {"YT_KONTR_2", "2.ÜT kanal", 49, {}},
          {"YT_KONTR_3", "3.ÜT kanal", 49, {}},
          {"YT_KONTR_4", "4.ÜT kanal", 49, {}},
          {"YT_KONTR_5", "5.ÜT kanal", 49, {}},
          {"YT_OBJ", "ÜT obj.", 47, {}},
          {"YT_JUHT_KANAL", "ÜT juht. kanal", 71, {}},
          {"NIMI", "Nimi", 116, {}},
          {"YHIK", "Ühik", 36, {}},
          {"LOKS", "Loks", 36, {}},
          {"MIN_MAST_V", "Min v.", 50, {}},
          {"MAX_MAST_V", "Max v.", 50, {}},
          {"KOHTI_PEALE_KOMA", "Kohti p. koma", 69, {}},
          {"KILBI_KONTR", "Kilbi k.", 34, {}},
          {"KK_VALJUND", "K.k. välj.", 43, {}},
          {"GRUPI_ID", "Group ID", 47, {}},
          {"ELCOM_USE", "To ELCOM", 0, {}}};
}

std::vector<TGridColumn> TObjectEditorModel::Opc_Columns() {
  return {{"MOOTMISE_ID", "ID", 0, {}},
          {"TUUP", "Tüüp", 53, Opc_Type_Picks},
          {"AT_KONTR", "AT kontr.", 54, {}},
          {"AT_VALJ_TUUP", "ATparam.", 47, Qualifier_Picks},
          {"NIMI", "Nimi", 216, {}},
          {"YHIK", "Ühik", 44, {}},
          {"LOKS", "Loks", 0, {}},
          {"MIN_MAST_V", "Min v.", 50, {}},
          {"MAX_MAST_V", "Max v.", 50, {}},
          {"KOHTI_PEALE_KOMA", "Kohti p. koma", 70, {}}};
}

const std::vector<const char*>& TObjectEditorModel::Similar_Record_Fields() {
  static const std::vector<const char*> fields = {
      "MOOTMISE_ID", "TUUP",        "AT_KONTR",      "AT_OBJ",         "AT_VALJ_TUUP",   "KONV_TUUP",
      "YT_KONTR_1",  "YT_OBJ",      "NIMI",          "MIN_MAST_V",     "MAX_MAST_V",     "VAARTUS",
      "MUUTUSE_AEG", "MUUTUSI",     "NULLIMISE_AEG", "ALAJAAMA_ID",    "NORMAALOLEK",    "TUNNUSED",
      "LOKS",        "YHIK",        "KOHTI",         "KOHTI_PEALE_KOMA", "ALARMI_MIN",     "ALARMI_MAX",
      "KRIITIL_ALARMI_MIN", "KRIITIL_ALARMI_MAX", "KAITSE_TUUP", "KAITSE_RAK_VOOL", "VOOLUTRAFO_NIMIVOOL",
      "YT_JUHT_KANAL", "YT_KONTR_2", "YT_KONTR_3",   "YT_KONTR_4",     "YT_KONTR_5",     "103_INF_NR"};
  return fields;
}

TObjectEditorModel::TObjectEditorModel(TWindowServices services)
    : services_(services), grid_(services, Main_Columns()) {}

bool TObjectEditorModel::FormShow() {
  if (grid_.Is_Open()) return true;
  // A write-back that runs must end before its file is taken over, and none
  // may start while the editor holds the table.
  services_.Program.Await_Write_Back();
  Object_Table_Open = "the object editor";
  std::string error;
  if (!grid_.Open(Configuration_Folder(), "Objektid", &error)) {
    Object_Table_Open = nullptr;
    if (services_.Prompts) services_.Prompts->Show_Message(error);
    return false;
  }
  return true;
}

bool TObjectEditorModel::FormHide(TParadoxTableModel::TRelease how) {
  if (!grid_.Release(how)) return false;
  Object_Table_Open = nullptr;
  return true;
}

void TObjectEditorModel::FormActivate() { services_.Program.Operator_Idle_Minutes = 0; }

bool TObjectEditorModel::Column_Visible(int column) const {
  if (column == Elcom_Column && !opc_ && !Objects_Have_Elcom_Column) return false;
  return grid_.Column_Shown(column);
}

bool TObjectEditorModel::Elcom_Export_Enabled() { return Objects_Have_Elcom_Column != 0; }

void TObjectEditorModel::Button1Click() {
  if (!grid_.Post()) return;
  services_.Program.Activate_Changes();
}

bool TObjectEditorModel::Copy_Object_Record() {
  const platform::ParadoxTable* t = grid_.Table();
  if (!t || grid_.rowCount() == 0) return false;
  if (grid_.State() != TParadoxTableModel::TState::Browse && !grid_.Post()) return false;
  if (grid_.rowCount() == 0) return false;
  const int row = grid_.Cursor();
  std::vector<std::pair<int, std::string>> values;
  for (const char* name : Similar_Record_Fields()) {
    const int field = t->Column(name);
    if (field < 0) continue;
    const platform::ParadoxFieldType type = t->Fields()[static_cast<size_t>(field)].type;
    if (type == platform::ParadoxFieldType::Alpha) {
      values.emplace_back(field, t->Text(row, field).value_or(""));
    } else if (type == platform::ParadoxFieldType::Short || type == platform::ParadoxFieldType::Long ||
               type == platform::ParadoxFieldType::Auto_Inc) {
      values.emplace_back(field, std::to_string(t->Integer(row, field).value_or(0)));
    } else if (platform::Is_Date_Time_Field(type)) {
      const auto v = t->Date_Time(row, field);
      if (v && *v != 0) values.emplace_back(field, grid_.Field_Text(field));
    } else if (platform::Is_Numeric_Field(type)) {
      const auto v = t->Number(row, field);
      if (v && *v != 0) values.emplace_back(field, grid_.Field_Text(field));
    }
  }
  if (!grid_.Insert()) return false;
  for (const auto& [field, text] : values) grid_.Set_Field(field, text);
  return true;
}

void TObjectEditorModel::Set_Opc_Layout(bool opc) {
  if (opc == opc_) return;
  opc_ = opc;
  grid_.Set_Columns(opc ? Opc_Columns() : Main_Columns());
}

void TObjectEditorModel::Browse_Opc_Items() {
  const platform::ParadoxTable* t = grid_.Table();
  if (!t || grid_.rowCount() == 0) return;
  const auto controller = platform::Parse_Int32(grid_.Field_Text(t->Column("AT_KONTR")));
  if (!controller) return;
  const TChannelRec* server = nullptr;
  for (int ch = 1; ch <= Max_Channels && !server; ++ch) {
    const TChannelRec& channel = Channels[static_cast<size_t>(ch)];
    if (channel.Protocol != TChannelProtocol::Opc) continue;
    for (int k = 1; k <= Max_Controllers && !server; ++k)
      if (channel.Controllers[static_cast<size_t>(k)].Number == *controller) server = &channel;
  }
  if (!server) return;
  platform::Opc_Item_Browser* browser = services_.Opc_Browser;
  std::string error;
  std::optional<std::vector<std::string>> chosen;
  bool ok = false;
  if (browser) {
    browser->Set_Server_Name(server->Comment.str());
    ok = browser->Activate(&error) && browser->Browse(chosen, &error);
    browser->Deactivate();
  }
  if (!ok) {
    if (services_.Prompts) services_.Prompts->Show_Message("Unable to connect OPC server");
    return;
  }
  if (chosen && !chosen->empty()) grid_.Set_Field(t->Column("NIMI"), chosen->front());
}

}  // namespace conc
