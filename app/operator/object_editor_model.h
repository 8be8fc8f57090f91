#pragma once
// The object editor ("IEC objektide seaded"): the object table Objektid in
// a grid, edited in place; the running image changes only when the person
// puts the changes into effect ("Muutused käiku !"). Besides plain editing
// it copies the current record into a new one (the similar record, F9),
// shows a second column layout for OPC objects, and fills an object's name
// from the item browser of its OPC server (F12).
//
// The editor owns the table while it is shown: Object_Table_Open keeps the
// object write-back and the change-counter reset away from it, and hiding
// posts the record being edited, saves and lets the table go.
//
// GUI thread only.

#include <memory>
#include <vector>

#include "app/operator/paradox_table_model.h"
#include "app/operator/window_services.h"
#include "concentrator/config/table_columns.h"

namespace conc {

class TObjectEditorModel {
 public:
  // The grids' columns, as the object table's description places them;
  // the main grid's column of ELCOM_USE ("To ELCOM") is shown only while
  // the object table has that column.
  static std::vector<TGridColumn> Main_Columns();
  static std::vector<TGridColumn> Opc_Columns();
  static constexpr int Elcom_Column = Grid_Column(table_fields::Objektid, &TTableField::Grid, "ELCOM_USE");
  // The fields the similar record copies, by name in the table's declared
  // order, as the description marks them: positions 0..33 (MOOTMISE_ID ..
  // YT_KONTR_5) and 50 (103_INF_NR).
  static const std::vector<const char*>& Similar_Record_Fields();

  explicit TObjectEditorModel(TWindowServices services);

  TParadoxTableModel& Grid() { return grid_; }

  // FormShow: the table is taken over from the configuration folder; false
  // (with a message) when it cannot be read.
  bool FormShow();
  // FormHide: the record being edited is posted and the table let go;
  // false when the person must first see to a failure (By_Operator).
  bool FormHide(TParadoxTableModel::TRelease how);
  bool Shown() const { return grid_.Is_Open(); }
  void FormActivate();

  bool Column_Visible(int column) const;
  // The main menu's "Objects to ELCOM CSV" is enabled with the column.
  static bool Elcom_Export_Enabled();

  // "Muutused käiku !": the record being edited is posted, then the changes
  // are put into effect (which hides the editors).
  void Button1Click();
  // "+ Sarnane kirje  F9" and "Similar rec.": a new record with the values
  // of the current one (its id too, to be changed before it is posted);
  // zero numbers and dates stay empty.
  bool Copy_Object_Record();
  // "Post" (F6): posts a record being edited, never one being inserted.
  bool Post() { return grid_.Post_If_Editing(); }
  // The "OPC" box: the OPC column layout in place of the main one.
  void Set_Opc_Layout(bool opc);
  bool Opc_Layout() const { return opc_; }
  // "Browse OPC items" (F12): the item browser of the first OPC channel's
  // controller with the record's AT_KONTR; the first chosen item id goes
  // into NIMI, not posted.
  void Browse_Opc_Items();

 private:
  TWindowServices services_;
  TParadoxTableModel grid_;
  bool opc_ = false;
};

}  // namespace conc
