/*
 * Runs the CSV exports and imports of the configuration tables. The public calls differ only in
 * the table and operation they hand to Run, which makes the editor release its table, holds the
 * object table if that is the one concerned, opens the table file and calls the matching routine.
 * The order matters: the editor has to post its record before the file is opened.
 */
#include "app/operator/table_exchange.h"

#include <optional>

#include "app/concentrator_program.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_table.h"
#include "concentrator/config/table_csv.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

// Objects would also land in the default, but Run calls this only for the other tables.
TChannelEditorModel::TGrid Grid_Of(TCsvTable table) {
  switch (table) {
    case TCsvTable::Channels: return TChannelEditorModel::Channels_Grid;
    case TCsvTable::Controllers: return TChannelEditorModel::Controllers_Grid;
    default: return TChannelEditorModel::Upper_Grid;
  }
}

std::vector<TGridTitle> Titles(const std::vector<TGridColumn>& columns) {
  std::vector<TGridTitle> titles;
  titles.reserve(columns.size());
  for (const TGridColumn& c : columns) titles.push_back({c.Field, c.Title});
  return titles;
}

}  // namespace

bool TTableExchange::Export_Csv(TCsvTable table, const std::filesystem::path& file) {
  return Run(table, TOperation::Export, file);
}

bool TTableExchange::Export_Elcom_Csv(const std::filesystem::path& file) {
  return Run(TCsvTable::Objects, TOperation::Elcom, file);
}

bool TTableExchange::Import_Csv(TCsvTable table, const std::filesystem::path& file) {
  return Run(table, TOperation::Import, file);
}

bool TTableExchange::Run(TCsvTable which, TOperation operation, const std::filesystem::path& file) {
  const bool objects = which == TCsvTable::Objects;
  // The editor posts what is being typed and lets its table go; a failure
  // there the person must see to first.
  const bool released = objects ? objects_.FormHide(TParadoxTableModel::TRelease::By_Operator)
                                : channels_.FormHide(TParadoxTableModel::TRelease::By_Operator);
  if (!released) return false;
  const std::vector<TGridColumn>& columns = objects ? objects_.Grid().Columns() : channels_.Grid(Grid_Of(which)).Columns();
  const char* name = objects ? "Objektid" : TChannelEditorModel::Table_Of(Grid_Of(which));

  // The object table stays ours until the exchange is over.
  struct TObjectHold {
    // The destructor ends the hold on every way out. While held is false it leaves
    // Object_Table_Open alone, so a hold set elsewhere is not cleared.
    bool held = false;
    ~TObjectHold() {
      if (held) Object_Table_Open = nullptr;
    }
  } hold;
  if (objects) {
    // The wait comes before the hold is set; if it fails, nothing has been marked and the person
    // is told why.
    if (!services_.Program.Await_Write_Back()) {
      if (services_.Prompts) services_.Prompts->Show_Message(Write_Back_Held_Message);
      return false;
    }
    // The text says which exchange has the table.
    Object_Table_Open = operation == TOperation::Import   ? "a CSV import of the objects"
                        : operation == TOperation::Elcom ? "an ELCOM CSV export of the objects"
                                                         : "a CSV export of the objects";
    hold.held = true;
  }

  std::string error;
  bool ok = false;
  // A failed opening leaves ok false and falls through to the common message below.
  if (auto table = platform::ParadoxTable::Open(Configuration_Folder(), name, &error)) {
    switch (operation) {
      case TOperation::Export:
        ok = Export_Table_Csv(*table, Titles(columns), file, services_.Decimal_Separator, &error);
        break;
      case TOperation::Elcom:
        ok = Export_Objects_Elcom_Csv(*table, Settings.elcom_device_id, file, services_.Decimal_Separator, &error);
        break;
      case TOperation::Import: ok = Import_Table_Csv(*table, Titles(columns), file, &error); break;
    }
  }
  // For objects the hold lasts until the function returns, so it is still in place while the
  // message is shown.
  if (!ok && services_.Prompts) services_.Prompts->Show_Message(error);
  return ok;
}

}  // namespace conc
