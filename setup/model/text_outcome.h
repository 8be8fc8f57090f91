#pragma once
// What a setter that may refuse its text answers. A refused text leaves the
// value as it was and carries the message a dialog shows or a file reader
// logs, so nothing is refused silently.

#include <string>
#include <utility>

namespace setup {

struct TextOutcome {
  std::string Message;  // empty when the text was taken

  bool Ok() const { return Message.empty(); }
  explicit operator bool() const { return Ok(); }

  static TextOutcome Accepted() { return {}; }
  static TextOutcome Refused(std::string message) { return {std::move(message)}; }
};

}  // namespace setup
