/*
 * Takes the object table over for editing and gives it back. FormShow waits for the write-back,
 * claims Object_Table_Open and opens the grid; FormHide releases the grid and then drops the
 * claim, so the claim covers the whole time the table is open. In between, copying a record and
 * browsing OPC items read the current record and set field texts in the grid without posting them.
 * Button1Click posts first and then activates the changes.
 */
#include "app/operator/object_editor_model.h"

#include <cmath>

#include "app/concentrator_program.h"
#include "concentrator/config/table_columns.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_table.h"
#include "concentrator/image/process_image.h"
#include "platform/number_text.h"

namespace conc {

std::vector<TGridColumn> TObjectEditorModel::Main_Columns() {
  return Grid_Columns(table_fields::Objektid, &TTableField::Grid);
}

std::vector<TGridColumn> TObjectEditorModel::Opc_Columns() {
  return Grid_Columns(table_fields::Objektid, &TTableField::Opc_Grid);
}

const std::vector<const char*>& TObjectEditorModel::Similar_Record_Fields() {
  static const std::vector<const char*> fields = [] {
    std::vector<const char*> copied;
    // The description's names are string literals, whole to their end.
    for (const TTableField& f : table_fields::Objektid)
      if (f.Similar) copied.push_back(f.Column.data());
    return copied;
  }();
  return fields;
}

TObjectEditorModel::TObjectEditorModel(TWindowServices services)
    : services_(services), grid_(services, Main_Columns()) {}

bool TObjectEditorModel::FormShow() {
  if (grid_.Is_Open()) return true;
  // A write-back that runs must end before its file is taken over, and none
  // may start while the editor holds the table.
  if (!services_.Program.Await_Write_Back()) {
    if (services_.Prompts) services_.Prompts->Show_Message(Write_Back_Held_Message);
    return false;
  }
  // Claimed before the file is opened, so there is no moment when the grid holds the table
  // unclaimed; a failed open drops the claim again.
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
  // A refused release keeps the claim, because the grid still has the table.
  if (!grid_.Release(how)) return false;
  Object_Table_Open = nullptr;
  return true;
}

void TObjectEditorModel::FormActivate() { services_.Program.Operator_Idle_Minutes = 0; }

bool TObjectEditorModel::Column_Visible(int column) const {
  // Elcom_Column is a position in the main layout, so the test is skipped while the OPC layout
  // gives that position its own meaning.
  if (column == Elcom_Column && !opc_ && !Objects_Have_Elcom_Column) return false;
  return grid_.Column_Shown(column);
}

bool TObjectEditorModel::Elcom_Export_Enabled() { return Objects_Have_Elcom_Column != 0; }

void TObjectEditorModel::Button1Click() {
  // A record that cannot be posted stops here, and nothing is activated.
  if (!grid_.Post()) return;
  services_.Program.Activate_Changes();
}

bool TObjectEditorModel::Copy_Object_Record() {
  const platform::ParadoxTable* t = grid_.Table();
  if (!t || grid_.rowCount() == 0) return false;
  // A pending edit or insert is posted first, so the copy is taken from the table's record; the
  // row count is then tested again before Cursor is used as a row.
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
      // A null integer is copied as "0", whereas the date and other numeric branches below leave
      // out null and zero values.
      values.emplace_back(field, std::to_string(t->Integer(row, field).value_or(0)));
    } else if (platform::Is_Date_Time_Field(type)) {
      const auto v = t->Date_Time(row, field);
      if (v && *v != 0) values.emplace_back(field, grid_.Field_Text(field));
    } else if (platform::Is_Numeric_Field(type)) {
      const auto v = t->Number(row, field);
      if (v && *v != 0) values.emplace_back(field, grid_.Field_Text(field));
    }
  }
  // The texts were gathered beforehand because the fields set from here on belong to the new
  // record.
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
    // Both loops end at the first match: if OPC channels 2 and 5 both list controller 7, channel 2
    // is used.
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
    // Browse runs only after a successful Activate, while Deactivate follows either outcome.
    // Without a browser, ok stays false and the same message appears.
    ok = browser->Activate(&error) && browser->Browse(chosen, &error);
    browser->Deactivate();
  }
  if (!ok) {
    if (services_.Prompts) services_.Prompts->Show_Message("Unable to connect OPC server");
    return;
  }
  // Closing the browser without a choice is no error: NIMI just keeps its text.
  if (chosen && !chosen->empty()) grid_.Set_Field(t->Column("NIMI"), chosen->front());
}

}  // namespace conc
