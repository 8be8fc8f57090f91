// An IEC upper channel's session: how it is made and set up again, and
// the steps its channel's thread drives. The serial link hands it each
// received frame (Build_Response), the 104 connection each ASDU of its
// control centre (Handle_Asdu); either asks for the next answer when it
// may send (Build_Event_Response, the answers in their order), and while
// the concentrator is Standby the session keeps pace without sending.
//
// What the steps build lives beside this file: the link layer and the
// frames in _link, the intake of requests in _intake, the commands and
// their answers in _commands, the changes, the present values after an
// overrun and the interrogation in _events, the clock messages and short
// time tags in _clock, what an orderly stop leaves and what the last run
// kept in _keep.

#include <algorithm>
#include <string>

#include "concentrator/codecs/iec/ft12_check.h"
#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/byte_reader.h"

namespace conc {

using namespace iec_type;

// ------------------------------------------------------------ channel variants

bool Sends_Cp56_For_Cp24(const TUpperChannelRec& u) {
  return u.Prot_Ver == 6 || u.Prot_Ver == 7 || u.Prot_Ver == 12 || u.Prot_Ver == 13 || u.Prot_Ver == 104;
}
bool Sends_Utc(const TUpperChannelRec& u) {
  return (u.Prot_Ver >= 10 && u.Prot_Ver <= 13) || u.Prot_Sub == 107 || u.Prot_Sub == 108;
}
bool Sets_Pc_Clock(const TUpperChannelRec& u) {
  return u.Prot_Sub == 107 || u.Prot_Sub == 109 || u.Prot_Ver == 2 || u.Prot_Ver == 7 || u.Prot_Ver == 11 ||
         u.Prot_Ver == 13;
}

uint8_t Sent_Type(const TUpperChannelRec& u, uint8_t type) {
  const Iec_Element_Type* row = Iec_Type_Row(type);
  if (!row || row->Tag != Iec_Tag::Cp24 || !Sends_Cp56_For_Cp24(u)) return type;
  return row->Long_Tagged;
}

uint8_t Upper_Group_Of(uint8_t channel) {
  const uint8_t partner = Upper_Channels[channel].Partner;
  return partner >= 1 && partner <= Max_Upper_Channels ? partner : channel;
}

// ------------------------------------------------------------ the session

IecUpperSession::IecUpperSession(uint8_t channel, Upper_Transport transport, Log_Function log)
    : channel_(channel), group_(Upper_Group_Of(channel)), transport_(transport), log_(std::move(log)) {
  Init_Channel();
}

void IecUpperSession::Log(std::string_view text, int32_t a, int32_t b) const {
  if (log_) log_(text, a, b);
}

IecUpperSession::~IecUpperSession() { Forget_Open_Commands(); }

void IecUpperSession::Init_Channel(bool /*reopening*/) {
  Hand_Back_Lost();
  const TUpperChannelRec& u = Record();
  link_len_ = std::min<uint8_t>(u.Link_Addr_Len, static_cast<uint8_t>(Ft12_Max_Address));
  asdu_len_ = u.ASDU_Addr_Len == 1 ? 1 : 2;
  ioa_len_ = std::clamp<uint8_t>(u.IOA_Len, 1, 3);
  fcb_known_ = false;
  last_fcb_ = false;
  gi_running_ = false;
  scanned_to_ = 0;
  Forget_Open_Commands();
  clock_confirm_pending_ = false;
  request_answers_.clear();
}

// ------------------------------------------------------------ the steps

bool IecUpperSession::Build_Response(std::span<const uint8_t> frame) {
  const Ft12_Status status = Check_Ft12_Frame(frame, link_len_);
  if (status != Ft12_Status::Ok || frame.size() < 2 || frame[0] == Ft12_Ack || frame[0] == Ft12_Nack) {
    Log("IEC UP frame of " + std::to_string(frame.size()) + " octets refused: " + std::string(Status_Text(status)) +
        "; upper channel " + std::to_string(Record().Number));
    return false;
  }
  const bool variable = frame[0] == Ft12_Start_Variable;
  platform::ByteReader r(frame);
  r.Skip(variable ? 4 : 1);
  const uint8_t control = r.U8();
  const auto address = r.Little_Endian(link_len_);
  if (!r.Ok() || !address) return false;
  if (variable && 1u + link_len_ > frame[1]) {
    Log("IEC UP frame shorter than its head; upper channel " + std::to_string(Record().Number));
    return false;
  }
  const uint32_t own = static_cast<uint32_t>(Record().Link_Addr) & (link_len_ >= 4 ? 0xFFFFFFFFu : ((1u << (8 * link_len_)) - 1));
  if (*address != own) {
    Log("IEC UP frame to the foreign link address " + std::to_string(*address) + " passed over; upper channel " +
        std::to_string(Record().Number));
    return false;
  }
  if (!(control & Ctrl_PRM)) {
    Log("IEC UP frame from a secondary station passed over; upper channel " + std::to_string(Record().Number));
    return false;
  }
  Note_Balanced_Master(control);
  // Only a frame that counts (FCV set) can be a repetition: a reset of
  // remote link after a master restart carries FCV clear and must be served
  // whatever the FCB was.
  const bool counts = (control & Ctrl_FCV) != 0;
  if (counts) {
    const bool fcb = (control & Ctrl_FCB) != 0;
    if (fcb_known_ && fcb == last_fcb_) return send_length_ > 0;
    // The master's next request that counts confirms the answer before it.
    if (fcb_known_ && unconfirmed_) {
      ++confirmed_asdus_;
      confirmed_objects_ += Information_Objects(unconfirmed_->Asdu);
      if (kept_) kept_->Note_Delivered(*unconfirmed_);
    }
    unconfirmed_.reset();
    last_fcb_ = fcb;
    fcb_known_ = true;
  }
  send_length_ = 0;
  if (!variable) {
    Handle_Link_Request(control & 0x0F);
  } else if (request_answers_.size() >= Max_Waiting_Request_Answers) {
    // The master sends requests and does not fetch their answers: the link
    // cannot take another now. The request is left untaken.
    Log("IEC UP request not taken: " + std::to_string(request_answers_.size()) +
        " answers wait for the master's class 1 polls; upper channel " + std::to_string(Record().Number));
    auto lock = Lock_Image();
    Build_Fixed_Answer(lock, Link_Answer::Nack);
  } else {
    const size_t data_end = frame.size() - 2;
    // A user-data request for this station is acknowledged: the link took
    // it, whatever the station makes of it. Its answer (a refusal or a
    // confirmation) waits as class 1 data, which the ACK's ACD announces.
    if (Handle_Asdu(frame.subspan(r.Position(), data_end - r.Position()))) Ack();
  }
  if (variable && Link_Function{static_cast<uint8_t>(control & 0x0F)} == Link_Function::User_Data_No_Reply) {
    // SEND/NO REPLY: the master expects no link answer, and on a line
    // shared by several stations one would collide with the next frame.
    // What the request's ASDU asks for still waits as class 1 data.
    send_length_ = 0;
    asdu_.Clear();
  }
  // An ASDU answered to a request that counts stands until the next one.
  if (counts && transport_ == Upper_Transport::Serial_101 && send_length_ > 0 && !asdu_.Empty())
    unconfirmed_ = Outgoing_Asdu{asdu_, changes_, kept_part_, kept_upto_};
  return true;
}

std::optional<Outgoing_Asdu> IecUpperSession::Take_Built() {
  if (send_length_ == 0 || asdu_.Empty()) return std::nullopt;
  Outgoing_Asdu built{asdu_, std::move(changes_), kept_part_, kept_upto_};
  changes_.clear();
  kept_part_ = 0;
  kept_upto_ = 0;
  return built;
}

bool IecUpperSession::Handle_Asdu(std::span<const uint8_t> asdu) {
  send_length_ = 0;
  if (!Take_Request(asdu)) return false;
  Confirm_Taken_Request();
  if (transport_ == Upper_Transport::Serial_101 && send_length_ > 0 && !asdu_.Empty()) {
    request_answers_.push_back(asdu_);
    send_length_ = 0;
  }
  return true;
}

bool IecUpperSession::Build_Event_Response(bool class_1_request) {
  Serve_Command_Graces();
  // What the group kept from its last run goes first, then the answers to
  // the master's requests.
  if (class_1_request && Build_Kept_Answer()) return true;
  if (Build_Request_Answer()) return true;
  const bool built = Build_Answer(class_1_request);
  // Logged outside the image lock.
  Log_Command_Ends();
  Log_Lost_Events();
  Log_Hold_Overflow();
  Log_Objects_Without_Element();
  return built;
}

bool IecUpperSession::Build_Answer(bool class_1_request) {
  auto lock = Lock_Image();
  send_length_ = 0;
  if (Opc_Update_Busy.load() != 0) {
    Build_Fixed_Answer(Link_Answer::No_Data, false);
    return transport_ == Upper_Transport::Serial_101;
  }
  // 1. A command terminated, or one that failed before or after it was
  // confirmed.
  if (Build_Command_End(lock)) return true;
  // 2. Interrogation confirmation.
  if (gi_running_ && gi_cursor_ == 0) {
    Build_Interrogation_Confirm(lock, 'S');
    gi_cursor_ = 1;
    return true;
  }
  // 3. Command confirmation.
  if (Build_Command_Confirmation(lock)) return true;
  // 4. Clock confirmation.
  if (clock_confirm_pending_) {
    clock_confirm_pending_ = false;
    Build_Clock_Confirm(lock);
    return true;
  }
  // 5. Spontaneous data and hour markers.
  if (Build_Spontaneous(lock)) return true;
  // 6. Interrogation.
  if (gi_running_) return Build_Interrogation_Data(lock);
  // 7. End of initialisation.
  if (End_Of_Init_Due()) {
    Build_End_Of_Init(lock);
    return true;
  }
  // 8. Nothing: "no data" on the serial link.
  if (transport_ != Upper_Transport::Serial_101) return false;
  if (class_1_request)
    Build_Fixed_Answer(Link_Answer::No_Data, false);
  else
    Build_Fixed_Answer(lock, Link_Answer::No_Data);
  return true;
}

void IecUpperSession::Keep_Pace_Without_Sending() {
  auto lock = Lock_Image();
  const uint8_t g = group_;
  Group_Record().Event_Read_Index = Object_Event_Write_Index;
  Group_Record().Event_Overrun = 0;
  Group_Record().Events_Lost = 0;
  scanned_to_ = 0;
  lost_.clear();
  lost_later_.clear();
  lost_next_ = 0;
  Upper_Lost_Objects[g].clear();
  Upper_Held_Changes[g] = Held_Changes{};
  hold_overflow_ = false;
  Hour_Marker_Sent[g] = Hour_Marker_Counter;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    TObjectUpperState& upper = Object_Under_Lock<TObjectUpperState>(lock, n);
    upper.Upper_Slot[g] = Object_At(n).Slot;
    upper.Upper_Pending[g] = 0;
    upper.Upper_Lost[g] = 0;
  }
}

}  // namespace conc
