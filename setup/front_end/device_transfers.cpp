/*
 * Moves configurations between the program and a controller over two paths, a mailbox polled by
 * timers and an SSH link that reports back through callbacks, and runs the unattended SSH
 * transfers. A mailbox command posts a request and starts a timer, whose handler polls the state
 * and finishes the work. A mailbox write takes a detour: ComWrite starts a device information read
 * and is called again when that read is done. On the SSH path ssh_active_ decides whether the
 * link's reports still count. Both read paths note the program's change count at the start, so
 * edits made meanwhile are asked about before they are overwritten.
 */
#include "setup/front_end/device_transfers.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "platform/code_page.h"
#include "setup/device_link/device_logs.h"
#include "setup/device_link/device_query.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/formats/binary_setup_image.h"
#include "setup/front_end/configurator_program.h"
#include "setup/model/app_settings.h"
#include "setup/model/setup_data_parts.h"
#include "setup/model/controller_reset.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

// The information reads count 60 polls down at this pace, so they give up after about 30 seconds.
constexpr int PollMs = 500;
// The unattended run checks its time limit at this pace, so it can notice the limit up to 5
// seconds late.
constexpr int SSHTestMs = 5000;
constexpr uint8_t ReadConfiguration = 1;
constexpr uint8_t ReadDeviceInfo = 2;
constexpr uint8_t ReadErrorInfo = 3;
constexpr uint8_t WriteDataType = 110;
// ApplyDeviceInfo reads up to word 31, so a record of this length covers all its fields.
constexpr size_t DeviceInfoWords = 32;

const char* const TransferFailed = "Error occurred during writing/reading";

// Takes the place of an absent mailbox: posts are refused and the state is a default report, so
// the callers need no null test.
class NoMailbox final : public TControllerMailbox {
 public:
  bool Post_Read(int16_t, uint8_t) override { return false; }
  bool Post_Write(int16_t, std::span<const uint16_t>, uint8_t) override { return false; }
  TMailboxReport State(int16_t) override { return {}; }
  void Reset(int16_t) override {}
  void Cancel(int16_t) override {}
  void Extend_Timeout(int16_t) override {}
  int Read_Capacity() const override { return 0; }
};

// The pointer is fetched anew on each call, so a mailbox that is registered or removed later is
// noticed at the next use.
TControllerMailbox& Mailbox() {
  static NoMailbox none;
  TControllerMailbox* m = ControllerMailbox();
  return m != nullptr ? *m : none;
}

// The whole text must be one number: "12a", an empty text and a value too big for int all give -1.
// A minus sign is accepted, so "-5" gives -5 and the callers must test the range themselves.
int Digits(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

}  // namespace

// The caption must match exactly, and the first match wins; an unknown caption gives an empty
// text, the same as a line without a value.
std::string TStatusPage::Value(std::string_view caption) const {
  for (const TLine& l : Lines)
    if (l.Caption == caption) return l.Value;
  return {};
}

bool TStatusPage::IsRed(std::string_view caption) const {
  for (const TLine& l : Lines)
    if (l.Caption == caption) return l.Red;
  return false;
}

// The length is tested before the value, so Digits sees at most three characters here. "2a5"
// becomes "25", "300" and "1234" become "255", and an empty text stays empty.
void TresetFormModel::ControllerChanged(std::string text) {
  // The box takes digits only; a pasted text keeps its digits.
  std::erase_if(text, [](char c) { return c < '0' || c > '9'; });
  if (text.size() > 3 || (!text.empty() && Digits(text) >= 256)) text = "255";
  Controller = std::move(text);
}

// The default codec works on the format objects of the setup data passed in, and reports failure
// when the needed one is absent.
TImageCodec SetupImageCodec() {
  TImageCodec c;
  c.Build = [](TGWSetupData& setup, int version, std::vector<uint16_t>& words) {
    return setup.BinFormat && setup.BinFormat->BuildImage(words, true, version);
  };
  c.Load = [](TGWSetupData& setup, std::span<const uint16_t> words) {
    return setup.BinFormat && setup.BinFormat->LoadFromImage(words);
  };
  c.SaveWorkFile = [](TGWSetupData& setup, bool tar_xz, std::string& file) {
    // The file name is handed out before the save, so SSHWrite can name the file when the save
    // fails. The archive format reports success as 0, which is turned into true here.
    if (tar_xz) {
      if (!setup.TarXzFormat) return false;
      file = setup.TarXzFormat->WorkFileName;
      return setup.TarXzFormat->SaveWorkFile() == 0;
    }
    if (!setup.BinFormat) return false;
    file = setup.BinFormat->WorkFileName;
    return setup.BinFormat->SaveWorkFile();
  };
  return c;
}

// A codec may be given in part: each function left empty is filled from the default one, the
// others stay as passed.
TDeviceTransfers::TDeviceTransfers(TConfiguratorProgram& program, TTransfersView& view, TImageCodec codec)
    : ControllerNumber(program.ControllerNumber), program_(program), view_(view), codec_(std::move(codec)) {
  const TImageCodec setup = SetupImageCodec();
  if (!codec_.Build) codec_.Build = setup.Build;
  if (!codec_.Load) codec_.Load = setup.Load;
  if (!codec_.SaveWorkFile) codec_.SaveWorkFile = setup.SaveWorkFile;
}

// The link's callbacks capture this object, so they must not stay in a link that lives on after
// it.
TDeviceTransfers::~TDeviceTransfers() { UnhookSSHLink(); }

// ------------------------------------------------------------ helpers

std::optional<int16_t> TDeviceTransfers::ControllerKey(std::string_view text) {
  const int n = Digits(text);
  // The -1 that Digits returns for unreadable text falls below 1 too, so one test covers both
  // cases. 32767 is the largest int16_t, which keeps the cast below from changing the value.
  if (n < 1 || n > 32767) return std::nullopt;
  return static_cast<int16_t>(n);
}

