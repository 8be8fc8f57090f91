#pragma once
// The parameter words of the DNP-to-IEC converter and the texts of its
// window: 32 common words (1..27 travel) and six DNP device blocks of 132
// words with the AI, CNT and BI object entries. Pure conversions between
// the window's texts and the words; the transfer tables are the IEC
// master's (parameter_transfer.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/iec_master/parameter_transfer.h"

namespace legacy {

// The common parameters shown in a control, in the window's order.
inline constexpr std::array<int, 17> Converter_Shown_Parameters = {1, 2, 7, 8, 9, 10, 17, 18, 19,
                                                                   20, 21, 22, 23, 24, 25, 26, 27};
bool Converter_Parameter_Shown(int parameter);
inline constexpr int Converter_Table_Columns = 6;
using Converter_Row = std::array<std::string, Converter_Table_Columns>;

// The texts of the converter window.
struct Converter_Texts {
  // [i]: the text of the control of common parameter i (shown ones only).
  std::array<std::string, conc::Converter_Common_Written + 1> Common;
  // Device table rows 1..6 ([0] unused): "Nr.", "Aadress", "Obj. kokku",
  // "AI-de arv.", "BI-de arv.", "CNT-de arv".
  std::array<Converter_Row, conc::Converter_Devices + 1> Devices;
  // Object table rows: "Nr.", "Seade", "Tüüp", "Obj. aadr.", "Töös", "Abs. loks".
  std::vector<Converter_Row> Objects;
};

// The control of a parameter and how its text becomes the word.
enum class Converter_Control : uint8_t { Pick, Masked, Label, Version };
Converter_Control Converter_Control_Of(int parameter);
// The window's label of the parameter (named in a refusal).
std::string_view Converter_Parameter_Label(int parameter);

// ConverterParamText: the text shown for a parameter's word.
std::string Converter_Param_Text(int parameter, uint16_t value);

// The word of a shown parameter from its control's text; nullopt when a
// masked field holds anything but digits (and mask blanks) or its number
// does not fit the word.
std::optional<uint16_t> Converter_Param_Word(int parameter, std::string_view text);

// The pick lists of the window.
struct Converter_Lists {
  static const std::vector<std::string_view> Iec_Speed, Dnp_Speed, Parity, Iec_Signals, Dnp_Signals, Control_Type;
};

// Strip_Mask_Blanks: the first four characters of a controller-number box
// with every "_" deleted.
std::string Strip_Mask_Blanks(std::string_view text);

// The packing of the tables into the device words (Load_to_contr_io_par).
// Words not packed keep their values. `row_error` is set to the message of
// an object row whose device does not match ("Viga tabelite lugemisel!").
// nullopt, or the refusal of a cell that does not fit its word.
struct Converter_Pack_Error {
  std::string Field;
  std::string Text;
};
std::optional<Converter_Pack_Error> Pack_Converter_Tables(
    const Converter_Texts& texts, bool with_objects,
    std::array<std::array<uint16_t, conc::Converter_Device_Words + 1>, conc::Converter_Devices + 1>& values,
    std::string& row_error);

// cfg_parameters_to_DB: shows the received words in the texts; 0 when every
// expected word was received, else 1 (what did arrive is shown).
int Show_Converter_Read(const conc::Legacy_Transfer_Tables& tables, Converter_Texts& texts);

// check_cfg_write_success.
bool Converter_Write_Confirmed(const conc::Legacy_Transfer_Tables& tables, bool common, bool io);

}  // namespace legacy
