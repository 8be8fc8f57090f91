#pragma once
// The configuration the configurator window owns and every other part of
// the configurator works on: the configuration root with what ties it to
// files and to the device. It owns the three file formats and the device
// XML (setup_data_parts.h), the device's Linux configuration (made on
// first use), the PLCopen project text, and it carries:
//  - the model's default configuration, from which the templates come;
//  - the address preparation done before a save (IEC 61850 positions,
//    IEC 103 composed addresses, shared addresses of equal names);
//  - bulk edits of forbidden ports;
//  - the interface names a port may use (the firewall's list of listening
//    ports and the map of ports per interface are the root's);
//  - the copy of the network settings to and from the Linux configuration;
//  - the formula compiler (formula_compiler.h) bound to this configuration.
//
// Other pieces of the setup name `PlcProjectText` PlcProjectLines, and the
// formula objects' `CompiledCode`/`CompiledLength` RpnCode/RpnLength.
//
// GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setup/model/formula_compiler.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_data_parts.h"

namespace setup {

// A sorted list of names with their values whose Find is a case-sensitive
// binary search that finds the first of equal names.
class TFastStringList {
 public:
  struct Item {
    std::string Name;
    int32_t Value = 0;
  };
  // Whether `s` is present; `index` is its first position, or where it
  // would be inserted.
  bool Find(std::string_view s, int& index) const;
  // Inserted at its sorted place, after any equal names.
  void Add(std::string_view s, int32_t value);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  const Item& Get(int i) const { return items_[static_cast<size_t>(i)]; }

 private:
  std::vector<Item> items_;
};

class TGWSetupData : public TGWSetupBaseData {
 public:
  using DestroyNotifyHandler = std::function<void(TGWSetupData* sender)>;
  // Sender, kind, text, caption, the answer (starts at 0).
  using FileMessageHandler =
      std::function<void(TGWSetupData* sender, int kind, std::string_view text, std::string_view caption, int& answer)>;

  // The root, the parts bound to this configuration (the CSV format's
  // messages come to CsvFormatMessage, the archive's content kind is 1),
  // then InitTemplates and ResetConfiguration.
  explicit TGWSetupData(const TSetupDataParts& parts = InstalledSetupDataParts());
  // OnDestroyNotify first (a failing handler is logged and the
  // destruction goes on), then the parts.
  ~TGWSetupData() override;

  // The Linux configuration, made and reset on the first call; null when
  // the program installed no Linux configuration.
  TLinuxConfLink* LinuxConf();

  // The root's, then the CSV separators from the application's settings.
  void InitTemplates() override;
  // The root's, then the counter cleared again, a new XML document, no
  // PLC project and the Linux configuration reset.
  void ResetConfiguration() override;
  TModemChatFile* ModemChatFile() override;
  // The format reads into and writes from this configuration; its hooks
  // keep this root's QBK pair (file_format.h). The configuration binds its
  // own formats when it is made.
  void BindFormat(TFileFormat& format);

  // --- Messages of the file formats ---

  // OnFileMessage's answer; 0 without a handler.
  int DoFileMessage(int kind, std::string_view text, std::string_view caption);
  int CsvFormatMessage(int code, std::string_view text, std::string_view caption) {
    return DoFileMessage(code, text, caption);
  }
  void SetOnFileMessage(FileMessageHandler handler) { OnFileMessage = std::move(handler); }
  void SetOnDestroyNotify(DestroyNotifyHandler handler) { OnDestroyNotify = std::move(handler); }

  // --- Defaults and templates ---

  // The resource type of a model's default configuration ("DEFAULTS.CSV").
  static std::string_view DefaultCsvResourceType(uint8_t model_type);
  // The lines of the model's default configuration; none when the program
  // carries no such resource.
  void LoadDefaultCsv(std::vector<std::string>& lines) const;
  // The templates from the model's default configuration; the devices are
  // cleared, its ports, formulas and general settings stay.
  void LoadTemplatesFromDefaults();

  // --- Queries and bulk edits ---

  // Some object the device uses (devices, the built-in devices, formulas,
  // the QBK I/O module) has this upper address, as its GetObjAddrUp says.
  bool ObjAddrUpUsed(int32_t addr) const;
  // DevicesText names devices from 1 (limits 1..9999, "all"); each object
  // of the named devices gets the ports added, removed or set.
  void AddForbiddenPorts(std::string_view ports_text, std::string_view devices_text);
  void RemoveForbiddenPorts(std::string_view ports_text, std::string_view devices_text);
  void SetForbiddenPorts(std::string_view ports_text, std::string_view devices_text);
  // Every object the device may send: devices, formulas, the built-in
  // devices of the product's I/O kind, the QBK I/O module.
  void AddForbiddenPortsToAll(std::string_view ports_text);
  Port* FindPortByProtocol(uint8_t protocol) const;

  // "any", "ppp0" with the modem, the IPsec tunnels, every Linux interface.
  void GetInterfaceList(std::vector<std::string>& names);
  std::string GetInterfaceListText();
  // PortInterfaceMap of this configuration.
  std::string GetPortInterfaceMap() const;

  // Before the binary image is written and before a transfer.
  void PrepareObjectAddresses();
  // On IEC 62056-21 and IEC 61850 master ports: equal names share the
  // first one's lower address, every other object gets its position.
  void AssignAddressesByName();
  // The product identification a load brought: the CSV's, unless the XML
  // or then the archive brought a different model.
  const TProductConfSettings& LoadedProductSettings() const;
  void SyncLinuxConfFromGeneral();
  void LoadGeneralFromLinuxConf();

  // --- Formulas ---

  bool CompileFormula(std::string_view text, std::span<TCompiledEntry> code, int max_entries, std::string& msg,
                      int& len, int& err_pos) const;
  bool CompileFormulaText(std::string_view text, std::span<TCompiledEntry> code, int max_entries, std::string& msg,
                          int& len) const;
  // Into the object's code: FormulaValid, CompiledLength, byte 0 of each
  // entry the object's Number.
  bool CompileFormulaObject(ObjektFrm& formula, std::string& msg) const;
  bool FormulaIsValid(ObjektFrm& formula) const;
  // The code of "0"; the text stays.
  bool ClearFormulaCode(ObjektFrm& formula, std::string& msg) const;
  // CompileFormulaObject with OnFormulaCheck told "OK" or "Error".
  bool CheckFormula(ObjektFrm& formula);

  // --- Fields ---

  std::unique_ptr<TLinuxConfLink> LinuxConfObj;
  DestroyNotifyHandler OnDestroyNotify;
  FileMessageHandler OnFileMessage;
  std::unique_ptr<TKovrimXMLConf_v1> XmlConf;
  std::vector<std::string> PlcProjectText;
  std::unique_ptr<TCSVFileFormat> CsvFormat;
  std::unique_ptr<TBINFileFormat> BinFormat;
  std::unique_ptr<TTarXzFileFormat> TarXzFormat;

 private:
  bool CompileFormulaTextInto(std::string_view text, ObjektFrm& formula, std::string& msg) const;
  template <class Edit>
  void EditDeviceObjects(std::string_view devices_text, Edit edit);
  bool DeviceOrFormulaUsesAddress(int32_t addr) const;

  std::function<std::unique_ptr<TLinuxConfLink>(TGWSetupData&)> make_linux_conf_;
};

}  // namespace setup
