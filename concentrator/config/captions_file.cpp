/*
 * Turns the numbered lines of "terms.txt" into texts for named targets. Load_Captions_File first
 * puts the default grid headers into the store, then counts items line by line, decodes each text
 * and hands it to Apply_Caption_Item, which finds the item's targets in a table built once on
 * first use. Texts for "Message_Texts." targets also go into the global array of that name.
 * Loading does not restore that array, so a text replaced by an earlier load stays until
 * Reset_Message_Texts runs or its item is set again.
 */
#include "concentrator/config/captions_file.h"

#include <array>
#include <fstream>
#include <initializer_list>

#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/code_page.h"

namespace conc {

namespace {

// The position is the N of the target "Message_Texts.N", so the order is fixed: a text inserted in
// the middle would move the later ones away from their item numbers.
const std::array<std::string, 30> kBuiltInTexts = {
    "",
    "Puudulikud andmed!",
    "Vale Reseti kood!",
    "Pole IEC kontroller!",
    "Puudub selline kontrolleri nr.",
    "Seisab",
    "TS ",
    "TJ ",
    "sisse",
    "välja",
    "Toite taastumine",
    "Toite katkemine",
    "Reset",
    "Juhtimised",
    "Analoogsis.",
    "Diskr. sis.",
    "Sisendid",
    "Valemid",
    "Puudub kontrolleri nr.!",
    "Oota kuni andmeid saadetakse",
    "Oota kuni andmeid küsitakse",
    "Vale mooduli tüüp!",
    "Lugemine läks aia taha!",
    "Kirjutamine läks aia taha!",
    "Ei jõudnud ära oodata!",
    "Tundmatu moodul!",
    "Viga reservkoopia tegemisel",
    "Viga reservkoopia lugemisel",
    "Oota 5 sek.",
    "Katkestatud",
};

// Counted in bytes before decoding, which equals characters in the single-byte code pages used
// here; the UTF-8 result may be longer.
constexpr size_t Max_Line_Chars = 255;
constexpr std::string_view Replacement_Character = "\xEF\xBF\xBD";

using TTargetTable = std::array<std::vector<std::string>, Last_Caption_Item + 1>;

// The item-number table: items in order, each with its targets.
class TTargetBuilder {
 public:
  // Keeps only a reference, so the table must outlive the builder. Neither method checks its
  // range: item numbers must stay within 1..Last_Caption_Item.
  explicit TTargetBuilder(TTargetTable& table) : table_(table) {}
  // Items `first`.. one per name, each to `prefix` + name.
  void Names(int first, const std::string& prefix, std::initializer_list<const char*> names) {
    // Each name takes the next item, so Names(22, ...) with four names fills 22 to 25. Targets are
    // appended, so an item named twice keeps both.
    for (const char* name : names) table_[static_cast<size_t>(first++)].push_back(prefix + name);
  }
  // Items `first`.. to `prefix` + from, from + 1, ...
  void Numbered(int first, int last, const std::string& prefix, int from) {
    // Item and suffix advance together: Numbered(32, 38, prefix, 6) gives item 32 suffix 6 and
    // item 38 suffix 12.
    for (int item = first; item <= last; ++item) table_[static_cast<size_t>(item)].push_back(prefix + std::to_string(from++));
  }

