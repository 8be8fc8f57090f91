/*
 * Checks how a product code becomes a model with options, and which features that model has. A
 * code is split at its hyphens and matched to a model, the model brings its defaults, and the
 * options then adjust the port, bridge and I/O values. Feature questions are answered from a bit
 * mask of models for each feature, except where the setup version decides. The expected answers
 * are written out a second time here, apart from the tested table, so a change to a feature has to
 * be made in both places. The last tests cover a setup that uses its own settings or borrowed
 * ones.
 */
#include "setup/model/product_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "setup/model/setup_cdata.h"

namespace setup {
namespace {

// ---------------------------------------------------------------------------
// The feature table, row by row as the product documentation gives it.

struct FeatureCase {
  int feature;
  const char* name;
  // A mask with bit m set for model m: {1, 2, 5, 6} gives 2 + 4 + 32 + 64 = 102. It must agree
  // with the models list beside it.
  uint16_t value;
  std::vector<int> models;
};

// The rows must stay in feature order without gaps, because DocumentedHasFeature uses the feature
// number as an index. The static local is built on first use, so it is ready when the table tests
// are registered, and the reference stays valid afterwards.
const std::vector<FeatureCase>& DocumentedFeatures() {
  static const std::vector<FeatureCase> rows = {
      {0, "pfSshLink", 126, {1, 2, 3, 4, 5, 6}},
      {1, "pfDeviceXml", 126, {1, 2, 3, 4, 5, 6}},
      {2, "pfTimeZones", 126, {1, 2, 3, 4, 5, 6}},
      {3, "pfPortMirroring", 102, {1, 2, 5, 6}},
      {4, "pfDirectTranslation", 102, {1, 2, 5, 6}},
      {5, "", 16, {4}},
      {6, "pfQbkIoBlock", 32, {5}},
      {7, "pfNetworkSettings", 110, {1, 2, 3, 5, 6}},
      {8, "pfTimeSettings", 110, {1, 2, 3, 5, 6}},
      {9, "pfLinuxConfig", 110, {1, 2, 3, 5, 6}},
      {10, "pfIec61850", 30, {1, 2, 3, 4}},
      {11, "pfPortInterfaceNames", 110, {1, 2, 3, 5, 6}},
      {12, "pfWebServerFiles", 110, {1, 2, 3, 5, 6}},
      {13, "pfL2tp", 102, {1, 2, 5, 6}},
      {14, "pfOpenVpn", 102, {1, 2, 5, 6}},
      {15, "pfIpsec", 102, {1, 2, 5, 6}},
      {16, "pfGetLogs", 100, {2, 5, 6}},
      {17, "pfVersionDependent", 10, {1, 3}},
      {18, "pfComTransfer", 27, {0, 1, 3, 4}},
      {19, "pfSshTools", 126, {1, 2, 3, 4, 5, 6}},
  };
  return rows;
}

bool Holds(const std::vector<int>& models, int m) { return std::find(models.begin(), models.end(), m) != models.end(); }

class FeatureRow : public testing::TestWithParam<FeatureCase> {};

TEST_P(FeatureRow, StoredValueAndModelsMatchTheDocumentedRow) {
  const FeatureCase& row = GetParam();
  // The row's position in the table is its feature number, which the next check confirms.
  const TFeatureRow& stored = FeatureTable[static_cast<size_t>(row.feature)];
  EXPECT_EQ(stored.Number, row.feature);
  EXPECT_EQ(stored.Name, row.name);
  EXPECT_EQ(stored.Models, row.value);
  TProductConfSettings settings;
  EXPECT_EQ(settings.FeatureModels[static_cast<size_t>(row.feature)], row.value);
  // Runs over all 16 bits of the mask, so numbers that are no real model, such as 7 and above, are
  // shown to have no feature.
  for (int m = 0; m <= 15; ++m) {
    settings.ModelType = static_cast<uint8_t>(m);
    EXPECT_EQ(settings.ModelHasFeature(row.feature), Holds(row.models, m)) << "model " << m;
  }
}

// Cases are named by number because feature 5 has an empty name, which could not serve as a test
// name.
INSTANTIATE_TEST_SUITE_P(Table, FeatureRow, testing::ValuesIn(DocumentedFeatures()), [](const auto& info) {
  return "feature_" + std::to_string(info.param.feature);
});

TEST(FeatureTable, VersionDependentFeaturesAre7_8_9_13_14_15) {
  // 128 + 256 + 512 + 8192 + 16384 + 32768 = 58240, the bits 7, 8, 9, 13, 14 and 15.
  EXPECT_EQ(TProductConfSettings().VersionDependentFeatures, 58240u);
  EXPECT_EQ(VersionDependentFeatureSet, (1u << 7) | (1u << 8) | (1u << 9) | (1u << 13) | (1u << 14) | (1u << 15));
}

// The version rule, written from the documentation: QB4 (1) and Lyv-A (3)
// have the features 7, 8, 9, 13, 14 and 15 exactly when the configuration
// is at setup version 4 or later; every other answer is the model's set.
bool DocumentedHasFeature(int m, int n, bool setup_ver4) {
  // Must come first, since n is used as an index below.
  if (n < 0 || n >= 20) return false;
  const bool version_model = m == 1 || m == 3;
  const bool version_feature = n == 7 || n == 8 || n == 9 || n == 13 || n == 14 || n == 15;
  // The version replaces the table's answer in both directions. Model 1 is listed for feature 7
  // but lacks it before version 4; model 3 is not listed for feature 13 but has it from version 4
  // on.
  if (version_model && version_feature) return setup_ver4;
  return Holds(DocumentedFeatures()[static_cast<size_t>(n)].models, m);
}

// Some setup version of the model has the feature.
bool DocumentedHasFeatureInAnyVersion(int m, int n) {
  // The version is a yes or no, so asking for both values covers every version.
  return DocumentedHasFeature(m, n, false) || DocumentedHasFeature(m, n, true);
}

TEST(FeatureTable, HasFeatureFollowsTheVersionRuleForEveryModelFeatureAndVersion) {
  TProductConfSettings settings;
  for (int m = 0; m <= 15; ++m) {
    for (int n = -3; n <= 40; ++n) {
      for (bool v4 : {false, true}) {
        // The fields are set directly, because SetModelType would also reset SetupVer4 to the
        // model's default and some combinations could not be reached.
        settings.ModelType = static_cast<uint8_t>(m);
        settings.SetupVer4 = v4;
        EXPECT_EQ(settings.HasFeature(n), DocumentedHasFeature(m, n, v4)) << "model " << m << " feature " << n
                                                                          << " version 4 " << v4;
        EXPECT_EQ(settings.HasFeatureInAnyVersion(n), DocumentedHasFeatureInAnyVersion(m, n))
            << "model " << m << " feature " << n << " version 4 " << v4;
      }
    }
  }
}

TEST(FeatureTable, FeatureNumbersOutsideTheTableAreNoFeature) {
  TProductConfSettings settings;
  // QB4x is model 2, which has most of the features, so a "no" below comes from the number and not
  // from a poor model.
  settings.SetCode("QB4x");
  // 20 is the first number past the table. From 32 on, shifting a 32-bit value by the number is
  // undefined in C++, so the range has to be checked before any shift.
  for (int n : {-1, 20, 31, 32, 1000, -1000}) {
    EXPECT_FALSE(settings.HasFeature(n)) << n;
    EXPECT_FALSE(settings.ModelHasFeature(n)) << n;
    EXPECT_FALSE(settings.HasFeatureInAnyVersion(n)) << n;
  }
}

TEST(FeatureTable, VersionRuleWorksBothWays) {
  TProductConfSettings settings;
  settings.SetCode("QB4");
  EXPECT_FALSE(settings.SetupVer4);
  // QB4's bit is set in the mask of this feature, yet the version rule withholds it while
  // SetupVer4 is false.
  EXPECT_FALSE(settings.HasFeature(TProductFeature::pfLinuxConfig));
  EXPECT_TRUE(settings.ModelHasFeature(TProductFeature::pfLinuxConfig));
  EXPECT_TRUE(settings.HasFeatureInAnyVersion(TProductFeature::pfLinuxConfig));
  // A feature outside the version rule is the model's in every version.
  EXPECT_TRUE(settings.HasFeatureInAnyVersion(TProductFeature::pfSshLink));

  settings.SetCode("Lyv-A");
  // Has to follow SetCode, which puts SetupVer4 back to the model's default, false for Lyv-A.
  settings.SetupVer4 = true;
  EXPECT_TRUE(settings.HasFeature(TProductFeature::pfL2tp));
  // The mask 102 lacks the 8 of model 3, so the "yes" above comes from the version rule alone.
  EXPECT_FALSE(settings.ModelHasFeature(TProductFeature::pfL2tp));

  settings.SetCode("QB4-Z");  // Unknown: the model stays None
  EXPECT_EQ(settings.ModelType, 7);
  // Model 8 is past the highest bit of pfSshLink's mask, 126, which ends at model 6.
  settings.SetModelType(8);
  EXPECT_FALSE(settings.HasFeature(TProductFeature::pfSshLink));
}

// ---------------------------------------------------------------------------
// Product codes.

TEST(ProductCodeParts, SplitAtEveryHyphenAndNothingElse) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  };
  // Text with n hyphens gives n + 1 parts, empty ones included, so "-" gives two. Empty text is
  // the exception and gives none. Blanks, quotes and commas are ordinary characters.
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"QB4", {"QB4"}},
           {"QB4-1-L2-3", {"QB4", "1", "L2", "3"}},
           {"a-", {"a", ""}},
           {"-", {"", ""}},
           {"--a", {"", "", "a"}},
           {"a b-\"c,d\"", {"a b", "\"c,d\""}},
       }) {
    TProductCodeBase code;
    code.SetText(c.text);
    EXPECT_EQ(code.Parts(), c.parts) << c.text;
    EXPECT_EQ(code.GetText(), c.text);
  }
}

