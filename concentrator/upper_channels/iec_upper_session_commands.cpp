// A control centre's commands: single (45), double (46) and normalized
// set-point (48) commands to the objects this channel retransmits. Each
// goes to the controller that feeds the object through the one command
// hand-over of the core, or is executed inside the concentrator; the
// confirmations and terminations come back through Build_Event_Response.

#include <array>
#include <vector>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_session.h"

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

bool Binary_Command_Type(uint8_t t) { return (t >= 20 && t <= 29) || (t >= 31 && t <= 34) || t == 81; }

// Does the channel (by its group's number) send any object at this
// address, whatever its routing? (lock held)
bool Sends_Object_At(int32_t address, uint8_t number) {
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Upper_Address == address && Upper_Channel_Retransmits(o, number)) return true;
  }
  return false;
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
  const size_t element = type == C_SE_NA_1 ? 3 : 1;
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
    {
      auto lock = Lock_Image();
      position = ioa != 0 ? Find_Command_Object(ioa) : 0;
      known = position != 0 || (ioa != 0 && Sends_Object_At(ioa, Group_Record().Number));
    }
    if (position == 0) {
      // An address the channel sends nothing at is unknown to the station;
      // an object it sends but cannot command is a known one refused.
      Log("IEC UP command for an unknown object, channel & address :", channel_, ioa);
      Refuse(asdu, known ? iec_cot::Activation_Con : iec_cot::Unknown_Object_Address);
      return;
    }
    if (!Accept_Command(asdu, type, position, ioa, el, k + 1 == count)) return;
  }
}

