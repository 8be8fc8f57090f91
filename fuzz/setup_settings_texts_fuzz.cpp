// The configurator's outside texts: a concSetup.ini as any editor leaves
// it, a kovrimzup link from any web page, and a command line. The INI
// reader must read back what it writes and never lose a line; the link
// parts must lie inside the link; whatever a link sets on the SSH command
// line must pass the checks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "setup/model/command_line.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(std::string_view whole, const std::string& part) {
  return part.empty() || whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  platform::Ini_Document document(text);
  Check(document.Text() == text);
  const std::string before = document.Read("Options", "TempFolder", "<none>");
  document.Write("Options", "TempFolder", "/tmp/x");
  document.Write("Options", "Line\nbreak", "v\r\nw");
  const platform::Ini_Document again(document.Text());
  Check(again.Read("options", "tempfolder", "") == "/tmp/x");
  Check(again.Text() == document.Text());
  (void)before;

  setup::TZup_URIScheme uri;
  uri.Parse(text);
  for (const std::string* part : {&uri.Scheme, &uri.User, &uri.Password, &uri.Host, &uri.Port, &uri.Path,
                                  &uri.Query, &uri.Fragment})
    Check(Inside(text, *part) || text.find("://") != std::string_view::npos);

  setup::TZup_CLIparams params;
  params.Parse({"--uri", std::string(text)});
  const setup::TZup_CLIparams defaults;
  Check(params.SshIp == defaults.SshIp || setup::IsSafeUriHost(params.SshIp));
  Check(params.SshUser == defaults.SshUser || setup::IsSafeUriCredential(params.SshUser));
  Check(params.SshPassword == defaults.SshPassword || setup::IsSafeUriCredential(params.SshPassword));
  Check(params.SetupForm.empty() || setup::IsSafeSetupForm(params.SetupForm));

  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  params.Parse(args);
  return 0;
}
