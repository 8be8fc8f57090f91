#include "concentrator/field_protocols/opc_acq.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "concentrator/image/address_type.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_store.h"
#include "concentrator/settings/log_files.h"
#include "platform/clock.h"

namespace conc {

namespace {

constexpr int32_t Default_Rate_Ms = 1000;
constexpr int32_t Longest_Sleep_Ms = 5000;
// A group rate of 1 ms would make the loop spin.
constexpr int32_t Shortest_Sleep_Ms = 10;
// The longest a command's writes may wait for their answers.
constexpr uint8_t Opc_Command_Busy_Seconds = 16;

std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Group_Name(uint8_t k) { return "Group_" + std::to_string(k); }

uint8_t Type_Class(TObjectType t) { return Is_Binary_Type(t) ? Code(TObjectType::BI) : Code(t); }

// The server's time stamp, milliseconds kept, source byte 0.
TTimeTag Item_Time_Tag(const platform::TSystemTime& t) {
  TTimeTag tag = Local_Time_Tag(t, Time_Source_Device);
  tag.Msec = static_cast<uint16_t>(t.Second * 1000 + t.Milliseconds);
  return tag;
}

// 0 for an OPC quality with both good bits, else not topical.
uint16_t Quality_Word(uint16_t opc_quality) { return (opc_quality & 0xC0) == 0xC0 ? 0 : Quality_Not_Topical; }

// The server gives no cause of transmission: the store's OPC rules say
// which one each value goes up with (store_policy.h).
constexpr uint8_t No_Cause = 0;

// What an item's value becomes in its object: the value the slot keeps,
// its type identification (0: kept as a number) and the kind of element
// the store takes it as.
struct Converted_Item {
  double Value = 0;
  uint8_t Type = 0;
  Element_Kind Element = Element_Kind::Opc_Number;
};

// An AI object's item: a whole number with type 9 (normalised), a float or
// a double with type 13 (short float); a double of unit "norm" as its
// share of the measuring range with type 9 (at most 1, 0 without a
// range). Nothing for another kind.
std::optional<Converted_Item> Analog_Item(const TObjectRec& o, const std::string& unit,
                                          const platform::Opc_Value& value) {
  constexpr auto Analog = Element_Kind::Opc_Analog;
  if (const auto* i = std::get_if<int16_t>(&value)) return Converted_Item{static_cast<double>(*i), 9, Analog};
  if (const auto* i = std::get_if<int32_t>(&value)) return Converted_Item{static_cast<double>(*i), 9, Analog};
  if (const auto* f = std::get_if<float>(&value)) return Converted_Item{*f, 13, Analog};
  const auto* d = std::get_if<double>(&value);
  if (!d) return std::nullopt;
  if (unit != "norm") return Converted_Item{*d, 13, Analog};
  const double span = static_cast<double>(o.Scale_Max) - o.Scale_Min;
  return Converted_Item{span == 0 ? 0 : std::min(1.0, (*d - o.Scale_Min) / span), 9, Analog};
}

// A BI object's item, but for a group of four indications: a Boolean as a
// single point (1 off, 2 on); a whole number of unit "sp-dp" as a double
// point (v + 1), of unit "wt_op" as open (1, from 4 up) or closed (2); a
// double of unit "%_av" as a single point, on while it lies less than a
// hundredth of the dead band from its percentage (the qualifier) of the
// range. Any other whole number or double is kept as a number; nothing
// for another kind.
std::optional<Converted_Item> Binary_Item(const TObjectRec& o, const std::string& unit,
                                          const platform::Opc_Value& value) {
  constexpr auto Point = Element_Kind::Opc_Point;
  if (const auto* b = std::get_if<bool>(&value)) return Converted_Item{*b ? 2.0 : 1.0, 2, Point};
  if (const auto* i = std::get_if<int32_t>(&value)) {
    if (unit == "sp-dp") return Converted_Item{*i + 1.0, 4, Point};
    if (unit == "wt_op") return Converted_Item{*i >= 4 ? 1.0 : 2.0, 4, Point};
    return Converted_Item{static_cast<double>(*i), 0, Element_Kind::Opc_Number};
  }
  const auto* d = std::get_if<double>(&value);
  if (!d) return std::nullopt;
  if (unit != "%_av") return Converted_Item{*d, 0, Element_Kind::Opc_Number};
  const double expected = o.Command_Qualifier * 0.01 * (static_cast<double>(o.Scale_Max) - o.Scale_Min);
  return Converted_Item{std::abs(*d - expected) < 0.01 * o.Deadband ? 2.0 : 1.0, 2, Point};
}

// A value the thread hands the store for object n: its type, quality word
// and time tag (an item's, a group member restated, a command's feedback
// or record).
Decoded_Value Opc_Record(int32_t n, Element_Kind element, double value, uint8_t type, uint16_t quality,
                         const TTimeTag& tag) {
  Decoded_Value v;
  v.Object = n;
  v.Element = element;
  v.Value = value;
  v.Type = type;
  v.Quality = quality;
  v.Cause = No_Cause;
  v.Time = tag;
  return v;
}

// The value an item gives object n, with the server's time stamp and the
// item's quality word.
Decoded_Value Item_Record(int32_t n, const Converted_Item& c, const TTimeTag& tag, uint16_t quality) {
  Decoded_Value v = Opc_Record(n, c.Element, c.Value, c.Type, quality, tag);
  // The upper server is sent a single point one above the value its slot
  // keeps (2 off, 3 on).
  if (c.Type == 2) v.Engineering = c.Value + 1;
  return v;
}

// The local time with its milliseconds, source byte 0: the time tag of
// what the thread stores for a command.
TTimeTag Command_Time_Tag() { return Local_Time_Tag(platform::Current_Clock().Now_Local(), Time_Source_Device); }

// Counts this channel into Opc_Update_Busy for one data change, and out
// again however the store ends.
class Update_Busy_Mark {
 public:
  Update_Busy_Mark() { ++Opc_Update_Busy; }
  ~Update_Busy_Mark() { --Opc_Update_Busy; }
  Update_Busy_Mark(const Update_Busy_Mark&) = delete;
  Update_Busy_Mark& operator=(const Update_Busy_Mark&) = delete;
};

}  // namespace

comm_OPC_acq::comm_OPC_acq(uint8_t channel, Opc_Acq_Services services)
    : channel_(channel), services_(std::move(services)) {}

comm_OPC_acq::~comm_OPC_acq() { Stop(); }

void comm_OPC_acq::Start() {
  if (thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void comm_OPC_acq::Stop() {
  Request_Stop();
  if (thread_.joinable()) thread_.join();
}

void comm_OPC_acq::Request_Stop() {
  {
    const std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
}

void comm_OPC_acq::Run() {
  try {
    if (Set_Up()) {
      std::unique_lock<std::mutex> lock(stop_mutex_);
      while (!stop_) {
        lock.unlock();
        Pump_Round();
        lock.lock();
        stop_cv_.wait_for(lock, std::chrono::milliseconds(sleep_interval_), [this] { return stop_; });
      }
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("OPC thread stopped: ") + e.what() + "; " + Channel_Name(Channel()));
  }
  Tear_Down();
  running_ = false;
}

void comm_OPC_acq::Build_Maps() {
  by_id_.clear();
  by_unit_.clear();
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    by_id_.try_emplace({Type_Class(o.Object_Type), o.Id}, n);
    by_unit_.try_emplace({Code(o.Object_Type), Lower(o.Unit.str()), o.Command_Qualifier}, n);
  }
}

int32_t comm_OPC_acq::Find_Object_By_Id(uint8_t type_class, int32_t id) const {
  const auto it = by_id_.find({type_class, id});
  return it == by_id_.end() ? 0 : it->second;
}

int32_t comm_OPC_acq::Find_Object_By_Unit(uint8_t type, std::string_view unit, int32_t key) const {
  const auto it = by_unit_.find({type, std::string(unit), key});
  return it == by_unit_.end() ? 0 : it->second;
}

bool comm_OPC_acq::Set_Up() {
  TChannelRec& ch = Channel();
  const std::string server(ch.Comment.str());
  if (server.empty()) return false;
  Build_Maps();
  client_ = services_.Make_Client();
  sleep_interval_ = Longest_Sleep_Ms;
  for (uint8_t k = 1; k <= ch.Controller_Count && k <= Max_Controllers; ++k) {
    TControllerRec& c = ch.Controllers[k];
    if (!c.In_Use) continue;
    c.State = State_Failed;
    int32_t rate = c.Prot_Ver.load();
    if (rate < 0) {
      WriteLog("OPC group rate (PROT_VER) negative, 1000 ms taken; controller " + std::to_string(c.Number) + " of " +
               Channel_Name(ch));
      rate = Default_Rate_Ms;
    }
    if (rate == 0) rate = Default_Rate_Ms;
    sleep_interval_ = std::min(sleep_interval_, rate / 2);
    const std::string group = Group_Name(k);
    client_->Add_Group(group, rate);
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      if (o.Source_Controller != c.Number || o.Name.str().empty() || Lower(o.Unit.str()) == "i_boi") continue;
      client_->Add_Item(group, o.Name.str(), o.Deadband * 100, static_cast<uint64_t>(n));
    }
  }
  sleep_interval_ = std::max(sleep_interval_, Shortest_Sleep_Ms);
  std::string error;
  if (!client_->Connect(server, "", &error)) {
    WriteLog("OPC server " + server + " not connected: " + error + "; " + Channel_Name(ch));
    return false;
  }
  return true;
}

void comm_OPC_acq::Pump_Round() {
  if (client_) {
    for (const platform::Opc_Notification& n : client_->Pump()) {
      try {
        Handle(n);
      } catch (const std::exception& e) {
        // One notification that cannot be handled must not stop the others.
        Log_Bad_Input(std::string("OPC notification not handled: ") + e.what() + "");
      }
    }
  }
  TChannelRec& ch = Channel();
  ch.Alive_Check = 0;
  // A command whose busy time ran out has been answered "failed" by the
  // main cycle: the answers of its writes no longer change anything.
  if (pending_controller_ != 0 && ch.Command_Busy.load() == 0) {
    pending_controller_ = 0;
    pending_writes_.clear();
  }
  // A command waits while the one before it has writes unanswered.
  if (pending_controller_ == 0 && ch.Request.load() != 0) Execute_Command();
}

void comm_OPC_acq::Handle(const platform::Opc_Notification& n) {
  using Kind = platform::Opc_Notification::Kind;
  switch (n.What) {
    case Kind::Connect: Server_Connect(); break;
    case Kind::Disconnect: Server_Disconnect(); break;
    case Kind::Notice: Server_Notice(n.Text); break;
    case Kind::Data_Change: Server_Data_Change(n.Group, n.Items); break;
    case Kind::Write_Complete: Write_Complete(n.Group, n.Write_Id); break;
    case Kind::Write_Error: Write_Error(n.Group, n.Write_Id, n.Text); break;
  }
}

void comm_OPC_acq::Tear_Down() {
  TChannelRec& ch = Channel();
  if (pending_controller_ != 0) End_Command(Command_Failed);
  for (uint8_t k = 1; k <= ch.Controller_Count && k <= Max_Controllers; ++k) Show_Failed(k);
  if (client_) client_->Disconnect();
}

// ------------------------------------------------------ states and marks

void comm_OPC_acq::Show_Failed(uint8_t k) {
  TChannelRec& ch = Channel();
  TControllerRec& c = ch.Controllers[k];
  c.State = State_Failed;
  if (!c.In_Use || shown_failed_[k]) return;
  shown_failed_[k] = true;
  services_.Marks->Set_Sarvo_Point(c.Sarvo_Address, c.Status_Point, true);
  services_.Marks->Set_Status_Object(c.Status_Object, 1);
  if (!channel_shown_failed_) {
    channel_shown_failed_ = true;
    services_.Marks->Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, true);
    services_.Marks->Set_Status_Object(ch.Status_Object, 1);
  }
}

void comm_OPC_acq::Show_In_Contact(uint8_t k) {
  TChannelRec& ch = Channel();
  TControllerRec& c = ch.Controllers[k];
  c.State = State_In_Contact;
  if (!shown_failed_[k]) return;
  shown_failed_[k] = false;
  services_.Marks->Clear_Sarvo_Point(c.Sarvo_Address, c.Status_Point, true);
  services_.Marks->Set_Status_Object(c.Status_Object, 0);
  if (channel_shown_failed_ && std::none_of(shown_failed_.begin(), shown_failed_.end(), [](bool f) { return f; })) {
    channel_shown_failed_ = false;
    services_.Marks->Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, true);
    services_.Marks->Set_Status_Object(ch.Status_Object, 0);
  }
}

