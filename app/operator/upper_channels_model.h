#pragma once
// The upper channel window ("Ülemised kanalid"): one row per in-use upper
// channel with its port, comment and state. Its timer runs only while the
// window is shown. GUI thread only.

#include <QString>
#include <cstdint>
#include <vector>

#include "app/operator/grid_model.h"
#include "app/operator/window_services.h"

namespace conc {

class TUpperChannelsModel final : public TGridModel {
 public:
  enum Column : int { Col_Channel, Col_Port, Col_Comment, Col_State, Column_Count };
  static const int Column_Widths[Column_Count];

  explicit TUpperChannelsModel(TWindowServices services, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;

  // Timer1 (1 s, while shown): the rebuild check, then the states.
  void Timer1Timer();
  void FormActivate();
  void Rebuild_Check();
  void Init_DP_status_grid();
  void Update_DP_status_values();

  QString Cell_Text(int row, int column) const override;

 private:
  struct Row {
    int Upper_Channel = 0;  // 1..20
    uint8_t Number = 0;
    uint16_t Port = 0;
    QString Comment;
    QString State = QStringLiteral(" ");
  };

  TWindowServices services_;
  std::vector<Row> rows_;
};

}  // namespace conc
