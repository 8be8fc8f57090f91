#include "platform/xls_records.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/byte_reader.h"
#include "platform/code_page.h"

namespace platform::xls_records {

namespace {

// ------------------------------------------------------ compound document

constexpr std::array<uint8_t, 8> Compound_Signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t End_Of_Chain = 0xFFFFFFFE;
constexpr uint32_t No_Entry = 0xFFFFFFFF;
constexpr size_t Header_Size = 512;
constexpr size_t Header_Fat_Sectors = 109;
constexpr size_t Entry_Size = 128;
constexpr uint8_t Stream_Entry = 2;
constexpr uint8_t Root_Entry = 5;

struct TEntry {
  std::u16string Name;
  uint8_t Type = 0;
  uint32_t Left = No_Entry;
  uint32_t Right = No_Entry;
  uint32_t Child = No_Entry;
  uint32_t Start = End_Of_Chain;
  uint64_t Size = 0;
};

// A compound document read far enough to take its streams out: the sector
// allocation tables and the directory. Every sector number is checked
// against the file and every chain against a loop.
class TCompound {
 public:
  explicit TCompound(std::span<const uint8_t> file) : file_(file) {}

  bool Open(std::string* why) {
    if (file_.size() < Header_Size || !std::equal(Compound_Signature.begin(), Compound_Signature.end(), file_.begin()))
      return Fail(why, "the file is no compound document");
    ByteReader in(file_);
    in.Seek(26);
    version_ = in.U16_Le();
    const uint16_t byte_order = in.U16_Le();
    shift_ = in.U16_Le();
    mini_shift_ = in.U16_Le();
    if (byte_order != 0xFFFE || (shift_ != 9 && shift_ != 12) || mini_shift_ != 6)
      return Fail(why, "the compound document's header is damaged");
    in.Seek(44);
    const uint32_t fat_sectors = in.U32_Le();
    first_directory_ = in.U32_Le();
    in.Skip(4);
    cutoff_ = in.U32_Le();
    first_mini_fat_ = in.U32_Le();
    in.Skip(4);
    uint32_t next_difat = in.U32_Le();
    const uint32_t difat_sectors = in.U32_Le();
    const size_t sectors = Sector_Count();
    if (!in.Ok() || fat_sectors > sectors || difat_sectors > sectors)
      return Fail(why, "the compound document's header is damaged");

    // The sectors that hold the allocation table: the first ones listed in
    // the header, the others in a chain of sectors of their own.
    std::vector<uint32_t> fat_ids;
    for (size_t i = 0; i < Header_Fat_Sectors && fat_ids.size() < fat_sectors; ++i) fat_ids.push_back(in.U32_Le());
    const size_t per_sector = Sector_Size() / 4 - 1;
    for (uint32_t d = 0; d < difat_sectors && fat_ids.size() < fat_sectors; ++d) {
      const auto sector = Sector(next_difat);
      if (!sector) return Fail(why, "the compound document's allocation table is damaged");
      ByteReader s(*sector);
      for (size_t i = 0; i < per_sector && fat_ids.size() < fat_sectors; ++i) fat_ids.push_back(s.U32_Le());
      s.Seek(per_sector * 4);
      next_difat = s.U32_Le();
      if (!s.Ok()) return Fail(why, "the compound document's allocation table is damaged");
    }
    if (fat_ids.size() < fat_sectors) return Fail(why, "the compound document's allocation table is incomplete");
    fat_.reserve(fat_ids.size() * (Sector_Size() / 4));
    for (const uint32_t id : fat_ids) {
      const auto sector = Sector(id);
      if (!sector) return Fail(why, "the compound document's allocation table is damaged");
      Append_Entries(*sector, fat_);
    }

    std::vector<uint8_t> directory;
    if (!Read_Chain(first_directory_, fat_, Sector_Size(), directory, why)) return false;
    for (size_t at = 0; at + Entry_Size <= directory.size(); at += Entry_Size)
      entries_.push_back(Parse_Entry(std::span<const uint8_t>(directory).subspan(at, Entry_Size)));
    if (entries_.empty() || entries_[0].Type != Root_Entry)
      return Fail(why, "the compound document's directory has no root");
    return true;
  }