// Unlike ControllerKey this tells the user about a bad number, so the commands use it while the
// polls use the silent form.
std::optional<int16_t> TDeviceTransfers::Key() {
  const std::optional<int16_t> key = ControllerKey(ControllerNumber);
  if (!key)
    program_.ShowStatus("Error", "Controller number '" + ControllerNumber + "' is not a number from 1 to 32767");
  return key;
}

// Picks the highest version shared by the device's range and the range 1 to 3. A device range of 2
// to 5 gives 3, 1 to 2 gives 2, and 4 to 6 gives -1, which ComWrite turns into a message.
int TDeviceTransfers::ChooseSetupVersion(int min_setup_ver, int max_setup_ver) {
  if (3 < min_setup_ver || max_setup_ver < 1) return -1;
  return std::min(3, max_setup_ver);
}

// Keeps the flag and the view's timer in step. The poll handlers of the mailbox requests test
// their flag first, so a tick that arrives after the switch-off does nothing.
void TDeviceTransfers::SetTimer(TTransferTimer timer, bool on) {
  switch (timer) {
    case TTransferTimer::Completion: CompletionTimerOn = on; break;
    case TTransferTimer::DeviceInfo: InfoTimerOn = on; break;
    case TTransferTimer::ErrorInfo: ErrorInfoTimerOn = on; break;
    case TTransferTimer::SSHTestRW: SSHTestTimerOn = on; break;
  }
  view_.Set_Transfer_Timer(timer, on ? (timer == TTransferTimer::SSHTestRW ? SSHTestMs : PollMs) : 0);
}

void TDeviceTransfers::ShowUnknownState(int state) {
  program_.ShowStatus("Error", "Unknown error code returned from status check '" + std::to_string(state) + "', aborting");
}

// The result is read from the Modified flag and not from the answer, so a save that leaves the
// flag set also stops the read. The answer No clears the changes through confSaved without saving
// them.
bool TDeviceTransfers::AskSaveBeforeRead() {
  if (program_.Modified) {
    const platform::TPromptAnswer a = program_.Prompts().Ask(
        {"You are about to read in new configuration,but the old configuration has been changed and not saved.Do you "
         "want to save changes?",
         "Configuration changed", platform::TPromptIcon::Warning, platform::TPromptButtons::Yes_No_Cancel});
    if (a == platform::TPromptAnswer::Cancel) return false;
    if (a == platform::TPromptAnswer::Yes)
      program_.SaveConfiguration();
    else
      program_.confSaved();
  }
  return !program_.Modified;
}

bool TDeviceTransfers::MayApplyRead() {
  if (program_.ChangeCount == read_start_changes_) return true;
  // Edits were made while the read ran: the question of the read's start
  // is asked again before they are overwritten.
  return AskSaveBeforeRead();
}

// Makes room for a new mailbox request. A running configuration transfer is cancelled with its
// progress display, while an information read needs just its request cancelled and its timer
// stopped.
void TDeviceTransfers::StopRunningRequest() {
  const std::optional<int16_t> key = ControllerKey(ControllerNumber);
  if (CompletionTimerOn) {
    CancelActiveTransfer();
  } else if (InfoTimerOn || ErrorInfoTimerOn) {
    if (key) Mailbox().Cancel(*key);
  }
  SetTimer(TTransferTimer::DeviceInfo, false);
  SetTimer(TTransferTimer::ErrorInfo, false);
}

// Must follow StopRunningRequest, which would otherwise cancel this new transfer and enable the
// grids again. The grids stay locked until ComTransferEnded or CancelActiveTransfer.
void TDeviceTransfers::ComTransferStarted(bool read) {
  ComIsRead = read;
  // -1 marks a slot without a measurement, which TransferRate leaves out of the mean.
  RateHistory.fill(-1);
  LastTransferred = 0;
  SetTimer(TTransferTimer::Completion, true);
  CancelEnabled = true;
  view_.Set_Cancel_Enabled(true);
  view_.Set_Grids_Enabled(false);
}

void TDeviceTransfers::ComTransferEnded() {
  SetTimer(TTransferTimer::Completion, false);
  view_.Set_Grids_Enabled(true);
  CancelEnabled = false;
  view_.Set_Cancel_Enabled(false);
}

// ------------------------------------------------------------ COM read, write

void TDeviceTransfers::ComRead() {
  program_.Grids().CommitGridEdits();
  if (!view_.Ask_Controller_Number(ControllerNumber)) return;
  program_.SetControllerPanel("Controller: " + ControllerNumber);
  if (!AskSaveBeforeRead()) return;
  const std::optional<int16_t> key = Key();
  if (!key) return;
  StopRunningRequest();
  // Taken after the save question, so MayApplyRead asks again just for edits made from here on.
  read_start_changes_ = program_.ChangeCount;
  ComTransferStarted(true);
  if (!Mailbox().Post_Read(*key, ReadConfiguration)) {
    // Nothing was posted: the polls would only read "not found".
    SetupLog().AddError("General", "Controller mailbox: read not posted for controller " + ControllerNumber);
  }
}

