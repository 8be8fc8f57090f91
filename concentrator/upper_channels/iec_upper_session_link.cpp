// The IEC 101 slave's link layer (its link requests, fixed answers and
// ACD, the end of initialisation it announces) and the frame builders
// every answer of the upper channel goes through, on either link.

#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/upper_channels/iec_upper_session.h"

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

// ------------------------------------------------------------ builders

size_t IecUpperSession::Head_Length() const {
  const size_t cot_len = transport_ == Upper_Transport::Tcp_104 ? 2 : 1;
  return 2 + cot_len + asdu_len_;
}

bool IecUpperSession::Asdu_Full() const { return pos_ > Asdu_Close_Position(link_len_); }

void IecUpperSession::Begin_Asdu() {
  send_length_ = 0;
  asdu_.Clear();
  changes_.clear();
  kept_part_ = 0;
  kept_upto_ = 0;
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
  Wrap_Answer(lock);
}

void IecUpperSession::Wrap_Answer(const ImageLock& lock) {
  if (transport_ == Upper_Transport::Tcp_104) {
    send_length_ = asdu_.Size();
    return;
  }
  const bool acd = Get_Acd(lock);
  std::array<uint8_t, Ft12_Max_Address> address{};
  const auto link = static_cast<uint32_t>(Record().Link_Addr);
  for (size_t i = 0; i < link_len_; ++i) address[i] = static_cast<uint8_t>(link >> (8 * i));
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

void IecUpperSession::Refuse(std::span<const uint8_t> asdu, uint8_t cause) {
  // The request's own ASDU comes back negative, on 104 to the control
  // centre's originator address. It names the station by its own common
  // address, which a broadcast request is answered with too; only an
  // address the station does not know comes back as it came, so that the
  // control centre sees which one it got wrong. The test bit is not
  // mirrored: the intake serves a test ASDU as any other.
  const size_t head = Head_Length();
  if (asdu.size() < head) return;
  const size_t common_at = head - asdu_len_;
  uint32_t common_address = static_cast<uint32_t>(Record().ASDU_Addr);
  if (cause == iec_cot::Unknown_Common_Address) {
    common_address = 0;
    for (size_t i = 0; i < asdu_len_; ++i) common_address |= static_cast<uint32_t>(asdu[common_at + i]) << (8 * i);
  }
  Begin_Asdu();
  // The objects go back in the layout the request's type and qualifier
  // announce, whatever the request held: octets past it are left out, and
  // an object cut short is completed with zero octets. A mirror of a
  // malformed request would be malformed itself, and a standard control
  // centre drops a link that carries one.
  const size_t length = head + Mirrored_Objects_Length(asdu);
  for (size_t i = head; i < length; ++i)
    if (!Append(i < asdu.size() ? asdu[i] : uint8_t{0})) return;
  auto lock = Lock_Image();
  Finish_Asdu(lock, asdu[0], static_cast<uint8_t>(cause | iec_cot::Negative), asdu[1], Originator_Of(asdu),
              common_address);
}

bool IecUpperSession::Build_Request_Answer() {
  if (request_answers_.empty()) return false;
  auto lock = Lock_Image();
  // An answer to a request carries no change: the last event ASDU's are
  // not delivered with it.
  changes_.clear();
  kept_part_ = 0;
  kept_upto_ = 0;
  asdu_ = request_answers_.front();
  request_answers_.pop_front();
  pos_ = asdu_.Size();
  // Taken off first: the ACD says what is left.
  Wrap_Answer(lock);
  return send_length_ > 0;
}

std::span<const uint8_t> IecUpperSession::Answer() const {
  if (transport_ != Upper_Transport::Serial_101) return {};
  return {send_.data(), send_length_};
}

// ------------------------------------------------------------ link layer

void IecUpperSession::Handle_Link_Request(uint8_t function) {
  switch (Link_Function{function}) {
    case Link_Function::Reset_Remote_Link: {
      auto lock = Lock_Image();
      fcb_known_ = false;
      // The master starts its link anew: what it had not confirmed is gone
      // with it, as every answer before a reset is.
      unconfirmed_.reset();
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
      // A function this link does not serve (the reset of the user
      // process, the test function of a balanced link, an access demand)
      // is said to be so; a NACK would tell the master the link is busy,
      // and it would send the same frame again and again.
      auto lock = Lock_Image();
      Build_Fixed_Answer(lock, Link_Answer::Not_Implemented);
      return;
    }
  }
}

void IecUpperSession::Note_Balanced_Master(uint8_t control) {
  if (balanced_master_said_ || !Shows_Balanced_Primary(control)) return;
  balanced_master_said_ = true;
  // The link is served as ever: a master that is set to unbalanced polls it.
  Log(std::string("IEC UP frame of a balanced link (") +
      ((control & Ctrl_DIR) != 0 ? "the DIR bit set" : "the test function of link") +
      "): upper channel " + std::to_string(Record().Number) +
      " is an unbalanced IEC 101 slave, which sends its data only when its control centre polls for class 1 or 2 "
      "data, and a balanced master never polls; set the control centre's link to unbalanced transmission");
}

bool IecUpperSession::Listed(const TObjectRec& o) const { return Upper_Channel_Retransmits(o, Group_Record().Number); }

bool IecUpperSession::Has_Class1_Data() {
  auto lock = Lock_Image();
  return Has_Class1_Data(lock);
}

bool IecUpperSession::Has_Class1_Data(const ImageLock& lock) {
  return Group_Record().Event_Read_Index != Object_Event_Write_Index || gi_running_ || !open_commands_.empty() ||
         clock_confirm_pending_ || !request_answers_.empty() || Lost_Waiting() || Kept_Waiting() || Held_Due(lock);
}

bool IecUpperSession::Get_Acd(const ImageLock& lock) {
  if (gi_running_ || !open_commands_.empty() || clock_confirm_pending_ || !request_answers_.empty() || Kept_Waiting())
    return true;
  if (Lost_Waiting() || Held_Due(lock)) return true;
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
