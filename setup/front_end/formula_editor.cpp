/*
 * Drives the formula editor: it finds the @address references in a formula, resolves them against
 * a sorted table of the configuration's objects, and derives the reference table and text marks
 * from that. SetFormula is the centre: it refreshes the object table when the configuration
 * changed, parses and compiles new text, then calls FillTable and ApplyMarks. Clicks and row
 * selection only move SelectedRef and redo the marks. One shared form instance serves
 * EditFormulaText, and EditFormula writes a changed text back to the configuration.
 */
#include "setup/front_end/formula_editor.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "setup/front_end/configurator_program.h"
#include "setup/model/device.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

// Digits without a sign: 0 gives 1, 120 gives 3. The value is widened to 64 bits because negating
// the smallest int32_t would overflow.
int DigitCount(int32_t value) {
  int n = 1;
  for (int64_t v = value < 0 ? -int64_t{value} : value; v >= 10; v /= 10) ++n;
  return n;
}

}  // namespace

// Collects each '@' that is followed by digits, with its byte offset and a table index of -1 for
// "not resolved". "@12+@7" gives address 12 at 0 and address 7 at 4; a lone '@' gives nothing.
std::vector<TFormulaElem> ParseFormulaReferences(std::string_view text) {
  std::vector<TFormulaElem> refs;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '@') {
      ++i;
      continue;
    }
    const size_t at = i++;
    int64_t value = 0;
    bool any = false;
    bool too_big = false;
    while (i < text.size() && IsDigit(text[i])) {
      any = true;
      value = value * 10 + (text[i] - '0');
      // An address beyond int32_t is dropped, but its digits are still consumed. Holding the value
      // at the maximum keeps the 64-bit product from overflowing however many digits follow.
      if (value > std::numeric_limits<int32_t>::max()) too_big = true;
      if (too_big) value = std::numeric_limits<int32_t>::max();
      ++i;
    }
    if (any && !too_big) refs.push_back({static_cast<int32_t>(value), -1, static_cast<int32_t>(at)});
  }
  return refs;
}

std::string StripLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    // U+2028 and U+2029 in UTF-8: E2 80 A8 / E2 80 A9 (the editor's
    // paragraph and line separators).
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // Together with the loop's own increment this skips all three bytes. A sequence cut off at
      // the end of the text fails the length test and is copied as it is.
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

TFormulaHelpForm::TFormulaHelpForm(std::function<const TGWSetupData*()> setup, std::function<int64_t()> generation)
    : setup_of_(std::move(setup)), generation_(std::move(generation)) {}

// The pointer is compared as well as the generation, so a different configuration object with the
// same generation number is still noticed.
bool TFormulaHelpForm::MustRebuild() const {
  return NeedsRebuild || (generation_ && generation_() != built_generation_) ||
         (setup_of_ && setup_of_() != setup_);
}

// Entries hold owner and index numbers instead of object pointers; RowOf looks the object up again
// from them. Kind 0 is a device object, 1 a formula, 2 an object of the I/O groups.
void TFormulaHelpForm::RebuildObjectTable() {
  ++TableBuildCount;
  ObjectTable.clear();
  built_generation_ = generation_ ? generation_() : 0;
  setup_ = setup_of_ ? setup_of_() : nullptr;
  if (setup_ == nullptr) return;
  const TGWSetupData& s = *setup_;
  for (int d = 0; d < s.DeviceCount(); ++d)
    for (int o = 0; o < s.GetDevice(d)->ObjectCount(); ++o)
      ObjectTable.push_back({s.GetObject(d, o)->GetObjAddrUp(), d, o, 0});
  for (int f = 0; f < s.FormulaCount(); ++f) ObjectTable.push_back({s.GetFormula(f)->GetObjAddrUp(), -1, f, 1});
  // Four groups of 20 share one number range: group 2, object 5 becomes 45. The 11 objects of the
  // next loop follow as 80 to 90, and RowOf splits the number the same way.
  for (int d = 0; d < 4; ++d)
    for (int o = 0; o < 20; ++o)
      if (const Objekt* obj = s.GetSpecialObject(d, o)) ObjectTable.push_back({obj->GetObjAddrUp(), OwnerLyvIo, d * 20 + o, 2});
  for (int o = 0; o < 11; ++o)
    if (const Objekt* obj = s.GetSpecialDevice4Object(o)) ObjectTable.push_back({obj->GetObjAddrUp(), OwnerLyvIo, 80 + o, 2});
  const TProductConfSettings& product = s.ProductSettings();
  if (product.IoKind == 4) {
    for (int i = 0; i < s.IoModuleObjects.Count(); ++i)
      ObjectTable.push_back({s.IoModuleObjects.Get(i)->GetObjAddrUp(), OwnerQbkBase, i, 2});
  } else if (product.HasQBKIoOption() && s.IoModule) {
    // RowOf must choose between ActiveDevice and OwnDevice by the same test, or the stored index
    // would point into another device's objects.
    const Device* module = s.IoModule->ActiveDevice != nullptr ? s.IoModule->ActiveDevice : s.IoModule->OwnDevice.get();
    for (int i = 0; module != nullptr && i < module->ObjectCount(); ++i)
      ObjectTable.push_back({module->Objects.Get(i)->GetObjAddrUp(), OwnerQbkOption, i, 2});
  }
  for (int i = 0; i < s.LyvObjects.Count(); ++i)
    ObjectTable.push_back({s.LyvObjects.Get(i)->GetObjAddrUp(), OwnerLyvAIo, i, 2});
  // FindKey is a binary search and depends on this order.
  std::sort(ObjectTable.begin(), ObjectTable.end(),
            [](const TFormulaObjEntry& a, const TFormulaObjEntry& b) { return a.Key < b.Key; });
}

