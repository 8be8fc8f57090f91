// A control centre's commands: single (45), double (46) and normalized
// set-point (48) commands to the objects this channel retransmits. Each
// goes to the controller that feeds the object through the one command
// hand-over of the core, or is executed inside the concentrator; their
// confirmations and terminations, built here too, go out through
// Build_Event_Response.

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/clock.h"

namespace conc {

using namespace iec_type;

namespace {

// Every lower channel protocol: the controller that feeds an object is
// looked for on whatever channel holds it.
constexpr std::array<TChannelProtocol, 18> Any_Protocol = {
    TChannelProtocol::Iec,        TChannelProtocol::Sarvo,          TChannelProtocol::Iec_Cour,
    TChannelProtocol::Dnp,        TChannelProtocol::Modbus,         TChannelProtocol::Opc,
    TChannelProtocol::Iec_Gprs,   TChannelProtocol::Iec_Gprs_B,     TChannelProtocol::Iec_Gprs_4,
    TChannelProtocol::Meter_62056_21, TChannelProtocol::Meter_62056_21_G, TChannelProtocol::Meter_62056_21_T,
    TChannelProtocol::Iec_Bal_D,  TChannelProtocol::Iec_Tcp_Ip,     TChannelProtocol::Iec_B_Tcp,
    TChannelProtocol::Modbus_Nw,  TChannelProtocol::Modbus_Tcp,     TChannelProtocol::None};

// The lower protocols whose alarms an upper channel's reset acknowledges.
constexpr std::array<TChannelProtocol, 8> Alarm_Reset_Protocols = {
    TChannelProtocol::Iec,       TChannelProtocol::Iec_Cour,   TChannelProtocol::Iec_Gprs,
    TChannelProtocol::Iec_Gprs_B, TChannelProtocol::Iec_Gprs_4, TChannelProtocol::Iec_Bal_D,
    TChannelProtocol::Iec_Tcp_Ip, TChannelProtocol::Iec_B_Tcp};

bool Commandable_Routing(TRoutingCode r) {
  switch (Code(r)) {
    case 0: case 1: case 3: case 5: case 7: case 9: case 240: case 255: return true;
    default: return false;
  }
}

// What one command's element says: on or off, the set point as it came
// (NVA), and the qualifier (its select bit included).
struct Command_Element {
  bool On = false;
  int16_t Raw = 0;
  uint8_t Qualifier = 0;
};

// The command types served, each with its element and the objects it
// commands: single and double commands the binary ones, the normalized
// set point the analog outputs.
struct Command_Kind {
  uint8_t Type;
  size_t Element_Length;
  // nullopt for an element that commands nothing (a double command's DCS
  // of 0 or 3).
  std::optional<Command_Element> (*Read)(std::span<const uint8_t> element);
  bool (*Commands)(const TObjectConfig& o);
};

std::optional<Command_Element> Read_Single(std::span<const uint8_t> e) {
  return Command_Element{(e[0] & 1) != 0, 0, e[0]};
}

std::optional<Command_Element> Read_Double(std::span<const uint8_t> e) {
  const uint8_t dcs = e[0] & 3;
  if (dcs == 0 || dcs == 3) return std::nullopt;
  return Command_Element{dcs == 2, 0, e[0]};
}

std::optional<Command_Element> Read_Setpoint(std::span<const uint8_t> e) {
  return Command_Element{false, static_cast<int16_t>(e[0] | (e[1] << 8)), e[2]};
}

bool Binary_Object(const TObjectConfig& o) { return Takes_Binary_Command(o.Object_Type); }
bool Output_Object(const TObjectConfig& o) { return o.Object_Type == TObjectType::AO; }

constexpr Command_Kind Command_Kinds[] = {
    {C_SC_NA_1, 1, Read_Single, Binary_Object},
    {C_DC_NA_1, 1, Read_Double, Binary_Object},
    {C_SE_NA_1, 3, Read_Setpoint, Output_Object},
};

// nullptr for a type that is no command served.
const Command_Kind* Command_Kind_Of(uint8_t type) {
  const Command_Kind* kind = std::find_if(std::begin(Command_Kinds), std::end(Command_Kinds),
                                          [type](const Command_Kind& k) { return k.Type == type; });
  return kind != std::end(Command_Kinds) ? kind : nullptr;
}

bool Acknowledge_Button(const TObjectConfig& o) {
  return o.Object_Type >= TObjectType::BI && o.Object_Type <= TObjectType::BI_DBL_R;
}
bool Internal_Object(const TObjectConfig& o) { return o.Routing == TRoutingCode::Internal; }
bool Alarm_Reset_Object(const TObjectConfig& o) { return o.Routing == TRoutingCode::Rst_Bi_F; }
bool Any_Object(const TObjectConfig&) { return true; }

// Does the channel (by its group's number) send any object at this
// address, whatever its routing? (lock held)
bool Sends_Object_At(int32_t address, uint8_t number) {
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Upper_Address == address && Upper_Channel_Retransmits(o, number)) return true;
  }
  return false;
}

