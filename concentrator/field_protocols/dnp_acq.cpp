#include "concentrator/field_protocols/dnp_acq.h"

#include <algorithm>
#include <cmath>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/field_protocols/dnp_points.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/source_object_types.h"
#include "concentrator/image/value_store.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "platform/byte_reader.h"
#include "platform/plain_text.h"
#include "platform/text_helpers.h"

namespace conc {

namespace {

using std::chrono::milliseconds;
using namespace dnp3;

constexpr uint8_t Dnp_Command_Busy_Seconds = 16;
constexpr uint16_t Block_Points = 96;
constexpr uint16_t Record_Size = 16;  // an object-read record of a meter
constexpr uint16_t Default_Own_Address = 254;
constexpr int16_t Object_Read_Version = 1;
constexpr int16_t Paired_Points_Version = 2;
constexpr auto Bad_Input_Repeat = std::chrono::minutes(1);
constexpr auto Restart_Write_Repeat = std::chrono::minutes(1);

constexpr std::array<TRoutingCode, 2> Dnp_Routings{TRoutingCode::Dnp_To_Svx, TRoutingCode::Dnp_To_Iec};

bool Dnp_Routing(TRoutingCode r) { return r == TRoutingCode::Dnp_To_Svx || r == TRoutingCode::Dnp_To_Iec; }

// The record of a polled point of object n.
Decoded_Value Polled_Record(Element_Kind element, int32_t n, double value, uint8_t type,
                            const Dnp_Point_Quality& quality) {
  Decoded_Value r;
  r.Object = n;
  r.Element = element;
  r.Value = value;
  r.Type = type;
  r.Quality = quality.Bits;
  return r;
}

// The time tag of an event as its outstation stamped it (its UTC time in
// the local time of that instant); none for a point without one, which
// takes the time it is stored at. A time the outstation says is not
// synchronised, or one whose year a time tag's two digits cannot carry
// near today, goes as doubtful.
std::optional<TTimeTag> Event_Time_Tag(const Dnp_Point& p) {
  if (!p.Time_Ms) return std::nullopt;
  const platform::TSystemTime local = platform::Instant_To_Local(*p.Time_Ms);
  const int now = Local_Time_Now().Year;
  const bool doubtful =
      p.Time_From == Dnp_Event_Time::Unsynchronised || platform::Full_Year_Nearest(local.Year % 100, now) != local.Year;
  return Local_Time_Tag(local, doubtful ? Time_Source_Doubtful : Time_Source_Device);
}

}  // namespace

// The thread's line: frames of the current controller through the frame's
// send and receive (counted, traced, Alive_Check cleared).
class comm_DNP_acq::Line final : public Dnp3_Line {
 public:
  explicit Line(comm_DNP_acq& thread) : thread_(thread) {}
  bool Send(std::span<const uint8_t> frame) override { return thread_.Send_Frame(frame, Slot()); }
  size_t Receive(std::span<uint8_t> into) override { return thread_.Receive_Frame(into, Slot()).Received; }

 private:
  uint8_t Slot() const { return thread_.Current_Controller != 0 ? thread_.Current_Controller : 1; }
  comm_DNP_acq& thread_;
};

comm_DNP_acq::comm_DNP_acq(uint8_t channel, Channel_Thread_Services services)
    : Channel_Thread(Thread_Class::comm_DNP_acq, channel, 0, std::move(services)),
      line_(std::make_unique<Line>(*this)),
      master_(std::make_unique<Dnp3_Master>(*line_, [this](std::string_view text) { Log_Bad_Input(text); })) {}

comm_DNP_acq::~comm_DNP_acq() { Stop(); }

void comm_DNP_acq::Log_Bad_Input(std::string_view text) {
  // A station that answers wrongly does so on every round: each text is
  // written at most once a minute.
  const auto now = platform::Current_Clock().Now_Steady();
  auto [it, fresh] = bad_input_logged_.try_emplace(std::string(text), now);
  if (!fresh) {
    if (now - it->second < Bad_Input_Repeat) return;
    it->second = now;
  }
  Log(text);
}

// ------------------------------------------------------------ start-up

void comm_DNP_acq::Read_Configuration() {
  const TChannelRec& ch = Channels[Current_Channel()];
  uint16_t own = Default_Own_Address;
  const std::string phone(platform::Trim(ch.Phone.str()));
  if (!phone.empty()) {
    const auto n = platform::Str_To_Int(phone);
    if (n && *n >= 0 && *n < First_Reserved_Address) {
      own = static_cast<uint16_t>(*n);
    } else {
      Log("DNP own address in the phone field (TELEFONI_NR) is no station address, 254 taken");
    }
  }
  master_->Set_Own_Address(own);
  polled_.fill(false);
  tariff_object_.fill(0);
  for (uint8_t k = 1; k <= Controller_Slot_Count(ch); ++k) {
    const TControllerRec& c = ch.Controllers[k];
    if (!c.In_Use) continue;
    if ((c.Link_Addr & 0xFFFF) >= First_Reserved_Address) {
      Log("DNP outstation address " + std::to_string(c.Link_Addr & 0xFFFF) + " is reserved, not polled; " +
              Station_Name(ch, c),
          0, 0);
      continue;
    }
    polled_[k] = true;
  }
  // Tariff objects: the first AO_T object of each meter, in table order.
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Object_Type != TObjectType::AO_T || !Dnp_Routing(o.Routing)) continue;
    for (uint8_t k = 1; k <= Controller_Slot_Count(ch); ++k)
      if (polled_[k] && tariff_object_[k] == 0 && ch.Controllers[k].Number == o.Source_Controller)
        tariff_object_[k] = n;
  }
}

