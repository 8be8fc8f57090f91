#include "platform/xml_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/code_page.h"
#include "platform/plain_text.h"

namespace platform {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

Xml_Load_Result Refused(std::string error) {
  Xml_Load_Result result;
  result.error = std::move(error);
  return result;
}

std::string At(std::string_view text, size_t offset, std::string_view reason) {
  return Xml_Position_Text(text, offset) + ": " + std::string(reason);
}

std::string Hex_Code(uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
  return buffer;
}

// The bytes of a word that the byte-wise check must look at, each marked
// by its high bit: a byte with its high bit set, or a control character
// other than tab, line feed and carriage return. Tabs and line ends are in
// every line of a file: they stay in the fast path.
inline uint64_t Bytes_To_Check(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t high = 0x80 * ones;
  const uint64_t low = word & ~high;
  // No sum below carries into the next byte: every byte of `low` is at
  // most 0x7F.
  const uint64_t below_space = ~(low + (0x80 - 0x20) * ones) & high;
  auto is = [&](uint8_t c) { return ~((low ^ (c * ones)) + 0x7F * ones) & high; };
  return (below_space & ~is('\t') & ~is('\n') & ~is('\r')) | (word & high);
}

}  // namespace

namespace {

// What the check of a text notes on the way, for the load after it: a
// large file is read once for all of it.
struct Text_Notes {
  std::vector<uint32_t>* line_starts = nullptr;  // where each line begins, when asked
  size_t question_marks = 0;                      // every "?" (of a declaration or an instruction)
};

// Notes the start of every line (when `notes.line_starts` is given) and the
// question marks of the bytes the check has passed; without `kNotes` it
// notes nothing and costs nothing.
template <bool kNotes>
struct Text_Noter {
  const uint8_t* bytes;
  Text_Notes& notes;
  size_t marked = 0;  // the bytes before it are noted

  void To(size_t end) {
    if constexpr (kNotes) {
      for (; marked < end; ++marked) {
        if (bytes[marked] == '\n' && notes.line_starts) {
          notes.line_starts->push_back(static_cast<uint32_t>(marked + 1));
        }
        if (bytes[marked] == '?') ++notes.question_marks;
      }
    }
  }
};

#if defined(__SSE2__)
// Sixteen bytes in a handful of instructions: a byte to look at is below
// 0x20 as a signed byte (a byte with its high bit set is negative) and no
// tab or line end.
struct Sse2_Chunk {
  __m128i bytes;
  __m128i to_check;
  __m128i line_ends;
};

inline Sse2_Chunk Look_At(const uint8_t* at) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i line_ends = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'));
  const __m128i line_parts = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t')), line_ends),
                                          _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')));
  return Sse2_Chunk{chunk, _mm_andnot_si128(line_parts, _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20))), line_ends};
}

// One bit a byte of 64 bytes, from the byte masks of their four chunks.
inline uint64_t Mask_Of_64(const __m128i& m0, const __m128i& m1, const __m128i& m2, const __m128i& m3) {
  auto mask = [](__m128i m) { return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
  return mask(m0) | mask(m1) << 16 | mask(m2) << 32 | mask(m3) << 48;
}

// Passes plain text from `i` sixteen bytes at a time, noting the line
// starts and question marks of what it passes; where it stopped. Four
// chunks are asked about at once: a large file is mostly plain text, and
// the question costs more than the answer.
template <bool kNotes>
size_t Pass_Plain_Chunks(const uint8_t* bytes, size_t size, size_t i, Text_Noter<kNotes>& noter) {
  noter.To(i);
  while (size - i >= 64) {
    const Sse2_Chunk c0 = Look_At(bytes + i), c1 = Look_At(bytes + i + 16), c2 = Look_At(bytes + i + 32),
                     c3 = Look_At(bytes + i + 48);
    const __m128i any = _mm_or_si128(_mm_or_si128(c0.to_check, c1.to_check), _mm_or_si128(c2.to_check, c3.to_check));
    if (_mm_movemask_epi8(any) != 0) break;
    if constexpr (kNotes) {
      if (noter.notes.line_starts) {
        for (uint64_t ends = Mask_Of_64(c0.line_ends, c1.line_ends, c2.line_ends, c3.line_ends); ends != 0;
             ends &= ends - 1) {
          noter.notes.line_starts->push_back(static_cast<uint32_t>(i + static_cast<size_t>(std::countr_zero(ends)) + 1));
        }
      }
      const __m128i question = _mm_set1_epi8('?');
      const __m128i q0 = _mm_cmpeq_epi8(c0.bytes, question), q1 = _mm_cmpeq_epi8(c1.bytes, question),
                    q2 = _mm_cmpeq_epi8(c2.bytes, question), q3 = _mm_cmpeq_epi8(c3.bytes, question);
      if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3))) != 0) {
        noter.notes.question_marks += static_cast<size_t>(std::popcount(Mask_Of_64(q0, q1, q2, q3)));
      }
      noter.marked = i + 64;
    }
    i += 64;
  }
  while (size - i >= 16) {
    if (_mm_movemask_epi8(Look_At(bytes + i).to_check) != 0) break;
    i += 16;
  }
  return i;
}
#endif