// Runs twice for one write. The first pass finds no fresh device information, notes the pending
// write and starts the information read; TimerGenSetupCompleted then sets InfoFresh and calls this
// again for the real work.
void TDeviceTransfers::ComWrite() {
  program_.Grids().CommitGridEdits();
  if (!InfoFresh) {
    WritePending = true;
    StartInfoRead(true);
    return;
  }
  // Used up before the first question, so a write that is declined further down makes the next one
  // read the device information again.
  InfoFresh = false;
  WritePending = false;
  TGWSetupData& setup = *program_.SetupData;
  const TGeneralConf& g = *setup.General;
  // The range comes from the last information read. A device that did not answer was given the
  // range 1 to 1, so its image is built as version 1.
  const int version = ChooseSetupVersion(g.ImageHeader.MinSetupVer, g.ImageHeader.MaxSetupVer);
  if (version == -1) {
    program_.Prompts().Show_Message_Box(
        "The Device does not support this Configuration program. Please use the program that came with your Device or "
        "the program that came with firmware update.",
        "Device Version Mismatch", platform::TPromptIcon::Error);
    return;
  }
  const auto yes = [this](const char* text, const char* caption) {
    return program_.Prompts().Ask({text, caption, platform::TPromptIcon::Warning, platform::TPromptButtons::Yes_No}) ==
           platform::TPromptAnswer::Yes;
  };
  // The setting is a disable flag, so 0 means that generation is on and the question is due.
  if (program_.ProductSettings->HasFeature(TProductFeature::pfDeviceXml) && g.DisableGwXmlGeneration == 0 &&
      !yes("In Device XML generation enabled. Are You Sure?", "XML generation"))
    return;
  if (!yes("You are about to overwrite configuration in the device, this is irreversible. Are You Sure?",
           "About To Overwrite Configuration"))
    return;
  WriteImage.clear();
  // The image is built before the mailbox is touched, so a failed build leaves any running request
  // alone. The test for an empty image also protects the access to the last word below.
  if (!codec_.Build(setup, version, WriteImage) || WriteImage.empty()) return;
  CalculatedCrc = std::to_string(WriteImage.back());
  IndicatedCrc = "-";
  RefreshStatusPage();
  // The size is counted in 16-bit words, so the question appears from 64001 words on.
  if (program_.ProductSettings->HasFeature(TProductFeature::pfSshLink) && WriteImage.size() > 64000 &&
      !yes("Binary too large (over 64K), you should use SSH. Continue as is?", "Too large configuration"))
    return;
  const std::optional<int16_t> key = Key();
  if (!key) return;
  // Comes after the last question and the number check, so a declined write cancels nothing.
  StopRunningRequest();
  ComTransferStarted(false);
  if (!Mailbox().Post_Write(*key, WriteImage, WriteDataType))
    SetupLog().AddError("General", "Controller mailbox: write not posted for controller " + ControllerNumber);
}

// Keeps the words moved per poll with the newest in slot 0, and shows the mean of the filled
// slots. A count that drops gives a negative step, which is skipped like an empty slot.
void TDeviceTransfers::TransferRate(int32_t transferred, int32_t total) {
  ProgressMax = total;
  for (size_t i = RateHistory.size() - 1; i > 0; --i) RateHistory[i] = RateHistory[i - 1];
  RateHistory[0] = transferred - LastTransferred;
  LastTransferred = transferred;
  double sum = 0;
  int n = 0;
  for (int32_t r : RateHistory)
    if (r >= 0) {
      sum += r;
      ++n;
    }
  const long mean = n == 0 ? 0 : std::lround(sum / n);
  // The factor is 16 bits per word times two polls per second. Steps of 100 and 50 words have a
  // mean of 75, shown as 2400 bps.
  Speed = std::to_string(mean * 32) + " bps";
}

// One poll of a running read or write. State 0 means finished, 1 failed, 2 and 3 still under way;
// the last two leave the timer on, and the other outcomes unlock the grids through
// ComTransferEnded.
void TDeviceTransfers::CheckFroTransferCompletion() {
  if (!CompletionTimerOn) return;
  const std::optional<int16_t> key = ControllerKey(ControllerNumber);
  if (!key) {
    ComTransferEnded();
    return;
  }
  const TMailboxReport r = Mailbox().State(*key);
  switch (r.State) {
    case 0: {
      // A complete transfer of ten words or fewer is refused before anything is applied, for reads
      // and writes alike. A report with both counts at 0 ends here as well.
      if (r.Total <= 10 && r.Transferred >= r.Total) {
        char text[96];
        std::snprintf(text, sizeof text, "Configuration size (%d) invalid. Wrong device or settings?", r.Total);
        program_.ShowStatus("Error", text);
        ComTransferEnded();
        return;
      }
      ProgressPos = r.Transferred;
      view_.Set_Transfer_Progress(ProgressMax, ProgressPos);
      // Must run before the timer is switched off, because the page takes the progress numbers
      // just while CompletionTimerOn is set.
      RefreshStatusPage();
      // Switched off before the questions and the loading below, so a tick that arrives while a
      // prompt is open cannot handle the same result twice.
      SetTimer(TTransferTimer::Completion, false);
      if (ComIsRead) {
        if (!MayApplyRead()) {
          program_.ShowStatus("Error", "The received configuration was not applied");
          ComTransferEnded();
          return;
        }
        if (!ApplyReceivedImage(r.Data, r.Total)) {
          ComTransferEnded();
          return;
        }
        // The configuration now comes from the device and not from the file that was open, so the
        // old name must not stay attached to it.
        program_.CurrentFileName.clear();
        program_.UpdateCaption();
        program_.BuildGrids();
      } else if (ResetAfterWriteChecked && ResetAfterWriteChecked()) {
        const uint16_t fw = program_.SetupData->General->FirmwareVersion;
        // Firmware 165 to 199 and from 295 on gets code 1, the rest code 2: 199 gives 1, while 200
        // and 294 give 2.
        LastResetCode = ((fw >= 165 && fw <= 199) || fw > 294) ? 1 : 2;
        QueueControllerReset(LastResetCode, *key);
      }
      ProgressPos = 0;
      view_.Set_Transfer_Progress(ProgressMax, 0);
      program_.ShowStatus("OK", "Success");
      ComTransferEnded();
      return;
    }
    case 3:
      TransferRate(r.Transferred, r.Total);
      ProgressMax = r.Total;
      ProgressPos = r.Transferred;
      view_.Set_Transfer_Progress(ProgressMax, ProgressPos);
      RefreshStatusPage();
      program_.ShowStatus("OK", "Transfer in progress");
      // More time is asked for just when the last poll saw new words, so a stalled transfer does
      // not have its time-out prolonged from here.
      if (RateHistory[0] > 0) Mailbox().Extend_Timeout(*key);
      return;
    // Polling goes on as in state 3, but without extending the time-out or refreshing the status
    // page.
    case 2:
      TransferRate(r.Transferred, r.Total);
      ProgressPos = r.Transferred;
      view_.Set_Transfer_Progress(ProgressMax, ProgressPos);
      program_.ShowStatus("OK", "Unfinished reading");
      return;
    case 1:
      program_.ShowStatus("Error", TransferFailed);
      ComTransferEnded();
      return;
    default:
      ShowUnknownState(r.State);
      ComTransferEnded();
      return;
  }
}

