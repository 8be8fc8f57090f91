// Courier values on their way to a control centre: the real Courier
// decoder (and, end to end, the real Courier master against a scripted
// relay) stores them, the real IEC upper channel answers a scripted
// control centre with them. An analog arrives as a measured value in short
// float (13), a flag as a single point (1): spontaneously with cause 3 and
// in an interrogation with cause 20, whatever item the relay wrote.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "concentrator/channels/write_pause.h"
#include "concentrator/field_protocols/courier_acq.h"
#include "concentrator/field_protocols/courier_decode.h"
#include "concentrator/image/object_index.h"
#include "field_protocols/scripted_courier_slave.h"
#include "iec104_server_fixture.h"
#include "concentrator/image/object_record.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using testing_support::Courier_Event_Group;
using testing_support::Courier_Item;

constexpr uint16_t Analog_Cell = 0x0101;
constexpr uint16_t Flags_Cell = 0x0202;
constexpr uint8_t Analog_Ioa = 100;
constexpr uint8_t Flag_Ioa = 200;

using testing_support::Courier_Flags_Item;
using testing_support::Courier_Float_Item;
using testing_support::Courier_Joined;
using testing_support::Courier_Unsigned_Item;

// An event of the relay with its time: the flags cell holds `w`.
Bytes Flags_Event(uint32_t w) {
  return Courier_Event_Group(1,
                             Courier_Joined({Courier_Item(Item_Time, {0xA4, 0x82, 22, 11, 10, 3, 24}),
                                             Courier_Item(Item_Cell_Reference, {0x02, 0x02}), Courier_Flags_Item(w)}));
}

// The relay's analog (band 2 on 0..100) and bit 1 of its flags cell,
// routed COR->IEC to upper channel 1, as the loader leaves them: typed as
// a Courier relay gives them, a float and a single point.
TObjectRec Courier_Object(int32_t id, TObjectType type, uint16_t cell, int32_t qualifier, int32_t ioa) {
  TObjectRec o;
  o.Id = id;
  o.Object_Type = type;
  o.Routing = TRoutingCode::Cor_To_Iec;
  o.Source_Controller = 1;
  o.Source_Address = cell;
  o.Command_Qualifier = qualifier;
  o.Scale_Max = 100;
  o.Upper_Controllers[1] = 1;
  o.Upper_Address = ioa;
  o.Value_Type = type == TObjectType::AI ? 13 : 1;
  o.Slot_Type[1] = o.Value_Type;
  o.Slot_Quality[1] = Quality_Not_Topical;
  return o;
}

void Add_Courier_Objects() {
  {
    auto lock = Lock_Image();
    Objects.push_back(Courier_Object(1, TObjectType::AI, Analog_Cell, 0, Analog_Ioa));
    Objects.push_back(Courier_Object(2, TObjectType::BI, Flags_Cell, 1, Flag_Ioa));
    Object_Count = static_cast<int32_t>(Objects.size());
  }
  Build_Object_Index();
}

// ------------------------------------------ the decoder and the session

struct Courier_Iec_Case {
  const char* name;
  std::vector<Bytes> answers;        // each answers a read of the analog and the flags cell
  std::vector<Bytes> spontaneous;    // what the control centre's polls then find
  std::vector<Bytes> interrogation;  // the answers of its interrogation after that
};
void PrintTo(const Courier_Iec_Case& c, std::ostream* os) { *os << c.name; }

class CourierValuesAtTheControlCentre : public UpperSessionTest,
                                        public ::testing::WithParamInterface<Courier_Iec_Case> {
 protected:
  void SetUp() override {
    UpperSessionTest::SetUp();
    Clear_Object_Index();
    Add_Courier_Objects();
    slot.Cells[0] = Analog_Cell;
    slot.Cells[1] = Flags_Cell;
    slot.Cell_Count = 2;
  }
  void TearDown() override {
    Clear_Object_Index();
    UpperSessionTest::TearDown();
  }

  Courier_Slot slot;
  bool advance = true;
  Courier_Decoder decoder;
};

