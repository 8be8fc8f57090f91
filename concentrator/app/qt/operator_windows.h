#pragma once
// The operator windows of the concentrator, made hidden at start-up (in
// the order IEC objects, device state, Sarvo objects, Sarvo events, upper
// channels) once the configuration is loaded, and shown from the main
// window's menu. Owns the models and their views.

#include <memory>

#include "concentrator/app/program_view.h"
#include "concentrator/app/qt/iec_objects_window.h"
#include "concentrator/app/qt/qt_user_prompts.h"
#include "concentrator/app/qt/sarvo_windows.h"
#include "concentrator/app/qt/state_windows.h"

namespace conc {

class TOperatorWindows {
 public:
  // `parent` owns the windows. The windows' dialogs lie over them, unless
  // `prompts` answers them instead (tests).
  TOperatorWindows(TConcentratorProgram& program, platform::Beeper* beeper, TIec104StartStopWindow* start_stop,
                   QWidget* parent, platform::User_Prompts* prompts = nullptr);
  ~TOperatorWindows();
  TOperatorWindows(const TOperatorWindows&) = delete;
  TOperatorWindows& operator=(const TOperatorWindows&) = delete;

  void Show(TOperatorWindow window);
  void Hide_Edit_Windows();

  TIecObjectsWindow& Iec_Objects() { return *iec_objects_; }
  TDeviceStateWindow& Device_State() { return *device_state_; }
  TSarvoObjectsWindow& Sarvo_Objects() { return *sarvo_objects_; }
  TSarvoEventsWindow& Sarvo_Events() { return *sarvo_events_; }
  TUpperChannelsWindow& Upper_Channels() { return *upper_channels_; }
  QWidget* Window(TOperatorWindow window);

 private:
  TWindowServices Services(platform::User_Prompts* prompts) const;

  TConcentratorProgram& program_;
  platform::Beeper* beeper_;
  char decimal_separator_;
  // Each window's dialogs lie over that window.
  std::unique_ptr<TQtUserPrompts> events_prompts_;
  // The models outlive the views that show them.
  std::shared_ptr<TIecObjectsModel> iec_model_;
  std::unique_ptr<TDeviceStateModel> device_model_;
  std::unique_ptr<TSarvoObjectsModel> sarvo_objects_model_;
  std::unique_ptr<TSarvoEventsModel> sarvo_events_model_;
  std::unique_ptr<TUpperChannelsModel> upper_model_;
  std::unique_ptr<TIecObjectsWindow> iec_objects_;
  std::unique_ptr<TDeviceStateWindow> device_state_;
  std::unique_ptr<TSarvoObjectsWindow> sarvo_objects_;
  std::unique_ptr<TSarvoEventsWindow> sarvo_events_;
  std::unique_ptr<TUpperChannelsWindow> upper_channels_;
};

}  // namespace conc
