/*
 * Checks that the typed wrappers around a pugixml document create, order and read elements as the
 * device XML needs. Tests start from NewSetup, walk down through getters that create a child when
 * it is first asked for, and then compare the whole serialized text or read values back. The
 * wrappers are handles into the document, so it must outlive them. The last table feeds raw text
 * past the setters to pin down which integers are accepted.
 */
#include "setup/formats/device_xml_binding.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace setup {
namespace {

// Raw format adds no indentation or line breaks, so an expected string has to match the document
// byte for byte.
std::string Text(const pugi::xml_document& document) {
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}

TEST(DeviceXmlBinding, NewSetupIsTheDeclarationAndAnEmptyRoot) {
  pugi::xml_document document;
  const TXMLSetupType root = NewSetup(document);
  EXPECT_EQ(Text(document), "<?xml version=\"1.0\"?><Setup/>");
  EXPECT_EQ(root.Count(), 0);
  EXPECT_TRUE(root.Node().attributes().begin() == root.Node().attributes().end());
  EXPECT_EQ(GetSetup(document), root);
}

// Insert takes a position: index 0 puts First ahead of the two bits already added, giving First,
// Invalid, NotTopical.
TEST(DeviceXmlBinding, BitmaskKeepsItsBitsInOrder) {
  pugi::xml_document document;
  const TXMLMxValueType value = NewSetup(document).Add().GetObjects().GetObject().Add().GetMxValue();
  value.GetBitmask().Add("Invalid");
  value.GetBitmask().Add("NotTopical");
  EXPECT_EQ(value.GetBitmask().Count(), 2);
  EXPECT_EQ(value.GetBitmask().Items(1), "NotTopical");
  value.GetBitmask().Insert(0, "First");
  EXPECT_EQ(Text(document),
            "<?xml version=\"1.0\"?><Setup><Device><Objects><Object><MxValue><Bitmask><Bit>First</Bit>"
            "<Bit>Invalid</Bit><Bit>NotTopical</Bit></Bitmask></MxValue></Object></Objects></Device></Setup>");
}

// Asking for the list must not add anything to the document. Insert(1) moves chan_2 from index 1
// to 2, and an index equal to the count gives an empty handle that tests false.
TEST(DeviceXmlBinding, AListGetterGivesTheSameListEveryTime) {
  pugi::xml_document document;
  const TXMLDeviceType gateway = NewSetup(document).Add();
  EXPECT_EQ(gateway.GetChannel(), gateway.GetChannel());
  gateway.GetChannel().Add().SetId("chan_0");
  gateway.GetChannel().Add().SetId("chan_2");
  gateway.GetChannel().Insert(1).SetId("chan_1");
  EXPECT_EQ(gateway.GetChannel().Count(), 3);
  EXPECT_EQ(gateway.GetChannel().Items(1).GetId(), "chan_1");
  EXPECT_FALSE(gateway.GetChannel().Items(3));
}

// GetAddress and GetType are called repeatedly, yet the text holds one Address and one Type, since
// later calls find the child the first call made.
TEST(DeviceXmlBinding, BoundChildrenAreMadeOnceAndSettersWriteText) {
  pugi::xml_document document;
  const TXMLProtocolType protocol = NewSetup(document).Add().GetProtocol();
  protocol.SetId("prot_0_0");
  protocol.GetAddress().SetLinkAddress(12);
  protocol.GetAddress().SetAsduAddress(-3);
  protocol.GetType().SetSubVersion(3);
  protocol.GetType().SetIsMaster("true");
  EXPECT_EQ(Text(document),
            "<?xml version=\"1.0\"?><Setup><Device><Protocol id=\"prot_0_0\"><Address><LinkAddress>12</LinkAddress>"
            "<AsduAddress>-3</AsduAddress></Address><Type SubVersion=\"3\" isMaster=\"true\"/></Protocol>"
            "</Device></Setup>");
  EXPECT_EQ(protocol.GetAddress().GetLinkAddress(), 12);
}

struct IntCase {
  const char* name;
  const char* text;
  std::optional<int32_t> value;
};
class DeviceXmlInt : public testing::TestWithParam<IntCase> {};
// The text is written through the pugixml node because the typed setter could not produce
// malformed numbers.
TEST_P(DeviceXmlInt, AcceptsDecimalIntegersOnly) {
  pugi::xml_document document;
  const TXMLPortType port = NewSetup(document).Add().GetChannel().Add().GetPort();
  port.Node().append_child("BaudRate").text().set(GetParam().text);
  EXPECT_EQ(port.GetBaudRate(), GetParam().value);
}
// Refused text gives no value instead of zero. The upper limit is that of a signed 32-bit integer,
// so 2147483647 passes and 2147483648 does not. The long row is refused although its value would
// be 12, so the digit count matters as well as the value.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceXmlInt,
    testing::Values(IntCase{"decimal", "12", 12}, IntCase{"negative", "-5", -5}, IntCase{"word", "x", std::nullopt},
                    IntCase{"empty", "", std::nullopt}, IntCase{"hex", "0x10", std::nullopt},
                    IntCase{"dollar_hex", "$10", std::nullopt}, IntCase{"nan", "nan", std::nullopt},
                    IntCase{"inf", "inf", std::nullopt}, IntCase{"blank", " 5", std::nullopt},
                    IntCase{"plus", "+5", std::nullopt}, IntCase{"max", "2147483647", 2147483647},
                    IntCase{"beyond_32_bits", "2147483648", std::nullopt},
                    IntCase{"many_digits", "000000000000012", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
