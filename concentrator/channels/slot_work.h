#pragma once
// The per-controller-slot part of a channel thread's work state that the
// frame, the transport and the FT1.2 link layer share. Only the owning
// thread touches it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "concentrator/image/process_image.h"

namespace conc {

inline constexpr size_t Frame_Buffer_Size = 5000;
inline constexpr uint8_t Modem_Command_Slot = 32;

struct Slot_Work {
  // Link data copied from the controller record.
  uint8_t Link_Addr_Len = 0;
  uint8_t Common_Addr_Len = 0;
  uint8_t IOA_Len = 0;
  uint32_t Link_Addr = 0;
  uint32_t Common_Addr = 0;
  std::array<uint8_t, 3> Link_Addr_Bytes{};    // least significant first
  std::array<uint8_t, 3> Common_Addr_Bytes{};
  // Link state.
  uint8_t Fcb = 0;          // frame count bit, 0/1
  uint8_t No_Fcb_Fcv = 0;   // the controller takes no FCB/FCV
  uint8_t Repeat_Count = 0;
  uint8_t Repeat_Reload = 0;
  uint32_t Hold_Stamp = 0;  // Poll_Tick when the controller was declared failed
  uint8_t Fail_Count = 0;   // consecutive failed exchanges
  uint8_t First_Request = 0;
  uint32_t Send_Length = 0;
  // A GPRS or TCP receive takes only one round for this slot; cleared as
  // soon as input arrives.
  uint8_t One_Round = 0;
};

using Slot_Table = std::array<Slot_Work, Max_Controllers + 1>;  // 1..32

// Copies link address, common address and their lengths from the
// controller record, with the byte forms (min(length, 3) bytes, at least
// one, least significant first).
void Copy_Link_Data(const TControllerRec& c, Slot_Work& s);

}  // namespace conc
