#pragma once
// Paradox tables (.DB files), the format the configuration is kept and
// carried in. A table is loaded whole into memory: its columns, and its
// rows (a keyed table's in primary-key order, an unkeyed table's as the file
// holds them). Rows are read and edited in memory (find a row by its first
// column, set fields, post, insert, delete, empty) and the whole table is
// written back with Save(), which writes the complete file beside the old
// one, a few blocks at a time, and renames it over it: a crash or a full
// disk never leaves a half-written table, a failed save leaves the
// previous file as it was, and the file replaced keeps its rights (a new
// one gets what the umask leaves).
//
// Reading and writing are our own: the file is checked with a
// bounds-checked reader (header, field list, data block chain, record
// count), so a corrupt or truncated file gives an error text naming the
// table, never a crash, and the records are taken from the data blocks in
// chain order. The file we write has the layout pxlib writes for a new
// table (header, 2, 3 or 16 KB data blocks by record size, filled in
// order), so pxlib and the Windows tools read it.
// Secondary indexes (.Xnn/.Ynn), the primary index file (.PX) and validity
// files (.VAL) are neither read nor rewritten.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace platform {

// Field types as stored in the file header.
enum class ParadoxFieldType : uint8_t {
  Alpha = 0x01,
  Date = 0x02,
  Short = 0x03,
  Long = 0x04,
  Currency = 0x05,
  Number = 0x06,
  Logical = 0x09,
  Memo_Blob = 0x0C,
  Blob = 0x0D,
  Fmt_Memo_Blob = 0x0E,
  Ole = 0x0F,
  Graphic = 0x10,
  Time = 0x14,
  Timestamp = 0x15,
  Auto_Inc = 0x16,
  Bcd = 0x17,
  Bytes = 0x18,
};

// Short, Long, Auto_Inc, Number, Currency and Logical read as numbers.
bool Is_Numeric_Field(ParadoxFieldType type);
// Date, Time and Timestamp read as date-times.
bool Is_Date_Time_Field(ParadoxFieldType type);
// The type's name as error messages show it ("alpha", "long", ...).
std::string_view Field_Type_Name(ParadoxFieldType type);

struct ParadoxField {
  std::string name;
  ParadoxFieldType type = ParadoxFieldType::Alpha;
  int size = 0;  // bytes in the record; for Alpha the text length
};

class ParadoxTable {
 public:
  // A new table without rows; the first key_fields fields form the primary
  // key (0: no key, rows stay in insertion order). Field sizes of the fixed
  // types are taken from the type; Alpha needs a size of 1..255.
  static std::optional<ParadoxTable> Create(std::string name, std::vector<ParadoxField> fields, int key_fields,
                                            std::string* error = nullptr);

  // <name>.DB in `folder`, the name and extension matched without regard
  // to letter case (tables copied from Windows keep any spelling).
  static std::optional<std::filesystem::path> Find_File(const std::filesystem::path& folder, std::string_view name);
  static bool Exists(const std::filesystem::path& folder, std::string_view name) {
    return Find_File(folder, name).has_value();
  }
  // Opens and loads a table; nullopt with `error` ("table Kanal: ...") when
  // it is missing, unreadable or corrupt.
  static std::optional<ParadoxTable> Open(const std::filesystem::path& folder, std::string_view name,
                                          std::string* error = nullptr);
  static std::optional<ParadoxTable> Open_File(const std::filesystem::path& file, std::string* error = nullptr);
  // The table in a file image held in memory; `name` is only for messages.
  static std::optional<ParadoxTable> Parse(std::string_view name, std::span<const uint8_t> bytes,
                                           std::string* error = nullptr);
  // The same, taking the image over: its records are gathered in place.
  static std::optional<ParadoxTable> Parse(std::string_view name, std::vector<uint8_t>&& bytes,
                                           std::string* error = nullptr);

  const std::string& Name() const { return name_; }
  const std::filesystem::path& File() const { return file_; }
  const std::vector<ParadoxField>& Fields() const { return fields_; }
  int Key_Fields() const { return key_fields_; }
  uint16_t Code_Page() const { return code_page_; }
  // Column index by name, letter case ignored; -1 when the table lacks it.
  int Column(std::string_view name) const;
  bool Has_Column(std::string_view name) const { return Column(name) >= 0; }
  int Row_Count() const { return static_cast<int>(row_count_); }

  // Reads. nullopt for a null field, and for a field whose type does not
  // give that kind of value (Number() of an alpha column). Row and column
  // must be in range (checked by assertion).
  bool Is_Null(int row, int col) const;
  std::optional<double> Number(int row, int col) const;
  // Number() rounded toward zero and clamped to 32 bits.
  std::optional<int32_t> Integer(int row, int col) const;
  std::optional<std::string> Text(int row, int col) const;  // UTF-8
  std::optional<TDateTime> Date_Time(int row, int col) const;
  std::optional<bool> Logical(int row, int col) const;