 private:
  TTargetTable& table_;
};

// The item number is the index, so slot 0 stays empty. Gaps between the calls are items without a
// target; they still use up a line of the file. The numbers are what existing files count by, so a
// new name must not shift those after it.
TTargetTable Build_Target_Table() {
  TTargetTable t;
  TTargetBuilder b(t);
  // Main window: the four top menus, their entries by what they do.
  b.Names(1, "main.", {"device_menu", "device_menu.channels_and_controllers", "device_menu.iec_objects",
                       "device_menu.activate_changes", "device_menu.mimic_board", "device_menu.controller_reset",
                       "device_menu.controller_parameters", "controller_parameters.analog_inputs",
                       "controller_parameters.discrete_inputs", "controller_parameters.controls",
                       "controller_parameters.combined", "state_menu", "state_menu.devices",
                       "state_menu.upper_channels", "monitoring_menu", "monitoring_menu.sarvo_values",
                       "monitoring_menu.iec_objects", "monitoring_menu.sarvo_events", "about_menu", "Label3",
                       "Button8"});
  // Table editor.
  b.Names(22, "table_editor.", {"caption", "Label1", "Panel1", "Panel12"});
  b.Numbered(26, 30, "table_editor.DBGrid1.title.", 0);
  // Item 31 and title 5 are skipped together, which keeps the title number at item minus 26 on
  // both sides of the gap.
  b.Numbered(32, 38, "table_editor.DBGrid1.title.", 6);
  b.Names(41, "table_editor.", {"Label2", "Panel4", "Panel6", "Panel7", "Panel8", "Panel10", "Panel11"});
  b.Numbered(48, 64, "table_editor.DBGrid2.title.", 0);
  b.Names(67, "table_editor.", {"Label4", "Panel16", "Panel14", "Panel17", "Panel2"});
  b.Numbered(72, 92, "table_editor.DBGrid4.title.", 0);
  b.Names(93, "table_editor.", {"Button1"});
  // One item with three targets: a single line of the file gives all three buttons the same text.
  // Names would have spread them over items 94 to 96.
  for (const char* button : {"Button2", "Button3", "Button4"}) t[94].push_back(std::string("table_editor.") + button);
  // Object editor.
  b.Names(96, "object_editor.", {"caption", "Label1"});
  b.Numbered(98, 119, "object_editor.DBGrid1.title.", 0);
  b.Names(120, "object_editor.", {"Button1", "Button2", "Button3"});
  // State windows.
  b.Names(124, "device_state.", {"caption", "Button1"});
  b.Numbered(126, 132, "device_state.StringGrid1.header.", 0);
  b.Names(133, "device_state.", {"StringGrid2.header.0", "Label1", "Button2"});
  b.Names(138, "upper_channels.", {"caption"});
  b.Numbered(139, 142, "upper_channels.StringGrid1.header.", 0);
  // Monitoring windows.
  b.Names(146, "sarvo_objects.", {"caption"});
  b.Numbered(147, 152, "sarvo_objects.StringGrid1.header.", 0);
  b.Names(155, "iec_objects.", {"caption"});
  b.Numbered(156, 167, "iec_objects.StringGrid1.header.", 0);
  b.Names(168, "iec_objects.", {"StringGrid2.header.0", "Label3", "Button1", "Button2"});
  b.Names(173, "sarvo_events.", {"caption"});
  // Starts at column 1: items 174 to 178 replace headers 1 to 5, while headers 0 and 6 keep their
  // defaults.
  b.Numbered(174, 178, "sarvo_events.StringGrid1.header.", 1);
  // Controller reset, About and control windows; shared message texts.
  b.Names(180, "controller_reset.", {"caption", "Label1", "Label2", "Button1"});
  b.Numbered(184, 187, "Message_Texts.", 1);
  b.Numbered(190, 197, "Message_Texts.", 5);
  b.Names(199, "about.", {"caption"});
  b.Names(201, "control.", {"caption", "Label1", "Label3", "Label5", "Label6"});
  b.Numbered(207, 222, "rtu_modules.term.", 207);
  b.Numbered(224, 225, "Message_Texts.", 16);
  b.Numbered(226, 269, "rtu_modules.term.", 226);
  // IEC converter window.
  b.Names(270, "iec_converter.", {"Label13", "Button6", "Button7"});
  b.Numbered(275, 286, "Message_Texts.", 18);
  // Follows 18..29 out of order. Together the "Message_Texts." runs cover 1..29 exactly once, so
  // each shared text has one item.
  b.Numbered(287, 289, "Message_Texts.", 13);
  // The order here is the item order, not the order of the label numbers: Label8 is item 302 and
  // Label7 item 303.
  b.Names(293, "iec_converter.", {"caption", "Label1", "Button1", "Button2", "Button3", "Label3", "Label4", "Label5",
                                  "Label6", "Label8", "Label7", "Label9", "Label22", "Label23", "Label24", "Label10",
                                  "Label11", "Label12", "Button4", "Button5", "Label18", "Label26"});
  b.Numbered(316, 321, "iec_converter.StringGrid1.header.", 0);
  b.Numbered(322, 327, "iec_converter.StringGrid2.header.", 0);
  return t;
}

const TTargetTable& Target_Table() {
  // Built at the first call and shared unchanged afterwards.
  static const TTargetTable table = Build_Target_Table();
  return table;
}

// Columns count from 0 and form the same "grid.header.N" names as the target table, so that an
// item of the file overwrites the default.
void Set_Headers(TCaptionStore& store, const std::string& grid, std::initializer_list<const char*> headers) {
  int column = 0;
  for (const char* header : headers) store.Set(grid + ".header." + std::to_string(column++), header);
}

// One line of the file in UTF-8; a byte the code page lacks becomes
// U+FFFD, and the line is logged.
std::string Decode_Line(std::string_view bytes, uint16_t code_page, int line_number) {
  // The whole line is tried first. Only when that fails is it decoded byte by byte, so the good
  // characters survive and the line is logged once however many bytes are bad.
  if (auto text = platform::Code_Page_To_Utf8(bytes, code_page)) return *text;
  std::string text;
  for (char byte : bytes) {
    const auto one = platform::Code_Page_To_Utf8(std::string_view(&byte, 1), code_page);
    text += one ? *one : std::string(Replacement_Character);
  }
  WriteLog("terms.txt: line " + std::to_string(line_number) + " holds a byte that is no character of code page " +
           std::to_string(code_page));
  return text;
}

}  // namespace

// kBuiltInTexts must stay defined above this line in the same file, since it has to be initialized
// before it is copied.
std::array<std::string, 30> Message_Texts = kBuiltInTexts;

void Reset_Message_Texts() { Message_Texts = kBuiltInTexts; }

// A target set to an empty text is found and returned as empty; the fallback serves only targets
// never set. This is what makes blanking an entry work.
std::string TCaptionStore::Get(const std::string& target, std::string_view fallback) const {
  const auto it = texts_.find(target);
  return it == texts_.end() ? std::string(fallback) : it->second;
}

std::vector<std::string> Caption_Targets(int item) {
  // Guards the array index. Surplus lines of a file, item 328 onwards, get no targets and so
  // change nothing.
  if (item < 1 || item > Last_Caption_Item) return {};
  return Target_Table()[static_cast<size_t>(item)];
}

void Set_Default_Captions(TCaptionStore& store) {
  Set_Headers(store, "device_state.StringGrid1",
              {"Kanal", "Kontr.", "Port", "Link aadr.", "Kommentaar", "Vigu", "Seisund"});
  Set_Headers(store, "device_state.StringGrid2", {"Vigade nullimine"});
  Set_Headers(store, "upper_channels.StringGrid1", {"Kanal", "Port", "Kommentaar", "Seisund"});
  Set_Headers(store, "sarvo_objects.StringGrid1",
              {"Kontr.", "Kontr. aadr.", "Retr. aadr.", "Tüüp", "Sisend", "Väärtus"});
  Set_Headers(store, "iec_objects.StringGrid1",
              {"ID", "Tüüp", "AT k.", "AT obj.", "ÜT k.", "ÜT obj.", "Nimi", "IEC tüüp", "Väärtus", "Staat.", "Aeg",
               "Muutusi"});
  Set_Headers(store, "iec_objects.StringGrid2", {"Muutuste nullimine"});
  Set_Headers(store, "sarvo_events.StringGrid1",
              {"Kontr.", "Link.a.", "Jrk.nr.", "Kuupäev", "Kellaaeg", "Sündmus", "Objekt"});
  Set_Headers(store, "iec_converter.StringGrid1",
              {"Nr.", "Aadress", "Obj. kokku", "AI-de arv.", "BI-de arv.", "CNT-de arv"});
  Set_Headers(store, "iec_converter.StringGrid2", {"Nr.", "Seade", "Tüüp", "Obj. aadr.", "Töös", "Abs. loks"});
}

void Apply_Caption_Item(TCaptionStore& store, int item, std::string_view line) {
  // A line without ';' sets an empty text: sites rely on it to blank an entry.
  const size_t end = line.find(';');
  // Blanks before the ';' stay: "Port ;note" gives "Port " with its trailing blank.
  const std::string text(end == std::string_view::npos ? std::string_view() : line.substr(0, end));
  static constexpr std::string_view Message_Prefix = "Message_Texts.";
  for (const std::string& target : Caption_Targets(item)) {
    store.Set(target, text);
    // The number after the prefix comes from the target table, never from the file, so it parses
    // and lies within 1..29. Item 190 has the target "Message_Texts.5" and replaces element 5.
    if (target.starts_with(Message_Prefix))
      Message_Texts[static_cast<size_t>(std::stoi(target.substr(Message_Prefix.size())))] = text;
  }
}

bool Load_Captions_File(TCaptionStore& store, const std::filesystem::path& file, uint16_t code_page) {
  // Comes before the file is opened, so the headers are set even when this returns false, and
  // before any item, which would otherwise be overwritten.
  Set_Default_Captions(store);
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  int item = 0;
  int line_number = 0;
  std::string bytes;
  while (std::getline(in, bytes)) {
    ++line_number;
    // The file is read in binary, so a Windows line end leaves its '\r' here. It must go before
    // the empty test, or a blank line would take an item number.
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    if (bytes.size() > Max_Line_Chars) bytes.resize(Max_Line_Chars);
    if (bytes.empty() || bytes[0] == ';') continue;
    // Counted after comments are skipped but before the '*' test: for the lines ";x", "*" and
    // "Kanal;", the '*' is item 1 and "Kanal" item 2.
    ++item;
    if (bytes[0] == '*') continue;
    Apply_Caption_Item(store, item, Decode_Line(bytes, code_page, line_number));
  }
  // The loop ends alike at the end of the file and on a read error; only the error sets bad(). The
  // line that failed was not counted, hence the + 1 in the log.
  if (in.bad()) {
    WriteLog("terms.txt: reading stopped at line " + std::to_string(line_number + 1));
    return false;
  }
  return true;
}

std::filesystem::path Captions_File_Path() { return Settings_Folder() / "terms.txt"; }

// Get_Font_Charset tests the same value; change both together so that the font fits the decoded
// text.
uint16_t Captions_Code_Page() { return Settings.charset == "baltic_charset" ? 1257 : 1252; }

uint8_t Get_Font_Charset() { return Settings.charset == "baltic_charset" ? 186 : 1; }

}  // namespace conc
