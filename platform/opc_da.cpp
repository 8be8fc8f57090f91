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

}  // namespace

std::unique_ptr<Opc_Item_Browser> Make_Opc_Item_Browser() { return std::make_unique<Com_Less_Opc_Item_Browser>(); }

}  // namespace platform
