#include "platform/paradox_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "platform/byte_reader.h"
#include "platform/code_page.h"
#include "platform/file_io.h"

namespace platform {

namespace {

// Days from 0001-01-01 (day 1 of Paradox dates) to the date-time origin
// 1899-12-30 (day 0 of TDateTime), less one.
constexpr double Date_Delta = 693594.0;
constexpr double Milliseconds_Per_Day = 86400000.0;

// File header offsets.
constexpr size_t Off_Record_Size = 0x00;
constexpr size_t Off_Header_Size = 0x02;
constexpr size_t Off_File_Type = 0x04;
constexpr size_t Off_Max_Table_Size = 0x05;
constexpr size_t Off_Num_Records = 0x06;
constexpr size_t Off_File_Blocks = 0x0C;
constexpr size_t Off_First_Block = 0x0E;
constexpr size_t Off_Num_Fields = 0x21;
constexpr size_t Off_Key_Fields = 0x23;
constexpr size_t Off_Encryption1 = 0x25;
constexpr size_t Off_Sort_Order = 0x29;
constexpr size_t Off_Version = 0x39;
constexpr size_t Off_Encryption2 = 0x5C;
constexpr size_t Off_Code_Page = 0x6A;
constexpr size_t Data_Block_Header = 6;

constexpr uint8_t File_Type_Keyed = 0;
constexpr uint8_t File_Type_Unkeyed = 2;

// What we write: the layout of a new table as pxlib writes it, file version
// 7 (table name of 261 bytes), the header in whole 2 KB units.
constexpr size_t Off_Next_Block = 0x0A;
constexpr size_t Off_Last_Block = 0x10;
constexpr size_t Off_Change_Count = 0x12;
constexpr size_t Off_Index_Workspace = 0x16;
constexpr size_t Off_Index_Workspace2 = 0x1A;
constexpr size_t Off_Change_Count1 = 0x2D;
constexpr size_t Off_Table_Name_Ptr_Ptr = 0x30;
constexpr size_t Off_Field_Info_Ptr = 0x34;
constexpr size_t Off_Max_Blocks = 0x3A;
constexpr size_t Off_Unknown_3E = 0x3E;
constexpr size_t Off_Real_Header_Size = 0x51;
constexpr size_t Off_Unknown_56 = 0x56;
constexpr size_t Off_File_Ver_Id3 = 0x58;
constexpr size_t Off_Update_Time = 0x60;
constexpr size_t Off_Hi_Field_Id = 0x64;
constexpr size_t Off_Hi_Field_Id_Info = 0x66;
constexpr size_t Off_Unknown_6C = 0x6C;
constexpr size_t Off_Field_Info = 0x78;
constexpr size_t Header_Unit = 0x800;
constexpr size_t Table_Name_Size = 261;
constexpr uint8_t File_Version_7 = 0x0C;
constexpr uint16_t Data_Header_Version_7 = 0x010C;
constexpr uint32_t Encryption_None = 0xFF00FF00;
constexpr char Sort_Order_Id[8] = {'A', 'N', 'S', 'I', 'I', 'N', 'T', 'L'};
// The header keeps pointers into the writer's own memory image of it,
// which no reader uses; we write them as if that image sat at this address,
// so the same table always gives the same bytes.
constexpr uint32_t Header_Image_Address = 0x00400000;
constexpr int Max_Blocks = 0xFFFF;

// pxlib's block size for a new table: 2 KB for records under 80 bytes,
// 3 KB under 140, else 16 KB.
int Block_Size_Kb(int record_size) { return record_size < 80 ? 2 : record_size < 140 ? 3 : 16; }

void Put_U16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
void Put_U32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put_U16(b, at, v & 0xFFFF);
  Put_U16(b, at + 2, v >> 16);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool Set_Error(std::string* error, std::string_view table, const std::string& what) {
  if (error) *error = "table " + std::string(table) + ": " + what;
  return false;
}

// The fixed size of a field type; 0 where the size is declared per field.
int Fixed_Size(ParadoxFieldType t) {
  switch (t) {
    case ParadoxFieldType::Short: return 2;
    case ParadoxFieldType::Long:
    case ParadoxFieldType::Date:
    case ParadoxFieldType::Time:
    case ParadoxFieldType::Auto_Inc: return 4;
    case ParadoxFieldType::Number:
    case ParadoxFieldType::Currency:
    case ParadoxFieldType::Timestamp: return 8;
    case ParadoxFieldType::Logical: return 1;
    case ParadoxFieldType::Bcd: return 17;
    default: return 0;
  }
}

bool Known_Type(uint8_t t) {
  switch (t) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09: case 0x0C:
    case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x18:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- codec
// Paradox stores numbers big-endian with the sign bit inverted, so that the
// raw bytes sort like the values; all-zero bytes are null. (pxlib's own
// long decoder reads eight bytes of a four-byte field on 64-bit machines
// and takes a null long for its smallest value, so the codec is ours.)

uint64_t Load_Be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
void Store_Be(uint8_t* p, int n, uint64_t v) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}
bool All_Zero(const uint8_t* p, int n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

std::optional<int64_t> Decode_Int(const uint8_t* p, int n) {
  if (All_Zero(p, n)) return std::nullopt;
  const uint64_t raw = Load_Be(p, n);
  const uint64_t sign = uint64_t{1} << (8 * n - 1);
  const uint64_t flipped = raw ^ sign;
  // Sign-extend the n-byte two's complement value.
  const int64_t v = (flipped & sign) ? static_cast<int64_t>(flipped | ~((sign << 1) - 1)) : static_cast<int64_t>(flipped);
  return v;
}
void Encode_Int(uint8_t* p, int n, int64_t v) {
  const uint64_t sign = uint64_t{1} << (8 * n - 1);
  const uint64_t mask = n == 8 ? ~uint64_t{0} : (sign << 1) - 1;
  Store_Be(p, n, (static_cast<uint64_t>(v) & mask) ^ sign);
}

std::optional<double> Decode_Double(const uint8_t* p) {
  if (All_Zero(p, 8)) return std::nullopt;
  uint64_t raw = Load_Be(p, 8);
  if (raw & (uint64_t{1} << 63))
    raw &= ~(uint64_t{1} << 63);
  else
    raw = ~raw;
  double d;
  std::memcpy(&d, &raw, 8);
  return d;
}
void Encode_Double(uint8_t* p, double d) {
  if (d == 0) d = 0;  // -0 stores as +0
  uint64_t raw;
  std::memcpy(&raw, &d, 8);
  if (d >= 0)
    raw |= uint64_t{1} << 63;
  else
    raw = ~raw;
  Store_Be(p, 8, raw);
}

// A finite number into a numeric field; false when the type is not
// numeric or the value is out of its range.
bool Encode_Number(ParadoxFieldType type, uint8_t* p, double value) {
  auto integral = [&](int bytes, double limit) {
    const double r = std::round(value);
    if (r < -limit || r > limit) return false;
    Encode_Int(p, bytes, static_cast<int64_t>(r));
    return true;
  };
  switch (type) {
    // The smallest value of each width encodes as all zeros, which is null.
    case ParadoxFieldType::Short: return integral(2, 32767.0);
    case ParadoxFieldType::Long:
    case ParadoxFieldType::Auto_Inc: return integral(4, 2147483647.0);
    case ParadoxFieldType::Logical: Encode_Int(p, 1, value != 0 ? 1 : 0); return true;
    case ParadoxFieldType::Number:
    case ParadoxFieldType::Currency: Encode_Double(p, value); return true;
    default: return false;
  }
}

// A table that names no code page is written in 1252.
uint16_t Table_Code_Page(uint16_t cp) { return cp == 0 ? 1252 : cp; }

bool Is_Ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The bytes of a record's key: its first key_fields fields.
int Key_Size(const std::vector<ParadoxField>& fields, const std::vector<int>& offsets, int key_fields) {
  if (key_fields == 0) return 0;
  const auto last = static_cast<size_t>(key_fields - 1);
  return offsets[last] + fields[last].size;
}

// ------------------------------------------------------------- reading
// The steps of reading a table file, each checking what it reads before it
// goes on. A step that refuses the file says why in `fault`, the text that
// follows the table's name in the error.

std::string Corrupt(const std::string& what) { return "corrupt or truncated file: " + what; }

// What the file header says about the table's layout.
struct Table_Header {
  int record_size = 0;
  size_t header_size = 0;
  int max_table_size = 0;  // KB a data block
  uint32_t num_records = 0;
  int file_blocks = 0;
  int first_block = 0;
  int num_fields = 0;
  int key_fields = 0;
  uint8_t sort_order = 0;
  uint8_t version = 0;
  bool data_header = false;  // version 5 on: code page and second encryption word
  uint16_t code_page = 1252;
};

std::optional<Table_Header> Read_Table_Header(std::span<const uint8_t> view, std::string& fault) {
  auto corrupt = [&](const std::string& what) -> std::optional<Table_Header> {
    fault = Corrupt(what);
    return std::nullopt;
  };
  ByteReader r(view);
  if (view.size() < 0x58) return corrupt("shorter than a file header");
  Table_Header h;
  r.Seek(Off_Record_Size);
  h.record_size = r.U16_Le();
  h.header_size = r.U16_Le();
  const uint8_t file_type = r.U8();
  h.max_table_size = r.U8();
  h.num_records = r.U32_Le();
  r.Seek(Off_File_Blocks);
  h.file_blocks = r.U16_Le();
  h.first_block = r.U16_Le();
  r.Seek(Off_Num_Fields);
  h.num_fields = r.I16_Le();
  h.key_fields = r.I16_Le();
  r.Seek(Off_Encryption1);
  uint32_t encryption = r.U32_Le();
  r.Seek(Off_Sort_Order);
  h.sort_order = r.U8();
  r.Seek(Off_Version);
  h.version = r.U8();
  if (!r.Ok()) return corrupt("header cut short");
  if (file_type != File_Type_Keyed && file_type != File_Type_Unkeyed)
    return corrupt("not a table file (type " + std::to_string(file_type) + ")");
  if (h.version < 3 || h.version > 12) return corrupt("unknown file version " + std::to_string(h.version));
  if (h.max_table_size < 1 || h.max_table_size > 32) return corrupt("block size out of range");
  if (h.record_size < 1) return corrupt("record size 0");
  if (h.header_size < 0x58 || h.header_size > view.size()) return corrupt("header size beyond the file");
  if (h.num_fields < 1 || h.num_fields > 255) return corrupt("field count " + std::to_string(h.num_fields));
  if (h.key_fields < 0 || h.key_fields > h.num_fields) return corrupt("key field count out of range");

  h.data_header = h.version >= 5;
  if (h.data_header) {
    r.Seek(Off_Code_Page);
    h.code_page = r.U16_Le();
    if (encryption == Encryption_None) {
      r.Seek(Off_Encryption2);
      encryption = r.U32_Le();
    }
  }
  if (encryption != 0 && encryption != Encryption_None) {
    fault = "password-protected tables cannot be read";
    return std::nullopt;
  }
  return h;
}

// The field list, name pointers, table name and field names, all inside
// the header.
std::optional<std::vector<ParadoxField>> Read_Fields(std::span<const uint8_t> view, const Table_Header& header,
                                                     std::string& fault) {
  ByteReader h(view.first(header.header_size));
  h.Seek(header.data_header ? 0x78 : 0x58);
  std::vector<ParadoxField> fields(static_cast<size_t>(header.num_fields));
  for (auto& f : fields) {
    const uint8_t type = h.U8();
    f.size = h.U8();
    if (!Known_Type(type)) {
      fault = Corrupt("unknown field type " + std::to_string(type));
      return std::nullopt;
    }
    f.type = static_cast<ParadoxFieldType>(type);
    if (f.type == ParadoxFieldType::Bcd) f.size = 17;
  }
  h.Skip(4);                                              // table name pointer
  h.Skip(4 * static_cast<size_t>(header.num_fields));     // field name pointers
  h.Skip(header.version >= 12 ? 261 : 79);                // table name
  for (auto& f : fields) f.name = std::string(h.Zero_Terminated(256));
  if (!h.Ok()) {
    fault = Corrupt("field list beyond the header");
    return std::nullopt;
  }
  return fields;
}

// Where each field starts in a record; the fields must fill the header's
// record size exactly.
std::optional<std::vector<int>> Field_Offsets(const std::vector<ParadoxField>& fields, int record_size,
                                              std::string& fault) {
  std::vector<int> offsets;
  int sum = 0;
  for (const auto& f : fields) {
    if (f.size < 1) {
      fault = Corrupt("field " + f.name + " of size 0");
      return std::nullopt;
    }
    const int fixed = Fixed_Size(f.type);
    if (fixed && fixed != f.size) {
      fault = Corrupt("field " + f.name + " has a wrong size");
      return std::nullopt;
    }
    offsets.push_back(sum);
    sum += f.size;
  }
  if (sum != record_size) {
    fault = Corrupt("record size does not match the fields");
    return std::nullopt;
  }
  return offsets;
}

// The data blocks in the order of their chain.
struct Block_Chain {
  struct Records {
    size_t block, size;  // where the block starts; its records follow its head
  };
  std::vector<Records> blocks;
  bool ascending = true;  // blocks chained in file order, as writers lay them out
  uint64_t counted = 0;   // records in all of them
};

// Walks the chain of data blocks: every block inside the file, none twice,
// their records adding up to the header's count.
std::optional<Block_Chain> Walk_Data_Blocks(std::span<const uint8_t> view, const Table_Header& header,
                                            std::string& fault) {
  auto corrupt = [&](const std::string& what) -> std::optional<Block_Chain> {
    fault = Corrupt(what);
    return std::nullopt;
  };
  const int record_size = header.record_size;
  const int file_blocks = header.file_blocks;
  const size_t block_size = static_cast<size_t>(header.max_table_size) * 1024;
  const int per_block = static_cast<int>((block_size - Data_Block_Header) / static_cast<size_t>(record_size));
  if (per_block < 1) return corrupt("record larger than a block");
  if (header.header_size + static_cast<size_t>(file_blocks) * block_size > view.size())
    return corrupt("file shorter than its " + std::to_string(file_blocks) + " blocks");
  std::vector<bool> seen(static_cast<size_t>(file_blocks) + 1, false);
  Block_Chain chain;
  for (int b = header.first_block, steps = 0; b != 0; ++steps) {
    if (b < 0 || b > file_blocks || seen[static_cast<size_t>(b)] || steps >= file_blocks)
      return corrupt("broken chain of data blocks");
    seen[static_cast<size_t>(b)] = true;
    const size_t pos = header.header_size + static_cast<size_t>(b - 1) * block_size;
    ByteReader blk(view);
    blk.Seek(pos);
    const int next = blk.U16_Le();
    blk.Skip(2);
    const int add = blk.I16_Le();
    if (!blk.Ok()) return corrupt("data block " + std::to_string(b) + " beyond the end");
    if (add % record_size != 0 && add >= 0) return corrupt("data block " + std::to_string(b) + " has a bad size");
    const int n = add < 0 ? 0 : add / record_size + 1;
    if (n > per_block) return corrupt("data block " + std::to_string(b) + " overfull");
    const size_t size = static_cast<size_t>(n) * static_cast<size_t>(record_size);
    if (!blk.Skip(size)) return corrupt("records of block " + std::to_string(b) + " beyond the end");
    chain.counted += static_cast<uint64_t>(n);
    if (!chain.blocks.empty() && chain.blocks.back().block > pos) chain.ascending = false;
    chain.blocks.push_back({pos, size});
    b = next;
  }
  if (chain.counted != header.num_records)
    return corrupt("header counts " + std::to_string(header.num_records) + " rows, the blocks hold " +
                   std::to_string(chain.counted));
  return chain;
}

// The records side by side: moved down within the file's image when the
// blocks come in file order (each lands at or before where it was, after
// the ones already moved), copied out otherwise.
std::vector<uint8_t> Gather_Records(std::vector<uint8_t>&& bytes, const Block_Chain& chain, int record_size) {
  std::vector<uint8_t> rows;
  if (chain.ascending) {
    size_t end = 0;
    for (const auto& c : chain.blocks) {
      std::memmove(bytes.data() + end, bytes.data() + c.block + Data_Block_Header, c.size);
      end += c.size;
    }
    bytes.resize(end);
    rows = std::move(bytes);
  } else {
    rows.reserve(static_cast<size_t>(chain.counted) * static_cast<size_t>(record_size));
    for (const auto& c : chain.blocks) {
      const uint8_t* records = bytes.data() + c.block + Data_Block_Header;
      rows.insert(rows.end(), records, records + c.size);
    }
  }
  return rows;
}

}  // namespace

bool Is_Numeric_Field(ParadoxFieldType t) {
  switch (t) {
    case ParadoxFieldType::Short:
    case ParadoxFieldType::Long:
    case ParadoxFieldType::Auto_Inc:
    case ParadoxFieldType::Number:
    case ParadoxFieldType::Currency:
    case ParadoxFieldType::Logical:
      return true;
    default:
      return false;
  }
}

bool Is_Date_Time_Field(ParadoxFieldType t) {
  return t == ParadoxFieldType::Date || t == ParadoxFieldType::Time || t == ParadoxFieldType::Timestamp;
}

std::string_view Field_Type_Name(ParadoxFieldType t) {
  switch (t) {
    case ParadoxFieldType::Alpha: return "alpha";
    case ParadoxFieldType::Date: return "date";
    case ParadoxFieldType::Short: return "short";
    case ParadoxFieldType::Long: return "long";
    case ParadoxFieldType::Currency: return "currency";
    case ParadoxFieldType::Number: return "number";
    case ParadoxFieldType::Logical: return "logical";
    case ParadoxFieldType::Time: return "time";
    case ParadoxFieldType::Timestamp: return "timestamp";
    case ParadoxFieldType::Auto_Inc: return "autoinc";
    case ParadoxFieldType::Bcd: return "bcd";
    case ParadoxFieldType::Bytes: return "bytes";
    default: return "blob";
  }
}

// ------------------------------------------------------------ creation

std::optional<ParadoxTable> ParadoxTable::Create(std::string name, std::vector<ParadoxField> fields, int key_fields,
                                                 std::string* error) {
  if (fields.empty() || fields.size() > 255) {
    Set_Error(error, name, "a table has 1 to 255 fields");
    return std::nullopt;
  }
  if (key_fields < 0 || key_fields > static_cast<int>(fields.size())) {
    Set_Error(error, name, "key fields out of range");
    return std::nullopt;
  }
  ParadoxTable t;
  t.name_ = std::move(name);
  for (auto& f : fields) {
    if (const int fixed = Fixed_Size(f.type)) f.size = fixed;
    if (f.name.empty() || f.size < 1 || f.size > 255) {
      Set_Error(error, t.name_, "field " + f.name + " has no valid name or size");
      return std::nullopt;
    }
    t.offsets_.push_back(t.record_size_);
    t.record_size_ += f.size;
  }
  t.fields_ = std::move(fields);
  t.key_fields_ = key_fields;
  t.key_size_ = Key_Size(t.fields_, t.offsets_, key_fields);
  return t;
}

// ------------------------------------------------------------- opening

std::optional<std::filesystem::path> ParadoxTable::Find_File(const std::filesystem::path& folder,
                                                             std::string_view name) {
  const std::string wanted = Lower(name) + ".db";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  std::optional<std::filesystem::path> found;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (Lower(file) != wanted) continue;
    // Prefer the exact spelling when several differ only in case.
    if (!found || file == std::string(name) + ".DB") found = it->path();
  }
  return found;
}

std::optional<ParadoxTable> ParadoxTable::Open(const std::filesystem::path& folder, std::string_view name,
                                               std::string* error) {
  const auto file = Find_File(folder, name);
  if (!file) {
    Set_Error(error, name, "no file " + std::string(name) + ".DB in " + folder.string());
    return std::nullopt;
  }
  auto table = Open_File(*file, error);
  if (table) table->name_ = std::string(name);
  return table;
}

std::optional<ParadoxTable> ParadoxTable::Open_File(const std::filesystem::path& file, std::string* error) {
  const std::string name = file.stem().string();
  auto bytes = Read_File_Bytes(file);
  if (!bytes) {
    Set_Error(error, name, "cannot read " + file.string());
    return std::nullopt;
  }
  auto table = Parse(name, std::move(*bytes), error);
  if (table) table->file_ = file;
  return table;
}

std::optional<ParadoxTable> ParadoxTable::Parse(std::string_view name, std::span<const uint8_t> bytes,
                                                std::string* error) {
  return Parse(name, std::vector<uint8_t>(bytes.begin(), bytes.end()), error);
}

std::optional<ParadoxTable> ParadoxTable::Parse(std::string_view name, std::vector<uint8_t>&& bytes,
                                                std::string* error) {
  const std::span<const uint8_t> view(bytes);
  std::string fault;
  std::optional<std::vector<ParadoxField>> fields;
  std::optional<std::vector<int>> offsets;
  std::optional<Block_Chain> chain;
  const auto header = Read_Table_Header(view, fault);
  if (header) fields = Read_Fields(view, *header, fault);
  if (fields) offsets = Field_Offsets(*fields, header->record_size, fault);
  if (offsets) chain = Walk_Data_Blocks(view, *header, fault);
  if (!chain) {
    Set_Error(error, name, fault);
    return std::nullopt;
  }

  ParadoxTable t;
  t.name_ = std::string(name);
  t.fields_ = std::move(*fields);
  t.offsets_ = std::move(*offsets);
  t.key_fields_ = header->key_fields;
  t.key_size_ = Key_Size(t.fields_, t.offsets_, header->key_fields);
  t.record_size_ = header->record_size;
  t.code_page_ = header->code_page;
  t.sort_order_ = header->sort_order;
  t.row_count_ = header->num_records;
  t.rows_ = Gather_Records(std::move(bytes), *chain, header->record_size);
  t.Sort_By_Key();
  t.Index_Rows();
  return t;
}

// --------------------------------------------------------------- columns

int ParadoxTable::Column(std::string_view name) const {
  const std::string wanted = Lower(name);
  for (size_t i = 0; i < fields_.size(); ++i)
    if (Lower(fields_[i].name) == wanted) return static_cast<int>(i);
  return -1;
}

const uint8_t* ParadoxTable::Cell(int row, int col) const {
  assert(row >= 0 && static_cast<size_t>(row) < row_count_);
  assert(col >= 0 && static_cast<size_t>(col) < fields_.size());
  return rows_.data() + static_cast<size_t>(row) * static_cast<size_t>(record_size_) +
         static_cast<size_t>(offsets_[static_cast<size_t>(col)]);
}
uint8_t* ParadoxTable::Cell(int row, int col) {
  return const_cast<uint8_t*>(std::as_const(*this).Cell(row, col));
}

// ----------------------------------------------------------------- reads

bool ParadoxTable::Is_Null(int row, int col) const {
  return All_Zero(Cell(row, col), fields_[static_cast<size_t>(col)].size);
}

std::optional<double> ParadoxTable::Number(int row, int col) const {
  const uint8_t* p = Cell(row, col);
  switch (fields_[static_cast<size_t>(col)].type) {
    case ParadoxFieldType::Short: {
      auto v = Decode_Int(p, 2);
      return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
    }
    case ParadoxFieldType::Long:
    case ParadoxFieldType::Auto_Inc: {
      auto v = Decode_Int(p, 4);
      return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
    }
    case ParadoxFieldType::Logical: {
      auto v = Decode_Int(p, 1);
      return v ? std::optional<double>(*v != 0 ? 1.0 : 0.0) : std::nullopt;
    }
    case ParadoxFieldType::Number:
    case ParadoxFieldType::Currency:
      return Decode_Double(p);
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> ParadoxTable::Integer(int row, int col) const {
  const auto v = Number(row, col);
  if (!v || std::isnan(*v)) return std::nullopt;
  const double t = std::trunc(*v);
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

std::optional<std::string> ParadoxTable::Text(int row, int col) const {
  const auto& f = fields_[static_cast<size_t>(col)];
  if (f.type != ParadoxFieldType::Alpha) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(Cell(row, col));
  if (p[0] == 0) return std::nullopt;
  const std::string_view raw(p, strnlen(p, static_cast<size_t>(f.size)));
  if (Is_Ascii(raw)) return std::string(raw);
  auto utf8 = Code_Page_To_Utf8(raw, Table_Code_Page(code_page_));
  if (!utf8) return std::string(raw);
  return utf8;
}

std::optional<TDateTime> ParadoxTable::Date_Time(int row, int col) const {
  const uint8_t* p = Cell(row, col);
  switch (fields_[static_cast<size_t>(col)].type) {
    case ParadoxFieldType::Date: {
      auto v = Decode_Int(p, 4);
      return v ? std::optional<TDateTime>(static_cast<double>(*v) - Date_Delta) : std::nullopt;
    }
    case ParadoxFieldType::Time: {
      auto v = Decode_Int(p, 4);
      return v ? std::optional<TDateTime>(static_cast<double>(*v) / Milliseconds_Per_Day) : std::nullopt;
    }
    case ParadoxFieldType::Timestamp: {
      auto v = Decode_Double(p);
      return v ? std::optional<TDateTime>(*v / Milliseconds_Per_Day - Date_Delta) : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<bool> ParadoxTable::Logical(int row, int col) const {
  if (fields_[static_cast<size_t>(col)].type != ParadoxFieldType::Logical) return std::nullopt;
  auto v = Decode_Int(Cell(row, col), 1);
  return v ? std::optional<bool>(*v != 0) : std::nullopt;
}

// ---------------------------------------------------------------- writes

bool ParadoxTable::Set_Null(int row, int col) {
  std::memset(Cell(row, col), 0, static_cast<size_t>(fields_[static_cast<size_t>(col)].size));
  return true;
}

bool ParadoxTable::Set_Number(int row, int col, double value) {
  if (!std::isfinite(value)) return false;
  return Encode_Number(fields_[static_cast<size_t>(col)].type, Cell(row, col), value);
}

bool ParadoxTable::Set_Text(int row, int col, std::string_view utf8) {
  const auto& f = fields_[static_cast<size_t>(col)];
  if (f.type != ParadoxFieldType::Alpha) return false;
  std::string stored;
  if (Is_Ascii(utf8)) {
    stored = std::string(utf8);
  } else {
    auto converted = Utf8_To_Code_Page(utf8, Table_Code_Page(code_page_));
    if (!converted) return false;
    stored = std::move(*converted);
  }
  uint8_t* p = Cell(row, col);
  std::memset(p, 0, static_cast<size_t>(f.size));
  std::memcpy(p, stored.data(), std::min(stored.size(), static_cast<size_t>(f.size)));
  return true;
}

bool ParadoxTable::Set_Date_Time(int row, int col, TDateTime value) {
  if (!std::isfinite(value)) return false;
  uint8_t* p = Cell(row, col);
  switch (fields_[static_cast<size_t>(col)].type) {
    case ParadoxFieldType::Date: {
      const double days = std::floor(value) + Date_Delta;
      if (days < 1 || days > 3652059) return false;
      Encode_Int(p, 4, static_cast<int64_t>(days));
      return true;
    }
    case ParadoxFieldType::Time: {
      const double ms = std::round((value - std::floor(value)) * Milliseconds_Per_Day);
      Encode_Int(p, 4, static_cast<int64_t>(std::min(ms, Milliseconds_Per_Day - 1)));
      return true;
    }
    case ParadoxFieldType::Timestamp: {
      const double ms = std::round((value + Date_Delta) * Milliseconds_Per_Day);
      if (ms <= 0) return false;
      Encode_Double(p, ms);
      return true;
    }
    default:
      return false;
  }
}

bool ParadoxTable::Set_Logical(int row, int col, bool value) {
  if (fields_[static_cast<size_t>(col)].type != ParadoxFieldType::Logical) return false;
  Encode_Int(Cell(row, col), 1, value ? 1 : 0);
  return true;
}

// ------------------------------------------------------------------ keys

int ParadoxTable::Compare_Keys(const uint8_t* a, const uint8_t* b) const {
  return std::memcmp(a, b, static_cast<size_t>(key_size_));
}

void ParadoxTable::Sort_By_Key() {
  if (key_size_ == 0 || row_count_ < 2) return;
  const size_t rs = static_cast<size_t>(record_size_);
  bool sorted = true;
  for (size_t i = 1; i < row_count_ && sorted; ++i)
    sorted = Compare_Keys(rows_.data() + (i - 1) * rs, rows_.data() + i * rs) <= 0;
  if (sorted) return;
  std::vector<size_t> order(row_count_);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return Compare_Keys(rows_.data() + a * rs, rows_.data() + b * rs) < 0;
  });
  std::vector<uint8_t> sorted_rows(rows_.size());
  for (size_t i = 0; i < row_count_; ++i)
    std::memcpy(sorted_rows.data() + i * rs, rows_.data() + order[i] * rs, rs);
  rows_ = std::move(sorted_rows);
}

int ParadoxTable::Compare_First_Field(const uint8_t* a, const uint8_t* b) const {
  return std::memcmp(a, b, static_cast<size_t>(fields_[0].size));
}

void ParadoxTable::Index_Rows() {
  first_field_index_.clear();
  if (key_fields_ != 0) return;
  first_field_index_.resize(row_count_);
  std::iota(first_field_index_.begin(), first_field_index_.end(), int32_t{0});
  std::stable_sort(first_field_index_.begin(), first_field_index_.end(), [&](int32_t a, int32_t b) {
    return Compare_First_Field(Cell(a, 0), Cell(b, 0)) < 0;
  });
}

// Where an index entry for `row` with this first field belongs: among equal
// first fields the rows stay in table order, so a search finds the first.
std::vector<int32_t>::iterator ParadoxTable::Index_Position(const uint8_t* first_field, int32_t row) {
  return std::lower_bound(first_field_index_.begin(), first_field_index_.end(), row, [&](int32_t entry, int32_t) {
    const int c = Compare_First_Field(Cell(entry, 0), first_field);
    return c < 0 || (c == 0 && entry < row);
  });
}

void ParadoxTable::Unindex_Row(int32_t row) {
  const auto it = std::find(first_field_index_.begin(), first_field_index_.end(), row);
  if (it != first_field_index_.end()) first_field_index_.erase(it);
}

int ParadoxTable::Find_Key(double key, int hint) const {
  if (!Is_Numeric_Field(fields_[0].type) || row_count_ == 0 || !std::isfinite(key)) return -1;
  // Encode the key as the first field stores it; numeric fields of up to
  // eight bytes then compare as big-endian numbers, as memcmp would.
  const int size = fields_[0].size;
  uint8_t probe_bytes[8] = {};
  if (!Encode_Number(fields_[0].type, probe_bytes, key)) return -1;
  const uint64_t probe = Load_Be(probe_bytes, size);
  const auto value_of = [&](int32_t row) { return Load_Be(Cell(row, 0), size); };
  if (key_fields_ == 0) {
    const auto it = std::partition_point(first_field_index_.begin(), first_field_index_.end(),
                                         [&](int32_t row) { return value_of(row) < probe; });
    if (it != first_field_index_.end() && value_of(*it) == probe) return *it;
    return -1;
  }
  // Keyed rows are in key order, so in order of their first field too.
  const auto rows = static_cast<int32_t>(row_count_);
  if (hint >= 0 && hint < rows && value_of(hint) == probe && (hint == 0 || value_of(hint - 1) != probe)) return hint;
  int32_t lo = 0, hi = rows;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (value_of(mid) < probe)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < rows && value_of(lo) == probe) return lo;
  return -1;
}

std::vector<uint8_t> ParadoxTable::Record(int row) const {
  const uint8_t* first = Cell(row, 0);
  return {first, first + record_size_};
}

bool ParadoxTable::Set_Record(int row, std::span<const uint8_t> record) {
  if (record.size() != static_cast<size_t>(record_size_)) return false;
  std::memcpy(Cell(row, 0), record.data(), record.size());
  return true;
}

int ParadoxTable::Insert() {
  rows_.resize(rows_.size() + static_cast<size_t>(record_size_), 0);
  const auto row = static_cast<int32_t>(row_count_++);
  if (key_fields_ == 0) first_field_index_.insert(Index_Position(Cell(row, 0), row), row);
  return row;
}

std::optional<int> ParadoxTable::Post(int row) {
  assert(row >= 0 && static_cast<size_t>(row) < row_count_);
  if (key_size_ == 0) {
    Unindex_Row(row);
    first_field_index_.insert(Index_Position(Cell(row, 0), row), row);
    return row;
  }
  const size_t rs = static_cast<size_t>(record_size_);
  std::vector<uint8_t> record(rows_.begin() + static_cast<ptrdiff_t>(row * rs),
                              rows_.begin() + static_cast<ptrdiff_t>((row + 1) * rs));
  Delete(row);
  size_t lo = 0, hi = row_count_;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (Compare_Keys(rows_.data() + mid * rs, record.data()) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < row_count_ && Compare_Keys(rows_.data() + lo * rs, record.data()) == 0) return std::nullopt;
  rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(lo * rs), record.begin(), record.end());
  ++row_count_;
  return static_cast<int>(lo);
}

void ParadoxTable::Delete(int row) {
  assert(row >= 0 && static_cast<size_t>(row) < row_count_);
  const size_t rs = static_cast<size_t>(record_size_);
  rows_.erase(rows_.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(row) * rs),
              rows_.begin() + static_cast<ptrdiff_t>((static_cast<size_t>(row) + 1) * rs));
  --row_count_;
  if (key_fields_ == 0) {
    Unindex_Row(row);
    for (auto& entry : first_field_index_)
      if (entry > row) --entry;
  }
}

void ParadoxTable::Empty() {
  rows_.clear();
  row_count_ = 0;
  first_field_index_.clear();
}

ParadoxTable ParadoxTable::Without_Rows() const {
  ParadoxTable t;
  t.name_ = name_;
  t.file_ = file_;
  t.fields_ = fields_;
  t.offsets_ = offsets_;
  t.key_fields_ = key_fields_;
  t.key_size_ = key_size_;
  t.record_size_ = record_size_;
  t.code_page_ = code_page_;
  t.sort_order_ = sort_order_;
  return t;
}

void ParadoxTable::Reserve(size_t rows) {
  try {
    rows_.reserve(rows * static_cast<size_t>(record_size_));
    if (key_fields_ == 0) first_field_index_.reserve(rows);
  } catch (const std::bad_alloc&) {
    // Room that cannot be had at once is taken as the rows come.
  } catch (const std::length_error&) {
  }
}

// --------------------------------------------------------------- writing

std::optional<ParadoxTable::TFileLayout> ParadoxTable::File_Layout(std::string* error) const {
  auto fail = [&](const std::string& what) -> std::optional<TFileLayout> {
    Set_Error(error, name_, what);
    return std::nullopt;
  };
  const size_t rs = static_cast<size_t>(record_size_);
  if (key_size_ > 0)
    for (size_t i = 1; i < row_count_; ++i)
      if (Compare_Keys(rows_.data() + (i - 1) * rs, rows_.data() + i * rs) > 0)
        return fail("rows are not in key order (a row was not posted)");
  const int block_kb = Block_Size_Kb(record_size_);
  const size_t block_size = static_cast<size_t>(block_kb) * 1024;
  const size_t per_block = (block_size - Data_Block_Header) / rs;
  const size_t blocks = (row_count_ + per_block - 1) / per_block;
  if (blocks > static_cast<size_t>(Max_Blocks)) return fail("too many rows for one table file");
  if (record_size_ > 0xFFFF) return fail("records too large");

  const size_t n = fields_.size();
  size_t names_size = 0;
  for (const auto& f : fields_) names_size += f.name.size() + 1;
  const size_t table_name_at = Off_Field_Info + 2 * n + 4 + 4 * n;
  const size_t names_at = table_name_at + Table_Name_Size;
  const size_t header_used = names_at + names_size + 2 * n + sizeof(Sort_Order_Id);
  const size_t header_size = (header_used / Header_Unit + 1) * Header_Unit;
  if (header_size > 0xFFFF) return fail("field list too long");
  TFileLayout layout;
  layout.block_size = block_size;
  layout.per_block = per_block;
  layout.blocks = blocks;
  std::vector<uint8_t>& b = layout.header;
  b.assign(header_size, 0);

  const bool keyed = key_fields_ > 0;
  const auto count = static_cast<uint32_t>(blocks);
  Put_U16(b, Off_Record_Size, static_cast<uint32_t>(record_size_));
  Put_U16(b, Off_Header_Size, static_cast<uint32_t>(header_size));
  b[Off_File_Type] = keyed ? File_Type_Keyed : File_Type_Unkeyed;
  b[Off_Max_Table_Size] = static_cast<uint8_t>(block_kb);
  Put_U32(b, Off_Num_Records, static_cast<uint32_t>(row_count_));
  Put_U16(b, Off_Next_Block, count);
  Put_U16(b, Off_File_Blocks, count);
  Put_U16(b, Off_First_Block, blocks > 0 ? 1 : 0);
  Put_U16(b, Off_Last_Block, count);
  if (keyed) {
    Put_U16(b, Off_Change_Count, 12);
    Put_U32(b, Off_Index_Workspace, Header_Image_Address - 100);
    Put_U32(b, Off_Index_Workspace2, Header_Image_Address - 500);
  }
  Put_U16(b, Off_Num_Fields, static_cast<uint32_t>(n));
  Put_U16(b, Off_Key_Fields, static_cast<uint32_t>(key_fields_));
  Put_U32(b, Off_Encryption1, Encryption_None);
  b[Off_Sort_Order] = sort_order_;
  b[Off_Change_Count1] = 2;
  b[Off_Change_Count1 + 1] = 1;
  Put_U32(b, Off_Table_Name_Ptr_Ptr, Header_Image_Address + static_cast<uint32_t>(Off_Field_Info + 2 * n));
  Put_U32(b, Off_Field_Info_Ptr, Header_Image_Address + static_cast<uint32_t>(Off_Field_Info));
  b[Off_Version] = File_Version_7;
  Put_U16(b, Off_Max_Blocks, count);
  b[Off_Unknown_3E] = 0x1F;
  b[Off_Unknown_3E + 1] = 0x0F;
  Put_U16(b, Off_Real_Header_Size, static_cast<uint32_t>(header_used + 1));
  b[Off_Unknown_56] = 0x20;
  // The data header of version 4 and later files.
  Put_U16(b, Off_File_Ver_Id3, Data_Header_Version_7);
  Put_U16(b, Off_File_Ver_Id3 + 2, Data_Header_Version_7);
  const double unix_days = To_DateTime(Current_Clock().Now_Local()) - 25569.0;
  Put_U32(b, Off_Update_Time, unix_days > 0 ? static_cast<uint32_t>(unix_days * 86400.0) : 0);
  Put_U16(b, Off_Hi_Field_Id, static_cast<uint32_t>(n + 1));
  Put_U16(b, Off_Hi_Field_Id_Info, static_cast<uint32_t>(0x20 + 6 * n + 4 + Table_Name_Size + names_size));
  Put_U16(b, Off_Code_Page, code_page_);
  b[Off_Unknown_6C] = 1;
  b[Off_Unknown_6C + 1] = 1;
  Put_U16(b, Off_Unknown_6C + 2, static_cast<uint32_t>(0x18 + 8 * n + 4 + Table_Name_Size + names_size + 8));
  // Field list, the pointers to the table name and field names, the names,
  // the field numbers and the sort order's name.
  size_t at = Off_Field_Info;
  for (const auto& f : fields_) {
    b[at++] = static_cast<uint8_t>(f.type);
    // A BCD field's size byte holds its decimal count, which we do not keep.
    b[at++] = f.type == ParadoxFieldType::Bcd ? 0 : static_cast<uint8_t>(f.size);
  }
  Put_U32(b, at, Header_Image_Address + static_cast<uint32_t>(table_name_at));
  at += 4;
  size_t name_at = names_at;
  for (const auto& f : fields_) {
    Put_U32(b, at, Header_Image_Address + static_cast<uint32_t>(name_at));
    at += 4;
    name_at += f.name.size() + 1;
  }
  std::memcpy(b.data() + table_name_at, name_.data(), std::min(name_.size(), Table_Name_Size - 1));
  at = names_at;
  for (const auto& f : fields_) {
    std::memcpy(b.data() + at, f.name.data(), f.name.size());
    at += f.name.size() + 1;
  }
  for (size_t i = 0; i < n; ++i, at += 2) Put_U16(b, at, static_cast<uint32_t>(i + 1));
  std::memcpy(b.data() + at, Sort_Order_Id, sizeof(Sort_Order_Id));
  return layout;
}

// The records, filling the blocks in order; each block names the one
// before and after it.
void ParadoxTable::Append_Block(std::vector<uint8_t>& out, const TFileLayout& layout, size_t k) const {
  const size_t rs = static_cast<size_t>(record_size_);
  const size_t first = k * layout.per_block;
  const size_t in_block = std::min(layout.per_block, row_count_ - first);
  const size_t pos = out.size();
  out.resize(pos + Data_Block_Header);
  Put_U16(out, pos, k + 1 < layout.blocks ? static_cast<uint32_t>(k + 2) : 0);
  Put_U16(out, pos + 2, static_cast<uint32_t>(k));
  Put_U16(out, pos + 4, static_cast<uint32_t>((in_block - 1) * rs));
  const uint8_t* records = rows_.data() + first * rs;
  out.insert(out.end(), records, records + in_block * rs);
  out.resize(pos + layout.block_size, 0);
}

std::optional<std::vector<uint8_t>> ParadoxTable::Build_File(std::string* error) const {
  auto layout = File_Layout(error);
  if (!layout) return std::nullopt;
  // The header first, then the blocks, each byte written once.
  std::vector<uint8_t> b = std::move(layout->header);
  b.reserve(b.size() + layout->blocks * layout->block_size);
  for (size_t k = 0; k < layout->blocks; ++k) Append_Block(b, *layout, k);
  return b;
}

bool ParadoxTable::Save(std::string* error) {
  if (file_.empty()) return Set_Error(error, name_, "has no file to save to");
  return Save_As(file_, error);
}

bool ParadoxTable::Save_As(const std::filesystem::path& file, std::string* error) {
  auto layout = File_Layout(error);
  if (!layout) return false;
  // Written a few blocks at a time into a file beside the table and put in
  // its place whole: the table's image is never a second time in memory
  // (a table of a million objects is near 400 MB).
  std::filesystem::path temp;
  std::string create_error;
  const int fd = Create_Replacement(file, temp, &create_error);
  if (fd < 0) return Set_Error(error, name_, create_error);
  const auto fail = [&](const std::string& what) {
    const std::string reason = what + " " + temp.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return Set_Error(error, name_, reason);
  };
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  std::vector<uint8_t> chunk = std::move(layout->header);
  constexpr size_t Chunk_Bytes = size_t{1} << 20;
  chunk.reserve(Chunk_Bytes + layout->block_size);
  for (size_t k = 0; k <= layout->blocks; ++k) {
    if (chunk.size() >= Chunk_Bytes || k == layout->blocks) {
      if (!Write_All(fd, chunk.data(), chunk.size())) return fail("cannot write");
      chunk.clear();
    }
    if (k < layout->blocks) Append_Block(chunk, *layout, k);
  }
  closer.fd = -1;
  if (::close(fd) != 0) return fail("cannot close");
  std::string move_error;
  if (!Move_Into_Place(temp, file, &move_error)) return Set_Error(error, name_, move_error);
  file_ = file;
  return true;
}

}  // namespace platform
