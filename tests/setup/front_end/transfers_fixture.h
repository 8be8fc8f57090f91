/*
 * Plays the controller's side of a transfer from a script and records what the transfer code asks
 * of the mailbox and the window. TransfersTest registers its mailbox and reset handler for the
 * length of a test, and Transfers() opens a product and builds the TDeviceTransfers with a codec
 * that hands out image_ and keeps what is loaded. The script in mailbox_.states has to be filled
 * after Transfers(), which empties it.
 */
#pragma once
// The window's transfers over a scripted controller mailbox: each poll
// takes the next scripted state, every post and cancel is recorded.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "front_end_fixture.h"
#include "setup/front_end/device_transfers.h"
#include "setup/model/controller_reset.h"
#include "support/small_image.h"

namespace setup {

class ScriptedMailbox final : public TControllerMailbox {
 public:
  struct Post {
    int16_t Controller;
    int Mode;  // 1..3 reads, 110 a write
    std::vector<uint16_t> Words;
  };
  bool Post_Read(int16_t controller, uint8_t mode) override {
    posts.push_back({controller, mode, {}});
    return true;
  }
  bool Post_Write(int16_t controller, std::span<const uint16_t> words, uint8_t type) override {
    posts.push_back({controller, type, {words.begin(), words.end()}});
    return true;
  }
  TMailboxReport State(int16_t) override {
    ++polls;
    if (states.empty()) return {3, 0, 0, {}};
    TMailboxReport r = states.front();
    // The last state stays: a script of A, B answers A, B, B and so on, so a test need not know
    // the number of polls.
    if (states.size() > 1) states.pop_front();
    return r;
  }
  void Reset(int16_t c) override { resets.push_back(c); }
  void Cancel(int16_t c) override { cancels.push_back(c); }
  void Extend_Timeout(int16_t c) override { extended.push_back(c); }
  int Read_Capacity() const override { return 1024; }

  std::vector<Post> posts;
  std::deque<TMailboxReport> states;
  std::vector<int16_t> resets, cancels, extended;
  int polls = 0;
};

class RecordingTransfersView : public TTransfersView {
 public:
  // Only the last interval of each timer is kept and nothing ticks by itself; a test calls the
  // timer methods.
  void Set_Transfer_Timer(TTransferTimer t, int ms) override { Timers[t] = ms; }
  void Set_Grids_Enabled(bool on) override { GridsEnabled = on; }
  void Set_Cancel_Enabled(bool on) override { CancelEnabled = on; }
  void Show_Error_Memo(const std::string& text) override { Memo = text; }
  bool Ask_Controller_Number(std::string& number) override {
    ++Prompts;
    // With no number queued the prompt answers as if it was cancelled, but it is still counted.
    if (Numbers.empty()) return false;
    number = Numbers.front();
    Numbers.pop_front();
    return true;
  }
  void Append_SSH_Log(std::string_view text) override { Log += text; }
  std::map<TTransferTimer, int> Timers;
  bool GridsEnabled = true;
  bool CancelEnabled = false;
  std::string Memo, Log;
  std::deque<std::string> Numbers;
  int Prompts = 0;
};

class TransfersTest : public FrontEndTest {
 protected:
  TransfersTest() {
    SetControllerMailbox(&mailbox_);
    SetControllerResetHandler([this](uint8_t code, int32_t number) {
      reset_requests_.emplace_back(code, number);
      return true;
    });
  }
  ~TransfersTest() override {
    // The transfers go first, while the mailbox and program they work with still exist. Then the
    // registrations pointing into this fixture are withdrawn, so that none outlives it.
    transfers_.reset();
    SetControllerMailbox(nullptr);
    SetControllerResetHandler({});
  }

  TDeviceTransfers& Transfers(std::string_view product = "QB2/Lyv") {
    transfers_.reset();
    // Assigned in place, so the registered pointer stays valid. The other records, such as loaded_
    // and reset_requests_, are kept over a second call.
    mailbox_ = {};
    Open(product);
    TImageCodec codec;
    codec.Build = [this](TGWSetupData&, int version, std::vector<uint16_t>& words) {
      built_versions_.push_back(version);
      // Read when a build runs, so a test can still change image_ after Transfers().
      words = image_;
      return true;
    };
    codec.Load = [this](TGWSetupData& setup, std::span<const uint16_t> words) {
      loaded_.assign(words.begin(), words.end());
      // Gives a load a visible effect on the configuration besides the words kept in loaded_.
      setup.InsertPorts(-1, 0, 3);
      return true;
    };
    codec.SaveWorkFile = [this](TGWSetupData&, bool, std::string& file) {
      file = "gwSetup.bin";
      // The file name is set even when save_ok_ makes the save fail.
      return save_ok_;
    };
    transfers_ = std::make_unique<TDeviceTransfers>(*program_, tview_, std::move(codec));
    return *transfers_;
  }
  // A device information record: words 7, 8 and 9 set.
  static std::vector<uint16_t> InfoRecord(uint16_t setup_ver, uint8_t max, uint8_t min, uint16_t firmware,
                                          size_t words = 32) {
    std::vector<uint16_t> r(1024, 0);
    r[7] = setup_ver;
    // The maximum is the low byte, the minimum the high one: max 5 and min 2 give 0x0205.
    r[8] = static_cast<uint16_t>(max | min << 8);
    r[9] = firmware;
    r[31] = 0;
    (void)words;
    return r;
  }
  // Runs the information timer until it stops (at most 100 ticks).
  void RunInfoTimer() {
    // The limit ends a test whose timer never stops, instead of letting it hang.
    for (int i = 0; i < 100 && transfers_->InfoTimerOn; ++i) transfers_->TimerGenSetupCompleted();
  }
  // The error text has to match in full, while a panel only has to contain the text.
  bool Status(std::string_view text) const { return program_->LastErrorText == text || Shown(text); }
  bool Shown(std::string_view text) const {
    for (const auto& [panel, t] : view_.Panels)
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  ScriptedMailbox mailbox_;
  RecordingTransfersView tview_;
  std::unique_ptr<TDeviceTransfers> transfers_;
  std::vector<uint16_t> image_ = testing_support::ExtendedImage();
  std::vector<uint16_t> loaded_;
  std::vector<int> built_versions_;
  std::vector<std::pair<int, int>> reset_requests_;
  bool save_ok_ = true;
};

}  // namespace setup
