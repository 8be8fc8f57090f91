#pragma once
// The two handlers of an external console task: its output and its end.
// Objects that run such tasks (the file formats, the console-program
// runner) derive from TTaskEventsI, so that several of them can share one
// set of handlers (the tar.xz format hands its set to its 7-Zip runner).
// The handlers always run on the GUI thread: console threads reach them
// only through the synchronise-with-GUI call.

#include <functional>
#include <memory>
#include <string_view>

namespace setup {

// Kinds of text passed to OnOutput.
inline constexpr int TaskOutputText = 1;
inline constexpr int TaskOutputCommandLine = 2;

// The sender and owner are the objects the runner names (a thread, a
// runner, a link); the handlers only compare or pass them on.
struct TTaskEvents {
  std::function<void(const void* sender, std::string_view text, int exit_code)> OnExit;
  std::function<void(const void* sender, std::string_view text, const void* owner, int kind)> OnOutput;
};

class TTaskEventsI {
 public:
  TTaskEventsI() : OwnEvents(std::make_unique<TTaskEvents>()), Events(OwnEvents.get()) {}
  virtual ~TTaskEventsI() = default;
  TTaskEventsI(const TTaskEventsI&) = delete;
  TTaskEventsI& operator=(const TTaskEventsI&) = delete;

  // Makes `events` the active handlers; null makes the own ones active
  // again. Shared handlers are never freed here: their owner outlives the
  // sharing.
  void SetEvents(TTaskEvents* events) { Events = events != nullptr ? events : OwnEvents.get(); }

  const std::unique_ptr<TTaskEvents> OwnEvents;
  TTaskEvents* Events;
};

}  // namespace setup
