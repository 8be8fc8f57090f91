#pragma once
// The IEC objects window ("IEC kanalite objektid"): one row per object of
// the image, row r for the object whose Index (its Objektid row) is r,
// with its ids and addresses, its name, the type, value, quality and time
// tag of its last change and its change count, and beside them the column
// where the operator marks change counts for reset with "0".
//
// The rows are built only when a rebuild is pending and every thread runs,
// then refreshed once a second from the objects' Changed flags while the
// window is shown. The image is read under Image_Mutex in short chunks, so
// that a channel thread storing a value never waits long for the window;
// the cells are texts made only when the view asks for them, so a table of
// a hundred thousand objects costs the view only the rows on the screen.
//
// GUI thread only.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/operator/grid_model.h"
#include "app/operator/window_services.h"
#include "concentrator/image/process_image.h"

namespace conc {

class TIecObjectsModel final : public TGridModel {
 public:
  enum Column : int {
    Col_Id,
    Col_Type,
    Col_Source_Controller,
    Col_Source_Address,
    Col_Upper_Controller,
    Col_Upper_Address,
    Col_Name,
    Col_Iec_Type,
    Col_Value,
    Col_Quality,
    Col_Time,
    Col_Changes,
    Col_Reset,  // "Muutuste nullimine", editable
    Column_Count
  };
  // The design widths of the columns, in pixels.
  static const int Column_Widths[Column_Count];

  explicit TIecObjectsModel(TWindowServices services, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // ---- the window's life
  // Hidden (closed, or by the program's Hide_Edit_Windows), the window
  // takes the control window with it.
  void Set_Visible(bool visible);
  bool Visible() const { return visible_; }
  // Timer1 (1 s): the rebuild check; while shown, the labels and the refresh.
  void Timer1Timer();
  // The window became the active one.
  void FormActivate();
  // Rebuilds when Iec_Objects_Refill is set and every thread runs.
  void Rebuild_Check();
  // The rows from the image (the fill), and the values of changed objects.
  void Fill();
  void Refresh();
  const QString& Date_Label() const { return date_label_; }
  const QString& Time_Label() const { return time_label_; }

  // ---- commands
  // "Control op." (Ctrl+F12) for a row (0-based): the control window for
  // an indication or command object of that row; nothing for other types.
  void Control_op_at_row(int row);
  // A cell was selected, or the window closed: the control window goes.
  void Hide_Control_Window();
  // "Muutuste nullimine": "0" in every reset cell, and the object editor
  // is hidden.
  void Mark_All_For_Reset();
  // "Launch changes" (Ctrl+F9).
  void Launch_Changes();
  // The main cycle's change-count reset: while the window is shown, the
  // objects of the rows holding exactly "0" get count 0 and the present
  // time, in the image, in Objektid and in their rows.
  void Zero_Change_Counters();

  QString Cell_Text(int row, int column) const override;

 private:
  struct Row {
    // Filled from the object at the rebuild.
    int32_t Id = 0;
    int32_t Source_Address = 0;
    int32_t Upper_Address = 0;
    int16_t Source_Controller = 0;
    int16_t Upper_Controller = 0;
    TObjectType Type = TObjectType::None;
    bool Ai_Clr = false;
    // The row no longer belongs to the object that claims it.
    bool Error = false;
    bool Has_Value = false;
    bool Reset_Edited = false;  // the reset cell holds Reset_Text, not the date
    uint8_t Value_Type = 0;
    uint16_t Quality = 0;
    TTimeTag Time;
    double Value = 0;
    int32_t Change_Count = 0;
    double Zero_Time = 0;
    QString Name;  // with the inversion mark in front
    QString Reset_Text;
  };
  // The fields of a changed object, copied under the lock.
  struct Changed_Object {
    int32_t Position = 0;
    uint8_t Value_Type = 0;
    uint16_t Quality = 0;
    TTimeTag Time;
    double Value = 0;
    int32_t Change_Count = 0;
  };
  bool Marked(const Row& row) const { return row.Reset_Edited && row.Reset_Text == QStringLiteral("0"); }
  bool Row_Belongs_To(const Row& row, const TObjectRec& object) const;

  TWindowServices services_;
  bool visible_ = false;
  std::vector<Row> rows_;
  std::vector<Changed_Object> changed_;  // kept between refreshes: no allocation per tick
  int marked_ = 0;                       // rows whose reset cell holds "0"
  QString date_label_ = QStringLiteral("00.00.0000");
  QString time_label_ = QStringLiteral("00:00:00");
};

// The program's main cycle resets change counts through the model while
// the model lives; a program that outlives its windows resets none.
void Connect_Change_Counter_Reset(TConcentratorProgram& program, std::weak_ptr<TIecObjectsModel> model);

}  // namespace conc