bool IecUpperSession::Accept_Command(std::span<const uint8_t> asdu, uint8_t type, int32_t position, int32_t ioa,
                                     std::span<const uint8_t> element, bool last) {
  const int16_t raw = type == C_SE_NA_1 ? static_cast<int16_t>(element[0] | (element[1] << 8)) : 0;
  const uint8_t qualifier = element[type == C_SE_NA_1 ? 2 : 0];
  const TUpperChannelRec& u = Record();
  TObjectRec o;
  {
    auto lock = Lock_Image();
    o = Object_At(position);
  }
  const uint8_t object_type = Code(o.Object_Type);
  const auto refuse = [&](std::string_view why) {
    Log(std::string("IEC UP command refused (") + std::string(why) + "), channel & object :", channel_, o.Id);
    echo_.Address = 0;
    Refuse(asdu);
    return false;
  };
  // Only the channel that holds the control of the object commands it.
  // Take_Control writes the taking channel's own number, not its group's:
  // in a redundancy group each member is its own owner.
  const uint8_t owner = o.Active_Control_Channel;
  if (o.Routing != TRoutingCode::Internal && owner != 0 && owner != 255 && owner != u.Number)
    return refuse("foreign owner");
  if ((type == C_SE_NA_1) != (o.Object_Type == TObjectType::AO) ||
      (type != C_SE_NA_1 && !Binary_Command_Type(object_type)))
    return refuse("object type");
  bool on = false;
  if (type == C_SC_NA_1) on = (qualifier & 1) != 0;
  if (type == C_DC_NA_1) {
    const uint8_t dcs = qualifier & 3;
    if (dcs == 0 || dcs == 3) return refuse("DCS");
    on = dcs == 2;
  }
  const bool select = (qualifier & 0x80) != 0;
  echo_ = CommandEcho{type, 7, ioa, qualifier, type == C_SE_NA_1, raw};

  // The controller that feeds the object; the alarm reset needs none.
  TControllerPlace place;
  if (o.Routing != TRoutingCode::Rst_Bi_F && o.Routing != TRoutingCode::Internal) {
    place = Find_Controller_By_Number(o.Source_Controller, Any_Protocol);
    if (place.Result != TControllerSearch::Found || !Channel_Takes_Commands(Channels[place.Channel]))
      return refuse("no free controller");
  }
  if (select) {
    // A select changes nothing below: it is confirmed at once.
    if (type != C_SE_NA_1 || last) {
      confirm_pending_ = confirm_at_once_ = true;
      termination_follows_ = false;
      command_channel_ = command_controller_ = 0;
      if (transport_ == Upper_Transport::Serial_101) Ack();
    }
    return false;  // the walk ends with the select
  }

  // Binary objects used as acknowledgement buttons.
  if (o.Object_Type >= TObjectType::BI && o.Object_Type <= TObjectType::BI_DBL_R) {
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
      Object_Under_Lock<TObjectBoardState>(lock, position).Board_Command = 0x40;
      Board_Wakeup = 1;
    }
    confirm_pending_ = confirm_at_once_ = true;
    termination_follows_ = false;
    command_channel_ = command_controller_ = 0;
    if (last && transport_ == Upper_Transport::Serial_101) Ack();
    return true;
  }

  switch (o.Routing) {
    case TRoutingCode::Internal: {
      if (o.Id == Id_General_Interrogation) {
        if (hooks_.Gen_Interrogation) hooks_.Gen_Interrogation();
      } else if (o.Id == Id_Reset_All_Counters && Settings.comm_errors_management) {
        Reset_Comm_Counters(0, 0);
      } else if (o.Upper_Address == u.Control_Command_Object || o.Id == u.Control_Command_Object) {
        if (on)
          Take_Control();
        else
          Release_Control();
      } else if (o.Id >= Id_First_Internal_Command && o.Id <= Id_Last_Internal_Command) {
        Exec_Internal_Command(o.Id, on ? 1 : 0);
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
        if (!reset_one && Connection_Control(o.Upper_Address, on, iec_upper_rules))
          Show_Connection_Order(position, on);
      }
      confirm_pending_ = confirm_at_once_ = true;
      termination_follows_ = false;
      command_channel_ = command_controller_ = 0;
      if (last && transport_ == Upper_Transport::Serial_101) Ack();
      return true;
    }
    case TRoutingCode::Rst_Bi_F:
      if (!Acknowledge_By_Command(Alarm_Reset_Protocols)) return refuse("no channel for the alarm reset");
      confirm_pending_ = confirm_at_once_ = true;
      termination_follows_ = false;
      command_channel_ = command_controller_ = 0;
      if (transport_ == Upper_Transport::Serial_101) Ack();
      return true;
    default:
      break;
  }

  TChannelRec& channel = Channels[place.Channel];
  TControllerRec& controller = channel.Controllers[place.Slot];
  if (o.Routing == TRoutingCode::Iec_To_Iec || o.Routing == TRoutingCode::Dnp_To_Iec ||
      o.Routing == TRoutingCode::None)
    if (controller.State.load() == State_Failed) return refuse("controller failed");
  TObjectCommand command;
  command.On = on;
  if (type == C_SE_NA_1) {
    // NVA full scale stands for the object's engineering range.
    command.Setpoint = o.Scale_Min + raw / 32767.0 * (o.Scale_Max - o.Scale_Min);
  }
  const TFittedCommand fit = Fit_Command(channel, controller, o, command);
  if (fit.Fit != TCommandFit::Send) return refuse("value");
  TControllerCommand fields = fit.Command;
  if (type == C_SE_NA_1) {
    // The control centre's normalized value goes down as it came; the
    // engineering value goes with it where the lower master uses one.
    fields.Value = raw;
    const bool engineering = channel.Protocol == TChannelProtocol::Iec || channel.Protocol == TChannelProtocol::Opc;
    fields.Float = engineering ? static_cast<float>(*command.Setpoint) : 0.0f;
  }
  // The command's type id tells the lower master what to send.
  if (o.Routing != TRoutingCode::Svx_To_Iec && o.Routing != TRoutingCode::Mod_To_Iec) Set_Command_Type(position, type);
  if (Look_At_Command_Slot(controller) == TSlotState::Untaken) {
    Log_Command_Take_Over(controller.Pending_Command.load(), Take_Over_Code_Upper_Channel);
    if (hooks_.Wait) hooks_.Wait(Command_Take_Over_Grace);
    if (!Replace_Untaken_Command(channel, controller, fields)) return refuse("controller busy");
  } else {
    Hand_Over_Command(channel, controller, fields);
  }
  if (o.Routing != TRoutingCode::Svx_To_Iec) {
    confirm_pending_ = true;
    confirm_at_once_ = u.Duplex_I != 0;
    termination_follows_ = true;
    command_channel_ = static_cast<uint8_t>(place.Channel);
    command_controller_ = static_cast<uint8_t>(place.Slot);
  }
  if (last && transport_ == Upper_Transport::Serial_101) Ack();
  return true;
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

}  // namespace conc