void comm_OPC_acq::Show_All(bool failed) {
  const TChannelRec& ch = Channel();
  for (uint8_t k = 1; k <= ch.Controller_Count && k <= Max_Controllers; ++k) failed ? Show_Failed(k) : Show_In_Contact(k);
}

void comm_OPC_acq::Server_Connect() { Show_All(false); }

void comm_OPC_acq::Server_Disconnect() {
  // No answer comes for writes of a lost connection.
  if (pending_controller_ != 0) End_Command(Command_Failed);
  Show_All(true);
}

void comm_OPC_acq::Server_Notice(std::string_view text) {
  WriteLog("OPC server notice: " + std::string(text) + "; " + Channel_Name(Channel()));
  Server_Disconnect();
}

// A group that answers again after a failed write is in contact again,
// unless the connection itself is down.
void comm_OPC_acq::Group_Heard(std::string_view group) {
  const TChannelRec& ch = Channel();
  for (uint8_t k = 1; k <= ch.Controller_Count && k <= Max_Controllers; ++k)
    if (group == Group_Name(k) && shown_failed_[k] && ch.Controllers[k].In_Use) Show_In_Contact(k);
}

// ------------------------------------------------------------- values

void comm_OPC_acq::Server_Data_Change(std::string_view group, const std::vector<platform::Opc_Item_Change>& items) {
  {
    const Update_Busy_Mark busy;
    for (const platform::Opc_Item_Change& item : items) Item_Changed(item);
  }
  Group_Heard(group);
}

