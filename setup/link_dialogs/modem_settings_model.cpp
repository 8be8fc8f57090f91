/*
 * Keeps the modem record as texts indexed by TField, limits them while they are edited and writes
 * them back as a whole. FormShow fills the array, FieldChanged cuts and caps one text, and OkClick
 * parses them into a copy that replaces the record only if nothing failed. Editing and OK take
 * their upper bounds from the same Limit function.
 */
#include "setup/link_dialogs/modem_settings_model.h"

#include "setup/link_dialogs/link_field_rules.h"
#include "setup/model/modem_config.h"
#include "setup/model/setup_data.h"

namespace setup {

using platform::TextOutcome;

namespace {

// The bounds match the 8-bit and 16-bit casts in OkClick. 0 means no numeric limit, and
// FieldChanged then skips the capping.
int Limit(int field) {
  switch (field) {
    case TFormModemSettings::DcdTimeout:
    case TFormModemSettings::MinConnDur: return 255;
    case TFormModemSettings::MaxConnDur:
    case TFormModemSettings::DeviceId: return 65535;
    default: return 0;
  }
}

using NumberSetter = TextOutcome (*)(TModemConfig&, std::string_view);
// The order must follow NumberToCall1 to Incoming3 in TField, because OkClick adds the index here
// to NumberToCall1.
constexpr NumberSetter PhoneSetters[6] = {SetModemNumberToCall1, SetModemNumberToCall2, SetModemNumberToCall3,
                                          SetModemIncomingNumber1, SetModemIncomingNumber2, SetModemIncomingNumber3};

}  // namespace

size_t TFormModemSettings::MaxLength(int field) {
  if (field == DcdTimeout) return 3;
  if (field == MaxConnDur) return 5;
  return IsPhoneField(field) ? PhoneMaxLength : 0;
}

bool TFormModemSettings::KeyAllowed(int field, char key) {
  return IsPhoneField(field) ? IsPhoneKey(key) : IsDigitKey(key);
}

void TFormModemSettings::FormShow() {
  const TModemConfig& m = host_.SetupData->ModemConfig;
  Fields[DcdTimeout] = std::to_string(ModemDcdTimeout(m));
  SetNumberCheck(ModemNumberCheck(m));
  Fields[MaxConnDur] = std::to_string(ModemMaxConnDur(m));
  Fields[DeviceId] = std::to_string(ModemWord5(m));
  Fields[MinConnDur] = std::to_string(ModemMinCallLen(m));
  Fields[NumberToCall1] = ModemNumberToCall1(m);
  Fields[NumberToCall2] = ModemNumberToCall2(m);
  Fields[NumberToCall3] = ModemNumberToCall3(m);
  Fields[Incoming1] = ModemIncomingNumber1(m);
  Fields[Incoming2] = ModemIncomingNumber2(m);
  Fields[Incoming3] = ModemIncomingNumber3(m);
}

void TFormModemSettings::FieldChanged(int field, const std::string& text) {
  if (field < 0 || field >= FieldCount || field == NumberCheck) return;
  const size_t max = MaxLength(field);
  std::string value = max > 0 ? text.substr(0, max) : text;
  // Cut first, then capped: "2567" typed as DcdTimeout becomes "256" and then "255".
  if (const int limit = Limit(field); limit > 0) value = LimitedNumberText(value, limit);
  Fields[static_cast<size_t>(field)] = value;
}

bool TFormModemSettings::OkClick() {
  // Every value goes into a copy first: the record changes only when all
  // of them could be taken.
  TModemConfig copy = host_.SetupData->ModemConfig;
  bool ok = true;
  // Notes a failure in ok instead of stopping, so one message covers all fields. An empty or
  // non-digit text yields 0 and a number past its limit may be cut by the cast, but neither gets
  // beyond the copy.
  const auto number = [&](int field) -> int32_t {
    const std::optional<int32_t> v = DigitsNumber(Fields[static_cast<size_t>(field)]);
    if (!v || *v > Limit(field)) ok = false;
    return v.value_or(0);
  };
  SetModemDcdTimeout(copy, static_cast<uint8_t>(number(DcdTimeout)));
  SetModemNumberCheck(copy, NumberCheckOn());
  SetModemMaxConnDur(copy, static_cast<uint16_t>(number(MaxConnDur)));
  SetModemWord5(copy, static_cast<uint16_t>(number(DeviceId)));
  SetModemMinCallLen(copy, static_cast<uint8_t>(number(MinConnDur)));
  for (int i = 0; i < 6; ++i)
    if (!PhoneSetters[i](copy, Fields[static_cast<size_t>(NumberToCall1 + i)]).Ok()) ok = false;
  if (!ok) {
    host_.ShowError(ErrorText, ErrorCaption);
    return false;
  }
  host_.SetupData->ModemConfig = copy;
  host_.Changed();
  return true;
}

}  // namespace setup
