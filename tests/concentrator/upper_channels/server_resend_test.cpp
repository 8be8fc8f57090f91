// What a connection of the upper-server link owes its server when it ends:
// the value frames its TCP had not acknowledged go again after the
// reconnect, a binary input's changes oldest first, and the changes that
// newer ones have pushed out of the object's ring are counted as lost. The
// connection is a fake whose kernel holds the last bytes written
// unacknowledged, as SIOCOUTQ reports them.

#include "concentrator/upper_channels/server_resend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "concentrator/image/image_fixture.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_store.h"
#include "concentrator/server_link/server_link.h"

namespace conc {
namespace {

// A connection that takes every frame; of what it took, the kernel still
// holds the last `Held` bytes unacknowledged.
class Held_Output_Link final : public ServerLink {
 public:
  bool Connected() const override { return connected; }
  TLinkSendResult Send(std::span<const uint8_t> bytes) override {
    wire.emplace_back(bytes.begin(), bytes.end());
    written += bytes.size();
    return {static_cast<int32_t>(bytes.size()), false};
  }
  void Drop() override { connected = false; }
  std::optional<uint64_t> Acknowledged_Output() const override { return written - std::min(Held, written); }

  bool connected = true;
  uint64_t written = 0;
  uint64_t Held = 0;
  std::vector<std::vector<uint8_t>> wire;
};

// The value a binary input's frame carries.
int Frame_Value(const std::vector<uint8_t>& f) { return static_cast<int16_t>(f[9] | f[10] << 8); }

struct OwedCase {
  const char* name;
  int changes;         // stored and sent, values 1, 0, 1, ...
  int unacknowledged;  // of them, the last this many the kernel still holds
  int changes_while_down;  // stored after the connection ended
  uint32_t again;
  uint32_t lost;             // said when the connection ended
  uint32_t given_up_later;   // by the ring while the link was down
  size_t resent;             // the newest this many values go again
};

void PrintTo(const OwedCase& c, std::ostream* os) { *os << c.name; }

class OwedValues : public ImageTest, public ::testing::WithParamInterface<OwedCase> {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    Concentrator_Number = 7;
    Is_Active = 1;
    Server_Resend_Pending = 0;
  }
  static void Store_Change(int32_t n, int value) {
    Decoded_Value v;
    v.Object = n;
    v.Element = Element_Kind::Iec_Point;
    v.Value = value;
    v.Cause = 3;
    v.Type = 1;
    Image_Value_Store().Store(v);
  }
};

TEST_P(OwedValues, GoAgainOldestFirstOrAreCountedLost) {
  const OwedCase& c = GetParam();
  const int32_t n = Add_Object(Object(40, TObjectType::BI, TRoutingCode::Iec_To_Svx));
  auto first = std::make_shared<Held_Output_Link>();
  // Nothing is acknowledged while the values go; then all but the last
  // bytes.
  first->Held = UINT64_MAX;
  Install_Server_Link(Server_Link_1, first);
  std::vector<int> stored;
  for (int i = 0; i < c.changes; ++i) {
    stored.push_back((i + 1) % 2);
    Store_Change(n, stored.back());
  }
  ASSERT_EQ(first->wire.size(), static_cast<size_t>(c.changes));
  // A keep-alive after the values: acknowledged or not, it owes nothing.
  ASSERT_TRUE(Send_To_Server_Socket(Server_Link_1, std::vector<uint8_t>{0x00, 0x02, 0x00, 'z', 0x07, 0xFF}));
  first->Held = 6 + 22 * static_cast<uint64_t>(c.unacknowledged);

  const TUnacknowledged_Values owed = Change_Server_Connection(Server_Link_1, [&] { first->connected = false; });
  const TOwed_Again r = Owe_Unacknowledged_Values(Server_Link_1, owed);
  EXPECT_EQ(r.Again, c.again);
  EXPECT_EQ(r.Lost, c.lost);
  for (int i = 0; i < c.changes_while_down; ++i) {
    stored.push_back((c.changes + i + 1) % 2);
    Store_Change(n, stored.back());
  }
  EXPECT_EQ(Take_Server_Link_Events_Lost(Server_Link_1), c.given_up_later);

  // The reconnect: what is owed goes on the new connection.
  auto second = std::make_shared<Held_Output_Link>();
  Install_Server_Link(Server_Link_1, second);
  send_the_meantime_www_messages();
  std::vector<int> resent;
  for (const auto& f : second->wire) resent.push_back(Frame_Value(f));
  const std::vector<int> expected(stored.end() - static_cast<std::ptrdiff_t>(c.resent), stored.end());
  EXPECT_EQ(resent, expected);
  EXPECT_EQ(Object_At(n).Unsent_Link_1, 0);
  EXPECT_EQ(Object_At(n).Upper_Slot[Max_Upper_Channels + 1], Object_At(n).Slot);
}

INSTANTIATE_TEST_SUITE_P(Table, OwedValues,
                         ::testing::Values(OwedCase{"all_acknowledged", 5, 0, 0, 0, 0, 0, 0},
                                           OwedCase{"part_acknowledged", 5, 2, 0, 2, 0, 0, 2},
                                           OwedCase{"nothing_acknowledged", 5, 5, 0, 5, 0, 0, 5},
                                           OwedCase{"ring_holds_nineteen_behind_the_newest", 19, 19, 0, 19, 0, 0, 19},
                                           OwedCase{"ring_overrun_counts_the_lost", 25, 25, 0, 19, 6, 0, 19},
                                           OwedCase{"changes_while_down_join_the_owed", 5, 3, 4, 3, 0, 0, 7},
                                           OwedCase{"ring_overrun_while_down_counts_the_lost", 5, 5, 18, 5, 0, 4, 19}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
