#pragma once
// The base of a configuration: the product settings in force. It owns one
// TProductConfSettings and can make another one active without copying it
// (the settings of a loaded file or of the connected device), and it gives
// the generation that selects how objects and general settings encode
// their port sets: 5 for the older QB2/Lyv family, 6 for every other model.
//
// It is the configuration as its parts see it: objects, general settings,
// ports and devices keep their owner as a TGWSetupCData, and what they ask
// of the lists and files the configuration root keeps (TGWSetupBaseData,
// setup_base_data.h, which holds them) goes through the hooks below.
//
// Other pieces of the setup name the active settings `Settings`.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "setup/model/product_settings.h"

namespace setup {

class Device;
class Port;
class TCountClass;
struct XmlFileFilter;

// The modem chat file of the device's Linux configuration, which the
// ports of a QBK model read and write instead of their own text.
class TModemChatFile {
 public:
  virtual ~TModemChatFile() = default;
  virtual std::string GetText() const = 0;
  virtual void SetText(std::string_view text) = 0;
};

class TGWSetupCData {
 public:
  // Own settings, active.
  TGWSetupCData();
  virtual ~TGWSetupCData();
  TGWSetupCData(const TGWSetupCData&) = delete;
  TGWSetupCData& operator=(const TGWSetupCData&) = delete;

  // Makes borrowed settings active; null makes the own settings active
  // again. The borrowed settings must outlive their use here.
  void SetProductSettings(TProductConfSettings* settings);
  TProductConfSettings& ProductSettings() const { return *product_settings_; }
  TProductConfSettings& OwnSettings() const { return *own_settings_; }

  // The active model type; a type above 8 reads as 0.
  uint8_t GetModelType() const;
  // 5 when the active model type is 0, else 6 (also for None and Unknown).
  int GetGeneration() const;

  // The counter of upper object addresses the objects of this
  // configuration register in; the configuration root keeps it. Null here.
  virtual TCountClass* GetAddrCounter() { return nullptr; }

  // The port and the device at a position of the configuration's lists,
  // as the root answers them (setup_base_data.h). Null here.
  virtual Port* GetPort(int /*i*/) const { return nullptr; }
  virtual Device* GetDevice(int /*i*/) const { return nullptr; }
  // The SCL source of a device that names none of its own; null without
  // one, and here.
  virtual XmlFileFilter* DefaultXmlFilter() { return nullptr; }
  // The device's modem chat file; none until the configuration has a Linux
  // configuration, and none here.
  virtual TModemChatFile* ModemChatFile() { return nullptr; }
  // A port's time-tag kind changed: every object of every device on that
  // port of the lists takes it. Nothing here.
  virtual void SetPortObjectsTimeTag(const Port& /*port*/, uint8_t /*type*/) {}

  // The clock the configuration's files take their time stamps from (line
  // 1 of the CSV, the device XML's date, zup.conf.txt, the archive's
  // entries): the program's, unless the window that edits it gives its
  // own. One stamp per save, so a configuration saved twice on one clock
  // gives the same bytes. Not owned; null: the program's again.
  void SetStampClock(const platform::Clock* clock) { stamp_clock_ = clock; }
  const platform::Clock& StampClock() const {
    return stamp_clock_ != nullptr ? *stamp_clock_ : platform::Current_Clock();
  }

 private:
  const platform::Clock* stamp_clock_ = nullptr;
  std::unique_ptr<TProductConfSettings> own_settings_;
  TProductConfSettings* product_settings_;
};

}  // namespace setup
