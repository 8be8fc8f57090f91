/*
 * Checks functions that judge and convert IPv4 texts, netmasks and host names, and a network
 * record that derives its values from an address with a mask. Tables drive the text checks, each
 * row giving a text and the verdict expected for it. The system calls inet_pton and inet_addr
 * serve as independent references for some of them. The network tests go from SetText to the
 * derived fields, then check that a refused text leaves the earlier record as it was.
 */
#include "setup/model/ipv4_checks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>

namespace setup {
namespace {

// glibc's inet_pton reads only the canonical dotted form (no leading zero,
// exactly four parts): an independent reader of what IsValidIPv4 accepts.
bool InetPtonAccepts(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

struct CheckCase {
  const char* name;
  const char* text;
  bool valid;
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique
// within a suite, so the row names have to follow that.
std::string CaseName(const testing::TestParamInfo<CheckCase>& info) { return info.param.name; }

class ValidIPv4 : public testing::TestWithParam<CheckCase> {};

TEST_P(ValidIPv4, AcceptsTheCanonicalFormOnly) {
  EXPECT_EQ(IsValidIPv4(GetParam().text), GetParam().valid);
  // The same column is checked against glibc, so a row with a wrong expectation fails here even if
  // IsValidIPv4 agrees with it.
  EXPECT_EQ(InetPtonAccepts(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Table, ValidIPv4,
                         testing::Values(CheckCase{"zeros", "0.0.0.0", true},
                                         CheckCase{"ones", "255.255.255.255", true},
                                         CheckCase{"private", "192.168.1.1", true},
                                         CheckCase{"leading_zero", "192.168.001.1", false},
                                         CheckCase{"three_parts", "1.2.3", false},
                                         CheckCase{"five_parts", "1.2.3.4.5", false},
                                         CheckCase{"above_255", "1.2.3.256", false},
                                         CheckCase{"blank_inside", "1.2. 3.4", false},
                                         CheckCase{"blank_before", " 1.2.3.4", false},
                                         CheckCase{"trailing_dot", "1.2.3.", false},
                                         CheckCase{"sign", "+1.2.3.4", false},
                                         CheckCase{"hex", "$1.2.3.4", false},
                                         CheckCase{"empty", "", false},
                                         CheckCase{"host", "scada", false}),
                         CaseName);

struct CidrCase {
  const char* name;
  const char* text;
  bool mode0;  // suffix forbidden
  bool mode1;  // suffix required
  bool mode2;  // either
};

class ValidIPv4Cidr : public testing::TestWithParam<CidrCase> {};

TEST_P(ValidIPv4Cidr, ByMode) {
  const CidrCase& c = GetParam();
  EXPECT_EQ(IsValidIPv4Cidr(c.text, 0), c.mode0);
  EXPECT_EQ(IsValidIPv4Cidr(c.text, 1), c.mode1);
  EXPECT_EQ(IsValidIPv4Cidr(c.text, 2), c.mode2);
  // Mode 7 has no column of its own: it is expected to act like mode 2.
  EXPECT_EQ(IsValidIPv4Cidr(c.text, 7), c.mode2);
  // Where the address part is accepted, glibc reads it as well.
  if (c.mode2) {
    // Without a slash, find gives npos and substr returns the whole text, so one expression serves
    // both forms.
    const std::string text = c.text;
    EXPECT_TRUE(InetPtonAccepts(text.substr(0, text.find('/'))));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ValidIPv4Cidr,
                         testing::Values(CidrCase{"with_suffix", "10.0.0.1/24", false, true, true},
                                         CidrCase{"without_suffix", "10.0.0.1", true, false, true},
                                         CidrCase{"suffix_1", "10.0.0.1/1", false, true, true},
                                         CidrCase{"suffix_31", "10.0.0.1/31", false, true, true},
                                         CidrCase{"suffix_0", "10.0.0.1/0", false, false, false},
                                         CidrCase{"suffix_32", "10.0.0.1/32", false, false, false},
                                         CidrCase{"two_suffixes", "10.0.0.1/24/1", false, false, false},
                                         CidrCase{"final_slash", "10.0.0.1/", true, false, true},
                                         CidrCase{"word_suffix", "10.0.0.1/x", false, false, false},
                                         CidrCase{"bad_address", "10.0.0.01/24", false, false, false},
                                         CidrCase{"only_suffix", "/24", false, false, false},
                                         CidrCase{"empty", "", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IPv4Prefix, AddressAndNetworkPrefixTexts) {
  for (int n = 0; n <= 32; ++n) EXPECT_TRUE(IsValidIPv4AddressPrefix("10.1.2.3/" + std::to_string(n))) << n;
  EXPECT_FALSE(IsValidIPv4AddressPrefix("10.1.2.3/33"));
  EXPECT_FALSE(IsValidIPv4AddressPrefix("10.1.2.3/255.255.255.0"));
  EXPECT_FALSE(IsValidIPv4AddressPrefix("10.1.2.3/08"));
  EXPECT_FALSE(IsValidIPv4AddressPrefix("10.1.2.3"));
  EXPECT_FALSE(IsValidIPv4AddressPrefix("10.1.2.03/8"));
  EXPECT_FALSE(IsValidIPv4AddressPrefix(""));
  EXPECT_TRUE(IsValidIPv4NetworkPrefix("10.1.2.0/24"));
  EXPECT_FALSE(IsValidIPv4NetworkPrefix("10.1.2.3/24"));
  EXPECT_TRUE(IsValidIPv4NetworkPrefix("0.0.0.0/0"));
}

// The kinds are flags joined with |, and a text passes if it fits at least one of those asked for.
// A mask of 0 asks for nothing and so accepts nothing.
TEST(IPv4Kind, AnyOfTheKindsAsked) {
  EXPECT_TRUE(IsValidIPv4Kind("10.1.2.3", IPv4KindAddress));
  EXPECT_FALSE(IsValidIPv4Kind("10.1.2.3", IPv4KindAddressPrefix | IPv4KindNetworkPrefix));
  EXPECT_TRUE(IsValidIPv4Kind("10.1.2.3/24", IPv4KindAddressPrefix));
  EXPECT_FALSE(IsValidIPv4Kind("10.1.2.3/24", IPv4KindNetworkPrefix));
  EXPECT_TRUE(IsValidIPv4Kind("10.1.2.0/24", IPv4KindNetworkPrefix));
  EXPECT_TRUE(IsValidIPv4Kind("10.1.2.0/24", IPv4KindAddress | IPv4KindNetworkPrefix));
  EXPECT_FALSE(IsValidIPv4Kind("", 7));
  EXPECT_FALSE(IsValidIPv4Kind("10.1.2.3", 0));
}

class ValidIPv4List : public testing::TestWithParam<CheckCase> {};

TEST_P(ValidIPv4List, EveryItemOfTheKind) { EXPECT_EQ(IsValidIPv4List(GetParam().text, IPv4KindAddress), GetParam().valid); }

// An item ends at a comma or a line break. One separator may close the list, but an empty item at
// the start or between two others fails, and blanks are not trimmed. An empty text is a list
// without items and passes.
INSTANTIATE_TEST_SUITE_P(Table, ValidIPv4List,
                         testing::Values(CheckCase{"empty", "", true}, CheckCase{"one", "10.0.0.1", true},
                                         CheckCase{"two", "10.0.0.1,10.0.0.2", true},
                                         CheckCase{"final_comma", "10.0.0.1,", true},
                                         CheckCase{"first_item_empty", ",10.0.0.1", false},
                                         CheckCase{"empty_item_between", "10.0.0.1,,10.0.0.2", false},
                                         CheckCase{"blank_after_comma", "10.0.0.1, 10.0.0.2", false},
                                         CheckCase{"lines", "10.0.0.1\r\n10.0.0.2\n10.0.0.3", true},
                                         CheckCase{"final_line_break", "10.0.0.1\r\n", true},
                                         CheckCase{"bad_item", "10.0.0.1,10.0.0", false}),
                         CaseName);

class ValidNetmask : public testing::TestWithParam<CheckCase> {};

TEST_P(ValidNetmask, PrefixLengthOrContiguousDottedMask) { EXPECT_EQ(IsValidNetmask(GetParam().text), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Table, ValidNetmask,
                         testing::Values(CheckCase{"prefix_24", "24", true}, CheckCase{"prefix_32", "32", true},
                                         CheckCase{"prefix_1", "1", true}, CheckCase{"dotted", "255.255.255.0", true},
                                         CheckCase{"dotted_zero", "0.0.0.0", true},
                                         CheckCase{"dotted_ones", "255.255.255.255", true},
                                         CheckCase{"prefix_0", "0", false}, CheckCase{"prefix_33", "33", false},
                                         CheckCase{"leading_zero", "08", false},
                                         CheckCase{"hex_prefix", "$18", false},
                                         CheckCase{"gap", "255.0.255.0", false},
                                         CheckCase{"low_bit", "255.255.255.1", false},
                                         CheckCase{"dotted_leading_zero", "255.255.255.000", false},
                                         CheckCase{"empty", "", false}, CheckCase{"word", "mask", false}),
                         CaseName);

// A label starts with a letter, ends with a letter or digit and may hold hyphens in between;
// underscores, dots and blanks are refused. The two repeated-letter texts sit on either side of
// the 63-character limit.
TEST(HostNames, Labels) {
  for (const char* good : {"a", "a1", "a-b", "A", "Zz-9", "abc"}) EXPECT_TRUE(IsValidHostLabel(good)) << good;
  for (const char* bad : {"", "1a", "-a", "a-", "a_", "ab_c", "1", "a.b", "a b"}) EXPECT_FALSE(IsValidHostLabel(bad)) << bad;
  EXPECT_TRUE(IsValidHostLabel(std::string(63, 'a')));
  EXPECT_FALSE(IsValidHostLabel(std::string(64, 'a')));
}

class ValidHostName : public testing::TestWithParam<CheckCase> {};

TEST_P(ValidHostName, LabelsBetweenDotsAndBlanks) { EXPECT_EQ(IsValidHostName(GetParam().text), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Table, ValidHostName,
                         testing::Values(CheckCase{"one_label", "scada", true},
                                         CheckCase{"dotted", "gw1.example.org", true},
                                         CheckCase{"blanks_around", "  gw.local  ", true},
                                         CheckCase{"blank_separates", "gw local", true},
                                         CheckCase{"blanks_around_dot", "gw . local", true},
                                         CheckCase{"leading_dot", ".gw", false},
                                         CheckCase{"trailing_dot", "gw.", false},
                                         CheckCase{"double_dot", "gw..local", false},
                                         CheckCase{"bad_label", "gw.1local", false},
                                         CheckCase{"empty", "", false},
                                         CheckCase{"blanks_only", "   ", false},
                                         CheckCase{"address", "10.0.0.1", false}),
                         CaseName);

TEST(HostNames, LengthLimit) {
  // The loop adds "a" once and then ".a", so the length runs 1, 3, 5 and reaches exactly 255.
  // Appending "b" makes the last label "ab", which is valid by itself, so the refusal at 256 can
  // come only from the total length.
  std::string name;
  while (name.size() < 255) name += name.empty() ? "a" : ".a";
  ASSERT_EQ(name.size(), 255u);
  EXPECT_TRUE(IsValidHostName(name));
  EXPECT_FALSE(IsValidHostName(name + "b"));
}

// The reader takes hexadecimal $10, which is 16, and a plus sign, but no blanks around the digits.
// The values 0 and 65535 are the nearest ones outside the range.
TEST(IntTexts, Address1To65534AndRanges) {
  for (const char* good : {"1", "65534", "$10", "+5"}) EXPECT_TRUE(IsValidAddress1To65534(good)) << good;
  for (const char* bad : {"0", "65535", " 5", "5 ", "word", ""}) EXPECT_FALSE(IsValidAddress1To65534(bad)) << bad;
  EXPECT_TRUE(IsIntTextInRange("5", 1, 10));
  EXPECT_FALSE(IsIntTextInRange("11", 1, 10));
  EXPECT_FALSE(IsIntTextInRange("x", 1, 10));
  // The lowest limit: an unreadable text must not pass as "lo - 1".
  EXPECT_TRUE(IsIntTextInRange("-2147483648", INT32_MIN, 0));
  // Every 32-bit number lies within these limits, so the refusal has to come from the failed
  // reading and not from a comparison.
  EXPECT_FALSE(IsIntTextInRange("junk", INT32_MIN, INT32_MAX));
  EXPECT_FALSE(IsIntTextInRange("", INT32_MIN, INT32_MAX));
}

TEST(FirstValid, FindsTheFirstEntryOfTheKind) {
  EXPECT_EQ(FirstValidIPv4({"x", "10.0.0.01", "10.0.0.2", "10.0.0.3"}, IPv4KindAddress), "10.0.0.2");
  EXPECT_EQ(FirstValidIPv4({"x"}, IPv4KindAddress), "");
  EXPECT_EQ(FirstValidIPv4InText("eth0;10.0.0.9;10.0.0.1", ';', IPv4KindAddress), "10.0.0.9");
  EXPECT_EQ(FirstValidIPv4InText("a b,10.0.0.0/8", ',', IPv4KindNetworkPrefix), "10.0.0.0/8");
  // A quoted field may hold the delimiter; the quotes are not part of it.
  EXPECT_EQ(FirstValidIPv4InText("\"a,b\",\"10.0.0.7\"", ',', IPv4KindAddress), "10.0.0.7");
  EXPECT_EQ(FirstValidIPv4InText("\"10.0.0.7,x\",10.0.0.8", ',', IPv4KindAddress), "10.0.0.8");
  EXPECT_EQ(FirstValidIPv4InText("\"unterminated,10.0.0.1", ',', IPv4KindAddress), "");
  EXPECT_EQ(FirstValidIPv4InText("", ',', IPv4KindAddress), "");
}

TEST(Conversions, MasksAndAddresses) {
  EXPECT_EQ(PrefixLenToNetmask(0), "0.0.0.0");
  EXPECT_EQ(PrefixLenToNetmask(1), "128.0.0.0");
  EXPECT_EQ(PrefixLenToNetmask(24), "255.255.255.0");
  EXPECT_EQ(PrefixLenToNetmask(31), "255.255.255.254");
  EXPECT_EQ(PrefixLenToNetmask(32), "255.255.255.255");
  // Outside 0 to 32 the two functions part: PrefixLenToNetmask gives an empty text, while
  // PrefixToDottedMask caps the length at 32 and gives all ones.
  EXPECT_EQ(PrefixLenToNetmask(33), "");
  EXPECT_EQ(PrefixLenToNetmask(-1), "");
  EXPECT_EQ(PrefixToDottedMask(0), "0.0.0.0");
  EXPECT_EQ(PrefixToDottedMask(32), "255.255.255.255");
  EXPECT_EQ(PrefixToDottedMask(40), "255.255.255.255");
  EXPECT_EQ(PrefixToDottedMask(255), "255.255.255.255");
  EXPECT_EQ(NetmaskToPrefixLen("255.255.255.0"), 24);
  EXPECT_EQ(NetmaskToPrefixLen("255.0.255.0"), 16);
  EXPECT_EQ(NetmaskToPrefixLen(""), -1);
  EXPECT_EQ(NetmaskToPrefixLen("24"), -1);
  EXPECT_EQ(BitCount32(0), 0);
  EXPECT_EQ(BitCount32(0xFFFFFFFF), 32);
  EXPECT_EQ(IPv4StrToIntSafe("10.0.0.1"), 0x0A000001u);
  EXPECT_EQ(IPv4StrToIntSafe("10.0.1"), 0u);
  // The result is in network byte order, as socket structures need it. A text that cannot be read
  // gives all ones, the value of INADDR_NONE.
  EXPECT_EQ(IPv4ToNetworkOrder("10.0.0.1"), inet_addr("10.0.0.1"));
  EXPECT_EQ(IPv4ToNetworkOrder("junk"), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------

struct NetworkCase {
  const char* name;
  const char* text;
  const char* network;
  const char* broadcast;
  const char* first;
  const char* last;
  uint32_t hosts;
  const char* address_prefix;
  const char* network_prefix;
};

class Network : public testing::TestWithParam<NetworkCase> {};

TEST_P(Network, DerivesEveryValue) {
  const NetworkCase& c = GetParam();
  TIPv4_Network net;
  ASSERT_TRUE(net.SetText(c.text).Ok());
  EXPECT_EQ(net.NetworkText, c.network);
  EXPECT_EQ(net.BroadcastText, c.broadcast);
  EXPECT_EQ(net.FirstHostText, c.first);
  EXPECT_EQ(net.LastHostText, c.last);
  EXPECT_EQ(net.HostCount, c.hosts);
  EXPECT_EQ(net.AddressPrefixText, c.address_prefix);
  EXPECT_EQ(net.NetworkPrefixText, c.network_prefix);
  EXPECT_TRUE(net.ContainsText(c.first));
  EXPECT_TRUE(net.ContainsText(c.last));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Network,
    testing::Values(NetworkCase{"slash_24", "192.168.1.77/24", "192.168.1.0", "192.168.1.255", "192.168.1.1",
                                "192.168.1.254", 254, "192.168.1.77/24", "192.168.1.0/24"},
                    NetworkCase{"dotted_mask", "192.168.1.77/255.255.255.0", "192.168.1.0", "192.168.1.255",
                                "192.168.1.1", "192.168.1.254", 254, "192.168.1.77/24", "192.168.1.0/24"},
                    NetworkCase{"slash_32", "10.0.0.5/32", "10.0.0.5", "10.0.0.5", "10.0.0.5", "10.0.0.5", 1,
                                "10.0.0.5/32", "10.0.0.5/32"},
                    NetworkCase{"slash_31", "10.0.0.4/31", "10.0.0.4", "10.0.0.5", "10.0.0.4", "10.0.0.5", 2,
                                "10.0.0.4/31", "10.0.0.4/31"},
                    NetworkCase{"slash_0", "10.0.0.4/0", "0.0.0.0", "255.255.255.255", "0.0.0.1",
                                "255.255.255.254", 4294967294u, "10.0.0.4/0", "0.0.0.0/0"},
                    NetworkCase{"unreadable_short_mask_is_24", "10.1.2.3/x", "10.1.2.0", "10.1.2.255", "10.1.2.1",
                                "10.1.2.254", 254, "10.1.2.3/24", "10.1.2.0/24"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Network, ContainsOnlyItsHosts) {
  TIPv4_Network net;
  ASSERT_TRUE(net.SetText("192.168.1.77/24").Ok());
  EXPECT_FALSE(net.ContainsText("192.168.1.0"));
  EXPECT_FALSE(net.ContainsText("192.168.1.255"));
  EXPECT_FALSE(net.ContainsText("192.168.2.1"));
  EXPECT_FALSE(net.ContainsText("192.168.1"));
  EXPECT_TRUE(net.ContainsHost(0xC0A80101));
}

TEST(Network, RefusedTextsCarryTheMessageAndChangeNothing) {
  TIPv4_Network net;
  ASSERT_TRUE(net.SetText("10.0.0.5/24").Ok());
  // The address part is good and only the mask is refused, so the unchanged record shows that a
  // valid half is not stored on its own.
  const auto refused_mask = net.SetText("192.168.1.1/40");
  EXPECT_FALSE(refused_mask.Ok());
  EXPECT_EQ(refused_mask.Message, "'40' is not a valid netmask");
  EXPECT_EQ(net.AddressPrefixText, "10.0.0.5/24");
  const auto refused_address = net.SetText("/24");
  EXPECT_EQ(refused_address.Message, "'' is not a valid IPv4 address");
  // A mask with dots is reported as a bad address, while the one without dots above is reported as
  // a bad netmask.
  const auto refused_dotted = net.SetMaskText("255.255.0");
  EXPECT_EQ(refused_dotted.Message, "'255.255.0' is not a valid IPv4 address");
  EXPECT_EQ(net.AddressPrefixText, "10.0.0.5/24");
  // No "/", or nothing after it: the record stays as it is.
  EXPECT_TRUE(net.SetText("192.168.1.1").Ok());
  EXPECT_TRUE(net.SetText("192.168.1.1/").Ok());
  EXPECT_EQ(net.AddressPrefixText, "10.0.0.5/24");
}

}  // namespace
}  // namespace setup
