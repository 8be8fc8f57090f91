/*
 * Reads an XML document in chunks and hands out, each as a small pugixml document, the elements
 * found at the wanted paths; the markup around them is checked and dropped. Root() and Next()
 * drive Step(), which looks at the bytes at pos_ and passes one piece of markup to the method for
 * its kind. Find() and Tag_End() look for its end, calling More() for bytes as needed, and Take()
 * moves past it. `buffer_` from pos_ on is the unread input, line_ and column_ are the place of
 * pos_, and open_ lists the elements entered. Once error_ is set, Step() reports a fault on every
 * call.
 */
#include "platform/xml_element_stream.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/xml_load.h"

namespace platform {

namespace {

constexpr size_t Chunk_Bytes = size_t{256} << 10;
constexpr size_t npos = std::string::npos;

bool Is_Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "x:row" gives "row", so that paths match whatever namespace prefix a document uses.
std::string_view Local_Of(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The characters of UTF-8 text: its bytes less the bytes that continue a
// character. Eight bytes at a time while they are all ASCII (most of a
// workbook's markup is).
size_t Characters(std::string_view text) {
  // A byte beyond ASCII has its top bit set, so a word with none of these bits holds no continuing
  // byte and is passed over at once. Otherwise its bytes are looked at singly: 10xxxxxx continues
  // a character.
  constexpr uint64_t High_Bits = 0x8080808080808080u;
  size_t continuing = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & High_Bits) == 0) continue;
    for (size_t k = i; k < i + 8; ++k)
      if ((static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) ++continuing;
  }
  for (; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++continuing;
  return text.size() - continuing;
}

// The line and column behind `text`, counted on from `line` and `column`.
void Move_Position(std::string_view text, size_t& line, size_t& column) {
  const char* const end = text.data() + text.size();
  const char* last_break = nullptr;
  for (const char* p = text.data(); p < end;) {
    const auto* found = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (found == nullptr) break;
    ++line;
    last_break = found;
    p = found + 1;
  }
  if (last_break != nullptr)
    column = 1 + Characters(std::string_view(last_break + 1, static_cast<size_t>(end - last_break - 1)));
  else
    column += Characters(text);
}

// A fault the checked load found in an element ("line l, column c:
// reason", counted from the element's '<') placed in the document, where
// the element begins at `line`, `column`.
std::string Placed(const std::string& fault, size_t line, size_t column) {
  size_t l = 0;
  size_t c = 0;
  int used = 0;
  if (std::sscanf(fault.c_str(), "line %zu, column %zu: %n", &l, &c, &used) == 2 && used > 0 && l >= 1 && c >= 1)
    return "line " + std::to_string(line + l - 1) + ", column " + std::to_string(l == 1 ? column + c - 1 : c) + ": " +
           fault.substr(static_cast<size_t>(used));
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + fault;
}

// The encoding an XML declaration names, with its offset in it.
std::optional<std::pair<size_t, std::string_view>> Declared_Encoding(std::string_view declaration) {
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return std::nullopt;
  // Steps over the eight letters of "encoding", then white space and '='. In <?xml version="1.0"
  // encoding="UTF-8"?> the result is offset 30, the 'U' behind the quote, where an error about the
  // encoding is placed.
  size_t p = key + 8;
  while (p < declaration.size() && (Is_Space(declaration[p]) || declaration[p] == '=')) ++p;
  if (p >= declaration.size() || (declaration[p] != '"' && declaration[p] != '\'')) return std::nullopt;
  const size_t close = declaration.find(declaration[p], p + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::make_pair(p + 1, declaration.substr(p + 1, close - p - 1));
}

bool Is_Utf8_Name(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // ASCII is accepted because each ASCII text is the same bytes in UTF-8.
  return upper == "UTF-8" || upper == "UTF8" || upper == "US-ASCII" || upper == "ASCII";
}

// A name as XML (and pugixml) takes it: a letter, '_', ':' or a
// character beyond ASCII first, then those, digits, '-' and '.'.
bool Is_Name(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool start = std::isalpha(c) || c == '_' || c == ':' || c >= 0x80;
    if (!start && (i == 0 || !(std::isdigit(c) || c == '-' || c == '.'))) return false;
  }
  return true;
}

struct TStartTag {
  std::string_view name;
  bool closes_itself = false;
};

// A start tag from its '<' to its '>': its name and whether it closes
// itself; nullopt with the reason in `why` when it is no tag.
std::optional<TStartTag> Parse_Start_Tag(std::string_view tag, std::string& why) {
  // `tag` must run from '<' to '>' inclusive. The name returned is a view into it and lives no
  // longer than those bytes do.
  const size_t last = tag.size() - 1;  // the '>'
  size_t i = 1;
  while (i < last && !Is_Space(tag[i]) && tag[i] != '/') ++i;
  TStartTag out{tag.substr(1, i - 1)};
  if (!Is_Name(out.name)) {
    why = "a '<' that begins no tag";
    return std::nullopt;
  }
  const std::string of = " in the tag <" + std::string(out.name) + ">";
  for (;;) {
    const size_t before = i;
    while (i < last && Is_Space(tag[i])) ++i;
    if (i == last) return out;
    if (tag[i] == '/') {
      if (i + 1 == last) {
        out.closes_itself = true;
        return out;
      }
      why = "a '/'" + of;
      return std::nullopt;
    }
    // Right behind the tag's name this cannot happen, as the name ends at white space, '/' or the
    // '>'. It catches attributes that touch, as in a="1"b="2".
    if (i == before) {
      why = "no white space before an attribute" + of;
      return std::nullopt;
    }
    const size_t name_start = i;
    while (i < last && tag[i] != '=' && !Is_Space(tag[i]) && tag[i] != '/') ++i;
    const bool named = Is_Name(tag.substr(name_start, i - name_start));
    while (i < last && Is_Space(tag[i])) ++i;
    if (!named || i == last || tag[i] != '=') {
      why = "an attribute without a name or a value" + of;
      return std::nullopt;
    }
    ++i;
    while (i < last && Is_Space(tag[i])) ++i;
    // A value ends at the quote it began with, so the other kind may stand inside it. A closing
    // quote has to come before the final '>'.
    const size_t close = i < last && (tag[i] == '"' || tag[i] == '\'') ? tag.find(tag[i], i + 1) : npos;
    if (close == npos || close >= last) {
      why = "an attribute value that is not quoted" + of;
      return std::nullopt;
    }
    if (tag.substr(i + 1, close - i - 1).find('<') != std::string_view::npos) {
      why = "a '<' in an attribute value" + of;
      return std::nullopt;
    }
    i = close + 1;
  }
}

}  // namespace

TXmlElementStream::TXmlElementStream(TSource source, std::vector<std::vector<std::string>> paths,
                                     unsigned parse_options, const TXmlStreamLimits& limits)
    : source_(std::move(source)), paths_(std::move(paths)), parse_options_(parse_options), limits_(limits) {}

bool TXmlElementStream::Root(std::string& local_name) {
  size_t path = 0;
  std::unique_ptr<pugi::xml_document> element;
  // Stops as soon as the root's start tag has named it, leaving what lies below for Next(). A
  // later call finds root_ set and reads nothing.
  while (root_.empty()) {
    const TStep step = Step(path, element);
    if (step == TStep::Fault || step == TStep::End) return false;
  }
  local_name = root_;
  return true;
}

bool TXmlElementStream::Next(size_t& path, std::unique_ptr<pugi::xml_document>& element) {
  for (;;) {
    const TStep step = Step(path, element);
    if (step == TStep::Element) return true;
    // The end of the document and a fault both give false; error_ is empty only for the former.
    if (step != TStep::Markup) return false;
  }
}

bool TXmlElementStream::More() {
  if (source_done_ || !error_.empty()) return false;
  // Dropping the bytes already taken moves the rest to the front, so a call can invalidate every
  // pointer and view into `buffer_`. Offsets counted from pos_ stay right, which is why the
  // methods here pass offsets around and make their views anew after reading.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  // The source writes into an area of its own, made once and never
  // cleared: a source that hands over a few bytes at a time pays for those
  // bytes, not for a chunk's worth of zeros on every call.
  if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(Chunk_Bytes);
  std::string why;
  const long long got = source_(chunk_.get(), Chunk_Bytes, why);
  if (got < 0) {
    error_ = why.empty() ? std::string("the document cannot be read") : why;
    return false;
  }
  if (static_cast<unsigned long long>(got) > Chunk_Bytes) {
    error_ = "the document's source handed over more than it was asked for";
    return false;
  }
  // Zero bytes mean the end of the document, and the source is not called again.
  if (got == 0) {
    source_done_ = true;
    return false;
  }
  buffer_.append(chunk_.get(), static_cast<size_t>(got));
  return true;
}

TXmlElementStream::TStep TXmlElementStream::Fail(const std::string& reason) {
  error_ = "line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " + reason;
  return TStep::Fault;
}

// `taken` must begin at pos_, since `offset` is counted on from line_ and column_. Those stay as
// they are.
TXmlElementStream::TStep TXmlElementStream::Fail_In(std::string_view taken, size_t offset, const std::string& reason) {
  size_t line = line_;
  size_t column = column_;
  Move_Position(taken.substr(0, offset), line, column);
  error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
  return TStep::Fault;
}

// The one way past checked input: position, pos_ and the mark that something was read move
// together. The byte order mark is skipped without it, so it neither shifts the first column nor
// rules out an XML declaration.
bool TXmlElementStream::Take(size_t size, bool check) {
  const std::string_view taken(buffer_.data() + pos_, size);
  if (check)
    if (const auto fault = Find_Xml_Text_Fault(taken)) {
      Fail_In(taken, fault->offset, fault->reason);
      return false;
    }
  Move_Position(taken, line_, column_);
  pos_ += size;
  anything_ = true;
  return true;
}

// Both `from` and the result are offsets from pos_. The limit is measured from pos_ to the end of
// what was found, and the unread buffer is held to it too, so a missing terminator cannot draw the
// whole document into memory.
size_t TXmlElementStream::Find(std::string_view what, size_t from, const std::string& what_for) {
  for (;;) {
    const size_t have = buffer_.size() - pos_;
    if (from + what.size() <= have) {
      const void* hit = memmem(buffer_.data() + pos_ + from, have - from, what.data(), what.size());
      if (hit != nullptr) {
        const auto at = static_cast<size_t>(static_cast<const char*>(hit) - (buffer_.data() + pos_));
        if (at + what.size() <= limits_.max_element_bytes) return at;
        Fail(what_for + " of more than " + std::to_string(limits_.max_element_bytes) + " bytes");
        return npos;
      }
      // The terminator may be cut by the end of the chunk, so its possible beginning is searched
      // again. Looking for "-->" in 100 bytes, the next search starts at 98.
      from = have - what.size() + 1;
    }
    if (have > limits_.max_element_bytes) {
      Fail(what_for + " of more than " + std::to_string(limits_.max_element_bytes) + " bytes");
      return npos;
    }
    if (!More()) {
      if (error_.empty()) Fail("the document ends inside " + what_for);
      return npos;
    }
  }
}

// Gives the offset just behind the '>' of the tag at `at`. A '>' inside quotes does not end a tag:
// <a b="1>2"> gives 11. `i` and `quote` outlast a call of More(), so a tag cut anywhere, even
// inside a value, is carried on without rescanning.
size_t TXmlElementStream::Tag_End(size_t at, const std::string& what_for) {
  char quote = 0;
  size_t i = at + 1;
  for (;;) {
    const size_t have = buffer_.size() - pos_;
    const char* p = buffer_.data() + pos_;
    while (i < have) {
      if (quote != 0) {
        const auto* close = static_cast<const char*>(std::memchr(p + i, quote, have - i));
        if (close == nullptr) {
          i = have;
          break;
        }
        i = static_cast<size_t>(close - p) + 1;
        quote = 0;
        continue;
      }
      const char c = p[i++];
      if (c == '"' || c == '\'') quote = c;
      else if (c == '>' && i - at > limits_.max_element_bytes) break;
      else if (c == '>') return i;
      else if (c == '<') {
        // Only a '<' outside quotes gets here; Parse_Start_Tag() refuses one inside a value.
        Fail_In(std::string_view(p, have), i - 1, "a '<' inside " + what_for);
        return npos;
      }
    }
    if (i - at > limits_.max_element_bytes) {
      Fail(what_for + " of more than " + std::to_string(limits_.max_element_bytes) + " bytes");
      return npos;
    }
    if (!More()) {
      if (error_.empty()) Fail("the document ends inside " + what_for);
      return npos;
    }
  }
}

size_t TXmlElementStream::Element_End(const std::string& name, size_t tag_size) {
  const std::string what = "the element <" + name + ">";
  const std::string close = "</" + name;
  // The first end tag of the name: where the element ends unless a
  // comment, CDATA section or processing instruction hides one, or an
  // element of the same name nests in it; then the tags are walked.
  size_t at = tag_size;
  size_t end = npos;
  // "</row" also begins "</rows>", so a hit counts only if white space or nothing stands between
  // the name and '>'. Otherwise the search goes on one byte further.
  while (end == npos) {
    at = Find(close, at, what);
    if (at == npos) return npos;
    size_t k = at + close.size();
    for (;;) {
      if (pos_ + k >= buffer_.size() && !More()) {
        if (error_.empty()) Fail("the document ends inside " + what);
        return npos;
      }
      if (!Is_Space(buffer_[pos_ + k])) break;
      ++k;
    }
    if (buffer_[pos_ + k] == '>') end = k + 1;
    else ++at;
  }
  if (end > limits_.max_element_bytes) {
    Fail(what + " of more than " + std::to_string(limits_.max_element_bytes) + " bytes");
    return npos;
  }
  // Made only now, after the last reading of this method, because More() would have moved the
  // bytes under it.
  const std::string_view inner(buffer_.data() + pos_ + tag_size, at - tag_size);
  const auto holds = [&](std::string_view what_text, size_t from) {
    return from <= inner.size() &&
           memmem(inner.data() + from, inner.size() - from, what_text.data(), what_text.size()) != nullptr;
  };
  bool plain = !holds("<!", 0) && !holds("<?", 0);
  const std::string open = "<" + name;
  for (size_t from = 0; plain;) {
    const void* hit = from <= inner.size() ? memmem(inner.data() + from, inner.size() - from, open.data(), open.size())
                                           : nullptr;
    if (hit == nullptr) break;
    const size_t after = static_cast<size_t>(static_cast<const char*>(hit) - inner.data()) + open.size();
    // "<row" inside "<rowBreaks" is another name and does no harm; followed by white space, '/' or
    // '>' it is a nested element, and the first end tag may then belong to that one.
    if (after >= inner.size() || Is_Space(inner[after]) || inner[after] == '/' || inner[after] == '>') plain = false;
    from = after;
  }
  return plain ? end : Element_End_By_Tags(tag_size, what);
}

// Counts tags without comparing names; a mismatched pair is left to the checked load. Starting at
// 1 for the element itself, the content <r/><r></r> followed by </r> takes the depth to 1, 2, 1
// and 0, where the element ends. Comments, CDATA sections and processing instructions are jumped
// whole, so tags written in them do not count.
size_t TXmlElementStream::Element_End_By_Tags(size_t tag_size, const std::string& what) {
  size_t depth = 1;
  size_t i = tag_size;
  for (;;) {
    const size_t at = Find("<", i, what);
    if (at == npos) return npos;
    // Nine bytes are the length of "<![CDATA[", the longest opening told apart below. Fewer are
    // accepted at the end of the document.
    while (buffer_.size() - pos_ - at < 9 && More()) {
    }
    if (!error_.empty()) return npos;
    const std::string_view markup(buffer_.data() + pos_ + at, buffer_.size() - pos_ - at);
    size_t end = npos;
    if (markup.starts_with("<!--")) end = Find("-->", at + 4, what) + 3;
    else if (markup.starts_with("<![CDATA[")) end = Find("]]>", at + 9, what) + 3;
    else if (markup.starts_with("<?")) end = Find("?>", at + 2, what) + 2;
    else if (markup.starts_with("<!")) end = at + 1;  // the checked load names it
    else if (markup.starts_with("</")) {
      end = Find(">", at, what) + 1;
      // A failed Find() returns npos, and npos + 1 wraps to 0, so a search that failed is not
      // counted as an end tag.
      if (end != 0 && --depth == 0) {
        i = end;
        break;
      }
    } else {
      end = Tag_End(at, what);
      if (end != npos && buffer_[pos_ + end - 2] != '/') ++depth;
    }
    // Must come before `end` is used: for the other terminators a failed search has wrapped round
    // to a small offset that looks valid.
    if (!error_.empty()) return npos;
    i = end;
  }
  if (i > limits_.max_element_bytes) {
    Fail(what + " of more than " + std::to_string(limits_.max_element_bytes) + " bytes");
    return npos;
  }
  return i;
}

TXmlElementStream::TStep TXmlElementStream::Step(size_t& path, std::unique_ptr<pugi::xml_document>& element) {
  if (!error_.empty()) return TStep::Fault;
  if (!started_) {
    started_ = true;
    while (buffer_.size() - pos_ < 3 && More()) {
    }
    if (!error_.empty()) return TStep::Fault;
    if (std::string_view(buffer_).substr(pos_, 3) == "\xEF\xBB\xBF") pos_ += 3;
  }
  if (pos_ == buffer_.size() && !More()) return error_.empty() ? Finish() : TStep::Fault;
  if (buffer_[pos_] != '<') return Text();
  // "<!DOCTYPE" and "<![CDATA[" both need nine bytes to be recognised. The general "<!" is tested
  // after the longer forms, or it would catch them all.
  while (buffer_.size() - pos_ < 9 && More()) {
  }
  if (!error_.empty()) return TStep::Fault;
  const std::string_view at = std::string_view(buffer_).substr(pos_);
  if (at.starts_with("<!--")) return Skip_Markup(4, "-->", "a comment");
  if (at.starts_with("<![CDATA[")) {
    if (open_.empty()) return Fail("a CDATA section outside the document element");
    return Skip_Markup(9, "]]>", "a CDATA section");
  }
  if (at.starts_with("<!DOCTYPE")) return Fail("a document type declaration is not accepted");
  if (at.starts_with("<!")) return Fail("a '<!' that begins no comment or CDATA section");
  if (at.starts_with("<?")) return Processing_Instruction();
  if (at.starts_with("</")) return End_Tag();
  return Start_Tag(path, element);
}

TXmlElementStream::TStep TXmlElementStream::Text() {
  const char* begin = buffer_.data() + pos_;
  const size_t have = buffer_.size() - pos_;
  const void* lt = std::memchr(begin, '<', have);
  size_t size = lt != nullptr ? static_cast<size_t>(static_cast<const char*>(lt) - begin) : have;
  if (lt == nullptr && !source_done_) {
    // A long text is taken as far as the buffer goes, short of a
    // character the chunk may have cut.
    size_t cut = 0;
    while (cut < 3 && cut < size && (static_cast<unsigned char>(begin[size - 1 - cut]) & 0xC0) == 0x80) ++cut;
    // Three continuing bytes at most are stepped back over, then the byte that leads them. If the
    // chunk ends after the C3 of "é" (C3 A9), that byte waits for the next chunk; checked alone it
    // would be taken for broken UTF-8. A complete last character may wait as well, which costs
    // nothing.
    if (cut < size && static_cast<unsigned char>(begin[size - 1 - cut]) >= 0xC0) ++cut;
    size -= cut;
  }
  if (open_.empty())
    for (size_t i = 0; i < size; ++i)
      if (!Is_Space(begin[i])) return Fail_In(std::string_view(begin, size), i, "text outside the document element");
  if (size > 0 && !Take(size, true)) return TStep::Fault;
  // Reads on even when everything was held back and nothing taken; without it the next step would
  // meet the same bytes again and never advance. Running out of input is no fault here, as Step()
  // deals with the end.
  if (lt == nullptr && !More() && !error_.empty()) return TStep::Fault;
  return TStep::Markup;
}

TXmlElementStream::TStep TXmlElementStream::Skip_Markup(size_t open_size, const char* close, const char* what) {
  // The search starts behind the opening, so "<!-->" does not close itself with its own dashes.
  const size_t at = Find(close, open_size, what);
  if (at == npos || !Take(at + std::strlen(close), true)) return TStep::Fault;
  return TStep::Markup;
}

TXmlElementStream::TStep TXmlElementStream::Processing_Instruction() {
  const size_t end = Find("?>", 2, "a processing instruction");
  if (end == npos) return TStep::Fault;
  const std::string_view instruction(buffer_.data() + pos_, end + 2);
  size_t target_end = 2;
  while (target_end < end && !Is_Space(instruction[target_end])) ++target_end;
  const std::string_view target = instruction.substr(2, target_end - 2);
  if (!Is_Name(target)) return Fail("a processing instruction without a name");
  if (target.size() == 3 && std::tolower(static_cast<unsigned char>(target[0])) == 'x' &&
      std::tolower(static_cast<unsigned char>(target[1])) == 'm' &&
      std::tolower(static_cast<unsigned char>(target[2])) == 'l') {
    // Any mix of case is recognised as this name, but only lower-case "xml" is accepted, and only
    // while nothing has been taken yet.
    if (anything_ || target != "xml") return Fail("an XML declaration is allowed only at the start of the document");
    // Its pseudo-attributes are read as a tag's attributes are.
    std::string why;
    // Offset 5 is just behind "<?xml", and `end` is the '?', so <?xml version="1.0"?> is parsed as
    // <xml version="1.0">.
    const std::string as_tag = "<xml" + std::string(instruction.substr(5, end - 5)) + ">";
    if (const auto tag = Parse_Start_Tag(as_tag, why); !tag || tag->closes_itself)
      return Fail("the XML declaration is malformed");
    if (const auto encoding = Declared_Encoding(instruction); encoding && !Is_Utf8_Name(encoding->second))
      return Fail_In(instruction, encoding->first,
                     "encoding \"" + std::string(encoding->second) + "\" is not supported, only UTF-8");
  }
  if (!Take(instruction.size(), true)) return TStep::Fault;
  return TStep::Markup;
}

TXmlElementStream::TStep TXmlElementStream::End_Tag() {
  const size_t size = Tag_End(0, "an end tag");
  if (size == npos) return TStep::Fault;
  // Leaves out "</" and '>', three bytes in all, then the white space XML allows before the '>'.
  std::string_view name(buffer_.data() + pos_ + 2, size - 3);
  while (!name.empty() && Is_Space(name.back())) name.remove_suffix(1);
  if (open_.empty()) return Fail("the end tag </" + std::string(name) + "> closes no element");
  // open_ keeps names with their prefixes, so </a:row> does not close <b:row>, though both would
  // match a path's "row".
  if (name != open_.back())
    return Fail("the end tag </" + std::string(name) + "> where </" + open_.back() + "> is due");
  if (!Take(size, true)) return TStep::Fault;
  open_.pop_back();
  if (open_.empty()) root_closed_ = true;
  return TStep::Markup;
}

TXmlElementStream::TStep TXmlElementStream::Start_Tag(size_t& path, std::unique_ptr<pugi::xml_document>& element) {
  const size_t size = Tag_End(0, "a start tag");
  if (size == npos) return TStep::Fault;
  std::string why;
  const auto tag = Parse_Start_Tag(std::string_view(buffer_.data() + pos_, size), why);
  if (!tag) return Fail(why);
  if (open_.empty() && root_closed_) return Fail("a second document element");
  if (open_.size() + 1 > limits_.max_depth)
    return Fail("elements nested deeper than " + std::to_string(limits_.max_depth) + " levels");
  // Copied because `tag` points into `buffer_`, which Element_End() may move while it reads on.
  const std::string name(tag->name);
  const bool closes_itself = tag->closes_itself;
  for (size_t p = 0; p < paths_.size(); ++p) {
    const std::vector<std::string>& wanted = paths_[p];
    // A path lists local names from the root down and matches at its exact depth only: with two
    // elements open, it must have three names. The first match in paths_ wins.
    if (wanted.size() != open_.size() + 1 || Local_Of(name) != wanted.back()) continue;
    bool same = true;
    for (size_t k = 0; same && k < open_.size(); ++k) same = Local_Of(open_[k]) == wanted[k];
    if (!same) continue;
    const size_t element_size = closes_itself ? size : Element_End(name, size);
    if (element_size == npos) return TStep::Fault;
    Xml_Load_Limits element_limits;
    element_limits.max_bytes = limits_.max_element_bytes;
    // The loader counts depth from this element, so it gets what the open ones leave: with a limit
    // of 10 and 3 open, 7 levels. The check above makes sure that is at least 1.
    element_limits.max_depth = limits_.max_depth - open_.size();
    auto loaded =
        Load_Xml_Text(std::string_view(buffer_.data() + pos_, element_size), parse_options_, element_limits);
    if (!loaded) {
      // Needs line_ and column_ still at the element's '<', so the load comes before Take().
      error_ = Placed(loaded.error, line_, column_);
      return TStep::Fault;
    }
    // The loader has been over these bytes already, so only the position moves. The end tag goes
    // with them, which is why the element never enters open_.
    Take(element_size, false);
    element = std::move(loaded.document);
    path = p;
    return TStep::Element;
  }
  if (!Take(size, true)) return TStep::Fault;
  if (open_.empty()) {
    root_ = std::string(Local_Of(name));
    root_closed_ = closes_itself;
  }
  // An element that closes itself has no end tag to come and must not be waited for.
  if (!closes_itself) open_.push_back(name);
  return TStep::Markup;
}

TXmlElementStream::TStep TXmlElementStream::Finish() {
  // Reached only when the source is exhausted and all its bytes are taken, so an element still
  // open can no longer be closed.
  if (!open_.empty()) return Fail("the document ends inside <" + open_.back() + ">");
  if (root_.empty()) return Fail("the document has no element");
  return TStep::End;
}

}  // namespace platform
