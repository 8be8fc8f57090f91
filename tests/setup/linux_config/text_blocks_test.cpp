#include "setup/linux_config/text_blocks.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

const TLines Marked = {"head", "# X BEGIN", "a", "b", "c", "# X END", "tail"};  // five marked lines

TEST(ReplaceBlock, ReplacesTheMarkedLinesWhateverTheNewCount) {
  TLines three = Marked;
  ASSERT_TRUE(ReplaceNamedBlock(three, {"1", "2", "3"}, "X"));
  EXPECT_EQ(three, (TLines{"head", "1", "2", "3", "tail"}));
  TLines seven = Marked;
  ASSERT_TRUE(ReplaceBlock(seven, {"1", "2", "3", "4", "5", "6", "7"}, "# x begin", "# x END"));
  EXPECT_EQ(seven, (TLines{"head", "1", "2", "3", "4", "5", "6", "7", "tail"}));
}

TEST(ReplaceBlock, MissingOrMisplacedMarkersChangeNothing) {
  for (const TLines& lines : {TLines{"# X END", "a", "# X BEGIN"}, TLines{"# X BEGIN", "a"}, TLines{"a", "# X END"}}) {
    TLines copy = lines;
    EXPECT_FALSE(ReplaceNamedBlock(copy, {"n"}, "X"));
    EXPECT_EQ(copy, lines);
  }
}

TEST(ReplaceLineByLines, MatchesCaseButNotLeadingBlanks) {
  TLines lines = {"start", "    # generation", "end"};
  ASSERT_TRUE(ReplaceLineByLines(lines, {"r1", "r2"}, "    # GENERATION"));
  EXPECT_EQ(lines, (TLines{"start", "r1", "r2", "end"}));
  TLines unindented = {"# GENERATION"};
  EXPECT_FALSE(ReplaceLineByLines(unindented, {"r"}, "    # GENERATION"));
  EXPECT_EQ(unindented, TLines{"# GENERATION"});
}

TEST(ParseIpCommand, GivesTheCommandAndTheOptionsByName) {
  TLines pairs;
  ParseIpCommand("ip address add dev eth0 local 10.1.2.3/24 label eth0:1", pairs);
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.front(), "address=add");
  EXPECT_EQ(ValueOfName(pairs, "dev"), "eth0");
  EXPECT_EQ(ValueOfName(pairs, "local"), "10.1.2.3/24");
  EXPECT_EQ(ValueOfName(pairs, "label"), "eth0:1");
}

TEST(CollectIpCommands, JoinsContinuedLinesAndSkipsOthers) {
  const TLines script = {"#!/bin/sh", "    ip link add link eth0 \\", "  name eth0.5 type vlan id 5",
                         "echo x", "iptables -F", "  ip link set eth0 up"};
  TLines commands;
  CollectIpCommands(script, commands);
  EXPECT_EQ(commands, (TLines{"ip link add link eth0 name eth0.5 type vlan id 5", "iptables -F",
                              "ip link set eth0 up"}));
}

TEST(TextHelpers, SplitFilterCollapseAndKeyValues) {
  TLines items;
  SplitQuoted("a  \"b c\" d", items);
  EXPECT_EQ(items, (TLines{"a", "\"b c\"", "d"}));
  EXPECT_EQ(FilterChars("a1b2", "0123456789"), "12");
  EXPECT_EQ(CollapseBlanks("  a   b  "), "a b");
  ParseKeyValueLines(" a;b;;c ", items, ";");
  EXPECT_EQ(items, (TLines{"a=b", "b=c"}));
  EXPECT_EQ(SplitLines("a\r\nb\rc\n\nd\n"), (TLines{"a", "b", "c", "", "d"}));
  EXPECT_TRUE(SplitLines("").empty());
}

TEST(NameValueRule, ReplacesInPlaceAppendsAndRemoves) {
  TLines lines = {"A=1", "b=2", "a=3"};
  SetNameValue(lines, "a", "9");
  EXPECT_EQ(lines, (TLines{"a=9", "b=2", "a=3"}));
  SetNameValue(lines, "c", "4");
  EXPECT_EQ(lines.back(), "c=4");
  SetNameValue(lines, "B", "");
  EXPECT_EQ(lines, (TLines{"a=9", "a=3", "c=4"}));
  EXPECT_EQ(ValueOfName(lines, "C"), "4");
  EXPECT_EQ(ValueOfName(lines, "none"), "");
  // Taken away, a name leaves no later copy to be read in its place.
  SetNameValue(lines, "A", "");
  EXPECT_EQ(lines, (TLines{"c=4"}));
}

}  // namespace
}  // namespace setup
