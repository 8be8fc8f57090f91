/*
 * Text helpers for editing configuration files as lists of lines. One group splits, trims,
 * compares and joins text; another replaces marked blocks, gathers shell commands spread over
 * several lines and handles "name=value" lines. The command parsers turn their words into such
 * "name=value" lines, so ValueOfName can look up an argument by the word before it. Comparisons
 * without case work byte by byte. The functions share no state, and those with an output list
 * clear it before they fill it.
 */
#include "setup/linux_config/text_blocks.h"

#include <algorithm>
#include <cctype>

#include "setup/model/setup_utils.h"

namespace setup {

namespace {

// std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
// 0x7F.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Delphi's Trim: every character up to the blank counts as white space.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// The views point into the given text, which must outlive them. CR, LF and CR LF each end one
// line. A break at the very end adds no empty line: "a\r\n" gives one line, and an empty text
// gives none.
std::vector<std::string_view> SplitLineViews(std::string_view text) {
  // The next CR and the next LF are each found by a (vectorised) search; a
  // line ends at whichever comes first.
  std::vector<std::string_view> lines;
  size_t cr = text.find('\r');
  size_t lf = text.find('\n');
  size_t start = 0;
  while (start < text.size()) {
    // A search is repeated only once its last hit lies behind start. npos is the largest value and
    // so never repeats, which keeps a text with only one kind of break from being searched to its
    // end for each line.
    if (cr < start) cr = text.find('\r', start);
    if (lf < start) lf = text.find('\n', start);
    const size_t end = std::min(cr, lf);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // The LF after a CR belongs to the same break; without this step each CR LF would produce an
    // extra empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

TLines SplitLines(std::string_view text) {
  const std::vector<std::string_view> views = SplitLineViews(text);
  return TLines(views.begin(), views.end());
}

std::string JoinLinesCrLf(const TLines& lines) { return JoinLines(lines); }

std::string TrimText(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && IsTrimmed(text[b])) ++b;
  while (e > b && IsTrimmed(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextNoCase(text.substr(0, prefix.size()), prefix);
}

// An empty needle is found at 0. The loop adds to i instead of subtracting sizes, so the unsigned
// arithmetic cannot wrap.
size_t FindNoCase(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (SameTextNoCase(text.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text would be found at the same position forever.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the hit in the source text, so inserted text is not searched
    // again: "tun0" can become "tun01" without looping.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string FilterChars(std::string_view text, std::string_view set) {
  std::string out;
  for (char c : text)
    if (set.find(c) != std::string_view::npos) out += c;
  return out;
}

std::string CollapseBlanks(std::string_view text) {
  const std::string trimmed = TrimText(text);
  std::string out;
  for (char c : trimmed) {
    // Only blanks are merged; a tab inside the text stays and separates two runs of blanks.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

void CollapseBlanksInLines(TLines& lines) {
  for (std::string& line : lines) line = CollapseBlanks(line);
}

// Quotes protect blanks and stay in the item, so a "b c" gives a and "b c" with its quotes. An
// unclosed quote runs to the end of the text, and tabs do not separate. The text must not point
// into the output list, which is cleared first.
void SplitQuoted(std::string_view text, TLines& out) {
  out.clear();
  std::string item;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      item += c;
    } else if (c == ' ' && !quoted) {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(item);
}

TLines SplitQuotedUnquoted(std::string_view text) {
  TLines items;
  SplitQuoted(text, items);
  TLines out;
  for (const std::string& item : items) {
    std::string plain;
    for (char c : item)
      if (c != '"') plain += c;
    // An item made of quotes alone disappears, so the items after it move up one position.
    if (!plain.empty()) out.push_back(plain);
  }
  return out;
}

namespace {

int FindLineNoCase(const TLines& lines, std::string_view line) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (SameTextNoCase(lines[i], line)) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Replaces from the first begin marker to the first end marker, both included, so the block must
// bring its own markers if it is to be found again. The list must not be passed as its own block.
bool ReplaceBlock(TLines& lines, const TLines& block, std::string_view begin, std::string_view end) {
  const int b = FindLineNoCase(lines, begin);
  const int e = FindLineNoCase(lines, end);
  // This covers a missing marker, which is -1, as well as an end marker at or before the begin
  // marker. The lines are then unchanged.
  if (b < 0 || e <= b) return false;
  lines.erase(lines.begin() + b, lines.begin() + e + 1);
  lines.insert(lines.begin() + b, block.begin(), block.end());
  return true;
}

bool ReplaceNamedBlock(TLines& lines, const TLines& block, std::string_view name) {
  const std::string n(name);
  return ReplaceBlock(lines, block, "# " + n + " BEGIN", "# " + n + " END");
}

// An empty block simply deletes the marker line. Only the first match is replaced.
bool ReplaceLineByLines(TLines& lines, const TLines& block, std::string_view marker) {
  const int at = FindLineNoCase(lines, marker);
  if (at < 0) return false;
  lines.erase(lines.begin() + at);
  lines.insert(lines.begin() + at, block.begin(), block.end());
  return true;
}

void CollectCommands(std::string_view word, const TLines& lines, TLines& out, std::vector<int>* first_lines) {
  out.clear();
  if (first_lines != nullptr) first_lines->clear();
  std::string command;
  bool open = false;  // the command so far ended with a backslash
  for (size_t at = 0; at < lines.size(); ++at) {
    std::string line = TrimText(lines[at]);
    if (!open) {
      // Only the first line of a command is tested; continuation lines are taken whatever they
      // start with.
      if (line.compare(0, word.size(), word) != 0) continue;
      command.clear();
      if (first_lines != nullptr) first_lines->push_back(static_cast<int>(at) + 1);
    } else {
      command += ' ';
    }
    open = !line.empty() && line.back() == '\\';
    if (open) line = TrimText(std::string_view(line).substr(0, line.size() - 1));
    command += line;
    if (!open) out.push_back(command);
  }
  // A command whose last line still ends with a backslash is kept too, otherwise first_lines would
  // have one entry more than the output.
  if (open) out.push_back(command);
}

void CollectBrctlCommands(const TLines& lines, TLines& out) { CollectCommands("brctl", lines, out); }

void CollectIpCommands(const TLines& lines, TLines& out, std::vector<int>* first_lines) {
  CollectCommands("ip", lines, out, first_lines);
}

std::string ShellWord(std::string_view text) {
  // An empty text is not plain, because it has to become '' to remain a word of its own.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_./:,=@%+-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting opened again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void ParseIpCommand(std::string_view line, TLines& out) {
  out.clear();
  if (line.substr(0, 3) == "ip ") line.remove_prefix(3);
  TLines words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  for (size_t w = 0; w + 1 < words.size(); ++w) out.push_back(words[w] + "=" + words[w + 1]);
}

void ParseKeyValueLines(std::string_view text, TLines& out, std::string_view separator) {
  out.clear();
  const std::string trimmed = TrimText(text);
  TLines items;
  // An empty separator leaves one item and therefore no pairs; in the loop below it would never
  // advance.
  if (separator.empty()) {
    items.push_back(trimmed);
  } else {
    size_t pos = 0;
    while (true) {
      const size_t hit = trimmed.find(separator, pos);
      // In the last round hit is npos, and substr cuts the oversized length to what is left.
      const std::string item = TrimText(std::string_view(trimmed).substr(pos, hit - pos));
      if (!item.empty()) items.push_back(item);
      if (hit == std::string::npos) break;
      pos = hit + separator.size();
    }
  }
  // The pairs overlap as in ParseIpCommand: "a:b:c" split at ":" gives a=b and b=c. Empty items
  // are already gone, so a missing value pairs its key with the next item.
  for (size_t k = 0; k + 1 < items.size(); ++k) out.push_back(items[k] + "=" + items[k + 1]);
}

std::string NameOfLine(std::string_view line) {
  const size_t eq = line.find('=');
  return std::string(eq == std::string_view::npos ? line : line.substr(0, eq));
}

int IndexOfName(const TLines& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    // A line without "=" has no name here, even when its whole text equals the one sought.
    if (eq == std::string::npos) continue;
    if (SameTextNoCase(std::string_view(lines[i]).substr(0, eq), name)) return static_cast<int>(i);
  }
  return -1;
}

// The value starts after the first "=" and may hold more of them: "A=b=c" gives "b=c". A missing
// name and an empty value both return an empty text.
std::string ValueOfName(const TLines& lines, std::string_view name) {
  const int at = IndexOfName(lines, name);
  if (at < 0) return {};
  const std::string& line = lines[static_cast<size_t>(at)];
  return line.substr(line.find('=') + 1);
}

// An empty value deletes all lines with the name. Any other value replaces the first such line in
// its place, the one ValueOfName reads, or is appended when there is none.
void SetNameValue(TLines& lines, std::string_view name, std::string_view value) {
  if (value.empty()) {
    std::erase_if(lines, [name](const std::string& line) {
      const size_t eq = line.find('=');
      return eq != std::string::npos && SameTextNoCase(std::string_view(line).substr(0, eq), name);
    });
    return;
  }
  const int at = IndexOfName(lines, name);
  std::string line = std::string(name) + "=" + std::string(value);
  if (at >= 0)
    lines[static_cast<size_t>(at)] = std::move(line);
  else
    lines.push_back(std::move(line));
}

}  // namespace setup
