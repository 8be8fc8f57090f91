// The captions file applied to the window models: grid headers and the
// table editors' column titles by their item numbers, on the real models.

#include "app/operator/window_captions.h"

#include <map>
#include <string>

#include "platform/code_page.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace conc {
namespace {

using testing_support::TempDir;

// A captions file setting `items` (number: text), every other item up to
// the highest kept with '*'; comment lines in between take no number.
std::string Terms(const std::map<int, std::string>& items) {
  // Neither the comment nor the blank line may count as an item, or every caption below would land
  // on a later number.
  std::string text = "; site texts\r\n\r\n";
  // The highest key sets the length of the file, so the map must hold at least one item.
  for (int item = 1; item <= items.rbegin()->first; ++item) {
    const auto it = items.find(item);
    // An item 26 of "Channel" gives the line "Channel;26"; the headers expected below end before
    // the semicolon.
    text += (it == items.end() ? std::string("*") : it->second + ";" + std::to_string(item)) + "\r\n";
    // Item 126 comes after two of these lines (at 50 and 100), so a reader that counted them would
    // misplace it.
    if (item % 50 == 0) text += ";\r\n";
  }
  return text;
}

class WindowCaptionsTest : public WindowTest {
 protected:
  // Goes through a real file, so encoding and parsing are tested along with the captions. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value; a failed
  // conversion writes an empty file and goes on.
  TCaptionStore Load(const std::string& utf8, uint16_t code_page = 1252) {
    const auto bytes = platform::Utf8_To_Code_Page(utf8, code_page);
    EXPECT_TRUE(bytes);
    dir.Write("terms.txt", bytes.value_or(""));
    TCaptionStore store;
    EXPECT_TRUE(Load_Captions_File(store, dir / "terms.txt", code_page));
    return store;
  }
  static QString Header(const QAbstractItemModel& m, int column) {
    return m.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  TempDir dir;
};

TEST_F(WindowCaptionsTest, GridHeadersTakeTheirItemsAndKeepTheRest) {
  const TCaptionStore store = Load(Terms({{126, "Channel"},
                                          {133, "Reset errors"},
                                          {139, "Upper channel"},
                                          {147, "<b>Contr.</b>"},
                                          {156, "Id"},
                                          {168, "Reset changes"},
                                          {174, "Link addr."}}));
  TDeviceStateModel device(Services());
  TUpperChannelsModel upper(Services());
  TSarvoObjectsModel sarvo(Services());
  TIecObjectsModel iec(Services());
  TSarvoEventsModel events(Services());
  // Read before the captions are applied, as the comparison at the end needs the model's own
  // texts.
  const QString events_first = Header(events, 0);
  const QString events_last = Header(events, 6);
  Apply_Captions(store, device);
  Apply_Captions(store, upper);
  Apply_Captions(store, sarvo);
  Apply_Captions(store, iec);
  Apply_Captions(store, events);
  EXPECT_EQ(Header(device, 0), "Channel");
  // No text was given for this header, so the built-in one stays.
  EXPECT_EQ(Header(device, 1), "Kontr.");
  // Items run on with the columns here: 126 is column 0, so 133 is column 7.
  EXPECT_EQ(Header(device, 7), "Reset errors");
  EXPECT_EQ(Header(upper, 0), "Upper channel");
  EXPECT_EQ(Header(sarvo, 0), "<b>Contr.</b>");  // a text, never markup
  EXPECT_EQ(Header(iec, 0), "Id");
  EXPECT_EQ(Header(iec, 12), "Reset changes");
  EXPECT_EQ(Header(events, 1), "Link addr.");
  EXPECT_EQ(Header(events, 0), events_first);  // headers 0 and 6 keep their texts
  EXPECT_EQ(Header(events, 6), events_last);
}

TEST_F(WindowCaptionsTest, EditorTitlesFollowTheItemTableWithItsGaps) {
  // Items 31, 39 and 40 have no target; 32 is column 6 of the channel grid.
  const TCaptionStore store = Load(Terms({{26, "Channel"},
                                          {31, "nothing"},
                                          {32, "Delay"},
                                          {39, "nothing"},
                                          {40, "nothing"},
                                          {48, "Controller"},
                                          {72, "Upper"},
                                          {98, "Šahti"}}),
                                   1257);
  TChannelEditorModel editor(Services());
  TObjectEditorModel objects(Services());
  // Taken before the captions are applied, to compare the columns that must keep their titles.
  const auto channel_titles = editor.Grid(TChannelEditorModel::Channels_Grid).Columns();
  Apply_Captions(store, editor);
  Apply_Captions(store, objects);
  const auto& channels = editor.Grid(TChannelEditorModel::Channels_Grid);
  EXPECT_EQ(Header(channels, 0), "Channel");
  // Counted straight on from item 26, item 31 would fall on column 5; its text must not show up
  // there.
  EXPECT_EQ(Header(channels, 5).toStdString(), channel_titles[5].Title);
  EXPECT_EQ(Header(channels, 6), "Delay");
  // Items 39 and 40 would likewise fall on columns 13 and 14.
  for (int c : {1, 2, 3, 4, 7, 13, 14, 15}) EXPECT_EQ(Header(channels, c).toStdString(), channel_titles[static_cast<size_t>(c)].Title);
  EXPECT_EQ(Header(editor.Grid(TChannelEditorModel::Controllers_Grid), 0), "Controller");
  EXPECT_EQ(Header(editor.Grid(TChannelEditorModel::Upper_Grid), 0), "Upper");
  // The letter Š is byte D0 in code page 1257 but that byte is Ð in 1252, so this also shows that
  // the file is decoded with the page passed to Load.
  EXPECT_EQ(Header(objects.Grid(), 0), QString::fromUtf8("Šahti"));
}

}  // namespace
}  // namespace conc
