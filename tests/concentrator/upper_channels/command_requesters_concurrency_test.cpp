// Every kind of requester gives commands to the same few controllers at
// once, each on a thread of its own: two control centres through their IEC
// upper sessions, an upper Sarvo master through the Sarvo slave (its direct
// path to a Sarvo station and its object path), the upper server through
// its message dispatcher and the operator through the control window. A
// stand-in for each lower channel's thread takes them with the real take
// and answers at random as stations do (carried out, refused, confirmed and
// then ended negatively, silent, the station declared failed), while the
// main cycle counts the busy time down and drops what ran out. A control
// centre whose command finds an older one untaken waits its grace while
// the others go on: it replaces only the command it found, never a newer
// one nor one whose asker was told it was accepted (the Sarvo master's).
// Run under ThreadSanitizer (label tsan), any report is a bug in the
// hand-over.
//
// Each requester gives one command at a time and waits for its end (the
// operator, who hears no answer, gives the next one at once), so that what
// a stand-in takes names its requester and that requester's command: by its
// object, and for the operator by the set point it carries. At the end the
// requesters' views, the stand-ins' records and the device's log must tell
// one story.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_fixture.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "concentrator/upper_channels/sarvo_slave.h"
#include "concentrator/upper_channels/server_dispatch.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using T = TObjectType;
using R = TRoutingCode;
using namespace std::chrono_literals;

// Commands each requester gives.
constexpr int Commands = 200;

// The lower channels: IEC stations 11..13 on channel 1, Sarvo stations 21
// and 22 (Sarvo addresses 3 and 4) on channel 2.
constexpr int Iec_Channel = 1;
constexpr int Sarvo_Channel = 2;
constexpr std::array<int16_t, 3> Iec_Stations = {11, 12, 13};
constexpr std::array<int16_t, 2> Sarvo_Stations = {21, 22};
constexpr std::array<int32_t, 2> Sarvo_Station_Addresses = {3, 4};

// The upper channels: two IEC 104 control centres and the Sarvo slave,
// whose command objects stand at Sarvo address 5.
constexpr uint8_t Sarvo_Upper = 3;
constexpr int32_t Sarvo_Object_Address = 5;

// Short busy times, counted down by a main cycle far faster than once a
// second: commands run out often.
constexpr uint8_t Busy_Seconds = 3;
constexpr uint8_t Sarvo_Rest_Seconds = 2;
constexpr auto Main_Cycle_Second = 200us;
// A few times in a run every open command's answer deadline passes.
constexpr int Seconds_Between_Deadlines = 50;

// The operator's set points: each command's own, so that the stand-in
// knows which one it took.
constexpr int Operator_Key_Base = 1000;

enum Requester : int { Centre_1, Centre_2, Sarvo_Master, Upper_Server, Operator, Requester_Count };
constexpr std::array<const char*, Requester_Count> Requester_Names = {"control centre 1", "control centre 2",
                                                                      "upper Sarvo master", "upper server",
                                                                      "operator"};

// A command object of one requester, and the controller that feeds it.
struct Command_Target {
  int32_t Position = 0;
  int32_t Id = 0;
  T Type = T::None;
  int32_t Source_Address = 0;
  int Channel = 0;
  int Slot = 0;
  int32_t Upper_Address = 0;  // a control centre's address, the Sarvo master's point
};

// Each object has a name of its own, which its commands carry down.
std::string Object_Name(int32_t id) { return "object " + std::to_string(id); }

// What a requester meant its command k to carry down, whole.
struct Intent {
  int Channel = 0;
  int Slot = 0;
  TControllerCommand Fields;  // Ticket and Float are not compared
  // A control centre's object address; the Sarvo master's address and point.
  int32_t Upper_Address = 0;
  int32_t Point = 0;
};

// What became of a requester's command as it saw it: refused at once, or
// handed over and (for all but the operator, who hears no answer) ended.
enum class Seen : uint8_t { Nothing, Refused_At_Once, Handed_Over };
struct View {
  Seen How = Seen::Nothing;
  std::vector<uint8_t> Causes;  // a control centre's: every cause it received, in order
  std::string Line;             // the Sarvo master's and the upper server's end line
  uint64_t At = 0;              // when it learnt it (Order)
  bool Overdue = false;         // its answer's deadline passed before it ended
};

struct Requester_Record {
  std::vector<Intent> Intents = std::vector<Intent>(Commands);
  std::vector<View> Views = std::vector<View>(Commands);
  std::vector<std::string> Faults;
};

// One command a stand-in took, or dropped at its take, and how it ended.
struct Handled {
  int Who = -1;
  int K = -1;
  int Channel = 0;
  int Slot = 0;
  TControllerCommand Fields;
  bool Taken = true;  // false: dropped at the take, its station not in contact
  bool Sent = false;  // its station confirmed it
  bool Carried_Out = false;
  bool Answer_Open_When_Carried_Out = true;
  uint64_t Carried_Out_At = 0;
  int16_t Result = Command_Failed;
  TCommandEnd Reason = TCommandEnd::Not_Answered;
};

// A real wait for what the other threads do: a limit only ends a run that
// failed.
class Run_Limit {
 public:
  bool Passed() const { return std::chrono::steady_clock::now() > end_; }

 private:
  std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + testing_support::Scaled(120s);
};