// The object at `address` whose YT_JUHT_KANAL gives its commands to
// channel `number`, which does not pass it on: a command the channel's
// control centre sends it finds no object there. 0 when there is none.
// (lock held)
int32_t Object_Given_To_Channel(int32_t address, uint8_t number) {
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Upper_Address == address && o.Upper_Control_Channel == number && Control_Given_To_Another_Channel(o))
      return o.Id;
  }
  return 0;
}

// Why a command is refused for the object's control: another control
// centre holds it, or the table gives it to an upper channel that does not
// pass the object on (the load names that), so that none may command it.
std::string Control_Refusal(const TObjectRec& o, uint8_t owner) {
  if (owner == o.Upper_Control_Channel && Control_Given_To_Another_Channel(o))
    return "the object's YT_JUHT_KANAL gives its commands to upper channel " + std::to_string(owner) +
           ", which does not pass it on";
  return "another control centre holds the object's control";
}

}  // namespace

int32_t IecUpperSession::Find_Command_Object(int32_t address) const {
  const uint8_t number = Group_Record().Number;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (Commandable_Routing(o.Routing) && o.Upper_Address == address && Upper_Channel_Retransmits(o, number)) return n;
  }
  return 0;
}

void IecUpperSession::Handle_Commands(std::span<const uint8_t> asdu, uint8_t type, size_t count, bool sequence,
                                      std::span<const uint8_t> objects) {
  const Command_Kind* kind = Command_Kind_Of(type);
  if (!kind) {
    // The intake hands over only the command types; anything else is
    // refused whole rather than read with another type's element.
    Refuse(asdu, iec_cot::Unknown_Type);
    return;
  }
  const size_t element = kind->Element_Length;
  size_t at = 0;
  int32_t first_ioa = 0;
  for (size_t k = 0; k < count; ++k) {
    int32_t ioa = 0;
    if (!sequence || k == 0) {
      for (size_t i = 0; i < ioa_len_; ++i) ioa |= static_cast<int32_t>(objects[at + i]) << (8 * i);
      at += ioa_len_;
      first_ioa = ioa;
    } else {
      ioa = first_ioa + static_cast<int32_t>(k);
    }
    const auto el = objects.subspan(at, element);
    at += element;
    int32_t position = 0;
    bool known = false;
    int32_t given_here = 0;
    {
      auto lock = Lock_Image();
      position = ioa != 0 ? Find_Command_Object(ioa) : 0;
      known = position != 0 || (ioa != 0 && Sends_Object_At(ioa, Group_Record().Number));
      if (!known && ioa != 0) given_here = Object_Given_To_Channel(ioa, Group_Record().Number);
    }
    if (position == 0) {
      // An address the channel sends nothing at is unknown to the station;
      // an object it sends but cannot command is a known one refused.
      const std::string given =
          given_here == 0 ? std::string()
                          : " (object " + std::to_string(given_here) +
                                " gives its commands to this channel in YT_JUHT_KANAL, but the channel does not pass "
                                "it on)";
      Log_Command_Refusal(type, ioa, "", known ? "refused, the object at this address takes no command"
                                               : "refused, no object at this address" + given);
      Refuse(asdu, known ? iec_cot::Activation_Con : iec_cot::Unknown_Object_Address);
      return;
    }
    if (!Accept_Command(asdu, type, position, ioa, el, k + 1 == count)) return;
  }
}

