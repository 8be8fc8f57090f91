#pragma once
// The QB1 object list exchanged with a spreadsheet workbook (written as
// .xlsx, read from .xlsx or the older .xls), first sheet:
//   row 1: "Device nr", "Type", "obj. address (down)", "Fn. code",
//          "Info nr.", "Index", "Deadband %", "Min", "Max", "Port 1" ..
//          "Port 4", "obj. addrss (up)", "object name";
//   then one object per row in image order, status objects included, the
//   cells as the objects table shows them (numbers as number cells, the
//   type, the port choices and the name as text cells: a name such as
//   =E01-Q1 stays a name).
// An import reads as many rows below the titles as column A holds number
// cells; a row whose device is not 1..N is skipped, every other row
// becomes one object of its device, in sheet order.
//
// The worker (TEThread) only writes the workbook from rows taken on the GUI
// thread, or reads the workbook's rows into object records; the GUI thread
// puts those into the image in one step, and only when the whole workbook
// was read. So a cancelled or failed import changes nothing.
//
// These are the QB1 window's own; the concentrator's object table has its
// exchange in concentrator/config/object_excel.*.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "legacy/formula/qb1_register_image.h"
#include "legacy/qb1/qb1_tables.h"
#include "platform/workbook_reader.h"

namespace legacy {

// Set by the progress window's "Cancel", cleared when an ExcelDB is made;
// the worker reads it once per row.
extern std::atomic<uint8_t> QB1_Excel_Cancel;

inline constexpr int Qb1_Excel_Columns = 15;
extern const std::array<const char*, Qb1_Excel_Columns> Qb1_Excel_Titles;

// One sheet row of the export: "Device nr", then the objects table's texts.
using Qb1_Excel_Line = std::array<std::string, Qb1_Excel_Columns>;
// Every object of the image, in order (GUI thread).
std::vector<Qb1_Excel_Line> Qb1_Excel_Lines(const TQB1_class& image);

// What an import must know of the devices, taken when it starts.
struct Qb1_Excel_Devices {
  int Count = 0;
  std::array<uint8_t, QB1_Max_Devices> Modbus{};
  std::array<uint8_t, QB1_Max_Devices> Iec103{};
  static Qb1_Excel_Devices Of(const TQB1_class& image);
};

// One imported object: its device, its record (register 0 is 0) and name.
struct Qb1_Excel_Object {
  int Device = 0;
  std::array<uint16_t, 8> Registers{};
  std::string Name;
};

// Replaces every device's objects by the imported ones (GUI thread). Done
// on a copy that replaces the image only when every object was stored;
// empty then, else why not. Devices left without objects get their status
// object when the configuration is shown.
std::string Apply_Qb1_Excel_Objects(TQB1_class& image, const std::vector<Qb1_Excel_Object>& objects);

using Qb1_Excel_Progress = std::function<void(int position, int maximum)>;

class ExcelDB {
 public:
  enum class Result : uint8_t { Done, Cancelled, Failed };

  // Clears QB1_Excel_Cancel.
  ExcelDB();

  // On failure `message` is "Error with excel" and the reason on a second
  // line. A cancelled export leaves no new workbook.
  Result ExportObjects(const std::filesystem::path& file, const std::vector<Qb1_Excel_Line>& lines,
                       const Qb1_Excel_Progress& progress, std::string* message);
  // On failure `message` is "Vale Faili nimi" (the workbook cannot be
  // opened), "Sheet cannot be read" (its sheet cannot be read past some
  // point) or "cell[r,c] in bad format" (r and c from 1; also the first
  // row without a device number in column A when objects follow it), with
  // the reason on a second line.
  Result ImportObjects(const std::filesystem::path& file, const Qb1_Excel_Devices& devices,
                       const Qb1_Excel_Progress& progress, std::vector<Qb1_Excel_Object>* objects,
                       std::string* message);
  // The same from a workbook already opened (`source` names it in errors).
  Result ImportObjects(platform::TWorkbookReader& reader, const std::string& source, const Qb1_Excel_Devices& devices,
                       const Qb1_Excel_Progress& progress, std::vector<Qb1_Excel_Object>* objects,
                       std::string* message);
  // The number cells of column A; the reader is rewound.
  static int CountRows(platform::TWorkbookReader& reader);
};

// The worker of one exchange, owned and joined by the window.
class TEThread {
 public:
  struct Outcome {
    bool Import = false;
    ExcelDB::Result Result = ExcelDB::Result::Failed;
    std::string Message;
    std::vector<Qb1_Excel_Object> Objects;
  };

  TEThread() = default;
  // A running exchange is cancelled and joined.
  ~TEThread();
  TEThread(const TEThread&) = delete;
  TEThread& operator=(const TEThread&) = delete;

  // Starts an export of `lines` or an import for `devices`; false when one
  // runs.
  bool Start(const std::filesystem::path& file, bool import, std::vector<Qb1_Excel_Line> lines,
             Qb1_Excel_Devices devices);
  bool Running() const { return worker_.joinable(); }
  int Position() const { return position_.load(); }
  int Maximum() const { return maximum_.load(); }
  // GUI thread: once the worker has ended, joins it and hands its outcome
  // over; nullopt while it runs (or none ran).
  std::optional<Outcome> Poll();
  // Waits for the end (tests, shutdown).
  void Join();

 private:
  std::atomic<int> position_{1};
  std::atomic<int> maximum_{10000};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  Outcome outcome_;       // under mutex_; the worker's until done_
  bool pending_ = false;  // GUI thread: an outcome not yet handed over
  std::thread worker_;
};

}  // namespace legacy
