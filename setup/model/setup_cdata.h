#pragma once
// The base of a configuration: the product settings in force. It owns one
// TProductConfSettings and can make another one active without copying it
// (the settings of a loaded file or of the connected device), and it gives
// the generation that selects how objects and general settings encode
// their port sets: 5 for the older QB2/Lyv family, 6 for every other model.
//
// Other pieces of the setup name the active settings `Settings`.

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "setup/model/product_settings.h"

namespace setup {

class TCountClass;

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
