// The IEC 101 slave's link layer and the frame builders every answer of
// the upper channel goes through.

#include <algorithm>

#include "concentrator/codecs/iec/ft12_check.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/byte_reader.h"

namespace conc {

using namespace iec_type;

namespace {

// Where the ASDU starts in a serial frame: behind 68 L L 68, the control
// field and the link address.
size_t Asdu_Start(size_t link_len) { return 5 + link_len; }

// An ASDU closes where its serial frame passes Upper_Asdu_Close_Position,
// on either link: a control centre gets the ASDUs it always got.
size_t Asdu_Close_Position(size_t link_len) { return Upper_Asdu_Close_Position - Asdu_Start(link_len); }

}  // namespace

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
  if (!Sends_Cp56_For_Cp24(u)) return type;
  switch (type) {
    case M_SP_TA_1: return M_SP_TB_1;
    case M_DP_TA_1: return M_DP_TB_1;
    case M_ST_TA_1: return M_ST_TB_1;
    case M_ME_TA_1: return M_ME_TD_1;
    case M_ME_TB_1: return M_ME_TE_1;
    case M_ME_TC_1: return M_ME_TF_1;
    case M_IT_TA_1: return M_IT_TB_1;
    default: return type;
  }
}

uint8_t Upper_Group_Of(uint8_t channel) {
  const uint8_t partner = Upper_Channels[channel].Partner;
  return partner >= 1 && partner <= Max_Upper_Channels ? partner : channel;
}

IecUpperSession::IecUpperSession(uint8_t channel, Upper_Transport transport, Log_Function log)
    : channel_(channel), group_(Upper_Group_Of(channel)), transport_(transport), log_(std::move(log)) {
  Init_Channel();
}

void IecUpperSession::Log(std::string_view text, int32_t a, int32_t b) const {
  if (log_) log_(text, a, b);
}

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
  open_commands_.clear();
  clock_confirm_pending_ = false;
}

// ------------------------------------------------------------ builders

size_t IecUpperSession::Head_Length() const {
  const size_t cot_len = transport_ == Upper_Transport::Tcp_104 ? 2 : 1;
  return 2 + cot_len + asdu_len_;
}

bool IecUpperSession::Asdu_Full() const { return pos_ > Asdu_Close_Position(link_len_); }

void IecUpperSession::Begin_Asdu() {
  send_length_ = 0;
  asdu_.Clear();
  pos_ = Head_Length();
}

bool IecUpperSession::Append(uint8_t b) {
  if (!asdu_.Put(pos_, b)) return false;
  ++pos_;
  return true;
}

bool IecUpperSession::Append_Le(uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!Append(static_cast<uint8_t>(v >> (8 * i)))) return false;
  return true;
}

bool IecUpperSession::Append_Ioa(int32_t address) { return Append_Le(static_cast<uint32_t>(address), ioa_len_); }

void IecUpperSession::Finish_Asdu(const ImageLock& lock, uint8_t type, uint8_t cause, uint8_t vsq) {
  Finish_Asdu(lock, type, cause, vsq, 0, static_cast<uint32_t>(Record().ASDU_Addr));
}

void IecUpperSession::Finish_Asdu(const ImageLock& lock, uint8_t type, uint8_t cause, uint8_t vsq, uint8_t originator,
                                  uint32_t common_address) {
  const TUpperChannelRec& u = Record();
  const bool acd = transport_ == Upper_Transport::Serial_101 && Get_Acd(lock);
  size_t at = 0;
  asdu_.Put(at++, type);
  asdu_.Put(at++, vsq);
  asdu_.Put(at++, cause);
  if (transport_ == Upper_Transport::Tcp_104) asdu_.Put(at++, originator);
  for (size_t i = 0; i < asdu_len_; ++i) asdu_.Put(at++, static_cast<uint8_t>(common_address >> (8 * i)));
  if (!asdu_.Set_Size(pos_)) {
    send_length_ = 0;
    return;
  }
  if (transport_ == Upper_Transport::Tcp_104) {
    send_length_ = asdu_.Size();
    return;
  }
  std::array<uint8_t, Ft12_Max_Address> address{};
  for (size_t i = 0; i < link_len_; ++i) address[i] = static_cast<uint8_t>(static_cast<uint32_t>(u.Link_Addr) >> (8 * i));
  const uint8_t control = static_cast<uint8_t>(8 | (acd ? Ctrl_FCB : 0));  // ACD sits where a primary's FCB does
  send_length_ = Wrap_In_Variable_Frame(control, std::span(address.data(), link_len_), asdu_, send_);
}

