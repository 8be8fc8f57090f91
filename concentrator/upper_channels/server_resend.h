#pragma once
// Values the upper server has not received: a stored slot sent again, and
// the scan that finds every object whose frame did not get through on a
// link (its unsent flag) once the link is back.
//
// A resend holds the link's lock while it reads the object and sends, so
// a value a channel thread stores meanwhile goes out after it: the last
// frame of an object on a link is always its newest value.

#include <atomic>
#include <cstdint>

#include "concentrator/server_link/unacknowledged_frames.h"

namespace conc {

// At least one object holds a value that did not reach a server.
extern std::atomic<uint8_t> Server_Resend_Pending;

// Objects whose flags are read under one hold of Image_Mutex.
inline constexpr int32_t Resend_Scan_Slice = 512;

// Sends the stored slot (0: the current one) of the object at 1-based
// position `object` on link 1 or 2. True when it went out; while Standby
// it clears both unsent flags and sends nothing.
bool Send_Object_To_Server(uint8_t slot, int32_t object, int link);

// Sends again what the object owes the link: its current value, or for a
// binary input every spontaneous change (cause 3 or 14) since the slot the
// server last received, oldest first.
void Resend_Unsent_Object(int32_t object, int link);

// What became of the values a connection of a link ended with, not
// acknowledged by the server: how many go again after the reconnect, and
// how many events cannot (newer changes have taken their slots, or the
// record gave them up at its bound).
struct TOwed_Again {
  uint32_t Again = 0;
  uint32_t Lost = 0;
};

// Marks each object of `owed` as owing `link` its value again, and rewinds
// a binary input's read slot of the link to before its oldest change owed,
// so that the resend after the reconnect sends its changes again from
// there, oldest first.
TOwed_Again Owe_Unacknowledged_Values(int link, const TUnacknowledged_Values& owed);

// The changes of binary inputs owed to `link` that the objects' rings gave
// up since the last call (Server_Link_Events_Lost); the count starts anew.
uint32_t Take_Server_Link_Events_Lost(int link);

// Visits every object and resends what each owes a connected link. Does
// nothing unless Server_Resend_Pending is set.
void send_the_meantime_www_messages();

}  // namespace conc
