/*
 * Translates between the cell texts of the RTU module tables and the 16-bit words a module
 * exchanges, in both directions, and gives the address layout of the words per module kind. For
 * analog, digital and control rows a constant table ties a word number to a column and a coding,
 * and encoder and decoder share that table, so they stay in step. Formula rows and the common
 * block have hand-written pairs of functions that must be changed together. Encoding stops at the
 * first value that does not fit and returns the field and its text; words stored before that point
 * stay changed.
 */
#include "legacy/devices/rtu_parameter_tables.h"

#include <cmath>
#include <cstdlib>

#include "platform/number_text.h"
#include "platform/plain_text.h"
#include "platform/text_helpers.h"

namespace legacy {

namespace {

using conc::TModuleBlockLayout;

// The range is the union of signed and unsigned 16-bit values, so a cell may hold either -1 or
// 65535; both become the same word.
constexpr int32_t Word_Min = -32768;
constexpr int32_t Word_Max = 65535;

using Texts = std::vector<std::string_view>;

// The text of a code among `texts` (each beginning with its code), else
// the number.
std::string Code_Text(int32_t code, const Texts& texts) {
  // The first match wins. The test of the first character keeps a text without a leading number
  // from matching a code by accident.
  for (std::string_view t : texts)
    if (platform::Parse_Int(t) == code && !t.empty() && (t[0] == '-' || (t[0] >= '0' && t[0] <= '9'))) return std::string(t);
  return std::to_string(code);
}

// Negative values wrap into the upper half: -1 becomes 65535 and -32768 becomes 32768. Signed
// undoes this on the way back.
std::optional<uint16_t> Fit(int64_t v) {
  if (v < Word_Min || v > Word_Max) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// A whole-number cell: the number rounded (a decimal typed into a whole
// column reads as its nearest whole number), no number counts as 0.
int64_t Whole_Value(std::string_view text) {
  const std::optional<double> v = platform::Parse_Decimal<double>(platform::Trim(text), ",.", true);
  if (!v) return 0;
  // Converting a double outside the int64 range is undefined, so huge values are cut first. The
  // cut value is still far beyond a word, and Fit refuses it.
  if (*v > 1e12 || *v < -1e12) return *v > 0 ? INT64_C(1000000000000) : -INT64_C(1000000000000);
  // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(*v));
}

// A strict whole number of the common fields.
std::optional<int64_t> Strict_Whole(std::string_view text) {
  // Unlike Whole_Value, unreadable text stays an error here, so Encode_Common refuses it instead
  // of sending 0.
  const std::optional<int32_t> v = platform::Parse_Int32(text, {.leading_blanks = true});
  if (!v) return std::nullopt;
  return *v;
}

std::string Signed(uint16_t w) { return std::to_string(static_cast<int16_t>(w)); }

// Counterpart of Scaled_Value: the word 1250 stands for 12.5, and 65436 is read as -100 and stands
// for -1.
std::string Hundredths(uint16_t w, char separator) {
  return platform::Format_General(static_cast<long double>(static_cast<int16_t>(w)) / 100.0L, 15, separator);
}

// How a cell text and its word correspond. Encode_Cell and Show_Cell each switch over this, so a
// new kind needs a case in both.
enum class Code : uint8_t { Pick, Whole, Scaled, Pulse_Length, Pulse_Count };

// One word of a row. Its word number is its position in the table plus one, so entries may not be
// reordered. Word and column can differ: no analog entry names column 6, so word 6 belongs to
// column 7. Shown must be set for Pick, because Show_Cell dereferences it there.
struct Word_Cell {
  int Column;
  Code Kind;
  const Texts* Shown;  // the texts shown after a read (pick columns)
  const char* Field;   // named in a refusal
};

// Spelled differently from Pick_Lists::Range but with the same leading codes. Encoding reads the
// leading number alone, so a cell filled by a read can be written back unchanged.
const Texts Analog_Range_Shown = {"0 - +- 5 mA",   "1 - 0...5 mA",  "2 - +- 10 mA", "3 - 0...10 mA",
                                  "4 - +- 20 mA", "5 - 0...20 mA", "6 - 4...20 mA", "7 - +- 10 V"};

// Words 1..11 of an analog row.
const std::array<Word_Cell, 11> Analog_Cells = {{
    {1, Code::Pick, &Pick_Lists::Analog_In_Use, "In use"},
    {2, Code::Pick, &Analog_Range_Shown, "Range"},
    {3, Code::Whole, nullptr, "Filtr. time"},
    {4, Code::Scaled, nullptr, "Zero zone"},
    {5, Code::Scaled, nullptr, "Deadb.1"},
    {7, Code::Whole, nullptr, "Minimal interval"},
    {8, Code::Scaled, nullptr, "Deadb.2"},
    {9, Code::Whole, nullptr, "DB 2 time"},
    {10, Code::Whole, nullptr, "Rec.Interval"},
    {11, Code::Scaled, nullptr, "Crit.min."},
    {12, Code::Scaled, nullptr, "Crit.max."},
}};

// The Pick_Lists members are defined further down, but just their addresses are taken here, so the
// order of initialization does not matter.
const std::array<Word_Cell, 9> Digital_Cells = {{
    {1, Code::Pick, &Pick_Lists::Digital_In_Use, "In use"},
    {2, Code::Pick, &Pick_Lists::Digital_Type, "Type"},
    {3, Code::Pick, &Pick_Lists::Digital_Time_Tag, "Time tag"},
    {4, Code::Whole, nullptr, "Tolerant time"},
    {5, Code::Whole, nullptr, "Intolerant time"},
    {6, Code::Whole, nullptr, "Chatter times"},
    {7, Code::Whole, nullptr, "Base time"},
    {8, Code::Whole, nullptr, "Lock-out multipl."},
    {9, Code::Whole, nullptr, "Counter DB"},
}};

const std::array<Word_Cell, 6> Control_Cells = {{
    {1, Code::Pick, &Pick_Lists::Control_In_Use, "In use"},
    {2, Code::Pick, &Pick_Lists::Direct_Execute, "Direct execute"},
    {3, Code::Pulse_Length, nullptr, "Short pulse length"},
    {4, Code::Pulse_Count, nullptr, "Short pulses"},
    {5, Code::Pulse_Length, nullptr, "Long pulse length"},
    {6, Code::Pulse_Count, nullptr, "Long pulse"},
}};

// An empty result means the number does not fit a word. Pick texts are reduced to their leading
// number and do not pass through Fit.
std::optional<uint16_t> Encode_Cell(Code kind, std::string_view text) {
  switch (kind) {
    case Code::Pick:
      return static_cast<uint16_t>(platform::Parse_Int(text));
    case Code::Whole:
      return Fit(Whole_Value(text));
    case Code::Scaled:
      return Fit(Scaled_Value(text));
    case Code::Pulse_Length: {
      const int64_t v = Whole_Value(text);
      // A negative length is taken as 0, while one above 65535 is still refused.
      return Fit(v < 0 ? 0 : v);
    }
    case Code::Pulse_Count: {
      const int64_t v = Whole_Value(text);
      // The word holds the count less one: 5 is sent as 4. Both 0 and 1 are sent as 0, so a typed
      // 0 reads back as 1.
      return Fit(v <= 0 ? 0 : v - 1);
    }
  }
  return std::nullopt;
}

std::string Show_Cell(Code kind, const Texts* shown, uint16_t w, char separator) {
  switch (kind) {
    case Code::Pick:
      return Code_Text(static_cast<int16_t>(w), *shown);
    case Code::Whole:
      return Signed(w);
    case Code::Scaled:
      return Hundredths(w, separator);
    case Code::Pulse_Length:
      // Shown unsigned, unlike Whole: the word 40000 stays 40000 here, where Signed would give
      // -25536.
      return std::to_string(w);
    case Code::Pulse_Count:
      return std::to_string(static_cast<int16_t>(w) + 1);
  }
  return {};
}

// Needs a words array with at least N + 1 places, since word numbers start at 1 and place 0 is
// left alone. On a refusal the words before the failing one are already replaced, so the row must
// not be used.
template <size_t N, class Row>
std::optional<Encode_Error> Encode_Row(const std::array<Word_Cell, N>& table, const Row& cells, Row_Words& words) {
  for (size_t k = 0; k < N; ++k) {
    const std::string& text = cells[static_cast<size_t>(table[k].Column)];
    const std::optional<uint16_t> w = Encode_Cell(table[k].Kind, text);
    if (!w) return Encode_Error{table[k].Field, text};
    words[k + 1] = *w;
  }
  return std::nullopt;
}

template <size_t N, class Row>
void Show_Word(const std::array<Word_Cell, N>& table, int word, uint16_t value, Row& cells, char separator) {
  // Word numbers beyond the table are ignored, so a caller may pass on words of a row that have no
  // column.
  if (word < 1 || word > static_cast<int>(N)) return;
  const Word_Cell& c = table[static_cast<size_t>(word - 1)];
  cells[static_cast<size_t>(c.Column)] = Show_Cell(c.Kind, c.Shown, value, separator);
}

// Codes 0 and 7 both stand for 9600; the leading code keeps them apart when the text is written
// back.
const Texts Comm_Speed_Shown = {"0 - 9600", "1 - 200",  "2 - 300",   "3 - 600",   "4 - 1200",
                                "5 - 2400", "6 - 4800", "7 - 9600", "8 - 19200", "9 - 38400"};
const Texts Per_Req_Shown = {"0 - Req.per.", "1 - Spont.per"};

}  // namespace

// The number at the start of an entry is what Encode_Common sends, so it must stay first in the
// text.
const std::vector<std::string_view> Pick_Lists::Comm_Speed = {"0 (9600)", "1 (200)",  "2 (300)",  "3 (600)",
                                                              "4 (1200)", "5 (2400)", "6 (4800)", "7 (9600)",
                                                              "8 (19200)", "9 (38400)"};
const std::vector<std::string_view> Pick_Lists::Handshake = {"0 - Online", "1 - Online RTS/CTS", "2 - Offline RTS"};
const std::vector<std::string_view> Pick_Lists::Per_Req_Mode = {"0 - Req. per.", "1 - Spont. per."};
const std::vector<std::string_view> Pick_Lists::Gps = {"0 - No", "1 - Svx-GPS", "2 - Hopf 6870"};
// The codes are not list positions: the entries marked 2 SB carry the plain code plus 16, so 1
// becomes 17.
const std::vector<std::string_view> Pick_Lists::Parity = {"0 - No",        "1 - Odd",        "2 - Even",
                                                          "16 - No; 2 SB", "17 - Odd; 2 SB", "18 - Even; 2 SB"};
const std::vector<std::string_view> Pick_Lists::Analog_In_Use = {"0 - In use", "1 - Removed", "2 - In use"};
const std::vector<std::string_view> Pick_Lists::Range = {"0 - +-5mA",  "1 - 0..5mA",  "2 - +-10mA", "3 - 0..10mA",
                                                         "4 - +-20mA", "5 - 0..20mA", "6 - 4..20mA", "7 - +-10V"};
const std::vector<std::string_view> Pick_Lists::Time_Tag = {"0 - No TimeTag", "1 - With Short TimeTag",
                                                            "2 - With Long TimeTag"};
const std::vector<std::string_view> Pick_Lists::Digital_In_Use = {"0 - In use", "1 - Removed", "2 - In use"};
const std::vector<std::string_view> Pick_Lists::Digital_Type = {"0 - Single", "1 - Double", "2 - Counter",
                                                                "3 - Counter(double)"};
// The order is the reverse of the codes: the first entry is code 1. Take the code from the text,
// not from the position in the list.
const std::vector<std::string_view> Pick_Lists::Digital_Time_Tag = {"1 - No", "0 - Yes"};
// These entries carry no number. Operator_Code tells them apart by the first letter, and the empty
// entry means code 0, no operator.
const std::vector<std::string_view> Pick_Lists::Formula_Operator = {"OR", "AND", "XOR", ""};
// Code 0 means removed here, whereas in the analog and digital lists it means in use.
const std::vector<std::string_view> Pick_Lists::Control_In_Use = {"0 - Removed", "1 - Removed", "2 - In use"};
const std::vector<std::string_view> Pick_Lists::Direct_Execute = {"0 - No", "1 - Yes"};

// Blocks a kind does not have keep the default values of TModuleBlockLayout.
conc::TModuleBlockLayout Module_Layout(Module_Kind kind) {
  TModuleBlockLayout l;
  switch (kind) {
    case Module_Kind::Analog:
      // Nine words reach up to Rec.Interval; Crit.min. and Crit.max. are words 10 and 11, which
      // the combined module's analog rows include.
      l.AI_First = 64576, l.AI_Words = 9, l.AI_Rows = 12;
      break;
    case Module_Kind::Digital:
      l.DI_First = 64576, l.DI_Words = 9, l.DI_Rows = 24, l.Formula_Words = 16, l.Formula_Rows = 24;
      break;
    case Module_Kind::Control:
      l.DO_First = 64576, l.DO_Words = 6, l.DO_Rows = 8;
      break;
    case Module_Kind::Combined:
      // The start addresses leave 16 per row: 6 analog rows end at 64576 + 96 = 64672, and 12
      // digital plus 12 formula rows end at 64672 + 384 = 65056. Changing a row count therefore
      // moves the blocks behind it.
      l.AI_First = 64576, l.AI_Words = 11, l.AI_Rows = 6;
      l.DI_First = 64672, l.DI_Words = 9, l.DI_Rows = 12, l.Formula_Words = 16, l.Formula_Rows = 12;
      l.DO_First = 65056, l.DO_Words = 6, l.DO_Rows = 4;
      break;
  }
  return l;
}

int32_t Module_Read_Total(Module_Kind kind) {
  switch (kind) {
    case Module_Kind::Analog:
      return 256;
    case Module_Kind::Digital:
      return 832;
    case Module_Kind::Control:
      return 192;
    case Module_Kind::Combined:
      return 416;
  }
  return 0;
}

// Row and word both count from 1, so row 1, word 1 lies at first itself. A row takes
// Module_Row_Words addresses even when fewer words are used.
uint32_t Module_Word_Ioa(int32_t first, int32_t row, int32_t word) {
  return static_cast<uint32_t>(first + conc::Module_Row_Words * (row - 1) + word - 1);
}

Rtu_Module_Texts Empty_Module_Texts() {
  Rtu_Module_Texts t;
  // The order must follow the text index constants such as COMM_SPEED and CONTR_ADDR. The last two
  // entries are the boxes, which Box_Value reads as not ticked.
  t.Common = {"0 (9600)", "0", "0", "0", "1", "1", "0 - Online", "0 - Req. per.", "0 - No", "0", "-", "45", "0 - No", "0",
              "0"};
  // Column 0 holds the row number, counted from 1; the encoders do not read it.
  auto number = [](auto& rows) {
    for (size_t r = 0; r < rows.size(); ++r) rows[r][0] = std::to_string(r + 1);
  };
  number(t.Digital);
  number(t.Formulas);
  number(t.Controls);
  number(t.Analog);
  return t;
}

// Returns hundredths, so "1.5" gives 150. Text that is no number gives 0, and the result is not
// limited to a word; Encode_Cell leaves that to Fit.
int64_t Scaled_Value(std::string_view text) {
  // Exact in decimal: the digits are shifted by two places and rounded on
  // the rest, so 0.125 is 12 and 0.375 is 38, never a binary neighbour.
  text = platform::Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t whole = 0;
  bool digits = false;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    whole = whole * 10 + (text[i] - '0');
    // Holding the value at this limit keeps the next multiplication by ten inside int64, however
    // many digits follow.
    if (whole > INT64_C(100000000000)) overflow = true, whole = INT64_C(100000000000);
  }
  std::string fraction;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      digits = true;
      fraction += text[i];
    }
  }
  // Anything left after the number makes the whole text count as 0, so "12 V" is 0 and not 12. A
  // missing whole part is accepted: ".5" gives 50.
  if (!digits || i != text.size()) return 0;  // no number
  // The scaling is skipped because the value is already far outside a word and will be refused by
  // Fit.
  if (overflow) return negative ? -whole : whole;
  // Padding to two places makes fraction[0] and fraction[1] valid below, even for "7" or "7.".
  fraction.resize(std::max<size_t>(fraction.size(), 2), '0');
  int64_t v = whole * 100 + (fraction[0] - '0') * 10 + (fraction[1] - '0');
  const std::string_view rest = std::string_view(fraction).substr(2);
  if (!rest.empty()) {
    // A 5 followed by any digit other than 0 lies above the half: 1.2351 gives 124. An exact half
    // goes to the even neighbour: 1.235 and 1.245 both give 124. The sign is applied last, so
    // negative numbers round alike.
    const bool above_half = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string_view::npos);
    const bool half = rest[0] == '5' && !above_half;
    if (above_half || (half && v % 2 != 0)) ++v;
  }
  return negative ? -v : v;
}

