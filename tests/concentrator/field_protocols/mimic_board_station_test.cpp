// End to end: a single point of the scripted IEC 101 station, polled by
// the real IEC master thread on one pseudo-terminal, lights its lamp on
// the scripted mimic boards served by the mimic-board thread on another.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "board_fixture.h"
#include "concentrator/field_protocols/boards.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "iec_master/scripted_iec101_slave.h"
#include "scripted_boards.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;

class MimicBoardStationTest : public BoardLineTest {
 protected:
  void SetUp() override {
    BoardLineTest::SetUp();
    ASSERT_TRUE(station_line.Ok());
    platform::Map_Serial_Port(7, station_line.Slave_Path());
    Clear_Object_Index();
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Iec;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    ch.GI_Interval = -16;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 1;
    c.In_Use = 1;
    c.Prot_Ver = 101;
    c.Link_Addr_Len = 1;
    c.Link_Addr = 1;
    c.ASDU_Addr_Len = 1;
    c.ASDU_Addr = 1;
    c.IOA_Len = 2;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 100;
    lamp = Add_Object(1, TObjectType::BI, 5, 3);
    Object_Record(lamp).Source_Controller = 1;
    Object_Record(lamp).Source_Address = 100;
    Object_Record(lamp).Valid = 0;
    Build_Object_Index();
  }
  void Stop_Thread() override {
    master.reset();
    board.reset();
    station.reset();
    boards.reset();
    Clear_Object_Index();
  }

  testing_support::PtyPair station_line;
  int32_t lamp = 0;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> station;
  std::unique_ptr<testing_support::Scripted_Mimic_Boards> boards;
  std::unique_ptr<Comm_MBoard> board;
  std::unique_ptr<comm_IEC_acq> master;
};

// The interrogation brings the point on (lamp command 0x12: 0x63 to output
// byte 2 of board 5); its spontaneous change to off comes as an event
// (0x31: 0x60).
TEST_F(MimicBoardStationTest, AStationsSinglePointLightsItsLamp) {
  station = std::make_unique<testing_support::Scripted_Iec101_Slave>(station_line.Master_Fd(),
                                                                     testing_support::Slave_Config{});
  station->Set_Points({{1, 100, 1, 0, {}}});
  station->Start();
  boards = std::make_unique<testing_support::Scripted_Mimic_Boards>(pty.Master_Fd());
  boards->Set_Answering(5, true);
  boards->Start();
  board = std::make_unique<Comm_MBoard>(Services());
  board->Start();
  master = std::make_unique<comm_IEC_acq>(1, 0, Services());
  master->Start();

  // On a busy machine the station's link may time out and be taken up
  // again, and the board may get a frame more between the two: what
  // matters is that the lamp goes on, and then off, in that order.
  const Bytes on{0x04, 0x63, 0x02, 0x69};
  const Bytes off{0x04, 0x60, 0x02, 0x66};
  const auto first_from = [&](size_t from, const Bytes& frame) -> std::optional<size_t> {
    const auto frames = boards->Frames();
    for (size_t i = from; i < frames.size(); ++i)
      if (frames[i].Bytes == frame) return i;
    return std::nullopt;
  };
  ASSERT_TRUE(Eventually([&] { return first_from(0, on).has_value(); }, std::chrono::seconds(20)));
  const size_t lit = *first_from(0, on);
  station->Change_Point(100, 0);
  ASSERT_TRUE(Eventually([&] { return first_from(lit + 1, off).has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(Board_Ports[1].Controllers[5].Work_State.load(), State_In_Contact);
}

}  // namespace
}  // namespace conc