// The display and the grids are released before the number is checked, so they come free even if
// the number has become unreadable. A read is withdrawn with Cancel, a write with Reset.
void TDeviceTransfers::CancelActiveTransfer() {
  SetTimer(TTransferTimer::Completion, false);
  view_.Set_Grids_Enabled(true);
  CancelEnabled = false;
  view_.Set_Cancel_Enabled(false);
  ProgressPos = 0;
  view_.Set_Transfer_Progress(ProgressMax, 0);
  const std::optional<int16_t> key = ControllerKey(ControllerNumber);
  if (!key) return;
  if (ComIsRead)
    Mailbox().Cancel(*key);
  else
    Mailbox().Reset(*key);
}

// Tests the word count and then the image's structure and checksum before the current
// configuration is touched, so an image refused by these tests leaves it as it was. The caller
// rebuilds the grids after a true result.
bool TDeviceTransfers::ApplyReceivedImage(std::span<const uint16_t> data, int32_t count) {
  // Only the words the mailbox handed out are the image: a count beyond
  // its buffer is a read that did not fit, never a cut configuration.
  if (count < 0 || static_cast<size_t>(count) > data.size()) {
    program_.ShowStatus("Error", "The received configuration (" + std::to_string(count) +
                                     " words) is larger than the read buffer (" + std::to_string(data.size()) +
                                     " words)");
    return false;
  }
  const std::span<const uint16_t> words = data.first(static_cast<size_t>(count));
  const std::filesystem::path file = std::filesystem::path(GetWorkFolder(program_.Settings())) / "read.bin";
  std::string error;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Written before the image is checked, so a damaged one is also kept on disk. A failed write is
  // logged and does not stop the read.
  if (!WriteImageFile(file, words, &error)) SetupLog().AddError("General", "read.bin not written: " + error);
  const TImageWalk walk = WalkImage(words);
  if (!walk.Layout) {
    program_.ShowStatus("Error", walk.ChecksumFailed ? "The received configuration's checksum is wrong"
                                                     : ImageDamagedMessage(walk.Damage));
    return false;
  }
  TGWSetupData& setup = *program_.SetupData;
  // From here on the old configuration is gone: if the load below fails, false no longer means
  // that nothing has changed.
  setup.ResetConfiguration();
  if (!codec_.Load(setup, words)) {
    program_.ShowStatus("Error", "The received configuration could not be loaded");
    return false;
  }
  return true;
}

// ------------------------------------------------------------ information reads

void TDeviceTransfers::StartInfoRead(bool ask_number) {
  InfoCountdown = 60;
  if (ask_number && !view_.Ask_Controller_Number(ControllerNumber)) {
    // An abandoned information read must drop the waiting commands, or a later one would carry on
    // with a write nobody asked for any more.
    WritePending = false;
    ErrorInfoPending = false;
    return;
  }
  program_.SetControllerPanel("Controller: " + ControllerNumber);
  const std::optional<int16_t> key = Key();
  if (!key) {
    WritePending = false;
    ErrorInfoPending = false;
    return;
  }
  StopRunningRequest();
  Mailbox().Post_Read(*key, ReadDeviceInfo);
  SetTimer(TTransferTimer::DeviceInfo, true);
}

TMailboxReport TDeviceTransfers::PollState() {
  const std::optional<int16_t> key = ControllerKey(ControllerNumber);
  return key ? Mailbox().State(*key) : TMailboxReport{};
}

void TDeviceTransfers::ButtonUpdateQB2Info() { StartInfoRead(true); }

// Without an answer the versions are set to 1 and the other fields to 0. A write that follows then
// uses version 1, and the error information read is refused because firmware 1 is below 1000.
void TDeviceTransfers::ApplyDeviceInfo(const std::vector<uint16_t>& record, bool answered) {
  TGeneralConf& g = *program_.SetupData->General;
  if (!answered) {
    g.SetSetupVer(1);
    g.ImageHeader.MaxSetupVer = 1;
    g.ImageHeader.MinSetupVer = 1;
    g.SetFirmwareVersion(1);
    g.ImageHeader.ProtocolMaskUp = g.ImageHeader.ProtocolMaskDown = 0;
    g.ImageHeader.DigitalDepth = g.ImageHeader.AnalogDepth = g.ImageHeader.CounterDepth = 0;
    g.ImageHeader.FirstErrorCode = 0;
    return;
  }
  if (record.size() < DeviceInfoWords)
    SetupLog().AddError("General", "Device information of " + std::to_string(record.size()) +
                                       " words; the missing words read as 0");
  // Makes a short record usable: an index past its end reads as 0 and not out of bounds.
  const auto word = [&record](size_t i) -> uint16_t { return i < record.size() ? record[i] : 0; };
  g.SetSetupVer(word(7));
  // One word carries both limits, the maximum in the low byte and the minimum in the high byte:
  // 0x0103 means versions 1 to 3.
  g.ImageHeader.MaxSetupVer = word(8) & 0xFF;
  g.ImageHeader.MinSetupVer = word(8) >> 8;
  g.SetFirmwareVersion(word(9));
  g.ImageHeader.ProtocolMaskUp = word(10);
  g.ImageHeader.ProtocolMaskDown = word(11);
  g.ImageHeader.DigitalDepth = word(16);
  g.ImageHeader.AnalogDepth = word(17);
  g.ImageHeader.CounterDepth = word(18);
  g.ImageHeader.FirstErrorCode = word(31);
}