TEST(ProductCodeParts, PartsAndCharactersOutsideReadEmpty) {
  TProductCodeBase code;
  code.SetText("QBK-1-EL");
  EXPECT_EQ(code.GetPart(0), "QBK");
  EXPECT_EQ(code.GetPart(2), "EL");
  EXPECT_EQ(code.GetPart(3), "");
  EXPECT_EQ(code.GetPart(-1), "");
  // Both numbers count from 0: part 2 is "EL" and its character 1 is L. An index outside, negative
  // or too large, gives a null character.
  EXPECT_EQ(code.GetPartChar(2, 1), 'L');
  EXPECT_EQ(code.GetPartChar(2, 2), '\0');
  EXPECT_EQ(code.GetPartChar(2, -1), '\0');
  EXPECT_EQ(code.GetPartChar(5, 0), '\0');
  EXPECT_EQ(code.GetPartChar(-1, 0), '\0');
  // Option characters are taken from the third part, here "EL".
  EXPECT_EQ(code.GetOptionChar(0), 'E');
  EXPECT_EQ(code.GetOptionChar(9), '\0');
}

TEST(ProductCodeModelType, NamesExactlyAsWritten) {
  struct Case {
    const char* name;
    int model;
  };
  // Case and blanks count, and the whole text must match. Empty text gives 7, any other unknown
  // text 8. An order code such as "QB4-1-2-3" is no name, so it gives 8 here although SetCode
  // decodes it as model 2.
  for (const Case& c : std::vector<Case>{{"QB2", 0},    {"QB2/Lyv", 0}, {"Lyv", 0},    {"QB4", 1},    {"QB4x", 2},
                                         {"Lyv-A", 3},  {"Lyv-XA", 4},  {"QBK-C", 5},  {"QBK", 6},    {"QBK0", 6},
                                         {"", 7},       {"qb4", 8},     {"QB4X", 8},   {" QB4", 8},   {"QB4-1-2-3", 8}}) {
    EXPECT_EQ(ModelTypeOfName(c.name), c.model) << "'" << c.name << "'";
    TProductCodeBase code;
    code.SetText(c.name);
    EXPECT_EQ(ProductCodeModelType(code), c.model) << "'" << c.name << "'";
  }
}

