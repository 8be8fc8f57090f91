/*
 * Moves an object's listed settings between its fields and one INI section. Both directions walk
 * the table from Properties(), whose pointers lead to the fields, and let the type of the pointer
 * choose the converter. Loading takes one snapshot of the file and overwrites the fields in turn;
 * saving first turns the fields into texts and then hands them over in a single write, whose
 * outcome Save passes on to its caller.
 */
#include "setup/model/kovrim_ini.h"

#include "platform/plain_text.h"
#include "setup/model/int_text.h"
#include "setup/model/setup_log.h"

namespace setup {

void TKovrimIni::LoadInteger(int32_t& value, std::string_view text) { value = StrToIntDef(text, 0); }

void TKovrimIni::LoadBoolean(bool& value, std::string_view text) {
  // The number test comes first, so "2" gives true and "0" false; a text that is no integer, such
  // as "yes", falls through to the word test and gives false.
  if (const std::optional<int32_t> number = TryStrToInt(text)) {
    value = *number != 0;
    return;
  }
  value = platform::Lower_Case(text) == "true";
}

void TKovrimIni::LoadChar(char& value, std::string_view text) {
  const std::string_view trimmed = platform::Trim(text);
  if (!trimmed.empty()) value = trimmed.front();
}

void TKovrimIni::LoadString(std::string& value, std::string_view text) { value = std::string(text); }

std::string TKovrimIni::SaveInteger(int32_t value) { return std::to_string(value); }

std::string TKovrimIni::SaveBoolean(bool value) { return value ? "True" : "False"; }

std::string TKovrimIni::SaveChar(char value) {
  // A character that has no text of its own (NUL, a line break) would not
  // survive the file: a blank, which reads back as "keep the default".
  const auto code = static_cast<unsigned char>(value);
  // Testing the unsigned code matters where char is signed: 0xE4 would be negative there and count
  // as below 0x20.
  return std::string(1, code < 0x20 || code == 0x7F ? ' ' : value);
}

std::string TKovrimIni::SaveString(const std::string& value) { return value; }

void TKovrimIni::LoadFromIni(const platform::Ini_File& ini) {
  const platform::Ini_Document document = ini.Load();
  for (const TIniProperty& property : Properties()) {
    const std::string text = document.Read(Section, property.Key, IniPropNotFound);
    if (text == IniPropNotFound) continue;
    std::visit(
        [&](auto* field) {
          using T = std::remove_pointer_t<decltype(field)>;
          // The choice has to be made at compile time, since the call to LoadInteger would not
          // compile for a bool or string field.
          if constexpr (std::is_same_v<T, int32_t>) LoadInteger(*field, text);
          else if constexpr (std::is_same_v<T, bool>) LoadBoolean(*field, text);
          else if constexpr (std::is_same_v<T, char>) LoadChar(*field, text);
          else LoadString(*field, text);
        },
        property.Field);
  }
}

bool TKovrimIni::SaveToIni(platform::Ini_File& ini, std::string* error) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const TIniProperty& property : Properties()) {
    std::string text = std::visit(
        [](auto* field) -> std::string {
          using T = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<T, int32_t>) return SaveInteger(*field);
          else if constexpr (std::is_same_v<T, bool>) return SaveBoolean(*field);
          else if constexpr (std::is_same_v<T, char>) return SaveChar(*field);
          else return SaveString(*field);
        },
        property.Field);
    values.emplace_back(std::string(property.Key), std::move(text));
  }
  return ini.Write_Strings(Section, values, error);
}

bool TKovrimIni::Save() {
  if (IniFile == nullptr) return true;
  std::string error;
  if (SaveToIni(*IniFile, &error)) return true;
  SetupLog().AddError("Settings", "The settings [" + Section + "] were not saved: " + error);
  return false;
}

}  // namespace setup