  // The entry among the root storage's children named `name`; nullopt
  // when there is none (`why` stays empty) or the directory is damaged.
  std::optional<uint32_t> Find(std::string_view name, std::string* why) const {
    std::vector<bool> seen(entries_.size(), false);
    std::vector<uint32_t> pending = {entries_[0].Child};
    while (!pending.empty()) {
      const uint32_t id = pending.back();
      pending.pop_back();
      if (id == No_Entry) continue;
      if (id >= entries_.size() || seen[id]) {
        Fail(why, "the compound document's directory is damaged");
        return std::nullopt;
      }
      seen[id] = true;
      const TEntry& e = entries_[id];
      if (Same_Name(e.Name, name)) return id;
      pending.push_back(e.Left);
      pending.push_back(e.Right);
    }
    return std::nullopt;
  }

  const TEntry& Entry(uint32_t id) const { return entries_[id]; }
  uint32_t Cutoff() const { return cutoff_; }

  // What FreeXL takes from the directory: it reads the entries of the
  // directory's first sector alone, each name by the length the entry
  // gives, and picks the first entry named exactly "Workbook" or "Book"
  // and the last "Root Entry" before it. A fault when it would read a name
  // beyond its entry.
  struct TFreexl_Pick {
    std::optional<uint32_t> Workbook;
    std::optional<uint32_t> Root;
  };
  std::optional<std::string> Freexl_Pick(TFreexl_Pick& pick) const {
    const auto sector = Sector(first_directory_);
    if (!sector || sector->size() < Sector_Size()) return std::nullopt;  // FreeXL cannot read it, and says so
    for (uint32_t i = 0; i < Sector_Size() / Entry_Size; ++i) {
      ByteReader in(sector->subspan(size_t{i} * Entry_Size, Entry_Size));
      in.Seek(64);
      const uint16_t name_bytes = in.U16_Le();
      if (name_bytes > 64)
        return "the compound document's directory entry " + std::to_string(i) + " gives its name " +
               std::to_string(name_bytes) + " bytes, more than an entry holds";
      in.Seek(0);
      std::u16string name;
      for (size_t at = 0; at + 2 <= name_bytes; at += 2) {
        const char16_t unit = in.U16_Le();
        if (unit == 0) break;
        name += unit;
      }
      if (name == u"Root Entry") pick.Root = i;
      if (name == u"Workbook" || name == u"Book") {
        pick.Workbook = i;
        break;
      }
    }
    return std::nullopt;
  }

  // The bytes FreeXL holds as the mini stream: the chain of entry `root`
  // read up to that entry's size, where its last sector must end the
  // chain; nullopt when FreeXL gives the workbook up on the chain itself.
  // A chain that runs in a circle is a fault: FreeXL would go round it up
  // to the size the entry gives, however large.
  std::optional<std::vector<uint8_t>> Freexl_Mini_Stream(uint32_t root, std::string* why) const {
    const uint64_t want = entries_[root].Size & 0xFFFFFFFF;
    std::vector<uint8_t> out;
    size_t steps = 0;
    for (uint32_t id = entries_[root].Start; want > 0;) {
      const auto sector = Sector(id);
      if (!sector || sector->size() < Sector_Size() || id >= fat_.size()) return std::nullopt;
      if (++steps > fat_.size()) {
        *why = "the compound document's mini stream runs in a circle";
        return std::nullopt;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(Sector_Size(), want - out.size()));
      out.insert(out.end(), sector->begin(), sector->begin() + static_cast<std::ptrdiff_t>(take));
      if (fat_[id] == End_Of_Chain) return out.size() == want ? std::optional(std::move(out)) : std::nullopt;
      if (out.size() == want) return std::nullopt;  // the chain goes on beyond the size
      id = fat_[id];
    }
    return std::nullopt;
  }

  std::optional<std::vector<uint8_t>> Read(uint32_t id, std::string* why) {
    const TEntry& e = entries_[id];
    if (e.Type != Stream_Entry) return Fail_Empty(why, "the workbook entry is no stream");
    if (e.Size > file_.size()) return Fail_Empty(why, "the workbook stream is larger than the file");
    std::vector<uint8_t> bytes;
    if (e.Size >= cutoff_) {
      if (!Read_Chain(e.Start, fat_, Sector_Size(), bytes, why)) return std::nullopt;
    } else {
      // A small stream lies in the mini stream, in 64-byte sectors that a
      // table of their own chains.
      if (!mini_read_) {
        std::vector<uint8_t> table;
        if (!Read_Chain(first_mini_fat_, fat_, Sector_Size(), table, why)) return std::nullopt;
        Append_Entries(table, mini_fat_);
        if (!Read_Chain(entries_[0].Start, fat_, Sector_Size(), mini_stream_, why)) return std::nullopt;
        mini_read_ = true;
      }
      if (!Read_Chain(e.Start, mini_fat_, size_t{1} << mini_shift_, bytes, why, &mini_stream_)) return std::nullopt;
    }
    if (bytes.size() < e.Size) return Fail_Empty(why, "the workbook stream ends before its size");
    bytes.resize(static_cast<size_t>(e.Size));
    return bytes;
  }

