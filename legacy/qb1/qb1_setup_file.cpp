/*
 * Turns a register image with its names, comments and formulas into a text of one value per line,
 * and back. For writing, the lines are listed in a fixed order, then encoded and written as one
 * file. For reading, the first line decides: ver002 to ver004 go through the section reader, a
 * higher version is refused, and the rest is taken as the headerless layout. Both readers fill a
 * separate result, which reaches the live image only through the apply step and only after a
 * complete read, so a failed read changes nothing there.
 */
#include "legacy/qb1/qb1_setup_file.h"

#include <algorithm>
#include <charconv>

#include "legacy/devices/rtu_module_csv.h"
#include "platform/code_page.h"
#include "platform/file_io.h"

namespace legacy {

namespace {

constexpr uint16_t Baltic_Code_Page = 1257;
constexpr uint16_t Western_Code_Page = 1252;
constexpr int32_t General_And_Ten_Devices = 160;  // registers 0..159 of the headerless layout
constexpr int Formula_Record_Lines = 15;
const std::string Names_Switch(20, '#');

// A text of one line: a line break inside would start a line of its own
// when the file is read back.
std::string One_Line(std::string_view text) {
  // Each break character becomes its own blank, so a CRLF inside a text leaves two.
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

// Only blanks are cut; a tab stays.
std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// The value of a number line: its leading blanks, an optional sign and
// the digits up to the first character that does not fit. `whole` is
// false when anything else stood on the line (or no digit at all).
int64_t Number_Of(std::string_view line, bool& whole) {
  size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) {
    whole = false;
    return 0;
  }
  bool negative = false;
  // The sign is stepped over in the same expression that tests it.
  if (line[at] == '+' || line[at] == '-') negative = line[at++] == '-';
  int64_t value = 0;
  size_t digits = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    // Digits beyond this size are counted but no longer added, so a long run of digits cannot
    // overflow the value.
    if (value < (int64_t{1} << 40)) value = value * 10 + (line[at] - '0');
    ++at;
    ++digits;
  }
  // "12" is whole. "12x" and "12 " both give 12 with whole false, since a character is left after
  // the digits.
  whole = digits > 0 && at == line.size();
  return negative ? -value : value;
}

// The formula record fields, in file order, of a 15-line record.
enum class Field : uint8_t { Reserved1, Reserved2, Type, Port1, Port2, Port3, Port4, Address, Deadband, Min, Max, DO, Alarm, Name, Formula };

// Takes the body of a ver002 to ver004 file line by line. A keyword line chooses the section and
// its first index; a line in between is stored by the current section and moves the index on. It
// works directly on the result passed in, which must outlive it.
class Sectioned_Reader {
 public:
  Sectioned_Reader(Qb1_Setup_Read& out, int version) : out_(out), version_(version) {}

  // False means that a register or name could not be stored and reading must stop. Lines before
  // the first keyword or after the end of the names are passed over with true.
  bool Take(std::string_view line) {
    if (line == "cnf") return Switch(State::Number, 0);
    if (line == "set") return Switch(State::Registers, 0);
    if (line == "dev") return Switch(State::Registers, qb1reg::General_Block_End);
    if (line == "obj") return Switch(State::Registers, out_.Image.First_Object_Register());
    if (line == "com" && version_ >= 3) return Switch(State::Comments, 0);
    if (line == "cal") {
      if (version_ >= 3) {
        // Made even if no record follows, so an empty section later empties the formula table,
        // while a file without the section leaves the table as it was.
        out_.Formulas.emplace();
        field_ = 0;
        return Switch(State::Formulas, 0);
      }
      state_ = State::Registers;  // ver002: registers go on after the objects
      return true;
    }
    if (line == "object names BEGIN") {
      saw_names_ = true;
      return Switch(State::Names, 0);
    }
    if (line == "object names END") return Switch(State::Done, 0);
    switch (state_) {
      case State::None:
      case State::Done:
        return true;
      case State::Number:
        out_.Number_Box = Trim(line);
        break;
      case State::Registers: {
        bool whole = false;
        const int64_t v = Number_Of(line, whole);
        // An odd line only sets the label. Its value, such as 12 for "12x", is still stored and
        // uses up its register, so the lines after it keep their places.
        if (!whole) out_.Error_Label = version_ == 2 ? "ERROR in reading! #1" : "ERROR in reading! #2";
        if (!Store_Register(out_, index_, v)) return false;
        break;
      }
      case State::Comments:
        if (index_ < 4)
          out_.Image.PortComment[static_cast<size_t>(index_)] = std::string(line);
        else if (index_ - 4 < out_.Image.Device_Count())
          out_.Image.Devices[static_cast<size_t>(index_ - 4)].Comment = std::string(line);
        // Lines past the last device have no place: ignored.
        break;
      case State::Formulas:
        Take_Formula_Line(line);
        break;
      case State::Names:
        if (!Store_Name(out_, index_, line)) return false;
        break;
    }
    ++index_;
    return true;
  }

