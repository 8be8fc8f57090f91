#pragma once
// The UPS signal line: the UPS pulls the CTS line of a serial port when its
// battery is about to run out. The program supplies the line from RTS and
// reads CTS once a second.

#include <memory>
#include <optional>
#include <string>

#include "platform/serial_line.h"

namespace platform {

class UpsLine {
 public:
  virtual ~UpsLine() = default;
  // Opens the port and raises RTS; false when the port cannot be opened.
  virtual bool Open() = 0;
  virtual bool Is_Open() const = 0;
  // The CTS state; nullopt when the modem lines cannot be read.
  virtual std::optional<bool> Cts() = 0;
  virtual void Close() = 0;
};

// The CTS line of a serial port, opened through the serial layer; RTS is
// raised to supply the UPS contact.
class SerialUpsLine final : public UpsLine {
 public:
  explicit SerialUpsLine(std::string device_path) : path_(std::move(device_path)) {}
  bool Open() override;
  bool Is_Open() const override { return line_ != nullptr; }
  std::optional<bool> Cts() override;
  void Close() override { line_.reset(); }

 private:
  std::string path_;
  std::unique_ptr<Serial_Line> line_;
};

// A line whose CTS the test sets.
class FakeUpsLine final : public UpsLine {
 public:
  bool Open() override {
    open = can_open;
    return open;
  }
  bool Is_Open() const override { return open; }
  std::optional<bool> Cts() override {
    ++reads;
    return cts;
  }
  void Close() override { open = false; }

  bool can_open = true;
  bool open = false;
  bool cts = false;
  int reads = 0;
};

}  // namespace platform
