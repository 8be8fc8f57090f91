/*
 * Keeps the settings of one communication port and the side effects of changing them. Both
 * constructors register the comment in PortCommentNames, SetComment moves that registration, and
 * the destructor gives it back. Most fields are plain values, but the chat script and the time
 * type reach through Owner into the configuration, so those setters do less while a port has no
 * owner. CopyFrom runs through the same setters, which makes its order matter.
 */
#include "setup/model/port.h"

#include <string>

#include "setup/model/int_text.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_constants.h"
#include "setup/model/unique_strings.h"

namespace setup {

namespace {

bool IsQbkModel(const TGWSetupCData& owner) {
  const uint8_t model = owner.GetModelType();
  return model == ModelQBKC || model == ModelQBK0;
}

}  // namespace

// Delegating first makes the registration exist before SetDefaults calls SetComment, which renames
// it.
Port::Port() : Port(Zeroed{}) { SetDefaults(); }

Port::Port(Zeroed) { CommentEntry = PortCommentNames().Acquire(Comment); }

// Releases by text, so Comment must change only through SetComment; a direct write would release a
// name this port never registered.
Port::~Port() { PortCommentNames().Release(Comment); }

void Port::SetDefaults() {
  TcpIp.Clear();
  PortKind = PortKindNormal;
  TimeType = 4;
  CommMode = 0;
  // Also detaches a port already in use, so its chat script is then read from ChatFile.
  Owner = nullptr;
  IsUpper = 0;
  Baud = 0;
  Parity = 0;
  StopBits = 0;
  ObjAddrLen = 0;
  Protocol = 0;
  Spare1 = 0;
  TOCount = 0;
  DisableTO = 0;
  AsduAddrLen = 0;
  LinkAddrLen = 1;
  AllowRouting = 0;
  DataBits = 0;
  SuppressEcho = 0;
  Number = 0;
  LinkAddr = 0;
  AsduAddr = 0;
  PollDelay = 0;
  UpProtocolSubVersion = 0;
  QueryTimeout = 0;
  ControlTakeoverDO = 0;
  ControlTakeoverDI = 0;
  WebServerPort = 80;
  ChatFileName.clear();
  ChatFile.clear();
  UseDtrAsPower = 0;
  ConnectionCheckPeriod = 20;
  GprsId = 0;
  UseDeviceId = 0;
  SetComment("");
  ResetEventHours = 0;
  XmlFilter = nullptr;
  TimeZone = "localtime";
  Spare2 = 1;
  AllowTimeSync = 0;
  InterfaceName = "eth0";
  User.clear();
  Password.clear();
  ForbidOutputs = 1;
  CustomContent = 0;
  EnableLogging = 1;
  EnableSyslog = 1;
  EnableEvents = 1;
  EnableGenInfo = 1;
  EnableConfig = 1;
  WebSocketPort = 90;
  Ssl = 0;
  GenKeyAndCert = 1;
  Sms = ProtoSMSData{};
  Sms.MaxSMSCount = 50;
  CotLength = 1;
  CommentDuplicate = 0;
}

void Port::CopyFrom(const Port& source) {
  // Copying onto itself would replace a stored CotLength with the effective one, losing a 2 on a
  // port that is not IEC.
  if (&source == this) return;
  TcpIp = source.TcpIp;
  TimeType = source.TimeType;
  CommMode = source.CommMode;
  IsUpper = source.IsUpper;
  Baud = source.Baud;
  Parity = source.Parity;
  StopBits = source.StopBits;
  ObjAddrLen = source.ObjAddrLen;
  Protocol = source.Protocol;
  Spare1 = source.Spare1;
  TOCount = source.TOCount;
  DisableTO = source.DisableTO;
  AsduAddrLen = source.AsduAddrLen;
  LinkAddrLen = source.LinkAddrLen;
  AllowRouting = source.AllowRouting;
  DataBits = source.DataBits;
  SuppressEcho = source.SuppressEcho;
  LinkAddr = source.LinkAddr;
  AsduAddr = source.AsduAddr;
  PollDelay = source.PollDelay;
  // Must follow the LinkAddrLen copy, since a version other than 0 forces that length to 1.
  SetUpProtocolSubVersion(source.UpProtocolSubVersion);
  QueryTimeout = source.QueryTimeout;
  ControlTakeoverDO = source.ControlTakeoverDO;
  ControlTakeoverDI = source.ControlTakeoverDI;
  WebServerPort = source.WebServerPort;
  ChatFileName = source.ChatFileName;
  // Runs before Owner is taken over, so a fresh copy keeps the script in its own ChatFile and does
  // not write to the configuration.
  SetChatFile(source.GetChatFile());
  UseDtrAsPower = source.UseDtrAsPower;
  ConnectionCheckPeriod = source.ConnectionCheckPeriod;
  GprsId = source.GprsId;
  UseDeviceId = source.UseDeviceId;
  SetComment(source.Comment);
  ResetEventHours = source.ResetEventHours;
  XmlFilter = source.XmlFilter;
  TimeZone = source.TimeZone;
  Spare2 = source.Spare2;
  SetAllowTimeSync(source.AllowTimeSync);
  InterfaceName = source.InterfaceName;
  User = source.User;
  Password = source.Password;
  ForbidOutputs = source.ForbidOutputs;
  CustomContent = source.CustomContent;
  EnableLogging = source.EnableLogging;
  EnableSyslog = source.EnableSyslog;
  EnableEvents = source.EnableEvents;
  EnableGenInfo = source.EnableGenInfo;
  EnableConfig = source.EnableConfig;
  WebSocketPort = source.WebSocketPort;
  Ssl = source.Ssl;
  GenKeyAndCert = source.GenKeyAndCert;
  Sms = source.Sms;
  CotLength = source.GetCotLength();
  CommentDuplicate = source.CommentDuplicate;
  Owner = source.Owner;
}

uint8_t Port::GetCotLength() const {
  const bool iec = Protocol == ProtocolIecSlave || Protocol == ProtocolIecMaster;
  // With CotLength 2, an IEC port gives 2 for sub-versions 0 and 1, but 1 for sub-version 2.
  return iec && UpProtocolSubVersion <= 1 ? CotLength : 1;
}

void Port::SetGprsIdText(std::string_view text) { GprsId = StrToIntDef(text, 0); }

std::string Port::GetGprsIdText() const {
  // The range check also protects the padding below: seven digits would make the unsigned 6 - size
  // wrap around. An id of 42 gets four zeros.
  if (GprsId < 0 || GprsId > 999999) return "000000";
  const std::string digits = std::to_string(GprsId);
  return std::string(6 - digits.size(), '0') + digits;
}

void Port::SetUpProtocolSubVersion(uint16_t version) {
  UpProtocolSubVersion = version;
  if (version != 0) LinkAddrLen = 1;
}

void Port::SetRequiredPort(bool required) {
  if (required)
    PortKind = PortKindRequired;
  else if (PortKind == PortKindRequired)
    PortKind = PortKindNormal;
}

void Port::SetTemporaryPort(bool temporary) {
  if (temporary)
    PortKind = PortKindTemporary;
  else if (PortKind == PortKindTemporary)
    PortKind = PortKindNormal;
}

void Port::SetComment(std::string_view text) {
  // Rename needs the old text, so it comes before the assignment.
  CommentEntry = PortCommentNames().Rename(Comment, text);
  Comment = text;
}

std::string Port::GetChatFile() const {
  if (Owner && IsQbkModel(*Owner)) {
    if (const TModemChatFile* chat = Owner->ModemChatFile()) return chat->GetText();
  }
  return ChatFile;
}

void Port::SetChatFile(std::string_view text) {
  // Stored on every model, so GetChatFile has a text to fall back on when there is no modem chat
  // file.
  ChatFile = text;
  if (Owner && IsQbkModel(*Owner)) {
    if (TModemChatFile* chat = Owner->ModemChatFile()) chat->SetText(text);
  }
}

void Port::SetTimeType(uint8_t type) {
  TimeType = type;
  // CopyFrom and SetDefaults assign TimeType directly and so leave the objects' time tags alone.
  if (Owner) Owner->SetPortObjectsTimeTag(*this, type);
}

}  // namespace setup
