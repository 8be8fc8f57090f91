#pragma once
// Loading the configuration tables into the process image: Ylem_kanal into
// the upper channels, Kanal into the channels (with the display-board and
// dial-out port records), Kontr into the controller slots, Objektid into
// the object array (object_table.h). All of it runs in the GUI thread
// while no channel thread exists.
//
// Every table is opened and checked (file structure, required columns and
// their types) before anything in the image is touched: a missing table,
// a missing required column or a corrupt file is logged naming the table
// and leaves the image as it was. Values that do not fit their field are
// logged with table, row and column and give the field's default. Rows
// the image has no room for (a channel's controllers past 32) and object
// rows naming a controller or upper channel that was not loaded are said
// once a channel or number, with their first rows, in the log and on
// stderr; the load goes on.

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "concentrator/config/config_folder.h"
#include "platform/paradox_table.h"

namespace conc {

// TELEFONI_NR into Phone with the dial and ring marks; exposed for tests.
struct TChannelRec;
void Parse_Phone(std::string number, TChannelRec& channel);
// Minutes to the first periodic interrogation of a channel.
int32_t First_GI_Minutes(int32_t interval, const platform::TSystemTime& now, int32_t shift);

// The loaders. Each checks its table first and returns false, image
// untouched, when the table cannot be used.
bool LoadUpperChannelTable(const platform::ParadoxTable& ylem_kanal);
bool LoadChannelTable(const platform::ParadoxTable& kanal);
bool LoadControllerTable(const platform::ParadoxTable& kontr);
// Writes each channel's controller count into KONTROLLEREID of Kanal (in
// Configuration_Folder()), rewriting the file only when a count differs
// from the table's, and sets Events_File_Limit.
bool Write_Controller_Counts();

// The whole table part of a configuration load, in order: Sarvo address
// tables and port records zeroed, Ylem_kanal, Kanal, Kontr, the controller
// counts, Objektid, the last values of Objektid_p. Nothing is changed when
// one of the four tables cannot be used.
bool Load_Configuration_Tables();

}  // namespace conc
