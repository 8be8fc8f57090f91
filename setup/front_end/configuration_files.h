#pragma once
// The rules of the configurator window's file commands that need no
// window: file kinds with their dialog entries and extensions, the name
// adjustments of the save dialog, backup names, the recent-file lists,
// the device-template insertion and the export of the objects as the
// concentrator's object CSV. The commands themselves (New, Open, Save,
// ...) are routines of TConfiguratorProgram (file_commands.cpp).
//
// Names of the setup model as other pieces call them: `Objekt.InfoNr` is
// ICode, `Device.PortIndex` PortNr.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "setup/model/setup_constants.h"

namespace setup {

class TGWSetupData;
class TProductConfSettings;
class Objekt;

// File kinds of the window: those of the setup constants (FileKindCsv ...
// FileKindXml, setup_constants.h) and 0, decided by the extension.
inline constexpr int FileKindByExtension = 0;
inline constexpr int FileKindAny = FileKindAll;

// "csv", "bin", "tar.xz", "xml"; empty for kind 4; "csv" for 0 and 5.
std::string FileKindExtension(int kind);
// The dialog entry of a kind, "Comma Separated Values (*.csv)|*.csv".
std::string_view FileKindFilterEntry(int kind);
// The same as a Qt name filter, "Comma Separated Values (*.csv)".
std::string FileKindNameFilter(int kind);

// The kinds the open and the save dialog offer for a product, and the
// kind preselected.
struct TDialogKinds {
  std::vector<int> Open;
  std::vector<int> Save;
  int Preselected = FileKindCsv;
};
TDialogKinds DialogKindsOf(const TProductConfSettings& product, uint8_t model_type);

// The position from 1 of `kind` among `kinds`; the last position for a
// kind not offered.
int FilterIndexOfKind(const std::vector<int>& kinds, int kind);
// The kind at a position from 1; 0 beyond the list.
int KindOfFilterIndex(const std::vector<int>& kinds, int index);

// The name a save writes for extension `ext` (without dot): a name not
// ending with ".tar.xz" gets "." + ext appended when the part after its
// last dot differs from ext; a name ending with ".tar.xz" gets "tar.xz"
// replaced by ext when ext is not "tar.xz".
std::string AdjustExtension(const std::string& name, const std::string& ext);

// The save dialog's name after its type changed to `kind`.
std::string SaveDialogTypeChangeName(const std::string& name, int kind);
// The name the save dialog closes with for `kind`.
std::string SaveDialogClosingName(const std::string& name, int kind);

// The backup copy's name: BackupFolder + "<name with extension>-<yyyy-mmdd-hhnnss><ext>".
std::string BackupFileName(const std::string& backup_folder, const std::string& name, const platform::TSystemTime& now);

// One recent-file list: newest first, at most 11 kept.
void AddRecentName(std::vector<std::string>& list, const std::string& name);
// The captions of the recent-files menu: "&0 name" ... at most ten.
std::vector<std::string> RecentMenuCaptions(const std::vector<std::string>& list);

// Inserts the ports, devices and formulas of `templ` into `setup` (one
// change event). Returns how many devices could not be added.
int InsertDeviceTemplate(TGWSetupData& setup, TGWSetupData& templ);

// "BI", "BO_D_SE", "II", ... of an object.
std::string ExportObjectTypeName(Objekt& object);
// The object CSV's lines (both header lines and one row per object with
// an upper address), with the modem and I/O module of models 5 and 6
// added for the time of the export.
std::vector<std::string> ExportObjectsCsv(TGWSetupData& setup);
// The object CSV written whole; false when it could not be written. The
// configuration's lists are as before in every case.
bool ExportObjectsToFile(TGWSetupData& setup, const std::string& name, std::string* error = nullptr);

inline constexpr std::string_view ObjectExportHeader1 =
    "MOOTMISE_ID;KONV_TUUP;TUUP;AT_KONTR;AT_OBJ;103_INF_NR;AT_VALJ_TUUP;YT_KONTR_1;YT_KONTR_2;YT_KONTR_3;"
    "YT_KONTR_4;YT_KONTR_5;YT_OBJ;YT_JUHT_KANAL;NIMI;YHIK;LOKS;MIN_MAST_V;MAX_MAST_V";
inline constexpr std::string_view ObjectExportHeader2 =
    "ID;Conv.;Type;LL contr.;LL obj.;LL inf.no.;LL param.;1.HL c/c;2.HL c/c;3.HL c/c;4.HL c/c;5.HL c/c;HL obj.;"
    "HL c.op.chan.;Name;Unit;DeadB.;Min val.;Max val.";

// Messages of the file commands.
inline constexpr std::string_view FileNotReadText = "File not read.\r\n";
inline constexpr std::string_view FileNotReadCaption = "Not configuration file?";
inline constexpr std::string_view AskSaveText = "Configuration has been changed. Do you want to save changes?";
inline constexpr std::string_view AskSaveCaption = "Configuration changed";
inline constexpr std::string_view Md5UnchangedText = "File MD5sum did not change!";
inline constexpr std::string_view Md5UnchangedCaption = "Configuration not changed?";
inline constexpr std::string_view NotSavedText = "File not saved! File does not exist";
inline constexpr std::string_view NotSavedCaption = "Configuration not saved";
inline constexpr std::string_view ImportWarningText =
    "This is not for loading/saving csv!\r\nIf you just want to open/save csv configuration use [Open]/[Save] menu "
    "option.";
inline constexpr std::string_view RegionalText =
    "Conf file has been saved with different regional settings. Would you like to convert it to current regional "
    "settings to avoid difficulties later on?";
inline constexpr std::string_view RegionalCaption = "Different region";
inline constexpr std::string_view FixedText =
    "Some values were missing or incorrect in the configuration file and were reset to defaults.";
inline constexpr std::string_view FixedCaption = "Configuration file fixed";

}  // namespace setup