void comm_DNP_acq::Before_Open() {
  Read_Configuration();
  contact_seen_.fill(false);
  restart_.fill(Restart_Mark::None);
}

void comm_DNP_acq::Reset_Protocol_State(bool /*keep*/) {
  // A freshly opened (or re-opened) port sets every link up afresh; the
  // controllers' states stay through a re-open.
  link_up_.fill(false);
  failures_.fill(0);
  read_start_ = 0;
  master_->Open();
  if (!Reopening) {
    poll_controller_ = 0;
    tariff_controller_ = 0;
  }
}

void comm_DNP_acq::Channel_Terminated() {
  Close_Port();
  master_->Close();
  TChannelRec& ch = Channel();
  ch.In_Use = 0;
  // Written directly: log lines through the GUI thread stop with the thread.
  WriteLog("DNP master thread ended; " + Line_Words());
}

// ------------------------------------------------------------ the loop

uint8_t comm_DNP_acq::Next_Controller(uint8_t k, bool meters_only) const {
  const uint8_t count = static_cast<uint8_t>(Controller_Slot_Count(Channels[Current_Channel()]));
  for (uint8_t step = 1; step <= count; ++step) {
    const uint8_t j = static_cast<uint8_t>((k + step - 1) % count + 1);
    if (polled_[j] && (!meters_only || Controller(j).Prot_Ver.load() == Object_Read_Version)) return j;
  }
  return 0;
}

uint16_t comm_DNP_acq::Highest_Index(uint8_t k) const {
  return static_cast<uint16_t>(std::max<int16_t>(Controller(k).ASDU_Addr_Len, 0));
}

void comm_DNP_acq::Main_Loop() {
  state_ = Dnp_Step::Start;
  while (!Terminated()) {
    Channels[Home_Channel()].Alive_Check = 0;
    if (reopened_) {
      state_ = Dnp_Step::Start;
      reopened_ = false;
    }
    if (Channel().Request.load() != 0 && state_ != Dnp_Step::Command) Take_Command();
    switch (state_) {
      case Dnp_Step::Start:
        state_ = Dnp_Step::Poll;
        break;
      case Dnp_Step::Poll:
        Poll_Step();
        break;
      case Dnp_Step::Tariff:
        Tariff_Step();
        break;
      case Dnp_Step::Command:
        Command_Step();
        break;
      default: {  // Pause
        const uint16_t delay = Channel().Delay;
        // A channel without pause still gives the line a breath between rounds.
        if (!Wait(milliseconds(delay != 0 ? delay : 1))) return;
        state_ = Dnp_Step::Poll;
        break;
      }
    }
  }
}