// One command as its handlers see it.
struct IecUpperSession::Command {
  std::span<const uint8_t> Asdu;
  uint8_t Type = 0;
  int32_t Address = 0;   // the information object address it came with
  int32_t Position = 0;  // the object's place in the image
  // What the handlers read of the object: its configuration, read without
  // the lock (docs/concurrency.md, rule 4; no handler reads the limits the
  // upper server changes at run time).
  const TObjectConfig& Object;
  bool On = false;
  int16_t Raw = 0;
  bool Last = false;        // the ASDU's last object
  TControllerPlace Place{};  // the controller that feeds the object
  CommandEcho Echo{};        // what its confirmation and termination mirror
};

bool IecUpperSession::Accept_Command(std::span<const uint8_t> asdu, uint8_t type, int32_t position, int32_t ioa,
                                     std::span<const uint8_t> element, bool last) {
  // Where a command goes: the first whose test the object passes takes it.
  struct Target {
    bool (*Takes)(const TObjectConfig& o);
    bool (IecUpperSession::*Execute)(const Command& c);
  };
  static constexpr Target Targets[] = {
      {Acknowledge_Button, &IecUpperSession::Press_Acknowledge_Button},
      {Internal_Object, &IecUpperSession::Execute_Internal},
      {Alarm_Reset_Object, &IecUpperSession::Reset_Alarms},
      {Any_Object, &IecUpperSession::Send_To_Controller},
  };

  const Command_Kind& kind = *Command_Kind_Of(type);  // Handle_Commands served only these
  Command c{.Asdu = asdu, .Type = type, .Address = ioa, .Position = position, .Object = Object_At(position),
            .Last = last};
  const TObjectConfig& o = c.Object;
  // Only the channel that holds the control of the object commands it.
  // Take_Control writes the taking channel's own number, not its group's:
  // in a redundancy group each member is its own owner.
  uint8_t owner = 0;
  {
    auto lock = Lock_Image();
    owner = Object_At(position).Active_Control_Channel;
  }
  // The controller that feeds the object (the alarm reset and the
  // concentrator's own objects need none), named in a refusal's log line
  // too.
  const bool needs_controller = o.Routing != TRoutingCode::Rst_Bi_F && o.Routing != TRoutingCode::Internal;
  if (needs_controller) c.Place = Find_Controller_By_Number(o.Source_Controller, Any_Protocol);
  if (o.Routing != TRoutingCode::Internal && owner != 0 && owner != 255 && owner != Record().Number)
    return Refuse_Command(c, Control_Refusal(Object_At(position), owner));
  if (!kind.Commands(o)) return Refuse_Command(c, "the object takes no command of this type");
  const std::optional<Command_Element> e = kind.Read(element);
  if (!e) return Refuse_Command(c, "the double command is neither on nor off");
  c.On = e->On;
  c.Raw = e->Raw;
  c.Echo = CommandEcho{type, ioa, e->Qualifier, type == C_SE_NA_1, e->Raw, Originator_Of(asdu)};

  if (needs_controller) {
    if (c.Place.Result != TControllerSearch::Found) return Refuse_Command(c, "no controller feeds the object");
    if (!Channel_Takes_Commands(Channels[c.Place.Channel]))
      return Refuse_Command(c, "a command runs on the station's channel");
  }
  if ((e->Qualifier & 0x80) != 0) {
    // A select changes nothing below: it is confirmed at once.
    if (type != C_SE_NA_1 || last) Confirm_At_Once(c);
    return false;  // the walk ends with the select
  }
  for (const Target& t : Targets)
    if (t.Takes(o)) return (this->*t.Execute)(c);
  return false;  // the last target takes every object
}

void IecUpperSession::Log_Command_Refusal(uint8_t type, int32_t address, std::string_view place,
                                          std::string_view refusal) const {
  Log("IEC UP command type " + std::to_string(type) + " at address " + std::to_string(address) + " from channel " +
      std::to_string(Record().Number) + std::string(place) + ": " + std::string(refusal));
}

