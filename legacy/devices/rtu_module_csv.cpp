/*
 * Turns the common texts and the four tables of an RTU module into semicolon-separated lines and
 * back. Saving runs from Export_Module_Csv through the code page conversion to a file write;
 * loading runs the other way through Split_Text_Lines and Import_Module_Csv. Both directions share
 * the section titles and the block order common, digital, formulas, controls, analog, and the
 * import goes by line position, so a change on one side needs the same change on the other.
 */
#include "legacy/devices/rtu_module_csv.h"

#include "platform/code_page.h"
#include "platform/csv_line.h"
#include "platform/file_io.h"
#include "platform/plain_text.h"

namespace legacy {

namespace {

constexpr std::string_view Common_Section = "#Common, com_conf.db";
constexpr std::string_view Digital_Section = "#Digital inputs, Digi_conf.db";
constexpr std::string_view Formula_Section = "#Formulas, DForm_conf.db";
constexpr std::string_view Control_Section = "#Controls, Ctr_conf.db";
constexpr std::string_view Analog_Section = "#Analog inputs, Ana_conf.db";

// Builds 31 columns: SEQ_NO, LENGTH and INP_1, then the pairs OP_2, INP_2 up to OP_15, INP_15.
// Counted from 0, OP_n stands at column 2n-1 and INP_n at 2n; Pick_List in the model relies on
// this.
std::string Formula_Header() {
  std::string h = "#SEQ_NO;LENGTH;INP_1;";
  for (int n = 2; n <= 15; ++n) h += "OP_" + std::to_string(n) + ";INP_" + std::to_string(n) + ";";
  return h;
}

// Fields each followed by ";"; a ";" or a line break in a text is blanked.
template <class Cells>
std::string Data_Line(const Cells& cells) {
  std::string line;
  for (const std::string& c : cells) {
    line += platform::Csv_Cell(c, platform::TCsvCellMode::Blank_Out, ';');
    line += ';';
  }
  return line;
}

bool Contains(std::string_view line, std::string_view what) {
  return platform::Lower_Case(line).find(platform::Lower_Case(what)) != std::string::npos;
}

// Fields of a data line: split at every ";", a ";" at the end adds none.
std::vector<std::string> Fields(std::string_view line) {
  // An empty field in the middle is kept so that later fields hold their column: "1;;7;" gives
  // "1", "" and "7".
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find(';', start);
    if (end == std::string_view::npos) {
      fields.emplace_back(line.substr(start));
      break;
    }
    fields.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::string At_Line(size_t index, std::string_view what) {
  return "line " + std::to_string(index + 1) + ": " + std::string(what);
}

}  // namespace

std::vector<std::string> Split_Text_Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // Without a further line feed, end is the text size and start moves past it, which ends the
    // loop. A line feed closing the text adds no empty line.
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Export_Module_Csv(const Rtu_Module_Texts& t) {
  std::vector<std::string> lines;
  lines.reserve(Module_Csv_Lines);
  lines.emplace_back(";,;1");
  lines.emplace_back("#RTU Modules;");
  lines.emplace_back(Common_Section);
  lines.emplace_back(
      "#COMM_SPEED;CONTR_ADDR;ASDU_ADDR;OBJ_BASE_ADDR;ASDU_LEN;OBJ_LEN;RTS_DCD;PER_REQ_MODE;GPS_ENABLED;REF_VOLT_CORR;"
      "VER_NO;SP_BUFF_LEN;PARITY_STOPB;GPS_SHORT_TIME;GPS_DISAB_PROT_SYNC;");
  std::array<std::string, Common_Text_Count> common = t.Common;
  // The stored text of this position is not exported; the file gets a fixed 45.
  common[SP_BUFF_LEN] = "45";
  // The file gets -1 for a set box and 0 for one not set. A text that cannot be read counts as not
  // set here, while the import refuses it.
  for (int box : {GPS_SHORT_TIME, GPS_DISAB_PROT_SYNC})
    common[static_cast<size_t>(box)] = Box_Value(t.Common[static_cast<size_t>(box)]).value_or(false) ? "-1" : "0";
  lines.push_back(Data_Line(common));
  lines.emplace_back(Digital_Section);
  lines.emplace_back(
      "#SEQ_NO;IN_USE;SGN_TYPE;TIME_TAGGED;DEBOUNCE_TOLERANT;DEBOUNCE_INTOLERANT;CHATTER_TIMES;CHATTER_BASE_TIME;"
      "CHATTER_LOCK_OUT_P;COUNTER_DEADB;");
  for (const auto& row : t.Digital) lines.push_back(Data_Line(row));
  lines.emplace_back(Formula_Section);
  lines.push_back(Formula_Header());
  for (const auto& row : t.Formulas) lines.push_back(Data_Line(row));
  lines.emplace_back(Control_Section);
  lines.emplace_back("#SEQ_NO;IN_USE;DIRECT_EXEC;SHORT_P_TIME;SHORT_PULSES;LONG_P_TIME;LONG_PULSES;");
  for (const auto& row : t.Controls) lines.push_back(Data_Line(row));
  lines.emplace_back(Analog_Section);
  lines.emplace_back(
      "#SEQ_NO;IN_USE;RANGE;FILTR_COEFF;ZERO_DEAD_ZN;DEADBAND_1;TIMETAG;MIN_INTERVAL;DEADBAND_2;DEADB2_TIME;"
      "PER_REC_INTERVAL;MIN_ALM;MAX_ALM;MAX_PER_RECS;");
  for (const auto& row : t.Analog) lines.push_back(Data_Line(row));
  return lines;
}

Csv_Import_Result Import_Module_Csv(const std::vector<std::string>& lines, Rtu_Module_Texts& texts) {
  auto refused = [](std::string error) { return Csv_Import_Result{Csv_Import_Status::Refused, std::move(error)}; };
  if (lines.size() < 2) return refused(At_Line(lines.size(), "the file ends before its second line"));
  if (!Contains(lines[1], "#RTU Modules;")) return {Csv_Import_Status::Ignored, At_Line(1, "no \"#RTU Modules;\"")};

  Rtu_Module_Texts copy = texts;
  size_t at = 3;
  if (lines.size() < 3) return refused(At_Line(2, "the file ends before its third line"));
  if (Contains(lines[2], Common_Section)) {
    if (lines.size() < 5) return refused(At_Line(lines.size(), "the file ends before its common line"));
    const std::vector<std::string> fields = Fields(lines[4]);
    // Fewer fields leave the remaining texts as they were; surplus fields are dropped.
    for (size_t k = 0; k < fields.size() && k < copy.Common.size(); ++k) copy.Common[k] = fields[k];
    for (int box : {GPS_SHORT_TIME, GPS_DISAB_PROT_SYNC}) {
      const std::string& text = copy.Common[static_cast<size_t>(box)];
      if (!Box_Value(text)) return refused(At_Line(4, "field " + std::to_string(box + 1) + " \"" + text + "\" is neither a number nor true/false"));
    }
    at = 5;
  }

  // Reads the table at `at` and moves `at` behind it. A missing title is no error: the table keeps
  // its rows and the next title is looked for one line further. An error text comes back only when
  // the lines run out.
  auto table = [&](std::string_view section, auto& rows) -> std::optional<std::string> {
    if (at >= lines.size()) return At_Line(lines.size(), "the file ends before the section " + std::string(section));
    if (!Contains(lines[at], section)) {
      ++at;
      return std::nullopt;
    }
    // Skips the title and the header line: a title at index 5 has its first row at index 7.
    const size_t first = at + 2;
    if (first + rows.size() > lines.size())
      return At_Line(lines.size(), "the file ends inside the section " + std::string(section));
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::vector<std::string> fields = Fields(lines[first + r]);
      auto& row = rows[r];
      for (size_t k = 0; k < fields.size() && k < row.size(); ++k) row[k] = fields[k];
      // The sequence number follows the row's position, whatever the file says.
      row[0] = std::to_string(r + 1);
    }
    at = first + rows.size();
    return std::nullopt;
  };
  if (auto e = table(Digital_Section, copy.Digital)) return refused(*e);
  if (auto e = table(Formula_Section, copy.Formulas)) return refused(*e);
  if (auto e = table(Control_Section, copy.Controls)) return refused(*e);
  if (auto e = table(Analog_Section, copy.Analog)) return refused(*e);
  texts = std::move(copy);
  return {Csv_Import_Status::Applied, {}};
}

bool Save_Module_Csv(const std::filesystem::path& file, const Rtu_Module_Texts& texts, uint16_t code_page,
                     std::string& error) {
  std::string text;
  for (const std::string& line : Export_Module_Csv(texts)) text += line + "\r\n";
  const std::optional<std::string> bytes = platform::Utf8_To_Code_Page(text, code_page, platform::TUnmappable::Question_Mark);
  std::string why;
  if (!bytes) {
    why = "code page " + std::to_string(code_page) + " is unknown";
  } else if (platform::Write_File_Atomically(file, *bytes, &why)) {
    return true;
  }
  error = file.string() + ": " + why;
  return false;
}

Csv_Import_Result Load_Module_Csv(const std::filesystem::path& file, Rtu_Module_Texts& texts, uint16_t code_page) {
  const std::optional<std::string> bytes = platform::Read_File(file);
  if (!bytes) return {Csv_Import_Status::Refused, file.string() + ": cannot be read"};
  const std::optional<std::string> text = platform::Code_Page_To_Utf8(*bytes, code_page);
  if (!text) return {Csv_Import_Status::Refused, file.string() + ": not text in code page " + std::to_string(code_page)};
  Csv_Import_Result result = Import_Module_Csv(Split_Text_Lines(*text), texts);
  if (!result.Error.empty()) result.Error = file.string() + ", " + result.Error;
  return result;
}

}  // namespace legacy