void comm_DNP_acq::Poll_Step() {
  state_ = Dnp_Step::Tariff;
  uint8_t k = poll_controller_;
  // Object-read mode: the next block of the same meter, up to its highest index.
  bool stay = false;
  if (k != 0 && Controller(k).Prot_Ver.load() == Object_Read_Version) {
    if (polled_[k]) {
      const uint32_t next = uint32_t{read_start_} + Block_Points;
      read_start_ = next > Highest_Index(k) ? 0 : static_cast<uint16_t>(next);
      stay = read_start_ > 0;
    } else {
      read_start_ = 0;
    }
  }
  if (!stay) k = Next_Controller(k, false);
  if (k == 0) {
    state_ = Dnp_Step::Pause;
    return;
  }
  poll_controller_ = k;
  Current_Controller = k;
  const TControllerRec& c = Controller(k);
  const bool meter = c.Prot_Ver.load() == Object_Read_Version;
  if (!link_up_[k]) {
    // One failed exchange per visit: a dead station is not counted three
    // times, and the link is set up again at the next visit.
    if (master_->Reset_Link(Address(k)) != Dnp3_Outcome::Ok ||
        (!meter && master_->Request_Link_Status(Address(k)) != Dnp3_Outcome::Ok)) {
      if (!Terminated()) Check_Channel_Failure(k);
      return;
    }
    link_up_[k] = true;
  }
  Dnp3_Read_Result r;
  if (meter) {
    // The last block stops at the highest index: asking beyond it is
    // answered with an error every round.
    const uint32_t last = std::max<uint32_t>(Highest_Index(k), read_start_);
    const auto count = static_cast<uint16_t>(std::min<uint32_t>(Block_Points, last - read_start_ + 1));
    r = master_->Read_Objects_Of_Type(Address(k), Analog_Input_16, read_start_, count, Record_Size);
  } else {
    r = master_->Read_Class(Address(k), 0);
  }
  if (Terminated()) return;
  if (r.Ok()) {
    Parse_Response(r, k);
    Controller(k).GI_Answered = 1;
    Update_Controller_State(k);
  } else {
    // An answer that could not be read whole stores nothing: the image
    // never shows part of an answer as all of it.
    Check_Channel_Failure(k);
  }
  if (r.Outcome != Dnp3_Outcome::No_Answer && !reopened_ && !Terminated()) Clear_Restart(k, r.Iin1);
}

void comm_DNP_acq::Clear_Restart(uint8_t k, uint8_t iin1) {
  if ((iin1 & Iin1_Device_Restart) == 0) {
    restart_[k] = Restart_Mark::None;
    return;
  }
  if (restart_[k] == Restart_Mark::Cleared) return;
  const auto now = platform::Current_Clock().Now_Steady();
  if (restart_[k] == Restart_Mark::None) {
    Log("DNP outstation restarted; " + Station_Name(Channel(), Controller(k)), 0, 0);
    restart_[k] = Restart_Mark::Seen;
  } else if (restart_[k] == Restart_Mark::Unanswered && now - restart_written_[k] < Restart_Write_Repeat) {
    return;
  }
  // Once per restart: an outstation that keeps the bit after the write is
  // not written to again until it shows the bit clear. One that does not
  // answer the write answers its polls all the same: they go on, and the
  // write is tried again a minute later, said once.
  restart_written_[k] = now;
  if (master_->Clear_Restart(Address(k)) == Dnp3_Outcome::No_Answer) {
    if (restart_[k] != Restart_Mark::Unanswered)
      Log("DNP outstation does not answer the clearing of its restart, tried again every minute; " +
              Station_Name(Channel(), Controller(k)),
          0, 0);
    restart_[k] = Restart_Mark::Unanswered;
    return;
  }
  restart_[k] = Restart_Mark::Cleared;
}

void comm_DNP_acq::Tariff_Step() {
  state_ = Dnp_Step::Pause;
  const uint8_t k = Next_Controller(tariff_controller_, true);
  if (k == 0) return;
  tariff_controller_ = k;
  uint16_t start = 0;
  const std::vector<uint8_t> data = Prepare_Tariff_Write(k, start);
  if (data.empty()) return;
  Current_Controller = k;
  // The send waits while another channel re-opens its port (Write_Pause).
  const Dnp3_Outcome o = master_->Write_Objects_Of_Type(Address(k), Analog_Input_16, start,
                                                       static_cast<uint16_t>(data.size() / 2), data);
  if (Terminated()) return;
  if (o == Dnp3_Outcome::Ok)
    Update_Controller_State(k);
  else
    Check_Channel_Failure(k);
}

