#include "concentrator/upper_channels/server_dispatch.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "concentrator/upper_channels/server_resend.h"
#include "platform/clock.h"

namespace conc {
namespace {

using T = TObjectType;
using P = TChannelProtocol;

constexpr size_t Analog_Length = 24;
constexpr size_t Digital_Length = 22;
constexpr size_t Setpoint_Length = 16;

bool Is_BI(T t) { return t >= T::BI && t <= T::BI_DBL_R; }

bool Is_Iec(P p) {
  return p == P::Iec || p == P::Iec_Gprs || p == P::Iec_Gprs_B || p == P::Iec_Gprs_4 || p == P::Iec_Bal_D ||
         p == P::Iec_Tcp_Ip || p == P::Iec_B_Tcp;
}
bool Is_Modbus(P p) { return p == P::Modbus || p == P::Modbus_Nw || p == P::Modbus_Tcp; }

// Every channel protocol: the server's controller search does not compare
// the channel's protocol with the object's routing.
constexpr std::array<P, 17> All_Protocols = {P::Iec,  P::Sarvo,          P::Iec_Cour,         P::Dnp,
                                             P::Modbus, P::Opc,          P::Iec_Gprs,         P::Iec_Gprs_B,
                                             P::Iec_Gprs_4, P::Meter_62056_21, P::Meter_62056_21_G, P::Meter_62056_21_T,
                                             P::Iec_Bal_D, P::Iec_Tcp_Ip, P::Iec_B_Tcp,      P::Modbus_Nw,
                                             P::Modbus_Tcp};

// The current local time as the replies carry it: whole seconds.
TTimeTag Reply_Time() { return Local_Time_Tag(Local_Time_Now(), Time_Source_Local); }

int32_t Address_Of(int32_t id) { return Global_Object_Address(id, Concentrator_Number); }

// The controller an object's value comes from is known and in use: a
// missing value will come.
bool Value_Expected(const TObjectRec& o);

// An object without a value: when its controller will deliver one, both
// links are marked to send it then and the answer is '-'; else 'x'.
TServerBytes No_Value_Reply(const TObjectRec& o, TObjectUpperState& upper, size_t length, char letter,
                            int32_t address) {
  if (!Value_Expected(o)) return Reply_Short(length, letter, Reply_Refused, address);
  upper.Unsent_Link_1 = upper.Unsent_Link_2 = 1;
  Server_Resend_Pending = 1;
  return Reply_Short(length, letter, Reply_No_Value, address);
}

bool Value_Expected(const TObjectRec& o) {
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use) continue;
    for (int k = 1; k <= Max_Controllers; ++k) {
      const TControllerRec& r = ch.Controllers[static_cast<size_t>(k)];
      if (o.Routing == TRoutingCode::Internal) return r.In_Use != 0;  // the first controller of the first channel
      if (r.Number == o.Source_Controller && r.In_Use) return true;
    }
  }
  return false;
}

// An object reserved for an upper channel's commands.
bool Reserved_For_Upper_Channel(const TObjectRec& o) {
  const uint8_t c = o.Upper_Control_Channel;
  return c != 0 && c != 254 && c != 255;
}

// The set point of a Modbus AO object in device units, or nullopt when it
// must not be sent (no number, a range of zero width, a result outside
// 16 bits).
std::optional<int16_t> Server_Setpoint(int16_t prot_ver, const TObjectRec& o, float f) {
  if (!std::isfinite(f)) return std::nullopt;
  double raw = f;
  if (prot_ver != 12) {
    const double min = o.Scale_Min;
    const double max = o.Scale_Max;
    if (max == min) return std::nullopt;
    raw = (min < 0 && prot_ver != 3 && prot_ver != 4) ? (f - min) * 2.0 / (max - min) - 1.0 : (f - min) / (max - min);
  }
  const double factor = prot_ver == 12 ? std::pow(10.0, o.Decimal_Shift) : prot_ver == 4 ? 32000.0 : 32767.0;
  const double out = std::round(raw * factor);
  if (!std::isfinite(out) || out < -32768.0 || out > 32767.0) return std::nullopt;
  return static_cast<int16_t>(out);
}