 private:
  static bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }
  static std::nullopt_t Fail_Empty(std::string* why, const std::string& text) {
    *why = text;
    return std::nullopt;
  }

  size_t Sector_Size() const { return size_t{1} << shift_; }
  // The sectors after the header, the last one perhaps cut short.
  size_t Sector_Count() const { return (file_.size() + Sector_Size() - 1) / Sector_Size() - 1; }

  // Sector `id`; shorter than a sector only at the end of the file.
  std::optional<std::span<const uint8_t>> Sector(uint32_t id) const {
    if (id >= Sector_Count()) return std::nullopt;
    const size_t at = (size_t{id} + 1) * Sector_Size();
    return file_.subspan(at, std::min(Sector_Size(), file_.size() - at));
  }

  static void Append_Entries(std::span<const uint8_t> bytes, std::vector<uint32_t>& table) {
    ByteReader in(bytes);
    while (in.Remaining() >= 4) table.push_back(in.U32_Le());
  }

  // The bytes of the chain that begins at `start` in `table`: sectors of
  // the file, or with `mini` sectors of `size` bytes of the mini stream.
  bool Read_Chain(uint32_t start, const std::vector<uint32_t>& table, size_t size, std::vector<uint8_t>& out,
                  std::string* why, const std::vector<uint8_t>* mini = nullptr) const {
    size_t steps = 0;
    for (uint32_t id = start; id != End_Of_Chain; id = table[id]) {
      if (id >= table.size() || ++steps > table.size())
        return Fail(why, "the compound document's allocation table is damaged");
      if (mini) {
        const size_t at = size_t{id} * size;
        if (at + size > mini->size()) return Fail(why, "the compound document's mini stream is damaged");
        out.insert(out.end(), mini->begin() + static_cast<std::ptrdiff_t>(at),
                   mini->begin() + static_cast<std::ptrdiff_t>(at + size));
      } else {
        const auto sector = Sector(id);
        if (!sector) return Fail(why, "the workbook ends before its compound document does");
        out.insert(out.end(), sector->begin(), sector->end());
      }
    }
    return true;
  }

  TEntry Parse_Entry(std::span<const uint8_t> bytes) const {
    ByteReader in(bytes);
    TEntry e;
    in.Seek(64);
    const size_t name_bytes = std::min<size_t>(in.U16_Le(), 64);
    e.Type = in.U8();
    in.Skip(1);
    e.Left = in.U32_Le();
    e.Right = in.U32_Le();
    e.Child = in.U32_Le();
    in.Seek(116);
    e.Start = in.U32_Le();
    const uint64_t low = in.U32_Le();
    const uint64_t high = in.U32_Le();
    // Version 3 leaves the high half undefined.
    e.Size = version_ == 3 ? low : low | (high << 32);
    ByteReader name(bytes.first(64));
    for (size_t i = 0; i + 2 <= name_bytes; i += 2) {
      const char16_t unit = name.U16_Le();
      if (unit == 0) break;
      e.Name += unit;
    }
    return e;
  }