std::vector<uint8_t> comm_DNP_acq::Prepare_Tariff_Write(uint8_t k, uint16_t& start) {
  std::vector<uint8_t> data;
  if (k < 1 || k > Max_Controllers || tariff_object_[k] == 0) return data;
  if (Controller(k).Prot_Ver.load() != Object_Read_Version) return data;
  const TObjectRec& o = Object_At(tariff_object_[k]);
  // Cut to its 16 bits the index would be another point's: not written.
  if (o.Source_Address < 0 || o.Source_Address > 0xFFFF) return data;
  const uint8_t count = static_cast<uint8_t>(o.Command_Qualifier & 0xFF);
  Refresh_Local_Time();
  const uint8_t word = Night_Tariff(Local_Time()) ? 2 : 1;
  for (uint8_t i = 0; i < count; ++i) {
    data.push_back(word);
    data.push_back(0);
  }
  start = static_cast<uint16_t>(o.Source_Address);
  return data;
}

// ------------------------------------------------------------ commands

void comm_DNP_acq::Take_Command() {
  TChannelRec& ch = Channel();
  const TCommandTake take =
      conc::Take_Command(ch, Dnp_Command_Busy_Seconds,
                         [this](uint8_t k, const TControllerRec& c, const TControllerCommand& command) {
        // A command that cannot go out now, or of a kind this master does
        // not send (set points), is answered as failed, not dropped unseen.
        if (command.Pending < 30 || command.Pending > 39) return Drop_It(TCommandEnd::Not_Sent, Command_Failed);
        if (c.State.load() != State_In_Contact || !polled_[k])
          return Drop_It(TCommandEnd::Not_In_Contact, Command_Failed);
        return Take_It;
      });
  const uint8_t k = take.Taken.Slot;
  if (k == 0) return;
  const TControllerCommand& c = take.Taken.Command;
  command_controller_ = k;
  command_pending_ = c.Pending;
  command_object_ = static_cast<uint16_t>(c.Address & 0xFFFF);
  command_value_ = c.Value;
  command_index_ = command_object_;
  if (Controller(k).Prot_Ver.load() == Paired_Points_Version && command_value_ == 1 &&
      (c.Pending == 31 || c.Pending == 32))
    ++command_index_;
  command_ticket_ = c.Ticket;
  state_ = Dnp_Step::Command;
}

void comm_DNP_acq::Command_Step() {
  state_ = Dnp_Step::Pause;
  const uint8_t k = command_controller_;
  Current_Controller = k;
  const TControllerRec& c = Controller(k);
  Crob crob;
  crob.Code = (c.Prot_Ver.load() == Paired_Points_Version || command_value_ == 1) ? 1 : 2;  // pulse on / off
  Dnp3_Outcome o = Dnp3_Outcome::No_Answer;
  // Whether an OPERATE or DIRECT OPERATE went out: one without its answer
  // may have been carried out.
  bool operated = false;
  // The sends wait while another channel re-opens its port (Write_Pause).
  if (command_pending_ == Code(TObjectType::BO_S_E) || command_pending_ == Code(TObjectType::BO_D_E)) {
    o = master_->Select_Operate(Address(k), Fc_Direct_Operate, command_index_, crob);
    operated = true;
  } else {
    o = master_->Select_Operate(Address(k), Fc_Select, command_index_, crob);
    // A command answered "failed" meanwhile (its time ran out), with an
    // answer slot or without, is not operated; one that stands has its
    // busy time anew for the operate.
    if (o == Dnp3_Outcome::Ok && !Running_Command_Stands(Channel(), command_ticket_, Dnp_Command_Busy_Seconds))
      o = Dnp3_Outcome::No_Answer;
    if (o == Dnp3_Outcome::Ok && !Terminated()) {
      o = master_->Select_Operate(Address(k), Fc_Operate, command_index_, crob);
      operated = true;
    }
  }
  if (Terminated()) return;
  Command_Succeeded(o == Dnp3_Outcome::Ok);
  if (o == Dnp3_Outcome::No_Answer)
    Check_Channel_Failure(k);
  else
    Update_Controller_State(k);
  TCommandEnd reason = TCommandEnd::None;
  if (o == Dnp3_Outcome::Refused)
    reason = TCommandEnd::Refused;
  else if (o != Dnp3_Outcome::Ok && operated)
    reason = TCommandEnd::Not_Confirmed;
  End_Command(o == Dnp3_Outcome::Ok ? Command_Done : Command_Failed, reason);
}

