#pragma once
// What a routine that may refuse answers: accepted, or refused with the
// message a dialog shows or a file reader logs. A refused text or request
// leaves everything as it was, and nothing is refused silently; the type,
// not an empty string, says which it was.

#include <string>
#include <utility>

namespace platform {

struct TextOutcome {
  std::string Message;  // empty when accepted

  bool Ok() const { return Message.empty(); }
  explicit operator bool() const { return Ok(); }

  static TextOutcome Accepted() { return {}; }
  static TextOutcome Refused(std::string message) { return {std::move(message)}; }
};

}  // namespace platform