class CommandRequesters : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    Settings.data_path = dir_.path().string() + "/";
    Settings.tc_logging = 1;  // the upper server's commands are told with their end
    Open_Lower_Channels();
    Open_Upper_Channels();
    Add_Command_Objects();
  }

  static void Open_Lower_Channels() {
    TChannelRec& iec = Channels[Iec_Channel];
    iec.Number = Iec_Channel;
    iec.Protocol = TChannelProtocol::Iec;
    iec.In_Use = 1;
    iec.Controller_Count = Iec_Stations.size();
    for (size_t k = 0; k < Iec_Stations.size(); ++k) Open_Controller(iec.Controllers[k + 1], Iec_Stations[k], 0);
    TChannelRec& sarvo = Channels[Sarvo_Channel];
    sarvo.Number = Sarvo_Channel;
    sarvo.Protocol = TChannelProtocol::Sarvo;
    sarvo.In_Use = 1;
    sarvo.Controller_Count = Sarvo_Stations.size();
    for (size_t k = 0; k < Sarvo_Stations.size(); ++k)
      Open_Controller(sarvo.Controllers[k + 1], Sarvo_Stations[k], Sarvo_Station_Addresses[k]);
  }
  static void Open_Controller(TControllerRec& c, int16_t number, int32_t sarvo_address) {
    c.Number = number;
    c.In_Use = 1;
    c.State = State_In_Contact;
    c.Active_Control_Channel = 255;
    c.Retr_Addr = sarvo_address;
  }

  void Open_Upper_Channels() {
    for (uint8_t centre : {uint8_t{1}, uint8_t{2}}) {
      Add_Iec_Channel(centre);
      TUpperChannelRec& u = Upper_Channels[centre];
      u.Protocol = TUpperProtocol::Iec_Tcp_Ip;
      u.Prot_Ver = 104;
      u.ASDU_Addr = 7;
      u.ASDU_Addr_Len = 2;
      u.IOA_Len = 3;
      u.Init_Done = 1;
    }
    TUpperChannelRec& s = Upper_Channels[Sarvo_Upper];
    s.Number = Sarvo_Upper;
    s.Protocol = TUpperProtocol::Sarvo;
    s.In_Use = 1;
    s.Prot_Ver = 5;
    for (int32_t a : {Sarvo_Station_Addresses[0], Sarvo_Station_Addresses[1], Sarvo_Object_Address}) {
      Sarvo_Address_In_Use[static_cast<size_t>(a)] = 1;
      Sarvo_Address_Ready[static_cast<size_t>(a)] = 1;
      Sarvo_Address_Blocked[static_cast<size_t>(a)] = 0;
    }
  }

  // Each requester's own objects, one per controller it commands: their
  // ids, source addresses and names are their own, so that a command's
  // fields tell whose they are.
  void Add_Command_Objects() {
    struct Station {
      int Channel;
      int Slot;
      int16_t Number;
    };
    std::vector<Station> every, iec_only;
    for (size_t k = 0; k < Iec_Stations.size(); ++k)
      every.push_back({Iec_Channel, static_cast<int>(k + 1), Iec_Stations[k]});
    iec_only = every;
    for (size_t k = 0; k < Sarvo_Stations.size(); ++k)
      every.push_back({Sarvo_Channel, static_cast<int>(k + 1), Sarvo_Stations[k]});

    const auto add = [this](Requester who, const Station& s, T type, R routing, int16_t upper_channel,
                            int32_t upper_address) {
      const int32_t id = 100 + Object_Count;
      TObjectRec o = Object(id, type, routing, upper_channel);
      o.Source_Controller = s.Number;
      o.Source_Address = Object_Count + 1;  // below 0x80: a Sarvo station's ON bit stays apart
      o.Upper_Address = upper_address;
      o.Command_Qualifier = id;
      o.Name = Object_Name(id);
      const int32_t position = Add_Object(o);
      targets[who].push_back({position, id, type, o.Source_Address, s.Channel, s.Slot, upper_address});
      owner[id] = who;
    };
    for (Requester centre : {Centre_1, Centre_2})
      for (size_t k = 0; k < every.size(); ++k)
        add(centre, every[k], k % 2 == 0 ? T::BO_S_E : T::BO_D_SE, R::Iec_To_Iec, static_cast<int16_t>(centre + 1),
            5000 + 100 * (centre + 1) + static_cast<int32_t>(k));
    for (size_t k = 0; k < iec_only.size(); ++k)
      add(Sarvo_Master, iec_only[k], T::BO_S_E, R::Iec_To_Svx, Sarvo_Object_Address, static_cast<int32_t>(k + 1));
    for (const Station& s : every) add(Upper_Server, s, T::BO_S_SE, R::Svx_To_Iec, 0, 0);
    for (const Station& s : iec_only) add(Operator, s, T::AO, R::Iec_To_Iec, 0, 0);
  }

  testing_support::TempDir dir_;
  std::array<std::vector<Command_Target>, Requester_Count> targets;
  std::map<int32_t, Requester> owner;  // by object id; read only while the threads run
};

// ------------------------------------------------------------ the run

// What the threads share: the command each requester gives now, the order
// of what they see and do, and for each lower channel the main cycle's
// seconds, which never fall inside one step of the channel's thread (a
// step takes far less than a second there too).
struct Shared_Run {
  explicit Shared_Run(platform::FakeClock& clock) : Clock(clock) {}