void comm_OPC_acq::Item_Changed(const platform::Opc_Item_Change& item) {
  if (item.Cookie == 0 || item.Cookie > static_cast<uint64_t>(Object_Count)) return;
  const auto n = static_cast<int32_t>(item.Cookie);
  const auto* as_float = std::get_if<float>(&item.Value);
  const auto* as_double = std::get_if<double>(&item.Value);
  if (std::holds_alternative<platform::Opc_Other_Value>(item.Value)) {
    Log_Bad_Input("OPC item of an unknown value type ignored: " + Object_At(n).Name.str() + "");
    return;
  }
  if ((as_float && !std::isfinite(*as_float)) || (as_double && !std::isfinite(*as_double))) {
    Log_Bad_Input("OPC item value not a finite number, ignored: " + Object_At(n).Name.str() + "");
    return;
  }
  const TTimeTag tag = Item_Time_Tag(item.Time);
  const uint16_t quality = Quality_Word(item.Quality);
  // Whether the value is new, its cause and its frame are the store's OPC
  // rules; a group of indications reads its members under the same hold.
  std::vector<TServerFrame> frames;
  std::vector<std::string> type_notes;
  {
    const ImageLock lock = Lock_Image();
    if (const auto v = Item_Value(lock, n, item.Value, tag, quality, frames)) Store_Under_Lock(lock, *v, frames);
    // What the store noted of the object's type (its first value's, one
    // of another type) is logged once the image is free.
    type_notes = Take_Address_Type_Lines(lock);
  }
  for (const std::string& line : type_notes) WriteLog(line);
  Deliver_Value_Frames(frames);
}

