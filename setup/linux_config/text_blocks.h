#pragma once
// Line operations on the device's configuration texts, shared by every
// generator and reader of the Linux configuration: line splitting, block
// replacement between markers, command collection from shell scripts and
// the one Name=value rule that all name and value lists follow.

#include <string>
#include <string_view>
#include <vector>

namespace setup {

using TLines = std::vector<std::string>;

// The text cut at CR, LF or CR LF; a break at the very end starts no
// further line, and the empty text gives no lines.
TLines SplitLines(std::string_view text);
// The same lines as views into `text` (a large file's reader keeps the
// text once instead of one string per line).
std::vector<std::string_view> SplitLineViews(std::string_view text);
// Every line followed by CR LF (the model's JoinLines).
std::string JoinLinesCrLf(const TLines& lines);

std::string TrimText(std::string_view text);
std::string LowerText(std::string_view text);
bool SameTextNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Position of `needle` in `text` without regard to letter case, npos when
// absent.
size_t FindNoCase(std::string_view text, std::string_view needle);
// Every occurrence of `from` (letter case significant) replaced by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The characters of the text that belong to the set, in order.
std::string FilterChars(std::string_view text, std::string_view set);
// Trimmed, every run of blanks reduced to one blank.
std::string CollapseBlanks(std::string_view text);
void CollapseBlanksInLines(TLines& lines);
// Split at blanks outside double quotes; the quotes stay in the items and
// empty items are dropped.
void SplitQuoted(std::string_view text, TLines& out);
// The same with the double quotes removed from the items.
TLines SplitQuotedUnquoted(std::string_view text);

// Replaces the lines from the first line equal to `begin` to the first
// line equal to `end` (whole lines, letter case ignored), both included,
// by `block`. False and nothing changed when a marker is missing or the
// end does not follow the begin.
bool ReplaceBlock(TLines& lines, const TLines& block, std::string_view begin, std::string_view end);
// ReplaceBlock with "# <name> BEGIN" and "# <name> END".
bool ReplaceNamedBlock(TLines& lines, const TLines& block, std::string_view name);
// Replaces the first line equal to `marker` (letter case ignored) by the
// block; false when there is no such line.
bool ReplaceLineByLines(TLines& lines, const TLines& block, std::string_view marker);

// The commands of a shell script that begin with `word` (letter case
// significant), continuation lines ending in a backslash joined with one
// blank. `first_lines`, when given, gets the 1-based line each command
// starts on, for messages that name it.
void CollectCommands(std::string_view word, const TLines& lines, TLines& out, std::vector<int>* first_lines = nullptr);
void CollectBrctlCommands(const TLines& lines, TLines& out);
void CollectIpCommands(const TLines& lines, TLines& out, std::vector<int>* first_lines = nullptr);
// "ip address add dev eth0 local ..." as word=next-word lines: the first
// is "address=add", the options are found by name.
void ParseIpCommand(std::string_view line, TLines& out);
// The trimmed text split at every `separator`, blank items dropped, as
// item=next-item lines.
void ParseKeyValueLines(std::string_view text, TLines& out, std::string_view separator);

// The text as one word of a generated shell script: unchanged when it
// holds only characters no shell treats specially (letters, digits and
// "_./:,=@%+-"), else in single quotes. A value that passed its own check
// reads as before; one that did not can never become a command.
std::string ShellWord(std::string_view text);

// --- The Name=value rule of every name and value list ---
// Names are compared without regard to letter case.

// Index of the first line whose name is `name`, -1 when none.
int IndexOfName(const TLines& lines, std::string_view name);
// The name part of a line (all of it when it holds no "=").
std::string NameOfLine(std::string_view line);
// The value after the first "=" of the first line named `name`; empty
// when none.
std::string ValueOfName(const TLines& lines, std::string_view name);
// Replaces the first line of the name in place, appends when absent,
// removes every line of the name when the value is empty: a setting that
// is taken away must not leave a later copy of itself to be read instead.
void SetNameValue(TLines& lines, std::string_view name, std::string_view value);

}  // namespace setup
