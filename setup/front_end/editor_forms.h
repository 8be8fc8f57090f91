#pragma once
// What the configurator's side editors share: how a modal dialog's model
// is shown and closed, and the register of the windows the getters made
// (the debug window lists it).
//
// GUI thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

enum class TModalResult { None, OK, Cancel };

// A dialog model shown modally through its RunModal hook: the Qt program
// installs a hook that runs the view until a button closes it, tests
// install one that clicks the model. No hook, or a hook that closes
// nothing, gives Cancel.
template <class Form>
class TModalForm {
 public:
  // The view's runner for every instance of the form (the Qt program
  // installs it once); an instance's own RunModal goes first.
  static inline std::function<void(Form&)> DefaultRunModal;
  std::function<void(Form&)> RunModal;
  TModalResult ModalResult = TModalResult::None;
  bool Showing = false;

  // True when closed with OK.
  bool ShowModal() {
    ModalResult = TModalResult::None;
    Showing = true;
    if (RunModal)
      RunModal(static_cast<Form&>(*this));
    else if (DefaultRunModal)
      DefaultRunModal(static_cast<Form&>(*this));
    Showing = false;
    if (ModalResult == TModalResult::None) ModalResult = TModalResult::Cancel;
    return ModalResult == TModalResult::OK;
  }
  void Close(TModalResult result) { ModalResult = result; }
};

// One window a getter made: its object name, class name and the size of
// its model in bytes.
struct TRegisteredWindow {
  std::string Name;
  std::string ClassName;
  size_t Size = 0;
};

// The getters register what they make; ReleaseEditorWindow takes it out.
void RegisterEditorWindow(std::string_view name, std::string_view class_name, size_t size);
void ReleaseEditorWindow(std::string_view name);
std::vector<TRegisteredWindow> RegisteredEditorWindows();

}  // namespace setup
