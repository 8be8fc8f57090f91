#pragma once
// The device XML: the configuration the gateway's data-flow service runs
// on, carried as setup.xml in the archive and as the last block of the
// binary image. This class holds the current document, writes its text
// and reads documents back (the reading half is device_xml_reader.cpp):
// the product a document names, the settings only the XML carries merged
// into a configuration just read from a CSV or an image, and the import of
// a stand-alone document.
//
// Numbers are written and read with an explicit point; no process-wide
// separator is switched, since the concentrator's threads share the
// process. Loading goes through the checked XML load: a document type
// declaration, text that is not UTF-8 and anything not well-formed are
// refused with the position; nothing throws out of this class.
//
// The configuration owns it through the model's TKovrimXMLConf_v1 base;
// InstallDeviceXmlConf makes every new configuration use it. GUI thread
// only.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "platform/xml_load.h"

#include "setup/formats/device_xml_binding.h"
#include "setup/model/setup_data_parts.h"

namespace setup {

class Device;
class Objekt;
class Port;

class TDeviceXmlConf : public TKovrimXMLConf_v1 {
 public:
  TDeviceXmlConf();
  ~TDeviceXmlConf() override;

  void NewDocument() override;
  // Adds the bound configuration to the current document. A formula whose
  // text refers to something that is no number ("@12@3") fails the build:
  // BuildError (in the base) names it, and the caller's save must not go
  // on. On the QBK models the built-in modem and I/O module are written as
  // ports and devices: the build puts them into the lists where they are
  // missing and takes out again what it put in. On the Lyv-A the Lyv
  // object list is rebuilt; every object's running number (oldId) is set.
  void BuildFromSetup() override;
  std::string GetXmlText() const override;
  std::string GetFormattedXmlText() const override;

  bool LoadXmlText(std::string_view text, std::string* error = nullptr) override;
  // The same, the document parsed in the text's own bytes (no copy of a
  // large text): the text is the document's from now on.
  bool LoadXmlTextInPlace(std::string text, std::string* error = nullptr);
  // Joins the lines and loads them in place.
  bool LoadXmlFromLines(const std::vector<std::string>& lines, std::string* error = nullptr) override;
  uint8_t ReadProductFromXml() override;
  void MergeIntoSetup() override;
  bool BuildSetupFromXml() override;

  // The `Setup` root of the current document.
  TXMLSetupType Document() const { return root_; }

  // The header's facts; the defaults come from the application settings
  // and the clock, tests replace them so documents compare byte for byte.
  std::string Version;
  std::string UserName;
  std::string ComputerNetName;
  std::function<std::time_t()> Now;

  // The alias addresses met while writing ports, in order of first use.
  std::vector<std::string> AliasAddresses;

 private:
  friend class TDeviceXmlBuild;
  void CreateEmptyDocument();
  void WriteHeader(TXMLDeviceType gateway);

  // Reading (device_xml_reader.cpp).
  void MergeDevice(Device& device, pugi::xml_node device_node);
  void ReadProtocolExtras(Port& port, Device* device, pugi::xml_node protocol);
  void ReadPortExtras(Port& port, pugi::xml_node port_node);
  void ReadObject(Objekt& object, pugi::xml_node object_node);
  void MergeFormulas();
  // A warning naming what the document holds that this version does not
  // know (a newer version's elements and attributes): passed over, so said.
  void SayUnknownNames(std::string_view reading) const;

  bool Adopt(platform::Xml_Load_Result loaded, std::string text, std::string* error);

  // The bytes a document read in place lives in; declared before the
  // document, so that it outlives it.
  std::string text_;
  std::unique_ptr<pugi::xml_document> document_;
  TXMLSetupType root_;
};

// "0.######" with a point: at most six decimals, no trailing zeros.
std::string FormatXmlDecimal(double value);

// Every configuration made from now on owns a TDeviceXmlConf.
void InstallDeviceXmlConf();

}  // namespace setup
