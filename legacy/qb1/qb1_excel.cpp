#include "legacy/qb1/qb1_excel.h"

#include <algorithm>
#include <cmath>

#include "concentrator/config/object_excel.h"
#include "platform/number_text.h"
#include "platform/plain_text.h"
#include "platform/xlsx_writer.h"

namespace legacy {

std::atomic<uint8_t> QB1_Excel_Cancel{0};

const std::array<const char*, Qb1_Excel_Columns> Qb1_Excel_Titles = {
    "Device nr", "Type",   "obj. address (down)", "Fn. code", "Info nr.",         "Index",      "Deadband %", "Min",
    "Max",       "Port 1", "Port 2",              "Port 3",   "Port 4", "obj. addrss (up)", "object name"};

namespace {

using platform::TXlsxCell;
using platform::TXlsxKind;
using namespace qb1reg;

// Sheet columns from 1.
enum Sheet_Column : int {
  Device_Nr = 1,
  Type = 2,
  Lower = 3,
  Function_Type = 4,
  Information_Number = 5,
  Index = 6,
  Deadband = 7,
  Min = 8,
  Max = 9,
  Port_1 = 10,
  Upper = 14,
  Name = 15,
};

bool Is_Number_Column(int column) { return column == Device_Nr || (column >= Lower && column <= Max) || column == Upper; }

TXlsxCell Cell_Of(int column, const std::string& text) {
  if (text.empty()) return {};
  if (Is_Number_Column(column)) {
    if (const auto v = platform::Parse_Decimal<double>(text, ".", true)) return TXlsxCell::Of_Number(*v);
  }
  return TXlsxCell::Of_Text(text);
}

std::string Bad_Cell(int row, int column, const std::string& why) {
  return "cell[" + std::to_string(row) + "," + std::to_string(column) + "] in bad format\n" + why;
}

// A number cell's value: an empty cell counts as 0, a text must be a
// number; nullopt for anything else.
std::optional<double> Number_Of(const TXlsxCell& cell) {
  switch (cell.kind) {
    case TXlsxKind::Empty: return 0.0;
    case TXlsxKind::Number:
    case TXlsxKind::Boolean:
    case TXlsxKind::Date_Time:
      if (std::isfinite(cell.number)) return cell.number;
      return std::nullopt;
    case TXlsxKind::Text: {
      const std::string_view t = platform::Trim(cell.text);
      if (t.empty()) return 0.0;
      return platform::Parse_Decimal<double>(t, ",.", true);
    }
    case TXlsxKind::Error:
    case TXlsxKind::Formula: return std::nullopt;
  }
  return std::nullopt;
}

// Whole numbers as the QB1 keeps them: rounded, then cut to the field.
std::optional<int64_t> Whole_Of(const TXlsxCell& cell) {
  const auto v = Number_Of(cell);
  if (!v || std::fabs(*v) > 9.0e15) return std::nullopt;
  return std::llround(*v);
}

// A device number the count of column A counts: a number (or date) cell.
bool Is_Counted(const std::vector<TXlsxCell>& cells) {
  return !cells.empty() && (cells[0].kind == TXlsxKind::Number || cells[0].kind == TXlsxKind::Date_Time);
}

bool Is_Blank(const TXlsxCell& cell) {
  return cell.kind == TXlsxKind::Empty || (cell.kind == TXlsxKind::Text && platform::Trim(cell.text).empty());
}

std::string Text_Of(const TXlsxCell& cell);

// Why the import stops at sheet row `row`, whose column A holds no number
// (`cells` empty: a row the sheet does not hold).
std::string Stop_Reason(int row, const std::vector<TXlsxCell>& cells) {
  const std::string name = "row " + std::to_string(row);
  if (std::all_of(cells.begin(), cells.end(), Is_Blank)) return name + " is blank";
  if (Is_Blank(cells[0])) return name + " has no device number in column A";
  return name + " holds '" + Text_Of(cells[0]) + "' in column A, no device number";
}

std::string Text_Of(const TXlsxCell& cell) {
  if (cell.kind == TXlsxKind::Text || cell.kind == TXlsxKind::Error) return cell.text;
  if (cell.kind == TXlsxKind::Empty || cell.kind == TXlsxKind::Formula) return {};
  if (std::floor(cell.number) == cell.number && std::fabs(cell.number) < 9.0e15)
    return std::to_string(static_cast<int64_t>(cell.number));
  return platform::Format_General(cell.number, 15, '.');
}

// A cell of a sheet row the import cannot take: its column and why.
struct Cell_Fault {
  int column = 0;
  std::string reason;
};

// The code of an object type's text, and whether it is the inverted
// control; nullopt for no object type.
std::optional<std::pair<int, bool>> Object_Type_Of(const std::string& type) {
  if (type == Status_Type_Text) return std::pair{0, false};
  const std::span<const char* const> types = Object_Type_Items();
  std::optional<std::pair<int, bool>> found;
  for (size_t i = 0; i < types.size(); ++i)
    if (type == types[i])
      found = std::pair{Object_Type_Code(static_cast<int>(i)), static_cast<int>(i) == Object_Type_Do_Invert_Item};
  return found;
}

// The object's addresses, limits and upper address into its registers, as
// the device keeps them: an IEC 103 device's lower address is its function
// type and information number, with the index in the high register's high
// byte.
void Place_Addresses(std::array<uint16_t, 8>& reg, const std::array<int64_t, Qb1_Excel_Columns + 1>& value, bool modbus,
                     bool iec103) {
  if (!iec103) {
    const int64_t lower = value[Lower] & 0xFFFFFF;
    reg[Object_Lower_Address] = static_cast<uint16_t>(lower & 0xFFFF);
    if (!modbus) reg[Object_Address_High] = static_cast<uint16_t>((reg[Object_Address_High] & 0x00FF) | ((lower >> 16) << 8));
  } else {
    reg[Object_Lower_Address] =
        static_cast<uint16_t>((value[Function_Type] & 0xFF) | ((value[Information_Number] & 0xFF) << 8));
    reg[Object_Address_High] = static_cast<uint16_t>((reg[Object_Address_High] & 0x00FF) | ((value[Index] & 0xFF) << 8));
  }
  reg[Object_Min] = static_cast<uint16_t>(value[Min] & 0xFFFF);
  reg[Object_Max] = static_cast<uint16_t>(value[Max] & 0xFFFF);
  const int64_t upper = value[Upper] & 0xFFFFFF;
  reg[Object_Upper_Address] = static_cast<uint16_t>(upper & 0xFFFF);
  reg[Object_Address_High] = static_cast<uint16_t>((reg[Object_Address_High] & 0xFF00) | (upper >> 16));
}

// The object of a sheet row whose cells fill the sheet's columns; nullopt
// for a row of a device the image does not have (left out), or with
// `fault` for a cell it cannot take.
std::optional<Qb1_Excel_Object> Object_Of_Row(const std::vector<TXlsxCell>& cells, const Qb1_Excel_Devices& devices,
                                              std::optional<Cell_Fault>& fault) {
  auto cell = [&](int column) -> const TXlsxCell& { return cells[static_cast<size_t>(column - 1)]; };
  auto refuse = [&](int column, std::string reason) -> std::optional<Qb1_Excel_Object> {
    fault = Cell_Fault{column, std::move(reason)};
    return std::nullopt;
  };
  const auto device_nr = Whole_Of(cell(Device_Nr));
  if (cell(Device_Nr).kind == TXlsxKind::Empty || !device_nr || *device_nr < 1 || *device_nr > devices.Count)
    return std::nullopt;
  Qb1_Excel_Object o;
  o.Device = static_cast<int>(*device_nr - 1);
  const bool modbus = devices.Modbus[static_cast<size_t>(o.Device)] != 0;
  const bool iec103 = devices.Iec103[static_cast<size_t>(o.Device)] != 0;
  auto& reg = o.Registers;

  const std::string type(platform::Trim(Text_Of(cell(Type))));
  const auto kind = Object_Type_Of(type);
  if (!kind) return refuse(Type, "not an object type: " + type);
  reg[Object_Type] = static_cast<uint16_t>(kind->first);
  if (modbus) reg[Object_Address_High] = kind->second ? 0x0100 : 0;

  for (int p = 0; p < 4; ++p) {
    const std::string choice = platform::Lower_Case(platform::Trim(Text_Of(cell(Port_1 + p))));
    if (choice == "n") {
      reg[Object_Type] |= Object_Port_Excluded[static_cast<size_t>(p)];
    } else if (choice != "y") {
      return refuse(Port_1 + p, "neither Y nor N");
    }
  }

  std::array<int64_t, Qb1_Excel_Columns + 1> value{};
  for (int column : {Lower, Function_Type, Information_Number, Index, Min, Max, Upper}) {
    const auto v = Whole_Of(cell(column));
    if (!v) return refuse(column, "not a number");
    value[static_cast<size_t>(column)] = *v;
  }
  const auto deadband = Number_Of(cell(Deadband));
  if (!deadband) return refuse(Deadband, "not a number");
  const double hundredths = std::nearbyint(*deadband * 100);
  reg[Object_Deadband] =
      std::fabs(hundredths) < 9.0e15 ? static_cast<uint16_t>(static_cast<int64_t>(hundredths) & 0xFFFF) : 0;
  Place_Addresses(reg, value, modbus, iec103);
  o.Name = Text_Of(cell(Name));
  return o;
}

// The object type of a row that ends the list, when it holds one: the
// row is an object whose device number is missing or text, not a note.
std::optional<std::string> Object_Type_In(const std::vector<TXlsxCell>& cells) {
  if (cells.size() < static_cast<size_t>(Type)) return std::nullopt;
  const std::string type(platform::Trim(Text_Of(cells[static_cast<size_t>(Type - 1)])));
  if (!Object_Type_Of(type)) return std::nullopt;
  return type;
}

// The objects (rows with a device number) the reading did not reach: the
// row it stopped at when that lay beyond the end of the list, and every
// row after it.
int Objects_Below(platform::TWorkbookReader& reader, int row, std::vector<TXlsxCell>& cells, int stop_row) {
  int below = 0;
  if (Is_Counted(cells) && row > stop_row) ++below;
  while (reader.Next_Row(row, cells))
    if (Is_Counted(cells)) ++below;
  return below;
}

}  // namespace

std::vector<Qb1_Excel_Line> Qb1_Excel_Lines(const TQB1_class& image) {
  std::vector<Qb1_Excel_Line> lines;
  lines.reserve(static_cast<size_t>(image.TotalObjectCount()));
  for (int d = 0; d < image.Device_Count(); ++d) {
    const int32_t first = image.Device_First_Object(d);
    for (int32_t k = 0; k < image.Devices[static_cast<size_t>(d)].ObjectCount; ++k) {
      const auto texts = Qb1_Object_Row_Texts(image, d, first + k);
      Qb1_Excel_Line line;
      line[0] = std::to_string(d + 1);
      std::copy(texts.begin(), texts.end(), line.begin() + 1);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

Qb1_Excel_Devices Qb1_Excel_Devices::Of(const TQB1_class& image) {
  Qb1_Excel_Devices devices;
  devices.Count = image.Device_Count();
  for (int d = 0; d < devices.Count; ++d) {
    devices.Modbus[static_cast<size_t>(d)] = image.Is_Modbus_Device(d) ? 1 : 0;
    devices.Iec103[static_cast<size_t>(d)] = image.Is_Iec103_Device(d) ? 1 : 0;
  }
  return devices;
}

std::string Apply_Qb1_Excel_Objects(TQB1_class& image, const std::vector<Qb1_Excel_Object>& objects) {
  const int n = image.Device_Count();
  std::vector<int32_t> counts(static_cast<size_t>(n), 0);
  for (const Qb1_Excel_Object& o : objects) {
    if (o.Device < 0 || o.Device >= n) return "device " + std::to_string(o.Device + 1) + " is not in the image";
    ++counts[static_cast<size_t>(o.Device)];
  }
  TQB1_class work = image;
  // Every device emptied first, then each device's count at once, so that
  // the objects are inserted once and the image's bound is checked against
  // the new list alone.
  for (int d = 0; d < n; ++d) work.SetDeviceObjectCount(d, 0, -1);
  for (int d = 0; d < n; ++d) {
    const int32_t count = counts[static_cast<size_t>(d)];
    if (count > 0 && work.SetDeviceObjectCount(d, count, -1) < 0)
      return "Device " + std::to_string(d + 1) + ": " + std::to_string(count) + " objects do not fit the register image";
  }
  std::vector<int32_t> next(static_cast<size_t>(n), 0);
  uint8_t ignored1 = 0, ignored2 = 0;
  for (const Qb1_Excel_Object& o : objects) {
    const int32_t g = work.Device_First_Object(o.Device) + next[static_cast<size_t>(o.Device)]++;
    const int32_t r = work.First_Object_Register() + 8 * g;
    for (int i = 0; i < 8; ++i)
      if (!work.SetRegister(r + i, o.Registers[static_cast<size_t>(i)], 0xFFFF, ignored1, ignored2))
        return "object register " + std::to_string(r + i) + " is beyond the register image";
    if (!work.SetObjectName(g, o.Name, ignored1, ignored2)) return "object name " + std::to_string(g) + " refused";
  }
  image = std::move(work);
  return {};
}

// ------------------------------------------------------------- ExcelDB

ExcelDB::ExcelDB() { QB1_Excel_Cancel = 0; }

// The concentrator's count adds the title row; the QB1's does not.
int ExcelDB::CountRows(platform::TWorkbookReader& reader) { return conc::Count_Rows(reader) - 1; }

ExcelDB::Result ExcelDB::ExportObjects(const std::filesystem::path& file, const std::vector<Qb1_Excel_Line>& lines,
                                       const Qb1_Excel_Progress& progress, std::string* message) {
  const auto failed = [&](const std::string& why) {
    *message = "Error with excel\n" + why;
    return Result::Failed;
  };
  std::string why;
  auto writer = platform::TXlsxWriter::Create(file, "Sheet1", &why);
  if (!writer) return failed(why);
  std::vector<TXlsxCell> cells(Qb1_Excel_Columns);
  for (int c = 0; c < Qb1_Excel_Columns; ++c) cells[static_cast<size_t>(c)] = TXlsxCell::Of_Text(Qb1_Excel_Titles[static_cast<size_t>(c)]);
  if (!writer->Write_Row(cells, &why)) return failed(why);
  const int count = static_cast<int>(lines.size());
  for (int row = 0; row < count; ++row) {
    if (QB1_Excel_Cancel) return Result::Cancelled;  // the writer is dropped: no workbook
    for (int c = 0; c < Qb1_Excel_Columns; ++c)
      cells[static_cast<size_t>(c)] = Cell_Of(c + 1, lines[static_cast<size_t>(row)][static_cast<size_t>(c)]);
    if (!writer->Write_Row(cells, &why)) return failed(why);
    if (progress) progress(row + 1, count);
  }
  if (!writer->Finish(&why)) return failed(why);
  return Result::Done;
}

ExcelDB::Result ExcelDB::ImportObjects(const std::filesystem::path& file, const Qb1_Excel_Devices& devices,
                                       const Qb1_Excel_Progress& progress, std::vector<Qb1_Excel_Object>* objects,
                                       std::string* message) {
  objects->clear();
  std::string why;
  auto reader = platform::Open_Workbook(file, &why);
  if (!reader) {
    *message = "Vale Faili nimi\n" + why;
    return Result::Failed;
  }
  return ImportObjects(*reader, file.string(), devices, progress, objects, message);
}

ExcelDB::Result ExcelDB::ImportObjects(platform::TWorkbookReader& reader, const std::string& source,
                                       const Qb1_Excel_Devices& devices, const Qb1_Excel_Progress& progress,
                                       std::vector<Qb1_Excel_Object>* objects, std::string* message) {
  objects->clear();
  const int rows = CountRows(reader);
  const auto bad = [&](int row, int column, const std::string& reason) {
    *message = Bad_Cell(row, column, reason);
    return Result::Failed;
  };
  // Merged cells among the rows read (2 on: row 1 holds the titles) would
  // give blanks nobody saw.
  if (const auto merged = conc::First_Merged_Range(reader, Qb1_Excel_Columns, 2);
      merged && merged->First_Row <= rows + 1)
    return bad(merged->First_Row, merged->First_Column + 1, conc::Merged_Range_Fault(*merged, reader.Sheet_Name()));
  std::vector<TXlsxCell> cells;
  int row = 0;
  int position = 0;
  // The objects end at the first row below the titles whose column A
  // holds no number (a blank row, a row the sheet does not hold, a text):
  // the rows the count of column A reaches when nothing lies below it.
  // Objects below such a row would be left out without a word; the
  // import is refused naming the row instead.
  int expected = 2;
  std::optional<std::string> stop;
  while (reader.Next_Row(row, cells)) {
    if (row < 2) continue;
    if (row > expected) stop = Stop_Reason(expected, {});
    else if (!Is_Counted(cells)) stop = Stop_Reason(row, cells);
    if (stop) break;
    ++expected;
    if (QB1_Excel_Cancel) return Result::Cancelled;
    if (progress) progress(++position, rows);
    cells.resize(Qb1_Excel_Columns);
    std::optional<Cell_Fault> fault;
    std::optional<Qb1_Excel_Object> object = Object_Of_Row(cells, devices, fault);
    if (fault) return bad(row, fault->column, fault->reason);
    if (!object) continue;  // a device the image does not have
    objects->push_back(std::move(*object));
    // More objects than the image can hold are not kept in memory.
    if (objects->size() > static_cast<size_t>(QB1_Name_Bound)) {
      *message = "Vale Faili nimi\nmore objects than the QB1 holds";
      return Result::Failed;
    }
  }
  const int stop_row = stop ? (row > expected ? expected : row) : 0;
  // The row that ends the list may be an object itself, its device number
  // missing or text: the last row of the sheet as well as any other.
  const std::optional<std::string> own_object = stop && row == stop_row ? Object_Type_In(cells) : std::nullopt;
  const int below = stop ? Objects_Below(reader, row, cells, stop_row) : 0;
  if (!reader.Error().empty()) {
    // A row that cannot be read is named by its first cell.
    if (reader.Error_Row() > 0) return bad(reader.Error_Row(), std::max(1, reader.Error_Column()), reader.Error());
    *message = std::string(conc::Sheet_Unreadable) + "\n" + source + ": " + reader.Error();
    return Result::Failed;
  }
  if (below > 0 || own_object) {
    objects->clear();
    const std::string below_text =
        "the " + std::to_string(below) + (below == 1 ? " object below it" : " objects below it");
    const std::string lost = !own_object ? below_text + (below == 1 ? " was" : " were")
                             : below == 0 ? "its object (" + *own_object + ") was"
                                          : "its object (" + *own_object + ") and " + below_text + " were";
    return bad(stop_row, 1,
               *stop + ": " + lost + " not read; the objects are left as they were (delete the row, or fill it, and "
               "import again)");
  }
  return Result::Done;
}

// ------------------------------------------------------------ TEThread

TEThread::~TEThread() {
  if (worker_.joinable()) {
    QB1_Excel_Cancel = 1;
    worker_.join();
  }
}

bool TEThread::Start(const std::filesystem::path& file, bool import, std::vector<Qb1_Excel_Line> lines,
                     Qb1_Excel_Devices devices) {
  if (worker_.joinable() || pending_) return false;
  pending_ = true;
  position_ = 1;
  maximum_ = 10000;
  done_ = false;
  {
    std::lock_guard lock(mutex_);
    outcome_ = Outcome{};
    outcome_.Import = import;
  }
  // Made here, so that the cancel request is cleared before the progress
  // window can set it.
  auto db = std::make_shared<ExcelDB>();
  worker_ = std::thread([this, db, file, import, lines = std::move(lines), devices] {
    const auto progress = [this](int position, int maximum) {
      maximum_ = maximum;
      position_ = position;
    };
    Outcome out;
    out.Import = import;
    try {
      out.Result = import ? db->ImportObjects(file, devices, progress, &out.Objects, &out.Message)
                          : db->ExportObjects(file, lines, progress, &out.Message);
    } catch (const std::exception& e) {
      // Nothing ends the worker unreported.
      out.Result = ExcelDB::Result::Failed;
      out.Message = std::string(import ? "Vale Faili nimi\n" : "Error with excel\n") + e.what();
    }
    {
      std::lock_guard lock(mutex_);
      outcome_ = std::move(out);
    }
    done_ = true;
  });
  return true;
}

std::optional<TEThread::Outcome> TEThread::Poll() {
  if (!pending_ || !done_) return std::nullopt;
  if (worker_.joinable()) worker_.join();
  pending_ = false;
  std::lock_guard lock(mutex_);
  return std::move(outcome_);
}

void TEThread::Join() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace legacy
