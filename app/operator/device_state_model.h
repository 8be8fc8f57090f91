#pragma once
// The device state window ("Alumise taseme seadmete seisukord"): one row
// per in-use controller of an in-use or dial-up channel, in channel and
// slot order, with its error count and state, and the column where the
// operator resets error counters with "0".
//
// Its refresh (every 2 s, shown or not) is supervision as much as display:
// a controller that fails blocks the Sarvo addresses it is reported
// through (Sarvo_Address_Blocked, which the Sarvo slave obeys) and sounds
// the beep, one that recovers unblocks them, and the main window's
// connection alarm is shown while any has failed.
//
// GUI thread only; the controller states and counters are the channel
// threads' Shared fields.

#include <QString>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/operator/grid_model.h"
#include "app/operator/window_services.h"
#include "concentrator/image/process_image.h"

namespace conc {

class TDeviceStateModel final : public TGridModel {
 public:
  enum Column : int {
    Col_Channel,
    Col_Controller,
    Col_Port,
    Col_Link_Addr,
    Col_Comment,
    Col_Errors,
    Col_State,
    Col_Reset,  // "Vigade nullimine", editable
    Column_Count
  };
  static const int Column_Widths[Column_Count];
  // The failure beep.
  static constexpr int Beep_Hz = 600;
  static constexpr int Beep_Ms = 500;

  // Builds the rows at once, as the window does at its creation.
  explicit TDeviceStateModel(TWindowServices services, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void Set_Visible(bool visible) { visible_ = visible; }
  bool Visible() const { return visible_; }
  // Timer1 (2 s, shown or not): the rebuild check, then the refresh.
  void Timer1Timer();
  void FormActivate();
  void Rebuild_Check();
  void init_status_grid();
  void update_status_values();

  // "Heli maha !": the beep stops until a controller newly fails.
  void Silence();
  // "Vigade nullimine": "0" in every reset cell; the next refresh (while
  // shown) resets those counters.
  void Mark_All_For_Reset();

  QString Cell_Text(int row, int column) const override;
  // Raised by a recovery that unblocked addresses through the objects'
  // YT_KONTR_1: failed controllers block theirs again.
  bool Sarvo_Failure_Rereport() const { return rereport_; }

 private:
  struct Row {
    int16_t Controller = 0;
    int32_t Link_Addr = 0;
    uint16_t Port = 0;
    uint8_t Channel = 0;
    // 255 after a rebuild, 1 while the controller has failed, 0 while OK.
    uint8_t Row_State = 255;
    bool Reset_Edited = false;
    double Reset_Time = 0;
    QString Comment;
    QString Errors = QStringLiteral(" ");
    QString State = QStringLiteral(" ");
    QString Reset_Text;
  };
  // True when the recovery went through the objects' addresses.
  bool Recover(const TControllerRec& controller);
  void Fail(const TChannelRec& channel, const TControllerRec& controller);
  // YT_KONTR_1 of every object of the controller (-1 for one that names
  // no Sarvo address), in object order.
  const std::vector<int32_t>& Object_Addresses(const TControllerRec& controller);

  TWindowServices services_;
  bool visible_ = false;
  bool rereport_ = false;
  std::vector<Row> rows_;
  // The objects' addresses per controller number, gathered by one pass
  // over the objects the first time a walk needs them (a rebuild may
  // recover every controller at once), and dropped after the walk.
  std::optional<std::unordered_map<int16_t, std::vector<int32_t>>> object_addresses_;
};

}  // namespace conc