std::optional<Decoded_Value> comm_OPC_acq::Item_Value(const ImageLock& lock, int32_t n,
                                                      const platform::Opc_Value& value, const TTimeTag& tag,
                                                      uint16_t quality, std::vector<TServerFrame>& frames) {
  const TObjectRec& o = Object_At(n);
  const std::string unit = Lower(o.Unit.str());
  std::optional<Converted_Item> c;
  if (o.Object_Type == TObjectType::AI) {
    c = Analog_Item(o, unit, value);
  } else if (o.Object_Type == TObjectType::BI) {
    const auto* raw = std::get_if<int32_t>(&value);
    if (raw && unit.starts_with("4xi")) return Group_Value(lock, n, unit, *raw, tag, quality, frames);
    c = Binary_Item(o, unit, value);
  }
  if (!c) return std::nullopt;
  return Item_Record(n, *c, tag, quality);
}

std::optional<Decoded_Value> comm_OPC_acq::Group_Value(const ImageLock& lock, int32_t n, const std::string& unit,
                                                       int32_t raw, const TTimeTag& tag, uint16_t quality,
                                                       std::vector<TServerFrame>& frames) {
  const TObjectRec& o = Object_At(n);
  const auto type = Code(o.Object_Type);
  const int32_t member = o.Command_Qualifier;
  std::array<double, 5> m{};
  uint16_t group_quality = 0;
  if (member >= 1 && member <= 4) {
    m[static_cast<size_t>(member)] = raw + 1.0;
    Store_Under_Lock(lock, Opc_Record(n, Element_Kind::Opc_Group_Member, raw + 1.0, 3, quality, tag), frames);
    for (int32_t j = 1; j <= 4; ++j) {
      if (j == member) continue;
      const int32_t other = Find_Object_By_Unit(type, unit, j);
      if (other == 0) continue;
      const TObjectRec& p = Object_At(other);
      const double current = p.Values[p.Slot];
      m[static_cast<size_t>(j)] = current;
      group_quality = std::max(group_quality, p.Slot_Quality[p.Slot]);
      Store_Under_Lock(lock, Opc_Record(other, Element_Kind::Opc_Group_Member, current, 3, group_quality, tag),
                       frames);
    }
  }
  const int32_t five = Find_Object_By_Unit(type, unit, 5);
  if (five == 0) return std::nullopt;
  const double value = (m[1] == m[3] && m[2] == m[4] && m[1] != m[2]) ? m[1] : 0;
  return Item_Record(five, {value, 4, Element_Kind::Opc_Point}, tag, std::max(quality, group_quality));
}