void TDeviceTransfers::TimerGenSetupCompleted() {
  if (!InfoTimerOn) return;
  // The last poll of the 60 reads nothing: no answer came.
  TMailboxReport r = InfoCountdown == 0 ? TMailboxReport{0, 0, 0, {}} : PollState();
  // Counted down after the poll, so it becomes -1 just on the tick that gave up. An answer on the
  // last real poll takes it from 1 to 0 and still counts.
  --InfoCountdown;
  switch (r.State) {
    case 0: {
      // Stopped before the waiting command continues, since ComWrite opens prompts and ticks
      // during them must not process this answer again.
      SetTimer(TTransferTimer::DeviceInfo, false);
      const bool answered = InfoCountdown >= 0;
      // Only the words that arrived are the record.
      std::vector<uint16_t> record;
      if (answered) {
        // Limited by both the buffer and the reported count, with a negative count taken as 0: 40
        // reported words in a buffer of 32 give 32.
        const size_t n = std::min(r.Data.size(), static_cast<size_t>(std::max(r.Transferred, 0)));
        record.assign(r.Data.begin(), r.Data.begin() + static_cast<std::ptrdiff_t>(n));
      }
      ApplyDeviceInfo(record, answered);
      RefreshStatusPage();
      // A waiting write goes before a waiting error read. Setting InfoFresh lets the command pass
      // its own test and not start another information read.
      if (WritePending) {
        InfoFresh = true;
        ComWrite();
      } else if (ErrorInfoPending) {
        InfoFresh = true;
        ButtonErrorInfoUpdate();
      }
      return;
    }
    case 2:
    case 3: return;
    case 1:
      program_.ShowStatus("Error", TransferFailed);
      SetTimer(TTransferTimer::DeviceInfo, false);
      // A failed information read must not leave a write waiting for the next one.
      WritePending = false;
      return;
    default:
      ShowUnknownState(r.State);
      SetTimer(TTransferTimer::DeviceInfo, false);
      WritePending = false;
      return;
  }
}

// Works in two passes like ComWrite: without fresh device information it notes the request and
// starts that read, whose handler calls it again.
void TDeviceTransfers::ButtonErrorInfoUpdate() {
  if (!InfoFresh) {
    ErrorInfoPending = true;
    StartInfoRead(true);
    return;
  }
  ErrorInfoPending = false;
  ErrorMemo.clear();
  view_.Show_Error_Memo(ErrorMemo);
  const TGeneralConf& g = *program_.SetupData->General;
  // The version comes from the information read just before, so a device that did not answer,
  // stored as version 1, is turned away here too.
  if (g.FirmwareVersion < 1000) {
    program_.Prompts().Show_Message("This version of " + g.GetFamilyName() + " does not support Error Information reading.");
    return;
  }
  const std::optional<int16_t> key = Key();
  if (!key) return;
  StopRunningRequest();
  ErrorInfoCountdown = 60;
  Mailbox().Post_Read(*key, ReadErrorInfo);
  SetTimer(TTransferTimer::ErrorInfo, true);
}

void TDeviceTransfers::TimerErrorInfoCompleted() {
  if (!ErrorInfoTimerOn) return;
  TMailboxReport r = ErrorInfoCountdown == 0 ? TMailboxReport{0, 0, 0, {}} : PollState();
  --ErrorInfoCountdown;
  switch (r.State) {
    case 0: {
      SetTimer(TTransferTimer::ErrorInfo, false);
      // The poll that gave up also arrives as state 0; the negative countdown tells it from a real
      // answer, so silence is not shown as "There were no Errors".
      if (ErrorInfoCountdown < 0) {
        program_.ShowStatus("Error", "Error Information was not received");
        return;
      }
      program_.ShowStatus("OK", "Error Information Transferred");
      // The text is at most the words that arrived, low byte first.
      const size_t words = std::min(r.Data.size(), static_cast<size_t>(std::max(r.Transferred, 0)));
      std::string bytes;
      for (size_t i = 0; i < words; ++i) {
        // Each word holds two characters, the low byte first: 0x4241 gives "AB".
        bytes.push_back(static_cast<char>(r.Data[i] & 0xFF));
        bytes.push_back(static_cast<char>(r.Data[i] >> 8));
      }
      // Fewer than five words count as no errors. The length is tested before the cut at the zero
      // byte, so a shorter text inside a long enough answer is still shown.
      if (bytes.size() >= 10) {
        const size_t end = bytes.find('\0');
        if (end != std::string::npos) bytes.resize(end);
        // Bytes that code page 1252 leaves undefined are kept as control characters; if the
        // conversion gives no result, the version line stands alone.
        const std::string text =
            Code_Page_To_Utf8(bytes, 1252, platform::TUndefinedByte::As_Control).value_or(std::string());
        ErrorMemo = "Software Version: " + std::to_string(program_.SetupData->General->FirmwareVersion) + "\n" + text;
      } else {
        ErrorMemo = "There were no Errors";
      }
      view_.Show_Error_Memo(ErrorMemo);
      return;
    }
    case 2:
    case 3: return;
    case 1:
      program_.ShowStatus("Error", TransferFailed);
      SetTimer(TTransferTimer::ErrorInfo, false);
      return;
    default:
      ShowUnknownState(r.State);
      SetTimer(TTransferTimer::ErrorInfo, false);
      return;
  }
}