// Passes plain text from `i` 32 and then 8 bytes at a time; where it
// stopped.
inline size_t Pass_Plain_Words(const uint8_t* bytes, size_t size, size_t i) {
  while (size - i >= 32) {
    uint64_t w[4];
    std::memcpy(w, bytes + i, 32);
    if ((Bytes_To_Check(w[0]) | Bytes_To_Check(w[1]) | Bytes_To_Check(w[2]) | Bytes_To_Check(w[3])) != 0) break;
    i += 32;
  }
  while (size - i >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (Bytes_To_Check(word) != 0) break;
    i += 8;
  }
  return i;
}

// The character at `i`, looked at byte by byte: past it when XML allows
// it, else the fault.
std::optional<Xml_Text_Fault> Check_Character(const uint8_t* bytes, size_t size, size_t& i) {
  const uint8_t lead = bytes[i];
  if (lead < 0x80) {
    if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') {
      return Xml_Text_Fault{i, "character " + Hex_Code(lead) + " is not allowed in XML"};
    }
    ++i;
    return std::nullopt;
  }
  size_t length = 0;
  uint32_t code = 0;
  uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return Xml_Text_Fault{i, std::string("invalid UTF-8 byte sequence")};
  }
  if (size - i < length) return Xml_Text_Fault{i, std::string("truncated UTF-8 byte sequence")};
  for (size_t k = 1; k < length; ++k) {
    const uint8_t next = bytes[i + k];
    if ((next & 0xC0) != 0x80) return Xml_Text_Fault{i, std::string("invalid UTF-8 byte sequence")};
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return Xml_Text_Fault{i, std::string("invalid UTF-8 byte sequence")};
  }
  if (code == 0xFFFE || code == 0xFFFF) {
    return Xml_Text_Fault{i, "character " + Hex_Code(code) + " is not allowed in XML"};
  }
  i += length;
  return std::nullopt;
}

// Find_Xml_Text_Fault, noting with `kNotes` the start of every line (when
// `notes.line_starts` is given) and the question marks of the text up to
// the fault. Plain text is passed many bytes at a time; everything else is
// looked at byte by byte.
template <bool kNotes>
std::optional<Xml_Text_Fault> Text_Fault(std::string_view text, Text_Notes& notes) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  Text_Noter<kNotes> noter{bytes, notes};
  size_t i = 0;
  while (i < size) {
#if defined(__SSE2__)
    i = Pass_Plain_Chunks(bytes, size, i, noter);
#endif
    i = Pass_Plain_Words(bytes, size, i);
    noter.To(i);
    if (i >= size) break;
    if (auto fault = Check_Character(bytes, size, i)) return fault;
  }
  noter.To(size);
  return std::nullopt;
}

}  // namespace

std::optional<Xml_Text_Fault> Find_Xml_Text_Fault(std::string_view text) {
  Text_Notes none;
  return Text_Fault<false>(text, none);
}

