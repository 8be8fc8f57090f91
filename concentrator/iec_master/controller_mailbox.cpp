/*
 * Posts parameter writes and reads for a controller to the channel that holds it, and reports how
 * they stand. A post finds the channel, refuses while a transfer runs, fills in the transfer's
 * fields and raises the request. The state query derives its result from the channel's state and
 * direction, which cancel and reset change directly.
 */
#include "concentrator/iec_master/controller_mailbox.h"

#include "concentrator/settings/log_files.h"

namespace conc {

namespace {

// Box 0 belongs to no channel: channels count from 1, and Mailbox_Of maps numbers above
// Max_Channels to it instead of reading past the end.
std::array<Channel_Mailbox, Max_Channels + 1>& Mailboxes() {
  static std::array<Channel_Mailbox, Max_Channels + 1> boxes;
  return boxes;
}

bool Holds_Controller(const TChannelRec& ch, int16_t number) {
  if (!ch.In_Use) return false;
  for (int k = 1; k <= Max_Controllers; ++k)
    if (ch.Controllers[k].In_Use && ch.Controllers[k].Number == number) return true;
  return false;
}

// Visits every in-use channel with the number, whatever its protocol, whereas a post goes to the
// one channel Find_Mailbox_Channel returns.
template <class F>
void For_Each_Holding_Channel(int16_t number, F f) {
  for (int n = 1; n <= Max_Channels; ++n)
    if (Holds_Controller(Channels[n], number)) f(Channels[n]);
}

constexpr uint16_t Post_Timeout_Seconds = 20;

}  // namespace

Channel_Mailbox& Mailbox_Of(uint8_t channel) { return Mailboxes()[channel <= Max_Channels ? channel : 0]; }

uint8_t Find_Mailbox_Channel(int16_t controller_number, std::span<const TChannelProtocol> protocols) {
  const TControllerPlace place = Find_Controller_By_Number(controller_number, protocols, true);
  return place.Result == TControllerSearch::Found ? static_cast<uint8_t>(place.Channel) : 0;
}

bool Mailbox_Transfer_Runs(const TChannelRec& channel) {
  const uint8_t state = channel.Mailbox_State.load();
  // A time-out of 0 frees the mailbox for a new post even if the state still says pending.
  return (state == Mailbox_Pending || state == Mailbox_Last_Sent) && channel.Mailbox_Timeout.load() != 0;
}

bool Post_Controller_Write(int16_t controller_number, std::span<const uint16_t> data, uint8_t asdu_type) {
  const uint8_t n = Find_Mailbox_Channel(controller_number);
  if (n == 0) return false;
  TChannelRec& ch = Channels[n];
  if (Mailbox_Transfer_Runs(ch)) {
    WriteLog("Controller mailbox of channel " + std::to_string(Channels[n].Number) + " busy: write to controller " +
             std::to_string(controller_number) + " ignored");
    return false;
  }
  // The length is stored in 16 bits: 70000 words are cut to 65535, where a bare cast would give
  // 4464.
  const size_t length = std::min<size_t>(data.size(), 0xFFFF);
  {
    Channel_Mailbox& box = Mailbox_Of(n);
    std::lock_guard lock(box.Mutex);
    box.Words.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  }
  ch.Mailbox_Direction = Mailbox_Dir_Write;
  ch.Mailbox_Data = nullptr;  // the channel's copy is used, never the caller's array
  ch.Mailbox_Length = static_cast<uint16_t>(length);
  ch.Mailbox_Position = 0;
  ch.Mailbox_State = Mailbox_Pending;
  ch.Mailbox_Asdu_Type = asdu_type;
  ch.Mailbox_Write_Controller = controller_number;
  ch.Mailbox_Timeout = Post_Timeout_Seconds;
  // Raised last, after the words and the fields that describe the transfer are set.
  ch.Mailbox_Request = 1;
  return true;
}

bool Post_Controller_Read(int16_t controller_number, uint8_t mode) {
  const uint8_t n = Find_Mailbox_Channel(controller_number);
  if (n == 0) return false;
  TChannelRec& ch = Channels[n];
  if (Mailbox_Transfer_Runs(ch)) {
    WriteLog("Controller mailbox of channel " + std::to_string(Channels[n].Number) + " busy: read of controller " +
             std::to_string(controller_number) + " ignored");
    return false;
  }
  // Modes other than 2 and 3 become 1, 0 included.
  ch.Mailbox_Mode = (mode == 2 || mode == 3) ? mode : 1;
  ch.Mailbox_Direction = Mailbox_Dir_Read;
  ch.Mailbox_Position = 0;
  ch.Mailbox_State = Mailbox_Pending;
  ch.Mailbox_Read_Controller = controller_number;
  ch.Mailbox_Timeout = Post_Timeout_Seconds;
  ch.Mailbox_Request = 1;
  return true;
}

Mailbox_Status Get_Controller_Mailbox_State(int16_t controller_number) {
  Mailbox_Status s;
  const uint8_t n = Find_Mailbox_Channel(controller_number);
  if (n == 0) return s;
  const TChannelRec& ch = Channels[n];
  s.Length = ch.Mailbox_Length.load();
  const uint8_t state = ch.Mailbox_State.load();
  const uint8_t direction = ch.Mailbox_Direction.load();
  auto hand_out = [&] {
    Channel_Mailbox& box = Mailbox_Of(n);
    std::lock_guard lock(box.Mutex);
    s.Has_Buffer = true;
    s.Buffer.assign(box.Setup_Read_Buffer.begin(), box.Setup_Read_Buffer.end());
  };
  switch (state) {
    case Mailbox_Pending:
    case Mailbox_Last_Sent:
      s.Result = Mailbox_Result_Busy;
      s.Count = ch.Mailbox_Position.load();
      // A poll during a read already gets a copy of the whole buffer, however far it is filled.
      if (direction == Mailbox_Dir_Read) hand_out();
      break;
    case Mailbox_Write_Done:
      // The direction doubles as the result: 0 for a write, 1 once it was set to
      // Mailbox_Dir_Failed.
      s.Result = direction;
      s.Count = ch.Mailbox_Position.load();
      break;
    case Mailbox_Read_Done:
      // A cancelled read keeps its read direction and so reports aborted (2); with another
      // direction the result is 0.
      s.Result = direction == Mailbox_Dir_Read ? Mailbox_Result_Aborted : 0;
      s.Count = ch.Mailbox_Position.load();
      hand_out();
      break;
    default:
      s.Result = Mailbox_Result_Idle;
      break;
  }
  return s;
}

void Reset_Controller_Mailbox(int16_t controller_number) {
  For_Each_Holding_Channel(controller_number, [](TChannelRec& ch) {
    // The state is left alone: a pending transfer still reports busy, but a read no longer hands
    // out its buffer.
    ch.Mailbox_Direction = Mailbox_Dir_Failed;
    ch.Mailbox_Length = 0;
  });
}

void Cancel_Controller_Mailbox(int16_t controller_number) {
  For_Each_Holding_Channel(controller_number, [](TChannelRec& ch) {
    // This state also makes Mailbox_Transfer_Runs false, so a new post is accepted at once; writes
    // are not cancelled.
    if (ch.Mailbox_Direction.load() == Mailbox_Dir_Read) ch.Mailbox_State = Mailbox_Read_Done;
  });
}

}  // namespace conc
