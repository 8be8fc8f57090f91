#pragma once
// OPC DA servers: the item browser of the object editor and the data
// access client of the OPC acquisition thread. An OPC DA server is a COM
// server, and this machine has no COM: the backends of this build fail to
// connect as a server that cannot be reached does, and tests use the fakes.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/clock.h"

namespace platform {

class Opc_Item_Browser {
 public:
  virtual ~Opc_Item_Browser() = default;
  // The server to browse, by its registered name ("Vendor.Server.1").
  virtual void Set_Server_Name(std::string_view name) = 0;
  // Connects to the server; false, with the reason in `error`, when it
  // cannot be reached.
  virtual bool Activate(std::string* error) = 0;
  // The modal item selection ("Select OPC Item") on the active server: the
  // item ids chosen, none when the person cancelled; false, with the reason
  // in `error`, when browsing failed.
  virtual bool Browse(std::optional<std::vector<std::string>>& chosen, std::string* error) = 0;
  virtual void Deactivate() = 0;
};

// This machine's browser: it never connects.
std::unique_ptr<Opc_Item_Browser> Make_Opc_Item_Browser();

// Plays a server: connects unless told not to, and answers the browse with
// the items given (none: cancelled).
class Fake_Opc_Item_Browser final : public Opc_Item_Browser {
 public:
  void Set_Server_Name(std::string_view name) override { server = name; }
  bool Activate(std::string* error) override {
    activations.push_back(server);
    active = connects;
    if (!connects && error) *error = "server not reachable";
    return connects;
  }
  bool Browse(std::optional<std::vector<std::string>>& chosen, std::string* error) override {
    if (!active || browse_fails) {
      if (error) *error = "browse failed";
      return false;
    }
    chosen = items;
    return true;
  }
  void Deactivate() override {
    active = false;
    ++deactivations;
  }

  bool connects = true;
  bool browse_fails = false;
  std::optional<std::vector<std::string>> items;
  std::string server;
  std::vector<std::string> activations;
  bool active = false;
  int deactivations = 0;
};

// ------------------------------------------------ data access client

// An item value as the server's variant carries it; Opc_Other_Value for
// any variant type the client does not convert.
struct Opc_Other_Value {
  friend bool operator==(const Opc_Other_Value&, const Opc_Other_Value&) = default;
};
using Opc_Value = std::variant<Opc_Other_Value, bool, int16_t, int32_t, float, double>;

struct Opc_Item_Change {
  uint64_t Cookie = 0;   // what the item was added with
  Opc_Value Value;
  uint16_t Quality = 0;  // OPC quality word (0xC0: good)
  TSystemTime Time;      // the server's time stamp, local time
};

// One notification of the server, delivered by Pump().
struct Opc_Notification {
  enum class Kind : uint8_t { Connect, Disconnect, Notice, Data_Change, Write_Complete, Write_Error };
  Kind What = Kind::Connect;
  std::string Group;                   // data change, write complete and error
  std::vector<Opc_Item_Change> Items;  // data change
  uint32_t Write_Id = 0;               // write complete and error
  std::string Text;                    // notice, write error
};

class Opc_Da_Client {
 public:
  virtual ~Opc_Da_Client() = default;
  // Connects to the server `server` ("Vendor.Server.1") on `computer`
  // (empty: this one). False, with the reason in `error`, when it cannot
  // be reached.
  virtual bool Connect(const std::string& server, const std::string& computer, std::string* error) = 0;
  // A group of items the server refreshes every `rate_ms`.
  virtual void Add_Group(const std::string& name, int32_t rate_ms) = 0;
  // An item of a group; its changes come back with `cookie`. Dead band in
  // percent of the item's range.
  virtual void Add_Item(const std::string& group, const std::string& item_id, float dead_band_percent,
                        uint64_t cookie) = 0;
  // Starts an asynchronous write; its outcome comes back as Write_Complete
  // or Write_Error with the id returned. False, with the reason in `error`,
  // when the write could not be started (no notification follows).
  virtual bool Write(const std::string& group, const std::string& item_id, double value, uint32_t& write_id,
                     std::string* error) = 0;
  // Hands over every pending notification, in order, on the calling thread.
  virtual std::vector<Opc_Notification> Pump() = 0;
  virtual void Disconnect() = 0;
};

// The reason every connect of this build fails with.
inline constexpr std::string_view Opc_Da_Unavailable = "OPC DA needs Windows COM/DCOM; not available in this build";

// This machine's client: it never connects.
std::unique_ptr<Opc_Da_Client> Make_Opc_Da_Client();

// Plays a server: connects unless told not to (queueing the connect
// notification), records groups, items and writes, and hands out what the
// test queued. Writes are numbered from 1; `write_fails` makes Write refuse.
class Fake_Opc_Da_Client final : public Opc_Da_Client {
 public:
  struct Item {
    std::string Group, Id;
    float Dead_Band = 0;
    uint64_t Cookie = 0;
  };
  struct Written {
    std::string Group, Id;
    double Value = 0;
    uint32_t Id_Of_Write = 0;
  };

  bool Connect(const std::string& server_name, const std::string& computer_name, std::string* error) override {
    server = server_name;
    computer = computer_name;
    if (!connects) {
      if (error) *error = "server not reachable";
      return false;
    }
    pending.push_back({Opc_Notification::Kind::Connect, {}, {}, 0, {}});
    return true;
  }
  void Add_Group(const std::string& name, int32_t rate_ms) override { groups.emplace_back(name, rate_ms); }
  void Add_Item(const std::string& group, const std::string& item_id, float dead_band, uint64_t cookie) override {
    items.push_back({group, item_id, dead_band, cookie});
  }
  bool Write(const std::string& group, const std::string& item_id, double value, uint32_t& write_id,
             std::string* error) override {
    if (write_fails) {
      if (error) *error = "write refused";
      return false;
    }
    write_id = ++last_write_id;
    writes.push_back({group, item_id, value, write_id});
    return true;
  }
  std::vector<Opc_Notification> Pump() override {
    std::vector<Opc_Notification> out(pending.begin(), pending.end());
    pending.clear();
    return out;
  }
  void Disconnect() override { ++disconnects; }

  // The cookie an item was added with; 0 when there is none.
  uint64_t Cookie_Of(std::string_view id) const {
    for (const Item& i : items)
      if (i.Id == id) return i.Cookie;
    return 0;
  }

  bool connects = true;
  bool write_fails = false;
  std::string server, computer;
  std::vector<std::pair<std::string, int32_t>> groups;
  std::vector<Item> items;
  std::vector<Written> writes;
  std::deque<Opc_Notification> pending;
  uint32_t last_write_id = 0;
  int disconnects = 0;
};

}  // namespace platform