  bool Saw_Names() const { return saw_names_; }

  // Static, as the headerless reader stores through it too. The bound is checked first, so an
  // overlong file ends in a refusal.
  static bool Store_Register(Qb1_Setup_Read& out, int32_t index, int64_t value) {
    if (index < 0 || index >= QB1_Register_Bound) {
      out.Refusal = "register " + std::to_string(index) + " beyond the image";
      return false;
    }
    uint8_t c1 = 0, c2 = 0;
    // Only the low 16 bits are kept: -1 is stored as 65535.
    return out.Image.SetRegister(index, static_cast<uint16_t>(value), 0xFFFF, c1, c2);
  }
  static bool Store_Name(Qb1_Setup_Read& out, int32_t index, std::string_view name) {
    if (index < 0 || index >= QB1_Name_Bound) {
      out.Refusal = "object name " + std::to_string(index) + " beyond the image";
      return false;
    }
    uint8_t c1 = 0, c2 = 0;
    return out.Image.SetObjectName(index, std::string(name), c1, c2);
  }

 private:
  enum class State : uint8_t { None, Number, Registers, Comments, Formulas, Names, Done };
  bool Switch(State s, int32_t index) {
    state_ = s;
    index_ = index;
    return true;
  }

  // Gathers one formula record over several calls. The position in the record alone tells what a
  // line means, so field_ moves on only when a line was accepted.
  void Take_Formula_Line(std::string_view line) {
    std::vector<formula_object>& rows = *out_.Formulas;
    if (field_ == 0) record_ = {};
    // ver003 has no alarm line: its name and formula come one line earlier.
    int f = field_;
    // In ver003 the line at position 12 is thus taken as field 13, the name, and position 13 as
    // the formula; the alarm keeps the value of a fresh record.
    if (version_ == 3 && f >= static_cast<int>(Field::Alarm)) ++f;
    bool whole = false;
    // Name and formula are plain text, so even an empty line counts as one of them.
    const int64_t v = f < static_cast<int>(Field::Name) ? Number_Of(line, whole) : 0;
    if (f < static_cast<int>(Field::Name) && !whole) return;  // skipped; the next line takes this field
    switch (static_cast<Field>(f)) {
      case Field::Reserved1: record_.Reserved1 = static_cast<int32_t>(v); break;
      case Field::Reserved2: record_.Reserved2 = static_cast<int32_t>(v); break;
      // A type outside 0..3 is pulled to the nearer end: 7 becomes 3.
      case Field::Type: record_.FormulaType = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 3)); break;
      case Field::Port1:
      case Field::Port2:
      case Field::Port3:
      case Field::Port4:
        // Stored inverted: "0" is a port the result is sent to.
        record_.PortEnabled[static_cast<size_t>(f - static_cast<int>(Field::Port1))] = v == 0 ? 1 : 0;
        break;
      // Keeps the low 24 bits of the address.
      case Field::Address: record_.ObjAddrUp = static_cast<int32_t>(v & 0xFFFFFF); break;
      case Field::Deadband: record_.Deadband = static_cast<int32_t>(v & 0xFFFF); break;
      case Field::Min: record_.Min = static_cast<uint16_t>(v); break;
      case Field::Max: record_.Max = static_cast<uint16_t>(v); break;
      case Field::DO: record_.DO = static_cast<uint16_t>(v); break;
      case Field::Alarm: record_.Alarm = static_cast<uint16_t>(v); break;
      case Field::Name: record_.ObjectName = std::string(line); break;
      case Field::Formula: record_.Formula = std::string(line); break;
    }
    ++field_;
    const int fields = version_ == 3 ? Formula_Record_Lines - 1 : Formula_Record_Lines;
    // A record enters the table only with its last line, so one broken off by a new section or the
    // end of the file is left out.
    if (field_ >= fields) {
      // The table holds 20 formulas; more records have no row.
      if (rows.size() < static_cast<size_t>(QB1_Max_Formulas)) rows.push_back(record_);
      field_ = 0;
    }
  }

  Qb1_Setup_Read& out_;
  int version_;
  State state_ = State::None;
  // What this counts depends on state_: a register number, a line of the comments or an object
  // name.
  int32_t index_ = 0;
  int field_ = 0;
  bool saw_names_ = false;
  formula_object record_;
};