void IecUpperSession::Build_Fixed_Answer(Link_Answer function, bool acd) {
  send_length_ = 0;
  asdu_.Clear();
  if (transport_ != Upper_Transport::Serial_101) return;
  std::array<uint8_t, Ft12_Max_Address> address{};
  const auto link = static_cast<uint32_t>(Record().Link_Addr);
  for (size_t i = 0; i < link_len_; ++i) address[i] = static_cast<uint8_t>(link >> (8 * i));
  const uint8_t control = static_cast<uint8_t>((static_cast<uint8_t>(function) & 0x0F) | (acd ? Ctrl_FCB : 0));
  send_length_ = Build_Fixed_Frame(control, std::span(address.data(), link_len_), send_);
}

void IecUpperSession::Build_Fixed_Answer(const ImageLock& lock, Link_Answer function) {
  Build_Fixed_Answer(function, transport_ == Upper_Transport::Serial_101 && Get_Acd(lock));
}

void IecUpperSession::Ack() {
  auto lock = Lock_Image();
  Build_Fixed_Answer(lock, Link_Answer::Ack);
}

void IecUpperSession::Nack() {
  auto lock = Lock_Image();
  Build_Fixed_Answer(lock, Link_Answer::Nack);
}

void IecUpperSession::Refuse(std::span<const uint8_t> asdu, uint8_t cause) {
  if (transport_ == Upper_Transport::Serial_101) {
    Nack();
    return;
  }
  // The request's own ASDU comes back negative, to the control centre's
  // originator address. It names the station by its own common address,
  // which a broadcast request is answered with too; only an address the
  // station does not know comes back as it came, so that the control
  // centre sees which one it got wrong. The test bit is not mirrored: the
  // intake serves a test ASDU as any other.
  const size_t head = 2 + 2 + asdu_len_;
  if (asdu.size() < head) return;
  uint32_t common_address = static_cast<uint32_t>(Record().ASDU_Addr);
  if (cause == iec_cot::Unknown_Common_Address) {
    common_address = 0;
    for (size_t i = 0; i < asdu_len_; ++i) common_address |= static_cast<uint32_t>(asdu[4 + i]) << (8 * i);
  }
  Begin_Asdu();
  for (size_t i = head; i < asdu.size(); ++i)
    if (!Append(asdu[i])) return;
  auto lock = Lock_Image();
  Finish_Asdu(lock, asdu[0], static_cast<uint8_t>(cause | iec_cot::Negative), asdu[1], asdu[3], common_address);
}

std::span<const uint8_t> IecUpperSession::Answer() const {
  if (transport_ != Upper_Transport::Serial_101) return {};
  return {send_.data(), send_length_};
}

// ------------------------------------------------------------ link layer

bool IecUpperSession::Build_Response(std::span<const uint8_t> frame) {
  const Ft12_Status status = Check_Ft12_Frame(frame, link_len_);
  if (status != Ft12_Status::Ok || frame.size() < 2 || frame[0] == Ft12_Ack || frame[0] == Ft12_Nack) {
    Log("IEC UP frame refused: " + std::string(Status_Text(status)) + ", channel & length :", channel_,
        static_cast<int32_t>(frame.size()));
    return false;
  }
  const bool variable = frame[0] == Ft12_Start_Variable;
  platform::ByteReader r(frame);
  r.Skip(variable ? 4 : 1);
  const uint8_t control = r.U8();
  const auto address = r.Little_Endian(link_len_);
  if (!r.Ok() || !address) return false;
  if (variable && 1u + link_len_ > frame[1]) {
    Log("IEC UP frame shorter than its head, channel :", channel_);
    return false;
  }
  const uint32_t own = static_cast<uint32_t>(Record().Link_Addr) & (link_len_ >= 4 ? 0xFFFFFFFFu : ((1u << (8 * link_len_)) - 1));
  if (*address != own) {
    Log("IEC UP foreign link address, channel & address :", channel_, static_cast<int32_t>(*address));
    return false;
  }
  if (!(control & Ctrl_PRM)) {
    Log("IEC UP frame from a secondary station, channel :", channel_);
    return false;
  }
  // Only a frame that counts (FCV set) can be a repetition: a reset of
  // remote link after a master restart carries FCV clear and must be served
  // whatever the FCB was.
  if (control & Ctrl_FCV) {
    const bool fcb = (control & Ctrl_FCB) != 0;
    if (fcb_known_ && fcb == last_fcb_) return send_length_ > 0;
    last_fcb_ = fcb;
    fcb_known_ = true;
  }
  send_length_ = 0;
  if (!variable) {
    Handle_Link_Request(control & 0x0F);
    return true;
  }
  const size_t data_end = frame.size() - 2;
  const bool answered = Handle_Asdu(frame.subspan(r.Position(), data_end - r.Position()));
  // Every user-data request for this station gets an answer on the serial
  // link.
  if (answered && send_length_ == 0 && transport_ == Upper_Transport::Serial_101) Ack();
  return true;
}