  static bool Same_Name(const std::u16string& entry, std::string_view name) {
    if (entry.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if (entry[i] > 0x7F ||
          std::tolower(static_cast<unsigned char>(entry[i])) != std::tolower(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  }

  std::span<const uint8_t> file_;
  uint16_t version_ = 3;
  uint16_t shift_ = 9;
  uint16_t mini_shift_ = 6;
  uint32_t first_directory_ = End_Of_Chain;
  uint32_t first_mini_fat_ = End_Of_Chain;
  uint32_t cutoff_ = 4096;
  std::vector<uint32_t> fat_;
  std::vector<TEntry> entries_;
  bool mini_read_ = false;
  std::vector<uint32_t> mini_fat_;
  std::vector<uint8_t> mini_stream_;
};

// ------------------------------------------------------------ BIFF records

constexpr uint16_t Eof_Record = 0x000A;
constexpr uint16_t Filepass_Record = 0x002F;
constexpr uint16_t Codepage_Record = 0x0042;
constexpr uint16_t Boundsheet_Record = 0x0085;
constexpr uint16_t Boolerr_Biff2 = 0x0005;
constexpr uint16_t Boolerr_Record = 0x0205;
constexpr uint16_t Mergedcells_Record = 0x00E5;
constexpr uint16_t Globals_Substream = 0x0005;
constexpr uint16_t Workspace_Substream = 0x0100;

bool Is_Bof(uint16_t type) { return type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809; }
bool Is_Formula(uint16_t type) { return type == 0x0006 || type == 0x0206 || type == 0x0406; }

struct TRecord {
  uint16_t Type = 0;
  std::span<const uint8_t> Data;
};

// The records of a workbook stream, one after the other.
class TRecords {
 public:
  explicit TRecords(std::span<const uint8_t> stream) : stream_(stream) {}

  bool Seek(size_t position) {
    if (position > stream_.size()) return false;
    position_ = position;
    return true;
  }
  size_t Position() const { return position_; }
  // False at the end of the stream, and for a record cut short by it
  // (then Cut() is true).
  bool Next(TRecord& r) {
    if (position_ == stream_.size()) return false;
    ByteReader in(stream_);
    in.Seek(position_);
    r.Type = in.U16_Le();
    r.Data = in.Bytes(in.U16_Le());
    if (!in.Ok()) {
      cut_ = true;
      return false;
    }
    position_ = in.Position();
    return true;
  }
  bool Cut() const { return cut_; }

 private:
  std::span<const uint8_t> stream_;
  size_t position_ = 0;
  bool cut_ = false;
};

std::string Latin1_To_Utf8(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

// A sheet record's name in UTF-8; nullopt when it cannot be decoded.
std::optional<std::string> Sheet_Name(std::span<const uint8_t> data, bool biff8, uint16_t code_page) {
  ByteReader in(data);
  in.Skip(6);  // the offset of the sheet's records, its visibility and kind
  const uint8_t length = in.U8();
  if (biff8) {
    const uint8_t flags = in.U8();
    const auto chars = in.Bytes(flags & 1 ? size_t{length} * 2 : length);
    if (!in.Ok()) return std::nullopt;
    if (!(flags & 1)) return Latin1_To_Utf8(chars);
    return Encoding_To_Utf8(std::string_view(reinterpret_cast<const char*>(chars.data()), chars.size()), "UTF-16LE");
  }
  const auto chars = in.Bytes(length);
  if (!in.Ok()) return std::nullopt;
  return Code_Page_To_Utf8(std::string_view(reinterpret_cast<const char*>(chars.data()), chars.size()), code_page);
}

// The mark of a formula or error cell record; nullopt for any other
// record, and `cut` for a cell record too short for its value.
std::optional<TCellMark> Mark_Of(const TRecord& r, int biff, bool& cut) {
  const bool formula = Is_Formula(r.Type);
  const bool boolerr = r.Type == (biff == 2 ? Boolerr_Biff2 : Boolerr_Record);
  if (!formula && !boolerr) return std::nullopt;
  ByteReader in(r.Data);
  TCellMark mark;
  mark.Row = in.U16_Le();
  mark.Column = in.U16_Le();
  // BIFF2 keeps three bytes of cell attributes where the later versions
  // keep the index of the cell's format.
  in.Seek(biff == 2 ? 7 : 6);
  if (formula) {
    const auto result = in.Bytes(8);
    if (!in.Ok()) {
      cut = true;
      return std::nullopt;
    }
    // A result that is no number says so in its last two bytes; its first
    // byte tells the kind (2 an error) and its third the error's code.
    if (result[6] == 0xFF && result[7] == 0xFF && result[0] == 2) {
      mark.Kind = TMarkKind::Error;
      mark.Error_Code = result[2];
    }
    return mark;
  }
  const uint8_t value = in.U8();
  const bool is_error = in.U8() != 0;
  if (!in.Ok()) {
    cut = true;
    return std::nullopt;
  }
  if (!is_error) {
    // A boolean, which FreeXL gives as the number 1 or 0.
    mark.Kind = TMarkKind::Boolean;
    mark.Value = value != 0;
    return mark;
  }
  mark.Kind = TMarkKind::Error;
  mark.Error_Code = value;
  return mark;
}

bool Fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// The ranges of a MERGEDCELLS record: a count, then each range's first
// and last row and first and last column, from 0. False for a record cut
// short or a range whose end lies before its start.
bool Take_Merges(const TRecord& r, std::vector<TCellRange>& merges) {
  ByteReader in(r.Data);
  const uint16_t count = in.U16_Le();
  for (uint16_t i = 0; i < count && in.Ok(); ++i) {
    const int first_row = in.U16_Le();
    const int last_row = in.U16_Le();
    const int first_column = in.U16_Le();
    const int last_column = in.U16_Le();
    if (!in.Ok()) break;
    if (last_row < first_row || last_column < first_column) return false;
    merges.push_back({first_row + 1, last_row + 1, first_column, last_column});
  }
  return in.Ok();
}

// The marks of the sheet whose BOF record begins at `start`; records of
// substreams inside it (an embedded chart's) are not its cells.
bool Scan_Sheet(TRecords& records, size_t start, int biff, TWorkbookRecords& out, std::string* why) {
  TRecord r;
  if (!records.Seek(start) || !records.Next(r) || !Is_Bof(r.Type))
    return Fail(why, "the first sheet's records do not begin where the workbook says");
  int depth = 1;
  bool cut = false;
  while (records.Next(r)) {
    if (Is_Bof(r.Type)) {
      ++depth;
    } else if (r.Type == Eof_Record) {
      if (--depth == 0) break;
    } else if (r.Type == Filepass_Record) {
      out.Password = true;
      out.Marks.clear();
      out.Merges.clear();
      return true;
    } else if (depth == 1 && r.Type == Mergedcells_Record) {
      if (!Take_Merges(r, out.Merges)) return Fail(why, "a record of the first sheet's merged cells is damaged");
    } else if (depth == 1) {
      if (auto mark = Mark_Of(r, biff, cut)) out.Marks.push_back(*mark);
      if (cut) return Fail(why, "a cell record of the first sheet is cut short");
    }
  }
  if (records.Cut()) return Fail(why, "the workbook stream ends inside a record");
  // By row and column, the last record of a cell deciding.
  std::stable_sort(out.Marks.begin(), out.Marks.end(), [](const TCellMark& a, const TCellMark& b) {
    return a.Row != b.Row ? a.Row < b.Row : a.Column < b.Column;
  });
  std::vector<TCellMark> unique;
  for (const TCellMark& m : out.Marks) {
    if (!unique.empty() && unique.back().Row == m.Row && unique.back().Column == m.Column) unique.pop_back();
    unique.push_back(m);
  }
  out.Marks = std::move(unique);
  return true;
}

// ------------------------------------------------------ FreeXL's reading

constexpr uint16_t Continue_Record = 0x003C;
constexpr uint16_t Sst_Record = 0x00FC;
constexpr uint16_t Label_Record = 0x0204;
constexpr uint16_t Format_Record = 0x041E;

// The head of a BIFF8 text as FreeXL reads it: its option flags, then a
// rich-text run count and an extended data size where the flags say so.
struct TText_Head {
  size_t Size = 0;        // the head's bytes
  bool Utf16 = false;     // two bytes a character
  uint32_t Skipped = 0;   // what follows the characters: 4 per run, and the extended data
};
// The head at `at`; nullopt when the record ends inside it.
std::optional<TText_Head> Text_Head(std::span<const uint8_t> record, uint64_t at) {
  if (at >= record.size()) return std::nullopt;
  ByteReader in(record.subspan(static_cast<size_t>(at)));
  const uint8_t flags = in.U8();
  TText_Head h;
  h.Utf16 = (flags & 0x01) != 0;
  const uint32_t runs = (flags & 0x08) ? in.U16_Le() : 0;
  const uint32_t extended = (flags & 0x04) ? in.U32_Le() : 0;
  if (!in.Ok()) return std::nullopt;
  h.Size = 1 + ((flags & 0x08) ? 2 : 0) + ((flags & 0x04) ? 4 : 0);
  // FreeXL adds them in 32 bits.
  h.Skipped = extended + runs * 4;
  return h;
}

// FreeXL's reading of the shared texts, the SST record and the CONTINUE
// records after it, step by step: each text's character count, and the
// count and size of what follows its characters, are taken as they stand,
// and FreeXL skips by them past the end of the record into the next one.
// It reads outside the record it holds (and then outside its own memory)
// where a skip lands beyond the record that follows, where a text's head
// lies beyond its record, and where the rest of a UTF-16 text split
// between records is longer than the record that continues it.
class TFreexl_Shared_Texts {
 public:
  // Why FreeXL would read outside `record`; nullopt when it reads within
  // it or gives the workbook up on it by itself.
  std::optional<std::string> Take(std::span<const uint8_t> record) {
    if (given_up_) return std::nullopt;
    const uint64_t n = record.size();
    uint64_t p = 0;
    if (!started_) {
      if (n < 8) return std::string("its shared texts' record (SST) is shorter than its head");
      ByteReader in(record.subspan(4));
      count_ = in.U32_Le();
      started_ = true;
      if (count_ > 1024 * 1024) return Give_Up();  // FreeXL refuses so many
      p = 8;
    } else if (split_length_ > 0) {
      // The rest of a text begun in the record before, after flags of its own.
      if (n < 1) return std::string("a shared text split between records has no rest");
      const bool utf16 = (record[0] & 0x01) != 0;
      const uint64_t rest = (split_length_ - split_done_) * (utf16 ? 2 : 1);
      p = 1 + rest;
      if (p > n) {
        if (!utf16) return Give_Up();  // FreeXL checks these bytes and refuses the workbook
        return std::string("a shared text split between records runs beyond the record that continues it");
      }
      // FreeXL loses what goes on beyond this record.
      p += split_skipped_;
      if (p > n) return std::string("the formatting data of a split shared text runs beyond its record");
      split_length_ = 0;
      ++index_;
    }
    for (; index_ < count_; ++index_) {
      if (p >= n) return std::nullopt;  // the next text begins in the next record
      const uint64_t skipped = std::exchange(next_skip_, 0);
      p += skipped;
      if (p + 2 > n)
        return std::string(skipped > 0 ? "the formatting data of a shared text runs beyond the record after it"
                                       : "a shared text's head runs beyond its record");
      const uint16_t length = static_cast<uint16_t>(record[p] | (record[p + 1] << 8));
      const auto head = Text_Head(record, p + 2);
      if (!head) return std::string("a shared text's head runs beyond its record");
      p += 2 + head->Size;
      const uint64_t bytes = uint64_t{length} * (head->Utf16 ? 2 : 1);
      if (bytes > n - p) {
        // The text goes on in the next record.
        if (head->Utf16 && (n - p) % 2 != 0)
          return std::string("a UTF-16 shared text is split between records inside a character");
        split_length_ = length;
        split_done_ = head->Utf16 ? (n - p) / 2 : n - p;
        split_skipped_ = head->Skipped;
        return std::nullopt;
      }
      if (length == 0) return Give_Up();  // FreeXL refuses an empty one
      p += bytes + head->Skipped;
      next_skip_ = p > n ? p - n : 0;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> Give_Up() {
    given_up_ = true;
    return std::nullopt;
  }

  bool started_ = false;
  bool given_up_ = false;
  uint32_t count_ = 0;
  uint32_t index_ = 0;
  uint64_t next_skip_ = 0;      // what the last text's skip left for the next record
  uint64_t split_length_ = 0;   // a text split between records: its characters,
  uint64_t split_done_ = 0;     // those read,
  uint32_t split_skipped_ = 0;  // and what follows them
};

// How FreeXL reads the workbook stream: from its sectors, from the mini
// stream, or as the bare stream of the oldest versions.
enum class TFreexl_Source { Sectors, Mini_Stream, Bare };

// Why FreeXL would read a text of a LABEL or FORMAT record beyond the
// record; nullopt when it fits.
std::optional<std::string> Cell_Text_Fault(uint16_t type, std::span<const uint8_t> data, int biff) {
  const uint64_t n = data.size();
  uint64_t end = 0;
  if (type == Label_Record && biff >= 3 && biff <= 5) {
    // Row, column, format, then the count of its bytes.
    if (n < 8) return std::string("a LABEL cell record is shorter than its head");
    end = 8 + uint64_t{static_cast<uint16_t>(data[6] | (data[7] << 8))};
  } else if ((type == Label_Record || type == Format_Record) && biff == 8) {
    const size_t at = type == Label_Record ? 6 : 2;
    const std::string short_head =
        std::string(type == Label_Record ? "a LABEL cell" : "a FORMAT") + " record is shorter than its head";
    if (n < at + 2) return short_head;
    const uint64_t length = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    const auto head = Text_Head(data, at + 2);
    if (!head) return short_head;
    end = at + 2 + head->Size + length * (head->Utf16 ? 2 : 1);
  } else {
    return std::nullopt;
  }
  if (end <= n) return std::nullopt;
  return std::string(type == Label_Record ? "a LABEL cell's text" : "a FORMAT record's text") + " of " +
         std::to_string(end) + " bytes runs beyond its record of " + std::to_string(n);
}

// Why FreeXL would read outside its buffers on the records of `stream`, as
// it reads them from `source`; nullopt when it reads them within.
std::optional<std::string> Freexl_Records_Fault(std::span<const uint8_t> stream, TFreexl_Source source) {
  TFreexl_Shared_Texts shared;
  bool after_shared = false;
  int biff = 0;
  for (size_t at = 0; stream.size() - at >= 4;) {
    ByteReader head(stream.subspan(at, 4));
    const uint16_t type = head.U16_Le();
    const uint16_t size = head.U16_Le();
    // Where FreeXL stops reading records (it holds at most 8224 bytes of one).
    if (source == TFreexl_Source::Sectors && ((type == 0 && size == 0) || size > 8224)) break;
    if (source == TFreexl_Source::Mini_Stream && size >= 8192) break;
    if (source == TFreexl_Source::Bare && size > 8224) break;
    if (stream.size() - at - 4 < size) break;
    const auto data = stream.subspan(at + 4, size);
    const auto place = [&](std::string why) {
      return why + " (byte " + std::to_string(at) + " of the workbook stream)";
    };
    at += 4 + size;
    if (biff == 0) {
      // FreeXL reads nothing more behind a first record that is no BOF of
      // the versions it knows.
      const uint16_t version = size >= 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : 0;
      if (source == TFreexl_Source::Bare)
        biff = type == 0x0009 ? 2 : type == 0x0209 ? 3 : type == 0x0409 ? 4 : 0;
      else if (type == 0x0809)
        biff = version == 0x0500 ? 5 : version == 0x0600 ? 8 : 0;
      if (biff == 0) return std::nullopt;
      continue;
    }
    if (source == TFreexl_Source::Bare && type == Eof_Record) break;
    if (type == Continue_Record) {
      if (after_shared)
        if (auto fault = shared.Take(data)) return place("the workbook's shared texts are damaged: " + *fault);
      continue;
    }
    after_shared = type == Sst_Record && source != TFreexl_Source::Bare;
    if (after_shared) {
      if (auto fault = shared.Take(data)) return place("the workbook's shared texts are damaged: " + *fault);
      continue;
    }
    if (auto fault = Cell_Text_Fault(type, data, biff)) return place(*fault);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Freexl_Reading_Fault(std::span<const uint8_t> file) {
  if (file.size() < Compound_Signature.size() ||
      !std::equal(Compound_Signature.begin(), Compound_Signature.end(), file.begin()))
    return Freexl_Records_Fault(file, TFreexl_Source::Bare);
  TCompound document(file);
  std::string why;
  if (!document.Open(&why)) return why;
  TCompound::TFreexl_Pick pick;
  if (auto fault = document.Freexl_Pick(pick)) return fault;
  if (!pick.Workbook) return std::nullopt;  // FreeXL finds no workbook, and says so
  why.clear();
  auto id = document.Find("Workbook", &why);
  if (!id && why.empty()) id = document.Find("Book", &why);
  if (!id || *id != *pick.Workbook)
    return "FreeXL would read the compound document's directory entry " + std::to_string(*pick.Workbook) +
           " as the workbook stream, not the one its directory names";
  auto ours = document.Read(*id, &why);
  if (!ours) return why;
  const uint64_t size = document.Entry(*id).Size & 0xFFFFFFFF;
  if (size > document.Cutoff()) return Freexl_Records_Fault(*ours, TFreexl_Source::Sectors);

  // FreeXL reads every stream of the limit's size or less from the start
  // of the mini stream, within the workbook's size; one of exactly that
  // size lies in sectors of its own.
  if (size == document.Cutoff())
    return "the workbook stream is " + std::to_string(size) +
           " bytes, the compound document's small-stream limit: FreeXL looks for it in the mini stream, where it "
           "is not (save the workbook as .xlsx)";
  if (!pick.Root) return std::nullopt;  // FreeXL has no mini stream, and says so
  if (*pick.Root != 0)
    return "FreeXL would read the compound document's directory entry " + std::to_string(*pick.Root) +
           " as its root, not entry 0";
  why.clear();
  const auto mini = document.Freexl_Mini_Stream(0, &why);
  if (!mini) {
    if (!why.empty()) return why;
    return std::nullopt;  // FreeXL refuses the chain itself
  }
  if (size > mini->size())
    return "the workbook stream (" + std::to_string(size) + " bytes) is larger than the mini stream FreeXL reads it "
           "from (" + std::to_string(mini->size()) + " bytes, the root entry's size)";
  if (!std::equal(ours->begin(), ours->end(), mini->begin()))
    return "the workbook stream does not begin the mini stream, where FreeXL reads it from";
  return Freexl_Records_Fault(*ours, TFreexl_Source::Mini_Stream);
}

std::string Error_Text(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: break;
  }
  return "#ERROR " + std::to_string(code);
}

std::optional<std::vector<uint8_t>> Compound_Stream(std::span<const uint8_t> file, std::string_view name,
                                                    std::string* why) {
  TCompound document(file);
  if (!document.Open(why)) return std::nullopt;
  why->clear();
  const auto id = document.Find(name, why);
  if (!id) {
    if (why->empty()) *why = "the compound document holds no stream '" + std::string(name) + "'";
    return std::nullopt;
  }
  return document.Read(*id, why);
}

std::optional<TWorkbookRecords> Read_Workbook_Records(std::span<const uint8_t> file, std::string_view first_sheet,
                                                      std::string* why) {
  std::vector<uint8_t> owned;
  std::span<const uint8_t> stream = file;
  if (file.size() >= Compound_Signature.size() &&
      std::equal(Compound_Signature.begin(), Compound_Signature.end(), file.begin())) {
    TCompound document(file);
    if (!document.Open(why)) return std::nullopt;
    why->clear();
    // BIFF8 names its stream "Workbook", BIFF5 "Book".
    auto id = document.Find("Workbook", why);
    if (!id && why->empty()) id = document.Find("Book", why);
    // An encrypted .xlsx workbook is a compound document too, holding the
    // encrypted package where a workbook stream would be.
    if (!id && why->empty() && document.Find("EncryptedPackage", why))
      return TWorkbookRecords{.Password = true, .Marks = {}, .Merges = {}};
    if (!id) {
      if (why->empty()) *why = "the file holds no workbook stream";
      return std::nullopt;
    }
    auto bytes = document.Read(*id, why);
    if (!bytes) return std::nullopt;
    owned = std::move(*bytes);
    stream = owned;
  }

  TRecords records(stream);
  TRecord r;
  if (!records.Next(r) || !Is_Bof(r.Type)) {
    *why = "the workbook stream does not begin with a BOF record";
    return std::nullopt;
  }
  ByteReader bof(r.Data);
  const uint16_t version = bof.U16_Le();
  const uint16_t substream = bof.U16_Le();
  const int biff = r.Type == 0x0009 ? 2 : r.Type == 0x0209 ? 3 : r.Type == 0x0409 ? 4 : version == 0x0600 ? 8 : 5;
  TWorkbookRecords out;

  if (substream != Globals_Substream) {
    // The single sheet of a BIFF2 to BIFF4 file, or the first sheet of the
    // workspace that a BIFF4 workbook of several sheets begins with.
    size_t start = 0;
    if (substream == Workspace_Substream) {
      for (;;) {
        start = records.Position();
        if (!records.Next(r)) {
          *why = records.Cut() ? "the workbook stream ends inside a record" : "the workbook holds no sheet";
          return std::nullopt;
        }
        if (r.Type == Filepass_Record) return TWorkbookRecords{.Password = true, .Marks = {}, .Merges = {}};
        if (Is_Bof(r.Type)) break;
      }
    }
    if (!Scan_Sheet(records, start, biff, out, why)) return std::nullopt;
    return out;
  }

  // The workbook's global records: the password, the code page of the
  // texts and one record per sheet with the place of its records.
  uint16_t code_page = 1252;
  std::vector<TRecord> sheets;
  for (;;) {
    if (!records.Next(r)) {
      *why = records.Cut() ? "the workbook stream ends inside a record" : "the workbook's global records do not end";
      return std::nullopt;
    }
    if (r.Type == Eof_Record) break;
    if (r.Type == Filepass_Record) return TWorkbookRecords{.Password = true, .Marks = {}, .Merges = {}};
    if (r.Type == Codepage_Record && r.Data.size() >= 2)
      code_page = static_cast<uint16_t>(r.Data[0] | (r.Data[1] << 8));
    if (r.Type == Boundsheet_Record) {
      if (r.Data.size() < 4) {
        *why = "a sheet record of the workbook is cut short";
        return std::nullopt;
      }
      sheets.push_back(r);
    }
  }
  if (sheets.empty()) return out;
  const TRecord* sheet = &sheets.front();
  for (const TRecord& s : sheets)
    if (Sheet_Name(s.Data, biff == 8, code_page) == first_sheet) {
      sheet = &s;
      break;
    }
  ByteReader place(sheet->Data);
  if (!Scan_Sheet(records, place.U32_Le(), biff, out, why)) return std::nullopt;
  return out;
}

}  // namespace platform::xls_records
