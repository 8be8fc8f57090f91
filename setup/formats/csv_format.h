#pragma once
// The setup CSV: the engineer's readable copy of a whole configuration,
// written in version 41 and read in every version from 6 on. Line 1 holds
// the list separator L, the decimal separator D, the version, the model,
// the date and the program version; then sections, each a keyword line, a
// column-header line and data lines whose cells carry the apostrophe
// value prefix. The file is Windows-1252 with CR LF (a file an editor saved
// as UTF-8 with a byte-order mark reads as such); texts in memory are
// UTF-8.
//
// The separators travel with each read and write: no process-wide setting
// is switched, so the concentrator's threads formatting numbers meanwhile
// are not disturbed.
//
// Messages go through OnMessage (the model's CsvFormatMessage): 101 error,
// 102 warning, 103 information, 104 question (1 OK, 2 Cancel), 105 start of
// a read.
//
// Other pieces name this class TCSVFileFormat on TCSVFormat; here the
// configuration owns it through the model's TCSVFileFormat base, and this
// class is the reader and writer installed behind it
// (InstallSetupCsvFormat). GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text_outcome.h"
#include "setup/model/setup_data_parts.h"

namespace setup {

class Device;
class Objekt;
class ObjektFrm;
class ObjektLyv;
class Port;
class TTimeZoneList;

// Section ids, as the reader's counters know them.
enum TCsvSection : int {
  csUnknown = 0,
  csGeneral = 1,
  csLyvFilter = 2,
  csDiFilterButtons = 3,
  csDiFilters = 4,
  csDoFilters = 5,
  csLyvDigitalFilters = 10,
  csLyvAnalogFilters = 11,
  csModem = 12,
  csPort = 13,
  csTcpIp = 14,
  csDevice = 15,
  csReportControl = 16,
  csObject = 17,
  csNextDeviceObjects = 18,
  csFormula = 19,
  csLyvAdditionalInfo = 20,
  csPortMirroring = 21,
  csPortTranslation = 22,
  csTimeZones = 23,
  csLyvXaSockets = 24,
  csQbkIo = 25,
  csSmsData = 26,
  csSocket = 27,
  csDiDo = 28,
  csQbk2Io = 33,
  csRequiredPort = 51,
  csTemporaryPort = 52,
  csNotParsed = 99,
};

inline constexpr int CsvMaxPorts = 256;
inline constexpr int CsvMaxDevices = 256;
inline constexpr int CsvMaxObjectsPerDevice = 4096;
inline constexpr int CsvMaxFormulas = 256;

class TCSVFormat : public TCSVFileFormat {
 public:
  TCSVFormat();
  ~TCSVFormat() override;

  // (code, text, caption) → answer; the model's OnMessage.
  void SetOnNotify(TFormatMessageHandler handler) { OnMessage = std::move(handler); }
  int Notify(int code, std::string_view text, std::string_view caption = {});

  // Exactly "defaults.csv": the model's built-in defaults, no file read.
  bool LoadFromFile(const std::string& file_name);
  bool LoadFromLines(const std::vector<std::string>& lines) override;
  bool ImportFromFile(const std::string& file_name);
  bool ImportFromLines(const std::vector<std::string>& lines);
  bool ReadHeaderFromLines(const std::vector<std::string>& lines);
  // `bare_scl_names`: the SCL file's name part instead of its name
  // relative to the program folder.
  bool SaveToLines(std::vector<std::string>& lines, bool bare_scl_names);
  // Written whole (a new file renamed over the old); the progress finishes
  // only after the rename.
  bool SaveToFile(const std::string& file_name, bool bare_scl_names);
  // A device template: the ports (titled "ReqPort Configuration" for port
  // kind 51, "TempPort Configuration" for 52, else "Port Configuration"),
  // TCP/IP, mirroring and translation, zones, devices, report controls,
  // objects and formulas; no general, Lyv, modem, SMS or QBK section and
  // no load or save callbacks. Written whole, like any file.
  bool SaveTemplateToFile(const std::string& file_name, int port_kind);
  bool WriteTemplateLines(std::vector<std::string>& lines, int port_kind);
  // The "#QBK IO" and "#QBK2 IO" sections alone, for the binary image:
  // cells split at `separator`, no value prefix (it stays empty until the
  // next file is written), no header line, no messages about other rows.
  void WriteIoBlock(std::vector<std::string>& lines, char separator);
  void ReadIoBlock(const std::vector<std::string>& lines, char separator);

  // The lines of a file as the reader takes them: Windows-1252 (or UTF-8
  // behind a byte-order mark) to UTF-8, cut at CR LF, LF or CR.
  static std::vector<std::string> DecodeFileLines(std::string_view bytes);
  // The whole text those lines are cut from.
  static std::string DecodeFileText(std::string_view bytes);
  // The bytes of a file: Windows-1252, every line ended by CR LF; a
  // character 1252 lacks becomes "?", counted in `substituted`.
  static std::string EncodeFileLines(const std::vector<std::string>& lines, size_t* substituted);

