#pragma once
// One communication port of a device configuration: a serial line or a
// TCP/IP channel with the protocol that runs on it (a master towards field
// devices, a slave towards a control centre, or a service: web server,
// GPRS modem, transparent connection, SMS, event generator), its serial
// and IEC link settings, its TCP/IP record, its time handling, the chat
// script of a dial-up port and the options of a web server port.
//
// The configuration keeps up to 256 ports in order; devices name their port
// by its position. The port grid, the port dialogs and the setup file
// formats read and write the fields directly; the setters below are the
// ones that do more than store.
//
// A new port has the defaults of SetDefaults. A copy (CreateCopy) starts
// from zeroed fields and takes the source's through CopyFrom, so what
// CopyFrom leaves out (the port kind and the number) is 0 in a copy, never
// a default.
//
// Every port holds one registration of its comment in PortCommentNames
// from its making to its end, so that a name two ports carry shows as a
// duplicate.
//
// Other pieces of the setup name some fields differently: `StopB` is
// StopBits, `DataB` is DataBits, `CommunicationMode` is CommMode,
// `PortLinkAddr` is LinkAddr, `IECportASDUaddr` is AsduAddr, `PollDel` is
// PollDelay, `IECobjADDRlen` is ObjAddrLen, `ASDUaddrLen` is AsduAddrLen,
// `Route` is AllowRouting, `SupEch` is SuppressEcho, `TimeSettings` is
// TimeType, `QueryTO` is QueryTimeout, `TOcnt` is TOCount, `DisTO` is
// DisableTO, `EnableSSL` is Ssl, `SmsData` is Sms; `SetCommunicationMode`
// is SetCommMode and `SetTimeSettings` is SetTimeType.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "setup/model/tcp_ip_conf.h"

namespace setup {

class TGWSetupCData;
struct TUniqueString;
struct XmlFileFilter;

// The SMS settings of an SMS port.
struct ProtoSMSData {
  std::string PhoneNumber;
  int32_t MaxSMSCount = 0;  // a day; 50 in a new port
  uint8_t AllowReboot = 0;
  uint8_t AllowCommands = 0;
};

inline constexpr uint8_t PortKindNormal = 0;
inline constexpr uint8_t PortKindRequired = 1;
inline constexpr uint8_t PortKindTemporary = 2;

class Port {
 public:
  // The defaults (SetDefaults).
  Port();
  // Every field zero or empty: the start of a copy.
  struct Zeroed {};
  explicit Port(Zeroed);
  virtual ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // A port of class T (Port or the built-in SpecialPrt) made from zeroed
  // fields and CopyFrom(source); never the defaults.
  template <typename T = Port>
  static std::unique_ptr<T> CreateCopy(const Port& source) {
    auto port = std::make_unique<T>(Zeroed{});
    port->CopyFrom(source);
    return port;
  }

  // Every field to its default: TimeType 4, LinkAddrLen 1, WebServerPort
  // 80, ConnectionCheckPeriod 20, TimeZone "localtime", Spare2 1,
  // InterfaceName "eth0", the web server's ForbidOutputs, EnableLogging,
  // EnableSyslog, EnableEvents, EnableGenInfo, EnableConfig and
  // GenKeyAndCert 1, WebSocketPort 90, MaxSMSCount 50, CotLength 1; every
  // other field 0 or empty, no owner and no SCL source.
  void SetDefaults();
  // Every field but PortKind and Number: the comment through SetComment,
  // the chat script through the source's GetChatFile and SetChatFile, the
  // sub-version and the time synchronisation through their setters, the
  // cause-of-transmission length as the source uses it (GetCotLength), and
  // the owner last.
  void CopyFrom(const Port& source);

  uint8_t GetProtocol() const { return Protocol; }
  void SetProtocol(uint8_t protocol) { Protocol = protocol; }
  void SetCommMode(uint8_t mode) { CommMode = mode; }
  void SetCotLength(uint8_t length) { CotLength = length; }
  // The length the port uses: CotLength on an IEC port (protocol 0 or 1)
  // with sub-version "101 ub" or "101 b", else 1.
  uint8_t GetCotLength() const;
  // A decimal text; a text that is no number stores 0.
  void SetGprsIdText(std::string_view text);
  // GprsId in six digits with leading zeros ("000042"); "000000" for an id
  // that six digits do not hold.
  std::string GetGprsIdText() const;
  void SetTcpIp(const TTcpIpConf& record) { TcpIp = record; }
  // Bit 0 of the value.
  void SetAllowTimeSync(uint8_t value) { AllowTimeSync = value & 1; }
  // Any sub-version but "101 ub" talks with one-byte link addresses.
  void SetUpProtocolSubVersion(uint16_t version);

