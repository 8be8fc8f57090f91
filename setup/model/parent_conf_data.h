#pragma once
// The base of every object that works on one configuration and must know
// which one (the device XML reader and writer, the device link classes).
// It holds the bound configuration, never owns it, and tells its
// descendants through Bound after every binding, so they can pass it on
// to the objects they own. GUI thread only.
//
// Only a configuration root (TGWSetupBaseData) can be bound; the compiler
// refuses anything else.

#include <memory>
#include <string>
#include <utility>

namespace setup {

class TGWSetupBaseData;

class TParentConfData {
 public:
  // Unbound (CreatePlain).
  TParentConfData() = default;
  virtual ~TParentConfData();

  // A descendant made whole and then bound to `setup_data` through
  // SetSetupData, so that its own Bound sees the binding; null leaves it
  // unbound and calls nothing.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(TGWSetupBaseData* setup_data, Args&&... args) {
    auto made = std::make_unique<T>(std::forward<Args>(args)...);
    if (setup_data != nullptr) made->SetSetupData(setup_data);
    return made;
  }
  TParentConfData(const TParentConfData&) = delete;
  TParentConfData& operator=(const TParentConfData&) = delete;

  // Stores the configuration (null unbinds) and calls Bound, once per call.
  void SetSetupData(TGWSetupBaseData* setup_data);

  // PortInterfaceMap of the bound configuration (setup_base_data.h); empty
  // when unbound.
  std::string GetPortInterfaceMap() const;

  // The bound configuration, not owned; null when unbound.
  TGWSetupBaseData* SetupData = nullptr;

 protected:
  // Called after every binding; nothing in the base.
  virtual void Bound() {}
};

}  // namespace setup