// The file held the registers of every object its device records count.
bool Objects_Whole(Qb1_Setup_Read& out) {
  int32_t objects = 0;
  for (int d = 0; d < out.Image.Device_Count(); ++d)
    objects += out.Image.PeekRegister(qb1reg::Device_Record(d) + qb1reg::Device_Object_Count);
  // An object takes eight registers: device records counting 3 and 2 objects call for 40 registers
  // from the first object register on.
  if (out.Image.Register_Count() >= out.Image.First_Object_Register() + 8 * objects) return true;
  out.Refusal = "object registers missing";
  return false;
}

// Reads the layout without sections: numbers fill the registers, a "#" line gives the number box,
// and after the switch line the rest are object names. The missing status objects are put in only
// after all lines are read, because their places follow from the object counts.
bool Read_Plain(Qb1_Setup_Read& out, const std::vector<std::string>& lines) {
  const int n = out.Image.Device_Count();
  size_t at = 0;
  const bool had_version = !lines.empty() && lines[0].substr(0, 3) == "ver";
  if (had_version) ++at;
  int32_t index = 0;
  bool names = false;
  int32_t name = 0;
  for (; at < lines.size(); ++at) {
    const std::string_view line = lines[at];
    if (names) {
      if (!Sectioned_Reader::Store_Name(out, name++, line)) return false;
      continue;
    }
    // Has to be tested before the "#" case below, which would otherwise take this line for a QB1
    // number.
    if (line == Names_Switch) {
      names = true;
      continue;
    }
    if (!line.empty() && line[0] == '#') {
      bool whole = false;
      // Trimmed on both sides, so "# 7 " reads as 7 without an error label.
      const std::string number = Trim(line.substr(1));
      const int64_t v = Number_Of(number, whole);
      if (!whole) out.Error_Label = "ERROR in reading! #3";
      out.Number_Box = std::to_string(v);
      continue;
    }
    bool whole = false;
    const int64_t v = Number_Of(line, whole);
    // The first line that is no whole number, an empty one included, ends the registers; the lines
    // after it are read as names.
    if (!whole) {
      out.Error_Label = "ERROR in reading! #4";
      names = true;  // the line itself is dropped
      continue;
    }
    if (!Sectioned_Reader::Store_Register(out, index, v)) return false;
    ++index;
    // After register 159 the numbers jump to the first object register, as this layout has no
    // lines for further devices.
    if (index == General_And_Ten_Devices) index = out.Image.First_Object_Register();
  }
  // The layout kept no status objects: one goes in front of every device's
  // objects (with a version line the first ten devices carry theirs).
  TQB1_class& image = out.Image;
  if (const platform::TextOutcome layout = image.Check_Layout(); !layout) {
    out.Refusal = layout.Message;
    return false;
  }
  // Checked against the file's own counts, before the loop below raises them.
  if (!Objects_Whole(out)) return false;
  auto count_of = [&](int d) { return int32_t{image.PeekRegister(qb1reg::Device_Record(d) + qb1reg::Device_Object_Count)}; };
  // Goes from the last device down, so the counts of the devices before d are still those of the
  // file. With counts 2, 1 and 3 and no version line, the new objects go in at places 3, 2 and 0,
  // and the counts end as 3, 2 and 4.
  for (int d = n - 1; d >= (had_version ? 10 : 0); --d) {
    const int32_t count_reg = qb1reg::Device_Record(d) + qb1reg::Device_Object_Count;
    int32_t first = 0;
    for (int e = 0; e < d; ++e) first += count_of(e);
    const int32_t reg = image.First_Object_Register() + 8 * first;
    // Both the eight registers and the name of the new object must fit, or the whole read is
    // refused.
    if (reg + 8 > QB1_Register_Bound || first + 1 > QB1_Name_Bound) {
      out.Refusal = "status objects beyond the image";
      return false;
    }
    if (image.Registers.size() < static_cast<size_t>(reg)) image.Registers.resize(static_cast<size_t>(reg), 0);
    image.Registers.insert(image.Registers.begin() + reg, 8, uint16_t{0});
    if (image.Registers.size() > static_cast<size_t>(QB1_Register_Bound))
      image.Registers.resize(static_cast<size_t>(QB1_Register_Bound));
    // The file may hold fewer names than objects. The list is filled up to the insert place first,
    // because inserting beyond the end of a vector is not allowed.
    if (image.ObjectNames.size() < static_cast<size_t>(first)) image.ObjectNames.resize(static_cast<size_t>(first));
    image.ObjectNames.insert(image.ObjectNames.begin() + first, std::string{});
    uint8_t c1 = 0, c2 = 0;
    // Without the raised count the inserted object would push the device's last one into the next
    // device's range.
    image.SetRegister(count_reg, static_cast<uint16_t>(image.PeekRegister(count_reg) + 1), 0xFFFF, c1, c2);
  }
  return true;
}

}  // namespace