  std::array<std::atomic<int>, Requester_Count> Current{};
  std::atomic<uint64_t> Order{0};
  std::array<std::mutex, 3> Second;  // by lower channel
  // Now and then the main cycle moves the clock on by a whole answer
  // deadline: every command open then is overdue for its requester.
  platform::FakeClock& Clock;
  std::atomic<int> Deadlines_Passed{0};
  Run_Limit Limit;

  uint64_t Next() { return ++Order; }
};

// The requester has learnt how its command ended.
void Note_End(View& view, Shared_Run& run, int deadlines_at_give) {
  view.How = Seen::Handed_Over;
  view.At = run.Next();
  view.Overdue = run.Deadlines_Passed.load() != deadlines_at_give;
}

// What a command to object `o` carries down: its source address (with the
// ON bit for a Sarvo station), `value`, the code of its type (1 for a Sarvo
// station), and the object's own qualifier, id and name.
TControllerCommand Object_Command(const Command_Target& o, bool on, int16_t value) {
  const bool sarvo = o.Channel == Sarvo_Channel;
  TControllerCommand f;
  f.Address = o.Source_Address | (sarvo && on ? 0x80 : 0);
  f.Value = value;
  f.Pending = sarvo ? int16_t{1} : int16_t{Code(o.Type)};
  f.Qualifier = o.Id;
  f.Object_Id = o.Id;
  f.Object_Name = Object_Name(o.Id);
  return f;
}

void Note_Fault(Requester_Record& record, int who, int k, const std::string& what) {
  record.Faults.push_back(std::string(Requester_Names[static_cast<size_t>(who)]) + ", command " + std::to_string(k) +
                          ": " + what);
}

// A requester refused at once tries its next command after a moment, as
// a person or a master would, so that the commands handed over get their
// turn on the channel.
void Note_Refusal(View& view, Shared_Run& run, std::mt19937& random) {
  view.How = Seen::Refused_At_Once;
  view.At = run.Next();
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
}

const char* Cause_Name(uint8_t cause) {
  switch (cause) {
    case 7: return "confirmed";
    case 10: return "terminated";
    case 0x47: return "confirmed negatively";
    case 0x4A: return "terminated negatively";
    default: return "other";
  }
}

// A control centre: single and double commands through its IEC 104
// session, their confirmations and terminations read as the channel's
// thread sends them.
void Run_Control_Centre(Requester who, IecUpperSession& session, const std::vector<Command_Target>& objects,
                        Shared_Run& run, Requester_Record& record) {
  std::mt19937 random(17 + who);
  const auto fault = [&](int k, const std::string& what) { Note_Fault(record, who, k, what); };
  for (int k = 0; k < Commands && !run.Limit.Passed(); ++k) {
    const Command_Target& o = objects[static_cast<size_t>(k) % objects.size()];
    const bool on = random() % 2 == 1;
    const bool single = o.Type == T::BO_S_E;
    // A Sarvo station's command carries ON in its address alone.
    const int16_t value = o.Channel == Iec_Channel && on ? 1 : 0;
    record.Intents[static_cast<size_t>(k)] = {o.Channel, o.Slot, Object_Command(o, on, value), o.Upper_Address, 0};
    run.Current[who] = k;
    const int deadlines = run.Deadlines_Passed.load();
    const auto a = static_cast<uint8_t>(o.Upper_Address);
    const auto b = static_cast<uint8_t>(o.Upper_Address >> 8);
    const uint8_t element = single ? (on ? 1 : 0) : (on ? 2 : 1);
    const Bytes asdu{single ? iec_type::C_SC_NA_1 : iec_type::C_DC_NA_1, 1, 6, 0, 7, 0, a, b, 0, element};
    View& view = record.Views[static_cast<size_t>(k)];
    // A command's answers, each checked to be this command's own.
    const auto take_answer = [&] {
      const auto sent = session.Asdu();
      const int32_t address = sent.size() >= 10 ? sent[6] | sent[7] << 8 | sent[8] << 16 : -1;
      if (sent.size() != 10 || sent[0] != asdu[0] || address != o.Upper_Address)
        fault(k, "an answer that is not this command's (type " + std::to_string(sent.empty() ? 0 : sent[0]) +
                     ", address " + std::to_string(address) + ")");
      else
        view.Causes.push_back(static_cast<uint8_t>(sent[2] & 0x7F));
      session.Clear_Answer();
    };
    if (!session.Handle_Asdu(asdu)) fault(k, "the command was not answered");
    if (session.Next_Grace_End()) std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    if (!session.Asdu().empty()) {
      take_answer();
      Note_Refusal(view, run, random);
      continue;
    }
    // Its end: a final cause, or, confirmed, its close without one (its
    // end not told).
    const auto ended = [&view, &session] {
      return (!view.Causes.empty() && view.Causes.back() != 7) || session.Open_Commands() == 0;
    };
    while (!ended() && !run.Limit.Passed()) {
      while (session.Build_Event_Response()) take_answer();
      if (!ended()) std::this_thread::yield();
    }
    if (!ended()) fault(k, "no end came");
    Note_End(view, run, deadlines);
  }
  if (session.Build_Event_Response()) fault(Commands, "an answer after every command had ended");
}

