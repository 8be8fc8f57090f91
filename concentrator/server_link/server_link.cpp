#include "concentrator/server_link/server_link.h"

#include <array>
#include <mutex>

namespace conc {
namespace {

struct LinkSlot {
  std::mutex mutex;  // held across one whole frame
  std::shared_ptr<ServerLink> connection;
  Unacknowledged_Frames unacknowledged;  // the present connection's
};

std::array<LinkSlot, 3> g_links;  // 1, 2

LinkSlot* Slot(int link) {
  if (link != Server_Link_1 && link != Server_Link_2) return nullptr;
  return &g_links[static_cast<size_t>(link)];
}

}  // namespace

void Install_Server_Link(int link, std::shared_ptr<ServerLink> connection) {
  LinkSlot* slot = Slot(link);
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  slot->connection = std::move(connection);
  slot->unacknowledged.Restart();
}

bool Server_Link_Connected(int link) {
  LinkSlot* slot = Slot(link);
  if (!slot) return false;
  std::lock_guard lock(slot->mutex);
  return slot->connection && slot->connection->Connected();
}

namespace {

// Forgets the noted frames the peer has acknowledged meanwhile.
void Note_Acknowledged(LinkSlot& slot) {
  if (const std::optional<uint64_t> acknowledged = slot.connection->Acknowledged_Output())
    slot.unacknowledged.Acknowledged(*acknowledged);
}

// The frame loop; the caller holds the link's lock.
bool Send_Locked(LinkSlot& slot, std::span<const uint8_t> frame, const TSentValue& value) {
  ServerLink* connection = slot.connection.get();
  if (!connection || !connection->Connected()) return false;

  std::span<const uint8_t> rest = frame;
  int attempts = 0;
  for (;;) {
    const TLinkSendResult r = connection->Send(rest);
    const bool started = rest.size() != frame.size();
    if (r.Accepted > 0) slot.unacknowledged.Written(static_cast<size_t>(r.Accepted));
    if (!r.Error && r.Accepted >= static_cast<int32_t>(rest.size())) {
      // What the peer took meanwhile goes first, so that the bound counts
      // only what waits.
      Note_Acknowledged(slot);
      if (value.Object != 0) slot.unacknowledged.Frame_Written(value);
      return true;
    }
    if (r.Error || !connection->Connected() || ++attempts > Server_Send_Attempts) {
      // Half a frame on the stream would make the server misread every
      // frame after it: close the connection instead and leave the value
      // marked unsent for the resend after the reconnect.
      if (started || r.Accepted > 0) {
        Note_Acknowledged(slot);
        connection->Drop();
      }
      return false;
    }
    if (r.Accepted > 0) rest = rest.subspan(static_cast<size_t>(r.Accepted));
  }
}

}  // namespace

bool Send_To_Server_Socket(int link, std::span<const uint8_t> frame, const TSentValue& value) {
  LinkSlot* slot = Slot(link);
  if (!slot) return false;
  std::lock_guard lock(slot->mutex);
  return Send_Locked(*slot, frame, value);
}

TUnacknowledged_Values Change_Server_Connection(int link, const std::function<void()>& change) {
  LinkSlot* slot = Slot(link);
  if (!slot) {
    change();
    return {};
  }
  std::lock_guard lock(slot->mutex);
  if (slot->connection) Note_Acknowledged(*slot);
  change();
  TUnacknowledged_Values owed = slot->unacknowledged.Take();
  slot->unacknowledged.Restart();
  return owed;
}

void Hold_Server_Link(int link, const std::function<void(const Held_Link_Send& send)>& work) {
  LinkSlot* slot = Slot(link);
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  work([slot](std::span<const uint8_t> frame, const TSentValue& value) { return Send_Locked(*slot, frame, value); });
}

}  // namespace conc