// Looks at the first character alone. The codes must match the positions in Operators in
// Show_Formula_Word: 1 OR, 2 AND, 3 XOR. Unknown text counts as no operator and is not refused.
uint16_t Operator_Code(std::string_view text) {
  if (text.empty()) return 0;
  switch (text[0]) {
    case '&':
    case 'A':
    case 'a':
      return 2;
    case 'O':
    case 'o':
    case 'V':
    case 'v':
      return 1;
    case 'X':
    case 'x':
      return 3;
    default:
      return 0;
  }
}

// Stores the magnitude less one in the low byte and the sign in bit 15: 5 becomes 0x0004 and -5
// becomes 0x8004.
uint16_t Formula_Input_Word(int32_t v) {
  const int64_t magnitude = std::llabs(static_cast<int64_t>(v));
  // Adding 256 before the second remainder keeps it from being negative. For 0 the low byte
  // becomes 255, which Show_Formula_Word turns back into 0.
  const auto low = static_cast<uint16_t>(((magnitude - 1) % 256 + 256) % 256);
  return static_cast<uint16_t>(low | (v < 0 ? 0x8000 : 0));
}

std::optional<Encode_Error> Encode_Analog_Row(const Analog_Row& cells, Row_Words& words) {
  return Encode_Row(Analog_Cells, cells, words);
}