TEST_P(CourierValuesAtTheControlCentre, ArriveAsMeasuredValuesAndSinglePoints) {
  const Courier_Iec_Case& c = GetParam();
  IecUpperSession s(1, Upper_Transport::Serial_101);
  for (const Bytes& answer : c.answers) EXPECT_TRUE(decoder.Parse_Items(answer, {slot, 1, 7, advance}));
  std::vector<Bytes> spontaneous;
  for (Bytes a = Asdu_Of(Poll_Class_1(s)); !a.empty() && spontaneous.size() < 8; a = Asdu_Of(Poll_Class_1(s)))
    spontaneous.push_back(a);
  EXPECT_EQ(spontaneous, c.spontaneous);
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 20})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 7, 7, 0, 0, 0, 0, 20}));
  for (const Bytes& answer : c.interrogation) EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), answer);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 10, 7, 0, 0, 0, 0, 20}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// Floats: 12.5 = 41 48 00 00, 13.5 = 41 58 00 00, 20 = 41 A0 00 00,
// 4660 = 45 91 A0 00.
const Bytes Gi_Analog_12_5{13, 1, 20, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0x48, 0x41, 0x00};
const Bytes Gi_Flag_Off{1, 1, 20, 7, 0, Flag_Ioa, 0, 0, 0x00};
const Bytes Gi_Flag_On{1, 1, 20, 7, 0, Flag_Ioa, 0, 0, 0x01};
const Bytes Sp_Analog_12_5{13, 1, 3, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0x48, 0x41, 0x00};
const Bytes Sp_Flag_Off{1, 1, 3, 7, 0, Flag_Ioa, 0, 0, 0x00};
const Bytes Sp_Flag_On{1, 1, 3, 7, 0, Flag_Ioa, 0, 0, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Table, CourierValuesAtTheControlCentre,
    ::testing::Values(
        // Found by testers: the analog kept the float item's code as its
        // type, had no element, and the interrogation ended before the
        // flag. The first values go up as changes too: the objects have a
        // value now.
        Courier_Iec_Case{"first_values_answer_the_interrogation",
                         {Courier_Joined({Courier_Float_Item(12.5f), Courier_Flags_Item(0x01)})},
                         {Sp_Analog_12_5, Sp_Flag_On},
                         {Gi_Analog_12_5, Gi_Flag_On}},
        Courier_Iec_Case{"an_unsigned_item_is_a_measured_value_too",
                         {Courier_Joined({Courier_Unsigned_Item(4660), Courier_Flags_Item(0x00)})},
                         {{13, 1, 3, 7, 0, Analog_Ioa, 0, 0, 0x00, 0xA0, 0x91, 0x45, 0x00}, Sp_Flag_Off},
                         {{13, 1, 20, 7, 0, Analog_Ioa, 0, 0, 0x00, 0xA0, 0x91, 0x45, 0x00}, Gi_Flag_Off}},
        // The first analog value is superseded by the change before the
        // control centre polls: only the newest measured value goes.
        Courier_Iec_Case{"an_analog_change_goes_as_a_measured_value",
                         {Courier_Joined({Courier_Float_Item(12.5f), Courier_Flags_Item(0x00)}),
                          Courier_Joined({Courier_Float_Item(20), Courier_Flags_Item(0x00)})},
                         {Sp_Flag_Off, {13, 1, 3, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0xA0, 0x41, 0x00}},
                         {{13, 1, 20, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0xA0, 0x41, 0x00}, Gi_Flag_Off}},
        // A value within the band rewrites the slot of the first value,
        // which has not gone yet: the control centre gets the newest.
        Courier_Iec_Case{"an_analog_within_its_band_rewrites_its_unsent_slot",
                         {Courier_Joined({Courier_Float_Item(12.5f), Courier_Flags_Item(0x00)}),
                          Courier_Joined({Courier_Float_Item(13.5f), Courier_Flags_Item(0x00)})},
                         {{13, 1, 3, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0x58, 0x41, 0x00}, Sp_Flag_Off},
                         {{13, 1, 20, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0x58, 0x41, 0x00}, Gi_Flag_Off}},
        Courier_Iec_Case{"an_event_of_the_flag_goes_as_a_single_point",
                         {Courier_Joined({Courier_Float_Item(12.5f), Courier_Flags_Item(0x00)}), Flags_Event(0x01)},
                         {Sp_Analog_12_5, {1, 2, 3, 7, 0, Flag_Ioa, 0, 0, 0x00, Flag_Ioa, 0, 0, 0x01}},
                         {Gi_Analog_12_5, Gi_Flag_On}}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------- the Courier master and the 104 channel

class CourierMasterToControlCentre : public Iec104ServerTest {
 protected:
  void SetUp() override {
    Iec104ServerTest::SetUp();
    for (uint8_t c = 2; c <= 6; ++c) Upper_Channels[c].In_Use = 0;
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(7, pty.Slave_Path());
    Settings.allowed_comm_err = 3;
    Settings.error_count_for_reinit = 1000;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Iec_Cour;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    TControllerRec& relay = ch.Controllers[1];
    relay.Number = 1;
    relay.In_Use = 1;
    relay.Prot_Ver = 7;
    relay.Link_Addr_Len = 1;
    relay.Link_Addr = 1;
    // Short line time-outs at 9600 baud, as the Courier master's tests.
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 300;
    Clear_Object_Index();
    Add_Courier_Objects();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    slave = std::make_unique<testing_support::Scripted_Courier_Slave>(pty.Master_Fd());
  }
  void TearDown() override {
    courier.reset();
    slave.reset();
    if (gui_thread) gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    Clear_Object_Index();
    Iec104ServerTest::TearDown();
  }

  void Start_Courier() {
    slave->Start();
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks_;
    s.Wait_Scale = 0.05;
    courier = std::make_unique<comm_COUR_acq>(1, s);
    courier->Start();
  }
  static bool Valid(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n).Valid != 0;
  }

  testing_support::PtyPair pty;
  platform::Queued_Gui_Invoker gui;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<testing_support::Scripted_Courier_Slave> slave;
  std::unique_ptr<comm_COUR_acq> courier;
};

TEST_F(CourierMasterToControlCentre, AnalogAndFlagArriveAsMeasuredValueAndSinglePoint) {
  slave->Add_Relay(1);
  slave->Set_Cell(1, Analog_Cell, Courier_Float_Item(12.5f));
  slave->Set_Cell(1, Flags_Cell, Courier_Flags_Item(0x00));
  Open_Server();
  Start_Thread(1);
  Start_Courier();
  ASSERT_TRUE(testing_support::Eventually([] { return Valid(1) && Valid(2); }));

  Scripted_Iec104_Client client;
  ASSERT_TRUE(client.Connect(server_->Port()));
  ASSERT_TRUE(Bound_To(1, 1));
  ASSERT_TRUE(client.Send(Startdt_Act));
  EXPECT_EQ(client.Read_Non_S(), Startdt_Con);
  // The first values, which the objects did not have before.
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()),
            (Bytes{13, 1, 3, 0, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0x48, 0x41, 0x00}));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{1, 1, 3, 0, 7, 0, Flag_Ioa, 0, 0, 0x00}));
  // The interrogation: cause of two octets, common address 7.
  ASSERT_TRUE(client.Send(I_Frame(0, 0, {100, 1, 6, 0, 7, 0, 0, 0, 0, 20})));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{100, 1, 7, 0, 7, 0, 0, 0, 0, 20}));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()),
            (Bytes{13, 1, 20, 0, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0x48, 0x41, 0x00}));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{1, 1, 20, 0, 7, 0, Flag_Ioa, 0, 0, 0x00}));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{100, 1, 10, 0, 7, 0, 0, 0, 0, 20}));

  // The analog moves past its band: a spontaneous measured value.
  slave->Set_Cell(1, Analog_Cell, Courier_Float_Item(20));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()),
            (Bytes{13, 1, 3, 0, 7, 0, Analog_Ioa, 0, 0, 0x00, 0x00, 0xA0, 0x41, 0x00}));
  // The flag goes on, and the relay reports it as an event: a spontaneous
  // single point, once, whichever of the poll and the event comes first.
  slave->Set_Cell(1, Flags_Cell, Courier_Flags_Item(0x01));
  slave->Queue_Event(1, Flags_Event(0x01));
  EXPECT_EQ(Asdu_Of_Apdu(client.Read_Non_S()), (Bytes{1, 1, 3, 0, 7, 0, Flag_Ioa, 0, 0, 0x01}));
  EXPECT_TRUE(client.Silent_For(300ms));
}

}  // namespace
}  // namespace conc