// Builds a complete new page from the setup data and the last transfer values, then replaces the
// stored one. It also writes the counted formula members back into the image header, so it is more
// than a display step.
void TDeviceTransfers::RefreshStatusPage() {
  TGWSetupData& s = *program_.SetupData;
  TGeneralConf& g = *s.General;
  int members = 0;
  for (int i = 0; i < s.FormulaCount(); ++i)
    if (const ObjektFrm* f = s.GetFormulaFrm(i)) members += f->CompiledLength;
  g.ImageHeader.FormulaMembers = static_cast<uint16_t>(members);
  const int ports = s.PortCount(), devices = s.DeviceCount(), objects = s.ObjectCount(), formulas = s.FormulaCount();
  // An estimate from the counts, not the size of a built image. One port, two devices, ten objects
  // and no formulas give 16 + 20 + 180 + 43 = 259 words.
  const int size = 16 * ports + 10 * devices + 18 * formulas + 3 * members + 18 * objects + 43;
  const auto n = [](long v) { return std::to_string(v); };
  TStatusPage p;
  p.Lines = {{"Configuration Size In Words", n(size)},
             {"Ports", n(ports)},
             {"Devices", n(devices)},
             {"Objects", n(objects)},
             {"Formulas", n(formulas)},
             {"Formula Members", n(members)},
             {"Setup Version", n(g.SetupVer)},
             {"Max Setup Version Supported", n(g.ImageHeader.MaxSetupVer)},
             {"Min Setup Version Supported", n(g.ImageHeader.MinSetupVer)},
             {"Software Version", n(g.FirmwareVersion)},
             {"Protcol Mask Up", n(g.ImageHeader.ProtocolMaskUp)},
             {"Protocol Mask Down", n(g.ImageHeader.ProtocolMaskDown)},
             {"Digital Depth", n(g.ImageHeader.DigitalDepth)},
             {"Analog Depth", n(g.ImageHeader.AnalogDepth)},
             {"Counter Depth", n(g.ImageHeader.CounterDepth)},
             {"The Code Of The First Error", n(g.ImageHeader.FirstErrorCode), g.ImageHeader.FirstErrorCode != 0}};
  // Outside a mailbox transfer the amounts are taken over from the previous page, so the last
  // transfer's numbers stay visible after it ends.
  if (CompletionTimerOn) {
    p.TotalAmount = n(ProgressMax);
    p.Transferred = n(ProgressPos);
  } else {
    p.TotalAmount = StatusPage.TotalAmount;
    p.Transferred = StatusPage.Transferred;
  }
  p.Speed = Speed;
  p.CalculatedCrc = CalculatedCrc;
  p.IndicatedCrc = IndicatedCrc;
  StatusPage = std::move(p);
  view_.Show_Status_Page(StatusPage);
}

bool TDeviceTransfers::SendReset(const TresetFormModel& form) {
  if (!form.OkEnabled()) return false;
  // An empty or unreadable number falls back to controller 1.
  int number = Digits(form.Controller);
  if (number < 0) number = 1;
  // The list position starts at 0 and the reset codes at 1, so the first entry sends code 1.
  return QueueControllerReset(form.CodeIndex + 1, number);
}

// ------------------------------------------------------------ SSH path

void TDeviceTransfers::HookSSHLink() {
  TPuttySSHComX* link = program_.SSHLink.get();
  if (link == nullptr) return;
  link->OnOutput = [this](const void*, std::string_view text, int, const void*) { OnLinkOutput(text); };
  link->OnStep = [this](const void*, int step, int state, std::string_view text) { OnTransferStep(step, text, state); };
  link->OnOpenFile = [this](const void*, const std::string& name, bool& ok) { OnOpenReceivedFile(name, ok); };
  link->OnTransferStart = [this](const void*, int direction) { OnTransferStart(direction != 0); };
  link->OnAskApply = [this](const void*, bool& proceed) { OnAskApply(proceed); };
  // The run's timer looks at the refusal next, outside the query's own
  // output event.
  link->Query->OnLoginRefused = [this](const void*, std::string_view, int, const void*) {
    if (!unattended_) return;
    refusal_tick_ = true;
    // Sets the view's timer directly to 1 ms and leaves SSHTestTimerOn as it is. SSHTestRWTimer
    // goes back to the 5 second pace through refusal_tick_.
    view_.Set_Transfer_Timer(TTransferTimer::SSHTestRW, 1);
  };
  // The archive form follows the product's setup version 4.
  link->UseArchive = [this] { return program_.ProductSettings->SetupVer4; };
  program_.Frame_ProgressInfo1.Hooks.CancelTransfer = [this] { ProgressCancel(); };
  program_.Frame_ProgressInfo1.Hooks.Host = [this] { return program_.SSHLink ? program_.SSHLink->GetHost() : std::string(); };
  TProgressInfoHooks& frame = program_.Frame_ProgressInfo1.Hooks;
  frame.AskSaveFile = [this](const std::string& title, const std::string& filter, const std::string& default_ext,
                             const std::string& proposed) -> std::optional<std::string> {
    const auto chosen = program_.Prompts().Choose_File_To_Save({{}, filter, proposed, default_ext, title});
    if (!chosen) return std::nullopt;
    return chosen->string();
  };
  frame.SaveLogsAs = [this](const std::string& file) {
    return program_.SSHLink && program_.SSHLink->Logs->SaveLogsAs(file);
  };
  // The file the link received, which the formats name (kind 2 the
  // binary image, 3 the archive).
  frame.ReceivedFile = [this](int kind) {
    TPuttySSHComX* l = program_.SSHLink.get();
    if (l == nullptr) return std::string();
    return kind == 2 ? l->BinLink->LocalFileName() : kind == 3 ? l->TarXzLink->LocalFileName() : std::string();
  };
  frame.Log = [this](const std::string& line) {
    SetupLog().AddError("SSH", line);
    view_.Append_SSH_Log(line + "\r\n");
  };
}

