// What an IEC upper channel does with an ASDU of its control centre. The
// whole ASDU is checked against its type's length before any object is
// looked at: a request is served whole or refused whole. A request the
// station cannot place comes back with the cause that says what was not
// known (type 44, cause 45, common address 46 on 104, object address 47),
// so that the control centre need not wait for its time-out, on the
// serial link as on 104.

#include <cstdlib>
#include <optional>

#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/byte_reader.h"
#include "platform/clock.h"
#include "platform/clock_setter.h"

namespace conc {

using namespace iec_type;

namespace {

// Octets of one element (without its address) of the requests served.
size_t Request_Element_Length(uint8_t type) {
  switch (type) {
    case C_SC_NA_1: case C_DC_NA_1: return 1;  // SCO, DCO
    case C_SE_NA_1: return 3;                  // NVA, QOS
    case C_IC_NA_1: return 1;                  // QOI
    case C_CS_NA_1: return 7;                  // CP56
    default: return 0;
  }
}

// The requests served whose deactivation (cause 8) the standard knows:
// the commands and the interrogation. The station cannot take one back,
// so a deactivation gets the negative deactivation confirmation.
bool Has_Deactivation(uint8_t type) {
  switch (type) {
    case C_SC_NA_1: case C_DC_NA_1: case C_SE_NA_1: case C_IC_NA_1: return true;
    default: return false;
  }
}

// The time a clock synchronisation carries, if it is one: a time of day
// and a date the calendar has (31 February is none), the century the one
// nearest the local clock's year; for a channel on local time also one the
// zone's clocks show (not in the spring's gap), its summer-time bit
// kept to tell the passes of the autumn's repeated hour apart. A UTC
// channel's time knows no summer time.
std::optional<platform::TSystemTime> Carried_Time(std::span<const uint8_t, 7> b, bool utc,
                                                  const platform::TSystemTime& local) {
  const TTimeTag tag = Read_Cp56_Time(b);
  if (tag.Msec > 59999 || tag.Minute > 59 || tag.Hour > 23) return std::nullopt;
  platform::TSystemTime t;
  t.Year = static_cast<uint16_t>(Tag_Full_Year(tag, local.Year));
  t.Month = tag.Month;
  t.Day = tag.Day;
  if (!platform::Is_Valid_Date(t.Year, t.Month, t.Day)) return std::nullopt;
  t.Day_Of_Week = platform::Day_Of_Week(t.Year, t.Month, t.Day);
  t.Hour = tag.Hour;
  t.Minute = tag.Minute;
  t.Second = static_cast<uint16_t>(tag.Msec / 1000);
  t.Milliseconds = static_cast<uint16_t>(tag.Msec % 1000);
  if (utc) return t;
  t.Summer_Time = tag.Summer_Time;
  if (!platform::Local_Time_Exists(t)) return std::nullopt;
  return t;
}

// The local time the control centre's clock stands for. A UTC channel's
// request names an instant in UTC: it is taken whole, date and hour
// included, and converted with the zone's rules at that instant, as the
// time tags are (a zone's offset need not be whole hours, and summer time
// picks the pass of the autumn's repeated hour).
platform::TSystemTime Requested_Time(const platform::TSystemTime& carried, bool utc) {
  if (!utc) return carried;
  return platform::Instant_To_Local(platform::Utc_To_Instant(carried));
}

}  // namespace

size_t IecUpperSession::Mirrored_Objects_Length(std::span<const uint8_t> asdu) const {
  const size_t head = Head_Length();
  const size_t held = asdu.size() > head ? asdu.size() - head : 0;
  if (asdu.size() < 2) return held;
  const size_t element = Request_Element_Length(asdu[0]);
  // A type the station does not know has no layout here: it goes back as
  // it came.
  if (element == 0) return held;
  const size_t count = asdu[1] & 0x7F;
  if (count == 0) return 0;
  const bool sequence = (asdu[1] & 0x80) != 0;
  return sequence ? ioa_len_ + count * element : count * (ioa_len_ + element);
}

// A refusal is built as its request is taken. A confirmation that needs
// nothing from below (interrogation, clock, a command confirmed at once)
// is built at the same moment, so that the control centre gets the
// answers in the order of its requests: a refused second interrogation
// must not reach it before the first one's confirmation.
void IecUpperSession::Confirm_Taken_Request() {
  if (send_length_ != 0) return;
  auto lock = Lock_Image();
  if (gi_running_ && gi_cursor_ == 0) {
    Build_Interrogation_Confirm(lock, 'S');
    gi_cursor_ = 1;
  } else if (clock_confirm_pending_) {
    clock_confirm_pending_ = false;
    Build_Clock_Confirm(lock);
  } else if (Open_Command* c = First_Confirmed_At_Once()) {
    Build_Command_Confirm(lock, c->Echo, iec_cot::Activation_Con);
    c->Confirm_Pending = false;
    if (c->Termination_Follows)
      c->Waiting_Termination = true;
    else
      std::erase_if(open_commands_, [c](const Open_Command& o) { return &o == c; });
  }
}

bool IecUpperSession::Take_Request(std::span<const uint8_t> asdu) {
  const size_t cot_len = transport_ == Upper_Transport::Tcp_104 ? 2 : 1;
  platform::ByteReader r(asdu);
  const uint8_t type = r.U8();
  const uint8_t vsq = r.U8();
  const uint8_t cot = static_cast<uint8_t>(r.U8() & 0x7F);  // the test bit is dropped
  if (cot_len == 2) r.Skip(1);                                 // originator address
  const auto address = r.Little_Endian(asdu_len_);
  if (!r.Ok() || !address) {
    // Too short to be mirrored: it is taken and left without an answer.
    Log("IEC UP ASDU of " + std::to_string(asdu.size()) + " octets shorter than its head; upper channel " +
        std::to_string(Record().Number));
    return true;
  }
  const uint32_t broadcast = asdu_len_ == 1 ? 0xFF : 0xFFFF;
  const bool station_wide = type == C_IC_NA_1 || type == C_CS_NA_1;
  if (*address != static_cast<uint32_t>(Record().ASDU_Addr) && !(station_wide && *address == broadcast)) {
    Log("IEC UP ASDU to the foreign common address " + std::to_string(*address) + " not taken; upper channel " +
        std::to_string(Record().Number));
    // A frame that came to this station's own link address is this
    // station's to answer, whatever common address its ASDU names: left
    // unanswered, the master would repeat it and poll nothing else. Only
    // a line without link addresses may carry other stations' ASDUs, and
    // those are theirs to answer. Behind a 104 connection this station is
    // the only one. Either way the control centre learns that it
    // addressed none.
    if (transport_ == Upper_Transport::Serial_101 && link_len_ == 0) return false;
    Refuse(asdu, iec_cot::Unknown_Common_Address);
    return true;
  }
  const size_t element = Request_Element_Length(type);
  if (element == 0) {
    Log("IEC UP request type " + std::to_string(type) + " from channel " + std::to_string(Record().Number) +
        ": refused, a type the concentrator does not take");
    Refuse(asdu, iec_cot::Unknown_Type);
    return true;
  }
  if (cot != iec_cot::Activation) {
    Log("IEC UP request type " + std::to_string(type) + " with cause " + std::to_string(cot) +
        " where activation (6) was due: refused; upper channel " + std::to_string(Record().Number));
    const bool deactivation = cot == iec_cot::Deactivation && Has_Deactivation(type);
    Refuse(asdu, deactivation ? iec_cot::Deactivation_Con : iec_cot::Unknown_Cause);
    return true;
  }
  const size_t count = vsq & 0x7F;
  const bool sequence = (vsq & 0x80) != 0;
  const size_t expected = sequence ? ioa_len_ + count * element : count * (ioa_len_ + element);
  if (count == 0 || r.Remaining() != expected) {
    Log("IEC UP request type " + std::to_string(type) + " announces " + std::to_string(count) +
        " objects, which its data do not hold: refused; upper channel " + std::to_string(Record().Number));
    Refuse(asdu);
    return true;
  }
  if (count > 1) {
    // Every request type served carries one information object: one of
    // several objects is refused whole before any of them is acted on, so
    // that nothing is carried out that the answer refuses.
    Log("IEC UP request type " + std::to_string(type) + " with " + std::to_string(count) +
        " objects refused whole: the type carries one object; upper channel " + std::to_string(Record().Number));
    Refuse(asdu);
    return true;
  }
  const auto ioa = r.Little_Endian(ioa_len_);
  switch (type) {
    case C_IC_NA_1:
      Handle_Interrogation(asdu, r.U8());
      return true;
    case C_CS_NA_1: {
      const auto cp56 = r.Bytes(7);
      if (!ioa || cp56.size() != 7) return true;  // checked above
      Clock_Sync_From_Scada(asdu, cp56.first<7>());
      return true;
    }
    default: {
      r.Seek(r.Position() - ioa_len_);
      Handle_Commands(asdu, type, count, sequence, r.Bytes(r.Remaining()));
      return true;
    }
  }
}

void IecUpperSession::Handle_Interrogation(std::span<const uint8_t> asdu, uint8_t qoi) {
  if (gi_running_ || qoi < 20 || qoi > 36) {
    Log("IEC UP interrogation with QOI " + std::to_string(qoi) +
        (gi_running_ ? " refused: an interrogation runs" : " refused: no QOI of a station or group interrogation") +
        "; upper channel " + std::to_string(Record().Number));
    Refuse(asdu);
    return;
  }
  gi_running_ = true;
  gi_cursor_ = 0;
  gi_qoi_ = qoi;
  gi_originator_ = Originator_Of(asdu);
}

void IecUpperSession::Clock_Sync_From_Scada(std::span<const uint8_t> asdu, std::span<const uint8_t, 7> cp56) {
  const TUpperChannelRec& u = Record();
  const platform::TSystemTime local = platform::Current_Clock().Now_Local();
  const auto carried = Carried_Time(cp56, Sends_Utc(u), local);
  if (!carried) {
    Log("IEC UP clock synchronisation with a time no clock shows refused; upper channel " +
        std::to_string(Record().Number));
    Refuse(asdu);
    return;
  }
  // A clock the system refused to set (the service without the right to
  // set it) is a request not carried out: its confirmation is negative.
  clock_refused_ = false;
  if (Sets_Pc_Clock(u)) {
    const platform::TSystemTime wanted = Requested_Time(*carried, Sends_Utc(u));
    const platform::Clock_Set_Result set = platform::Current_Clock_Setter().Set_Local_Time(wanted);
    if (set) {
      Request_Sarvo_Clock_Sync();
    } else {
      clock_refused_ = true;
      Log("IEC UP clock not set (" + set.Reason() + "); upper channel " + std::to_string(u.Number));
    }
  }
  std::copy(cp56.begin(), cp56.end(), clock_echo_.begin());
  clock_originator_ = Originator_Of(asdu);
  clock_confirm_pending_ = true;
}

void IecUpperSession::Request_Sarvo_Clock_Sync() {
  // The Sarvo controllers whose objects this channel's group sends, and
  // that keep their clocks corrected, follow the new time. The objects name
  // the group channel by its number, which need not be its table row, and
  // their controller by its number (KONTR), which need not be its Sarvo
  // address.
  auto lock = Lock_Image();
  const uint8_t number = Group_Record().Number;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Routing != TRoutingCode::Svx_To_Iec || !Upper_Channel_Retransmits(o, number)) continue;
    for (size_t c = 1; c <= Max_Channels; ++c) {
      TChannelRec& ch = Channels[c];
      if (ch.Protocol != TChannelProtocol::Sarvo) continue;
      for (size_t k = 1; k <= Max_Controllers; ++k) {
        TControllerRec& ctl = ch.Controllers[k];
        if (ctl.Time_Sync != 0 && ctl.Number == o.Source_Controller) ctl.GI_Request = 1;
      }
    }
  }
}

}  // namespace conc