bool IecUpperSession::Refuse_Command(const Command& c, std::string_view why) {
  // The same one line as a command that went: where it would have gone
  // (the station, when one feeds the object), and why it did not.
  const std::string place = c.Place.Result == TControllerSearch::Found
                                ? " " + Command_Place_Text(c.Place.Channel, c.Place.Slot, c.Object.Id)
                                : ", object " + std::to_string(c.Object.Id);
  Log_Command_Refusal(c.Type, c.Address, place, "refused, " + std::string(why));
  // The refusal answers this command alone: the commands still open keep
  // their own echoes.
  Refuse(c.Asdu);
  return false;
}

uint8_t IecUpperSession::Originator_Of(std::span<const uint8_t> asdu) const {
  return transport_ == Upper_Transport::Tcp_104 && asdu.size() > 3 ? asdu[3] : 0;
}

void IecUpperSession::Confirm_At_Once(const Command& c) {
  Open_Command done;
  done.Echo = c.Echo;
  done.Confirm_At_Once = true;
  open_commands_.push_back(done);
}

// A binary object used as an acknowledgement button: its acknowledgement
// object is pressed, else the board is told.
bool IecUpperSession::Press_Acknowledge_Button(const Command& c) {
  const TObjectConfig& o = c.Object;
  int32_t button = 0;
  if (o.Dsign_Id > 0) {
    auto lock = Lock_Image();
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& b = Object_At(n);
      if (b.Id == o.Dsign_Id && b.Object_Type == TObjectType::BI_ACK && b.Routing == TRoutingCode::Internal) {
        button = b.Id;
        break;
      }
    }
  }
  if (button != 0) {
    Set_Status_Object(button, 1);
    Acknowledge_Delay_Counter = 2;
  } else {
    auto lock = Lock_Image();
    Object_Under_Lock<TObjectBoardState>(lock, c.Position).Board_Command = 0x40;
    Board_Wakeup = 1;
  }
  Confirm_At_Once(c);
  return true;
}

// An object of the concentrator itself: the general interrogation, the
// counters' reset, this channel's control, an internal command, one
// controller's counters or a dial-up connection.
bool IecUpperSession::Execute_Internal(const Command& c) {
  const TObjectConfig& o = c.Object;
  const TUpperChannelRec& u = Record();
  if (o.Id == Id_General_Interrogation) {
    if (hooks_.Gen_Interrogation) hooks_.Gen_Interrogation();
  } else if (o.Id == Id_Reset_All_Counters && Settings.comm_errors_management) {
    Reset_Comm_Counters(0, 0);
  } else if (o.Upper_Address == u.Control_Command_Object || o.Id == u.Control_Command_Object) {
    if (c.On)
      Take_Control();
    else
      Release_Control();
  } else if (o.Id >= Id_First_Internal_Command && o.Id <= Id_Last_Internal_Command) {
    Exec_Internal_Command(o.Id, c.On ? 1 : 0);
  } else {
    bool reset_one = false;
    if (Settings.comm_errors_management)
      for (int ch = 1; ch <= Max_Channels && !reset_one; ++ch)
        for (int k = 1; k <= Max_Controllers; ++k)
          if (Channels[ch].Controllers[k].In_Use && Channels[ch].Controllers[k].Status_Object + 4 == o.Id) {
            Reset_Comm_Counters(static_cast<int16_t>(ch), static_cast<int16_t>(k));
            reset_one = true;
            break;
          }
    // A dial-up channel's modem serves every channel of its port: while
    // one of them holds a call, a connect command waits for it to end.
    constexpr TConnectionRules iec_upper_rules{.Busy = TCallBusyCheck::Same_Port};
    if (!reset_one && Connection_Control(o.Upper_Address, c.On, iec_upper_rules))
      Show_Connection_Order(c.Position, c.On);
  }
  Confirm_At_Once(c);
  return true;
}

bool IecUpperSession::Reset_Alarms(const Command& c) {
  if (!Acknowledge_By_Command(Alarm_Reset_Protocols)) return Refuse_Command(c, "no channel takes the alarm reset");
  Confirm_At_Once(c);
  return true;
}

