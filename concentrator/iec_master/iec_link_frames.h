#pragma once
// The IEC 60870-5-101/-103 master's link layer on FT1.2 frames: the
// fixed-length frames of the link services, the data unit identifier of
// the ASDUs the request builders complete, the link's wrapping of each
// request's ASDU, and the control-field
// rules (PRM, FCV, FCB toggled per request and shared by every controller
// behind one link address, DIR on balanced channels).

#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/channels/slot_work.h"
#include "concentrator/codecs/iec/asdu.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/image/process_image.h"

namespace conc {

// The link state of one channel thread as the builders see it.
struct Ft12_Link {
  const TChannelRec& Channel;
  Slot_Table& Slots;
  uint8_t Cot_Length = 1;
};

// Balanced channels: protocols 12, 100 and 122.
bool Is_Balanced(TChannelProtocol p);

// The control field of a primary frame by the master's rules; toggles and
// shares the slot's FCB for functions 3, 10 and 11 unless the slot takes
// no FCB/FCV.
uint8_t Primary_Control_Field(Ft12_Link& link, uint8_t function, uint8_t slot);

// After a toggle: every slot with the same link address takes this slot's
// FCB state.
void Share_Fcb_State(Ft12_Link& link, uint8_t slot);

// After a reset of the slot's remote link: the FCB of that link address,
// in every slot behind it, starts again (the next counted frame carries
// 1). Other link addresses keep counting.
void Reset_Fcb_State(Ft12_Link& link, uint8_t slot);

// The fixed frame for link function 2 (test function, primary, FCV and FCB
// always) or for the master's answers as secondary station (function sent
// unchanged, without PRM). Returns its length, 0 when `out` is too short.
size_t Build_Short_Frame(Ft12_Link& link, uint8_t function, uint8_t slot, std::span<uint8_t> out);

// The fixed frame of a primary request by the control-field rules.
// Nothing for an IEC 104 controller (0); a version-66 controller asks for
// class 2 instead of class 1; on balanced channels functions 3, 10 and 11
// build nothing and the first byte of `out` is set to 0.
size_t Build_Short_Frame_Fc(Ft12_Link& link, uint8_t function, uint8_t slot, std::span<uint8_t> out);

// The data unit identifier of a request's ASDU: type, qualifier (0x80
// added for 102/103 controllers), cause, originator 0 when the cause has
// two octets, common address. Returns the position of the first
// information object, 0 when `slot` names no controller.
size_t Start_Asdu(const Ft12_Link& link, uint8_t type, uint8_t slot, uint8_t cause, uint8_t vsq, Asdu& asdu);

// A request's ASDU as the slot's link sends it, into `out`. A serial link's
// goes into a variable frame with the slot's link address and the control
// field by the rules above (the FCB toggles only for a frame that fits). An
// IEC 104 controller's stays bare: its link puts it behind an APCI when it
// goes out, as only the link knows the sequence numbers then. Returns the
// length, 0 when it does not fit.
size_t Place_Asdu(Ft12_Link& link, uint8_t function, uint8_t slot, const Asdu& asdu, std::span<uint8_t> out);

}  // namespace conc
