#pragma once
// The parts the configurator's configuration (TGWSetupData) owns but that
// are built elsewhere: the three file formats (setup CSV, binary image,
// tar.xz archive), the device XML and the device's Linux configuration.
// The data model knows them only through these classes, which hold what
// the owner sets on them; the program installs factories of the real
// classes (InstallSetupDataParts) before it makes a configuration, so that
// the model depends on none of the format or Linux libraries.
//
// Without an installed factory a format is its base class here: it keeps
// its settings and its product identification and reads or builds
// nothing, and says so in the setup log when asked to. Without a Linux
// factory the configuration has no Linux configuration, and what needs
// one is left out with a log line.
//
// GUI thread only, like the configuration.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setup/model/file_format.h"
#include "setup/model/parent_conf_data.h"
#include "setup/model/product_settings.h"

namespace setup {

class TGWSetupData;
class TModemChatFile;

// (code, text, caption) → the user's answer, 0 when nobody answered.
using TFormatMessageHandler = std::function<int(int code, std::string_view text, std::string_view caption)>;

// The setup CSV.
class TCSVFileFormat : public TFileFormat {
 public:
  TCSVFileFormat() { Extension = "csv"; }
  // Resets the configuration (its virtual ResetConfiguration) and reads
  // every section of the text into it; false when nothing could be read.
  // The base resets, logs that this program has no CSV reader and answers
  // false.
  virtual bool LoadFromLines(const std::vector<std::string>& lines);

  char ListSeparator = ',';
  char DecimalSeparator = '.';
  // Questions and messages to the user.
  TFormatMessageHandler OnMessage;
};

// The binary device image (gwSetup.bin). The base reads and builds
// nothing, says so in the setup log and answers false; the program
// installs the real format (setup/formats' InstallSetupBinFormat).
class TBINFileFormat : public TFileFormat {
 public:
  // (format, text, answer, caption): the main window's question handler;
  // the answer starts at 0.
  using TAskHandler =
      std::function<void(TBINFileFormat& sender, std::string_view text, int& answer, std::string_view caption)>;

  // The work file's name in the work folder; the device link keeps the
  // image it sends and receives under the same name.
  static constexpr const char* WorkFileBaseName = "gwSetup.bin";
  // WorkFileName is the work folder's WorkFileBaseName.
  TBINFileFormat();

  // An image (a file's or a device's words) into the configuration, which
  // the caller has reset.
  virtual bool LoadFromImage(std::span<const uint16_t> words);
  // The image of the configuration into `words`: with the device
  // information words or not, for the setup version given.
  virtual bool BuildImage(std::vector<uint16_t>& words, bool with_device_info, int setup_version);
  // Only the device XML of an image, to identify what it holds; the
  // configuration is not changed.
  virtual bool LoadSetupXmlOnly(std::span<const uint16_t> words);
  // The file is checked whole before the configuration is reset and read.
  virtual bool LoadFromFile(const std::string& file_name);
  // Written beside and renamed; a setup version of 1 or less writes 3.
  virtual bool SaveToFile(const std::string& file_name, int setup_version, bool with_device_info);
  // SaveToFile(WorkFileName, 3, true) into the work folder, made first.
  virtual bool SaveWorkFile();
  virtual bool LoadSetupXmlFromFile(const std::string& file_name);

  // The handler's answer; 0 without one. Every message of the format
  // goes through here.
  int Ask(std::string_view text, std::string_view caption);
  void SetOnAsk(TAskHandler handler) { OnAsk = std::move(handler); }

  TAskHandler OnAsk;
  // Formulas that do not compile are written as "0" instead of stopping
  // the write (set by the caller around a save to a file).
  bool KeepFormulaErrors = false;
  std::string WorkFileName;
};

// The tar.xz archive of a configuration. The base packs and unpacks
// nothing, says so in the setup log and answers failure; the program
// installs the real format (setup/formats' InstallSetupArchiveFormat).
class TTarXzFileFormat : public TFileFormat {
 public:
  // The work file's name in the work folder; the device link keeps the
  // archive it sends and receives under the same name.
  static constexpr const char* WorkFileBaseName = "setup.tar.xz";
  // WorkFileName is the work folder's WorkFileBaseName.
  TTarXzFileFormat();
  // 1 or 2; any other kind is refused and changes nothing.
  bool SetContentKind(int kind);
  int GetContentKind() const { return ContentKind; }

  // The configuration as a tree in the save folder, packed into the
  // archive (written beside and renamed). 0 on success, -1 when the tree
  // was not written, else the archiver's code (2 archive error, 8 memory).
  virtual int SaveToFile(const std::string& archive);
  // The archive unpacked into the open folder and loaded; 0, -1 or the
  // archiver's code as above.
  virtual int LoadFromFile(const std::string& archive);
  // Only the model of the archive into ProductSettings.
  virtual void DetectProduct(const std::string& archive);
  // SaveToFile(WorkFileName) into the work folder, made first.
  virtual int SaveWorkFile();
  virtual bool SaveToTree();
  virtual bool LoadFromTree();

  std::string WorkFileName;