void comm_DNP_acq::Command_Succeeded(bool ok) {
  const TControllerRec& c = Controller(command_controller_);
  const int32_t n = Find_Object(30, c.Number, command_object_);
  if (n == 0) return;
  Decoded_Value r;
  r.Object = n;
  if (!ok) {
    // A failed command shows 255 in its object until the next one.
    r.Element = Element_Kind::Command_Failed;
    r.Value = 255;
  } else {
    r.Element = Element_Kind::Command_State;
    r.Value = command_value_ + 1;
    r.Type = (command_pending_ == 33 || command_pending_ == 34) ? 46 : 45;
    const TObjectRec& o = Object_At(n);
    const int32_t point = o.Upper_Address;
    const uint8_t code = point == 0 ? 255 : static_cast<uint8_t>(point + (command_value_ == 1 ? 65 : 83));
    const platform::TSystemTime now = Local_Time_Now();
    const TTimeTag tag = Local_Time_Tag(now, Time_Source_Local);
    r.Time = tag;
    r.Sarvo_Event = Sarvo_Event_Stamp(code, static_cast<uint8_t>(now.Year % 100), static_cast<uint8_t>(now.Month),
                                      static_cast<uint8_t>(now.Day), static_cast<uint8_t>(now.Hour),
                                      static_cast<uint8_t>(tag.Minute & 0x7F), tag.Msec);
  }
  Values().Add(r);
  Values().Flush();
}

void comm_DNP_acq::End_Command(int16_t result, TCommandEnd reason) {
  // Whoever ends the busy time clears the command: the main cycle when its
  // count runs out first, else this thread, which holds the busy time
  // while it clears and answers the command.
  End_Running_Command(Channel(), command_controller_, command_ticket_, result, reason, Dnp_Command_Busy_Seconds);
  command_controller_ = 0;
  command_ticket_ = 0;
}

// ------------------------------------------------------------ answers

int32_t comm_DNP_acq::Find_Binary_Object(Dnp_Point_Kind kind, int16_t controller, int32_t index) {
  thread_local std::vector<int32_t> scratch;
  for (const int32_t n : Find_Objects_At_Source(controller, index, scratch)) {
    const TObjectRec& o = Object_At(n);
    if (!Dnp_Routing(o.Routing)) continue;
    if (kind == Dnp_Point_Kind::Double_Bit_Input ? Is_Dnp_Double_Bit_Input_Type(o.Object_Type)
                                                 : Is_Dnp_Binary_Input_Type(o.Object_Type))
      return n;
  }
  return 0;
}

int32_t comm_DNP_acq::Find_Object(uint8_t type, int16_t controller, int32_t index) {
  if (type != 30) return Find_Source_Object(Dnp_Routings, static_cast<TObjectType>(type), controller, index);
  thread_local std::vector<int32_t> scratch;
  for (const int32_t n : Find_Objects_At_Source(controller, index, scratch)) {
    const TObjectRec& o = Object_At(n);
    if (Dnp_Routing(o.Routing) && Is_Command_Type(o.Object_Type)) return n;
  }
  return 0;
}

void comm_DNP_acq::Parse_Response(const Dnp3_Read_Result& r, uint8_t k) {
  const TControllerRec& c = Controller(k);
  const int16_t number = c.Number;
  if (c.Prot_Ver.load() == Object_Read_Version) {
    const std::span<const uint8_t> data(r.Data);
    for (const Object_Header_Entry& h : r.Headers) {
      if (h.Type != Analog_Input_16 || h.Point_Size != Record_Size) continue;
      if (h.Data_Offset > data.size() || h.Data_Size() > data.size() - h.Data_Offset) continue;
      platform::ByteReader rd(data.subspan(h.Data_Offset, h.Data_Size()));
      for (uint32_t j = 0; j < h.Count; ++j) {
        const auto record = rd.Take(Record_Size);
        if (!record) break;
        const int32_t index = static_cast<int32_t>(h.First_Index) + static_cast<int32_t>(j);
        if (const int32_t n = Find_Object(Code(TObjectType::AI), number, index)) Store_Analog_Record(n, *record);
      }
    }
    Values().Store_Unless_Held();
    return;
  }
  for (const Dnp_Point& p : Decode_Dnp_Points(r.Headers, r.Data)) {
    const Dnp_Point_Quality q{p.Quality};
    if (p.Time_From == Dnp_Event_Time::Missing_Common_Time)
      Log_Bad_Input("DNP3 event of relative time without a common time of occurrence before it, taken at its "
                    "arrival");
    switch (p.Kind) {
      case Dnp_Point_Kind::Binary_Input:
      case Dnp_Point_Kind::Double_Bit_Input:
        if (const int32_t n = Find_Binary_Object(p.Kind, number, p.Index)) Store_Binary_Inputs(n, p);
        break;
      case Dnp_Point_Kind::Analog_Input:
        if (const int32_t n = Find_Object(Code(TObjectType::AI), number, p.Index)) Store_Analog_Inputs(n, p.Value, q);
        break;
      case Dnp_Point_Kind::Analog_Output:
        if (const int32_t n = Find_Object(Code(TObjectType::AO), number, p.Index)) Store_Analog_Inputs(n, p.Value, q);
        break;
      case Dnp_Point_Kind::Counter:
        if (const int32_t n = Find_Object(Code(TObjectType::II), number, p.Index)) Store_Counter(n, p.Value, q);
        break;
    }
  }
  Values().Store_Unless_Held();
}