namespace {

// The encoding named by a leading XML declaration, empty when none is named.
std::optional<std::pair<size_t, std::string>> Declared_Encoding(std::string_view text, size_t start) {
  const std::string_view rest = text.substr(start);
  if (rest.substr(0, 5) != "<?xml" || rest.size() < 6 || !std::isspace(static_cast<unsigned char>(rest[5]))) {
    return std::nullopt;
  }
  const size_t end = rest.find("?>");
  const std::string_view declaration = rest.substr(0, end);
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return std::nullopt;
  size_t p = key + 8;
  while (p < declaration.size() && (std::isspace(static_cast<unsigned char>(declaration[p])) || declaration[p] == '=')) {
    ++p;
  }
  if (p >= declaration.size() || (declaration[p] != '"' && declaration[p] != '\'')) return std::nullopt;
  const char quote = declaration[p];
  const size_t close = declaration.find(quote, p + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::make_pair(start + p + 1, std::string(declaration.substr(p + 1, close - p - 1)));
}

bool Is_Utf8_Name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name == "UTF-8" || name == "UTF8" || name == "US-ASCII" || name == "ASCII";
}

bool Is_Xml_Target(const char* name) {
  return std::strlen(name) == 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'x' &&
         std::tolower(static_cast<unsigned char>(name[1])) == 'm' &&
         std::tolower(static_cast<unsigned char>(name[2])) == 'l';
}

// Whether the text may hold a processing instruction: a "<?" other than
// that of an XML declaration at `start` (a "?" is rare in a document, and
// looked for quickly).
bool May_Hold_Processing_Instruction(std::string_view text, size_t start) {
  size_t from = 0;
  if (text.substr(start, 5) == "<?xml" && text.size() > start + 5 &&
      std::isspace(static_cast<unsigned char>(text[start + 5]))) {
    from = start + 2;
  }
  for (size_t at = text.find('?', from); at != std::string_view::npos; at = text.find('?', at + 1)) {
    if (at > 0 && text[at - 1] == '<') return true;
  }
  return false;
}

// The question marks of an XML declaration at `start` ("<?xml" and a
// blank, up to its "?>"); 0 without one.
size_t Declaration_Question_Marks(std::string_view text, size_t start) {
  if (text.substr(start, 5) != "<?xml" || text.size() <= start + 5 ||
      !std::isspace(static_cast<unsigned char>(text[start + 5]))) {
    return 0;
  }
  const size_t end = text.find("?>", start + 5);
  const std::string_view declaration = text.substr(start, end == std::string_view::npos ? end : end + 2 - start);
  return static_cast<size_t>(std::count(declaration.begin(), declaration.end(), '?'));
}

struct Tree_Fault {
  pugi::xml_node node;
  std::string reason;
};

// Walks the tree without recursion (a deep document cannot exhaust the
// stack): elements nested deeper than `limit`, processing instructions
// that pretend to be a declaration. Processing instructions the caller did
// not ask for are removed after it. The library's own walk asks each
// node's links inside the library: a large document has hundreds of
// thousands of nodes, and every question of ours is a call into it.
std::optional<Tree_Fault> Check_Tree(pugi::xml_document& document, size_t limit, bool keep_pi) {
  struct Walker : pugi::xml_tree_walker {
    size_t limit = 0;
    bool keep_pi = false;
    std::optional<Tree_Fault> fault;
    std::vector<pugi::xml_node> dropped;
    bool for_each(pugi::xml_node& node) override {
      const pugi::xml_node_type type = node.type();
      if (type == pugi::node_element) {
        // The document's children are at depth 0.
        if (static_cast<size_t>(depth()) + 1 > limit) {
          fault = Tree_Fault{node, "elements nested deeper than " + std::to_string(limit) + " levels"};
          return false;
        }
      } else if (type == pugi::node_pi) {
        if (Is_Xml_Target(node.name())) {
          fault = Tree_Fault{node, "an XML declaration is allowed only at the start of the document"};
          return false;
        }
        if (!keep_pi) dropped.push_back(node);
      }
      return true;
    }
  } walker;
  walker.limit = limit;
  walker.keep_pi = keep_pi;
  document.traverse(walker);
  if (walker.fault) return walker.fault;
  for (pugi::xml_node node : walker.dropped) node.parent().remove_child(node);
  return std::nullopt;
}

}  // namespace

std::string Xml_Position_Text(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      column = 1;
    } else if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF is one break
      ++line;
      column = 1;
    } else if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