// A command for a field device: handed to the controller that feeds the
// object; its confirmation and termination come from below.
bool IecUpperSession::Send_To_Controller(const Command& c) {
  const TObjectConfig& o = c.Object;
  TChannelRec& channel = Channels[c.Place.Channel];
  TControllerRec& controller = channel.Controllers[c.Place.Slot];
  if (o.Routing == TRoutingCode::Iec_To_Iec || o.Routing == TRoutingCode::Dnp_To_Iec ||
      o.Routing == TRoutingCode::None)
    if (controller.State.load() == State_Failed) return Refuse_Command(c, "the station has failed");
  TObjectCommand command;
  command.On = c.On;
  if (c.Type == C_SE_NA_1) {
    // NVA full scale stands for the object's engineering range.
    command.Setpoint = o.Scale_Min + c.Raw / 32767.0 * (o.Scale_Max - o.Scale_Min);
  }
  const TFittedCommand fit = Fit_Command(channel, controller, o, command);
  if (fit.Fit != TCommandFit::Send) return Refuse_Command(c, "no command value for the station");
  TControllerCommand fields = fit.Command;
  if (c.Type == C_SE_NA_1) {
    // The control centre's normalized value goes down as it came; the
    // engineering value goes with it where the lower master uses one.
    fields.Value = c.Raw;
    const bool engineering = channel.Protocol == TChannelProtocol::Iec || channel.Protocol == TChannelProtocol::Opc;
    fields.Float = engineering ? static_cast<float>(*command.Setpoint) : 0.0f;
  }
  // The command's type id tells the lower master what to send.
  if (o.Routing != TRoutingCode::Svx_To_Iec && o.Routing != TRoutingCode::Mod_To_Iec)
    Set_Command_Type(c.Position, c.Type);
  // The command's own answer slot: every master answers through it, a
  // Sarvo station's as well, and the control centre waits for it.
  fields.Ticket = Claim_Command_Answer();
  if (fields.Ticket == 0) return Refuse_Command(c, "too many commands are open");
  // A channel that confirms at once tells its control centre the command
  // was accepted before any station answers: it is never withdrawn then.
  const bool confirm_at_once = Record().Duplex_I != 0;
  fields.Told_Accepted = confirm_at_once;
  TUntakenCommand found;
  const THandOver given = Give_Command(channel, controller, fields, nullptr, &found);
  if (given != THandOver::Untaken && !Handed_Over(given)) {
    // A command that runs or waits there is never written over: this one
    // is refused at once.
    Release_Command_Answer(fields.Ticket);
    const char* why = given == THandOver::Closed ? "the station's channel is not in use"
                      : given == THandOver::Busy ? "a command runs or waits at the station"
                                                 : "a command waits at the station";
    return Refuse_Command(c, why);
  }
  Open_Command sent;
  sent.Echo = c.Echo;
  sent.Channel = static_cast<uint8_t>(c.Place.Channel);
  sent.Controller = static_cast<uint8_t>(c.Place.Slot);
  sent.Ticket = fields.Ticket;
  sent.Object_Id = o.Id;
  sent.Given = platform::Current_Clock().Now_Steady();
  sent.Confirm_At_Once = confirm_at_once;
  sent.Termination_Follows = true;
  if (given == THandOver::Untaken) {
    // Another requester's command waits untaken there: it has its grace,
    // and this one waits it as a state, the link answered meanwhile.
    Log_Command_Take_Over(found.Pending, Take_Over_Code_Upper_Channel);
    sent.Grace = Open_Command::Take_Over{fields, found, sent.Given + hooks_.Take_Over_Grace};
  }
  open_commands_.push_back(sent);
  return true;
}

void IecUpperSession::Serve_Command_Graces() {
  const auto now = platform::Current_Clock().Now_Steady();
  for (Open_Command& c : open_commands_) {
    if (!c.Grace || now < c.Grace->Ends) continue;
    TChannelRec& channel = Channels[c.Channel];
    TControllerRec& controller = channel.Controllers[c.Controller];
    // Only the command found before the grace gives way to this one.
    const THandOver given = Give_Command(channel, controller, c.Grace->Fields, &c.Grace->Found);
    c.Grace.reset();
    if (Handed_Over(given)) {
      c.Given = now;
      continue;
    }
    Release_Command_Answer(c.Ticket);
    c.Ticket = 0;
    c.Refused = true;
    const char* why = given == THandOver::Closed ? "the station's channel is not in use"
                      : given == THandOver::Busy ? "a command runs or waits at the station"
                                                 : "another command came to the station during the grace";
    Log_Command_Refusal(c.Echo.Type, c.Echo.Address, " " + Command_Place_Text(c.Channel, c.Controller, c.Object_Id),
                        std::string("refused, ") + why);
  }
}

