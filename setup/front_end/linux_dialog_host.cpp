// The configurator window as the host of the Linux settings dialogs: they
// work on the window's configuration, keep the Conf page's panel in step,
// mark the configuration changed, repaint a port's row and ask through
// the window's prompts.

#include <stdexcept>

#include "setup/front_end/configurator_program.h"
#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/setup_data.h"

namespace setup {

TLinuxConf* TConfiguratorProgram::LinuxRoot() const {
  if (!SetupData) return nullptr;
  auto* link = dynamic_cast<TLinuxConfRootLink*>(SetupData->LinuxConf());
  return link != nullptr ? &link->Root() : nullptr;
}

TLinuxConf& TConfiguratorProgram::CurrentLinuxConf() {
  TLinuxConf* root = LinuxRoot();
  // Only a program started without the Linux configuration gets here; the
  // guarded call reports it instead of a dialog working on nothing.
  if (root == nullptr) throw std::runtime_error("This configuration has no Linux configuration");
  return *root;
}

bool TConfiguratorProgram::HasConfPanel() const {
  return ProductSettings && ProductSettings->HasFeatureInAnyVersion(TProductFeature::pfLinuxConfig) &&
         LinuxRoot() != nullptr;
}

TLinkDialogHost TConfiguratorProgram::LinkDialogHost() {
  TLinkDialogHost host;
  host.SetupData = SetupData.get();
  host.LinuxConf = LinuxRoot();
  host.Zones = &GlobalTimeZoneList();
  host.Prompts = prompts_;
  host.MarkConfigurationChanged = [this] { confChange(); };
  host.RefreshLinuxConf = [this] {
    if (HasConfPanel()) RefreshConfTree();
  };
  // The ports' addresses and interfaces feed the L2TP files: a port
  // dialog's OK writes them again, as it writes the firewall.
  host.GenerateL2TPFiles = [this] {
    if (TLinuxConf* root = LinuxRoot(); root != nullptr && root->L2TP) root->L2TP->GenerateFiles();
  };
  return host;
}

void TConfiguratorProgram::CommitConfEdits() { grids_->CommitLinuxConfEdits(); }

void TConfiguratorProgram::RefreshConfTree() { grids_->RefreshLinuxConf(); }

void TConfiguratorProgram::RepaintPortRow(int port_index) {
  grids_->RepaintGridRow(TConfiguratorGrids::TGrid::Ports, port_index + 1);
}

int TConfiguratorProgram::Ask(std::string_view caption, std::string_view text,
                              const std::vector<std::string>& buttons) {
  // The dialog's question runs a modal loop in which the autosave timer
  // still fires: the tick must see it.
  BeginModal();
  const int answer = prompts_->Ask_Choice(
      platform::TPrompt{std::string(text), std::string(caption), platform::TPromptIcon::Warning,
                        platform::TPromptButtons::Ok},
      buttons);
  EndModal();
  return answer;
}

TLinuxConfFrame* TConfiguratorProgram::LinuxConfFrame1() const { return grids_->LinuxConfFrame(); }

TLinuxConfFrame* CurrentLinuxConfFrame() { return CurrentMainForm().LinuxConfFrame1(); }

}  // namespace setup