// The upper Sarvo master: select and execute, to a Sarvo station directly
// (the command byte passed on as it came) and to command objects of IEC
// stations, each command's end read from the slave's lines of them.
void Run_Sarvo_Master(Sarvo_Slave_Server& slave, std::vector<std::string>& lines,
                      const std::vector<Command_Target>& objects, Shared_Run& run, Requester_Record& record) {
  std::mt19937 random(29);
  const auto fault = [&](int k, const std::string& what) { Note_Fault(record, Sarvo_Master, k, what); };
  for (int k = 0; k < Commands && !run.Limit.Passed(); ++k) {
    const bool on = random() % 2 == 1;
    Intent& intent = record.Intents[static_cast<size_t>(k)];
    TControllerCommand& f = intent.Fields;
    int32_t address = 0;
    uint8_t point = 0;
    if (k % 2 == 0) {
      const size_t station = static_cast<size_t>(k / 2) % Sarvo_Stations.size();
      address = Sarvo_Station_Addresses[station];
      point = static_cast<uint8_t>(1 + k / 4 % 5);
      intent.Channel = Sarvo_Channel;
      intent.Slot = static_cast<int>(station + 1);
      // The command byte in the command's address, as every requester
      // gives a Sarvo station's command.
      f.Address = point | (on ? 0x80 : 0);
      f.Pending = 1;
      f.Object_Id = No_Command_Object;
    } else {
      const Command_Target& o = objects[static_cast<size_t>(k / 2) % objects.size()];
      address = Sarvo_Object_Address;
      point = static_cast<uint8_t>(o.Upper_Address);
      intent.Channel = o.Channel;
      intent.Slot = o.Slot;
      f = Object_Command(o, on, on ? 1 : 0);
    }
    intent.Upper_Address = address;
    intent.Point = point;
    run.Current[Sarvo_Master] = k;
    const int deadlines = run.Deadlines_Passed.load();
    // A master of kind 5 names the point one higher.
    const auto data = static_cast<uint8_t>((point | (on ? 0x80 : 0)) + 1);
    std::array<uint8_t, sarvo::Max_Answer_Length> answer{};
    lines.clear();
    View& view = record.Views[static_cast<size_t>(k)];
    if (slave.Handle_Request(sarvo::Request(address, sarvo::Cmd_Select, data), answer) == 0) {
      // Its station is busy: the master hears no answer and executes nothing.
      Note_Refusal(view, run, random);
      continue;
    }
    slave.Handle_Request(sarvo::Request(address, sarvo::Cmd_Execute, data), answer);
    if (!lines.empty()) {
      if (lines.size() != 1 || lines[0].find(": refused, ") == std::string::npos)
        fault(k, "an execute's lines: " + lines.front());
      view.Line = lines.front();
      Note_Refusal(view, run, random);
      continue;
    }
    while (lines.empty() && !run.Limit.Passed()) {
      slave.Tell_Ended_Commands();
      if (lines.empty()) std::this_thread::yield();
    }
    if (lines.size() != 1) {
      fault(k, lines.empty() ? "its end was never told" : "more than one end told: " + lines.back());
      if (lines.empty()) continue;
    }
    view.Line = lines.front();
    Note_End(view, run, deadlines);
  }
  lines.clear();
  slave.Tell_Ended_Commands();
  if (!lines.empty()) fault(Commands, "an end told after every command had ended: " + lines.front());
}

// The upper server: a control operation per command, a hold for an older
// untaken command served at once, each command's end read from the
// dispatcher's lines of them.
void Run_Upper_Server(Server_Message_Dispatcher& dispatcher, std::vector<std::string>& lines,
                      std::vector<Bytes>& replies, const std::vector<Command_Target>& objects, Shared_Run& run,
                      Requester_Record& record) {
  std::mt19937 random(31);
  const auto fault = [&](int k, const std::string& what) { Note_Fault(record, Upper_Server, k, what); };
  const auto end_lines = [&lines] {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("Server command on link 1 "); });
  };
  for (int k = 0; k < Commands && !run.Limit.Passed(); ++k) {
    const Command_Target& o = objects[static_cast<size_t>(k) % objects.size()];
    const bool on = random() % 2 == 1;
    record.Intents[static_cast<size_t>(k)] = {o.Channel, o.Slot, Object_Command(o, on, on ? 1 : 0), 0, 0};
    run.Current[Upper_Server] = k;
    const int deadlines = run.Deadlines_Passed.load();
    Bytes request{0x00, 0x00, 0x00, 'C', 'a'};
    for (int i = 0; i < 4; ++i) request.push_back(static_cast<uint8_t>(static_cast<uint32_t>(o.Id) >> (8 * i)));
    request.insert(request.end(), {static_cast<uint8_t>(on ? 2 : 1), 0x00, 0xFF});
    request[1] = static_cast<uint8_t>(request.size() - 4);
    lines.clear();
    replies.clear();
    const std::optional<Server_Message_Hold> hold = dispatcher.DispatchServerMessage(1, request);
    if (hold && hold->Then) hold->Then();  // its grace passes at once
    View& view = record.Views[static_cast<size_t>(k)];
    const bool refused = std::any_of(replies.begin(), replies.end(), [](const Bytes& r) {
      return r.size() > 4 && r[3] == 'C' && r[4] == 'x';
    });
    if (refused) {
      Note_Refusal(view, run, random);
      continue;
    }
    if (!replies.empty()) fault(k, "a reply to a command an IEC or Sarvo station answers");
    while (end_lines() == 0 && !run.Limit.Passed()) {
      dispatcher.Tell_Ended_Commands();
      if (end_lines() == 0) std::this_thread::yield();
    }
    if (end_lines() != 1) {
      fault(k, end_lines() == 0 ? "its end was never told" : "more than one end told");
      if (end_lines() == 0) continue;
    }
    view.Line = *std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("Server command on link 1 "); });
    Note_End(view, run, deadlines);
  }
  lines.clear();
  dispatcher.Tell_Ended_Commands();
  if (end_lines() != 0) fault(Commands, "an end told after every command had ended");
}

