#pragma once
// The device query and keep-alive: one SSH session beside the transfers
// that first asks the device who it is (model, order code, firmware
// version) and then keeps plink echoing a session marker, so the window
// knows the device is there. The SSH client's host-key questions become a
// prompt state the window shows; left alone, a question gets a bare
// carriage return after 5 seconds, which abandons the connection.
//
// GUI thread only. The two timers are model timers: the front end (or a
// test) calls the ticks when they run out; the alive window and the run
// length are measured on the monotonic clock of an injectable
// platform::Clock.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "setup/device_link/linux_link.h"
#include "setup/device_link/model_timer.h"

namespace setup {

// The device's answer: lines of a name, "=" and a value.
class TLinuxDeviceInfo {
 public:
  static constexpr std::array<std::string_view, 8> Keys = {"dynmotd_zup", "md5sum",     "hostname",  "version",
                                                           "product_name", "order_code", "cpu_board", "MAC"};
  enum TKey : int { DynmotdZup, Md5sum, Hostname, Version, ProductName, OrderCode, CpuBoard, Mac };

  void Assign(const std::vector<std::string>& lines) { lines_ = lines; }
  const std::vector<std::string>& Lines() const { return lines_; }
  // The trimmed value of the key with that index (the first line of that
  // name); empty when absent or the index is outside the table.
  std::string GetValue(int index) const;
  // The trimmed value of any name; the first line of that name wins.
  std::string ValueOf(std::string_view name) const;
  // A non-empty "QueryDone" value, which, when the answer names its
  // query ("QueryStart"), is that query's marker.
  bool IsQueryDone() const;
  // The order code; else the model of an exact product name, else
  // "Unknown" once the query is done, else empty.
  std::string GetDeviceTypeName() const;

 private:
  std::vector<std::string> lines_;
};

// The answer of one query out of the runner's output: lines between the
// marker lines "DEVICEDATABEGIN" and "DEVICEDATAEND", preceded by
// "QueryStart=<marker>". Output arrives in pieces; a line cut between two
// pieces is handled whole.
class TQueryAnswer {
 public:
  void Reset(std::string marker);
  void AddOutputText(std::string_view text);
  void AddOutputLine(std::string_view line);
  // The unfinished last line, at the end of the output.
  void Finish();
  const std::vector<std::string>& Lines() const { return lines_; }
  int Depth() const { return depth_; }

 private:
  std::string marker_;
  std::vector<std::string> lines_;
  TOutputLines pieces_;
  int depth_ = 0;
};

// The shell line of the query; %s the marker.
std::string BuildQueryScript(std::string_view marker);
// The keep-alive loop: the marker every 50 s, 120 times.
std::string BuildKeepAliveScript(std::string_view marker);
// "Test" and the upper-case MD5 of the date-time in whole milliseconds
// since 30 December 1899.
std::string QueryMarker(platform::TDateTime start);

class TXDevQuery final : public TMainLinuxComClass {
 public:
  enum TPrompt : uint8_t { PromptNone = 0, PromptNewKey = 1, PromptChangedKey = 2 };

  // A host-key question as the window asked it: the answer goes only to
  // the runner and question it was asked for.
  struct TPromptQuestion {
    const TDosThread* Runner = nullptr;
    uint8_t Kind = PromptNone;
  };

  // Clock null: platform::Current_Clock().
  explicit TXDevQuery(platform::Gui_Invoker& gui, TSettings* settings = nullptr,
                      const platform::Clock* clock = nullptr);
  ~TXDevQuery() override;

  std::array<TProcessSlot, 2> Slots;
  TDosThread* CurrentRunner = nullptr;
  int SlotIndex = 0;
  bool Active = false;
  std::string Marker = "Test00000000000000000000000000000000";
  int AliveWindow = 90;
  std::optional<std::chrono::steady_clock::time_point> LastSeen;
  TLinkOutputEvent OnConnected;
  TLinkOutputEvent OnHostKeyPrompt;
  TModelTimer RetryTimer{1000, false};
  std::chrono::steady_clock::time_point StartTime{};
  TLinkOutputEvent OnFatal;
  TLinkExitEvent OnQueryDone;
  TLinuxDeviceInfo DeviceInfo;
  std::function<void(const void* sender)> OnQueryStarted;
  bool Deciding = false;
  uint8_t PendingPrompt = PromptNone;
  TModelTimer AnswerTimer{5000, false};
  std::string HostKeyFingerprint;
  // Why the last run could not log in: "Wrong password or username?",
  // "Host key not cached" or "Host key changed" (plink runs in batch mode
  // and ends at once), or the connection the system refused, with where it
  // went ("127.0.0.1 port 22: Connection refused"; also "No route to host"
  // and "Network is unreachable"), or the connection the tool could not
  // begin, with the address or the host name ("gw.example: Name or
  // service not known"); empty again once the device answers.
  // The run is retried as any failed one; OnLoginRefused fires once per
  // run.
  std::string LoginRefusal;
  TLinkOutputEvent OnLoginRefused;

  void Run();
  const std::vector<std::string>& GetAnswer() const { return answer_.Lines(); }
  bool IsAlive() const;
  void SetOnConnected(TLinkOutputEvent e) { OnConnected = std::move(e); }
  void SetOnHostKeyPrompt(TLinkOutputEvent e) { OnHostKeyPrompt = std::move(e); }

  // The question pending now, for the window to keep while it asks.
  TPromptQuestion CurrentQuestion() const { return {CurrentRunner, PendingPrompt}; }
  // Sends `answer` + "\r" when the question is still the one pending on
  // the same runner; otherwise drops it with a log line, raises the
  // pending question again and answers false.
  bool AnswerHostKeyPrompt(const TPromptQuestion& question, std::string_view answer);

  void StartQuery();
  void StartKeepAlive();
  void ResetAnswer();
  void RetryTimerTick();
  void AnswerTimerTick();
  void StopThreads() override;

  void ProcessOutput(TDosThread* sender, std::string_view text, int kind, const void* owner);
  void ProcessEnded(TDosThread* sender, std::string_view text, int exit_code);

 private:
  // What is known of one runner's output so far.
  struct TRunnerText {
    TOutputLines lines;
    bool fingerprint_next = false;
    bool key_changed = false;  // the breach warning came first
    bool refused = false;      // its login refusal was reported
    std::string connecting_to;  // "<address> port <port>", as the tool said
    std::string looking_up;     // the host name the tool looked up
    bool unable_to_open = false;  // "Unable to open connection:" came; its reason follows
  };
  // The login refusal a line of a run says; empty for none.
  static std::string RefusalOf(const TRunnerText& state, std::string_view line);
  void StartRun(const std::string& script, int task_id);
  void ProcessLine(TDosThread* sender, std::string_view line, int kind, const void* owner, bool complete);
  void SchedulePrompt(uint8_t kind);
  std::chrono::steady_clock::time_point Now() const { return clock_->Now_Steady(); }

  const platform::Clock* clock_;
  TQueryAnswer answer_;
  std::map<const TDosThread*, TRunnerText> texts_;
};

}  // namespace setup
