#include "setup/formats/device_xml_writer.h"

#include <sstream>

#include "platform/system_info.h"
#include "setup/model/app_settings.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string NonEmpty(const std::string& preferred, const std::string& fallback) {
  return preferred.empty() ? fallback : preferred;
}

}  // namespace

TDeviceXmlConf::TDeviceXmlConf()
    : Version(NonEmpty(AppSettings().ExeVersion, platform::Program_Version())),
      UserName(NonEmpty(AppSettings().UserName, platform::User_Name())),
      ComputerNetName(NonEmpty(AppSettings().ComputerName, platform::Computer_Name())),
      Now([] { return std::time(nullptr); }) {
  CreateEmptyDocument();
}

TDeviceXmlConf::~TDeviceXmlConf() = default;

void TDeviceXmlConf::NewDocument() { CreateEmptyDocument(); }

void TDeviceXmlConf::CreateEmptyDocument() {
  document_ = std::make_unique<pugi::xml_document>();
  root_ = NewSetup(*document_);
  root_.SetDevice("Gateway");
  const TXMLDeviceType gateway = root_.Add();
  gateway.SetId("Gateway");
  WriteHeader(gateway);
}

void TDeviceXmlConf::WriteHeader(TXMLDeviceType gateway) {
  const std::time_t now = Now();
  std::tm local{};
  localtime_r(&now, &local);
  const std::string product = SetupData != nullptr ? SetupData->ProductSettings().GetCodeText() : std::string();
  pugi::xml_node zup = gateway.Node().append_child("Zup");
  auto add = [&zup](const char* name, const std::string& text) {
    zup.append_child(name).text().set(text.c_str());
  };
  add("Version", Version);
  add("SetupDevice", product);
  add("Date", TwoDigits(local.tm_mday) + "." + TwoDigits(local.tm_mon + 1) + "." +
                  std::to_string(local.tm_year + 1900));
  add("Time", TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec));
  add("UserName", UserName);
  add("ComputerNetName", ComputerNetName);
}

std::string TDeviceXmlConf::GetXmlText() const {
  std::ostringstream out;
  document_->save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

std::string TDeviceXmlConf::GetFormattedXmlText() const {
  std::ostringstream out;
  document_->save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

void InstallDeviceXmlConf() {
  TSetupDataParts parts = InstalledSetupDataParts();
  parts.MakeXmlConf = [] { return std::make_unique<TDeviceXmlConf>(); };
  InstallSetupDataParts(std::move(parts));
}

}  // namespace setup
