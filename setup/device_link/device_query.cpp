/*
 * Keeps one plink session after another going to the device: a query whose answer becomes
 * name=value lines, then a loop that echoes a marker. Run chooses between them by whether an
 * answer is held, and ProcessEnded leads back to Run, at once or through RetryTimer, while Active
 * is set. ProcessOutput cuts the output into lines for ProcessLine, which looks for signs of life,
 * host-key questions and refusals, and also feeds a query's raw text to the answer. Two slots
 * alternate, and CurrentRunner says whose events still count.
 */
#include "setup/device_link/device_query.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/plain_text.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"
#include "setup/model/task_events.h"

namespace setup {

namespace {

constexpr std::string_view QueryLogCategory = "SSH query";
constexpr std::string_view TextDataBegin = "DEVICEDATABEGIN";
constexpr std::string_view TextDataEnd = "DEVICEDATAEND";
constexpr std::string_view TextQueryDone = "QueryDone";
constexpr std::string_view TextQueryStart = "QueryStart";
// A run shorter than this is retried after RetryDelayMs, not at once: a
// device that refuses us is not hammered.
constexpr int QuickRunSeconds = 10;
constexpr int RetryDelayMs = 11000;
constexpr int PromptAnswerMs = 5000;
constexpr int DecidingStepMs = 1000;

using platform::Trim;

// The tools' and the device's words in any case.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  return platform::Lower_Case(text).find(platform::Lower_Case(part)) != std::string::npos;
}

}  // namespace

// ------------------------------------------------------------ TLinuxDeviceInfo

std::string TLinuxDeviceInfo::ValueOf(std::string_view name) const {
  for (const std::string& line : lines_) {
    // The first "=" splits the line, so "version=a=b" has the value "a=b". The name must match
    // exactly, blanks and case included.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (std::string_view(line).substr(0, equals) == name) return std::string(Trim(std::string_view(line).substr(equals + 1)));
  }
  return {};
}

std::string TLinuxDeviceInfo::GetValue(int index) const {
  if (index < 0 || index >= static_cast<int>(Keys.size())) return {};
  return ValueOf(Keys[static_cast<size_t>(index)]);
}

bool TLinuxDeviceInfo::IsQueryDone() const {
  const std::string done = ValueOf(TextQueryDone);
  if (done.empty()) return false;
  // A "QueryDone" of another query's marker is not this query's end.
  const std::string start = ValueOf(TextQueryStart);
  // Without a "QueryStart" line there is nothing to compare, and a non-empty "QueryDone" is
  // enough.
  return start.empty() || start == done;
}

std::string TLinuxDeviceInfo::GetDeviceTypeName() const {
  std::string name = GetValue(OrderCode);
  if (!name.empty()) return name;
  // Only a fallback: a product name found in the table below still wins over it.
  if (IsQueryDone()) name = "Unknown";
  static constexpr std::pair<std::string_view, std::string_view> Models[] = {
      {"Sarvo-QBK", "QBK-C"}, {"Sarvo-QB4", "QB4"}, {"Sarvo-QB4x", "QB4x"},
      {"Sarvo-Lyv-A", "Lyv-A"}, {"Sarvo-Lyv-XA", "Lyv-XA"}};
  const std::string product = GetValue(ProductName);
  for (const auto& [product_name, model] : Models) {
    if (product == product_name) return std::string(model);
  }
  return name;
}

// ---------------------------------------------------------------- TQueryAnswer

void TQueryAnswer::Reset(std::string marker) {
  marker_ = std::move(marker);
  lines_.clear();
  // A half line left from the run before must not be joined to the first piece of the new one.
  pieces_ = TOutputLines{};
  depth_ = 0;
}

void TQueryAnswer::AddOutputText(std::string_view text) {
  pieces_.Feed(text, [this](std::string_view line) { AddOutputLine(line); });
}

void TQueryAnswer::Finish() {
  pieces_.Flush([this](std::string_view line) { AddOutputLine(line); });
}