// The comparison is exact; any other charset name, an empty one included, gives the Western page.
uint16_t Qb1_File_Code_Page(std::string_view charset) {
  return charset == "baltic_charset" ? Baltic_Code_Page : Western_Code_Page;
}

// The order and number of lines must match what the section reader expects, since within a section
// a value is known only by its position.
std::vector<std::string> Qb1_Setup_Lines(const TQB1_class& image, const std::vector<formula_object>& formulas,
                                         const std::string& number_box) {
  std::vector<std::string> lines;
  const int32_t size = image.Register_Count();
  auto registers = [&](int32_t first, int32_t end) {
    // Stops at the last register the image has, so a short image gives fewer lines.
    for (int32_t r = first; r < std::min(end, size); ++r) lines.push_back(std::to_string(image.PeekRegister(r)));
  };
  const int n = image.Device_Count();
  const int32_t objects = image.TotalObjectCount();
  lines.push_back(Qb1_Setup_Version);
  lines.push_back("cnf");
  lines.push_back(One_Line(number_box));
  lines.push_back("set");
  registers(0, qb1reg::General_Block_End);
  lines.push_back("dev");
  registers(qb1reg::General_Block_End, image.First_Object_Register());
  lines.push_back("obj");
  registers(image.First_Object_Register(), image.First_Object_Register() + 8 * objects);
  lines.push_back("com");
  for (const std::string& c : image.PortComment) lines.push_back(One_Line(c));
  for (int d = 0; d < n; ++d) lines.push_back(One_Line(image.Devices[static_cast<size_t>(d)].Comment));
  lines.push_back("cal");
  // Fifteen lines a record, in the order of the Field enum; a change here needs the same change
  // there.
  for (const formula_object& f : formulas) {
    lines.push_back(std::to_string(f.Reserved1));
    lines.push_back(std::to_string(f.Reserved2));
    lines.push_back(std::to_string(f.FormulaType));
    // Written inverted, "0" for an enabled port, which the reader turns back.
    for (uint8_t enabled : f.PortEnabled) lines.push_back(enabled ? "0" : "1");
    lines.push_back(std::to_string(f.ObjAddrUp));
    lines.push_back(std::to_string(f.Deadband));
    lines.push_back(std::to_string(f.Min));
    lines.push_back(std::to_string(f.Max));
    lines.push_back(std::to_string(f.DO));
    lines.push_back(std::to_string(f.Alarm));
    lines.push_back(One_Line(f.ObjectName));
    lines.push_back(One_Line(f.Formula));
  }
  lines.push_back("object names BEGIN");
  // An object without a stored name still gets an empty line, so that later names stay with their
  // objects.
  for (int32_t g = 0; g < objects; ++g)
    lines.push_back(One_Line(static_cast<size_t>(g) < image.ObjectNames.size() ? image.ObjectNames[static_cast<size_t>(g)]
                                                                               : std::string{}));
  lines.push_back("object names END");
  return lines;
}

