// The captions file read into the caption store: numbering, comments,
// kept items, texts before ';', the line limit and the code pages.

#include "concentrator/config/captions_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "concentrator/settings/settings.h"
#include "tests/support/temp_dir.h"

namespace conc {
namespace {

using testing_support::TempDir;

// One captions file and what the store must hold after it is read. The expected texts are UTF-8
// while the file bytes are in the case's code page, so each case also checks the conversion.
struct CaptionsCase {
  const char* name;
  std::string file;  // bytes of terms.txt
  // Decides how bytes above 0x7F are read: 0xD0 is Š in 1257 but Ð in 1252, while 0xFC is ü in
  // both.
  uint16_t code_page;
  std::map<std::string, std::string> set;  // target -> text (UTF-8)
  std::vector<std::string> unset;          // targets the file leaves alone
};

// Each case gets a folder of its own, so no terms.txt carries over from one case to the next.
class CaptionsFile : public ::testing::TestWithParam<CaptionsCase> {
 protected:
  // Some caption items write to the global Message_Texts instead of the store, so it is put back
  // for the tests that follow.
  void TearDown() override { Reset_Message_Texts(); }
  TempDir dir;
};

TEST_P(CaptionsFile, SetsTheItemsOfItsLines) {
  dir.Write("terms.txt", GetParam().file);
  TCaptionStore store;
  EXPECT_TRUE(Load_Captions_File(store, dir / "terms.txt", GetParam().code_page));
  for (const auto& [target, text] : GetParam().set) {
    // Has is checked apart from Get because an empty text still counts as set: the line "B"
    // without ';' gives its target "".
    EXPECT_TRUE(store.Has(target)) << target;
    EXPECT_EQ(store.Get(target), text) << target;
  }
  for (const auto& target : GetParam().unset) EXPECT_FALSE(store.Has(target)) << target;
}

// Items are numbered by line, leaving out comments: in the first case Seadmed is item 1, the
// comment takes no number, '*' uses up item 2 without setting it, and Objects is item 3. In the
// length case the first ';' is character 255 and still ends a text of 254; the second is character
// 257, so that line counts as having no separator, and its unread rest must not become an item, or
// "next" would not be item 3. Literals such as "\xD0" "ahti" are split because a hex escape would
// take the following 'a' as another digit.
INSTANTIATE_TEST_SUITE_P(
    Lines, CaptionsFile,
    ::testing::Values(
        CaptionsCase{"comment_takes_no_number_star_keeps",
                     "Seadmed;menu 1\r\n;a comment\r\n*\r\nObjects;3\r\n",
                     1252,
                     {{"main.device_menu", "Seadmed"}, {"main.device_menu.iec_objects", "Objects"}},
                     {"main.device_menu.channels_and_controllers"}},
        CaptionsCase{"line_without_separator_sets_empty_text",
                     "A;x\nB\nC;y\n",
                     1252,
                     {{"main.device_menu", "A"}, {"main.device_menu.channels_and_controllers", ""},
                      {"main.device_menu.iec_objects", "C"}},
                     {}},
        CaptionsCase{"empty_line_is_a_comment_blank_then_separator_is_one_blank",
                     "\r\n ;x\r\n",
                     1252,
                     {{"main.device_menu", " "}},
                     {"main.device_menu.channels_and_controllers"}},
        CaptionsCase{"baltic_code_page",
                     "Pinge \xD0" "ahti;\nS\xFCndmused;\n",
                     1257,
                     {{"main.device_menu", "Pinge Šahti"}, {"main.device_menu.channels_and_controllers", "Sündmused"}},
                     {}},
        CaptionsCase{"western_code_page",
                     "S\xFCndmused;\n",
                     1252,
                     {{"main.device_menu", "Sündmused"}},
                     {}},
        // The ';' of the first line lies beyond the 255 characters read.
        CaptionsCase{"only_255_characters_read",
                     std::string(253, 'x') + "y;" + std::string(44, 'z') + "\n" + std::string(256, 'x') + ";\nnext;\n",
                     1252,
                     {{"main.device_menu", std::string(253, 'x') + "y"},
                      {"main.device_menu.channels_and_controllers", ""},
                      {"main.device_menu.iec_objects", "next"}},
                     {}},
        CaptionsCase{"undefined_byte_becomes_replacement_character",
                     "a\x81" "b;\n",
                     1252,
                     {{"main.device_menu", "a\xEF\xBF\xBD" "b"}},
                     {}}),
    [](const auto& info) { return info.param.name; });

TEST(CaptionTargets, NumbersAddressNamedTargetsWithGapsWhereThereIsNone) {
  // A number without a target gives an empty list, and so do 0 and negative numbers.
  for (int item : {31, 39, 40, 95, 123, 188, 200, 223, 315, 328, 0, -1}) EXPECT_TRUE(Caption_Targets(item).empty()) << item;
  EXPECT_EQ(Caption_Targets(30), std::vector<std::string>{"table_editor.DBGrid1.title.4"});
  // A gap does not shift its neighbours: 30 is title 4 and 32 is title 6, with 31 unused between
  // them.
  EXPECT_EQ(Caption_Targets(32), std::vector<std::string>{"table_editor.DBGrid1.title.6"});
  EXPECT_EQ(Caption_Targets(41), std::vector<std::string>{"table_editor.Label2"});
  EXPECT_EQ(Caption_Targets(42), std::vector<std::string>{"table_editor.Panel4"});
  // One item can caption several controls, hence a list as the result.
  EXPECT_EQ(Caption_Targets(94),
            (std::vector<std::string>{"table_editor.Button2", "table_editor.Button3", "table_editor.Button4"}));
  EXPECT_EQ(Caption_Targets(174), std::vector<std::string>{"sarvo_events.StringGrid1.header.1"});
  EXPECT_EQ(Caption_Targets(207), std::vector<std::string>{"rtu_modules.term.207"});
  EXPECT_EQ(Caption_Targets(302), std::vector<std::string>{"iec_converter.Label8"});
  EXPECT_EQ(Caption_Targets(314), std::vector<std::string>{"iec_converter.Label26"});
  EXPECT_EQ(Caption_Targets(327), std::vector<std::string>{"iec_converter.StringGrid2.header.5"});
}

TEST(CaptionItems, MessageTextItemsReplaceTheSharedTexts) {
  TCaptionStore store;
  // Pairs of caption item and Message_Texts index. The distance between them varies (184 to 1, 190
  // to 5, 287 to 13), so no single offset can replace the table.
  const std::pair<int, int> items[] = {{184, 1}, {187, 4}, {190, 5}, {197, 12}, {224, 16},
                                       {225, 17}, {275, 18}, {286, 29}, {287, 13}, {289, 15}};
  for (const auto& [item, entry] : items) {
    // The part from ';' on is a note and must not reach the message text.
    Apply_Caption_Item(store, item, "text " + std::to_string(item) + ";note");
    EXPECT_EQ(Message_Texts[static_cast<size_t>(entry)], "text " + std::to_string(item)) << item;
  }
  // A plain TEST has no fixture to restore the global texts, so it is done here.
  Reset_Message_Texts();
}

TEST(CaptionsFileMissing, LeavesTheBuiltInHeaders) {
  TempDir dir;
  TCaptionStore store;
  // A missing file is reported by false, and the store keeps its built-in texts.
  EXPECT_FALSE(Load_Captions_File(store, dir / "terms.txt", 1252));
  EXPECT_EQ(store.Get("device_state.StringGrid1.header.6"), "Seisund");
  EXPECT_EQ(store.Get("iec_objects.StringGrid1.header.11"), "Muutusi");
  EXPECT_EQ(store.Get("iec_converter.StringGrid2.header.5"), "Abs. loks");
  // The menu has no built-in text, unlike the grid headers above, so it stays unset until a file
  // supplies one.
  EXPECT_FALSE(store.Has("main.device_menu"));
}

TEST(MessageTexts, BuiltInAndReplaceable) {
  EXPECT_EQ(Message_Texts[1], "Puudulikud andmed!");
  EXPECT_EQ(Message_Texts[9], "välja");
  EXPECT_EQ(Message_Texts[29], "Katkestatud");
  // Overwrites the entry directly, as caption item 190 would, to show that the reset brings back
  // the built-in text.
  Message_Texts[5] = "Stopped";
  Reset_Message_Texts();
  EXPECT_EQ(Message_Texts[5], "Seisab");
}

TEST(FontCharset, BalticOnlyForItsKeyword) {
  Settings.charset = "baltic_charset";
  // The charset is worked out from the global Settings at the call, so changing the keyword
  // between two calls changes the result.
  EXPECT_EQ(Get_Font_Charset(), 186);
  Settings.charset = "";
  EXPECT_EQ(Get_Font_Charset(), 1);
}

}  // namespace
}  // namespace conc