namespace {

// The checks and the parse both loads share. `parse` fills the document;
// `at` words a fault found after it, at a byte offset of the text (an
// in-place parse has rewritten the bytes by then).
template <class Parse, class Position>
Xml_Load_Result Load_Checked(std::string_view text, unsigned parse_options, const Xml_Load_Limits& limits,
                             const Parse& parse, const Position& at, std::vector<uint32_t>* line_starts = nullptr) {
  if (text.size() > limits.max_bytes) {
    return Refused("document of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                   std::to_string(limits.max_bytes) + " bytes");
  }
  Text_Notes notes{line_starts};
  if (auto fault = Text_Fault<true>(text, notes)) return Refused(At(text, fault->offset, fault->reason));
  const size_t start = text.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  if (auto encoding = Declared_Encoding(text, start); encoding && !Is_Utf8_Name(encoding->second)) {
    return Refused(At(text, encoding->first, "encoding \"" + encoding->second + "\" is not supported, only UTF-8"));
  }
  const bool declaration_first = text.substr(start, 5) == "<?xml";
  // Without a depth limit the tree is walked only for processing
  // instructions, which need a "<?" in the text: looked for only when the
  // text has a "?" beside those of its declaration.
  const bool walk_tree = limits.max_depth != Xml_No_Depth_Limit ||
                         (notes.question_marks > Declaration_Question_Marks(text, start) &&
                          May_Hold_Processing_Instruction(text, start));

  auto document = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result parsed =
      parse(*document, parse_options | pugi::parse_doctype | pugi::parse_declaration | pugi::parse_pi);
  if (!parsed) return Refused(at(static_cast<size_t>(parsed.offset), parsed.description()));
  const pugi::xml_node first = document->first_child();
  for (pugi::xml_node node = first; node;) {
    const pugi::xml_node next = node.next_sibling();
    if (node.type() == pugi::node_doctype) {
      const size_t offset = text.find("<!DOCTYPE");
      return Refused(at(offset == std::string_view::npos ? 0 : offset, "a document type declaration is not accepted"));
    }
    if (node.type() == pugi::node_declaration) {
      // pugixml takes a declaration anywhere; every other reader only as
      // the very first thing.
      const ptrdiff_t offset = node.offset_debug();
      if (node != first || !declaration_first) {
        return Refused(at(offset > 1 ? static_cast<size_t>(offset) - 2 : 0,
                          "an XML declaration is allowed only at the start of the document"));
      }
      if (!(parse_options & pugi::parse_declaration)) document->remove_child(node);
    }
    node = next;
  }
  if (auto fault = walk_tree ? Check_Tree(*document, limits.max_depth, (parse_options & pugi::parse_pi) != 0)
                             : std::nullopt) {
    // pugixml gives the offset of the name; the message points at its '<'
    // (which an in-place parse may have turned into a NUL).
    ptrdiff_t offset = fault->node.offset_debug();
    while (offset > 0 && text[static_cast<size_t>(offset) - 1] != '<' && text[static_cast<size_t>(offset) - 1] != 0)
      --offset;
    if (offset > 0) --offset;
    return Refused(at(offset < 0 ? 0 : static_cast<size_t>(offset), fault->reason));
  }
  Xml_Load_Result result;
  result.document = std::move(document);
  return result;
}

}  // namespace

Xml_Load_Result Load_Xml_Text(std::string_view text, unsigned parse_options, const Xml_Load_Limits& limits) {
  return Load_Checked(
      text, parse_options, limits,
      [&](pugi::xml_document& document, unsigned options) {
        return document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
      },
      [&](size_t offset, std::string_view reason) { return At(text, offset, reason); });
}

Xml_Load_Result Load_Xml_In_Place(std::string& text, unsigned parse_options, const Xml_Load_Limits& limits) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    return Refused("document of " + std::to_string(text.size()) + " bytes is too large to read in place");
  }
  // The parse rewrites line ends (in attribute values, after names), so
  // the lines are counted before it, as the text is checked.
  std::vector<uint32_t> line_starts{0};
  const std::string_view bytes(text);
  return Load_Checked(
      bytes, parse_options, limits,
      [&](pugi::xml_document& document, unsigned options) {
        return document.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8);
      },
      [&](size_t offset, std::string_view reason) {
        offset = std::min(offset, bytes.size());
        const auto line = std::upper_bound(line_starts.begin(), line_starts.end(), offset) - 1;
        size_t column = 1;
        for (size_t i = *line; i < offset; ++i)
          if ((static_cast<uint8_t>(bytes[i]) & 0xC0) != 0x80) ++column;
        return "line " + std::to_string(line - line_starts.begin() + 1) + ", column " + std::to_string(column) + ": " +
               std::string(reason);
      },
      &line_starts);
}