std::optional<std::chrono::steady_clock::time_point> IecUpperSession::Next_Grace_End() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const Open_Command& c : open_commands_)
    if (c.Grace && (!next || c.Grace->Ends < *next)) next = c.Grace->Ends;
  return next;
}

void IecUpperSession::Take_Control() {
  const uint8_t number = Record().Number;
  {
    auto lock = Lock_Image();
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      const uint8_t r = Code(o.Routing);
      if ((r == 1 || r == 3 || r == 5 || r == 7) && Upper_Channel_Retransmits(o, Group_Record().Number))
        Object_Under_Lock<TObjectUpperState>(lock, n).Active_Control_Channel = number;
    }
  }
  for (int c = 1; c <= Max_Upper_Channels; ++c) {
    const TUpperChannelRec& other = Upper_Channels[c];
    if (c == channel_) continue;
    Set_Sarvo_Point(other.Sarvo_Address, other.Control_Point, true);
    Set_Status_Object(other.Control_Status_Object, 0);
  }
  Set_Status_Object(Record().Control_Status_Object, 1);
  Clear_Sarvo_Point(Record().Sarvo_Address, Record().Control_Point, true);
}

void IecUpperSession::Release_Control() {
  {
    auto lock = Lock_Image();
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      const uint8_t r = Code(o.Routing);
      if (r == 1 || r == 3 || r == 5 || r == 7)
        Object_Under_Lock<TObjectUpperState>(lock, n).Active_Control_Channel = o.Upper_Control_Channel;
    }
  }
  for (int c = 1; c <= Max_Upper_Channels; ++c) {
    const TUpperChannelRec& other = Upper_Channels[c];
    Set_Sarvo_Point(other.Sarvo_Address, other.Control_Point, true);
    Set_Status_Object(other.Control_Status_Object, 0);
  }
}

// ------------------------------------------------------------ answers

void IecUpperSession::Build_Command_Confirm(const ImageLock& lock, const CommandEcho& echo, uint8_t cause) {
  Begin_Asdu();
  Append_Ioa(echo.Address);
  if (echo.Has_Value) Append_Le(static_cast<uint16_t>(echo.Value), 2);
  Append(echo.Qualifier);
  Finish_Asdu(lock, echo.Type, cause, 1, echo.Originator, static_cast<uint32_t>(Record().ASDU_Addr));
}

int16_t IecUpperSession::Result_Of(const Open_Command& c) {
  return Awaited_Command_Result(c.Ticket, c.Channel, c.Controller, c.Given);
}

void IecUpperSession::Close_Command(std::vector<Open_Command>::iterator it, int16_t result) {
  const Open_Command& c = *it;
  // One line for each command the control centre gave a field device:
  // which, to which channel, station and object, and how it ended.
  // Closed under the image lock: the line is written after it.
  const std::string end = Command_End_Line(c.Channel, c.Controller, c.Object_Id, result, Command_End_Reason(c.Ticket));
  if (!end.empty())
    command_ends_.push_back("IEC UP command type " + std::to_string(c.Echo.Type) + " at address " +
                            std::to_string(c.Echo.Address) + " from channel " + std::to_string(Record().Number) + " " +
                            end);
  Release_Command_Answer(c.Ticket);
  open_commands_.erase(it);
}

void IecUpperSession::Log_Command_Ends() {
  for (const std::string& line : command_ends_) {
    if (command_end_log_)
      command_end_log_(line, 0, 0);
    else
      Log(line);
  }
  command_ends_.clear();
}

void IecUpperSession::Forget_Open_Commands() {
  for (const Open_Command& c : open_commands_) Release_Command_Answer(c.Ticket);
  open_commands_.clear();
}

