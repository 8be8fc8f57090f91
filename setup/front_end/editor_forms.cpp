/*
 * Keeps one process-wide list of editor windows by name; registering a name first drops its
 * earlier entry, so a name stands in it at most once, and readers get a copy.
 */
#include "setup/front_end/editor_forms.h"

#include <algorithm>

namespace setup {

namespace {
std::vector<TRegisteredWindow>& Windows() {
  static std::vector<TRegisteredWindow> windows;
  return windows;
}
}  // namespace

void RegisterEditorWindow(std::string_view name, std::string_view class_name, size_t size) {
  ReleaseEditorWindow(name);
  Windows().push_back({std::string(name), std::string(class_name), size});
}

void ReleaseEditorWindow(std::string_view name) {
  std::erase_if(Windows(), [&](const TRegisteredWindow& w) { return w.Name == name; });
}

std::vector<TRegisteredWindow> RegisteredEditorWindows() { return Windows(); }

}  // namespace setup