bool Save_QB1_Setup_File(const std::filesystem::path& file, const TQB1_class& image,
                         const std::vector<formula_object>& formulas, const std::string& number_box,
                         uint16_t code_page) {
  std::string text;
  for (const std::string& line : Qb1_Setup_Lines(image, formulas, number_box)) text += line + "\r\n";
  // A character that the code page lacks is written as a question mark and does not come back on
  // reading.
  const std::optional<std::string> bytes =
      platform::Utf8_To_Code_Page(text, code_page, platform::TUnmappable::Question_Mark);
  // A text that cannot be encoded returns false before the file is touched.
  return bytes && platform::Write_File_Atomically(file, std::string_view(*bytes));
}

// The outcome becomes Read only after all checks have passed. The image is made for the caller's
// device count, which also decides where the object registers begin.
Qb1_Setup_Read Read_QB1_Setup(std::string_view bytes, int device_count, uint16_t code_page) {
  Qb1_Setup_Read out(device_count);
  out.Image.Clear();
  const std::optional<std::string> text =
      platform::Code_Page_To_Utf8(bytes, code_page, platform::TUndefinedByte::As_Control);
  if (!text) {
    out.Refusal = "not text in the code page";
    return out;
  }
  const std::vector<std::string> lines = Split_Text_Lines(*text);
  if (lines.empty()) {
    out.Refusal = "empty file";
    return out;
  }
  const std::string_view first = lines[0];
  // 0 stands for the headerless layout.
  int version = 0;
  if (first == "ver002") version = 2;
  if (first == "ver003") version = 3;
  if (first == "ver004") version = 4;
  // "ver005" gives 5 and is refused as too new, while "ver001" goes on to the headerless reader,
  // which skips that line.
  if (version == 0 && first.size() > 3 && first.substr(0, 3) == "ver") {
    bool whole = false;
    const int64_t v = Number_Of(first.substr(3), whole);
    if (whole && v > 4) {
      // A newer writer's sections would be read as headerless registers.
      out.Outcome = Qb1_Setup_Read::Result::Too_New;
      out.Refusal = Qb1_Setup_Too_New;
      return out;
    }
  }
  if (version == 0) {
    out.Outcome = Read_Plain(out, lines) ? Qb1_Setup_Read::Result::Read : Qb1_Setup_Read::Result::Failed;
    return out;
  }
  Sectioned_Reader reader(out, version);
  // Starts at 1, as the version line is already used.
  for (size_t k = 1; k < lines.size(); ++k)
    if (!reader.Take(lines[k])) return out;
  // A file cut short lacks its names section, or the registers of the
  // objects its device records count.
  if (!reader.Saw_Names()) {
    out.Refusal = "no object names section";
    return out;
  }
  if (!Objects_Whole(out)) return out;
  out.Outcome = Qb1_Setup_Read::Result::Read;
  return out;
}

// Moves the contents out of the read, so one read can be applied only once.
bool Apply_QB1_Setup(Qb1_Setup_Read& read, TQB1_class& image, std::vector<formula_object>& formulas) {
  if (read.Outcome != Qb1_Setup_Read::Result::Read) return false;
  if (read.Image.Device_Count() != image.Device_Count()) return false;
  if (const platform::TextOutcome layout = read.Image.Check_Layout(); !layout) {
    read.Refusal = layout.Message;
    return false;
  }
  // All refusals lie above this line; from here on the old contents are gone and the new ones must
  // go in completely.
  image.Clear();
  image.Registers = std::move(read.Image.Registers);
  image.ObjectNames = std::move(read.Image.ObjectNames);
  image.PortComment = read.Image.PortComment;
  for (int d = 0; d < image.Device_Count(); ++d)
    image.Devices[static_cast<size_t>(d)].Comment = read.Image.Devices[static_cast<size_t>(d)].Comment;
  // Empty for ver002 and headerless files, which leave the caller's formulas as they are.
  if (read.Formulas) formulas = std::move(*read.Formulas);
  return true;
}

}  // namespace legacy
