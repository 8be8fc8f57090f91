#pragma once
// OPC DA servers: the item browser of the object editor. An OPC DA server
// is a COM server, and this machine has no COM: the backend of this build
// fails to connect as a server that cannot be reached does, and tests use
// the fake.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace platform