// The operator: set points through the control window's command, which
// resumes with the take-over when an older command waits untaken. The
// operator hears of no answer: the next command follows after a moment.
void Run_Operator(const std::vector<Command_Target>& objects, Shared_Run& run, Requester_Record& record) {
  std::mt19937 random(37);
  for (int k = 0; k < Commands && !run.Limit.Passed(); ++k) {
    const Command_Target& o = objects[static_cast<size_t>(k) % objects.size()];
    const auto key = static_cast<int16_t>(Operator_Key_Base + k);
    record.Intents[static_cast<size_t>(k)] = {o.Channel, o.Slot, Object_Command(o, false, key), 0, 0};
    const TObjectCommand command{false, static_cast<double>(key)};
    TCommandRun given = Command_Object(o.Position, command, {});
    if (given.Step == TCommandStep::Awaiting_Take_Over) given = Command_Object(o.Position, command, {}, given.Resume);
    View& view = record.Views[static_cast<size_t>(k)];
    view.How = given.Commanded == 1 ? Seen::Handed_Over : Seen::Refused_At_Once;
    view.At = run.Next();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
  }
}

// A lower channel's thread as the masters take and end commands, and its
// stations answering at random; what the stations carried out is the
// device's log (Carried_Out).
class Stand_In_Channel {
 public:
  Stand_In_Channel(int channel, const std::map<int32_t, Requester>& owner, Shared_Run& run)
      : channel_(channel), owner_(owner), run_(run), random_(41 + static_cast<unsigned>(channel)) {}

  void Run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (random_() % 16 == 0) Declare_Station_Failed();
      if (!Take_And_Answer()) std::this_thread::yield();
    }
  }

  std::vector<Handled> handled;

 private:
  enum class Station_Answer { Done, Refused, Confirmed_Then_Negative, Silent, Station_Failed };

  TChannelRec& Channel() const { return Channels[static_cast<size_t>(channel_)]; }
  bool Iec() const { return channel_ == Iec_Channel; }

  // Whose command this is, and which of theirs: read while it waits at
  // the controller, before any answer lets its requester go on.
  std::pair<int, int> Whose(const TControllerCommand& c) {
    if (c.Object_Id == No_Command_Object) return {Sarvo_Master, run_.Current[Sarvo_Master].load()};
    const auto o = owner_.find(c.Object_Id);
    if (o == owner_.end()) return {-1, -1};
    if (o->second == Operator) return {Operator, c.Value - Operator_Key_Base};
    return {o->second, run_.Current[o->second].load()};
  }

  // A station declared failed: the command waiting for it is dropped.
  void Declare_Station_Failed() {
    TChannelRec& ch = Channel();
    const auto slot = static_cast<size_t>(1 + random_() % static_cast<unsigned>(Controller_Slot_Count(ch)));
    const std::lock_guard second(run_.Second[static_cast<size_t>(channel_)]);
    Drop_Command_Request(ch, ch.Controllers[slot], TCommandEnd::Station_Failed);
  }

  bool Take_And_Answer() {
    TChannelRec& ch = Channel();
    std::array<std::pair<int, int>, Max_Controllers + 1> whose{};
    TCommandTake take;
    {
      const std::lock_guard second(run_.Second[static_cast<size_t>(channel_)]);
      // Now and then a station is out of contact when its command is taken.
      take = Take_Command(ch, Busy_Seconds, [&](uint8_t slot, const TControllerRec&, const TControllerCommand& c) {
        whose[slot] = Whose(c);
        return random_() % 20 == 0 ? Drop_It(TCommandEnd::Not_In_Contact) : Take_It;
      });
    }
    for (const TTakenCommand& d : take.Dropped) {
      Handled h = Record(d, whose[d.Slot]);
      h.Taken = false;
      h.Reason = TCommandEnd::Not_In_Contact;
      handled.push_back(h);
    }
    if (take.Taken.Slot == 0) return false;
    Handled h = Record(take.Taken, whose[take.Taken.Slot]);
    Answer(h);
    handled.push_back(h);
    return true;
  }

  Handled Record(const TTakenCommand& t, std::pair<int, int> whose) const {
    Handled h;
    h.Who = whose.first;
    h.K = whose.second;
    h.Channel = channel_;
    h.Slot = t.Slot;
    h.Fields = t.Command;
    return h;
  }

  void Answer(Handled& h) {
    TChannelRec& ch = Channel();
    std::mutex& second = run_.Second[static_cast<size_t>(channel_)];
    const auto slot = static_cast<uint8_t>(h.Slot);
    const int16_t ticket = h.Fields.Ticket;
    const unsigned pick = random_() % 10;
    Station_Answer answer = pick < 4   ? Station_Answer::Done
                            : pick < 6 ? Station_Answer::Refused
                            : pick < 7 ? Station_Answer::Confirmed_Then_Negative
                            : pick < 9 ? Station_Answer::Silent
                                       : Station_Answer::Station_Failed;
    if (!Iec() && answer == Station_Answer::Confirmed_Then_Negative) answer = Station_Answer::Refused;
    // The look before the frame that carries the command, and the frame.
    {
      const std::lock_guard s(second);
      if (!Running_Command_Stands(ch, ticket, Busy_Seconds)) return;  // its count ran out: "failed"
      // The frame takes a moment to go out.
      std::this_thread::sleep_for(std::chrono::microseconds(random_() % 3 == 0 ? 50 : 0));
      if (answer == Station_Answer::Done || answer == Station_Answer::Silent) {
        h.Carried_Out = true;
        h.Carried_Out_At = run_.Next();
        h.Answer_Open_When_Carried_Out = ticket == 0 || Command_Result(ticket) == Command_Idle;
      }
      if (Iec() && ticket != 0 &&
          (answer == Station_Answer::Done || answer == Station_Answer::Confirmed_Then_Negative))
        h.Sent = Answer_Command(ticket, Command_Sent);
    }
    // Now and then the station takes longer than the command's busy time.
    if (random_() % 8 == 0) std::this_thread::sleep_for(Main_Cycle_Second * (Busy_Seconds + 3));
    if (answer == Station_Answer::Silent) return;  // left to the main cycle
    const std::lock_guard s(second);
    bool ended = false;
    switch (answer) {
      case Station_Answer::Done:
        // A Sarvo station rests after a command: the channel stays busy.
        ended = Iec() ? End_Running_Command(ch, slot, ticket, Command_Done, TCommandEnd::None, Busy_Seconds)
                      : Report_Running_Command(ch, slot, ticket, Command_Done, TCommandEnd::None,
                                               Sarvo_Rest_Seconds);
        if (ended) h.Result = Command_Done, h.Reason = TCommandEnd::None;
        break;
      case Station_Answer::Refused:
        ended = End_Running_Command(ch, slot, ticket, Command_Failed, TCommandEnd::Refused, Busy_Seconds);
        if (ended) h.Reason = TCommandEnd::Refused;
        break;
      case Station_Answer::Confirmed_Then_Negative:
        ended = End_Running_Command(ch, slot, ticket, Command_Negative, TCommandEnd::Not_Carried_Out, Busy_Seconds);
        if (ended) h.Result = Command_Negative, h.Reason = TCommandEnd::Not_Carried_Out;
        break;
      case Station_Answer::Station_Failed:
        ended = End_Running_Command(ch, slot, ticket, Command_Failed, TCommandEnd::Station_Failed, Busy_Seconds);
        if (ended) h.Reason = TCommandEnd::Station_Failed;
        break;
      case Station_Answer::Silent: break;
    }
  }

  int channel_;
  const std::map<int32_t, Requester>& owner_;
  Shared_Run& run_;
  std::mt19937 random_;
};

