#include "platform/opc_da.h"

namespace platform {

namespace {

class Com_Less_Opc_Item_Browser final : public Opc_Item_Browser {
 public:
  void Set_Server_Name(std::string_view name) override { server_ = name; }
  bool Activate(std::string* error) override {
    if (error) *error = "OPC DA server " + server_ + ": OPC DA needs COM, which this system does not have";
    return false;
  }
  bool Browse(std::optional<std::vector<std::string>>&, std::string* error) override {
    if (error) *error = "not connected";
    return false;
  }
  void Deactivate() override {}

 private:
  std::string server_;
};

class Com_Less_Opc_Da_Client final : public Opc_Da_Client {
 public:
  bool Connect(const std::string&, const std::string&, std::string* error) override {
    if (error) *error = std::string(Opc_Da_Unavailable);
    return false;
  }
  void Add_Group(const std::string&, int32_t) override {}
  void Add_Item(const std::string&, const std::string&, float, uint64_t) override {}
  bool Write(const std::string&, const std::string&, double, uint32_t&, std::string* error) override {
    if (error) *error = std::string(Opc_Da_Unavailable);
    return false;
  }
  std::vector<Opc_Notification> Pump() override { return {}; }
  void Disconnect() override {}
};

}  // namespace

std::unique_ptr<Opc_Da_Client> Make_Opc_Da_Client() { return std::make_unique<Com_Less_Opc_Da_Client>(); }

std::unique_ptr<Opc_Item_Browser> Make_Opc_Item_Browser() { return std::make_unique<Com_Less_Opc_Item_Browser>(); }

}  // namespace platform
