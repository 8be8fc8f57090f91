#pragma once
// The Sarvo events window ("SARVO sündmused"): one day's events file (the
// 14-byte records of the day event files) as a table of controller,
// address, sequence number, date, time, event text and the object the
// event concerns, in file order or grouped by address, with an export to
// a CSV file named after the day.
//
// The window keeps no events file open: it remembers the chosen file's
// name and reads it whole at every load, so the hourly rotation of the
// events file never finds it in the way. GUI thread only.

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/operator/grid_model.h"
#include "app/operator/window_services.h"
#include "concentrator/image/process_image.h"

namespace conc {

// The text of an event code; `kind` picks the object family the event
// concerns (20 indications, 30 commands, 0 none) and `point` its source
// address. Variant 7 is the second code table.
struct TSarvoEventText {
  std::string Text;
  int Kind = 0;
  int Point = 0;
  friend bool operator==(const TSarvoEventText&, const TSarvoEventText&) = default;
};
TSarvoEventText Sarvo_Event_Text(uint8_t code, uint8_t variant);

// The controller reported under a Sarvo address and the name of its object
// of the event's family and point. Built per load from the configuration;
// the object search keeps the first-match order of a scan of Objects.
class TEventObjectFinder {
 public:
  TEventObjectFinder();
  struct Result {
    int16_t Controller = 0;
    std::string Name;
  };
  Result Find_Event_Object(uint16_t address, int kind, int point) const;

 private:
  // The controller numbers with each retransmission address, in channel
  // and slot order.
  std::unordered_map<int32_t, std::vector<int16_t>> controllers_;
  mutable std::vector<int32_t> scratch_;
};

// When the window's activation offers the open dialog: when the window is
// shown or brought to the front from another window, but not when it gets
// the focus back from its own dialog (that would offer the dialog again
// and again).
class TOwnDialogGuard {
 public:
  bool Offer_On_Activation();
  void Dialog_Opened() { running_ = true; }
  // `window_active`: the window already has the focus back.
  void Dialog_Closed(bool window_active) {
    running_ = false;
    returning_ = !window_active;
  }

 private:
  bool running_ = false;
  bool returning_ = false;
};

class TSarvoEventsModel final : public TGridModel {
 public:
  enum Column : int { Col_Controller, Col_Address, Col_Sequence, Col_Date, Col_Time, Col_Event, Col_Object, Column_Count };
  static const int Column_Widths[Column_Count];

  // The open dialog's folder becomes data_path here, at the creation.
  explicit TSarvoEventsModel(TWindowServices services, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;

  void Set_Visible(bool visible) { visible_ = visible; }
  bool Visible() const { return visible_; }
  // Tells whether the window has the focus (the view's), for the dialog guard.
  void Set_Window_Active_Query(std::function<bool()> active) { window_active_ = std::move(active); }

  // The window was activated: unless it is the return from its own
  // dialog (Activation_Offers_Dialog), FormActivate closes the events
  // file, starts the idle minutes again and offers today's events file in
  // the open dialog.
  void Window_Activated() {
    if (Activation_Offers_Dialog()) FormActivate();
  }
  bool Activation_Offers_Dialog() { return guard_.Offer_On_Activation(); }
  void FormActivate();
  // "BitBtn1": the open dialog, while the window is shown.
  void Open_Clicked();
  // "Sort" (hidden): grouped by address, then file order, in turn.
  void Sort_Clicked();
  // "BitBtn2": the export into evn_YYYYMMDD.csv, while the window is shown.
  void Export_Clicked();
  // Closing or hiding the window closes the events file.
  void Form_Hide() { file_open_ = false; }

  // Order 1 groups the records by address (each group in file order),
  // any other order keeps the file order. `events`: bind the window to
  // this file first (reassign); `csv`: write the export while loading.
  // The grid keeps what it showed when the file cannot be read or holds
  // no whole record. False when the events file could not be read or the
  // export could not be written (a message names the file).
  bool Load_Event_File(const std::optional<std::filesystem::path>& events, const std::optional<std::filesystem::path>& csv,
                       int order);

  bool File_Open() const { return file_open_; }
  int Order() const { return order_; }
  const QString& Sort_Caption() const { return sort_caption_; }
  // The row to bring into view after a load, -1 for none.
  int Current_Row() const { return current_row_; }
  const std::filesystem::path& Bound_File() const { return bound_; }

  QString Cell_Text(int row, int column) const override { return QString::fromStdString(Cell_Utf8(row, column)); }
  std::string Cell_Utf8(int row, int column) const;

 private:
  struct Row {
    TSarvoEventLogEntry Entry;
    int16_t Controller = 0;
    std::string Object;
  };
  std::optional<std::filesystem::path> Run_Dialog(bool save);
  // Loads a file chosen in the open dialog, grouped by address.
  void Open_Chosen(const std::filesystem::path& file);

  TWindowServices services_;
  std::filesystem::path open_folder_;
  bool visible_ = false;
  bool file_open_ = false;
  int order_ = 0;
  int current_row_ = -1;
  std::filesystem::path bound_;
  std::vector<Row> rows_;
  QString sort_caption_ = QStringLiteral("Sort");
  TOwnDialogGuard guard_;
  std::function<bool()> window_active_;
};

}  // namespace conc