std::optional<Encode_Error> Encode_Digital_Row(const Digital_Row& cells, Row_Words& words) {
  return Encode_Row(Digital_Cells, cells, words);
}

std::optional<Encode_Error> Encode_Control_Row(const Control_Row& cells, Row_Words& words) {
  return Encode_Row(Control_Cells, cells, words);
}

// Column 1 holds the operand count and column 2 the first input, which has no operator. Input n
// from 2 to 15 has its operator in column 2n - 1 and its number in column 2n, and both share word
// n + 1.
std::optional<Encode_Error> Encode_Formula_Row(const Formula_Row& cells, Row_Words& words) {
  const std::optional<uint16_t> operands = Fit(Whole_Value(cells[1]));
  if (!operands) return Encode_Error{"Operands", cells[1]};
  words[1] = *operands;
  auto input = [&](int column) -> std::optional<uint16_t> {
    const int64_t v = Whole_Value(cells[static_cast<size_t>(column)]);
    // Checked before narrowing to int32, as Whole_Value can return up to a million million.
    if (v < Word_Min || v > Word_Max) return std::nullopt;
    return Formula_Input_Word(static_cast<int32_t>(v));
  };
  const std::optional<uint16_t> first = input(2);
  if (!first) return Encode_Error{"I.1", cells[2]};
  words[2] = *first;
  for (int n = 2; n <= 15; ++n) {
    const std::optional<uint16_t> in = input(2 * n);
    if (!in) return Encode_Error{"I." + std::to_string(n), cells[static_cast<size_t>(2 * n)]};
    // The operator goes into the bits between the input byte and the sign: AND with 5 gives
    // 0x0204, and with -5 gives 0x8204.
    words[static_cast<size_t>(n + 1)] =
        static_cast<uint16_t>(*in | (Operator_Code(cells[static_cast<size_t>(2 * n - 1)]) << 8));
  }
  return std::nullopt;
}