// The main cycle's seconds, far faster than the real ones.
void Run_Main_Cycle(const std::stop_token& stop, Shared_Run& run) {
  for (int second = 1; !stop.stop_requested(); ++second) {
    if (second % Seconds_Between_Deadlines == 0) {
      const std::scoped_lock between_steps(run.Second[Iec_Channel], run.Second[Sarvo_Channel]);
      run.Clock.Advance(Command_Answer_Deadline);
      ++run.Deadlines_Passed;
    }
    for (int c : {Iec_Channel, Sarvo_Channel}) {
      const std::lock_guard second(run.Second[static_cast<size_t>(c)]);
      TChannelRec& ch = Channels[static_cast<size_t>(c)];
      if (Count_Down_Command_Busy(ch)) Expire_Running_Command(ch);
    }
    std::this_thread::sleep_for(Main_Cycle_Second);
  }
}

// ------------------------------------------------------------ the checks

bool Same_Fields(const TControllerCommand& a, const TControllerCommand& b) {
  return a.Address == b.Address && a.Value == b.Value && a.Pending == b.Pending && a.Qualifier == b.Qualifier &&
         a.Object_Id == b.Object_Id && a.Object_Name == b.Object_Name;
}

std::string Fields_Text(const TControllerCommand& c) {
  return "{address " + std::to_string(c.Address) + ", value " + std::to_string(c.Value) + ", code " +
         std::to_string(c.Pending) + ", qualifier " + std::to_string(c.Qualifier) + ", object " +
         std::to_string(c.Object_Id) + " \"" + c.Object_Name + "\", ticket " + std::to_string(c.Ticket) + "}";
}

// The end line a requester is told for a command to `intent` that ended so.
std::string End_Line(int who, const Intent& intent, int16_t result, TCommandEnd reason) {
  const std::string end =
      Command_End_Line(intent.Channel, intent.Slot, intent.Fields.Object_Id, result, reason);
  if (who == Upper_Server) return "Server command on link 1 " + end;
  return "Sarvo Up command at address " + std::to_string(intent.Upper_Address) + ", point " +
         std::to_string(intent.Point) + " from channel " + std::to_string(Sarvo_Upper) + " " + end;
}