bool Acknowledge_Channel_Present() {
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (ch.In_Use && (Is_Iec(ch.Protocol) || ch.Protocol == P::Iec_Cour)) return true;
  }
  return false;
}

// The objects a control operation may address: the binary inputs and
// outputs (types 20..39) and the board's B_PS.
bool Commanded_By_Server(const TObjectRec& o) {
  const int type = static_cast<int>(o.Object_Type);
  return (type >= 20 && type <= 39) || o.Object_Type == T::B_PS;
}

bool Alarm_Reset_Object(const TObjectRec& o) { return o.Routing == TRoutingCode::Rst_Bi_F; }
bool Board_Object(const TObjectRec& o) { return Is_BI(o.Object_Type) || o.Object_Type == T::B_PS; }
bool Internal_Object(const TObjectRec& o) { return o.Routing == TRoutingCode::Internal; }
bool Any_Object(const TObjectRec&) { return true; }

// The controller whose status object lies four below the id has its
// counters reset by an order to switch on; false when none has.
bool Reset_Counters_By_Status_Object(int32_t id, bool on) {
  for (int c = 1; c <= Max_Channels; ++c)
    for (int k = 1; k <= Max_Controllers; ++k) {
      const TControllerRec& rec = Channels[static_cast<size_t>(c)].Controllers[static_cast<size_t>(k)];
      if (rec.Status_Object == 0 || rec.Status_Object + 4 != id) continue;
      if (on) Reset_Comm_Counters(static_cast<int16_t>(c), static_cast<int16_t>(k));
      return true;
    }
  return false;
}

// A field command as the controller's channel carries it, by its protocol.
struct Channel_Command {
  enum class Result { Carried, Refused, No_Path };
  Result Outcome = Result::Carried;
  TControllerCommand Command{};
  bool Confirm_At_Once = false;  // a Courier relay's command is not confirmed by the relay
};

Channel_Command Command_For_Channel(P protocol, const TControllerRec& controller, const TObjectRec& o, uint16_t value) {
  const bool on = value == 2;
  Channel_Command out;
  TControllerCommand& command = out.Command;
  command.Address = o.Source_Address;
  command.Value = on ? 1 : 0;
  command.Qualifier = o.Command_Qualifier;
  command.Object_Id = o.Id;
  command.Object_Name = o.Name.str();
  if (Is_Iec(protocol) || protocol == P::Dnp || Is_Modbus(protocol)) {
    command.Pending = Is_Modbus(protocol) ? 513 : static_cast<int16_t>(o.Object_Type);
  } else if (protocol == P::Iec_Cour) {
    if (controller.State.load() != 0) return {.Outcome = Channel_Command::Result::Refused};
    command.Pending = 1;
    out.Confirm_At_Once = true;
  } else if (protocol == P::Sarvo) {
    command.Address = on ? (o.Source_Address | 0x80) : o.Source_Address;
    command.Pending = 1;
  } else {
    return {.Outcome = Channel_Command::Result::No_Path};
  }
  if (value != 1 && value != 2) return {.Outcome = Channel_Command::Result::Refused};
  // Cut to the field its master sends it in, the address would be another
  // point's (the load names the object).
  if (!Command_Address_Fits(protocol, controller, o)) return {.Outcome = Channel_Command::Result::Refused};
  return out;
}

}  // namespace

void Server_Message_Dispatcher::Log(std::string_view text, int32_t a, int32_t b) const {
  if (services_.Log)
    services_.Log(text, a, b);
  else
    WriteLog(text, a, b);
}

void Server_Message_Dispatcher::Reply(int link, const TServerBytes& frame) const {
  if (services_.Reply)
    services_.Reply(link, frame.View());
  else
    Send_To_Server_Socket(link, frame.View());
}