  // Version of the last header read; 0 before.
  int FileVersion = 0;
  std::string ValuePrefix = "'";
  int WriteVersion = 41;
  // Line 1's date and time ("dd/mm/yy hh:nn:ss") and program version;
  // tests replace them so written files compare byte for byte.
  std::function<std::string()> NowText;
  std::string ProgramVersion;
  // The zone list the zone cells read and write: the program's
  // (GlobalTimeZoneList) unless a test gives its own.
  TTimeZoneList* Zones;
  // The product the file of the last whole load named; empty once the
  // configuration was reset since. A configuration of another product
  // is not written as a CSV: its model's sections would be lost.
  std::string LoadedFileProduct;
  // Refused, with why, when the configuration may not be written (read
  // from a file of another product).
  platform::TextOutcome ProductMismatch() const;
  void ForgetLoadedFile() override { LoadedFileProduct.clear(); }

 protected:
  // The reader's row handlers.
  enum class THandler { Load, Import };

 private:
  struct TReadState;

  void RegisterCsvSections();
  // The readers behind the public ones, on views of the lines (a file is
  // read through views of its one decoded text).
  bool LoadFromLineViews(const std::vector<std::string_view>& lines);
  // A configuration of no product takes the one line 1 names.
  void TakeProductOfFile(const std::vector<std::string_view>& lines);
  // After a whole load: a current zone, and the default zones the file
  // relies on without listing them.
  void CompleteZoneList();
  bool ImportFromLineViews(const std::vector<std::string_view>& lines);
  bool ReadCsvSections(const std::vector<std::string_view>& lines, THandler handler);
  bool CheckCsvHeader();
  void HandleHashLine();
  void NextLine();
  void HandleRow(THandler handler);
  void LoadSectionRow();
  void ImportSectionRow();

  // Cell readers: each takes the current cell and advances, reporting a
  // missing or illegal cell and answering the default.
  int32_t ReadInt();
  int32_t ReadIntWithin(int32_t lo, int32_t hi);
  uint16_t ReadWord();
  uint8_t ReadByte();
  int8_t ReadSignedByte();
  float ReadFloat();
  // A view of the cell, valid until the next line is taken.
  std::string_view ReadString();
  bool ReadBool();
  std::string ReadIpText();
  std::optional<int32_t> ParseNumberText(std::string_view text);
  int CellPosition() const;
  void CellError(std::string_view message);
  // CellError at the cell just read, for checks made after the read.
  void LastCellError(std::string_view message);
  // A cell asked for past the row's end: counted, reported once per row
  // by EndRow ("row has N of M cells").
  void MissingCell();
  void EndRow();
  // Cells with text past the ones the row's reader took: kept for
  // SayUnreadCells, which names their sections and columns at the end.
  void NoteUnreadCells();
  void SayUnreadCells();
  std::string_view ReadComment();

  void ReadGeneralRow();
  void ReadPortRow(Port& port);
  void ReadTcpIpRow();
  void ReadDeviceRow(Device& device);
  void ReadObjectRow(Device& device, Objekt& object, int position);
  void ReadFormulaRow(ObjektFrm& formula);
  void ReadRangeListRow(bool mirroring);
  void ReadSmsRow();
  void ReadReportControlRow();
  void ReadLyvInfoRow();
  void ReadQbkIoRow();
  void ReadLyvFilterRow();
  void ReadLyvDiRow(Objekt& object);
  void ReadLyvDoRow(Objekt& object, bool digital_filter_row);
  void ReadLyvAnalogRow(Objekt& object, bool output);
  void ReadQbk2IoRow();
  void ReadObjectValues(Objekt& object);
  void ReadForbiddenPorts(Objekt& object);

  bool WriteCsvLines(std::vector<std::string>& lines, bool bare_scl_names);
  bool BeginWrite(std::vector<std::string>& lines);
  bool WriteFile(const std::string& file_name, const std::vector<std::string>& lines);
  std::string HeaderLine() const;
  std::string DataLine(const std::vector<std::string>& cells) const;
  std::string TitleLine(const std::vector<std::string_view>& titles) const;
  std::string FloatCell(double value) const;
  void WriteGeneral(std::vector<std::string>& lines);
  void WritePorts(std::vector<std::string>& lines, std::string_view title);
  void WriteTcpIp(std::vector<std::string>& lines);
  void WriteRangeLists(std::vector<std::string>& lines);
  void WriteTimeZones(std::vector<std::string>& lines);
  void WriteSms(std::vector<std::string>& lines);
  void WriteDevices(std::vector<std::string>& lines, bool bare_scl_names);
  void WriteReportControls(std::vector<std::string>& lines);
  void WriteObjects(std::vector<std::string>& lines);
  void WriteFormulas(std::vector<std::string>& lines);
  void WriteLyvInfo(std::vector<std::string>& lines);
  void WriteQbkIo(std::vector<std::string>& lines);
  void WriteLyvFilters(std::vector<std::string>& lines);
  std::vector<std::string> LyvDiCells(Objekt& object);
  std::vector<std::string> LyvDoCells(Objekt& object);
  std::vector<std::string> LyvAnalogCells(Objekt& object, bool output);
  std::vector<std::string> ObjectValueCells(Objekt& object);

  std::vector<std::pair<std::string, int>> SectionKeywords_;
  std::vector<std::pair<std::string, int>> SubSectionKeywords_;
  std::unique_ptr<TReadState> State_;
  // The separator cells are split and joined at: the list separator for
  // files, the caller's for the image's I/O block.
  char CellSeparator_ = ';';
  // Fills the built-in I/O object of a QBK2 IO row before it is copied
  // onto the module.
  std::unique_ptr<ObjektLyv> Scratch_;
};

// The factory of every configuration made from now on makes this format.
void InstallSetupCsvFormat();

}  // namespace setup