void TDeviceTransfers::UnhookSSHLink() {
  TPuttySSHComX* link = program_.SSHLink.get();
  if (link == nullptr) return;
  link->OnOutput = nullptr;
  link->OnStep = nullptr;
  link->OnOpenFile = nullptr;
  link->OnTransferStart = nullptr;
  link->OnAskApply = nullptr;
  link->Query->OnLoginRefused = nullptr;
  link->UseArchive = nullptr;
  TProgressInfoHooks& frame = program_.Frame_ProgressInfo1.Hooks;
  frame.AskSaveFile = nullptr;
  frame.SaveLogsAs = nullptr;
  frame.ReceivedFile = nullptr;
  frame.Log = nullptr;
}

// Switches the program to the product the device reports, unless it is already selected, is not a
// known code or is "QBK-C".
void TDeviceTransfers::SelectProductOfDevice() {
  if (!program_.SSHLink) return;
  const std::string name = program_.SSHLink->Query->DeviceInfo.GetDeviceTypeName();
  if (name != program_.ProductSettings->GetCodeText() && IsKnownProductCode(name) && name != "QBK-C")
    program_.SelectProduct(name, true);
}

// The steps shown must fit the form that is sent: products with SetupVer4 use the archive, the
// others the binary image.
void TDeviceTransfers::PrepareSteps(bool write) {
  TFrame_ProgressInfo& f = program_.Frame_ProgressInfo1;
  const bool tar = program_.ProductSettings->SetupVer4;
  if (write)
    tar ? f.StartWriteTarXz() : f.StartWriteBin();
  else
    tar ? f.StartReadTarXz() : f.StartReadBin();
  program_.ShowProgressPanel();
}

void TDeviceTransfers::SSHRead() {
  program_.Grids().CommitGridEdits();
  if (!program_.SSHLink) return;
  if (!AskSaveBeforeRead()) return;
  // Must come before PrepareSteps, since a change of product can change the choice between archive
  // and binary image.
  SelectProductOfDevice();
  read_start_changes_ = program_.ChangeCount;
  PrepareSteps(false);
  // Set before the link starts, because its callbacks are ignored while this is false.
  ssh_active_ = true;
  program_.SSHLink->ReadConfiguration();
}

void TDeviceTransfers::SSHWrite() {
  program_.Grids().CommitGridEdits();
  if (!program_.SSHLink) return;
  TGWSetupData& setup = *program_.SetupData;
  // The unattended write sends the configuration as its file says; nobody
  // is there to answer.
  if (!unattended_ && program_.ProductSettings->HasFeature(TProductFeature::pfDeviceXml) &&
      setup.General->DisableGwXmlGeneration == 0 &&
      program_.Prompts().Ask({"In Device XML generation enabled. Are You Sure?", "XML generation",
                              platform::TPromptIcon::Warning,
                              platform::TPromptButtons::Yes_No}) != platform::TPromptAnswer::Yes)
    return;
  // These edits are committed separately and must be in before the work file is saved, or the
  // upload would miss them.
  program_.Grids().CommitLinuxConfEdits();
  const bool tar = program_.ProductSettings->SetupVer4;
  PrepareSteps(true);
  // Starts with the base name so the failure message has a name even if the codec does not supply
  // one.
  std::string file = tar ? TTarXzFileFormat::WorkFileBaseName : TBINFileFormat::WorkFileBaseName;
  // The upload takes the work file as it lies: a save that failed would
  // send the previous or a half-written file and apply it.
  if (!codec_.SaveWorkFile(setup, tar, file)) {
    char text[512];
    std::snprintf(text, sizeof text, "%s writing failed.", file.c_str());
    program_.ShowStatus("Error", text);
    program_.HideProgressPanel();
    return;
  }
  ssh_active_ = true;
  program_.SSHLink->WriteConfiguration();
}

// The flag falls before the link is told, so steps it reports while cancelling are ignored. The
// progress panel and the unattended run pass false and leave open grid edits alone.
void TDeviceTransfers::SSHCancel(bool commit) {
  if (commit) program_.Grids().CommitGridEdits();
  ssh_active_ = false;
  if (program_.SSHLink) program_.SSHLink->CancelTransfer();
}

void TDeviceTransfers::SSHSettings(bool commit) {
  if (commit) program_.Grids().CommitGridEdits();
  view_.Show_SSH_Settings();
}

void TDeviceTransfers::SSHUpdater() {
  program_.Grids().CommitGridEdits();
  view_.Show_Updater();
}

void TDeviceTransfers::ProgressCancel() {
  SSHCancel(false);
  program_.HideProgressPanel();
}

// Starts nothing on the link itself; it makes the steps of a logs transfer count and brings up the
// panel that shows them.
void TDeviceTransfers::BeginLogsTransfer() {
  ssh_active_ = true;
  program_.ShowProgressPanel();
}

// Drops the work on both paths without asking anything. Once the mailbox transfer is cancelled,
// StopRunningRequest has just the information reads left to stop.
void TDeviceTransfers::AbandonTransfers() {
  ssh_active_ = false;
  if (program_.SSHLink) program_.SSHLink->CancelTransfer();
  if (CompletionTimerOn) CancelActiveTransfer();
  StopRunningRequest();
}

// Maps the link's step numbers to the names of the panel's steps. Two numbers share "MD5", and a
// number without a name gives an empty text, which OnTransferStep does not pass to the panel.
std::string_view TDeviceTransfers::StepName(int step) {
  switch (step) {
    case 1: return "UPLOAD";
    case 2:
    case 4: return "MD5";
    case 3: return "DOWNLOAD";
    case 6: return "APPLY";
    case 7: return "CMD";
    case 8: return "REMPROGRES";
    case 11: return "DONE";
    case 12: return "OPEN";
    case 13: return "SAVE";
    case 14: return "ASKAPPLY";
    default: return {};
  }
}