// The end marker counts before the line is stored and the begin marker after it, so neither marker
// line gets into the answer. A line holding both words, such as the script itself echoed back,
// takes the depth from 0 to -1 and back to 0 and stores nothing.
void TQueryAnswer::AddOutputLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (Contains(line, TextDataEnd)) --depth_;
  if (depth_ > 0) {
    // Added only with the first data line, so an empty block leaves the answer empty and the next
    // Run asks again.
    if (lines_.empty()) lines_.push_back(std::string(TextQueryStart) + "=" + marker_);
    lines_.emplace_back(line);
  }
  if (Contains(line, TextDataBegin)) ++depth_;
}

// ------------------------------------------------------------------- scripts

std::string BuildQueryScript(std::string_view marker) {
  const std::string m(marker);
  // "QueryDone" comes last inside the block, so its presence shows that the lines before it were
  // sent. If dynmotd_zup exists but fails, the fallback group runs as well and adds
  // "dynmotd_zup=0" and a version line; ValueOf takes the first line of a name, so these count
  // only where the tool printed none.
  return "echo " + m +
         ";echo \"DEVICEDATABEGIN\";type /usr/local/bin/sarvo/dynmotd_zup >/dev/null 2>&1 && { echo "
         "\"dynmotd_zup=1\";/usr/local/bin/sarvo/dynmotd_zup; } || { echo \"dynmotd_zup=0\";echo \"version=$(cat "
         "/usr/local/etc/sarvo/version)\"; };type md5sum >/dev/null 2>&1 && echo \"md5sum=1\" || echo "
         "\"md5sum=0\";echo \"MAC=$(cat /sys/class/net/eth0/address)\";echo \"QueryDone=" +
         m + "\";echo \"DEVICEDATAEND\";sleep 2";
}

std::string BuildKeepAliveScript(std::string_view marker) {
  // 120 rounds of 50 seconds last 100 minutes; then the session ends and ProcessEnded starts the
  // next one. The 50 seconds must stay below AliveWindow, or the device would seem gone between
  // two echoes.
  return "let n=0;while (test $n -lt 120); do let n+=1; echo " + std::string(marker) + "; sleep 50; done;";
}

std::string QueryMarker(platform::TDateTime start) {
  // A day has 86400000 ms, so a start of 1.5 gives the digits "129600000". The fraction is cut
  // first because "%.0f" alone would round.
  const double ms = std::trunc(start * 86400000.0);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", ms);
  return "Test" + platform::Upper_Case(StringMD5Hex(digits));
}

// ------------------------------------------------------------------ TXDevQuery

TXDevQuery::TXDevQuery(platform::Gui_Invoker& gui, TSettings* settings, const platform::Clock* clock)
    : TMainLinuxComClass(gui, settings), clock_(clock != nullptr ? clock : &platform::Current_Clock()) {
  answer_.Reset(Marker);
}

TXDevQuery::~TXDevQuery() {
  RetryTimer.Enabled = false;
  AnswerTimer.Enabled = false;
  StopThreads();
}

void TXDevQuery::StopThreads() {
  // Cleared first: a runner inside its own event keeps its handlers, so its exit can still reach
  // ProcessEnded, which must not start another run then.
  Active = false;
  for (TProcessSlot& slot : Slots) {
    if (!slot) continue;
    if (!slot->InGuiCall()) {
      slot->SetOnOutput({});
      slot->SetOnExit({});
    }
    StopThread(slot);
  }
  CurrentRunner = nullptr;
}

bool TXDevQuery::IsAlive() const {
  // A device not seen yet is not alive. With a window of 90, one last seen at second 100 is alive
  // until just before second 190.
  return LastSeen.has_value() && Now() < *LastSeen + std::chrono::seconds(AliveWindow);
}

void TXDevQuery::Run() {
  // One stored line is enough to go on with the keep-alive. ResetAnswer is what brings the query
  // back, after a host-key question or a fatal line.
  if (!GetAnswer().empty()) {
    StartKeepAlive();
  } else {
    StartQuery();
  }
}

void TXDevQuery::ResetAnswer() {
  answer_.Reset(Marker);
  DeviceInfo.Assign({});
}