void IecUpperSession::Handle_Link_Request(uint8_t function) {
  switch (Link_Function{function}) {
    case Link_Function::Reset_Remote_Link: {
      auto lock = Lock_Image();
      fcb_known_ = false;
      Build_Fixed_Answer(lock, Link_Answer::Ack);
      return;
    }
    case Link_Function::Request_Link_Status: {
      auto lock = Lock_Image();
      Build_Fixed_Answer(lock, Link_Answer::Link_Status);
      return;
    }
    case Link_Function::Request_Class_1: {
      if (Has_Class1_Data()) {
        Build_Event_Response(true);
        return;
      }
      auto lock = Lock_Image();
      if (End_Of_Init_Due()) {
        Build_End_Of_Init(lock);
        return;
      }
      Build_Fixed_Answer(Link_Answer::No_Data, false);
      return;
    }
    case Link_Function::Request_Class_2: {  // never process data, all data is class 1 behind ACD
      auto lock = Lock_Image();
      if (End_Of_Init_Due()) {
        Build_End_Of_Init(lock);
        return;
      }
      Build_Fixed_Answer(lock, Link_Answer::No_Data);
      return;
    }
    default: {
      auto lock = Lock_Image();
      Build_Fixed_Answer(lock, Link_Answer::Nack);
      return;
    }
  }
}

bool IecUpperSession::Listed(const TObjectRec& o) const { return Upper_Channel_Retransmits(o, Group_Record().Number); }

bool IecUpperSession::Has_Class1_Data() {
  auto lock = Lock_Image();
  return Has_Class1_Data(lock);
}

bool IecUpperSession::Has_Class1_Data(const ImageLock&) {
  return Group_Record().Event_Read_Index != Object_Event_Write_Index || gi_running_ || !open_commands_.empty() ||
         clock_confirm_pending_ || Lost_Waiting();
}

bool IecUpperSession::Get_Acd(const ImageLock& lock) {
  if (gi_running_ || !open_commands_.empty() || clock_confirm_pending_) return true;
  if (Lost_Waiting()) return true;
  int32_t i = Group_Record().Event_Read_Index;
  const int32_t w = Object_Event_Write_Index;
  while (i != w) {
    i = i >= Object_Event_Ring_Size ? 1 : i + 1;
    const int32_t e = Object_Event_Ring[static_cast<size_t>(i)];
    if (e >= 1 && e <= Object_Count && Entry_Unsent(lock, Object_At(e), i, false)) return true;
  }
  return false;
}

bool IecUpperSession::End_Of_Init_Due() const {
  if (Record().Init_Done) return false;
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[c];
    if (!ch.In_Use) continue;
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      const TControllerRec& ctl = ch.Controllers[k];
      if (!ctl.In_Use) continue;
      if (ctl.State != State_Failed && !ctl.GI_Answered) return false;
    }
  }
  return true;
}

void IecUpperSession::Build_End_Of_Init(const ImageLock& lock) {
  Begin_Asdu();
  Append_Ioa(0);
  Append(1);  // COI: local power switch on
  Record().Init_Done = 1;
  Finish_Asdu(lock, M_EI_NA_1, iec_cot::Initialised, 1);
}

}  // namespace conc
