/*
 * Creates the models and windows in pairs, each window built on a model that already exists, and
 * finds a window by its enumerator for showing or hiding. Every model gets its own TWindowServices
 * record, filled from the program, beeper and decimal separator held here. These must therefore be
 * settled before the first call of Services.
 */
#include "concentrator/app/qt/operator_windows.h"

#include <QLocale>

#include "concentrator/app/concentrator_program.h"

namespace conc {

TOperatorWindows::TOperatorWindows(TConcentratorProgram& program, platform::Beeper* beeper,
                                   TIec104StartStopWindow* start_stop, QWidget* parent,
                                   platform::User_Prompts* prompts)
    : program_(program),
      beeper_(beeper),
      decimal_separator_(QLocale().decimalPoint().at(0).toLatin1()),
      events_prompts_(std::make_unique<TQtUserPrompts>(nullptr)) {
  // toLatin1 gives 0 for a separator outside Latin-1, and the point then stands in for it.
  if (decimal_separator_ == 0) decimal_separator_ = '.';
  iec_model_ = std::make_shared<TIecObjectsModel>(Services(nullptr));
  iec_objects_ = std::make_unique<TIecObjectsWindow>(*iec_model_, parent);
  device_model_ = std::make_unique<TDeviceStateModel>(Services(nullptr));
  device_state_ = std::make_unique<TDeviceStateWindow>(*device_model_, start_stop, parent);
  sarvo_objects_model_ = std::make_unique<TSarvoObjectsModel>(Services(nullptr));
  sarvo_objects_ = std::make_unique<TSarvoObjectsWindow>(*sarvo_objects_model_, parent);
  // Only this model gets prompts. It needs them before its window exists, so events_prompts_
  // starts without a parent and receives the window two lines below.
  sarvo_events_model_ = std::make_unique<TSarvoEventsModel>(Services(prompts ? prompts : events_prompts_.get()));
  sarvo_events_ = std::make_unique<TSarvoEventsWindow>(*sarvo_events_model_, parent);
  events_prompts_->Set_Parent(sarvo_events_.get());
  upper_model_ = std::make_unique<TUpperChannelsModel>(Services(nullptr));
  upper_channels_ = std::make_unique<TUpperChannelsWindow>(*upper_model_, parent);
  Connect_Change_Counter_Reset(program_, iec_model_);
}

// Must run while the parent widget still lives: a parent deletes its child windows, and the
// unique_ptrs would then delete them a second time.
TOperatorWindows::~TOperatorWindows() = default;

TWindowServices TOperatorWindows::Services(platform::User_Prompts* prompts) const {
  TWindowServices s{program_};
  s.Beeper = beeper_;
  s.Prompts = prompts;
  s.Decimal_Separator = decimal_separator_;
  return s;
}

QWidget* TOperatorWindows::Window(TOperatorWindow window) {
  switch (window) {
    case TOperatorWindow::Iec_Objects: return iec_objects_.get();
    case TOperatorWindow::Device_State: return device_state_.get();
    case TOperatorWindow::Sarvo_Objects: return sarvo_objects_.get();
    case TOperatorWindow::Sarvo_Events: return sarvo_events_.get();
    case TOperatorWindow::Upper_Channels: return upper_channels_.get();
  }
  // Reached only for a value outside the five cases. Show uses the result without a null check, so
  // a new enumerator needs its case above.
  return nullptr;
}

// Raising and activating also bring forward a window that is already open behind others.
void TOperatorWindows::Show(TOperatorWindow window) {
  QWidget* w = Window(window);
  w->show();
  w->raise();
  w->activateWindow();
}

// Hiding sends no close event, so the windows are not asked whether they may close. Device state
// and upper channels stay as they are.
void TOperatorWindows::Hide_Edit_Windows() {
  for (TOperatorWindow w : {TOperatorWindow::Iec_Objects, TOperatorWindow::Sarvo_Objects, TOperatorWindow::Sarvo_Events})
    Window(w)->hide();
}

}  // namespace conc