Xml_Load_Result Load_Xml_Buffer(std::span<const uint8_t> bytes, unsigned parse_options,
                                const Xml_Load_Limits& limits) {
  return Load_Xml_Text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), parse_options,
                       limits);
}

Xml_File_Text Read_Xml_File(const std::filesystem::path& path, const Xml_Load_Limits& limits) {
  Xml_File_Text result;
  const std::string name = path.string();
  auto refused = [&](std::string error) {
    result.text.clear();
    result.error = std::move(error);
    return std::move(result);
  };
  // Opened without waiting, so that a FIFO in the file's place cannot block
  // us before the type check.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refused(name + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return refused(name + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return refused(name + ": not a regular file");
  if (static_cast<uint64_t>(status.st_size) > limits.max_bytes) {
    return refused(name + ": file of " + std::to_string(status.st_size) + " bytes exceeds the limit of " +
                   std::to_string(limits.max_bytes) + " bytes");
  }
  std::string& text = result.text;
  // One byte more than the file: the read that finds its end then needs
  // no growth, which would copy a large file once more.
  text.resize(static_cast<size_t>(status.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      // The file may have grown since the size was taken: read on to the
      // end, within the limit.
      if (text.size() >= limits.max_bytes + 1) break;
      text.resize(std::min(limits.max_bytes + 1, text.size() + 65536));
    }
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return refused(name + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  text.resize(filled);
  return result;
}

namespace {

// The load of a file's text as it was read, its refusals after the path.
Xml_Load_Result Load_File_Text(const std::filesystem::path& path, const Xml_File_Text& file, unsigned parse_options,
                               const Xml_Load_Limits& limits) {
  if (!file.error.empty()) return Refused(file.error);
  Xml_Load_Result result = Load_Xml_Text(file.text, parse_options, limits);
  if (!result) result.error = path.string() + ": " + result.error;
  return result;
}

}  // namespace

Xml_Load_Result Load_Xml_File(const std::filesystem::path& path, unsigned parse_options,
                              const Xml_Load_Limits& limits) {
  return Load_File_Text(path, Read_Xml_File(path, limits), parse_options, limits);
}

namespace {

bool Is_Utf16_Name(std::string_view name) {
  const std::string upper = Upper_Case(name);
  return upper == "UTF-16" || upper == "UTF-16LE" || upper == "UTF-16BE";
}

// The iconv name of a declared single-byte encoding we convert: the ISO
// 8859 parts and the Windows code pages of Europe; "" for any other.
std::string Single_Byte_Encoding(std::string_view declared) {
  const std::string upper = Upper_Case(declared);
  if (upper == "LATIN1") return "ISO-8859-1";
  for (std::string_view prefix : {"ISO-8859-", "ISO_8859-", "ISO8859-"}) {
    if (!upper.starts_with(prefix)) continue;
    const std::string_view part = std::string_view(upper).substr(prefix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    // There is no part 12.
    const bool whole = error == std::errc() && end == part.data() + part.size();
    if (!whole || number < 1 || number > 16 || number == 12) return {};
    return "ISO-8859-" + std::to_string(number);
  }
  for (std::string_view prefix : {"WINDOWS-", "CP"}) {
    if (!upper.starts_with(prefix)) continue;
    const std::string_view page = std::string_view(upper).substr(prefix.size());
    const bool european = page.size() == 4 && page.substr(0, 3) == "125" && page[3] >= '0' && page[3] <= '8';
    return european ? "CP" + std::string(page) : std::string();
  }
  return {};
}

// "line L, column C" of the byte at `offset` of `bytes` in `encoding`: the
// position in the text those bytes before it make.
std::string Position_In(std::string_view bytes, const std::string& encoding, size_t offset) {
  const std::string before = Encoding_To_Utf8(bytes.substr(0, offset), encoding).value_or("");
  return Xml_Position_Text(before, before.size());
}

Xml_File_Text Converted(std::string_view bytes, const std::string& encoding, std::string_view shown) {
  Xml_File_Text result;
  size_t fault = 0;
  std::optional<std::string> text = Encoding_To_Utf8(bytes, encoding, &fault);
  if (!text) {
    result.error = Position_In(bytes, encoding, fault) + ": bytes that are no text in the declared encoding \"" +
                   std::string(shown) + "\"";
    return result;
  }
  result.text = std::move(*text);
  return result;
}

// The declaration names what the text now is.
void Declare_Utf8(std::string& text, size_t value_at, size_t value_size) {
  text.replace(value_at, value_size, "UTF-8");
}

}  // namespace

Xml_File_Text Xml_Text_As_Utf8(std::string bytes) {
  Xml_File_Text result;
  const std::string_view view(bytes);
  const bool le_mark = view.starts_with("\xFF\xFE");
  const bool be_mark = view.starts_with("\xFE\xFF");
  // Without a mark, the document's first "<" (of its declaration or its
  // element) shows the byte order: a NUL never begins or follows it in
  // any other encoding we read.
  const bool le = le_mark || view.starts_with(std::string_view("<\0", 2));
  const bool be = be_mark || view.starts_with(std::string_view("\0<", 2));
  if (le || be) {
    const std::string encoding = le ? "UTF-16LE" : "UTF-16BE";
    result = Converted(view.substr(le_mark || be_mark ? 2 : 0), encoding, "UTF-16");
    if (!result.error.empty()) return result;
    if (auto declared = Declared_Encoding(result.text, 0)) {
      // A byte-order mark says what the text is, whatever the declaration
      // names (as XML readers take it); without one, the byte order alone
      // cannot outweigh a declaration of another encoding.
      if (!Is_Utf16_Name(declared->second) && !le_mark && !be_mark) {
        result.error = Xml_Position_Text(result.text, declared->first) + ": encoding \"" + declared->second +
                       "\" is declared in a text in UTF-16";
        result.text.clear();
        return result;
      }
      Declare_Utf8(result.text, declared->first, declared->second.size());
    }
    return result;
  }
  const size_t start = view.starts_with(kBom) ? kBom.size() : 0;
  const auto declared = Declared_Encoding(view, start);
  if (!declared || Is_Utf8_Name(declared->second)) {
    result.text = std::move(bytes);
    return result;
  }
  if (start > 0) {
    // The UTF-8 mark outweighs the declaration: the text is read as UTF-8
    // (whose check refuses bytes that are none) and says so.
    result.text = std::move(bytes);
    Declare_Utf8(result.text, declared->first, declared->second.size());
    return result;
  }
  const std::string encoding = Single_Byte_Encoding(declared->second);
  if (encoding.empty()) {
    result.error = Xml_Position_Text(view, declared->first) + ": encoding \"" + declared->second + "\" is " +
                   (Is_Utf16_Name(declared->second)
                        ? std::string("declared in a text that is not in it")
                        : "not supported: only UTF-8, UTF-16, ISO-8859-1 to -16 and windows-1250 to -1258");
    return result;
  }
  result = Converted(view, encoding, declared->second);
  // Found again in the text: a character before it may have grown.
  if (const auto converted = result.error.empty() ? Declared_Encoding(result.text, 0) : std::nullopt)
    Declare_Utf8(result.text, converted->first, converted->second.size());
  return result;
}

Xml_File_Text Read_Xml_File_As_Utf8(const std::filesystem::path& path, const Xml_Load_Limits& limits) {
  Xml_File_Text file = Read_Xml_File(path, limits);
  if (!file.error.empty()) return file;
  file = Xml_Text_As_Utf8(std::move(file.text));
  if (!file.error.empty()) file.error = path.string() + ": " + file.error;
  return file;
}

Xml_Load_Result Load_Xml_File_As_Utf8(const std::filesystem::path& path, unsigned parse_options,
                                      const Xml_Load_Limits& limits) {
  return Load_File_Text(path, Read_Xml_File_As_Utf8(path, limits), parse_options, limits);
}

}  // namespace platform