 protected:
  int ContentKind = 1;
};

// The device XML, bound to the configuration it describes. The base holds
// no document: it loads and builds nothing and says so in the setup log.
class TKovrimXMLConf_v1 : public TParentConfData {
 public:
  // Replaces the document by a new empty one. Nothing in the base, which
  // holds no document.
  virtual void NewDocument() {}
  // Writes the whole bound configuration into the document. The base logs
  // that this program builds no device XML.
  virtual void BuildFromSetup();
  // Why the last build failed (a formula whose reference is no number,
  // "Formula 3: ..."); empty when it did not. A save that prepared the
  // configuration (PrepareObjectAddresses) must not go on when it is set.
  std::string BuildError;

  // The document as UTF-8 without indentation: what the archive and the
  // binary image carry. Empty in the base.
  virtual std::string GetXmlText() const { return {}; }
  // The same, one element per line, for reading by eye.
  virtual std::string GetFormattedXmlText() const { return {}; }

  // Parses `text` into a new current document. False, with the reason
  // ("line L, column C: ...") in `error` when given, for a text that is no
  // well-formed device XML; the current document is then empty.
  virtual bool LoadXmlText(std::string_view text, std::string* error = nullptr);
  // Clears ProductSettings' code, loads the lines (joined by line feeds)
  // and reads the product from them (ReadProductFromXml).
  virtual bool LoadXmlLines(const std::vector<std::string>& lines, std::string* error = nullptr);
  // Loads the lines without reading the product.
  virtual bool LoadXmlFromLines(const std::vector<std::string>& lines, std::string* error = nullptr);
  // The model code of the loaded document's header into ProductSettings;
  // 7 (none), changing nothing, when the header names no product.
  virtual uint8_t ReadProductFromXml() { return 7; }
  // Takes the settings only the XML carries (comments, report controls,
  // web server and SMS settings, filter limits of formulas, ...) from the
  // loaded document into the bound configuration, just read from a CSV
  // or an image. Missing elements leave the configuration's values.
  virtual void MergeIntoSetup() {}
  // Appends the loaded document's ports, master devices and their objects
  // to the bound configuration (the XML import); false when the base or
  // when nothing could be read.
  virtual bool BuildSetupFromXml();

  // The product identification of the last XML read.
  TProductConfSettings ProductSettings;
};

// The device's Linux settings, as the configuration uses them: the link to
// the Linux configuration root (setup/linux_config's TLinuxConf), which the
// program installs, since the model does not depend on it. The Linux
// configuration's own names: the eth0 members are those of the first item
// of its Ethernet list (address, prefix length, ParseAddressCommand, the
// VLAN/alias list's SetItem); the gateway is the network part's default
// gateway; the sync servers are the NTP part's list and its in-use flag.
class TLinuxConfLink {
 public:
  virtual ~TLinuxConfLink() = default;

  // The defaults of the product family.
  virtual void Reset() = 0;
  // hostname, hosts, interface scripts, DNS/DHCP files from the network part.
  virtual void GenerateNetworkFiles() = 0;
  // ntp.conf, the ntpd defaults and hosts from the NTP part.
  virtual void GenerateNtpFiles() = 0;
  // The NTP part again from ntp.conf.
  virtual void ReadNtp() = 0;
  // Appends every configured interface name.
  virtual void ListAllInterfaces(std::vector<std::string>& names) = 0;
  // Appends "ipsec%d:%s" of every enabled IPsec tunnel.
  virtual void ListTunnelInterfaces(std::vector<std::string>& names) = 0;

  virtual std::string GetEth0Address() const = 0;
  virtual void SetEth0Address(std::string_view address) = 0;
  virtual int GetEth0PrefixLength() const = 0;
  virtual void SetEth0PrefixLength(int bits) = 0;
  // Reads the address and prefix after the word "local" of an ip address
  // command line into eth0.
  virtual void ParseEth0AddressCommand(std::string_view line) = 0;
  // The eth0 alias with this id, made when missing, takes the address.
  virtual void SetEth0Alias(int id, std::string_view address, int prefix_length) = 0;

  virtual std::string GetDefaultGateway() const = 0;
  virtual void SetDefaultGateway(std::string_view address) = 0;

  // Empties the sync-server list and marks it not in use.
  virtual void ClearNtpSyncServers() = 0;

  // The modem chat file, made on first use.
  virtual TModemChatFile& ModemChatFile() = 0;
};

struct TSetupDataParts {
  std::function<std::unique_ptr<TCSVFileFormat>()> MakeCsvFormat;
  std::function<std::unique_ptr<TBINFileFormat>()> MakeBinFormat;
  std::function<std::unique_ptr<TTarXzFileFormat>()> MakeTarXzFormat;
  std::function<std::unique_ptr<TKovrimXMLConf_v1>()> MakeXmlConf;
  // Made with its owner; the owner resets it.
  std::function<std::unique_ptr<TLinuxConfLink>(TGWSetupData& owner)> MakeLinuxConf;
};

// The factories every configuration made from now on uses.
void InstallSetupDataParts(TSetupDataParts parts);
const TSetupDataParts& InstalledSetupDataParts();

}  // namespace setup
