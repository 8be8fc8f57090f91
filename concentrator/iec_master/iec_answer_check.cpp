#include "concentrator/iec_master/iec_answer_check.h"

#include <algorithm>
#include <string>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/ft12_check.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/asdu_decoder.h"
#include "concentrator/iec_master/controller_lookup.h"
#include "concentrator/iec_master/iec103_decoder.h"
#include "concentrator/iec_master/iec_confirmations.h"
#include "concentrator/iec_master/iec_element_lengths.h"
#include "concentrator/iec_master/iec_link_frames.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/settings/settings.h"
#include "platform/byte_reader.h"
#include "platform/text_helpers.h"

namespace conc {

namespace {

size_t Link_Address_Length(const Channel_Thread& thread, uint8_t slot) {
  return std::min<size_t>(thread.Slots[slot].Link_Addr_Len, 3);
}

// The link address at `at` is the polled controller's.
bool Own_Link_Address(const Channel_Thread& thread, std::span<const uint8_t> frame, size_t at, uint8_t slot) {
  if (frame.size() < at) return false;
  platform::ByteReader r(frame.subspan(at));
  const auto a = r.Little_Endian(Link_Address_Length(thread, slot));
  return a && *a == thread.Slots[slot].Link_Addr;
}

// Monitor data: besides the usual causes, integrated totals (class 60)
// answer a counter interrogation with the general counter request or
// counter groups 1 to 4, and a requested element with its full time tag is
// the station's event (Iec_Station_Cause: the decoder and the store take
// it as such, with the cause the station gave).
bool Monitor_Cause(uint8_t type, uint8_t station_cause) {
  using namespace iec_cot;
  const uint8_t cause = Iec_Station_Cause(station_cause, Has_Cp56_Time(type));
  if (Object_Class_Of_Type(type) == 60 && cause >= Counter_Request && cause <= Group_Counter_Request(4)) return true;
  return (cause >= Periodic && cause <= Initialised) || cause == Return_Remote || cause == Return_Local ||
         cause == Station_Interrogation || (cause >= Group_Interrogation(14) && cause <= Group_Interrogation(16));
}

bool Confirmation_Cause(uint8_t cause) {
  using namespace iec_cot;
  return cause == Activation_Con || cause == Deactivation_Con || cause == Activation_Term ||
         cause == (Activation_Con | Negative) || cause == (Activation_Term | Negative);
}

// The user data of a variable frame (68 L L 68 C, then the link address
// and the ASDU up to the checksum) go to the decoders as the ASDU with its
// link address.
void Take_User_Data(Channel_Thread& thread, Iec_Master_State& state, std::span<const uint8_t> frame, uint8_t slot) {
  const std::span<const uint8_t> user_data = frame.subspan(5, frame.size() - 7);
  platform::ByteReader r(user_data);
  const auto link = r.Little_Endian(Link_Address_Length(thread, slot));
  const auto asdu = link ? Asdu::Of(user_data.subspan(r.Position())) : std::nullopt;
  if (!asdu) {
    thread.Log("IEC ASDU header truncated, the frame is not read");
    return;
  }
  Process_User_Data(thread, state, *link, *asdu, slot);
}

}  // namespace

void Place_Acknowledgement(Channel_Thread& thread, uint8_t slot) {
  auto& buffer = thread.Send_Buffers[slot];
  if (Settings.iec_single_character_messages) {
    buffer[0] = Ft12_Ack;
    thread.Slots[slot].Send_Length = 1;
    return;
  }
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  thread.Slots[slot].Send_Length =
      static_cast<uint32_t>(Build_Short_Frame(link, static_cast<uint8_t>(Link_Answer::Ack), slot, buffer));
}

bool Check_Answer(Channel_Thread& thread, Iec_Master_State& state, std::span<const uint8_t> frame, uint8_t slot) {
  if (frame.empty() || slot < 1 || slot > Max_Controllers) return false;
  Iec_Controller_State& s = state.Ctl[slot];
  TChannelRec& ch = thread.Channel();
  TControllerRec& c = thread.Controller(slot);
  const bool balanced = Is_Balanced(ch.Protocol);
  const size_t lal = Link_Address_Length(thread, slot);
  uint8_t control = 0;
  bool variable = false;
  switch (frame[0]) {
    case Ft12_Ack:
    case Ft12_Nack:
      s.Class1_Forced = 0;
      break;
    case Ft12_Start_Fixed:
      if (Check_Ft12_Frame(frame, static_cast<uint8_t>(lal)) != Ft12_Status::Ok) return false;
      if (!Own_Link_Address(thread, frame, 2, slot)) return false;
      control = frame[1];
      break;
    case Ft12_Start_Variable:
      if (Check_Ft12_Frame(frame, static_cast<uint8_t>(lal)) != Ft12_Status::Ok) return false;
      if (!Own_Link_Address(thread, frame, 5, slot)) return false;
      control = frame[4];
      variable = true;
      break;
    default:
      return false;
  }
  const uint8_t function = control & 0x0F;
  const bool primary = (control & 0x40) != 0;
  // The function nibble read as a station's answer and as its own request
  // (a balanced station sends both).
  const Link_Answer answer = Link_Answer{function};
  const Link_Function request = Link_Function{function};

  if (!balanced && (control & 0x20)) s.Class1_Pending = 1;  // ACD: class 1 data waits
  if (!primary) s.Class1_Forced = (control & 0x10) ? 1 : 0;  // DFC
  if (!primary) {
    // A negative acknowledgement carries no control field: it confirms no
    // link reset.
    if (answer == Link_Answer::Ack && frame[0] != Ft12_Nack) {
      s.Link_Reset_Confirmed = 1;
      s.Link_Ready = 1;
      // A relay is asked no link status: it acknowledges the reset of its
      // frame count bit, and that answer is what lets its link be set up.
      if (Is_103(c)) s.Link_Status_Answered = 1;
    } else if (answer == Link_Answer::Link_Status) {
      s.Link_Status_Answered = 1;
    }
  }
  if (variable && (answer == Link_Answer::User_Data || (balanced && (request == Link_Function::User_Data_Confirm ||
                                                                     request == Link_Function::User_Data_No_Reply))))
    Take_User_Data(thread, state, frame, slot);
  if (!primary) {
    if (answer == Link_Answer::No_Data && !s.Class1_Pending)
      c.Failed_Polls = static_cast<uint8_t>(c.Failed_Polls + 1);
    else
      c.Failed_Polls = 0;
  }
  c.Polled = 1;
  // A station that answered during this call has not failed it.
  if (thread.Is_Modem_Thread()) thread.Services().Marks->Set_Status_Object(c.Failure_Object, 0);
  if (balanced && primary) {
    switch (request) {
      case Link_Function::Reset_Remote_Link:
        s.Class1_Forced = 0;
        ch.Check_Countdown = 3;
        state.Reply_Pending = 1;
        Place_Acknowledgement(thread, slot);
        break;
      case Link_Function::Reset_User_Process:
      case Link_Function::Test_Link:
        state.Reply_Pending = 1;
        Place_Acknowledgement(thread, slot);
        break;
      case Link_Function::Request_Link_Status: {
        state.Reply_Pending = 1;
        Ft12_Link link{ch, thread.Slots, thread.Cot_Length};
        constexpr auto Status_Of_Link = static_cast<uint8_t>(Link_Answer::Link_Status);
        thread.Slots[slot].Send_Length =
            static_cast<uint32_t>(Build_Short_Frame(link, Status_Of_Link, slot, thread.Send_Buffers[slot]));
        break;
      }
      default:
        break;
    }
  }
  return true;
}

void Process_User_Data(Channel_Thread& thread, Iec_Master_State& state, uint32_t link_address, const Asdu& asdu,
                       uint8_t slot) {
  const std::span<const uint8_t> data = asdu.Bytes();
  platform::ByteReader r(data);
  const auto type = r.Byte();
  const auto vsq = r.Byte();
  const auto cause_octet = r.Byte();
  if (thread.Cot_Length == 2) r.Byte();  // originator address
  const auto common = r.Little_Endian(std::min<size_t>(thread.Slots[slot].Common_Addr_Len, 3));
  if (!type || !vsq || !cause_octet || !common) {
    thread.Log("IEC ASDU header truncated, the frame is not read");
    return;
  }
  const bool balanced = Is_Balanced(thread.Channel().Protocol);
  const Controller_Match match = Find_Controller_By_Address(
      Channels[thread.Partner_Channel()], static_cast<int32_t>(link_address), static_cast<int32_t>(*common));
  if (balanced && match.Number >= 0) {
    state.Reply_Pending = 1;
    Place_Acknowledgement(thread, slot);
  }
  if (match.Number <= 0 || match.Slot < 1) {
    // A station with a wrong address answers every poll the same way: one
    // line tells the engineer, a line per poll would fill the log for months.
    // The line names the Kontr rows whose address cells to compare.
    if (state.Unknown_Addresses_Said.emplace(link_address, static_cast<uint32_t>(*common)).second) {
      thread.Report(No_Controller_Text(Channels[thread.Partner_Channel()], static_cast<int32_t>(link_address),
                                       static_cast<int32_t>(*common)));
    }
    return;
  }
  const auto found = static_cast<uint8_t>(match.Slot);
  TControllerRec& c = thread.Controller(found);
  c.Suspect = 0;
  Asdu_Header h;
  h.Type = *type;
  h.Sq = (*vsq & 0x80) != 0;
  h.Count = static_cast<uint8_t>(*vsq & 0x7F);
  h.Cause = static_cast<uint8_t>(*cause_octet & 0x7F);
  h.Common_Addr = *common;
  if (Is_103(c)) {
    // A relay marks a single element with bit 7; its measurands always
    // come as a sequence.
    h.Sq = !h.Sq || h.Type == iec103_type::Measurands_I || h.Type == iec103_type::Measurands_II;
    const Asdu_Context received{thread, state, found, h, data.subspan(r.Position())};
    switch (Path_Of_103_Cause(h.Type, h.Cause)) {
      case Path_103::Objects:
        Decode_103_Objects(received);
        return;
      case Path_103::Confirmations:
        Decode_103_Confirmations(received);
        return;
      case Path_103::Identification:
        Decode_103_Identification(received);
        return;
      case Path_103::Ignored:
        if (Settings.log_level > 1)
          thread.Log("IEC 103 ASDU of type " + std::to_string(h.Type) + " with the unexpected cause " +
                         std::to_string(h.Cause) + " ignored, from " + Station_Name(thread.Channel(), c),
                     0, 0);
        return;
    }
  }
  const Asdu_Context received{thread, state, found, h, data.subspan(r.Position())};
  if (Monitor_Cause(h.Type, h.Cause)) {
    if (Settings.log_level > 3) {
      // The user data as the station's frame carried them: the link
      // address, then the ASDU.
      std::string line = "IEC BI: ";
      for (size_t k = 0; k < Link_Address_Length(thread, slot); ++k)
        line += platform::Byte_To_Hex(static_cast<uint8_t>(link_address >> (8 * k))) + " ";
      for (uint8_t b : data) line += platform::Byte_To_Hex(b) + " ";
      thread.Log(line);
    }
    Decode_Objects(received);
  } else if (Confirmation_Cause(h.Cause)) {
    Decode_Confirmations(received);
  }
}

}  // namespace conc