void TDeviceTransfers::OnLinkOutput(std::string_view text) { view_.Append_SSH_Log(text); }

void TDeviceTransfers::OnTransferStep(int step, std::string_view text, int state) {
  if (!ssh_active_) return;
  // Counted just for a final "DONE", so a transfer that stops in another state is missing when
  // SSHTestRWTimer compares the counts.
  if (step == 11 && state == StateFinal && unattended_) ++unattended_done_;
  const std::string_view name = StepName(step);
  if (!name.empty() && program_.ProgressPanelShown) program_.Frame_ProgressInfo1.SetStepState(name, state, text);
  // "DONE" ends the transfer: what arrives after it belongs to none.
  if (step == 11) ssh_active_ = false;
}

// The result stays false when the transfer was cancelled, when the user keeps edits made during
// the read, or when the file does not load. The grids are rebuilt after a successful load.
void TDeviceTransfers::OnOpenReceivedFile(const std::string& name, bool& ok) {
  ok = false;
  if (!ssh_active_) return;
  if (!MayApplyRead()) return;
  int kind = 4;
  ok = program_.LoadFile(name, kind);
  if (ok) program_.BuildGrids();
}

// Covers transfers the link reports by itself: without the flag their later steps would be
// dropped.
void TDeviceTransfers::OnTransferStart(bool is_write) {
  ssh_active_ = true;
  PrepareSteps(is_write);
}

void TDeviceTransfers::OnAskApply(bool& proceed) {
  // The unattended write applies without a question nobody would answer.
  if (proceed && program_.SSHLink && program_.SSHLink->AutoApply && ssh_active_) return;
  // Set to false first, so that a cancelled transfer, a missing link or an answer other than Yes
  // does not apply the configuration.
  proceed = false;
  if (!ssh_active_ || !program_.SSHLink) return;
  char text[512];
  std::snprintf(text, sizeof text, "File loaded to %s at %s. Apply new configuration",
                program_.ProductSettings->GetCodeText().c_str(), program_.SSHLink->GetHost().c_str());
  proceed = program_.Prompts().Ask({text, "", platform::TPromptIcon::Information, platform::TPromptButtons::Yes_No}) ==
            platform::TPromptAnswer::Yes;
}

// ------------------------------------------------------------ unattended mode

void TDeviceTransfers::FormShow() {
  // The window can be shown more than once, but the command line may start its transfers just the
  // first time.
  if (shown_once_) return;
  shown_once_ = true;
  const auto& cl = program_.Settings().CommandLine;
  ReadSshPending = cl.ReadSsh;
  WriteSshPending = cl.WriteSsh;
  if (!ReadSshPending && !WriteSshPending) return;
  unattended_ = true;
  unattended_start_ = program_.NowSteady();
  SetTimer(TTransferTimer::SSHTestRW, true);
}

// Each tick takes one decision: time limit, refused login, link not ready, transfer still running,
// next transfer, end. With both transfers requested, one tick starts the read, a later one the
// write, and another ends the program once the link is idle.
void TDeviceTransfers::SSHTestRWTimer() {
  if (!unattended_) return;
  TPuttySSHComX* link = program_.SSHLink.get();
  const int limit = program_.Settings().Options.UnattendedTimeout;
  // A limit of 0 or less means no limit. It is tested before the link, so a link that is absent or
  // not alive is also covered.
  if (limit > 0 && program_.NowSteady() - unattended_start_ >= std::chrono::seconds(limit)) {
    if (link != nullptr) SSHCancel(false);
    EndUnattended(UnattendedTimedOut, "time-out after " + std::to_string(limit) + " s");
    return;
  }
  if (link != nullptr && !link->Query->LoginRefusal.empty()) {
    SSHCancel(false);
    EndUnattended(UnattendedFailed, "failed: the device query could not log in (" + link->Query->LoginRefusal + ")");
    return;
  }
  if (refusal_tick_) {
    // Back to the run's own pace.
    refusal_tick_ = false;
    SetTimer(TTransferTimer::SSHTestRW, true);
  }
  if (link == nullptr || !link->Query->IsAlive()) return;
  // The timer keeps running: it ends the program after the last transfer
  // and watches the limit.
  if (link->TransferRunning()) return;
  if (ReadSshPending) {
    ReadSshPending = false;
    ++unattended_started_;
    SSHRead();
    return;
  }
  if (WriteSshPending) {
    WriteSshPending = false;
    // Lets OnAskApply keep the link's own consent, as nobody is there to answer the question.
    link->AutoApply = true;
    ++unattended_started_;
    SSHWrite();
    return;
  }
  // Each started transfer must have reported its final "DONE": two started and one done is a
  // failure. A write whose work file could not be saved was counted as started, so it fails the
  // run too.
  const bool done = unattended_started_ > 0 && unattended_done_ == unattended_started_;
  EndUnattended(done ? UnattendedDone : UnattendedFailed, done ? "done" : "failed");
}

void TDeviceTransfers::EndUnattended(int status, const std::string& outcome) {
  SetTimer(TTransferTimer::SSHTestRW, false);
  // Cleared before the window closes, so a late timer tick or login refusal returns at once and
  // cannot end the run a second time.
  unattended_ = false;
  const std::string line = "Unattended transfer " + outcome + ", exit status " + std::to_string(status);
  unattended_status_ = status;
  unattended_outcome_ = line;
  SetupLog().AddError("SSH", line);
  view_.Append_SSH_Log(line + "\r\n");
  // Nobody is asked anything on the way out.
  program_.View().Hide_Window();
  program_.FormClose();
  // Set before the application is told to quit, so the request is already on record when that call
  // runs.
  program_.ExitRequested = true;
  program_.View().Quit_Application(status);
}

}  // namespace setup