// ------------------------------------------------------------ commands

void comm_OPC_acq::Command_Record(int32_t n, double value, uint16_t code) {
  const TTimeTag tag = Command_Time_Tag();
  std::vector<TServerFrame> frames;
  {
    const ImageLock lock = Lock_Image();
    Store_Under_Lock(lock, Opc_Record(n, Element_Kind::Command_Record, value, Object_At(n).Value_Type, code, tag),
                     frames);
  }
  Deliver_Value_Frames(frames);
}

void comm_OPC_acq::End_Command(int16_t result) {
  const uint8_t k = pending_controller_;
  pending_controller_ = 0;
  pending_writes_.clear();
  if (k == 0) return;
  End_Running_Command(Channel(), k, command_ticket_, result,
                      result == Command_Failed ? TCommandEnd::Refused : TCommandEnd::None, Opc_Command_Busy_Seconds);
  command_ticket_ = 0;
}

int32_t comm_OPC_acq::Command_Object(int16_t controller, const TControllerCommand& c) const {
  for (int32_t m = 1; m <= Object_Count; ++m) {
    const TObjectRec& o = Object_At(m);
    const auto t = Code(o.Object_Type);
    if (o.Source_Controller == controller && ((t >= 31 && t <= 34) || o.Object_Type == TObjectType::AO) &&
        o.Id == c.Object_Id && o.Name == std::string_view(c.Object_Name))
      return m;
  }
  return 0;
}

