// The file that carries what the upper channels could not deliver across
// an orderly stop: what it keeps, and what a start takes back.

#include "concentrator/upper_channels/kept_events_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "upper_session_fixture.h"

namespace conc {
namespace {

class KeptEventsFile : public UpperSessionTest {
 protected:
  void SetUp() override {
    UpperSessionTest::SetUp();
    Is_Active = 1;
  }
  std::filesystem::path File() const { return dir_.path() / Kept_Events_File_Name; }
  std::string Log() const { return dir_.Read("cs_log.txt"); }
  // An ASDU of channel 1's serial layout with this cause and `objects`
  // single points (no time tag).
  static conc::Asdu Made(uint8_t cause, uint8_t objects = 1) {
    Bytes b{1, objects, cause, 7, 0};
    for (uint8_t i = 0; i < objects; ++i) b.insert(b.end(), {static_cast<uint8_t>(10 + i), 0, 0, 1});
    return *conc::Asdu::Of(b);
  }
  static std::deque<conc::Asdu> Taken(Iec104_Kept_Asdus& store) { return store.Take_All(); }

  Iec104_Server server_{Iec104_Server_Services{}};
};

// The changes go into the file in their order, the answers to the control
// centre's requests of the run do not; the next start's store gets them
// back, and the file is gone.
TEST_F(KeptEventsFile, KeepsTheChangesInTheirOrderForTheNextStart) {
  server_.Kept_Asdus(1).Put_Back({Made(iec_cot::Spontaneous, 2), Made(iec_cot::Activation_Con),
                                  Made(iec_cot::Station_Interrogation), Made(iec_cot::Return_Remote),
                                  Made(iec_cot::Periodic)});
  const Kept_Events_Saved saved = Save_Kept_Events(server_, File());
  ASSERT_TRUE(saved.Written) << saved.Error;
  EXPECT_EQ(saved.Groups, std::vector<uint8_t>{1});
  EXPECT_TRUE(saved.Unsent.empty());
  EXPECT_EQ(server_.Kept_Asdus(1).Size(), 0u);
  ASSERT_TRUE(std::filesystem::exists(File()));
  EXPECT_NE(Log().find("IEC UP channel 1: 3 ASDUs (4 information objects) its control centre did not get, kept in"),
            std::string::npos)
      << Log();

  Iec104_Server next{Iec104_Server_Services{}};
  Load_Kept_Events(next, File());
  EXPECT_EQ(Taken(next.Kept_Asdus(1)),
            (std::deque<conc::Asdu>{Made(iec_cot::Spontaneous, 2), Made(iec_cot::Return_Remote), Made(iec_cot::Periodic)}));
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_NE(Log().find("IEC UP channel 1: 3 ASDUs (4 information objects) the last stop kept go to its control "
                       "centre first"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Upper_Channels[1].Events_Not_Kept.load(), 0);
}

// A stop with nothing to keep leaves no file, not even an older one.
TEST_F(KeptEventsFile, NothingToKeepLeavesNoFile) {
  std::ofstream(File()) << "an older file";
  server_.Kept_Asdus(1).Put_Back({Made(iec_cot::Activation_Con)});
  EXPECT_TRUE(Save_Kept_Events(server_, File()).Written);
  EXPECT_FALSE(std::filesystem::exists(File()));
}

// What a start cannot send as it was built is dropped and said: a channel
// whose addresses changed (a control centre would misread it), a channel
// no longer in use, a file cut short or of another kind.
struct Unusable_Case {
  const char* Name;
  void (*Spoil)(const std::filesystem::path& file);
  const char* Said;
};
void PrintTo(const Unusable_Case& c, std::ostream* os) { *os << c.Name; }

class KeptEventsUnusable : public KeptEventsFile, public ::testing::WithParamInterface<Unusable_Case> {};

TEST_P(KeptEventsUnusable, AreDroppedAndSaid) {
  server_.Kept_Asdus(1).Put_Back({Made(iec_cot::Spontaneous)});
  ASSERT_TRUE(Save_Kept_Events(server_, File()).Written);
  GetParam().Spoil(File());
  Iec104_Server next{Iec104_Server_Services{}};
  Load_Kept_Events(next, File());
  EXPECT_EQ(next.Kept_Asdus(1).Size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_NE(Log().find(GetParam().Said), std::string::npos) << Log();
  // A file that could not be read stays aside for a look; one read whole
  // whose changes no channel can take is gone.
  const bool damaged = std::string_view(GetParam().Said).starts_with("is ");
  EXPECT_EQ(std::filesystem::exists(File().string() + ".damaged"), damaged);
  if (damaged) {
    EXPECT_NE(Log().find("it is kept as " + File().string() + ".damaged"), std::string::npos) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    , KeptEventsUnusable,
    ::testing::Values(
        Unusable_Case{"another_common_address", [](const std::filesystem::path&) { Upper_Channels[1].ASDU_Addr = 8; },
                      "are dropped: the channel is no longer in use with the link and addresses they were built for"},
        Unusable_Case{"object_addresses_of_two_octets",
                      [](const std::filesystem::path&) { Upper_Channels[1].IOA_Len = 2; }, "are dropped"},
        Unusable_Case{"the_channel_out_of_use", [](const std::filesystem::path&) { Upper_Channels[1].In_Use = 0; },
                      "are dropped"},
        Unusable_Case{"cut_short",
                      [](const std::filesystem::path& f) {
                        std::filesystem::resize_file(f, std::filesystem::file_size(f) - 3);
                      },
                      "is cut short or damaged"},
        Unusable_Case{"another_kind_of_file", [](const std::filesystem::path& f) { std::ofstream(f) << "VNKKEPT9"; },
                      "is not such a file"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Changes lost at the stop are said, and their group marked, so that the
// write-back keeps no station's tag for its objects: those the file could
// not take, and those still queued in the ring that no channel delivered
// nor kept. A Standby concentrator's partner sends them.
TEST_F(KeptEventsFile, LostChangesAreSaidAndTheirGroupMarked) {
  server_.Kept_Asdus(1).Put_Back({Made(iec_cot::Spontaneous)});
  std::filesystem::create_directory(File());  // no file can be written there
  const Kept_Events_Saved saved = Save_Kept_Events(server_, File());
  EXPECT_FALSE(saved.Written);
  EXPECT_EQ(Upper_Channels[1].Events_Not_Kept.load(), 1);
  EXPECT_NE(Log().find("NOT kept for the next start"), std::string::npos) << Log();

  Upper_Channels[1].Events_Not_Kept = 0;
  std::filesystem::remove(File());
  const int32_t n = Add_Object(TObjectType::BI, 10);
  Store(n, 2, iec_type::M_SP_NA_1);
  Is_Active = 0;
  EXPECT_TRUE(Save_Kept_Events(server_, File()).Unsent.empty()) << "Standby";
  Is_Active = 1;
  EXPECT_EQ(Save_Kept_Events(server_, File()).Unsent, std::vector<uint8_t>{1});
  EXPECT_EQ(Upper_Channels[1].Events_Not_Kept.load(), 1);
  EXPECT_NE(Log().find("IEC UP channel 1: changes queued for its control centre were neither delivered nor kept"),
            std::string::npos)
      << Log();
}

}  // namespace
}  // namespace conc