void TXDevQuery::StartQuery() {
  Active = false;
  StartTime = Now();
  // The new marker has to be set before ResetAnswer, which hands it to the answer for its
  // "QueryStart" line.
  Marker = QueryMarker(platform::To_DateTime(clock_->Now_Local()));
  ResetAnswer();
  if (OnQueryStarted) {
    try {
      OnQueryStarted(this);
    } catch (...) {
      // The window's reaction must not stop the query.
    }
  }
  StartRun(BuildQueryScript(Marker), TaskDeviceInfo);
}

void TXDevQuery::StartKeepAlive() {
  Active = false;
  StartTime = Now();
  // The answer is not reset here: it keeps the marker of its own query, so its "QueryStart" and
  // "QueryDone" still agree while the keep-alive uses a new one.
  Marker = QueryMarker(platform::To_DateTime(clock_->Now_Local()));
  StartRun(BuildKeepAliveScript(Marker), TaskKeepAlive);
}

void TXDevQuery::StartRun(const std::string& script, int task_id) {
  TProcessSlot& current = Slots[static_cast<size_t>(SlotIndex)];
  if (current) {
    // The old run only has to end; its events must not reach us any more
    // (the handlers also ignore any runner but the current one, since we
    // may be inside the old runner's own exit event, whose handler must
    // not be replaced while it runs).
    if (!current->InGuiCall()) {
      current->SetOnOutput({});
      current->SetOnExit({});
    }
    current->Kill();
  }
  // The new process takes the other slot, so the old runner's object stays in place while its exit
  // event, which may have called us, is still running and goes on using it.
  const int next = SlotIndex == 0 ? 1 : 0;
  std::string echo;
  TArgs args = PlinkCommand(script);
  StartProcess(
      Slots[static_cast<size_t>(next)], std::move(args),
      [this](TDosThread* s, std::string_view t, int k, const void* o) { ProcessOutput(s, t, k, o); },
      [this](TDosThread* s, std::string_view t, int c) { ProcessEnded(s, t, c); }, task_id, 0, echo,
      CheckConnection(false));
  CurrentRunner = Slots[static_cast<size_t>(next)].get();
  SlotIndex = next;
  Active = true;
}

void TXDevQuery::SchedulePrompt(uint8_t kind) {
  PendingPrompt = kind;
  // Each question gets its full 5 seconds, even if the window was still deciding on an earlier
  // one.
  Deciding = false;
  AnswerTimer.IntervalMs = PromptAnswerMs;
  AnswerTimer.Enabled = true;
}

void TXDevQuery::ProcessOutput(TDosThread* sender, std::string_view text, int kind, const void* owner) {
  if (kind == TaskOutputText) {
    // Kept per runner, so that the last pieces of an old run are not joined to lines of the new
    // one.
    TRunnerText& state = texts_[sender];
    state.lines.Feed(text, [&](std::string_view line) { ProcessLine(sender, line, kind, owner, true); });
    // A prompt ends without a line break.
    if (!state.lines.Tail().empty()) {
      const std::string tail = state.lines.Tail();
      if (ContainsNoCase(tail, TextStoreKey) || ContainsNoCase(tail, TextUpdateKey)) {
        // Dropped so that the same question is not raised again with the next piece. Other
        // unfinished text stays until its line break comes.
        state.lines.DropTail();
        ProcessLine(sender, tail, kind, owner, false);
      }
    }
    // Keep-alive output stays out of the answer. The piece is added after its lines were handled,
    // so a reset caused by one of them empties the answer first.
    if (sender != nullptr && sender->TaskId() == TaskDeviceInfo && sender == CurrentRunner) {
      answer_.AddOutputText(text);
    }
  }
  if (OnOutput) OnOutput(sender, text, kind, owner);
}