// Fills words 1 to 11 and leaves the other places as they were. The fields that can be refused
// come first, so the pick-list words are set after all checks have passed.
std::optional<Encode_Error> Encode_Common(const std::array<std::string, Common_Text_Count>& texts,
                                          std::array<uint16_t, conc::Module_Common_Words + 1>& words) {
  struct Strict {
    int Word;
    int Text;
    int Offset;
    const char* Field;
  };
  // Offset -1 marks values held in the word as one less than shown: "1" is sent as 0.
  // Show_Common_Word adds the one back for the same words, so the two must agree. The order here
  // decides which bad field is reported first.
  static constexpr Strict Strict_Fields[] = {
      {2, CONTR_ADDR, -1, "Contr. address:"},    {3, ASDU_ADDR, -1, "ASDU address:"},
      {4, OBJ_BASE_ADDR, 0, "Obj. base address:"}, {5, ASDU_LEN, -1, "ASDU addr. length:"},
      {6, OBJ_LEN, -1, "Object addr. length:"},   {10, REF_VOLT_CORR, 0, "TP korrektsioon:"},
  };
  for (const Strict& s : Strict_Fields) {
    const std::string& text = texts[static_cast<size_t>(s.Text)];
    const std::optional<int64_t> v = Strict_Whole(text);
    // The offset is added in 64 bits, so even the smallest int32 cannot overflow before Fit checks
    // it.
    const std::optional<uint16_t> w = v ? Fit(*v + s.Offset) : std::nullopt;
    if (!w) return Encode_Error{s.Field, text};
    words[static_cast<size_t>(s.Word)] = *w;
  }
  auto box = [&](int text) -> std::optional<bool> { return Box_Value(texts[static_cast<size_t>(text)]); };
  const std::optional<bool> short_time = box(GPS_SHORT_TIME);
  if (!short_time) return Encode_Error{"only GPS min. and sec.", texts[GPS_SHORT_TIME]};
  const std::optional<bool> no_sync = box(GPS_DISAB_PROT_SYNC);
  if (!no_sync) return Encode_Error{"Disable time sync. by protocol", texts[GPS_DISAB_PROT_SYNC]};
  words[1] = static_cast<uint16_t>(platform::Parse_Int(texts[COMM_SPEED]));
  words[7] = static_cast<uint16_t>(platform::Parse_Int(texts[RTS_DCD]));
  words[8] = static_cast<uint16_t>(platform::Parse_Int(texts[PER_REQ_MODE]));
  // One word carries three settings: the GPS code in the low three bits, 8 for the short time and
  // 16 for the disabled sync. Code 1 with both boxes ticked gives 25.
  words[9] = static_cast<uint16_t>(platform::Parse_Int(texts[GPS_ENABLED]) + (*short_time ? 8 : 0) + (*no_sync ? 16 : 0));
  words[11] = static_cast<uint16_t>(platform::Parse_Int(texts[PARITY_STOPB]));
  return std::nullopt;
}