  // Writes into the in-memory row. False (nothing changed) when the value
  // does not fit the field: wrong kind, out of the type's range, text not
  // representable in the table's code page. A row whose key field was
  // changed must be posted (Post) before the next key search.
  bool Set_Null(int row, int col);
  bool Set_Number(int row, int col, double value);
  bool Set_Text(int row, int col, std::string_view utf8);  // empty text stores null
  bool Set_Date_Time(int row, int col, TDateTime value);
  bool Set_Logical(int row, int col, bool value);

  // The first row whose first field (numeric) holds `key`; -1 when there is
  // none or the first field is not numeric. Works on every table: a keyed
  // table (its rows kept in key order) is searched by halving, an unkeyed
  // one through an index of its rows by the first field, built at open and
  // kept by Insert, Post, Delete and Empty. A row whose first field was
  // changed must be posted (Post) before the next search. `hint`, the row
  // the key is expected in (the row it was read from), saves the search of
  // a keyed table when it is that first row.
  int Find_Key(double key, int hint = -1) const;

  // A row's record as stored (Record_Size() bytes), and a record put into
  // a row whole: an editor builds a changed record in a spare row and
  // keeps the old one to put back when a post fails. Set_Record is false,
  // and nothing changed, when the size differs; the row must be posted
  // before the next key search, as after the Set_ calls.
  int Record_Size() const { return record_size_; }
  std::vector<uint8_t> Record(int row) const;
  bool Set_Record(int row, std::span<const uint8_t> record);

  // The same table without its rows (fields, key, code page, file): what
  // a file of records replacing the rows is read into, without a copy of
  // the rows it replaces.
  ParadoxTable Without_Rows() const;
  // Room for `rows` rows in all, so that a table filled row by row is
  // never moved whole while it grows; room the memory cannot give at once
  // is taken as the rows come, as without it.
  void Reserve(size_t rows);

  // Adds a row of nulls at the end and returns its index; its fields are
  // set with the Set_ calls and Post() moves it to its key position.
  int Insert();
  // Puts a row at its key position and returns its new index; nullopt (and
  // the row is dropped) when another row has the same key. An unkeyed
  // table's row stays where it is and is indexed by its first field.
  std::optional<int> Post(int row);
  void Delete(int row);
  void Empty();

  // Writes the whole table back to the file it came from (or `file`),
  // keeping the old file when anything fails.
  bool Save(std::string* error = nullptr);
  bool Save_As(const std::filesystem::path& file, std::string* error = nullptr);
  // The complete file image that Save() writes; its update time comes from
  // the installed clock. Refuses a keyed table whose rows are not in key
  // order (rows inserted but not posted), as Save() does.
  std::optional<std::vector<uint8_t>> Build_File(std::string* error = nullptr) const;

 private:
  ParadoxTable() = default;
  // The file's header and how its rows fill the data blocks.
  struct TFileLayout {
    std::vector<uint8_t> header;
    size_t block_size = 0;
    size_t per_block = 0;
    size_t blocks = 0;
  };
  std::optional<TFileLayout> File_Layout(std::string* error) const;
  // Data block `k` (0 for the first) appended to `out`.
  void Append_Block(std::vector<uint8_t>& out, const TFileLayout& layout, size_t k) const;
  const uint8_t* Cell(int row, int col) const;
  uint8_t* Cell(int row, int col);
  bool Encode(int row, int col, double value);
  bool Encode_Text(int row, int col, std::string_view utf8);
  int Compare_Keys(const uint8_t* a, const uint8_t* b) const;
  int Compare_First_Field(const uint8_t* a, const uint8_t* b) const;
  void Sort_By_Key();
  // The unkeyed table's index: row numbers ordered by first field, then row.
  void Index_Rows();
  std::vector<int32_t>::iterator Index_Position(const uint8_t* first_field, int32_t row);
  void Unindex_Row(int32_t row);

  std::string name_;
  std::filesystem::path file_;
  std::vector<ParadoxField> fields_;
  std::vector<int> offsets_;
  int key_fields_ = 0;
  int key_size_ = 0;
  int record_size_ = 0;
  uint16_t code_page_ = 1252;
  uint8_t sort_order_ = 0x62;
  size_t row_count_ = 0;
  std::vector<uint8_t> rows_;  // row_count_ records of record_size_ bytes
  std::vector<int32_t> first_field_index_;  // unkeyed tables only
};

}  // namespace platform