void TXDevQuery::ProcessLine(TDosThread* sender, std::string_view line, int kind, const void* owner, bool complete) {
  TRunnerText& state = texts_[sender];
  // Tested before the flag is set below, so the announcing line is not taken for the fingerprint
  // itself. An unfinished prompt does not count as the next line.
  if (complete && state.fingerprint_next) {
    state.fingerprint_next = false;
    HostKeyFingerprint = std::string(Trim(line));
  }
  if (ContainsNoCase(line, TextFingerprintIs)) state.fingerprint_next = true;
  // Only the current runner's lines count: an old one is on its way out.
  if (sender != CurrentRunner) return;
  // Remembered because the later "Connection abandoned." line reads the same for a new and a
  // changed key; RefusalOf tells them apart by this.
  if (ContainsNoCase(line, TextSecurityBreach)) state.key_changed = true;
  const std::string_view trimmed = Trim(line);
  if (trimmed.starts_with(TextConnectingTo))
    state.connecting_to = std::string(Trim(trimmed.substr(TextConnectingTo.size())));
  if (trimmed.starts_with(TextLookingUpHost)) {
    // Looking up host "gw.example" for SSH connection
    const std::string_view rest = trimmed.substr(TextLookingUpHost.size());
    const size_t open = rest.find('"');
    const size_t close = open == std::string_view::npos ? open : rest.find('"', open + 1);
    if (close != std::string_view::npos) state.looking_up = std::string(rest.substr(open + 1, close - open - 1));
  }
  // Has to run before unable_to_open is updated: it needs the state the previous lines left. After
  // a bare "Unable to open connection:", the line "Network is unreachable" is read as the reason
  // here and only then clears the flag. Blank lines between the two leave it set.
  std::string refusal = RefusalOf(state, line);
  // The reason of an unopened connection is on the next line that says
  // anything.
  if (trimmed.starts_with(TextUnableToOpen))
    state.unable_to_open = Trim(trimmed.substr(TextUnableToOpen.size())).empty();
  else if (!trimmed.empty())
    state.unable_to_open = false;
  if (!refusal.empty() && !state.refused) {
    state.refused = true;
    LoginRefusal = std::move(refusal);
    SetupLog().AddError(QueryLogCategory, LoginRefusal + ": " + std::string(Trim(line)));
    if (OnLoginRefused) {
      const std::string told = LoginRefusal;  // the handler may change the field
      OnLoginRefused(sender, told, kind, owner);
    }
    // The handler may have stopped the link or started another run; the rest of this line then no
    // longer concerns us.
    if (sender != CurrentRunner) return;
  }
  const std::string echoed = "echo " + Marker;
  // The marker proves that the remote shell runs, but it also stands in the command line, which
  // may be shown before anything was executed. So "echo <marker>" does not count, while the bare
  // marker and "QueryDone=<marker>" do.
  if (ContainsNoCase(line, TextOpenedChannel) ||
      (!ContainsNoCase(line, echoed) && ContainsNoCase(line, Marker))) {
    LastSeen = Now();
    LoginRefusal.clear();
    if (OnConnected) OnConnected(sender, line, kind, owner);
  } else if (ContainsNoCase(line, echoed)) {
    // The command line itself.
  } else if (ContainsNoCase(line, TextSecurityBreach)) {
    // The stored answer belongs to a device whose key no longer matches, so the next run has to
    // ask again.
    ResetAnswer();
    SchedulePrompt(PromptChangedKey);
    if (OnHostKeyPrompt) OnHostKeyPrompt(sender, line, kind, owner);
  } else if (ContainsNoCase(line, TextStoreKey)) {
    ResetAnswer();
    SchedulePrompt(PromptNewKey);
    if (OnHostKeyPrompt) OnHostKeyPrompt(sender, line, kind, owner);
  } else if (ContainsNoCase(line, TextFatalError)) {
    ResetAnswer();
    if (OnFatal) OnFatal(sender, line, kind, owner);
  }
}