// Does the requester's view say the command ended so?
// How a taken command ended for its requester: one its station confirmed
// and whose count ran out before the station's end came ends negatively.
int16_t Result_Of(const Handled& h) {
  return h.Result == Command_Failed && h.Reason == TCommandEnd::Not_Answered && h.Sent ? Command_Negative : h.Result;
}

std::optional<std::string> View_Mismatch(int who, const Intent& intent, const View& view, const Handled* h) {
  const bool taken = h != nullptr && h->Taken;
  if (who == Centre_1 || who == Centre_2) {
    // Confirmed only when its station confirmed it; the end by the result.
    std::vector<std::vector<uint8_t>> allowed;
    const int16_t result = taken ? Result_Of(*h) : Command_Failed;
    const bool confirmable = taken && (h->Sent || h->Result == Command_Done);
    if (result == Command_Done) allowed = {{7, 10}};
    // Confirmed first, however fast the negative end followed.
    if (result == Command_Negative) allowed = {{7, 0x4A}};
    if (result == Command_Failed) {
      allowed = {{0x47}};
      if (confirmable) allowed.push_back({7, 0x47});
    }
    // Overdue, its requester may have ended it itself: negatively before
    // its station confirmed it, closed without an end after that.
    if (view.Overdue) {
      allowed.push_back({0x47});
      if (confirmable) allowed.insert(allowed.end(), {{7, 0x47}, {7}});
    }
    if (std::find(allowed.begin(), allowed.end(), view.Causes) != allowed.end()) return std::nullopt;
    std::string seen;
    for (uint8_t c : view.Causes) seen += std::string(seen.empty() ? "" : ", ") + Cause_Name(c);
    return "its control centre got {" + seen + "}, its station's answer was " +
           Command_End_Text(result, taken ? h->Reason : TCommandEnd::None);
  }
  std::vector<std::string> allowed;
  if (taken) {
    allowed.push_back(End_Line(who, intent, Result_Of(*h), h->Reason));
  } else if (h != nullptr) {
    allowed.push_back(End_Line(who, intent, Command_Failed, TCommandEnd::Not_In_Contact));
  } else {
    // Never taken: withdrawn for a newer command after its grace, dropped
    // for its failed station or with the waiting ones when a count ran
    // out. A Sarvo master's command was acknowledged to its master before
    // it was given: it is never withdrawn for another.
    for (TCommandEnd r : {TCommandEnd::Withdrawn, TCommandEnd::Station_Failed, TCommandEnd::Not_Answered})
      if (who != Sarvo_Master || r != TCommandEnd::Withdrawn)
        allowed.push_back(End_Line(who, intent, Command_Failed, r));
  }
  if (view.Overdue) {
    allowed.push_back(End_Line(who, intent, Command_Failed, TCommandEnd::Not_Answered));
    if (taken && (h->Sent || h->Result == Command_Done))
      allowed.push_back(End_Line(who, intent, Command_Closed, TCommandEnd::None));
  }
  if (std::find(allowed.begin(), allowed.end(), view.Line) != allowed.end()) return std::nullopt;
  return "told \"" + view.Line + "\", expected \"" + allowed.front() + "\"";
}