void comm_DNP_acq::Store_Binary_Inputs(int32_t n, const Dnp_Point& p) {
  const TObjectRec& o = Object_At(n);
  // 1 and 2 swap, and so do a double point's 0 and 3.
  const auto value = static_cast<uint8_t>(p.Value);
  const uint8_t stored = o.Inversion ? static_cast<uint8_t>(value ^ 3) : value;
  const Iec_Element element =
      p.Kind == Dnp_Point_Kind::Double_Bit_Input ? Iec_Element::Double_Point : Iec_Element::Single_Point;
  const std::optional<TTimeTag> time = Event_Time_Tag(p);
  Decoded_Value r = Polled_Record(Element_Kind::Dnp_Binary, n, stored,
                                  Iec_Type_Of(element, time ? Iec_Tag::Cp56 : Iec_Tag::No_Tag), {p.Quality});
  r.Time = time;
  r.Event = p.Event;
  Values().Add(r);
}

void comm_DNP_acq::Store_Analog_Inputs(int32_t n, double raw, Dnp_Point_Quality quality) {
  const unsigned decimals = Object_At(n).Decimals;  // the units digit of the decimals code
  Values().Add(Polled_Record(Element_Kind::Dnp_Analog, n, raw / std::pow(10.0, decimals), 13, quality));
}

void comm_DNP_acq::Store_Analog_Record(int32_t n, std::span<const uint8_t> record) {
  if (record.size() < 6) return;
  const auto raw = static_cast<int32_t>(uint32_t{record[0]} << 24 | uint32_t{record[1]} << 16 |
                                        uint32_t{record[2]} << 8 | uint32_t{record[3]});
  Values().Add(Polled_Record(Element_Kind::Dnp_Analog, n, raw / std::pow(10.0, record[5]), 13, {}));
}

void comm_DNP_acq::Store_Counter(int32_t n, double raw, Dnp_Point_Quality quality) {
  const TObjectRec& o = Object_At(n);
  const double value = o.Scale_Max > 0 ? raw / o.Scale_Max + o.Scale_Min : raw + o.Scale_Min;
  Decoded_Value r = Polled_Record(Element_Kind::Dnp_Counter, n, value, 15, quality);
  r.Sarvo_Value = static_cast<uint32_t>(static_cast<int64_t>(raw));
  Values().Add(r);
}

// --------------------------------------------------- failure supervision

void comm_DNP_acq::Check_Channel_Failure(uint8_t k) {
  ++Failed_Exchanges;
  if (k < 1 || k > Max_Controllers) return;
  TControllerRec& c = Controller(k);
  if (!Wait(milliseconds(100))) return;
  if (c.State.load() != State_Failed) c.State = State_Link_Down;
  if (failures_[k] < Fail_Count_Limit) ++failures_[k];
  if (failures_[k] < Settings.allowed_comm_err) return;
  // A station never heard since the start is no news: no Sarvo event.
  if (c.State.load() != State_Failed) Show_Controller_Failed(*this, c, contact_seen_[k], Dnp_Routings);
  c.State = State_Failed;
  if (c.Retr_Addr >= 1 && c.Retr_Addr <= Sarvo_Address_Count) Sarvo_Rtu_State[static_cast<size_t>(c.Retr_Addr)] = 0;
  if (Reopen_Port()) reopened_ = true;
}

void comm_DNP_acq::Update_Controller_State(uint8_t k) {
  if (k < 1 || k > Max_Controllers) return;
  TControllerRec& c = Controller(k);
  failures_[k] = 0;
  Reopen_Failures = 0;
  const bool log = c.State.load() != State_Not_Yet_In_Contact && contact_seen_[k];
  Show_Controller_In_Contact(*this, c, log, Dnp_Routings);
  c.State = State_In_Contact;
  contact_seen_[k] = true;
}

}  // namespace conc