void Show_Analog_Word(int word, uint16_t value, Analog_Row& cells, char separator) {
  Show_Word(Analog_Cells, word, value, cells, separator);
}

// The separator has no effect for digital or control rows, because neither table has a Scaled
// column.
void Show_Digital_Word(int word, uint16_t value, Digital_Row& cells) { Show_Word(Digital_Cells, word, value, cells, '.'); }

void Show_Control_Word(int word, uint16_t value, Control_Row& cells) { Show_Word(Control_Cells, word, value, cells, '.'); }

void Show_Formula_Word(int word, uint16_t value, Formula_Row& cells) {
  auto input = [](uint16_t w) {
    // The remainder turns a low byte of 255 into 0, the counterpart of how Formula_Input_Word
    // stores 0.
    const int v = ((w & 0xFF) + 1) % 256;
    return std::to_string((w & 0x8000) ? -v : v);
  };
  if (word == 1) {
    cells[1] = Signed(value);
  } else if (word == 2) {
    cells[2] = input(value);
  } else if (word >= 3 && word <= 16) {
    static const Texts Operators = {"", "OR", "AND", "XOR"};
    // The mask removes the sign of the input, which sits in the top bit: 0x8204 gives operator 2
    // and input -5.
    const int op = (value >> 8) & 0x7F;
    // Word 3 fills columns 3 and 4, word 16 columns 29 and 30. An operator code above 3 is shown
    // as its number.
    cells[static_cast<size_t>(2 * word - 3)] = op <= 3 ? std::string(Operators[static_cast<size_t>(op)]) : std::to_string(op);
    cells[static_cast<size_t>(2 * word - 2)] = input(value);
  }
}

