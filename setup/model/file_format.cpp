/*
 * Drives a whole load or save through Run, which puts the begin stage, the work and the end stage
 * each under its own exception guard. The default hooks handle the QBK modem and I/O module
 * through two shared flags, whose meaning depends on the direction. On a load they are requests,
 * set before and handed to BindSpecials afterwards; on a save they record what was put in, so that
 * the end stage removes just that.
 */
#include "setup/model/file_format.h"

#include <exception>

#include "platform/system_info.h"
#include "setup/model/app_settings.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

void TFileFormatEventsI::Fire(const TFileFormatEvents::TEvent& event) {
  // Calling an empty std::function throws, so a callback nobody set is skipped.
  if (event) event(Sender());
}

void TFileFormatEventsI::BeginLoad() {
  DoBeforeLoad();
  Fire(FileEvents->OnBeforeLoad);
}

void TFileFormatEventsI::BeginSave() {
  DoBeforeSave();
  Fire(FileEvents->OnBeforeSave);
}

void TFileFormatEventsI::EndLoad() {
  DoAfterLoad();
  Fire(FileEvents->OnAfterLoad);
}

void TFileFormatEventsI::EndSave() {
  DoAfterSave();
  Fire(FileEvents->OnAfterSave);
}

// ProcessTag is declared before WorkFolder, so it is filled by the time the path uses it; that
// declaration order must stay.
TFileFormat::TFileFormat()
    : ProcessTag("g" + std::to_string(platform::Process_Id())),
      WorkFolder(GetWorkFolder() + "RW/" + ProcessTag + "/") {}

std::string TFileFormat::ReadingFailedText() const { return Extension + " reading failed."; }
std::string TFileFormat::WritingFailedText() const { return Extension + " writing failed."; }

bool TFileFormat::IsQbkModel() const {
  // A format not bound to a configuration skips the QBK steps.
  if (setup_root_ == nullptr) return false;
  const uint8_t model = setup_root_->GetModelType();
  return model == 5 || model == 6;
}

void TFileFormat::DoBeforeLoad() {
  GprsModemAdded = IoModuleAdded = false;
  // Nothing is added: the flags ask the after-load hook to look for both
  // parts among what the file brings.
  if (IsQbkModel()) GprsModemAdded = IoModuleAdded = true;
}

void TFileFormat::DoAfterLoad() {
  if (IsQbkModel()) setup_root_->BindSpecials(GprsModemAdded, IoModuleAdded);
}

void TFileFormat::DoBeforeSave() {
  GprsModemAdded = IoModuleAdded = false;
  if (!IsQbkModel()) return;
  // Each flag is set as soon as its own call returns: should AddIoModule throw, EndSave still runs
  // and takes an added modem out again.
  GprsModemAdded = setup_root_->AddGprsModem();
  IoModuleAdded = setup_root_->AddIoModule();
}

void TFileFormat::DoAfterSave() {
  // Only what this save put in comes out again: a part that already sat
  // in the lists stays.
  if (!IsQbkModel()) return;
  if (GprsModemAdded) setup_root_->GprsModem->Remove();
  if (IoModuleAdded) setup_root_->IoModule->Remove();
}

void TFileFormat::ReportException(std::string_view what) {
  SetupLog().AddError("Setup", Extension + ": " + std::string(what));
}

bool TFileFormat::Run(bool load, const std::function<bool()>& work) {
  bool completed = false;
  const auto guarded = [this](const auto& step) {
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      ReportException(e.what());
    } catch (...) {
      ReportException("unknown failure");
    }
    return false;
  };
  // Running from here on, so that a failing before-hook reads as failure.
  Progress.Running = true;
  if (guarded([&] { load ? BeginLoad() : BeginSave(); })) {
    guarded([&] {
      Progress.Start();
      completed = work();
      if (completed) Progress.Finish();
    });
  }
  // Stands outside the test above, so the end stage runs even when the begin stage or the work
  // threw.
  guarded([&] { load ? EndLoad() : EndSave(); });
  // completed is already true when Finish is called, so a Finish that throws with the progress
  // still running counts as failure through the second test.
  return completed && !Progress.IsRunning();
}

bool TFileFormat::RunLoad(const std::function<bool()>& work) { return Run(true, work); }
bool TFileFormat::RunSave(const std::function<bool()>& work) { return Run(false, work); }

}  // namespace setup