// The handler of each message, by its two letters: first those of the
// link itself (the server's registrations, Active and Standby, the board),
// then those about one object, which need its id. A message no entry
// names is not this concentrator's and is passed over without a word.
std::optional<Server_Message_Hold> Server_Message_Dispatcher::DispatchServerMessage(int link,
                                                                                   std::span<const uint8_t> frame) {
  using Handler = std::optional<Server_Message_Hold> (Server_Message_Dispatcher::*)(const Message&);
  struct Entry {
    char Class;
    char Kind;  // Any_Kind: every message of the class
    bool About_Object;
    Handler Handle;
  };
  static constexpr char Any_Kind = 0;
  static constexpr Entry Handlers[] = {
      {'R', Any_Kind, false, &Server_Message_Dispatcher::Unregister_All},
      {'M', 'r', false, &Server_Message_Dispatcher::Become_Active},
      {'M', 'u', false, &Server_Message_Dispatcher::Become_Standby},
      {'S', '4', false, &Server_Message_Dispatcher::Send_Board},
      {'A', 'r', true, &Server_Message_Dispatcher::Read_Analog},
      {'I', 'r', true, &Server_Message_Dispatcher::Read_Analog},
      {'D', 'r', true, &Server_Message_Dispatcher::Read_Digital},
      {'A', 'u', true, &Server_Message_Dispatcher::Unregister},
      {'D', 'u', true, &Server_Message_Dispatcher::Unregister},
      {'I', 'u', true, &Server_Message_Dispatcher::Unregister},
      {'A', 'a', true, &Server_Message_Dispatcher::Set_Limit},
      {'A', 'q', true, &Server_Message_Dispatcher::Ask_Fresh_Analog},
      {'D', 'a', true, &Server_Message_Dispatcher::Lamp_Order},
      {'C', 'a', true, &Server_Message_Dispatcher::Control_Operation},
      {'+', 'a', true, &Server_Message_Dispatcher::Set_Point},
  };

  const std::optional<TServerRequest> request = Decode_Server_Request(frame);
  if (!request) return std::nullopt;
  const TServerRequest& r = *request;
  const Entry* entry = std::find_if(std::begin(Handlers), std::end(Handlers), [&](const Entry& e) {
    return e.Class == r.Class && (e.Kind == Any_Kind || e.Kind == r.Kind);
  });
  if (entry == std::end(Handlers)) return std::nullopt;  // not ours: silent
  if (!entry->About_Object) return (this->*entry->Handle)(Message{link, r});
  if (!r.Object_Id) {
    Log("Server message too short: " + std::string{r.Class, r.Kind});
    return std::nullopt;
  }
  const int32_t id = *r.Object_Id;
  return (this->*entry->Handle)(Message{link, r, id, Address_Of(id), Find_Object_By_Id(id), Reply_Time()});
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Unregister_All(const Message&) {
  auto lock = Lock_Image();
  for (int32_t n = 1; n <= Object_Count; ++n) Object_Under_Lock<TObjectUpperState>(lock, n).Status_Bit_12 = 0;
  return std::nullopt;
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Become_Standby(const Message&) {
  if (Is_Active.load() != 0) Log("Vnk Standby ");
  Is_Active = 0;
  if (services_.Open_Mirror_Relay_Sockets) services_.Open_Mirror_Relay_Sockets();
  return std::nullopt;
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Send_Board(const Message& m) {
  Board_Full_Refresh = 1;
  Refresh_Mimic_Board();
  Reply(m.Link, Reply_Board());
  return std::nullopt;
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Read_Analog(const Message& m) {
  const int32_t n = m.N;
  TServerBytes reply = Reply_Short(Analog_Length, 'A', Reply_Refused, m.Address);
  {
    auto lock = Lock_Image();
    if (n == 0 || (Object_At(n).Object_Type != T::AI && Object_At(n).Object_Type != T::II)) {
      if (n == 0) Log("Server read of an unknown object " + std::to_string(m.Id));
    } else {
      const TObjectRec& o = Object_At(n);
      TObjectUpperState& upper = Object_Under_Lock<TObjectUpperState>(lock, n);
      upper.Status_Bit_12 = 1;
      if (!o.Valid) {
        reply = No_Value_Reply(o, upper, Analog_Length, 'A', m.Address);
      } else {
        double v = o.Values[o.Slot];
        const bool courier = o.Routing == TRoutingCode::Cor_To_Svx || o.Routing == TRoutingCode::Cor_To_Iec;
        if (o.Object_Type == T::AI && !courier) v = Scaled_Analog_Value(o, static_cast<float>(v));
        float value = static_cast<float>(v);
        if (!std::isfinite(value)) {
          Log("Server read: no number in object " + std::to_string(m.Id));
        } else {
          uint16_t status = o.Object_Type == T::AI ? Check_Limits(lock, o, false, value) : 0;
          if ((o.Status & 0x0C00) == 0x0C00) status |= 0x0C00;
          Map_Quality_Flags(status, o.Slot_Quality[o.Slot]);
          // A failed device's value is not topical whichever bit its
          // element carries, as its failure's frame said: a normalised
          // value without quality has none.
          if (o.Failure_Marked) Map_Quality_Flags(status, Quality_Not_Topical);
          if (Below_Zero_Threshold(o, value)) {
            value = 0;
            status |= Status_Below_Zero_Threshold;
          }
          reply = Reply_Analog(m.Address, value, status, m.Now);
        }
      }
    }
  }
  Reply(m.Link, reply);
  return std::nullopt;
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Read_Digital(const Message& m) {
  const int32_t n = m.N;
  TServerBytes reply = Reply_Short(Digital_Length, 'D', Reply_Refused, m.Address);
  {
    auto lock = Lock_Image();
    if (n != 0 && Is_BI(Object_At(n).Object_Type)) {
      const TObjectRec& o = Object_At(n);
      TObjectUpperState& upper = Object_Under_Lock<TObjectUpperState>(lock, n);
      upper.Status_Bit_12 = 1;
      if (!o.Valid) {
        reply = No_Value_Reply(o, upper, Digital_Length, 'D', m.Address);
      } else {
        const double current = o.Values[o.Slot];
        if (!std::isfinite(current) || std::trunc(current) < -32768 || std::trunc(current) > 32767) {
          Log("Server read: value outside 16 bits in object " + std::to_string(m.Id));
        } else {
          uint16_t status = End_Manual_Board_State(lock, n) ? 1 : 0;
          Map_Quality_Flags(status, o.Slot_Quality[o.Slot]);
          reply = Reply_Digital(m.Address, static_cast<int16_t>(std::trunc(current)), status, m.Now);
        }
      }
    } else if (n == 0) {
      Log("Server read of an unknown object " + std::to_string(m.Id));
    }
  }
  Reply(m.Link, reply);
  return std::nullopt;
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Unregister(const Message& m) {
  if (m.N == 0) {
    Log("Server message for an unknown object " + std::to_string(m.Id));
    return std::nullopt;
  }
  auto lock = Lock_Image();
  Object_Under_Lock<TObjectUpperState>(lock, m.N).Status_Bit_12 = 0;
  return std::nullopt;
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Set_Limit(const Message& m) {
  const TServerRequest& r = m.Request;
  const int32_t n = m.N;
  const uint16_t flags = r.Limit_Flags.value_or(0);
  bool refused = true;
  if (n != 0 && !(flags & 0x2000) && Object_At(n).Object_Type == T::AO) return std::nullopt;  // silent
  if (n != 0 && (flags & 0x2000) && r.Value_Float && std::isfinite(*r.Value_Float)) {
    std::optional<Object_Limit> limit;
    switch (flags & 0x1F0) {
      case 0x10: limit = Object_Limit::Zero_Threshold; break;
      case 0x20: limit = Object_Limit::Alarm_Max; break;
      case 0x40: limit = Object_Limit::Alarm_Min; break;
      case 0x80: limit = Object_Limit::Critical_Max; break;
      case 0x100: limit = Object_Limit::Critical_Min; break;
      default: break;
    }
    // Only an analog input takes a limit.
    refused = !limit || !Set_Object_Limit(n, *limit, *r.Value_Float);
  }
  if (refused && !(flags & 0x2000))
    Log("Server limit without flag 0x2000 for object " + std::to_string(m.Id) + ": flags " + std::to_string(flags) +
        ", not set");
  if (refused) {
    if (r.Value_Float && !std::isfinite(*r.Value_Float))
      Log("Server limit without a number for object " + std::to_string(m.Id) + ", not set");
    Reply(m.Link, Reply_Short(Analog_Length, 'A', Reply_Refused, m.Address));
    return std::nullopt;
  }
  for (int l : {Server_Link_1, Server_Link_2})
    if (Server_Link_Connected(l)) Send_Object_To_Server(0, n, l);
  Objects_Write_Back_Request = 1;
  return std::nullopt;
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Ask_Fresh_Analog(const Message& m) {
  if (m.N == 0) return std::nullopt;
  int16_t controller = 0;
  {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(m.N);
    if (o.Object_Type != T::AI && o.Object_Type != T::II) return std::nullopt;
    controller = o.Source_Controller;
  }
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use) continue;
    for (int k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& rec = ch.Controllers[static_cast<size_t>(k)];
      if (rec.Number != controller) continue;
      if (rec.Prot_Ver.load() == 12) rec.Group15_Request = 1;
      return std::nullopt;  // only the first match is looked at
    }
  }
  return std::nullopt;
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Lamp_Order(const Message& m) {
  const TServerRequest& r = m.Request;
  if (m.N == 0 || !r.Value16) return std::nullopt;
  if (!(r.Lamp_Flags.value_or(0) & 0x1000)) {
    Log("Server lamp order without flag 0x1000 for object " + std::to_string(m.Id) + ": flags " +
        std::to_string(r.Lamp_Flags.value_or(0)) + ", not carried out");
    return std::nullopt;
  }
  Apply_Lamp_Order(m.N, *r.Value16);
  return std::nullopt;
}

// One control operation as its paths see it.
struct Server_Message_Dispatcher::Control {
  const Message& M;
  TObjectRec Object{};  // a copy taken under the lock
  uint16_t Value = 0;   // 1 off, 2 on, above 255 a board lamp
  bool On = false;
  TServerBytes Refused{};
  TServerBytes Confirmed{};
};

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Control_Operation(const Message& m) {
  // Where a command goes: the first path whose test the object passes
  // takes it.
  struct Path {
    bool (*Takes)(const TObjectRec& o);
    std::optional<Server_Message_Hold> (Server_Message_Dispatcher::*Execute)(const Control& c);
  };
  static constexpr Path Paths[] = {
      {Alarm_Reset_Object, &Server_Message_Dispatcher::Reset_Alarms},
      {Board_Object, &Server_Message_Dispatcher::Order_Board_Lamp},
      {Internal_Object, &Server_Message_Dispatcher::Execute_Internal},
      {Any_Object, &Server_Message_Dispatcher::Send_To_Controller},
  };

  const TServerRequest& r = m.Request;
  if (!r.Value16) {
    Log("Server command too short for object " + std::to_string(m.Id));
    return std::nullopt;
  }
  Control c{.M = m};
  c.Value = *r.Value16;
  c.On = c.Value == 2;
  c.Refused = Reply_Short(Digital_Length, 'C', Reply_Refused, m.Address);
  c.Confirmed = Reply_Control_Confirm(m.Address, *r.Value_Low, m.Now);
  {
    auto lock = Lock_Image();
    if (m.N != 0) c.Object = Object_At(m.N);
  }
  if (m.N == 0 || !Commanded_By_Server(c.Object)) {
    if (m.N == 0) Log("Server command to an unknown object " + std::to_string(m.Id));
    Reply(m.Link, c.Refused);
    return std::nullopt;
  }
  for (const Path& p : Paths)
    if (p.Takes(c.Object)) return (this->*p.Execute)(c);
  return std::nullopt;  // the last path takes every object
}

// The alarm reset acknowledges every object, when a channel that carries
// acknowledgements is there and none is held off.
std::optional<Server_Message_Hold> Server_Message_Dispatcher::Reset_Alarms(const Control& c) {
  if (Acknowledge_Channel_Present() && Acknowledge_Delay_Counter.load() == 0) {
    Acknowledge_Objects(0);
    Reply(c.M.Link, c.Confirmed);
  } else {
    Reply(c.M.Link, c.Refused);
  }
  return std::nullopt;
}

// A binary object takes only a lamp order for the mimic board: a value
// above 255 whose low byte is 1 or 2, while the board is in use.
std::optional<Server_Message_Hold> Server_Message_Dispatcher::Order_Board_Lamp(const Control& c) {
  const uint8_t lamp = static_cast<uint8_t>(c.Value & 0xFF);
  if (c.Value <= 255 || (lamp != 1 && lamp != 2) || !Board_Mode) {
    Reply(c.M.Link, c.Refused);
    return std::nullopt;
  }
  {
    auto lock = Lock_Image();
    TObjectBoardState& live = Object_Under_Lock<TObjectBoardState>(lock, c.M.N);
    live.Board_Command = static_cast<uint8_t>(lamp | 0x10);
    live.Board_Value = lamp;
    live.Board_Manual = 1;
  }
  Board_Wakeup = 1;
  Reply(c.M.Link, c.Confirmed);
  return std::nullopt;
}

// An object of the concentrator itself: a channel's connection, the
// general interrogation, the fault locations, the counters of all
// controllers, an internal command, or one controller's counters by its
// status object.
std::optional<Server_Message_Hold> Server_Message_Dispatcher::Execute_Internal(const Control& c) {
  const TObjectRec& o = c.Object;
  const int32_t id = c.M.Id;
  const int link = c.M.Link;
  // The upper server sends a channel through the dial-out line by its
  // number: one that begins with '*'.
  constexpr TConnectionRules server_rules{.Dial_Out = TDialOutChoice::Star_Number};
  if (Connection_Control(o.Id, c.On, server_rules) ||
      (o.Upper_Address != 0 && Connection_Control(o.Upper_Address, c.On, server_rules))) {
    Reply(link, c.Confirmed);
  } else if (id == 999797) {
    Reply(link, c.Confirmed);
    if (c.On && services_.Gen_Interrogation) services_.Gen_Interrogation();
  } else if (id == 999796) {
    Reply(link, c.Confirmed);
    if (c.On) Clear_all_103_Failure_location_measurements();
  } else if (id == 999799) {
    if (c.On) Reset_Comm_Counters(0, 0);
    Reply(link, c.Confirmed);
  } else if (id >= 999800 && id <= 999899) {
    Exec_Internal_Command(id, c.On ? 1 : 0);
    Reply(link, c.Confirmed);
  } else {
    Reply(link, Reset_Counters_By_Status_Object(id, c.On) ? c.Confirmed : c.Refused);
  }
  return std::nullopt;
}

// A command to a field device goes to the controller that feeds its
// object, unless an upper channel holds the object for its own commands.
std::optional<Server_Message_Hold> Server_Message_Dispatcher::Send_To_Controller(const Control& c) {
  const int link = c.M.Link;
  const TObjectRec& o = c.Object;
  if (Reserved_For_Upper_Channel(o)) {
    const TServerRequest& r = c.M.Request;
    Reply(link, Reply_Long('C', 'a', c.M.Address, *r.Value_Low, r.Value_High.value_or(0), Reply_Reserved_Code));
    return std::nullopt;
  }
  const TControllerPlace place = Find_Controller_By_Number(o.Source_Controller, All_Protocols);
  if (place.Result == TControllerSearch::Missing) {
    Reply(link, c.Refused);
    return std::nullopt;
  }
  TChannelRec& channel = Channels[static_cast<size_t>(place.Channel)];
  TControllerRec& controller = channel.Controllers[static_cast<size_t>(place.Slot)];
  if (!Channel_Takes_Commands(channel)) {
    Reply(link, c.Refused);
    return std::nullopt;
  }
  // Everything is checked before a field is written: a refused command
  // leaves the controller as it was.
  Channel_Command fitted = Command_For_Channel(channel.Protocol, controller, o, c.Value);
  if (fitted.Outcome == Channel_Command::Result::No_Path) return std::nullopt;  // nothing is answered
  if (fitted.Outcome == Channel_Command::Result::Refused) {
    Reply(link, c.Refused);
    return std::nullopt;
  }
  // A command confirmed to the server at once is never withdrawn for
  // another: the server would not learn it.
  fitted.Command.Told_Accepted = fitted.Confirm_At_Once;
  TUntakenCommand found;
  switch (Hand_Over_Told(place, fitted.Command, link, o.Id, nullptr, &found)) {
    case THandOver::Given:
    case THandOver::Replaced:
      if (fitted.Confirm_At_Once) Reply(link, c.Confirmed);
      return std::nullopt;
    case THandOver::Untaken: break;
    case THandOver::Busy:
    case THandOver::Closed:
      // Never written over a command that runs there.
      Reply(link, c.Refused);
      return std::nullopt;
  }
  // An older command waits untaken: it has its grace, then this one
  // replaces it unless the thread took it meanwhile; a newer one that came
  // meanwhile stays, and this one is refused.
  Log("Contr.op., TC_operation_type II: ", found.Pending);
  return Server_Message_Hold{Server_Command_Grace, [this, link, place, fitted, found, id = o.Id,
                                                    refused = c.Refused, confirmed = c.Confirmed] {
                               if (!Handed_Over(Hand_Over_Told(place, fitted.Command, link, id, &found)))
                                 Reply(link, refused);
                               else if (fitted.Confirm_At_Once)
                                 Reply(link, confirmed);
                             }};
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Set_Point(const Message& m) {
  const TServerRequest& r = m.Request;
  const int link = m.Link;
  const int32_t n = m.N;
  const int32_t id = m.Id;
  const TServerBytes refused = Reply_Short(Setpoint_Length, '+', Reply_Refused, m.Address);
  TObjectRec o;
  {
    auto lock = Lock_Image();
    if (n != 0) o = Object_At(n);
  }
  if (n == 0 || o.Object_Type != T::AO || Reserved_For_Upper_Channel(o) || !r.Value_Float) {
    Reply(link, refused);
    return std::nullopt;
  }
  const TControllerPlace place = Find_Controller_By_Number(o.Source_Controller, All_Protocols);
  if (place.Result == TControllerSearch::Missing) {
    Reply(link, refused);
    return std::nullopt;
  }
  TChannelRec& channel = Channels[static_cast<size_t>(place.Channel)];
  TControllerRec& controller = channel.Controllers[static_cast<size_t>(place.Slot)];
  if (!Channel_Takes_Commands(channel) || !Is_Modbus(channel.Protocol)) {
    Reply(link, refused);
    return std::nullopt;
  }
  const int16_t prot_ver = controller.Prot_Ver.load();
  const std::optional<int16_t> value = Server_Setpoint(prot_ver, o, *r.Value_Float);
  if (!value) {
    Log("Server set point refused (no number, zero range or outside 16 bits) for object " + std::to_string(id));
    Reply(link, refused);
    return std::nullopt;
  }
  TControllerCommand command;
  command.Address = (prot_ver == 11 || prot_ver == 12) ? o.Source_Address : o.Source_Address - 1;
  command.Value = *value;
  command.Pending = 769;
  command.Qualifier = o.Command_Qualifier;
  command.Object_Id = o.Id;
  command.Object_Name = o.Name.str();
  // Another requester's command there, waiting or running, keeps it.
  if (!Handed_Over(Hand_Over_Told(place, command, link, id))) Reply(link, refused);
  return std::nullopt;
}

THandOver Server_Message_Dispatcher::Hand_Over_Told(const TControllerPlace& place, TControllerCommand command,
                                                    int link, int32_t object_id, const TUntakenCommand* replace,
                                                    TUntakenCommand* found) {
  TChannelRec& ch = Channels[static_cast<size_t>(place.Channel)];
  TControllerRec& rec = ch.Controllers[static_cast<size_t>(place.Slot)];
  // Told only with tc_logging on; with every answer slot held the command
  // goes all the same, untold.
  command.Ticket = Settings.tc_logging ? Claim_Command_Answer() : int16_t{0};
  const THandOver given = Give_Command(ch, rec, command, replace, found);
  if (!Handed_Over(given)) {
    Release_Command_Answer(command.Ticket);
    return given;
  }
  if (command.Ticket != 0)
    open_commands_.push_back({command.Ticket, link, place, object_id, platform::Current_Clock().Now_Steady()});
  return given;
}

Server_Message_Dispatcher::~Server_Message_Dispatcher() {
  for (const Open_Command& c : open_commands_) Release_Command_Answer(c.Ticket);
}

void Server_Message_Dispatcher::Log_Command_End(const Open_Command& c, const TKnownEnd& end) const {
  Log("Server command on link " + std::to_string(c.Link) + " " +
      Command_End_Line(c.Place.Channel, c.Place.Slot, c.Object_Id, end.Result, end.Reason));
}

void Server_Message_Dispatcher::Tell_Ended_Commands() {
  std::erase_if(open_commands_, [this](const Open_Command& c) {
    const int16_t result = Awaited_Command_Result(c.Ticket, c.Place.Channel, c.Place.Slot, c.Given);
    if (!Is_Final_Answer(result)) return false;
    Log_Command_End(c, {result, Command_End_Reason(c.Ticket)});
    Release_Command_Answer(c.Ticket);
    return true;
  });
}

void Server_Message_Dispatcher::Close_Commands_At_Stop() {
  for (const Open_Command& c : open_commands_) {
    Log_Command_End(c, Known_End_At_Stop(c.Ticket, c.Place.Channel, c.Place.Slot));
    Release_Command_Answer(c.Ticket);
  }
  open_commands_.clear();
}

std::optional<Server_Message_Hold> Server_Message_Dispatcher::Become_Active(const Message&) {
  if (services_.Startup_Pending && services_.Startup_Pending()) return std::nullopt;
  if (Is_Active.load() != 0) return std::nullopt;
  Log("Vnk Active ");
  if (!(services_.Refresh_Running && services_.Refresh_Running()) && services_.Timer4Timer) services_.Timer4Timer();
  if (Settings.mirror_data_path == "?") {
    Finish_Becoming_Active();
    return std::nullopt;
  }
  Retry_Ring_Reload();
  // The partner's last events settle before the image is taken over.
  return Server_Message_Hold{Server_Active_Settle, [this] { Finish_Becoming_Active(); }};
}

void Server_Message_Dispatcher::Retry_Ring_Reload() {
  ring_reload_pending_ = false;
  if (!services_.Reload_Sarvo_Event_Rings) return;
  if (!services_.Reload_Sarvo_Event_Rings()) {
    Log("Sarvo events file busy: the rings are reloaded on the next tick");
    ring_reload_pending_ = true;
  }
}

void Server_Message_Dispatcher::Finish_Becoming_Active() {
  Is_Active = 1;
  if (services_.Reset_Reconnect_Timers) services_.Reset_Reconnect_Timers();
  if (services_.Close_Mirror_Relay_Sockets) services_.Close_Mirror_Relay_Sockets();
  if (services_.Clear_objecs_Running_flags) services_.Clear_objecs_Running_flags();
  if (services_.Gen_Interrogation) services_.Gen_Interrogation();
}

}  // namespace conc
