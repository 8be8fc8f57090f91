/*
 * Takes translated texts from the caption store and puts them on the grids of the operator window
 * models. The state windows build a flat list of target names, in column order, and hand it to the
 * model in one call; where a window has two grids, the second grid's names follow the first's. The
 * table editors go through their grids column by column and replace a title only when the store
 * has a text for it.
 */
#include "app/operator/window_captions.h"

#include <string>
#include <vector>

namespace conc {

namespace {

// Targets "<grid>.header.N" for N = first .. last, after `skip` columns
// without a target.
void Add_Headers(std::vector<std::string>& targets, const std::string& grid, int first, int last, int skip = 0) {
  // An empty name holds the place of a skipped column, so the later names stay aligned with their
  // columns.
  targets.insert(targets.end(), static_cast<size_t>(skip), std::string());
  for (int n = first; n <= last; ++n) targets.push_back(grid + ".header." + std::to_string(n));
}

void Apply_Titles(const TCaptionStore& store, TParadoxTableModel& grid, const std::string& target) {
  for (int c = 0; c < static_cast<int>(grid.Columns().size()); ++c) {
    const std::string name = target + ".title." + std::to_string(c);
    if (store.Has(name)) grid.Set_Column_Title(c, store.Get(name));
  }
}

}  // namespace

void Apply_Captions(const TCaptionStore& store, TDeviceStateModel& model) {
  std::vector<std::string> targets;
  Add_Headers(targets, "device_state.StringGrid1", 0, 6);
  // Lands at index 7, straight after the seven names of the first grid, so the order of these
  // calls matters.
  Add_Headers(targets, "device_state.StringGrid2", 0, 0);
  model.Apply_Header_Captions(store, targets);
}

void Apply_Captions(const TCaptionStore& store, TUpperChannelsModel& model) {
  std::vector<std::string> targets;
  Add_Headers(targets, "upper_channels.StringGrid1", 0, 3);
  model.Apply_Header_Captions(store, targets);
}

void Apply_Captions(const TCaptionStore& store, TSarvoObjectsModel& model) {
  std::vector<std::string> targets;
  Add_Headers(targets, "sarvo_objects.StringGrid1", 0, 5);
  model.Apply_Header_Captions(store, targets);
}

void Apply_Captions(const TCaptionStore& store, TIecObjectsModel& model) {
  std::vector<std::string> targets;
  Add_Headers(targets, "iec_objects.StringGrid1", 0, 11);
  Add_Headers(targets, "iec_objects.StringGrid2", 0, 0);
  model.Apply_Header_Captions(store, targets);
}

void Apply_Captions(const TCaptionStore& store, TSarvoEventsModel& model) {
  // Headers 0 and 6 keep their texts.
  std::vector<std::string> targets;
  // One empty place, then headers 1 to 5: index and header number agree, and the list ends before
  // header 6.
  Add_Headers(targets, "sarvo_events.StringGrid1", 1, 5, 1);
  model.Apply_Header_Captions(store, targets);
}

void Apply_Captions(const TCaptionStore& store, TChannelEditorModel& model) {
  Apply_Titles(store, model.Grid(TChannelEditorModel::Channels_Grid), "table_editor.DBGrid1");
  Apply_Titles(store, model.Grid(TChannelEditorModel::Controllers_Grid), "table_editor.DBGrid2");
  Apply_Titles(store, model.Grid(TChannelEditorModel::Upper_Grid), "table_editor.DBGrid4");
}

void Apply_Captions(const TCaptionStore& store, TObjectEditorModel& model) {
  Apply_Titles(store, model.Grid(), "object_editor.DBGrid1");
}

}  // namespace conc
