// Answers of a controlled station as the IEC master receives them: the
// input arrives on a serial line of channel 1 and goes the way of the
// master's receive step (FT1.2 reading and check, the answer check, ASDU
// decoding) into a loaded image.
//
// Input: one option octet, then the bytes on the line. Option bits:
//   0     the polled controller (0: link address 1, one-octet addresses;
//         1: link address 2, two-octet addresses, three-octet objects)
//   1     balanced line (iec_bal-d) instead of unbalanced
//   2     two-octet cause of transmission
//   3     a general interrogation of the controller is running
//   4     the controller is an IEC 60870-5-103 relay (version 103)
//   5     a mailbox read of the channel waits for its words
//   6     a general command to the polled controller is open (an IEC 103
//         relay's acknowledgement, cause 20 or 21, answers only one): four
//         octets follow the option octet, the command's address (function
//         type, information number), its value (the low bit) and the
//         return information identifier the command went out with
//   7     with bit 6: the open command is a private single command (type
//         45), or a double one (46) when bit 1 of the value octet is set,
//         built as the master builds it; its select is out and its execute
//         waits when bit 2 of the value octet is set. The return
//         information octet is not read. (A relay acknowledges such a
//         command with its own type, 45 or 46, cause 20 or 21, and reports
//         it carried out with cause 67.)
// Up to eight answers are read one after the other while bytes remain.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/ft12_check.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/iec_master/ft12_receive.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/image/object_record.h"
#include "fuzz/fuzz_line.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzzing::Fuzz_Line;
using fuzzing::Inline_Gui_Invoker;
using fuzzing::Line_Input;

struct Harness {
  Harness() {
    loaded_objects = conc::Objects;
    loaded_channel = conc::Channels[1];
  }
  fuzzing::Loaded_Installation installation;
  std::vector<conc::TObjectRec> loaded_objects;
  conc::TChannelRec loaded_channel;
  conc::Image_Status_Marks marks;
  Inline_Gui_Invoker gui;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Harness& h = fuzzing::Harness_State<Harness>();
  const uint8_t options = data[0];
  size_t head = 1;
  std::array<uint8_t, 4> command{};
  if (options & 64) {
    if (size < 5) return 0;
    std::copy(data + 1, data + 5, command.begin());
    head = 5;
  }
  Line_Input input{std::span(data + head, size - head)};

  // Every input starts from the loaded image, not from what the previous
  // one stored.
  {
    const conc::ImageLock lock = conc::Lock_Image();
    conc::Objects = h.loaded_objects;
  }
  conc::Channels[1] = h.loaded_channel;
  conc::Channels[1].Protocol = (options & 2) ? conc::TChannelProtocol::Iec_Bal_D : conc::TChannelProtocol::Iec;

  conc::Channel_Thread_Services services;
  services.Gui = &h.gui;
  services.Marks = &h.marks;
  services.Open_Line = [&input](const std::string&, platform::Open_Mode) {
    return std::make_unique<Fuzz_Line>(input);
  };
  services.Wait_Scale = 0.0;
  if (options & 16) {
    conc::Channels[1].Controllers[1].Prot_Ver = 103;
    conc::Channels[1].Controllers[2].Prot_Ver = 103;
  }
  if (options & 32) conc::Channels[1].Mailbox_State = 5;
  conc::comm_IEC_acq thread(1, 0, services);
  thread.Init_Channel(true);
  thread.Open_Port();
  const uint8_t slot = (options & 1) ? 2 : 1;
  thread.Current_Controller = slot;
  thread.Cot_Length = (options & 4) ? 2 : 1;
  conc::Iec_Master_State state;
  state.Reset();
  state.Ctl[slot].Gi_Running = (options & 8) ? 1 : 0;
  if (options & 64) {
    // Opened as the master opens it, its request built (never sent: the
    // line gives the answers only).
    state.Command_Controller = slot;
    state.Command.Address = command[0] | (command[1] << 8);
    state.Command.Value = command[2] & 1;
    if (options & 128) {
      state.Command.Object_Type = (command[2] & 2) ? 34 : 32;  // BO_D_E, BO_S_E
      const bool select = (command[2] & 4) != 0;
      if (select) {
        state.Command_Stage = 1;
        state.Command_Stage_Sent = 1;
      } else {
        conc::Refresh_Local_Time();
        state.Command_Time = conc::Local_Time();
      }
      conc::Build_Command(thread, state, !select);
    } else {
      state.Command.Object_Type = 35;  // BO_D103
      state.Last_Command_Rii = static_cast<uint8_t>(command[3] - 1);
      conc::Build_General_Command(thread, state);
    }
    conc::Channels[1].Command_Busy = 1;
  }

  for (int answer = 0; answer < 8 && input.position < input.bytes.size(); ++answer) {
    const conc::Ft12_Answer a = conc::Receive_Ft12_Answer(thread, slot, thread.Receive_Buffer);
    if (a.Status == conc::Ft12_Status::Ok) {
      const std::span<const uint8_t> frame(thread.Receive_Buffer.data(), a.Length);
      // As the master's receive step: a station's primary frame is no
      // answer on an unbalanced line.
      const bool primary = (frame[0] == conc::Ft12_Start_Variable && (frame[4] & conc::Ctrl_PRM)) ||
                           (frame[0] == conc::Ft12_Start_Fixed && (frame[1] & conc::Ctrl_PRM));
      if (!primary || (options & 2)) conc::Check_Answer(thread, state, frame, slot);
    }
    h.gui.Run_Pending();
  }
  thread.Close_Port();
  h.gui.Run_Pending();
  return 0;
}