void comm_OPC_acq::Execute_Command() {
  TChannelRec& ch = Channel();
  // A command whose object is not found is dropped without a write, the
  // field idle again; a requester that waits for the answer hears that it
  // failed.
  const TCommandTake take = Take_Command(
      ch, Opc_Command_Busy_Seconds, [this](uint8_t, const TControllerRec& c, const TControllerCommand& command) {
        return Command_Object(c.Number, command) != 0 ? Take_It : Drop_It(TCommandEnd::Not_Sent);
      });
  const uint8_t k = take.Taken.Slot;
  if (k == 0) return;
  pending_controller_ = k;
  command_ticket_ = take.Taken.Command.Ticket;
  Carry_Out_Command(k, Command_Object(ch.Controllers[k].Number, take.Taken.Command), take.Taken.Command.Value);
}

comm_OPC_acq::Command_Plan comm_OPC_acq::Plan_Command(int32_t n, double v) const {
  const TObjectRec& o = Object_At(n);
  const int32_t q = o.Command_Qualifier;
  const std::string unit = Lower(o.Unit.str());
  Command_Plan plan;
  if (o.Object_Type == TObjectType::AO) {
    plan.Writes.emplace_back(n, v);
  } else if (unit == "i_boi" || unit == "f_avi") {
    plan.Feedback = Find_Object_By_Id(Code(TObjectType::BI), q);
    if (plan.Feedback == 0) return Refused_Plan("OPC command feedback object missing, id " + std::to_string(q));
    plan.Feedback_Only = unit == "i_boi";
    if (!plan.Feedback_Only) plan.Writes.emplace_back(n, v > 0 ? o.Scale_Max : 0);
  } else if (unit == "f_av") {
    plan.Writes.emplace_back(n, v > 0 ? o.Scale_Max : 0);
  } else if (unit == "2xbo" || unit == "4xbo") {
    return Partner_Plan(n, v > 0 ? 1 : 0, unit == "2xbo" ? 1 : 3);
  } else if (unit == "%_av") {
    plan.Writes.emplace_back(n, v > 0 ? q * 0.01 * (static_cast<double>(o.Scale_Max) - o.Scale_Min) : o.Scale_Max);
  } else if (unit == "ao_cn") {
    // Refused while its indication shows the blocking state (2).
    const int32_t indication = Find_Object_By_Id(Code(TObjectType::BI), q);
    if (indication != 0) {
      const ImageLock lock = Lock_Image();
      const TObjectRec& b = Object_At(indication);
      if (b.Values[b.Slot] == 2) return Refused_Plan("");
    }
    plan.Writes.emplace_back(n, v);
  } else {
    plan.Writes.emplace_back(n, v);
  }
  return plan;
}

comm_OPC_acq::Command_Plan comm_OPC_acq::Partner_Plan(int32_t n, double on_off, int partners) const {
  Command_Plan plan;
  plan.Writes.emplace_back(n, on_off);
  int32_t previous = n;
  for (int i = 1; i <= partners; ++i) {
    const int32_t qualifier = Object_At(previous).Command_Qualifier;
    const int32_t p = Find_Object_By_Id(Code(Object_At(n).Object_Type), qualifier);
    if (p == 0) return Refused_Plan("OPC command partner object missing, id " + std::to_string(qualifier));
    plan.Writes.emplace_back(p, i % 2 == 1 ? 1 - on_off : on_off);
    previous = p;
  }
  return plan;
}

