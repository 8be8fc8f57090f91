#pragma once
// The base of every setup file format that reads or writes a whole
// configuration (setup CSV, binary image, tar.xz archive): four hooks and
// four shared callbacks around each load and save, the progress by which
// callers learn whether an operation completed, the model read from the
// last file, the process's RW work folder, and the built-in GPRS modem and
// I/O module of the QBK models, which the configuration keeps outside its
// lists but files carry as an ordinary port with its device.
//
// A whole load or save is: Begin (hook, then callback), Progress.Start, the
// work, Progress.Finish only when the work completed, End (hook, then
// callback) on every exit. No exception leaves an operation: it is caught
// and logged at the format's edge, the result is failure and the progress
// stays running, which is how the after-callbacks tell that it failed.
//
// It lives here, beside the configuration that owns its formats, because
// the model must not depend on the format libraries built on it.
// GUI thread only.
//
// The record fields are named OwnFileEvents and FileEvents: TTaskEventsI
// already has OwnEvents and Events (the console task handlers).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "setup/model/product_settings.h"
#include "setup/model/progress_updater.h"
#include "setup/model/task_events.h"

namespace setup {

class TFileFormat;
class TGWSetupBaseData;
class TGWSetupData;

class TFileFormatEvents {
 public:
  using TEvent = std::function<void(TFileFormat& sender)>;
  void SetOnBeforeLoad(TEvent e) { OnBeforeLoad = std::move(e); }
  void SetOnBeforeSave(TEvent e) { OnBeforeSave = std::move(e); }
  void SetOnAfterLoad(TEvent e) { OnAfterLoad = std::move(e); }
  void SetOnAfterSave(TEvent e) { OnAfterSave = std::move(e); }

  TEvent OnBeforeLoad;
  TEvent OnBeforeSave;
  TEvent OnAfterLoad;
  TEvent OnAfterSave;
};

class TFileFormatEventsI : public TTaskEventsI {
 public:
  TFileFormatEventsI() : OwnFileEvents(std::make_unique<TFileFormatEvents>()), FileEvents(OwnFileEvents.get()) {}

  // The record to fire from now on (not owned); null: the own one again.
  void SetFileEvents(TFileFormatEvents* events) { FileEvents = events != nullptr ? events : OwnFileEvents.get(); }

  void BeginLoad();
  void BeginSave();
  void EndLoad();
  void EndSave();

  const std::unique_ptr<TFileFormatEvents> OwnFileEvents;
  TFileFormatEvents* FileEvents;

 protected:
  virtual void DoBeforeLoad() {}
  virtual void DoBeforeSave() {}
  virtual void DoAfterLoad() {}
  virtual void DoAfterSave() {}
  // The format the callbacks are told about.
  virtual TFileFormat& Sender() = 0;

 private:
  void Fire(const TFileFormatEvents::TEvent& event);
};

class TFileFormat : public TFileFormatEventsI {
 public:
  TFileFormat();

  // What the last file said of the configuration no longer holds: it was
  // reset, or made from its product's own defaults.
  virtual void ForgetLoadedFile() {}

  // "%s reading failed." / "%s writing failed." with the extension.
  std::string ReadingFailedText() const;
  std::string WritingFailedText() const;

  TProgressUpdater Progress;
  // The model of the last file (or file header) read; none (7) at first.
  TProductConfSettings ProductSettings;
  // "g" and the process id.
  std::string ProcessTag;
  // The work root, "RW/", the process tag and "/"; made by its users.
  std::string WorkFolder;
  // Named in messages: "csv", "bin", "tar.xz".
  std::string Extension = "TFileFormat";
  bool GprsModemAdded = false;
  bool IoModuleAdded = false;
  // Read into and written from; not owned. The configuration binds it
  // (TGWSetupData::BindFormat), with the root below.
  TGWSetupData* SetupData = nullptr;

 protected:
  // The QBK pair (models 5 and 6 only, asked each time).
  void DoBeforeLoad() override;
  void DoBeforeSave() override;
  void DoAfterLoad() override;
  void DoAfterSave() override;
  TFileFormat& Sender() override { return *this; }

  // A whole load or save around `work` (true when it completed), as the
  // header says; answers whether it completed.
  bool RunLoad(const std::function<bool()>& work);
  bool RunSave(const std::function<bool()>& work);
  // Where an exception stopped the work; the setup log by default.
  virtual void ReportException(std::string_view what);

 private:
  friend class TGWSetupData;

  bool IsQbkModel() const;
  bool Run(bool load, const std::function<bool()>& work);

  // SetupData as the root that keeps the QBK pair, which is all the hooks
  // touch: the format sits below the configuration that owns it and
  // knows of it only the root.
  TGWSetupBaseData* setup_root_ = nullptr;
};

}  // namespace setup
