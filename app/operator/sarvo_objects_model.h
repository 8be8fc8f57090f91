#pragma once
// The Sarvo objects window ("Sarvo kanalite objektid"): one row per binary
// byte, analog value, integrated total and CE value of every Sarvo
// controller named in Kontr, in table order, with its value from the Sarvo
// image, refreshed once a second while the window is shown.
//
// The rows come from a read-only copy of Kontr that the window loads
// itself, so a table open in an editor is never touched. A row whose Sarvo
// address or point lies outside the Sarvo image is listed with "?" and
// nothing outside the image is read. GUI thread only; the Sarvo image is
// read under Sarvo_Mutex in short chunks.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "app/operator/grid_model.h"
#include "app/operator/window_services.h"
#include "concentrator/image/process_image.h"

namespace conc {

class TSarvoObjectsModel final : public TGridModel {
 public:
  enum Column : int { Col_Controller, Col_Link_Addr, Col_Retr_Addr, Col_Kind, Col_Point, Col_Value, Column_Count };
  static const int Column_Widths[Column_Count];
  // "BI", "BI." (an inverted byte of RTU types 80 and above), "AI", "II", "CE".
  enum class Kind : uint8_t { BI, BI_Inverted, AI, II, CE };

  explicit TSarvoObjectsModel(TWindowServices services, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;

  void Set_Visible(bool visible) { visible_ = visible; }
  bool Visible() const { return visible_; }
  // Timer1 (1 s, shown or not): the refill test; while shown, the labels
  // and the values.
  void Timer1Timer();
  void FormActivate();
  void Refill_Check();
  void init_object_grid();
  void update_object_values();
  const QString& Date_Label() const { return date_label_; }
  const QString& Time_Label() const { return time_label_; }

  QString Cell_Text(int row, int column) const override;

 private:
  struct Row {
    int32_t Link_Addr = 0;
    int32_t Retr_Addr = 0;
    int32_t Point = 0;
    int16_t Controller = 0;
    Kind Point_Kind = Kind::BI;
    bool Outside = false;  // no such place in the Sarvo image
    bool Has_Value = false;
    uint32_t Value = 0;
  };
  void Append_Rows(const TControllerRec& controller, Kind kind, int count);

  TWindowServices services_;
  bool visible_ = false;
  std::vector<Row> rows_;
  int outside_rows_ = 0;  // of the last rebuild
  std::string first_outside_;
  QString date_label_;
  QString time_label_;
};

}  // namespace conc
