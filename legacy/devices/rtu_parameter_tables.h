#pragma once
// The parameter words of the old Sarvo RTU modules: where each block lies
// on the reserved information object addresses, which word of a row lands
// in which cell of the module window's tables, and how a cell text becomes
// its word before a write and a received word becomes its text after a
// read. Pure functions over the cell texts; the window and the transfer
// use them, the db.csv file keeps the texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/iec_master/parameter_transfer.h"

namespace legacy {

enum class Module_Kind : uint8_t { Analog, Digital, Control, Combined };

// The layout of the blocks of a kind (first address, words per row, rows).
conc::TModuleBlockLayout Module_Layout(Module_Kind kind);
// The words a read of the kind expects (the denominator of its progress).
int32_t Module_Read_Total(Module_Kind kind);
// Address of word `word` (1-based) of row `row` (1-based): every row takes
// 16 addresses whatever its word count.
uint32_t Module_Word_Ioa(int32_t first, int32_t row, int32_t word);

// Column counts and rows of the window's four tables.
inline constexpr int Analog_Columns = 13;
inline constexpr int Digital_Columns = 10;
inline constexpr int Formula_Columns = 31;
inline constexpr int Control_Columns = 7;
inline constexpr int Common_Text_Count = 15;
inline constexpr int Analog_Time_Tag_Column = 6;  // travels only in db.csv

using Analog_Row = std::array<std::string, Analog_Columns>;
using Digital_Row = std::array<std::string, Digital_Columns>;
using Formula_Row = std::array<std::string, Formula_Columns>;
using Control_Row = std::array<std::string, Control_Columns>;

// The texts of the window: the common texts in the field order of the
// db.csv common line, and every cell of the four tables (column 0 the
// row number, hidden columns included).
struct Rtu_Module_Texts {
  std::array<std::string, Common_Text_Count> Common;
  std::array<Digital_Row, conc::Module_DI_Rows> Digital;
  std::array<Formula_Row, conc::Module_Formula_Rows> Formulas;
  std::array<Control_Row, conc::Module_DO_Rows> Controls;
  std::array<Analog_Row, conc::Module_AI_Rows> Analog;
};

// Common text positions (db.csv field order).
enum Common_Field : int {
  COMM_SPEED = 0,
  CONTR_ADDR,
  ASDU_ADDR,
  OBJ_BASE_ADDR,
  ASDU_LEN,
  OBJ_LEN,
  RTS_DCD,
  PER_REQ_MODE,
  GPS_ENABLED,
  REF_VOLT_CORR,
  VER_NO,
  SP_BUFF_LEN,
  PARITY_STOPB,
  GPS_SHORT_TIME,
  GPS_DISAB_PROT_SYNC,
};

// A never-filled window: the built-in common texts and empty cells with
// their row numbers.
Rtu_Module_Texts Empty_Module_Texts();

// ---- pick lists

// The lists the cell and control editors offer (in their order).
struct Pick_Lists {
  static const std::vector<std::string_view> Comm_Speed, Handshake, Per_Req_Mode, Gps, Parity;
  static const std::vector<std::string_view> Analog_In_Use, Range, Time_Tag;
  static const std::vector<std::string_view> Digital_In_Use, Digital_Type, Digital_Time_Tag;
  static const std::vector<std::string_view> Formula_Operator;
  static const std::vector<std::string_view> Control_In_Use, Direct_Execute;
};

// ---- encoding

// A cell or field whose text cannot become its word: the write is refused
// and the window names the field and the text.
struct Encode_Error {
  std::string Field;
  std::string Text;
};

// The words of one row, [1..16].
using Row_Words = std::array<uint16_t, conc::Module_Row_Words + 1>;

// Each fills the row's words 1..n from the cells; an error names the first
// cell that does not fit its word.
std::optional<Encode_Error> Encode_Analog_Row(const Analog_Row& cells, Row_Words& words);
std::optional<Encode_Error> Encode_Digital_Row(const Digital_Row& cells, Row_Words& words);
std::optional<Encode_Error> Encode_Formula_Row(const Formula_Row& cells, Row_Words& words);
std::optional<Encode_Error> Encode_Control_Row(const Control_Row& cells, Row_Words& words);
// Common words 1..11 from the common texts (word 12 is the caller's: the
// value last received).
std::optional<Encode_Error> Encode_Common(const std::array<std::string, Common_Text_Count>& texts,
                                          std::array<uint16_t, conc::Module_Common_Words + 1>& words);

// The pieces of the encoding, for the tables of the tests and the editors.
// A text of a scaled column times 100, rounded to the nearest, halves to
// the even neighbour; "," and "." both read; no number counts as 0.
int64_t Scaled_Value(std::string_view text);
// The operator code of an operator text: "&", "A", "a" 2; "O", "o", "V",
// "v" 1; "X", "x" 3; anything else 0.
uint16_t Operator_Code(std::string_view text);
// An input of a formula: (|v| - 1) mod 256, bit 15 when v is negative.
uint16_t Formula_Input_Word(int32_t v);

// ---- decoding

// Each writes a received word into its cell(s) of the row; `word` is
// 1-based, and words the table does not hold are ignored. `separator` is
// the decimal separator the program writes.
void Show_Analog_Word(int word, uint16_t value, Analog_Row& cells, char separator);
void Show_Digital_Word(int word, uint16_t value, Digital_Row& cells);
void Show_Formula_Word(int word, uint16_t value, Formula_Row& cells);
void Show_Control_Word(int word, uint16_t value, Control_Row& cells);

// The module identity of common word 14.
struct Module_Identity {
  int Type = 0;     // 1 DI, 2 AI, 3 DO, 5 CMB; 0 for any other
  int Version = 0;  // bits 8..11
  std::string Text; // "AI 4.03"
};
Module_Identity Decode_Module_Identity(uint16_t word);

// Common word k (1..15) shown in the common texts: words 1..10, 14 and 15
// fill texts 0..9, 10 and 11; word 11 text 12; word 9 also texts 13 and 14
// ("True"/"False"). Words 12 and 13 show nothing.
void Show_Common_Word(int word, uint16_t value, std::array<std::string, Common_Text_Count>& texts);

// The whole value of a box text: a number (0 false) or true/false in any
// case; nullopt for anything else.
std::optional<bool> Box_Value(std::string_view text);

}  // namespace legacy