  bool IsRequiredPort() const { return PortKind == PortKindRequired; }
  // False makes a required port normal and leaves any other kind.
  void SetRequiredPort(bool required);
  bool IsTemporaryPort() const { return PortKind == PortKindTemporary; }
  // False makes a temporary port normal and leaves any other kind.
  void SetTemporaryPort(bool temporary);

  // Moves the comment's registration in PortCommentNames to the new text.
  void SetComment(std::string_view text);
  const std::string& GetComment() const { return Comment; }

  // The chat script. On a QBK model the device's Linux configuration holds
  // the modem's chat file, and a port of that configuration reads and
  // writes it there; while the configuration has none, and on every other
  // model, the port's own text.
  std::string GetChatFile() const;
  void SetChatFile(std::string_view text);

  // Stores the time-tag kind and gives it to every object of every device
  // on this port (bits 5-7 of the upper sub-type).
  void SetTimeType(uint8_t type);

  TTcpIpConf TcpIp;
  uint8_t PortKind = 0;  // PortKindNormal, PortKindRequired, PortKindTemporary
  uint8_t TimeType = 0;  // 0..7, TimeTagNames
  uint8_t CommMode = 0;  // 0..5, CommModeNames
  TGWSetupCData* Owner = nullptr;  // the configuration whose lists hold the port
  uint8_t IsUpper = 0;   // 1 for an even (upper-side) protocol code
  uint8_t Baud = 0;      // 1..15, BaudRateNames
  uint8_t Parity = 0;    // 0 none, 1 odd, 2 even
  uint8_t StopBits = 0;  // index into StopBitNames
  uint8_t ObjAddrLen = 0;
  uint8_t Protocol = 0;   // 0..26, PortProtocolNames
  uint8_t Spare1 = 0;     // copied with the port, nothing more
  uint8_t TOCount = 0;    // failed queries before a controller is disabled
  uint8_t DisableTO = 0;  // retry query / test interval, seconds
  uint8_t AsduAddrLen = 0;
  uint8_t LinkAddrLen = 0;
  uint8_t AllowRouting = 0;
  uint8_t DataBits = 0;  // index into DataBitNames
  uint8_t SuppressEcho = 0;
  uint8_t Number = 0;     // position in the configuration's list
  uint16_t LinkAddr = 0;  // or the transparent-connection group
  uint16_t AsduAddr = 0;
  uint16_t PollDelay = 0;             // ms
  uint16_t UpProtocolSubVersion = 0;  // UpSubVersionNames
  uint16_t QueryTimeout = 0;          // ms
  int32_t ControlTakeoverDO = 0;
  int32_t ControlTakeoverDI = 0;
  uint16_t WebServerPort = 0;
  std::string ChatFileName;
  std::string ChatFile;
  uint8_t UseDtrAsPower = 0;
  int32_t ConnectionCheckPeriod = 0;
  int32_t GprsId = 0;
  uint8_t UseDeviceId = 0;
  std::string Comment;
  TUniqueString* CommentEntry = nullptr;  // in PortCommentNames
  uint8_t ResetEventHours = 0;
  XmlFileFilter* XmlFilter = nullptr;  // not owned
  std::string TimeZone;
  uint8_t Spare2 = 0;  // copied with the port, nothing more
  uint8_t AllowTimeSync = 0;
  std::string InterfaceName;
  std::string User;      // web server
  std::string Password;  // web server
  uint8_t ForbidOutputs = 0;
  uint8_t CustomContent = 0;
  uint8_t EnableLogging = 0;
  uint8_t EnableSyslog = 0;
  uint8_t EnableEvents = 0;
  uint8_t EnableGenInfo = 0;
  uint8_t EnableConfig = 0;
  uint16_t WebSocketPort = 0;
  uint8_t Ssl = 0;
  uint8_t GenKeyAndCert = 0;
  ProtoSMSData Sms;
  uint8_t CotLength = 0;         // as set; GetCotLength is what the port uses
  uint8_t CommentDuplicate = 0;  // set by the port grid
};

// The built-in port of a QBK modem or I/O module; the configuration's lists
// never free it (its TSpecialPort does).
class SpecialPrt : public Port {
 public:
  using Port::Port;
};

}  // namespace setup