struct CodeCase {
  const char* name;
  const char* code;
  int model;
  int ethernet;
  int bridges;
  int io_kind;
  bool qbk_io;
  bool qbk_io_option;
  bool plain;
  const char* text;
};

class ProductCodes : public testing::TestWithParam<CodeCase> {};

// Blanks and line ends around the code are dropped, blanks inside are kept. A plain name gives its
// model; otherwise four parts starting with QB4 give model 2 and three parts starting with QBK
// give model 5. Any other code leaves model 7. The third part adjusts the result: "QB4-1-2-3" has
// 3 Ethernet ports and 1 bridge, "QB4-1-L2-3" has 6 and 3.
TEST_P(ProductCodes, DecodeIntoModelAndOptions) {
  const CodeCase& c = GetParam();
  TProductConfSettings settings;
  int changes = 0;
  settings.OnChange = [&](TProductConfSettings& sender) {
    EXPECT_EQ(&sender, &settings);
    // The handler already sees the decoded model, so it may read the settings it is given.
    EXPECT_EQ(sender.ModelType, c.model);  // called with the new state
    ++changes;
  };
  settings.SetCode(c.code);
  EXPECT_EQ(settings.ModelType, c.model);
  EXPECT_EQ(settings.EthernetCount, c.ethernet);
  EXPECT_EQ(settings.BridgeCount, c.bridges);
  EXPECT_EQ(settings.IoKind, c.io_kind);
  EXPECT_EQ(settings.HasQBKIo(), c.qbk_io);
  // The options B, D and E give I/O kinds 5, 6 and 7 and answer yes to both questions. The plain
  // name QBK-C has kind 4, which is QBK I/O without an option.
  EXPECT_EQ(settings.HasQBKIoOption(), c.qbk_io_option);
  // A hyphen does not rule out a plain name: QBK-C, Lyv-A and Lyv-XA count as plain, while order
  // codes and unknown codes do not.
  EXPECT_EQ(settings.IsPlainModelName(), c.plain);
  // An unrecognised code is shown as "Unknown(...)" around the trimmed text, so the entered code
  // can still be read.
  EXPECT_EQ(settings.GetCodeText(), c.text);
  // One SetCode makes one call, also when the code is not recognised, although several values may
  // change.
  EXPECT_EQ(changes, 1);
}

