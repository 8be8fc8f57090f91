/*
 * Turns a device's stored BrcbConf text into grid rows that can be edited, and turns those rows
 * back into text. SetDevice() splits the text into Pairs and builds the grid from it. Cell edits
 * then change only AdvStringGrid1, until Button2Click() rebuilds Pairs from the rows. Apply()
 * writes Pairs to the device, so it has to follow Button2Click(); called earlier, it would store
 * the pairs as they were before the edits.
 */
#include "setup/scl_import/brcb_dialog.h"

#include <algorithm>

#include "setup/model/scl/scl_nodes.h"
#include "setup/model/scl/scl_registry.h"

namespace setup {

namespace {

// The text's lines, cut at CR LF, CR or LF; a break at the very end
// starts no further line.
std::vector<std::string> Lines_Of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // CR LF counts as one break, so "a\r\n\r\nb" gives "a", "" and "b". The empty line is kept
    // because a line's position decides whether it is a block or a data set.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

bool Both_Filled(const TBRCBConf::Row& row) { return !row[1].empty() && !row[2].empty(); }

}  // namespace

Device* TBRCBConf::Current_Device() const {
  if (!data_ || DeviceIndex < 0 || DeviceIndex >= data_->DeviceCount()) return nullptr;
  return data_->GetDevice(DeviceIndex);
}

void TBRCBConf::SetDevice(int device_index) {
  DeviceIndex = device_index;
  const Device* device = Current_Device();
  Pairs = device ? Lines_Of(device->BrcbConf) : std::vector<std::string>{};
  CheckCreateFirst = device && device->CreateFirstDataset != 0;
  FillGrid();
}

void TBRCBConf::LoadChoices() {
  BRCBChoices.clear();
  DataSetChoices.clear();
  const Device* device = Current_Device();
  if (XmlFileFilter* filter = device ? device->GetXmlFilter() : nullptr) {
    BRCBChoices = filter->GetBRCBList();
    DataSetChoices = filter->GetDataSetList();
  }
}

void TBRCBConf::FillGrid() {
  AdvStringGrid1.clear();
  AdvStringGrid1.push_back({"Nr", "BRCB", "DataSet"});
  // Five lines give two pairs, and the entry row is then numbered 3.
  const size_t pairs = Pairs.size() / 2;
  for (size_t i = 0; i < pairs; ++i) AdvStringGrid1.push_back({std::to_string(i + 1), Pairs[2 * i], Pairs[2 * i + 1]});
  // The grid always ends in one row for a new pair.
  AdvStringGrid1.push_back({std::to_string(pairs + 1), "", ""});
}

std::vector<std::string> TBRCBConf::AdvStringGrid1GetEditorType(int column, int row) const {
  if (row < 1 || (column != 1 && column != 2)) return {};
  std::vector<std::string> items{""};
  const std::vector<std::string>& choices = column == 1 ? BRCBChoices : DataSetChoices;
  items.insert(items.end(), choices.begin(), choices.end());
  return items;
}

void TBRCBConf::SetCell(int column, int row, std::string_view text) {
  if (row < 1 || row >= static_cast<int>(AdvStringGrid1.size()) || column < 0 || column > 2) return;
  AdvStringGrid1[static_cast<size_t>(row)][static_cast<size_t>(column)] = text;
}

void TBRCBConf::AddEmptyRow() {
  // The size test comes first because the header row also has both of its texts filled and would
  // otherwise count as a full last row.
  if (AdvStringGrid1.size() < 2 || !Both_Filled(AdvStringGrid1.back())) return;
  // The size is taken before the push and includes the header, so it equals the new row's index.
  AdvStringGrid1.push_back({std::to_string(AdvStringGrid1.size()), "", ""});
}

void TBRCBConf::RemoveEmptyRows() {
  if (AdvStringGrid1.size() <= 2) return;
  // Leaving out the last row keeps the entry row even though it is empty. Rows with just one value
  // stay too, as they may still be being filled in.
  const auto inner_end = AdvStringGrid1.end() - 1;
  const auto kept_end = std::remove_if(AdvStringGrid1.begin() + 1, inner_end,
                                       [](const Row& row) { return row[1].empty() && row[2].empty(); });
  AdvStringGrid1.erase(kept_end, inner_end);
}

void TBRCBConf::Button2Click() {
  Pairs.clear();
  for (size_t row = 1; row < AdvStringGrid1.size(); ++row) {
    if (!Both_Filled(AdvStringGrid1[row])) continue;
    // A line break left inside a value would shift every later line by one, and blocks would be
    // read back as data sets.
    Pairs.push_back(Single_Line_Text(AdvStringGrid1[row][1]));
    Pairs.push_back(Single_Line_Text(AdvStringGrid1[row][2]));
  }
}

std::string TBRCBConf::PairsText() const {
  std::string text;
  for (size_t i = 0; i < Pairs.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += Pairs[i];
  }
  return text;
}

void TBRCBConf::Apply() {
  Device* device = Current_Device();
  if (!device) return;
  device->BrcbConf = PairsText();
  device->CreateFirstDataset = CheckCreateFirst ? 1 : 0;
}

}  // namespace setup