TEST_F(CommandRequesters, EveryRequesterOnItsOwnThreadHandsItsCommandsOverWholeAndHearsItsOwnEnd) {
  Shared_Run run(clock_);
  std::array<Requester_Record, Requester_Count> records;

  // The requesters live beyond their threads: what they still hold at the
  // end is looked at before they let it go.
  std::array<std::unique_ptr<IecUpperSession>, 2> centres;
  for (uint8_t c : {uint8_t{1}, uint8_t{2}}) {
    centres[c - 1] = std::make_unique<IecUpperSession>(c, Upper_Transport::Tcp_104);
    // The grace passes in a moment (Run_Control_Centre), in which the
    // other requesters and the channels' threads go on: a command that
    // comes meanwhile, or one the thread took and ended, is never
    // withdrawn for the replacement.
    centres[c - 1]->Set_Command_Hooks({{}, std::chrono::milliseconds(0)});
  }
  std::vector<std::string> sarvo_lines;
  Sarvo_Slave_Server slave(Sarvo_Upper,
                           [&sarvo_lines](std::string_view text, int32_t, int32_t) { sarvo_lines.emplace_back(text); });
  std::vector<std::string> server_lines;
  std::vector<Bytes> server_replies;
  Server_Dispatch_Services services;
  services.Reply = [&server_replies](int, std::span<const uint8_t> frame) {
    server_replies.emplace_back(frame.begin(), frame.end());
    return true;
  };
  services.Log = [&server_lines](std::string_view text, int32_t, int32_t) { server_lines.emplace_back(text); };
  Server_Message_Dispatcher dispatcher(std::move(services));

  Stand_In_Channel iec_thread(Iec_Channel, owner, run);
  Stand_In_Channel sarvo_thread(Sarvo_Channel, owner, run);
  {
    std::jthread main_cycle([&run](std::stop_token stop) { Run_Main_Cycle(stop, run); });
    std::jthread iec([&iec_thread](std::stop_token stop) { iec_thread.Run(stop); });
    std::jthread sarvo([&sarvo_thread](std::stop_token stop) { sarvo_thread.Run(stop); });
    {
      std::vector<std::jthread> requesters;
      for (Requester c : {Centre_1, Centre_2})
        requesters.emplace_back([&, c] { Run_Control_Centre(c, *centres[c], targets[c], run, records[c]); });
      requesters.emplace_back(
          [&] { Run_Sarvo_Master(slave, sarvo_lines, targets[Sarvo_Master], run, records[Sarvo_Master]); });
      requesters.emplace_back([&] {
        Run_Upper_Server(dispatcher, server_lines, server_replies, targets[Upper_Server], run, records[Upper_Server]);
      });
      requesters.emplace_back([&] { Run_Operator(targets[Operator], run, records[Operator]); });
    }
    // The operator's last commands are still taken and ended.
    for (int c : {Iec_Channel, Sarvo_Channel}) {
      const TChannelRec& ch = Channels[static_cast<size_t>(c)];
      while ((ch.Request.load() != 0 || ch.Command_Busy.load() != 0) && !run.Limit.Passed())
        std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_FALSE(run.Limit.Passed()) << "the run did not end: a command was never answered";

  for (const Requester_Record& r : records)
    for (const std::string& f : r.Faults) ADD_FAILURE() << f;

  // Each command the stand-ins took or dropped, by its requester's number.
  std::array<std::map<int, const Handled*>, Requester_Count> handled;
  std::set<int16_t> tickets;
  std::array<int, Requester_Count> carried_out{};
  for (const Stand_In_Channel* s : {&iec_thread, &sarvo_thread})
    for (const Handled& h : s->handled) {
      const std::string what = "channel " + std::to_string(h.Channel) + " took " + Fields_Text(h.Fields);
      if (h.Who < 0 || h.K < 0 || h.K >= Commands) {
        ADD_FAILURE() << what << ": nobody's command";
        continue;
      }
      const std::string whose = std::string(Requester_Names[static_cast<size_t>(h.Who)]) + "'s command " +
                                std::to_string(h.K);
      const Intent& intent = records[static_cast<size_t>(h.Who)].Intents[static_cast<size_t>(h.K)];
      const View& view = records[static_cast<size_t>(h.Who)].Views[static_cast<size_t>(h.K)];
      if (!handled[static_cast<size_t>(h.Who)].emplace(h.K, &h).second)
        ADD_FAILURE() << what << ": " << whose << " taken twice";
      if (h.Fields.Ticket != 0 && !tickets.insert(h.Fields.Ticket).second)
        ADD_FAILURE() << what << ": its answer slot and generation went with another command too";
      EXPECT_TRUE(h.Channel == intent.Channel && h.Slot == intent.Slot && Same_Fields(h.Fields, intent.Fields))
          << what << " at station slot " << h.Slot << ": " << whose << " was " << Fields_Text(intent.Fields)
          << " to channel " << intent.Channel << " slot " << intent.Slot;
      EXPECT_EQ(h.Fields.Ticket == 0, h.Who == Operator) << what << ": " << whose;
      EXPECT_EQ(view.How, Seen::Handed_Over) << what << ": " << whose << " was refused at once, or never ended";
      if (!h.Carried_Out) continue;
      ++carried_out[static_cast<size_t>(h.Who)];
      EXPECT_TRUE(h.Answer_Open_When_Carried_Out) << what << ": carried out after its answer came";
      if (h.Who != Operator) {
        EXPECT_LT(h.Carried_Out_At, view.At) << what << ": carried out after " << whose << " ended for its requester";
      }
    }

  // Every command's end as its requester saw it is the end its station
  // gave it, or a refusal or drop before any station saw it.
  for (int who = 0; who < Requester_Count; ++who) {
    const Requester_Record& r = records[static_cast<size_t>(who)];
    for (int k = 0; k < Commands; ++k) {
      const View& view = r.Views[static_cast<size_t>(k)];
      const auto h = handled[static_cast<size_t>(who)].find(k);
      const Handled* found = h == handled[static_cast<size_t>(who)].end() ? nullptr : h->second;
      const std::string whose = std::string(Requester_Names[static_cast<size_t>(who)]) + "'s command " +
                                std::to_string(k);
      if (view.How == Seen::Nothing) continue;  // not given: its requester's fault says why
      if (view.How == Seen::Refused_At_Once) {
        if (who == Centre_1 || who == Centre_2) {
          EXPECT_EQ(view.Causes, (std::vector<uint8_t>{0x47})) << whose << ": refused, with a negative confirmation";
        }
        continue;
      }
      if (who == Operator) continue;  // its end is told to nobody
      if (const auto mismatch = View_Mismatch(who, r.Intents[static_cast<size_t>(k)], view, found))
        ADD_FAILURE() << whose << ": " << *mismatch;
    }
    EXPECT_GT(carried_out[static_cast<size_t>(who)], 0) << Requester_Names[static_cast<size_t>(who)]
                                                         << ": no command was carried out";
  }

  for (int i = 1; i <= Command_Answer_Count; ++i)
    EXPECT_EQ(Command_Answers[static_cast<size_t>(i)].Held.load(), 0) << "answer slot " << i << " still held";
  for (int c : {Iec_Channel, Sarvo_Channel}) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      const int16_t pending = ch.Controllers[static_cast<size_t>(k)].Pending_Command.load();
      EXPECT_TRUE(pending == Command_Idle || Is_Command_Report(pending) || pending == Command_Closed)
          << "channel " << c << " slot " << k << ": a request left untaken (" << pending << ")";
    }
  }
}

}  // namespace
}  // namespace conc