comm_OPC_acq::Command_Plan comm_OPC_acq::Refused_Plan(std::string why) {
  Command_Plan plan;
  plan.Refused = true;
  plan.Refusal = std::move(why);
  return plan;
}

void comm_OPC_acq::Carry_Out_Command(uint8_t k, int32_t n, double v) {
  const Command_Plan plan = Plan_Command(n, v);
  if (plan.Refused) {
    const TChannelRec& ch = Channel();
    if (!plan.Refusal.empty())
      WriteLog(plan.Refusal + "; controller " + std::to_string(ch.Controllers[k].Number) + " of " + Channel_Name(ch));
    Command_Record(n, v, Opc_Command_Refused);
    End_Command(Command_Failed);
    return;
  }
  if (!Write_Items(Group_Name(k), plan.Writes)) return;
  if (plan.Feedback == 0) return;
  // The feedback indication shows the commanded state (the store's rule
  // says whether it holds it already).
  Image_Value_Store().Store(Opc_Record(plan.Feedback, Element_Kind::Opc_Feedback, v + 1, 2, 0, Command_Time_Tag()));
  if (plan.Feedback_Only) {
    // Nothing is written: the feedback is the command's outcome, also when
    // it already showed the commanded state.
    Command_Record(n, v + 1, Opc_Command_Completed);
    End_Command(Command_Done);
  }
}

bool comm_OPC_acq::Write_Items(const std::string& group, const std::vector<std::pair<int32_t, double>>& writes) {
  for (const auto& [object, value] : writes) {
    uint32_t id = 0;
    std::string error;
    if (!client_->Write(group, Object_At(object).Name.str(), value, id, &error)) {
      pending_writes_.push_back({0, object, value});
      Write_Error(group, 0, error);
      return false;
    }
    pending_writes_.push_back({id, object, value});
  }
  return true;
}

void comm_OPC_acq::Write_Complete(std::string_view group, uint32_t write_id) {
  Group_Heard(group);
  if (pending_controller_ == 0) return;
  const auto it = std::find_if(pending_writes_.begin(), pending_writes_.end(),
                               [&](const Pending_Write& w) { return w.Id == write_id; });
  if (it == pending_writes_.end()) return;
  Command_Record(it->Object, it->Value, Opc_Command_Completed);
  pending_writes_.erase(it);
  if (pending_writes_.empty()) End_Command(Command_Done);
}

void comm_OPC_acq::Write_Error(std::string_view, uint32_t write_id, std::string_view text) {
  if (pending_controller_ == 0) return;
  const auto it = std::find_if(pending_writes_.begin(), pending_writes_.end(),
                               [&](const Pending_Write& w) { return w.Id == write_id; });
  if (it == pending_writes_.end()) return;
  const uint8_t k = pending_controller_;
  WriteLog("OPC write failed: " + std::string(text) + "; controller " +
           std::to_string(Channel().Controllers[k].Number) + " of " + Channel_Name(Channel()));
  Command_Record(it->Object, it->Value, Opc_Command_Refused);
  // The rest of the command's writes that were never started, or whose
  // answers still come, no longer change its outcome.
  End_Command(Command_Failed);
  Show_Failed(k);
}

void comm_OPC_acq::Log_Bad_Input(const std::string& text) {
  const auto now = platform::Current_Clock().Now_Steady();
  const auto it = bad_input_logged_.find(text);
  if (it != bad_input_logged_.end() && now - it->second < std::chrono::minutes(1)) return;
  bad_input_logged_[text] = now;
  WriteLog(text + "; " + Channel_Name(Channel()));
}

}  // namespace conc