std::string TXDevQuery::RefusalOf(const TRunnerText& state, std::string_view line) {
  if (ContainsNoCase(line, TextPasswordNotAccepted) || ContainsNoCase(line, TextPromptInBatchMode))
    return "Wrong password or username?";
  if (Trim(line).starts_with(TextConnectionAbandoned))
    return state.key_changed ? "Host key changed" : "Host key not cached";
  // Where the connection went: the address and port, else the host name
  // looked up.
  const std::string where = !state.connecting_to.empty() ? state.connecting_to
                            : !state.looking_up.empty()  ? state.looking_up
                                                         : std::string("the device");
  // A connection the system refused stays refused until someone starts
  // the device's sshd or mends the route: as final as a wrong password.
  if (ContainsNoCase(line, TextFatalError))
    for (std::string_view reason : TextConnectionRefusals)
      if (ContainsNoCase(line, reason)) return where + ": " + std::string(reason);
  // So is one the tool could not begin at all: no route to the network,
  // a name that does not resolve.
  const std::string_view trimmed = Trim(line);
  // The reason stands either on this line, when the one before ended at the colon, or behind the
  // colon itself. A bare "Unable to open connection:" gives no reason yet, so nothing is reported
  // until the next line.
  std::string_view reason;
  if (state.unable_to_open)
    reason = trimmed;
  else if (trimmed.starts_with(TextUnableToOpen))
    reason = Trim(trimmed.substr(TextUnableToOpen.size()));
  if (!reason.empty()) return where + ": " + std::string(reason);
  return {};
}

void TXDevQuery::ProcessEnded(TDosThread* sender, std::string_view text, int exit_code) {
  // Done for old runners too: the map is keyed by address, and a later runner at the same address
  // must start without this one's flags.
  texts_.erase(sender);
  if (sender != CurrentRunner) return;
  AnswerTimer.Enabled = false;
  if (sender->TaskId() == TaskDeviceInfo) {
    // The first Finish closes a half line of the output before the exit's text is added; the
    // second closes the last line of that text.
    answer_.Finish();
    answer_.AddOutputText(text);
    answer_.Finish();
    DeviceInfo.Assign(answer_.Lines());
    if (OnQueryDone) OnQueryDone(sender, text, exit_code);
  }
  // Read after OnQueryDone, whose handler may have stopped the link.
  if (Active) {
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(Now() - StartTime);
    // Whole seconds, cut off: 9.9 seconds count as 9 and wait for the retry timer, 10 go on at
    // once. This holds for good runs too, so a query answered in 4 seconds is followed by its
    // keep-alive 11 seconds later.
    if (lasted.count() < QuickRunSeconds) {
      RetryTimer.IntervalMs = RetryDelayMs;
      RetryTimer.Enabled = true;
    } else {
      Run();
    }
  }
  if (OnExit) OnExit(sender, text, exit_code);
}

void TXDevQuery::RetryTimerTick() {
  RetryTimer.Enabled = false;
  // StopThreads leaves this timer alone, so a tick may come after the stop and must start nothing.
  if (Active) Run();
}

void TXDevQuery::AnswerTimerTick() {
  // While the window is deciding, the tick sends nothing and only comes back every second. Once
  // Deciding is cleared, the next tick gives the default answer.
  if (Deciding) {
    AnswerTimer.IntervalMs = DecidingStepMs;
    AnswerTimer.Enabled = true;
    return;
  }
  AnswerTimer.Enabled = false;
  TDosThread* runner = Slots[static_cast<size_t>(SlotIndex)].get();
  if (runner != nullptr && runner->IsRunning()) runner->SendInput(std::string(AnswerEnd));
  // From now on a late answer from the window no longer matches and is dropped.
  PendingPrompt = PromptNone;
}

bool TXDevQuery::AnswerHostKeyPrompt(const TPromptQuestion& question, std::string_view answer) {
  // Both runner and kind must match: a "yes" meant for a new key must not reach a later run, or a
  // warning about a changed key.
  if (question.Runner == nullptr || question.Runner != CurrentRunner || question.Kind == PromptNone ||
      question.Kind != PendingPrompt) {
    SetupLog().AddError(QueryLogCategory, "Host key answer dropped: the question it was given for is gone");
    // The question that is pending now still wants its answer.
    if (PendingPrompt != PromptNone && OnHostKeyPrompt) {
      OnHostKeyPrompt(this, PendingPrompt == PromptChangedKey ? TextSecurityBreach : TextStoreKey, LinkOwnText,
                      this);
    }
    return false;
  }
  AnswerTimer.Enabled = false;
  // Cleared before sending, so a second answer to the same question is refused.
  PendingPrompt = PromptNone;
  if (CurrentRunner->IsRunning()) CurrentRunner->SendInput(std::string(answer) + std::string(AnswerEnd));
  return true;
}

}  // namespace setup