// model, Ethernet ports, bridges, I/O kind, QBK I/O, QBK I/O option, plain
// name, code text
INSTANTIATE_TEST_SUITE_P(
    Table, ProductCodes,
    testing::Values(
        // The names the concentrator's menu opens the configurator with.
        CodeCase{"menu_QB2_Lyv", "QB2/Lyv", 0, 1, 0, 1, false, false, true, "QB2/Lyv"},
        CodeCase{"menu_QB4", "QB4", 1, 1, 0, 0, false, false, true, "QB4"},
        CodeCase{"menu_QB4x", "QB4x", 2, 3, 1, 0, false, false, true, "QB4x"},
        CodeCase{"menu_QBK", "QBK", 6, 1, 0, 0, false, false, true, "QBK"},
        CodeCase{"menu_QBK_C", "QBK-C", 5, 1, 0, 4, true, false, true, "QBK-C"},
        CodeCase{"menu_Lyv_A", "Lyv-A", 3, 1, 0, 2, false, false, true, "Lyv-A"},
        CodeCase{"QB2", "QB2", 0, 1, 0, 1, false, false, true, "QB2"},
        CodeCase{"Lyv", "Lyv", 0, 1, 0, 1, false, false, true, "Lyv"},
        CodeCase{"Lyv_XA", "Lyv-XA", 4, 1, 0, 3, false, false, true, "Lyv-XA"},
        CodeCase{"QBK0", "QBK0", 6, 1, 0, 0, false, false, true, "QBK0"},
        CodeCase{"QB4_order_L", "QB4-1-L2-3", 2, 6, 3, 0, false, false, false, "QB4-1-L2-3"},
        CodeCase{"QB4_order", "QB4-1-2-3", 2, 3, 1, 0, false, false, false, "QB4-1-2-3"},
        CodeCase{"QB4_three_parts", "QB4-1-2", 7, 1, 0, 0, false, false, false, "Unknown(QB4-1-2)"},
        CodeCase{"QBK_B", "QBK-1-B", 5, 1, 0, 5, true, true, false, "QBK-1-B"},
        CodeCase{"QBK_D", "QBK-1-D", 5, 1, 0, 6, true, true, false, "QBK-1-D"},
        CodeCase{"QBK_E", "QBK-1-E", 5, 1, 0, 7, true, true, false, "QBK-1-E"},
        CodeCase{"QBK_L", "QBK-1-L", 5, 4, 2, 0, false, false, false, "QBK-1-L"},
        CodeCase{"QBK_O", "QBK-1-O", 5, 4, 2, 0, false, false, false, "QBK-1-O"},
        CodeCase{"QBK_N", "QBK-1-N", 5, 1, 0, 0, false, false, false, "QBK-1-N"},
        CodeCase{"QBK_X", "QBK-1-X", 5, 1, 0, 0, false, false, false, "QBK-1-X"},
        CodeCase{"QBK_lower_option", "QBK-1-e", 5, 1, 0, 0, false, false, false, "QBK-1-e"},
        CodeCase{"QBK_empty_option", "QBK-1-", 5, 1, 0, 0, false, false, false, "QBK-1-"},
        CodeCase{"QBK_four_parts", "QBK-1-2-3", 7, 1, 0, 0, false, false, false, "Unknown(QBK-1-2-3)"},
        CodeCase{"empty", "", 7, 1, 0, 0, false, false, false, "Unknown()"},
        CodeCase{"blanks_around", "  QB4x \t", 2, 3, 1, 0, false, false, true, "QB4x"},
        CodeCase{"line_end_around", "\tQBK-1-E\r\n", 5, 1, 0, 7, true, true, false, "QBK-1-E"},
        CodeCase{"blank_inside_name", "QB4 -1-L2-3", 7, 1, 0, 0, false, false, false, "Unknown(QB4 -1-L2-3)"},
        CodeCase{"blank_inside_option", "QBK-1- L", 5, 1, 0, 0, false, false, false, "QBK-1- L"},
        CodeCase{"lower_case_name", "qb4", 7, 1, 0, 0, false, false, false, "Unknown(qb4)"},
        CodeCase{"lower_case_order", "qbk-1-E", 7, 1, 0, 0, false, false, false, "Unknown(qbk-1-E)"},
        CodeCase{"two_part_non_name", "QBK-1", 7, 1, 0, 0, false, false, false, "Unknown(QBK-1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProductSettings, StartsAsNoModelWithAnEmptyCode) {
  TProductConfSettings settings;
  EXPECT_EQ(settings.ModelType, 7);
  // Differs from SetCode(""), after which the text is "Unknown()".
  EXPECT_EQ(settings.GetCodeText(), "");
  EXPECT_EQ(settings.EthernetCount, 1);
  EXPECT_EQ(settings.BridgeCount, 0);
  EXPECT_EQ(settings.IoKind, 0);
  EXPECT_FALSE(settings.SetupVer4);
  EXPECT_FALSE(settings.IsPlainModelName());
}

TEST(ProductSettings, ANewCodeStartsFromTheDefaultsOfNoModel) {
  TProductConfSettings settings;
  // Leaves 4 Ethernet ports and 2 bridges behind; the next code must not inherit them.
  settings.SetCode("QBK-1-O");
  settings.SetCode("QBK-1-E");
  EXPECT_EQ(settings.EthernetCount, 1);
  EXPECT_EQ(settings.BridgeCount, 0);
  settings.SetCode("Lyv-A");
  EXPECT_EQ(settings.IoKind, 2);
  EXPECT_FALSE(settings.SetupVer4);
  // An unknown code also clears what the model before it set: I/O kind 2 from Lyv-A goes back to
  // 0.
  settings.SetCode("nonsense");
  EXPECT_EQ(settings.IoKind, 0);
  EXPECT_EQ(settings.ModelType, 7);
}

TEST(ProductSettings, ModelDefaults) {
  struct Case {
    int type;
    bool setup_ver4;
    int ethernet, bridges, io_kind;
  };
  TProductConfSettings settings;
  // One settings object goes through all rows, so each row also shows that the values of the row
  // before are replaced. Model 2 sets 3 ports, 1 bridge and version 4, and model 3 right after it
  // must be back at 1, 0 and false.
  for (const Case& c : std::vector<Case>{{0, false, 1, 0, 1},
                                         {1, false, 1, 0, 0},
                                         {2, true, 3, 1, 0},
                                         {3, false, 1, 0, 2},
                                         {4, false, 1, 0, 3},
                                         {5, true, 1, 0, 4},
                                         {6, true, 1, 0, 0},
                                         {7, false, 1, 0, 0},
                                         {8, false, 1, 0, 0},
                                         {12, false, 1, 0, 0}}) {
    settings.SetModelType(static_cast<uint8_t>(c.type));
    // Types without a model of their own, such as 8 and 12, are stored as given and get the
    // defaults of no model.
    EXPECT_EQ(settings.ModelType, c.type);
    EXPECT_EQ(settings.SetupVer4, c.setup_ver4) << c.type;
    EXPECT_EQ(settings.EthernetCount, c.ethernet) << c.type;
    EXPECT_EQ(settings.BridgeCount, c.bridges) << c.type;
    EXPECT_EQ(settings.IoKind, c.io_kind) << c.type;
  }
}

// ---------------------------------------------------------------------------

TEST(SetupCData, OwnSettingsUntilOthersAreBorrowed) {
  TGWSetupCData setup;
  EXPECT_EQ(&setup.ProductSettings(), &setup.OwnSettings());
  EXPECT_EQ(setup.GetModelType(), 7);

  TProductConfSettings loaded;
  loaded.SetCode("QB2/Lyv");
  // The setup keeps a pointer to settings it does not own, so they must outlive their use. A null
  // pointer further down returns it to its own settings.
  setup.SetProductSettings(&loaded);
  EXPECT_EQ(&setup.ProductSettings(), &loaded);
  EXPECT_EQ(setup.GetModelType(), 0);
  // Model 0 is generation 5; the other models are generation 6, also when no model is set.
  EXPECT_EQ(setup.GetGeneration(), 5);

  setup.SetProductSettings(nullptr);
  EXPECT_EQ(&setup.ProductSettings(), &setup.OwnSettings());
  EXPECT_EQ(setup.GetGeneration(), 6);
}

TEST(SetupCData, ModelTypeAndGeneration) {
  struct Case {
    int stored;
    int model;
    int generation;
  };
  TGWSetupCData setup;
  // Stored values above 8 are read as model 0, yet their generation is 6: it goes by the stored
  // value and not by the corrected model. So 9 gives model 0 with generation 6, while a stored 0
  // gives generation 5.
  for (const Case& c : std::vector<Case>{{0, 0, 5}, {1, 1, 6}, {6, 6, 6}, {7, 7, 6}, {8, 8, 6}, {9, 0, 6}, {255, 0, 6}}) {
    setup.OwnSettings().ModelType = static_cast<uint8_t>(c.stored);
    EXPECT_EQ(setup.GetModelType(), c.model) << c.stored;
    EXPECT_EQ(setup.GetGeneration(), c.generation) << c.stored;
  }
}

}  // namespace
}  // namespace setup
