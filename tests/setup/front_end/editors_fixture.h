#pragma once
// The main window's program bound as the window the side editors reach,
// with the editors' instances freed after each test.

#include "front_end_fixture.h"
#include "setup/front_end/port_groups.h"

namespace setup {

class EditorsTest : public FrontEndTest {
 protected:
  ~EditorsTest() override {
    ReleasePortEditors();
    InstallMainFormMaker({});
  }
  // Opens the product and makes its program the main window.
  TGWSetupData& OpenBound(std::string_view product, bool with_link = false) {
    Open(product, {}, with_link);
    InstallMainFormMaker([this] { return program_.get(); });
    GetMainform_qb2();
    return *program_->SetupData;
  }
};

}  // namespace setup