int TFormulaHelpForm::FindKey(int32_t key) const {
  int lo = 0;
  int hi = static_cast<int>(ObjectTable.size()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int32_t k = ObjectTable[static_cast<size_t>(mid)].Key;
    if (k == key) return mid;
    if (k < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

void TFormulaHelpForm::SetFormula(std::string_view text) {
  // Taken before the rebuild, since rebuilding updates the values MustRebuild compares. It is
  // needed again further down.
  const bool rebuild = MustRebuild();
  if (rebuild) RebuildObjectTable();
  if (text != FormulaText) {
    FormulaText = text;
    Refs = ParseFormulaReferences(FormulaText);
    SelectedRef = -1;
    // New references still have index -1; the flag makes the lookup below run even when the object
    // table itself was current.
    NeedsRebuild = true;
    ErrorText.clear();
    ErrorPos = -1;
    ++CompileCount;
    if (setup_ != nullptr) {
      int len = 0;
      int err = -1;
      setup_->CompileFormula(FormulaText, Code, MaxCompiledEntries, ErrorText, len, err);
      CodeCount = len;
      ErrorPos = err;
    }
  }
  // Table indexes are positions in the sorted table, so after a rebuild the old ones are void even
  // if the text is unchanged.
  if (rebuild || NeedsRebuild)
    for (auto& ref : Refs) ref.TableIndex = FindKey(ref.Address);
  NeedsRebuild = false;
  if (EditorText != FormulaText) EditorText = FormulaText;
  FillTable();
  ApplyMarks();
}

std::array<std::string, 5> TFormulaHelpForm::RowOf(const TFormulaElem& ref) const {
  std::array<std::string, 5> row{"@" + std::to_string(ref.Address), "", "", "", ""};
  if (ref.TableIndex < 0 || setup_ == nullptr) {
    row[1] = "--";
    return row;
  }
  const TFormulaObjEntry& e = ObjectTable[static_cast<size_t>(ref.TableIndex)];
  const TGWSetupData& s = *setup_;
  const Objekt* obj = nullptr;
  if (e.Kind == 0) {
    row[1] = std::to_string(e.Owner + 1);
    row[2] = std::to_string(e.Index + 1);
    row[3] = s.GetDevice(e.Owner)->GetComment();
    obj = s.GetObject(e.Owner, e.Index);
  } else if (e.Kind == 1) {
    row[1] = "F";
    row[2] = std::to_string(e.Index + 1);
    row[3] = "-";
    obj = s.GetFormula(e.Index);
  } else {
    row[3] = "-";
    if (e.Owner == OwnerLyvIo && e.Index < 80) {
      static constexpr const char* Names[] = {"M", "E1", "E2", "B"};
      row[1] = std::string("Lyv IO ") + Names[e.Index / 20];
      row[2] = std::to_string(e.Index % 20 + 1);
      obj = s.GetSpecialObject(e.Index / 20, e.Index % 20);
    } else if (e.Owner == OwnerLyvIo) {
      row[1] = "Lyv IO M";
      // Continues the numbering of the first M group, which ends at 20: index 80 shows as 21 and
      // index 90 as 31.
      row[2] = std::to_string(e.Index - 59);
      obj = s.GetSpecialDevice4Object(e.Index - 80);
    } else if (e.Owner == OwnerLyvAIo) {
      row[1] = "Lyv-A IO";
      row[2] = std::to_string(e.Index + 1);
      obj = s.LyvObjects.Get(e.Index);
    } else {
      row[1] = "QBK IO";
      row[2] = std::to_string(e.Index + 1);
      if (e.Owner == OwnerQbkBase) {
        obj = s.IoModuleObjects.Get(e.Index);
      } else if (s.IoModule) {
        const Device* m = s.IoModule->ActiveDevice != nullptr ? s.IoModule->ActiveDevice : s.IoModule->OwnDevice.get();
        obj = m != nullptr ? m->Objects.Get(e.Index) : nullptr;
      }
    }
  }
  if (obj != nullptr) row[4] = obj->GetComment();
  return row;
}

void TFormulaHelpForm::FillTable() {
  Table.clear();
  Table.push_back({"", "Dev", "Obj", "Dev. Comment", "Obj. Comment"});
  for (const auto& ref : Refs) Table.push_back(RowOf(ref));
  // Keeps at least one row under the header when the formula has no references.
  if (Table.size() < 2) Table.push_back({});
}

void TFormulaHelpForm::ApplyMarks() {
  Marks.clear();
  const int size = static_cast<int>(EditorText.size());
  auto add = [&](int start, int length, bool bold, bool red) {
    // A mark never reaches outside the text: an error can stand one past
    // its end, and then its last character is marked.
    start = std::clamp(start, 0, std::max(size - 1, 0));
    // With 5 characters, a mark of length 3 at 5 becomes start 4, length 1. Empty text gives
    // length 0 and no mark.
    length = std::clamp(length, 0, size - start);
    if (length > 0) Marks.push_back({start, length, bold, red});
  };
  if (SelectedRef >= 0 && SelectedRef < static_cast<int>(Refs.size())) {
    const TFormulaElem& r = Refs[static_cast<size_t>(SelectedRef)];
    add(r.Position, DigitCount(r.Address) + 1, true, false);
  }
  for (const auto& r : Refs)
    if (r.TableIndex < 0) add(r.Position, DigitCount(r.Address) + 1, false, true);
  // ErrorPos counts from 1, so position 3 marks offsets 2 to 4; zero or less means no error to
  // show.
  if (ErrorPos > 0) {
    add(ErrorPos - 1, 3, false, true);
    Label_Error = ErrorText;
  } else {
    Label_Error.clear();
  }
}

// Picks the first reference that ends at or after the caret, else the last one. In "@12+@7" the
// ends are 3 and 6, so caret 3 gives 0 and caret 4 gives 1.
int TFormulaHelpForm::ReferenceAt(int caret) const {
  if (Refs.empty()) return -1;
  for (size_t i = 0; i < Refs.size(); ++i)
    if (Refs[i].Position + DigitCount(Refs[i].Address) + 1 >= caret) return static_cast<int>(i);
  return static_cast<int>(Refs.size()) - 1;
}

void TFormulaHelpForm::FormShow() {
  EditorText = FormulaText;
  SelectedRef = Refs.empty() ? -1 : 0;
  ApplyMarks();
}

int TFormulaHelpForm::ClickAt(int caret) {
  SelectedRef = ReferenceAt(caret);
  ApplyMarks();
  // The result is the row in Table, where row 0 is the header; SelectRow takes the same numbering.
  return SelectedRef >= 0 ? SelectedRef + 1 : -1;
}

void TFormulaHelpForm::KeyReleased(std::string_view text) {
  EditorText = text;
  // Keys that leave the text alone, such as arrows, cause no new parse or compile and keep the
  // selection.
  if (EditorText == FormulaText) return;
  SetFormula(EditorText);
}

void TFormulaHelpForm::SelectRow(int row) {
  // Also ignores the header and the empty filler row.
  if (row <= 0 || row > static_cast<int>(Refs.size())) return;
  SelectedRef = row - 1;
  ApplyMarks();
}

// ------------------------------------------------------------ instance

namespace {
std::unique_ptr<TFormulaHelpForm>& FormulaSlot() {
  static std::unique_ptr<TFormulaHelpForm> form;
  return form;
}
}  // namespace

TFormulaHelpForm& FormulaHelpForm() {
  auto& slot = FormulaSlot();
  if (!slot) {
    // Both callbacks look up the main form on each call instead of holding a pointer, so the
    // editor copes with a main form that does not exist.
    slot = std::make_unique<TFormulaHelpForm>(
        []() -> const TGWSetupData* {
          TConfiguratorProgram* main = ExistingMainForm();
          return main != nullptr ? main->SetupData.get() : nullptr;
        },
        []() -> int64_t {
          TConfiguratorProgram* main = ExistingMainForm();
          return main != nullptr ? main->ConfigurationGeneration : 0;
        });
    RegisterEditorWindow("FormulaHelpForm", "TFormulaHelpForm", sizeof(TFormulaHelpForm));
  }
  return *slot;
}

void ReleaseFormulaHelpForm() {
  ReleaseEditorWindow("FormulaHelpForm");
  FormulaSlot().reset();
}

bool EditFormulaText(std::string& text) {
  TFormulaHelpForm& form = FormulaHelpForm();
  form.SetFormula(text);
  // Must follow SetFormula, which fills Refs and clears the selection for new text; FormShow then
  // selects the first reference.
  form.FormShow();
  form.ShowModal();
  const std::string edited = form.GetFormulaText();
  if (edited == text) return false;
  text = edited;
  return true;
}

bool EditFormula(int formula_index) {
  TGWSetupData& setup = CurrentSetupData();
  ObjektFrm* formula = setup.GetFormulaFrm(formula_index);
  if (formula == nullptr) return false;
  // Editing works on a copy, so an unchanged text leaves the formula and the configuration's
  // changed state alone.
  std::string text = formula->Formula;
  if (!EditFormulaText(text)) return false;
  formula->Formula = text;
  setup.CheckFormula(*formula);
  MarkConfigurationChanged();
  CurrentMainForm().RebuildGrids(TConfiguratorGrids::TGrid::Formulas);
  return true;
}

}  // namespace setup
