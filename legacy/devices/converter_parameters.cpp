/*
 * Converts between the texts of the converter window and the words of the transfer tables. A read
 * goes from words to texts in Show_Converter_Read; a load goes back through Converter_Param_Word
 * for each shown common parameter or Pack_Converter_Tables for the device blocks, and
 * Converter_Write_Confirmed then checks the echoes. Reading and packing walk the same layout, set
 * by Entry_Kinds, so a change to one walk must be made in the other. Nothing here locks the
 * tables; the window model holds the mutex where it passes the shared ones.
 */
#include "legacy/devices/converter_parameters.h"

#include "platform/text_helpers.h"

namespace legacy {

namespace {

using conc::Converter_Device_Words;
using conc::Converter_Devices;

// The word is the index; a word past the last text gives an empty view, which Or_Number turns into
// the plain number.
std::string_view Pick_Text(uint16_t value, std::initializer_list<std::string_view> texts) {
  return value < texts.size() ? *(texts.begin() + value) : std::string_view{};
}

std::string Or_Number(std::string_view text, uint16_t value) {
  return text.empty() ? std::to_string(static_cast<int16_t>(value)) : std::string(text);
}

// A whole number typed into a masked field: digits, with the mask's blanks
// ("_" and " ") around them; anything else is refused, as is a number
// beyond the word.
std::optional<int64_t> Masked_Number(std::string_view text) {
  int64_t v = 0;
  bool digits = false;
  for (char c : text) {
    if (c == ' ' || c == '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    v = v * 10 + (c - '0');
    // 65536 is let through here because parameter 2 is lowered by one before its own range test,
    // to 65535. Testing after each digit also keeps a long input from overflowing v.
    if (v > 0xFFFF + 1) return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return v;
}

// A number of a table cell (every non-digit deleted); nullopt beyond `max`.
std::optional<uint16_t> Cell_Number(std::string_view text, int64_t max) {
  const std::optional<int32_t> v = platform::Digits_To_Int(text);
  if (!v || *v > max) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

bool In_Operation(std::string_view text) {
  // The whole cell must be the one letter: "Y", as Show_Converter_Read writes it, counts as in
  // operation, "Yes" does not.
  const std::string_view head = text.substr(0, 4);
  return head == "Y" || head == "y" || head == "J" || head == "j";
}

struct Entry_Kind {
  const char* Name;
  int Entries;
  int Count_Word;  // the device word that holds the count
};
// The order and sizes fix where each entry lies. Entries start at word 9 and take two words each:
// AI 9..104, CNT 105..120, BI 121..132, which fills the block. The count words follow the table
// columns instead, so BI is counted in word 4 and CNT in word 5.
constexpr Entry_Kind Entry_Kinds[] = {{"AI", 48, 3}, {"CNT", 8, 5}, {"BI", 6, 4}};

}  // namespace

// Must name the same numbers as Converter_Shown_Parameters: a load walks that list, a read asks
// this function.
bool Converter_Parameter_Shown(int p) { return p == 1 || p == 2 || (p >= 7 && p <= 10) || (p >= 17 && p <= 27); }

const std::vector<std::string_view> Converter_Lists::Iec_Speed = {"0 (9600)", "1 (200)",  "2 (300)",   "3 (600)",
                                                                  "4 (1200)", "5 (2400)", "6 (4800)",  "7 (9600)",
                                                                  "8 (19200)", "9 (38400)"};
const std::vector<std::string_view> Converter_Lists::Dnp_Speed = {"0 (9600)", "1 (200)",  "2 (300)",  "3 (600)", "4 (1200)",
                                                                  "5 (2400)", "6 (4800)", "7 (9600)", "8 (19200)"};
const std::vector<std::string_view> Converter_Lists::Parity = {"0 - No",        "1 - Odd",        "2 - Even",
                                                               "16 - No; 2 SB", "17 - Odd; 2 SB", "18 - Even; 2 SB"};
const std::vector<std::string_view> Converter_Lists::Iec_Signals = {"0 - Online", "1 - Online RTS/CTS", "2 - Offline RTS"};
const std::vector<std::string_view> Converter_Lists::Dnp_Signals = {"0 - Online", "1 - Online RTS/CTS"};
const std::vector<std::string_view> Converter_Lists::Control_Type = {"0 - Select & execute", "1 - Direct execute"};

Converter_Control Converter_Control_Of(int p) {
  switch (p) {
    case 1:
    case 7:
    case 8:
    case 17:
    case 18:
    case 19:
    case 24:
      return Converter_Control::Pick;
    case 9:
      return Converter_Control::Version;
    case 22:
    case 23:
      return Converter_Control::Label;
    default:
      return Converter_Control::Masked;
  }
}

std::string_view Converter_Parameter_Label(int p) {
  switch (p) {
    case 1:
      return "Sidekiirus: (IEC port)";
    case 2:
      return "Link aadress: (IEC port)";
    case 7:
      return "Pordi juhtsignaalid: (IEC port)";
    case 8:
      return "Paarsus: (IEC port)";
    case 9:
      return "Ver.:";
    case 10:
      return "Viide:";
    case 17:
      return "Sidekiirus: (DNP port)";
    case 18:
      return "Paarsus: (DNP port)";
    case 19:
      return "Pordi juhtsignaalid: (DNP port)";
    case 20:
      return "Link aadress: (DNP port)";
    case 21:
      return "Küsitluse periood [ms]:";
    case 22:
      return "Seadmete arv:";
    case 23:
      return "Objektide arv kokku:";
    case 24:
      return "Juhtimiste tüüp:";
    case 25:
      return "Juhtimise pulsse:";
    case 26:
      return "Lühike pulss [ms]:";
    case 27:
      return "Pikk pulss [ms]:";
    default:
      return "?";
  }
}

std::string Converter_Param_Text(int p, uint16_t value) {
  switch (p) {
    case 1:
    case 17:
      return Or_Number(Pick_Text(value, {"0 - 9600", "1 - 200", "2 - 300", "3 - 600", "4 - 1200", "5 - 2400", "6 - 4800",
                                         "7 - 9600", "8 - 19200", "9 - 38400"}),
                       value);
    case 7:
    case 19:
      return Or_Number(Pick_Text(value, {"0 - No", "1 - RTS/CTS", "2 - Offline RTS"}), value);
    case 8:
    case 18:
      return Or_Number(Pick_Text(value, {"0 - No parity", "1 - Odd parity", "2 - Even parity"}), value);
    case 24:
      return Or_Number(Pick_Text(value, {"0 - Select & execute", "1 - Direct execute"}), value);
    case 9: {
      // With two hex digits per byte, 0x0123 becomes "01.23" and, after the insert, "0.1.23".
      std::string t = platform::Byte_To_Hex_Str(static_cast<uint8_t>(value >> 8)) + "." +
                      platform::Byte_To_Hex_Str(static_cast<uint8_t>(value));
      t.insert(1, ".");
      return t;
    }
    case 2:
      return std::to_string(static_cast<int16_t>(value) + 1);
    default:
      return std::to_string(static_cast<int16_t>(value));
  }
}

std::optional<uint16_t> Converter_Param_Word(int p, std::string_view text) {
  switch (Converter_Control_Of(p)) {
    case Converter_Control::Pick:
    case Converter_Control::Version:
      return static_cast<uint16_t>(platform::Parse_Int(text));
    case Converter_Control::Label: {
      const std::optional<int32_t> v = platform::Digits_To_Int(text);
      if (!v || *v > 0xFFFF) return std::nullopt;
      return static_cast<uint16_t>(*v);
    }
    case Converter_Control::Masked: {
      std::optional<int64_t> v = Masked_Number(text);
      if (!v) return std::nullopt;
      if (p == 2) *v -= 1;  // the converter counts link addresses from 0
      // -1 can come only from parameter 2 with the text "0"; it is stored as 0xFFFF, which
      // Converter_Param_Text shows as "0" again.
      if (*v < -1 || *v > 0xFFFF) return std::nullopt;
      return static_cast<uint16_t>(*v);
    }
  }
  return std::nullopt;
}

std::string Strip_Mask_Blanks(std::string_view text) {
  std::string out;
  // The cut to four comes before the deletion, so "_12_5" gives "12". Spaces stay.
  for (char c : text.substr(0, 4))
    if (c != '_') out += c;
  return out;
}

// Fills the entries from one list of object rows that runs on across kinds and devices. Rows must
// therefore stand by device and, inside a device, in the order AI, CNT, BI; the kind column is not
// looked at. With 2 AI and 1 CNT for device 1, rows 1 and 2 go to words 9..12 and row 3 to
// 105..106.
std::optional<Converter_Pack_Error> Pack_Converter_Tables(
    const Converter_Texts& texts, bool with_objects,
    std::array<std::array<uint16_t, Converter_Device_Words + 1>, Converter_Devices + 1>& values, std::string& row_error) {
  static const char* const Device_Columns[] = {"Nr.", "Aadress", "Obj. kokku", "AI-de arv.", "BI-de arv.", "CNT-de arv"};
  // Every cell is checked before a word is packed: a refusal leaves the
  // words as they were.
  auto copy = values;
  size_t cursor = 0;  // object rows used
  for (int d = 1; d <= Converter_Devices; ++d) {
    const Converter_Row& row = texts.Devices[static_cast<size_t>(d)];
    std::array<uint16_t, 6> device{};
    for (int j = 1; j <= 5; ++j) {
      // Checked before the total is looked at, so a row with total 0 needs five valid cells too.
      const std::optional<uint16_t> v = Cell_Number(row[static_cast<size_t>(j)], 0xFFFF);
      if (!v) return Converter_Pack_Error{std::string(Device_Columns[j]) + " " + std::to_string(d), row[static_cast<size_t>(j)]};
      device[static_cast<size_t>(j)] = *v;
    }
    const uint16_t total = device[2];
    if (total == 0) break;  // this device and the following ones keep their words
    auto& words = copy[static_cast<size_t>(d)];
    if (!with_objects)
      for (int j = 1; j <= 5; ++j) words[static_cast<size_t>(j)] = device[static_cast<size_t>(j)];
    int w = 8;
    bool ended = false;
    for (const Entry_Kind& kind : Entry_Kinds) {
      const int count = device[static_cast<size_t>(kind.Count_Word)];
      for (int s = 1; s <= kind.Entries; ++s) {
        // Slots past the count still move w on, so the next kind begins at its fixed word.
        if (with_objects && s <= count && !ended) {
          ++cursor;
          // Out of rows: the rest of this device's entries and all later devices keep their words.
          if (cursor > texts.Objects.size()) {
            ended = true;
            break;
          }
          const Converter_Row& object = texts.Objects[cursor - 1];
          const std::optional<int32_t> seade = platform::Digits_To_Int(object[1]);
          if (!seade || *seade != d) {
            // Not a refusal: the slot keeps its words and the same row is tried for the next one.
            // If device 1 claims 3 AI but has only 2 rows, row 3, which belongs to device 2,
            // passes over slot 3 and waits until device 2 is packed.
            row_error = "Viga tabelite lugemisel!";
            --cursor;  // the row waits for its own device
            w += 2;
            continue;
          }
          const std::optional<uint16_t> address = Cell_Number(object[3], 0xFFFF);
          if (!address) return Converter_Pack_Error{"Obj. aadr. " + std::to_string(cursor), object[3]};
          const std::optional<uint16_t> deadband = Cell_Number(object[5], 0x7FFF);
          if (!deadband) return Converter_Pack_Error{"Abs. loks " + std::to_string(cursor), object[5]};
          words[static_cast<size_t>(w + 1)] = *address;
          // The top bit marks an entry out of operation and the low 15 bits hold the number, hence
          // its limit of 0x7FFF: 100 with "N" packs as 0x8064, with "Y" as 0x0064.
          words[static_cast<size_t>(w + 2)] = static_cast<uint16_t>(*deadband | (In_Operation(object[4]) ? 0 : 0x8000));
        }
        w += 2;
      }
      if (ended) break;
    }
    if (ended) break;
  }
  values = copy;
  return std::nullopt;
}

// Keeps going past missing words: common and device texts without a received word stay as they
// were, and the result becomes 1. The object table is rebuilt from nothing, so its old rows do not
// survive a read.
int Show_Converter_Read(const conc::Legacy_Transfer_Tables& t, Converter_Texts& texts) {
  int result = 0;
  for (int p = 1; p <= conc::Converter_Common_Written; ++p) {
    if (!t.Converter_Common_Echo[static_cast<size_t>(p)]) {
      result = 1;
      continue;
    }
    if (Converter_Parameter_Shown(p))
      texts.Common[static_cast<size_t>(p)] = Converter_Param_Text(p, t.Converter_Common_Values[static_cast<size_t>(p)]);
  }
  texts.Objects.clear();
  for (int d = 1; d <= Converter_Devices; ++d) {
    const auto& values = t.Converter_Device_Values[static_cast<size_t>(d)];
    const auto& received = t.Converter_Device_Echo[static_cast<size_t>(d)];
    Converter_Row& row = texts.Devices[static_cast<size_t>(d)];
    row[0] = std::to_string(d);
    for (int j = 1; j <= 5; ++j) {
      if (received[static_cast<size_t>(j)])
        row[static_cast<size_t>(j)] = std::to_string(values[static_cast<size_t>(j)]);
      else
        result = 1;
    }
    int w = 8;
    for (const Entry_Kind& kind : Entry_Kinds) {
      const int count = values[static_cast<size_t>(kind.Count_Word)];
      for (int s = 1; s <= kind.Entries; ++s, w += 2) {
        if (s > count) continue;
        const size_t a = static_cast<size_t>(w + 1);
        const size_t b = static_cast<size_t>(w + 2);
        if (!received[a]) {
          result = 1;
          continue;
        }
        // An entry with address 0xFFFF is left out without making the read incomplete.
        if (values[a] == 0xFFFF) continue;
        Converter_Row object;
        object[0] = std::to_string(texts.Objects.size() + 1);
        object[1] = std::to_string(d);
        object[2] = kind.Name;
        object[3] = std::to_string(values[a]);
        if (received[b]) {
          // Undoes the packing: 0x8064 gives "N" and "100". BI rows leave the last cell empty.
          object[4] = (values[b] & 0x8000) ? "N" : "Y";
          if (std::string_view(kind.Name) != "BI") object[5] = std::to_string(values[b] & 0x7FFF);
        } else {
          result = 1;
        }
        texts.Objects.push_back(object);
      }
    }
  }
  return result;
}

// Relies on the echoes having been cleared with the post. One missing mark among the words of a
// chosen block fails it; with neither block chosen the result is true.
bool Converter_Write_Confirmed(const conc::Legacy_Transfer_Tables& t, bool common, bool io) {
  if (common)
    for (int p = 1; p <= conc::Converter_Common_Written; ++p)
      if (!t.Converter_Common_Echo[static_cast<size_t>(p)]) return false;
  if (io)
    for (int d = 1; d <= Converter_Devices; ++d)
      for (int w = 1; w <= Converter_Device_Words; ++w)
        if (!t.Converter_Device_Echo[static_cast<size_t>(d)][static_cast<size_t>(w)]) return false;
  return true;
}

}  // namespace legacy