// The top four bits are the type, the next four the version and the low byte the digits after the
// point: 0x2345 gives type 2, version 3 and the text "AI 3.45".
Module_Identity Decode_Module_Identity(uint16_t word) {
  static const char* const Hex = "0123456789ABCDEF";
  Module_Identity id;
  const int type = word >> 12;
  const char* name = " ?";
  switch (type) {
    case 1:
      name = "DI";
      break;
    case 2:
      name = "AI";
      break;
    case 3:
      name = "DO";
      break;
    case 5:
      name = "CMB";
      break;
    default:
      break;
  }
  // The leading space of " ?" marks an unknown type, which is reported as 0. A name added above
  // must not begin with a space.
  id.Type = name[0] == ' ' ? 0 : type;
  id.Version = (word >> 8) & 0x0F;
  id.Text = std::string(name) + " " + Hex[(word >> 8) & 0x0F] + "." + platform::Byte_To_Hex_Str(static_cast<uint8_t>(word));
  return id;
}

// Words 14 and 15 are shown but not filled by Encode_Common. Numbers without a case leave the
// texts unchanged.
void Show_Common_Word(int word, uint16_t value, std::array<std::string, Common_Text_Count>& texts) {
  const auto s = static_cast<int16_t>(value);
  switch (word) {
    case 1:
      texts[COMM_SPEED] = Code_Text(s, Comm_Speed_Shown);
      break;
    case 2:
    case 3:
    case 5:
    case 6:
      // For these words the text index is the word number less one; the added one undoes the
      // offset of Encode_Common.
      texts[static_cast<size_t>(word - 1)] = std::to_string(s + 1);
      break;
    case 4:
    case 10:
      texts[static_cast<size_t>(word - 1)] = std::to_string(s);
      break;
    case 7:
      texts[RTS_DCD] = Code_Text(s, Pick_Lists::Handshake);
      break;
    case 8:
      texts[PER_REQ_MODE] = Code_Text(s, Per_Req_Shown);
      break;
    case 9:
      texts[GPS_ENABLED] = Code_Text(value & 0x07, Pick_Lists::Gps);
      // Box_Value accepts these words as well as numbers, so the texts can be encoded again as
      // they stand.
      texts[GPS_SHORT_TIME] = (value & 0x08) ? "True" : "False";
      texts[GPS_DISAB_PROT_SYNC] = (value & 0x10) ? "True" : "False";
      break;
    case 11:
      texts[PARITY_STOPB] = Code_Text(s, Pick_Lists::Parity);
      break;
    case 14:
      texts[VER_NO] = Decode_Module_Identity(value).Text;
      break;
    case 15:
      texts[SP_BUFF_LEN] = std::to_string(s);
      break;
    default:
      break;
  }
}

// Accepts true and false in any case, or a whole number where anything but 0 is ticked, such as
// "-1". Other text, including an empty one, gives no value, and Encode_Common then refuses the
// field.
std::optional<bool> Box_Value(std::string_view text) {
  text = platform::Trim(text);
  const std::string lower = platform::Lower_Case(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  const std::optional<int32_t> v = platform::Parse_Int32(text);
  if (!v) return std::nullopt;
  return *v != 0;
}

}  // namespace legacy