std::vector<std::string> IecUpperSession::Close_Commands_At_Stop() {
  std::vector<std::string> lines;
  for (const Open_Command& c : open_commands_) {
    if (c.Channel == 0 || c.Refused) continue;  // confirmed without a field device, or refused and said so
    if (c.Grace) {
      // Never handed over: the station has not seen it.
      lines.push_back("IEC UP command type " + std::to_string(c.Echo.Type) + " at address " +
                      std::to_string(c.Echo.Address) + " from channel " + std::to_string(Record().Number) + " " +
                      Command_Place_Text(c.Channel, c.Controller, c.Object_Id) +
                      ": not carried out, the program stopped while it waited for another command's take-over grace");
      continue;
    }
    const TKnownEnd known = Known_End_At_Stop(c.Ticket, c.Channel, c.Controller);
    const std::string end = Command_End_Line(c.Channel, c.Controller, c.Object_Id, known.Result, known.Reason);
    if (!end.empty())
      lines.push_back("IEC UP command type " + std::to_string(c.Echo.Type) + " at address " +
                      std::to_string(c.Echo.Address) + " from channel " + std::to_string(Record().Number) + " " + end);
  }
  Forget_Open_Commands();
  return lines;
}

bool IecUpperSession::Build_Command_End(const ImageLock& lock) {
  for (auto it = open_commands_.begin(); it != open_commands_.end(); ++it) {
    const Open_Command& c = *it;
    if (c.Refused) {
      // Refused at its grace's end (its line is written): its negative
      // confirmation ends it.
      Build_Command_Confirm(lock, c.Echo, iec_cot::Activation_Con | iec_cot::Negative);
      open_commands_.erase(it);
      return true;
    }
    if (c.Ticket == 0 || c.Grace) continue;
    const int16_t result = Result_Of(c);
    uint8_t cause = 0;
    if (c.Waiting_Termination) {
      if (result == Command_Done) cause = iec_cot::Activation_Term;
      if (result == Command_Failed) cause = iec_cot::Activation_Con | iec_cot::Negative;
      if (result == Command_Negative) cause = iec_cot::Activation_Term | iec_cot::Negative;
      if (result == Command_Closed) {
        // Confirmed, and no termination will come: the wait ends.
        Close_Command(it, result);
        return Build_Command_End(lock);
      }
    } else if (c.Confirm_Pending && !c.Confirm_At_Once && result == Command_Failed) {
      // Failed, refused or dropped below before it was reported sent: left
      // pending, its ACD would make the master poll class 1 for ever. One
      // that ended negatively was confirmed by its station first, however
      // fast its end followed: its confirmation goes before its end.
      cause = iec_cot::Activation_Con | iec_cot::Negative;
    } else if (c.Confirm_Pending && !c.Confirm_At_Once && result == Command_Closed &&
               Closed_Unconfirmed(Command_End_Reason(c.Ticket))) {
      // Sent, and its station's answer will not be heard: the control
      // centre is told nothing it cannot know, neither that it was
      // carried out nor that it was not.
      Close_Command(it, result);
      return Build_Command_End(lock);
    }
    if (cause == 0) continue;
    Build_Command_Confirm(lock, c.Echo, cause);
    Close_Command(it, result);
    return true;
  }
  return false;
}

bool IecUpperSession::Build_Command_Confirmation(const ImageLock& lock) {
  for (auto it = open_commands_.begin(); it != open_commands_.end(); ++it) {
    Open_Command& c = *it;
    if (!c.Confirm_Pending || !c.Answers_Due()) continue;
    bool reported = c.Confirm_At_Once;
    int16_t result = Command_Idle;
    if (!reported && c.Ticket != 0) {
      result = Result_Of(c);
      // A closed command was confirmed by its station, but one closed
      // unconfirmed at the stop.
      reported = result == Command_Done || result == Command_Sent || result == Command_Negative ||
                 (result == Command_Closed && !Closed_Unconfirmed(Command_End_Reason(c.Ticket)));
    }
    if (!reported) continue;
    Build_Command_Confirm(lock, c.Echo, iec_cot::Activation_Con);
    c.Confirm_Pending = false;
    if (c.Termination_Follows)
      c.Waiting_Termination = true;
    else
      Close_Command(it, result);
    return true;
  }
  return false;
}

IecUpperSession::Open_Command* IecUpperSession::First_Confirmed_At_Once() {
  for (Open_Command& c : open_commands_)
    if (c.Confirm_Pending && c.Confirm_At_Once && c.Answers_Due()) return &c;
  return nullptr;
}

}  // namespace conc
