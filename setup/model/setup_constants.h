#pragma once
// The configurator's fixed vocabulary: the columns of the port, device and
// object grids with their titles, the port protocols with their three name
// tables, the model names, the protocols and columns each model offers, the
// file kinds of the open and save dialogs, and the short choice lists of
// the grids, dialogs and file writers.
//
// Every table here is constant data. Texts are read by code through
// TNameTable, so a code a file or a device brings that the table does not
// name (protocol 27..255, model 9, baud code 0) reads as the empty text and
// never past the table. Texts are UTF-8.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/model/name_table.h"
#include "setup/model/small_set.h"

namespace setup {

// ---------------------------------------------------------------------------
// Grid columns. Grids, editors and colour rules address columns by these
// values, and the setup files name them, so the numbering is fixed.

enum class TGWPortFields : uint8_t {
  gw_pfEmpty,
  gw_pfProtocol,
  gw_pfBaudRate,
  gw_pfParity,
  gw_pfStopBit,
  gw_pfDataBits,
  gw_pfModemChatFile,
  gw_pfCommunicationMode,
  gw_pfTcpIP,
  gw_pfPollingAnsweringDelay,
  gw_pfPortLinkAddress,
  gw_pfPortLinkAddressLength,
  gw_pfIECPortASDUAddress,
  gw_pfLengthOfASDUAddress,
  gw_pfIECObjectLength,
  gw_pfCauseOfTransmissionLength,
  gw_pfUpProtocolSubVersion,
  gw_pfAllowRouting,
  gw_pfQueryTimeout,
  gw_pfFailedQueryCountfordisablingcontr,
  gw_pfQueryIntervalforRetryBalmode,
  gw_pfSupressEcho,
  gw_pfReplaceEventhrs,
  gw_pfTimeSettings,
  gw_pfAllowTimeSync,
  gw_pfControlTakeOverDOobjAddr,
  gw_pfControlTakeOverDIobjAddr,
  gw_pfTimezone,
  gw_pfComment,
};

enum class TGWDeviceFields : uint8_t {
  gw_dfEmpty,
  gw_dfObjects,
  gw_dfLinkaddr,
  gw_dfASDUaddr,
  gw_dfASDUaddrlen,
  gw_dfObjectaddrlen,
  gw_dfCauseOfTransmissionLength,
  gw_dfInUse,
  gw_dfPort,
  gw_dfProtocolSubVersion,
  gw_dfProtocol,
  gw_dfMinuteTimeSync,
  gw_dfTimeSyncInterval,
  gw_dfForwardGI,
  gw_dfTimeSyncForward,
  gw_dfTakeover,
  gw_dfSignalBlocking,
  gw_dfLoadXML,
  gw_dfBRCB,
  gw_dfReplaceEventhrs,
  gw_dfComment,
};

// The gw_orta values are the filter columns of the Lyv I/O objects, the
// gw_off values those of formula objects.
enum class TGWObjectFields : uint8_t {
  gw_ofEmpty,
  gw_ofDevnr,
  gw_ofObjnr,
  gw_ofType,
  gw_ofAnalogGroup,
  gw_ofSubTypeUp,
  gw_ofSubTypeDown,
  gw_ofSubType,
  gw_ofInvert,
  gw_ofFnCode,
  gw_ofInfonr,
  gw_ofIndex,
  gw_ofUniqueName,
  gw_ofObjAddrDown,
  gw_of61850,
  gw_ofObjAddrUp,
  gw_ortaTolerantph,
  gw_ortaIntolerantph,
  gw_ortaBaseper,
  gw_ortaChangecnt,
  gw_ortaLockoutMult,
  gw_ortaImpcnt,
  gw_ortaDIDOAIAOno,
  gw_ortaPulseLen,
  gw_ortaPulseCount,
  gw_ortaMeasRange,
  gw_ortaAvgper,
  gw_ortaZerozone,
  gw_ofComment,
  gw_ofDB1Fs,
  gw_ofDB2Fs,
  gw_ofRawMin,
  gw_ofRawMax,
  gw_ofScaleMin,
  gw_ofScaleMax,
  gw_ofForbPorts,
  gw_ofCritMinFsOnEvNr,
  gw_ofCritMaxFsOffEvNr,
  gw_ofForbidCalling,
  gw_ofChNr,
  gw_ofNoFlags,
  gw_offModule,
  gw_offLEDno,
  gw_offFormula,
  gw_offDOaddr,
  gw_offExecutionCount,
  gw_offDelay,
  gw_offDenyDO,
  gw_offBlinkLED,
  gw_offEnableFirstControl,
};

using TPortFieldSet = TSmallSet<TGWPortFields, 29>;
using TDeviceFieldSet = TSmallSet<TGWDeviceFields, 21>;
// Port protocol codes 0..26.
using TProtocolSet = TSmallSet<uint8_t, 27>;
// File kinds 1..6 of the open and save dialogs; communication modes.
using TByteSet = TSmallSet<uint8_t, 8>;

namespace detail {
inline constexpr std::string_view PortFieldTitles[] = {
    "",
    "Protocol",
    "Baud Rate",
    "Parity",
    "Stop Bit",
    "Data Bits",
    "Modem Settings",
    "Communication Mode",
    "IP Address",
    "Polling(v)/Answering(^) Delay [ms]",
    "Port Link Address/Transp.con. Group",
    "Length of Link Address",
    "IEC Port ASDU Address",
    "Length of ASDU Address",
    "IEC Object Length",
    "Cause of Transmission Length",
    "Up Protocol SubVersion",
    "Allow Routing",
    "Query Timeout [ms]",
    "Failed Query Count for disabling contr.",
    "Retry Query/Test Interval [s]",
    "Supress Echo",
    "Replace Event hrs",
    "Time",
    "Allow Timesync",
    "Control takeover DO obj.addr.",
    "Control takeover DI obj.addr.",
    "Time Zone",
    "Comment",
};
inline constexpr std::string_view DeviceFieldTitles[] = {
    "Device nr -->",
    "Objects",
    "Link addr",
    "ASDU addr",
    "ASDU addr len",
    "Object addr len",
    "Cause of Transmission Length",
    "In Use",
    "Port",
    "Protocol SubVersion",
    "Protocol",
    "Periodical Time Sync",
    "Time Sync Interval",
    "GI Forwarding",
    "Time Sync Forwarding",
    "Control Takeover Valid",
    "Signals Blocking obj.addr.^ ",
    "Load XML",
    "BRCB Conf",
    "Replace Event hrs",
    "Comment",
};
}  // namespace detail

// Indexed by TGWPortFields and TGWDeviceFields.
inline constexpr TNameTable PortFieldTitles{0, detail::PortFieldTitles};
inline constexpr TNameTable DeviceFieldTitles{0, detail::DeviceFieldTitles};

// ---------------------------------------------------------------------------
// Models. The model type is a byte; the types are the indexes of
// ModelNames.

inline constexpr uint8_t ModelQB2Lyv = 0;  // the older family, generation 5
inline constexpr uint8_t ModelQB4 = 1;
inline constexpr uint8_t ModelQB4x = 2;
inline constexpr uint8_t ModelLyvA = 3;
inline constexpr uint8_t ModelLyvXA = 4;
inline constexpr uint8_t ModelQBKC = 5;
inline constexpr uint8_t ModelQBK0 = 6;
inline constexpr uint8_t ModelNone = 7;     // no model chosen
inline constexpr uint8_t ModelUnknown = 8;  // a code that names no model
inline constexpr int ModelTypeCount = 9;

namespace detail {
inline constexpr std::string_view ModelNames[] = {"QB2/Lyv", "QB4",  "QB4x", "Lyv-A",  "Lyv-XA",
                                                  "QBK-C",   "QBK0", "None", "Unknown"};
}
inline constexpr TNameTable ModelNames{0, detail::ModelNames};

// ---------------------------------------------------------------------------
// Port protocols: a byte 0..26; every odd code is a master (lower-side,
// polling) protocol, shown with "v"; "^" marks the answering side.

inline constexpr uint8_t ProtocolIecSlave = 0;
inline constexpr uint8_t ProtocolIecMaster = 1;
inline constexpr uint8_t ProtocolModbusSlave = 2;
inline constexpr uint8_t ProtocolModbusMaster = 3;
inline constexpr uint8_t ProtocolSarvoMaster = 7;
inline constexpr uint8_t ProtocolMeterMaster = 9;  // EN 62056-21
inline constexpr uint8_t ProtocolSpaBusMaster = 11;
inline constexpr uint8_t Protocol61850Master = 13;
inline constexpr uint8_t ProtocolWebServer = 14;
inline constexpr uint8_t ProtocolGprsModem = 17;
inline constexpr uint8_t ProtocolTransparent = 18;
inline constexpr uint8_t ProtocolIecSetup = 20;
inline constexpr uint8_t ProtocolNone = 22;
inline constexpr uint8_t ProtocolSms = 26;
inline constexpr int PortProtocolCount = 27;

constexpr bool IsMasterProtocol(int code) { return (code & 1) != 0; }

namespace detail {
// clang-format off
inline constexpr std::string_view PortProtocolNames[PortProtocolCount] = {
    "IEC ^", "IEC v", "ModBus ^", "ModBus v", "", "", "", "Sarvo v",
    "EN 62056-21:2003 ^", "EN 62056-21:2003 v", "", "SPA-Bus v", "", "61850 v", "WebServer", "DNP 3.0 v",
    "", "GPRS Modem", "Transp.con.", "", "IEC^ setup", "", "None", "Kamstrup MP",
    "", "Event generator", "SMS"};
inline constexpr std::string_view PortProtocolXmlNames[PortProtocolCount] = {
    "IEC ^", "IEC v", "ModBus", "ModBus", "", "", "", "Sarvo v",
    "EN 62056-21:2003 ^", "EN 62056-21:2003 v", "", "SPA-Bus v", "", "61850 v", "WebServer", "DNP 3.0 v",
    "", "GPRS Modem", "Transp.con.", "", "IEC^ setup", "", "None", "Kamstrup MP",
    "", "EventGenerator", "SMS"};
inline constexpr std::string_view PortProtocolShortNames[PortProtocolCount] = {
    "IEC ^", "IEC v", "", "ModBus v", "", "", "", "Sarvo v",
    "", "EN 62056-21:2003 v", "", "SPA-Bus v", "", "61850 v", "WebServer", "DNP 3.0 v",
    "", "GPRS", "", "", "", "", "NONE", "KMP",
    "", "Event generator", "SMS"};
// clang-format on
}  // namespace detail

// The port grid and its choice list; the device XML; the protocol cell of
// the port and device grids.
inline constexpr TNameTable PortProtocolNames{0, detail::PortProtocolNames};
inline constexpr TNameTable PortProtocolXmlNames{0, detail::PortProtocolXmlNames};
inline constexpr TNameTable PortProtocolShortNames{0, detail::PortProtocolShortNames};

// The protocols the port grid offers, by model type; a model type beyond
// the table is an unknown model and offers what an unknown model offers.
inline constexpr std::array<TProtocolSet, ModelTypeCount> AllowedProtocols = {{
    {0, 1, 3, 7, 9, 11},
    {0, 1, 2, 3, 9, 11, 13, 14, 17, 18, 20, 22, 25},
    {0, 1, 2, 3, 9, 11, 13, 14, 17, 18, 20, 22, 25},
    {0, 1, 2, 3, 9, 11, 13, 14, 17, 18, 20, 22, 25},
    {0, 1, 2, 3, 9, 11, 13, 14, 17, 18, 20, 22, 25},
    {0, 1, 2, 3, 9, 11, 14, 18, 20, 22, 25, 26},
    {0, 1, 18, 22, 25, 26},
    {0, 1, 2, 3, 7, 9, 11, 13, 14, 15, 17, 18, 20, 22, 23, 25, 26},
    {0, 1, 2, 3, 7, 9, 11, 13, 14, 15, 17, 18, 20, 22, 23, 25, 26},
}};
constexpr TProtocolSet AllowedProtocolsOf(int model_type) {
  return model_type >= 0 && model_type < ModelTypeCount ? AllowedProtocols[static_cast<size_t>(model_type)]
                                                        : AllowedProtocols[ModelUnknown];
}

// ---------------------------------------------------------------------------
// Column sets of the port and device grids.

inline constexpr TPortFieldSet AllPortFields =
    TPortFieldSet::Span(TGWPortFields::gw_pfProtocol, TGWPortFields::gw_pfComment);
inline constexpr TPortFieldSet PortFieldsGen5 = AllPortFields.Without({
    TGWPortFields::gw_pfModemChatFile,
    TGWPortFields::gw_pfTcpIP,
    TGWPortFields::gw_pfPortLinkAddressLength,
    TGWPortFields::gw_pfCauseOfTransmissionLength,
    TGWPortFields::gw_pfAllowRouting,
    TGWPortFields::gw_pfReplaceEventhrs,
    TGWPortFields::gw_pfTimeSettings,
    TGWPortFields::gw_pfAllowTimeSync,
    TGWPortFields::gw_pfControlTakeOverDOobjAddr,
    TGWPortFields::gw_pfControlTakeOverDIobjAddr,
    TGWPortFields::gw_pfTimezone,
});
inline constexpr TPortFieldSet PortFieldsGen6 = AllPortFields.Without(TGWPortFields::gw_pfAllowRouting);
// Models 5 and 6.
inline constexpr TPortFieldSet PortFieldsQbk =
    AllPortFields.Without({TGWPortFields::gw_pfModemChatFile, TGWPortFields::gw_pfAllowRouting});
// Ports in one of the TCP/IP communication modes: no serial settings.
inline constexpr TPortFieldSet PortFieldsTcp = AllPortFields.Without({
    TGWPortFields::gw_pfBaudRate,
    TGWPortFields::gw_pfParity,
    TGWPortFields::gw_pfStopBit,
    TGWPortFields::gw_pfDataBits,
});
// Ports with an odd (master) protocol: no IEC link columns.
inline constexpr TPortFieldSet PortFieldsMaster = AllPortFields.Without({
    TGWPortFields::gw_pfPortLinkAddress,
    TGWPortFields::gw_pfPortLinkAddressLength,
    TGWPortFields::gw_pfIECPortASDUAddress,
    TGWPortFields::gw_pfLengthOfASDUAddress,
    TGWPortFields::gw_pfIECObjectLength,
    TGWPortFields::gw_pfUpProtocolSubVersion,
    TGWPortFields::gw_pfAllowRouting,
    TGWPortFields::gw_pfTimeSettings,
    TGWPortFields::gw_pfAllowTimeSync,
    TGWPortFields::gw_pfControlTakeOverDOobjAddr,
    TGWPortFields::gw_pfControlTakeOverDIobjAddr,
});
// A port's communication modes that use TCP/IP (CommModeNames).
inline constexpr uint8_t CommModeTcpLegacy = 3;
inline constexpr uint8_t CommModeTcpClient = 4;
inline constexpr uint8_t CommModeTcpServer = 5;
inline constexpr TByteSet TcpCommModes = {CommModeTcpLegacy, CommModeTcpClient, CommModeTcpServer};

inline constexpr TDeviceFieldSet AllDeviceFields =
    TDeviceFieldSet::Span(TGWDeviceFields::gw_dfObjects, TGWDeviceFields::gw_dfComment);
inline constexpr TDeviceFieldSet DeviceFieldsGen5 = AllDeviceFields.Without({
    TGWDeviceFields::gw_dfCauseOfTransmissionLength,
    TGWDeviceFields::gw_dfTimeSyncInterval,
    TGWDeviceFields::gw_dfLoadXML,
    TGWDeviceFields::gw_dfBRCB,
});
inline constexpr TDeviceFieldSet DeviceFieldsGen6 = AllDeviceFields.Without(TGWDeviceFields::gw_dfReplaceEventhrs);

// ---------------------------------------------------------------------------
// File kinds of the open and save dialogs and their filters.

inline constexpr uint8_t FileKindCsv = 1;
inline constexpr uint8_t FileKindBin = 2;
inline constexpr uint8_t FileKindTarXz = 3;
inline constexpr uint8_t FileKindAll = 4;
inline constexpr uint8_t FileKindObjectExport = 5;
inline constexpr uint8_t FileKindXml = 6;

namespace detail {
inline constexpr std::string_view FileFilters[] = {
    "",
    "Comma Separated Values (*.csv)|*.csv",
    "Binary File (*.bin)|*.bin",
    "Compressed Setup(*.tar.xz)|*.tar.xz",
    "All Files (*.*)|*",
    "Sarvo5000 obj. Export (*.csv)|*.csv",
    "XML(*.xml)|*.xml",
};
}
inline constexpr TNameTable FileFilters{0, detail::FileFilters};

inline constexpr TByteSet AllFileKinds = {1, 2, 3, 4, 5, 6};
inline constexpr TByteSet OpenKindsPlain = {1, 2, 4};
inline constexpr TByteSet OpenKindsTarXz = {1, 2, 3, 4};
inline constexpr TByteSet SaveKindsPlain = {1, 2, 4, 5};
inline constexpr TByteSet SaveKindsTarXz = {1, 2, 3, 4, 5};

// ---------------------------------------------------------------------------
// Choice lists of the grids and dialogs.

namespace detail {
inline constexpr std::string_view CommModeNames[] = {"No Control",    "RTS/CTS Control", "Modem Callout",
                                                     "Tcp/Ip Legacy", "Tcp/Ip Client",   "Tcp/Ip Server"};
inline constexpr std::string_view AnalogGroupNames[] = {"None", "G1", "G2", "G3"};
inline constexpr auto ObjTypeNames = [] {
  std::array<std::string_view, 102> names{};
  names[0] = "DI";
  names[1] = "AI";
  names[2] = "CN";
  names[100] = "DO";
  names[101] = "AO";
  return names;
}();
inline constexpr auto ProtocolVariantNames = [] {
  std::array<std::string_view, 100> names{};
  names[0] = "IEC101UB";
  names[1] = "IEC101B";
  names[2] = "IEC103";
  names[3] = "IEC104";
  names[7] = "Standard";
  names[8] = "Satec";
  names[9] = "Sepam";
  return names;
}();
inline constexpr std::string_view GpsPortNamesOld[] = {"Optical", "3-RS232", "5-RS422", "-"};
inline constexpr std::string_view GpsPortNames[] = {"Optical", "-", "C4-RS485", "C1"};
inline constexpr std::string_view TimeTagNames[] = {"Without Time",
                                                    "With GW's Short Time",
                                                    "With GW's Long Time",
                                                    "With Short Time if got with time tag",
                                                    "With Long Time if got with time tag",
                                                    "?(5)",
                                                    "?(6)",
                                                    "?(7)"};
inline constexpr std::string_view TimeTagShortNames[] = {"NTime",       "STime", "LTime", "NTime/STime",
                                                         "NTime/LTime", "?(5)",  "?(6)",  "?(7)"};
inline constexpr std::string_view AnalogKindNames[] = {"Single", "Double", "Normalized", "Floating Point",
                                                       "Step Position"};
inline constexpr std::string_view ExecutionCountNames[] = {"-", "1", "5", "Infinity"};
inline constexpr auto NetworkModeNames = [] {
  std::array<std::string_view, 26> names{};
  names[12] = "Fixed to GSM EDGE";
  names[22] = "Fixed to UTRAN";
  names[25] = "Automatic(EDGE or UTRAN)";
  return names;
}();
inline constexpr std::string_view AuthTypeNames[] = {"", "PAP", "CHAP"};
inline constexpr std::string_view NoYesNames[] = {"No", "Yes"};
}  // namespace detail

inline constexpr TNameTable CommModeNames{0, detail::CommModeNames};
inline constexpr TNameTable AnalogGroupNames{0, detail::AnalogGroupNames};
inline constexpr TNameTable ObjTypeNames{0, detail::ObjTypeNames};
// Indexed by the protocol variant of a device.
inline constexpr TNameTable ProtocolVariantNames{0, detail::ProtocolVariantNames};
// The GPS port of the QB2 family and of the newer models.
inline constexpr TNameTable GpsPortNamesOld{0, detail::GpsPortNamesOld};
inline constexpr TNameTable GpsPortNames{0, detail::GpsPortNames};
inline constexpr TNameTable TimeTagNames{0, detail::TimeTagNames};
inline constexpr TNameTable TimeTagShortNames{0, detail::TimeTagShortNames};
inline constexpr TNameTable AnalogKindNames{0, detail::AnalogKindNames};
// Formula execution count 0..3.
inline constexpr TNameTable ExecutionCountNames{0, detail::ExecutionCountNames};
inline constexpr TNameTable NetworkModeNames{0, detail::NetworkModeNames};
// The SIM modem settings offer exactly these and store the code.
inline constexpr std::array<uint8_t, 3> NetworkModeCodes = {12, 22, 25};
inline constexpr TNameTable AuthTypeNames{0, detail::AuthTypeNames};
inline constexpr TNameTable NoYesNames{0, detail::NoYesNames};

// ---------------------------------------------------------------------------
// Object sub-type texts.

namespace detail {
inline constexpr std::string_view ModbusEncodingNames[] = {"Normalized (16-bit signed integer)",
                                                           "Floating Point (legacy)",
                                                           "32-Bit Integer",
                                                           "Floating Point (Big Endian)",
                                                           "Floating Point (Big Endian - byte swapped)",
                                                           "Floating Point (Little Endian)",
                                                           "Floating Point (Little Endian - byte swapped)",
                                                           "uint16 (16-bit unsigned integer)"};
inline constexpr std::string_view ModbusEncodingCodes[] = {"NR", "FP", "IT", "FP B", "FP BB", "FP L", "FP LB", "UINT16"};
inline constexpr std::string_view DiSubTypeUpCodes[] = {"SN", "DB"};
inline constexpr std::string_view DiSubTypeUpNames[] = {"SINGLE", "DOUBLE"};
inline constexpr std::string_view AiSubTypeUpCodes[] = {"NR", "FP", "SP"};
inline constexpr std::string_view AiSubTypeUpNames[] = {"NORMALIZED", "FLOATING POINT", "STEP POSITION"};
inline constexpr std::string_view AoSubTypeUpCodes[] = {"NR", "SC", "FP"};
inline constexpr std::string_view AoSubTypeUpNames[] = {"NORMALIZED", "SCALED", "FLOATING POINT"};
inline constexpr std::string_view TimeTagSuffixes[] = {" NTime", " STime", " LTime", " NTime/STime", " NTime/LTime"};
inline constexpr std::string_view DoSubTypeDownCodes[] = {"SN", "DB"};
inline constexpr std::string_view AoSubTypeDownCodes[] = {"N", "S", "F"};
inline constexpr std::string_view ExecModeSuffixes[] = {" D.Ex", " S.Ex"};
inline constexpr std::string_view DiFallbackNames[] = {"Normal", "Fallback"};
}  // namespace detail

inline constexpr TNameTable ModbusEncodingNames{0, detail::ModbusEncodingNames};
// The grid's choice list of the encodings.
inline constexpr std::string_view ModbusEncodingNamesText =
    "Normalized (16-bit signed integer),Floating Point (legacy),32-Bit Integer,Floating Point (Big Endian),"
    "Floating Point (Big Endian - byte swapped),Floating Point (Little Endian),"
    "Floating Point (Little Endian - byte swapped),uint16 (16-bit unsigned integer)";
inline constexpr TNameTable ModbusEncodingCodes{0, detail::ModbusEncodingCodes};
inline constexpr TNameTable DiSubTypeUpCodes{0, detail::DiSubTypeUpCodes};
inline constexpr TNameTable DiSubTypeUpNames{0, detail::DiSubTypeUpNames};
inline constexpr TNameTable AiSubTypeUpCodes{0, detail::AiSubTypeUpCodes};
inline constexpr TNameTable AiSubTypeUpNames{0, detail::AiSubTypeUpNames};
inline constexpr TNameTable AoSubTypeUpCodes{0, detail::AoSubTypeUpCodes};
inline constexpr TNameTable AoSubTypeUpNames{0, detail::AoSubTypeUpNames};
// Indexed by the time-tag kind (bits 5-7 of the upper sub-type), each with
// its leading blank.
inline constexpr TNameTable TimeTagSuffixes{0, detail::TimeTagSuffixes};
inline constexpr TNameTable DoSubTypeDownCodes{0, detail::DoSubTypeDownCodes};
inline constexpr TNameTable AoSubTypeDownCodes{0, detail::AoSubTypeDownCodes};
// Direct and select execution.
inline constexpr TNameTable ExecModeSuffixes{0, detail::ExecModeSuffixes};
inline constexpr TNameTable DiFallbackNames{0, detail::DiFallbackNames};
inline constexpr std::string_view DiFallbackNamesText = "Normal,Fallback";
// The SPA-Bus data categories; C stands twice, and the choice list names it
// once.
inline constexpr std::array<char, 12> SpaCategoryLetters = {'I', 'O', 'S', 'V', 'M', 'C',
                                                            'F', 'T', 'D', 'C', 'B', 'A'};
inline constexpr std::string_view SpaCategoryLettersText = "I,O,S,V,M,F,T,D,C,B,A";

namespace detail {
inline constexpr std::string_view DiSubTypeChoices[] = {"Single", "Double"};
inline constexpr std::string_view AiSubTypeChoices[] = {"Normalized", "Floating Point", "Step Position"};
inline constexpr std::string_view AoSubTypeChoices[] = {"Normalized", "Scaled", "Floating point"};
}  // namespace detail

// The sub-type dialogs' lists.
inline constexpr TNameTable DiSubTypeChoices{0, detail::DiSubTypeChoices};
inline constexpr TNameTable AiSubTypeChoices{0, detail::AiSubTypeChoices};
inline constexpr TNameTable AoSubTypeChoices{0, detail::AoSubTypeChoices};

// ---------------------------------------------------------------------------
// Port and device choice lists of the grids.

namespace detail {
inline constexpr std::string_view BaudRateNames[] = {"300",    "600",    "1200",   "2400",   "4800",
                                                     "9600",   "19200",  "38400",  "57600",  "115200",
                                                     "230400", "460800", "500000", "576000", "921600"};
inline constexpr std::string_view ParityNames[] = {"None", "Odd", "Even"};
inline constexpr std::string_view StopBitNames[] = {"1", "2"};
inline constexpr std::string_view DataBitNames[] = {"8", "7"};
inline constexpr std::string_view CommModeShortNames[] = {"No Control", "RTS/CTS Control", "Modem Callout", "TCP/IP"};
inline constexpr std::string_view UpSubVersionNames[] = {"101 ub", "101 b", "103", "104"};
inline constexpr std::string_view AddrLen2Names[] = {"1 Byte", "2 Bytes"};
inline constexpr std::string_view AddrLen3Names[] = {"1 Byte", "2 Bytes", "3 Bytes"};
inline constexpr std::string_view InputTypeNames[] = {"DI", "AI", "CN"};
inline constexpr std::string_view OutputTypeNames[] = {"DO", "AO"};
inline constexpr std::string_view CommandModeNames[] = {"Direct Execute", "Select Execute"};
inline constexpr std::string_view AiRangeNames[] = {"± Range", "+ Range", "4..20mA"};
inline constexpr std::string_view AoRangeNames[] = {"0..20mA", "4..20mA"};
inline constexpr std::string_view GroupChoiceNames[] = {"none", "G1", "G2", "G3"};
inline constexpr std::string_view FormulaModuleNames[] = {"", "Main Mod. Al.", "", "Exp. Mod. 1 Al.", "",
                                                          "Exp. Mod. 2 Al."};
inline constexpr std::string_view YesNoNames[] = {"Yes", "No"};
inline constexpr std::string_view XmlFalseTrueNames[] = {"false", "true"};
inline constexpr std::string_view XmlTrueFalseNames[] = {"true", "false"};
}  // namespace detail

// Baud codes 1..15.
inline constexpr TNameTable BaudRateNames{1, detail::BaudRateNames};
inline constexpr TNameTable ParityNames{0, detail::ParityNames};
inline constexpr TNameTable StopBitNames{0, detail::StopBitNames};
inline constexpr std::array<uint8_t, 2> StopBitValues = {1, 2};
inline constexpr TNameTable DataBitNames{0, detail::DataBitNames};
inline constexpr std::array<uint8_t, 2> DataBitValues = {8, 7};
inline constexpr TNameTable CommModeShortNames{0, detail::CommModeShortNames};
inline constexpr TNameTable UpSubVersionNames{0, detail::UpSubVersionNames};
// Indexed by the length in bytes.
inline constexpr TNameTable AddrLen2Names{1, detail::AddrLen2Names};
inline constexpr TNameTable AddrLen3Names{1, detail::AddrLen3Names};
inline constexpr TNameTable InputTypeNames{0, detail::InputTypeNames};
inline constexpr TNameTable OutputTypeNames{0, detail::OutputTypeNames};
inline constexpr TNameTable CommandModeNames{0, detail::CommandModeNames};
// Indexed by the lower sub-type of a Lyv analog input or output.
inline constexpr TNameTable AiRangeNames{0, detail::AiRangeNames};
inline constexpr TNameTable AoRangeNames{0, detail::AoRangeNames};
inline constexpr TNameTable GroupChoiceNames{0, detail::GroupChoiceNames};
// The alarm-LED module of a formula object, 1..6.
inline constexpr TNameTable FormulaModuleNames{1, detail::FormulaModuleNames};
inline constexpr TNameTable YesNoNames{0, detail::YesNoNames};
inline constexpr TNameTable XmlFalseTrueNames{0, detail::XmlFalseTrueNames};
inline constexpr TNameTable XmlTrueFalseNames{0, detail::XmlTrueFalseNames};

// ---------------------------------------------------------------------------
// Protocol sub-version texts of devices.

namespace detail {
inline constexpr std::string_view IecVariantNames[] = {"101UB", "101B", "103(UB)", "104"};
inline constexpr std::string_view ModbusVariantNames[] = {"STD",   "SAT/CIR", "SPM1K+", "SPM1K+ + TS",
                                                          "INT N", "INT I",   "VIP"};
inline constexpr std::string_view ModbusOptionNames[] = {"AUTO", "RTU", "TCP"};
inline constexpr std::string_view SarvoVariantNames[] = {"T2", "T2A", "T2C", "TEVR"};
inline constexpr std::string_view SarvoFlagSuffixes[] = {" + TS", " + EM"};
}  // namespace detail

inline constexpr TNameTable IecVariantNames{0, detail::IecVariantNames};
inline constexpr TNameTable ModbusVariantNames{0, detail::ModbusVariantNames};
inline constexpr TNameTable ModbusOptionNames{0, detail::ModbusOptionNames};
inline constexpr TNameTable SarvoVariantNames{0, detail::SarvoVariantNames};
inline constexpr TNameTable SarvoFlagSuffixes{0, detail::SarvoFlagSuffixes};

// ---------------------------------------------------------------------------
// The binary device image carries its text tail as a bzip2 stream; some
// images mark it with the stream header's first two bytes replaced by 0, 5.

inline constexpr std::array<uint8_t, 10> BzipStreamSignature = {'B', 'Z', 'h', '9', '1', 'A', 'Y', '&', 'S', 'Y'};
inline constexpr std::array<uint8_t, 10> BzipStreamSignatureMarked = {0x00, 0x05, 'h', '9', '1',
                                                                      'A',  'Y',  '&', 'S', 'Y'};

// The configuration versions this configurator reads and writes.
inline constexpr int ConfigVersionLowest = 1;
inline constexpr int ConfigVersionHighest = 3;

// The folder the SCL reader looks in for a file named without a folder; the
// configurator window sets it at creation from the application settings.
// GUI thread only.
std::string& SclFolder();

}  // namespace setup
