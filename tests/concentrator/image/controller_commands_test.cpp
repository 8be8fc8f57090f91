/*
 * Drives a command from its object to the controller's command place in the process image, and
 * from there to its end, with the channel thread's part played by direct calls on one thread. A
 * test sets up Channels and Objects, lets Command_Object or Give_Command write the place and raise
 * the channel's Request, then plays the thread with Take_Command and End_Running_Command and the
 * main cycle with Count_Down_Command_Busy. What became of a command is read in three spots: the
 * controller's Pending_Command, the channel's Request and Command_Busy, and the answer slot behind
 * the requester's ticket. All of that is global state, so the fixture empties it around each test,
 * and time moves only when a test advances the fake clock. Most behaviour is laid out as tables of
 * cases, whose positional rows depend on the member order of the case structs.
 */
#include "concentrator/image/controller_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/settings/settings_fixture.h"
#include "platform/file_io.h"
#include "support/written_command.h"

namespace conc {
namespace {

// Channel() and Command_Object_Rec() both default to this controller number, so an object finds
// its controller without further setup. A test of a failed search has to make the two differ, as
// the no_controller row does by incrementing the object's number.
constexpr int16_t Controller_Number = 7;
constexpr int32_t Source_Address = 300;

// One channel (channel 1) with controller 7 in slot 1, and the objects a
// test adds; the log goes to the test's folder.
class ControllerCommandTest : public SettingsFolderTest {
 protected:
  // The base fixture goes first because it prepares the folder and settings the rest relies on.
  // The fake clock is installed before Refresh_Local_Time so that the local time comes from it and
  // not from the machine. Objects is emptied last, which makes the first object a test adds number
  // 1.
  void SetUp() override {
    SettingsFolderTest::SetUp();
    Clear_Object_Index();
    platform::Install_Clock(&clock_);
    Refresh_Local_Time();
    Objects.clear();
    Object_Count = 0;
  }
  void TearDown() override {
    // clock_ is a member of the fixture and is destroyed with it, so the global pointer to it has
    // to be taken back here. Left installed, it would dangle into the next test.
    platform::Install_Clock(nullptr);
    Clear_Object_Index();
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }

  // Fills in only the fields named here and leaves the rest of the channel as it stands, so it can
  // be called again for the same channel to add a controller in another slot or to put the channel
  // back in use. The reference it returns is to the global record itself, so a test can go on
  // changing it. Channels and slots are counted from 1 and index their arrays directly.
  static TChannelRec& Channel(int n, TChannelProtocol protocol, int16_t prot_ver = 101,
                              int16_t number = Controller_Number, int slot = 1) {
    TChannelRec& ch = Channels[static_cast<size_t>(n)];
    ch.Number = static_cast<uint8_t>(n);
    ch.Protocol = protocol;
    ch.In_Use = 1;
    // The count grows to the highest slot set up and does not shrink: calls for slots 1, 2 and 3
    // leave 3, and a later call for slot 1 keeps it at 3. The explicit int is needed because the
    // two arguments have different types.
    ch.Controller_Count = static_cast<uint8_t>(std::max<int>(ch.Controller_Count, slot));
    TControllerRec& c = ch.Controllers[static_cast<size_t>(slot)];
    c.Number = number;
    c.In_Use = 1;
    c.Prot_Ver = prot_ver;
    return ch;
  }

  // A complete command object for controller 7, routed to a station and not internal. Tests of
  // internal commands change Routing afterwards, and then the object's id decides what the command
  // does.
  static TObjectRec Command_Object_Rec(TObjectType type, int32_t id = 50) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Source_Controller = Controller_Number;
    o.Source_Address = Source_Address;
    o.Command_Qualifier = 2;
    o.Name = "Breaker Q1";
    return o;
  }

  // Copies the record in and returns its number, which is its position counted from 1; 0 is
  // therefore free to mean "no object". Records are appended, so numbers handed out earlier stay
  // right. The index is rebuilt each time because it must cover the new record before anything
  // looks the object up by its id.
  static int32_t Add(const TObjectRec& o) {
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
    return Object_Count;
  }

  // A log that was not written yet reads as an empty string, so a failed expectation shows an
  // empty log instead of stopping the test.
  std::string Log() const { return platform::Read_File(dir_ / "cs_log.txt").value_or(""); }

  // Upper channel n as an in-use IEC channel of that number.
  static void Iec_Upper_Channel(uint8_t n) {
    TUpperChannelRec& u = Upper_Channels[n];
    u.Number = n;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec;
  }

  // A channel thread's take that takes whatever waits.
  static TTakeRule Take_Every_Command(uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; }

  // Empty unless a test fills in a hook; the interrogation tests put a counter behind
  // Gen_Interrogation.
  TInternalCommandHooks hooks_;
  // Stands still until a test advances it, which lets the deadline tests step to one second before
  // a limit and then exactly onto it.
  platform::FakeClock clock_;
};

// ------------------------------------------------- command fields by protocol

struct FieldCase {
  // The table's rows fill these members by position, so a member may be added at the end but not
  // moved. A row may stop early and the remaining members keep their defaults: the rows that
  // expect nothing to be sent end at `sent`, since no expected field is looked at then.
  const char* name;
  TChannelProtocol protocol;
  int16_t prot_ver;
  TObjectType type;
  bool on;
  // Empty when no number was typed. For an IEC channel a number within -1 to 1 is a fraction of
  // full scale, so 0.5 goes out as 16384, while a larger one is taken as the raw value: 250.0 goes
  // out as 250, and 40000.0 is held at 32767.
  std::optional<double> setpoint;
  // The object's scaling: MIN_MAST_V, MAX_MAST_V, KOHTI_PEALE_KOMA / 10, LOKS / 100.
  float min = 0, max = 100;
  uint8_t decimal_shift = 0;
  // For AO_BOS this is the size of one step as a fraction of the scale: 0.05 on a scale of 0 to
  // 100 moves the value by 5. Zero gives no step at all, and the command is not sent.
  float deadband = 0;
  // Given as a fraction of the scale, so 0.42 on 0 to 100 stands for 42. Empty means that the test
  // adds no feedback object, which is different from a feedback of 0.0.
  std::optional<double> feedback;  // AO_BOS: the valid value of its MOD->IEC feedback object
  // Expected; nothing sent when `sent` is false.
  bool sent = true;
  // The address expected in the controller, which can differ from the object's own: 300 becomes
  // 299 for a Modbus set point of version 4, and Sarvo point 44 switched on becomes 44 | 0x80,
  // which is 172.
  int32_t address = Source_Address;
  int16_t value = 0;
  float float_value = 0;
  // The code expected in Pending_Command. It tells the channel's thread which command waits, so it
  // depends on the object's type and the protocol and, for some types, on the direction: 31 is the
  // ON and 32 the OFF of a single command to an IEC station.
  int16_t pending = 0;
  uint8_t value_type = 0;
  // AT_OBJ: a Sarvo command's point is 7 bits beside its ON bit.
  int32_t source_address = Source_Address;
};

class CommandFields : public ControllerCommandTest, public testing::WithParamInterface<FieldCase> {};

// Compares every field the channel's thread would read, and for a refused command checks that none
// of them was touched. The second half matters as much as the first, since a half-written place
// could later go out under another command's request.
TEST_P(CommandFields, FillTheControllerByProtocolAndRaiseTheRequestLast) {
  const FieldCase& k = GetParam();
  Channel(1, k.protocol, k.prot_ver);
  TObjectRec o = Command_Object_Rec(k.type);
  o.Source_Address = k.source_address;
  o.Scale_Min = k.min;
  o.Scale_Max = k.max;
  o.Decimal_Shift = k.decimal_shift;
  o.Deadband = k.deadband;
  o.Inf_Nr_103 = 900;
  const int32_t n = Add(o);
  // The command object names its feedback by Inf_Nr_103, here 900, and the feedback object is
  // found by that id. It is added after the command object, so the number n stays that of the
  // command. Rows without feedback still point to 900, which then belongs to no object.
  if (k.feedback) {
    TObjectRec f = Command_Object_Rec(TObjectType::AI, 900);
    f.Routing = TRoutingCode::Mod_To_Iec;
    f.Valid = 1;
    f.Values[1] = *k.feedback;
    Add(f);
  }

  const TCommandRun run = Command_Object(n, {k.on, k.setpoint}, hooks_);

  const TControllerRec& c = Channels[1].Controllers[1];
  // The image starts out cleared, so zero in each field shows that the refusal came before the
  // first write. The object's Value_Type counts too: it must not change for a command that did not
  // go.
  if (!k.sent) {
    EXPECT_EQ(Channels[1].Request.load(), 0);
    EXPECT_EQ(c.Pending_Command.load(), 0);
    EXPECT_EQ(c.Command_Address, 0);
    EXPECT_EQ(c.Command_Value, 0);
    EXPECT_EQ(Object_At(n).Value_Type, 0);
    return;
  }
  EXPECT_EQ(run.Step, TCommandStep::Finished);
  EXPECT_EQ(run.Commanded, 1);
  EXPECT_EQ(c.Command_Address, k.address);
  EXPECT_EQ(c.Command_Value, k.value);
  EXPECT_FLOAT_EQ(c.Command_Float, k.float_value);
  EXPECT_EQ(c.Pending_Command.load(), k.pending);
  EXPECT_EQ(Object_At(n).Value_Type, k.value_type);
  EXPECT_EQ(Channels[1].Request.load(), 1);
  // Rows for these two protocols are judged by address, value and codes alone; the qualifier,
  // object id and name are compared for the other protocols.
  if (k.protocol != TChannelProtocol::Sarvo && k.protocol != TChannelProtocol::Iec_Cour) {
    EXPECT_EQ(c.Command_Qualifier, 2);
    EXPECT_EQ(c.Command_Object_Id, 50);
    EXPECT_EQ(c.Command_Object_Name.str(), "Breaker Q1");
  }
}

using P = TChannelProtocol;
using T = TObjectType;
// Two rows worked through. ao_bos_lower: feedback 42 less the step of 5 is 37, snapped to 35, and
// 32767 x 35 / 100 = 11468.45 goes out as 11468. ao_bos_modbus_v4: full scale is 31430 there, as
// modbus_v4_one shows, so the raised and snapped 45 gives 14143.5, rounded to the even 14144. The
// Modbus set points of versions 1, 3 and 4 go to the address one lower, 299, while those of
// versions 11 and 12 keep 300.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandFields,
    testing::Values(
        FieldCase{"iec_bo_on", P::Iec, 101, T::BO_S_SE, true, {}, 0, 100, 0, 0, {}, true, 300, 1, 1, 31, 45},
        FieldCase{"iec_bo_off", P::Iec_Bal_D, 101, T::BO_S_E, false, {}, 0, 100, 0, 0, {}, true, 300, 0, 0, 32, 45},
        FieldCase{"iec_tcp_double_on", P::Iec_Tcp_Ip, 104, T::BO_D_SE, true, {}, 0, 100, 0, 0, {}, true, 300, 1, 1,
                  33, 45},
        // The IEC master has no command for a binary input.
        FieldCase{"iec_binary_input_on", P::Iec_Gprs, 101, T::BI, true, {}, 0, 100, 0, 0, {}, false},
        FieldCase{"sarvo_binary_input_on", P::Sarvo, 0, T::BI, true, {}, 0, 100, 0, 0, {}, true, 44 | 0x80, 0, 0, 1,
                  0, 44},
        // 0.5 x 32767 = 16383.5, rounded half to even.
        FieldCase{"iec_setpoint_half", P::Iec, 101, T::AO, true, 0.5, 0, 100, 0, 0, {}, true, 300, 16384, 0, 80, 48},
        FieldCase{"iec_setpoint_one", P::Iec, 101, T::AO, true, 1.0, 0, 100, 0, 0, {}, true, 300, 32767, 0, 80, 48},
        FieldCase{"iec_setpoint_minus_one", P::Iec, 101, T::AO, true, -1.0, 0, 100, 0, 0, {}, true, 300, -32767, 0,
                  80, 48},
        FieldCase{"iec_setpoint_raw", P::Iec, 101, T::AO, true, 250.0, 0, 100, 0, 0, {}, true, 300, 250, 0, 80, 48},
        FieldCase{"iec_setpoint_clamped", P::Iec, 101, T::AO, true, 40000.0, 0, 100, 0, 0, {}, true, 300, 32767, 0,
                  80, 48},
        FieldCase{"iec_setpoint_clamped_below", P::Iec, 101, T::AO, true, -40000.0, 0, 100, 0, 0, {}, true, 300,
                  -32768, 0, 80, 48},
        FieldCase{"iec_setpoint_missing", P::Iec, 101, T::AO, true, {}, 0, 100, 0, 0, {}, false},
        FieldCase{"iec_setpoint_beyond_float", P::Iec, 101, T::AO, true, 1e300, 0, 100, 0, 0, {}, true, 300, 32767,
                  0, 80, 48},
        FieldCase{"modbus_v4_one", P::Modbus, 4, T::AO, true, 1.0, 0, 100, 0, 0, {}, true, 299, 31430, 0, 0x301, 48},
        FieldCase{"modbus_v4_beyond_one", P::Modbus, 4, T::AO, true, 1.5, 0, 100, 0, 0, {}, false},
        FieldCase{"modbus_v3_half", P::Modbus_Tcp, 3, T::AO, true, 0.5, 0, 100, 0, 0, {}, true, 299, 16384, 0, 0x301,
                  48},
        FieldCase{"modbus_v12_decimal_shift", P::Modbus, 12, T::AO, true, 12.34, 0, 100, 2, 0, {}, true, 300, 1234, 0,
                  0x301, 48},
        FieldCase{"modbus_v11_keeps_address", P::Modbus, 11, T::AO, true, 50.0, 0, 100, 0, 0, {}, true, 300, 16384,
                  0, 0x301, 48},
        FieldCase{"modbus_min_max_positive", P::Modbus_Nw, 1, T::AO, true, 50.0, 0, 100, 0, 0, {}, true, 299, 16384,
                  0, 0x301, 48},
        FieldCase{"modbus_min_max_negative", P::Modbus, 1, T::AO_SE, true, 0.0, -100, 100, 0, 0, {}, true, 299, 0, 0,
                  0x301, 48},
        FieldCase{"modbus_min_equals_max", P::Modbus, 1, T::AO, true, 5.0, 10, 10, 0, 0, {}, false},
        FieldCase{"modbus_binary", P::Modbus, 4, T::BO_S_E, true, {}, 0, 100, 0, 0, {}, true, 300, 1, 1, 0x201, 45},
        FieldCase{"opc_setpoint", P::Opc, 0, T::AO, true, 0.25, 0, 200, 0, 0, {}, true, 300, 50, 50, 80, 48},
        FieldCase{"opc_min_equals_max", P::Opc, 0, T::AO, true, 0.25, 7, 7, 0, 0, {}, false},
        FieldCase{"dnp_setpoint_is_on_off", P::Dnp, 0, T::AO, true, {}, 0, 100, 0, 0, {}, true, 300, 1, 0, 80, 48},
        FieldCase{"dnp_double_off", P::Dnp, 0, T::BO_D_E, false, {}, 0, 100, 0, 0, {}, true, 300, 0, 0, 34, 45},
        FieldCase{"sarvo_on_in_bit_7", P::Sarvo, 0, T::BO_S_SE, true, {}, 0, 100, 0, 0, {}, true, 44 | 0x80, 0, 0, 1,
                  0, 44},
        FieldCase{"sarvo_off", P::Sarvo, 0, T::BO_S_SE, false, {}, 0, 100, 0, 0, {}, true, 44, 0, 0, 1, 0, 44},
        // From kind 80 on the byte is the point itself, to 127.
        FieldCase{"sarvo_on_of_the_last_point_of_a_group_kind", P::Sarvo, 80, T::BO_S_SE, true, {}, 0, 100, 0, 0, {},
                  true, 127 | 0x80, 0, 0, 1, 0, 127},
        FieldCase{"courier_on", P::Iec_Cour, 0, T::BO_S_E, true, {}, 0, 100, 0, 0, {}, true, 300, 1, 0, 1, 0},
        // Feedback 0.42 of 0..100 is 42, raised by the step 5 to 47, snapped
        // to 45: round(32767 x 45 / 100).
        FieldCase{"ao_bos_raise", P::Modbus, 1, T::AO_BOS, true, {}, 0, 100, 0, 0.05f, 0.42, true, 300, 14745, 14745,
                  0x201, 45},
        FieldCase{"ao_bos_lower", P::Modbus, 1, T::AO_BOS, false, {}, 0, 100, 0, 0.05f, 0.42, true, 300, 11468, 11468,
                  0x201, 45},
        FieldCase{"ao_bos_modbus_v4", P::Modbus, 4, T::AO_BOS, true, {}, 0, 100, 0, 0.05f, 0.42, true, 299, 14144,
                  14144, 0x201, 45},
        FieldCase{"ao_bos_stays_above_zero", P::Modbus, 1, T::AO_BOS, false, {}, 0, 100, 0, 0.05f, 0.0, true, 300, 0,
                  0, 0x201, 45},
        FieldCase{"ao_bos_to_the_iec_master", P::Iec, 101, T::AO_BOS, true, {}, 0, 100, 0, 0.05f, 0.42, false},
        FieldCase{"ao_bos_without_feedback", P::Iec, 101, T::AO_BOS, true, {}, 0, 100, 0, 0.05f, {}, false},
        FieldCase{"ao_bos_loks_zero", P::Iec, 101, T::AO_BOS, true, {}, 0, 100, 0, 0, 0.42, false},
        FieldCase{"ao_bos_min_equals_max", P::Iec, 101, T::AO_BOS, true, {}, 50, 50, 0, 0.05f, 0.42, false},
        FieldCase{"ao_bos_feedback_not_a_number", P::Iec, 101, T::AO_BOS, true, {}, 0, 100, 0, 0.05f, std::nan(""),
                  false},
        FieldCase{"meter_channel_gets_nothing", P::Meter_62056_21, 0, T::BO_S_E, true, {}, 0, 100, 0, 0, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerCommandTest, ADivisionByZeroIsRefusedWithALogLineNamingTheObject) {
  Channel(1, TChannelProtocol::Modbus, 1);
  TObjectRec o = Command_Object_Rec(TObjectType::AO, 4711);
  // With both ends at 10 the scale has no width, and turning a set point into a share of it would
  // divide by zero. The id 4711 occurs in no other test here, so the log line found can only be
  // about this object.
  o.Scale_Min = o.Scale_Max = 10;
  Command_Object(Add(o), {true, 5.0}, hooks_);
  EXPECT_NE(Log().find("object 4711: MIN_MAST_V equals MAX_MAST_V"), std::string::npos) << Log();
}

// ----------------------------------------------------- why nothing was sent

struct RefusalCase {
  const char* name;
  TObjectType type;
  std::optional<double> setpoint;
  // Changes the IEC channel 1 and its object before the command.
  std::function<void(TObjectRec&)> change;
  // The reason the requester is given. The test also asks Refusal_Text for it, so a refusal that a
  // row here expects must have a text.
  TCommandRefusal refusal;
  // How many channels had already been given the command when the search was refused. It is 1 for
  // the row whose second channel is busy, because a command written to an earlier channel is not
  // taken back.
  int commanded = 0;
};

class CommandRefusals : public ControllerCommandTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CommandRefusals, SayWhyTheCommandWentNowhere) {
  Channel(1, TChannelProtocol::Iec);
  TObjectRec o = Command_Object_Rec(GetParam().type);
  o.Scale_Max = 100;
  // Must run before Add, which stores a copy of the record: a change made to `o` afterwards would
  // not reach the object that is commanded. Channel 1 is already set up by now, so the change can
  // also alter its protocol, version or state.
  GetParam().change(o);
  const TCommandRun run = Command_Object(Add(o), {true, GetParam().setpoint}, hooks_);
  EXPECT_EQ(run.Refusal, GetParam().refusal);
  EXPECT_EQ(run.Commanded, GetParam().commanded);
  EXPECT_NE(std::string(Refusal_Text(run.Refusal)), "");
}

// Turns the IEC channel the test has set up into a Modbus one of this version. Controller number,
// slot and use stay, so the search still finds the controller and the refusal comes from the
// protocol's own rules.
void Modbus_Channel(int16_t prot_ver) {
  Channels[1].Protocol = TChannelProtocol::Modbus;
  Channels[1].Controllers[1].Prot_Ver = prot_ver;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandRefusals,
    testing::Values(
        RefusalCase{"binary_input_on_an_iec_channel", TObjectType::BI, {}, [](TObjectRec&) {},
                    TCommandRefusal::Not_A_Command_Here},
        RefusalCase{"set_point_not_typed", TObjectType::AO, {}, [](TObjectRec&) {}, TCommandRefusal::No_Setpoint},
        RefusalCase{"normalised_set_point_beyond_one", TObjectType::AO, 1.5, [](TObjectRec&) { Modbus_Channel(4); },
                    TCommandRefusal::No_Setpoint},
        RefusalCase{"scaling_divides_by_zero", TObjectType::AO, 5.0,
                    [](TObjectRec& o) {
                      Modbus_Channel(1);
                      // Takes back the 100 the test gives each object, so that the maximum meets
                      // the minimum left at its default.
                      o.Scale_Max = 0;
                    },
                    TCommandRefusal::Configuration},
        RefusalCase{"step_without_feedback", TObjectType::AO_BOS, {}, [](TObjectRec&) { Modbus_Channel(1); },
                    TCommandRefusal::No_Feedback},
        // Cut to the 16 bits it is sent in, the address would be another
        // register's or point's.
        RefusalCase{"modbus_register_beyond_16_bits", TObjectType::BO_S_E, {},
                    [](TObjectRec& o) {
                      Modbus_Channel(1);
                      // The first number that does not fit into 16 bits; cut to them it would
                      // command register 0.
                      o.Source_Address = 65536;
                    },
                    TCommandRefusal::Configuration},
        RefusalCase{"modbus_set_point_below_register_0", TObjectType::AO, 0.5,
                    [](TObjectRec& o) {
                      Modbus_Channel(4);
                      // A set point of version 4 goes out one below its source address, as 300
                      // goes out as 299 in the field table, so address 0 would become -1.
                      o.Source_Address = 0;
                    },
                    TCommandRefusal::Configuration},
        RefusalCase{"modbus_on_beyond_the_last_register", TObjectType::BO_S_E, {},
                    [](TObjectRec& o) {
                      Modbus_Channel(3);
                      // 65535 itself still fits into 16 bits. The refusal is for the register
                      // above it, which an ON of this version would need.
                      o.Source_Address = 65535;
                    },
                    TCommandRefusal::Configuration},
        RefusalCase{"sarvo_point_beyond_the_bits_beside_on", TObjectType::BO_S_E, {},
                    [](TObjectRec& o) {
                      Channels[1].Protocol = TChannelProtocol::Sarvo;
                      Channels[1].Controllers[1].Prot_Ver = 1;
                      // 130 is 0x82, so it already has the bit that means ON. Sent as it is, it
                      // would be read as point 2 switched on, even for an OFF.
                      o.Source_Address = 130;
                    },
                    TCommandRefusal::Configuration},
        // The IEC channel's station sends 2 octets of object address.
        RefusalCase{"iec_address_beyond_the_stations_octets", TObjectType::BO_S_E, {},
                    [](TObjectRec& o) {
                      Channels[1].Controllers[1].IOA_Len = 2;
                      // 65836 is 65536 + 300. Cut to two octets it would be 300, a valid address
                      // of another object in the same station.
                      o.Source_Address = 65836;
                    },
                    TCommandRefusal::Configuration},
        RefusalCase{"dnp3_paired_on_beyond_the_last_index", TObjectType::BO_S_E, {},
                    [](TObjectRec& o) {
                      Channels[1].Protocol = TChannelProtocol::Dnp;
                      Channels[1].Controllers[1].Prot_Ver = 2;
                      // As with the Modbus register, 65535 fits by itself, and the ON of a pair
                      // would need the index after it.
                      o.Source_Address = 65535;
                    },
                    TCommandRefusal::Configuration},
        RefusalCase{"dnp3_point_index_beyond_16_bits", TObjectType::BO_S_E, {},
                    [](TObjectRec& o) {
                      Channels[1].Protocol = TChannelProtocol::Dnp;
                      // 70000 cut to 16 bits is 4464, again a valid index that belongs to another
                      // point.
                      o.Source_Address = 70000;
                    },
                    TCommandRefusal::Configuration},
        RefusalCase{"channel_busy", TObjectType::BO_S_E, {}, [](TObjectRec&) { Channels[1].Command_Busy = 16; },
                    TCommandRefusal::Channel_Busy},
        RefusalCase{"channel_not_in_use", TObjectType::BO_S_E, {}, [](TObjectRec&) { Channels[1].In_Use = 0; },
                    TCommandRefusal::Channel_Not_In_Use},
        RefusalCase{"no_controller", TObjectType::BO_S_E, {}, [](TObjectRec& o) { ++o.Source_Controller; },
                    TCommandRefusal::No_Controller},
        RefusalCase{"only_a_channel_without_commands", TObjectType::BO_S_E, {},
                    [](TObjectRec&) { Channels[1].Protocol = TChannelProtocol::Meter_62056_21; },
                    TCommandRefusal::Not_A_Command_Here},
        RefusalCase{"internal_object_without_a_command", TObjectType::BO_S_E, {},
                    [](TObjectRec& o) { o.Routing = TRoutingCode::Internal; }, TCommandRefusal::No_Command},
        RefusalCase{"second_channel_busy", TObjectType::BO_S_E, {},
                    [](TObjectRec&) {
                      // The copy holds controller 7 as well, so the search goes on to channel 2
                      // after it has commanded channel 1. The copy is made before the busy count
                      // is set, which leaves channel 1 free. The result carries both facts: one
                      // channel commanded, and a refusal for the other.
                      Channels[2] = Channels[1];
                      Channels[2].Number = 2;
                      Channels[2].Command_Busy = 16;
                    },
                    TCommandRefusal::Channel_Busy, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerCommandTest, ACommandThatWentOrAnInternalOneCarriedOutIsNoRefusal) {
  Channel(1, TChannelProtocol::Iec);
  EXPECT_EQ(Command_Object(Add(Command_Object_Rec(TObjectType::BO_S_E)), {true, {}}, hooks_).Refusal,
            TCommandRefusal::None);
  TObjectRec gi = Command_Object_Rec(TObjectType::BO_S_E, Id_General_Interrogation);
  // Internal routing lets the object's id choose the action instead of looking for a controller.
  // With id 50 the same routing ends as No_Command in the refusal table, so it is the known id
  // that makes this one succeed.
  gi.Routing = TRoutingCode::Internal;
  int interrogations = 0;
  hooks_.Gen_Interrogation = [&] { ++interrogations; };
  EXPECT_EQ(Command_Object(Add(gi), {true, {}}, hooks_).Refusal, TCommandRefusal::None);
  EXPECT_EQ(interrogations, 1);
}

// ----------------------------------------------------- the controller search

TEST_F(ControllerCommandTest, EveryChannelHoldingTheControllerIsCommanded) {
  Channel(1, TChannelProtocol::Iec);
  // The controller sits in slot 2 here and slot 1 is left unset: the search compares controller
  // numbers and must not assume the slot it found on another channel. Channel 2 is not set up and
  // holds no controller 7, so it is passed over without ending the search.
  Channel(3, TChannelProtocol::Iec_Bal_D, 101, Controller_Number, 2);
  const int32_t n = Add(Command_Object_Rec(TObjectType::BO_S_E));
  const TCommandRun run = Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(run.Commanded, 2);
  EXPECT_EQ(Channels[1].Request.load(), 1);
  EXPECT_EQ(Channels[3].Request.load(), 1);
  EXPECT_EQ(Channels[3].Controllers[2].Pending_Command.load(), 32);
}

TEST_F(ControllerCommandTest, ABusyChannelStopsTheSearchAndEarlierChannelsKeepTheirCommand) {
  Channel(1, TChannelProtocol::Iec);
  // A count other than zero means that the channel still has a command running. The search stops
  // at this channel, so channel 3 gets nothing although it is free, while channel 1 keeps what it
  // was given before.
  Channel(2, TChannelProtocol::Iec).Command_Busy = 16;
  Channel(3, TChannelProtocol::Iec);
  const int32_t n = Add(Command_Object_Rec(TObjectType::BO_S_E));
  const TCommandRun run = Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(run.Step, TCommandStep::Stopped);
  EXPECT_EQ(Channels[1].Request.load(), 1);
  EXPECT_EQ(Channels[2].Request.load(), 0);
  EXPECT_EQ(Channels[3].Request.load(), 0);
}

TEST_F(ControllerCommandTest, AChannelNeitherInUseNorDialUpStopsTheSearch) {
  // Taken out of use but still holding controller 7, which is what ends the search. Channel 2
  // behind it is usable and must still get nothing.
  Channel(1, TChannelProtocol::Iec).In_Use = 0;
  Channel(2, TChannelProtocol::Iec);
  const int32_t n = Add(Command_Object_Rec(TObjectType::BO_S_E));
  EXPECT_EQ(Command_Object(n, {true, {}}, hooks_).Step, TCommandStep::Stopped);
  EXPECT_EQ(Channels[2].Request.load(), 0);

  // The same channel, still not in use, now accepts the command because it has a modem channel.
  // The search then reaches channel 2 as well, which makes two.
  Channels[1].Modem_Channel = 1;  // a dial-up channel takes commands while idle
  EXPECT_EQ(Command_Object(n, {true, {}}, hooks_).Commanded, 2);
}

TEST_F(ControllerCommandTest, ControllersNotInUseAreNotCommanded) {
  // The channel is in use and only its controller is not. That controller is skipped like one with
  // another number: nothing is commanded, and the channel gets no request.
  Channel(1, TChannelProtocol::Iec).Controllers[1].In_Use = 0;
  const int32_t n = Add(Command_Object_Rec(TObjectType::BO_S_E));
  EXPECT_EQ(Command_Object(n, {true, {}}, hooks_).Commanded, 0);
  EXPECT_EQ(Channels[1].Request.load(), 0);
}

// --------------------------------------------------------------- the take-over

TEST_F(ControllerCommandTest, AReportedResultIsClearedAndTheNewCommandGoesOut) {
  // These four values report how an earlier command ended, so the place holding one is free for
  // the next command, unlike a place that still holds a command code such as 31. Each round writes
  // its result over the 32 that the round before left, and the new command must bring the 32 back.
  for (int16_t result : {Command_Done, Command_Sent, Command_Failed, Command_Negative}) {
    Channel(1, TChannelProtocol::Iec).Controllers[1].Pending_Command = result;
    const int32_t n = Add(Command_Object_Rec(TObjectType::BO_S_E));
    EXPECT_EQ(Command_Object(n, {true, {}}, hooks_).Commanded, 1) << result;
    EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), 32) << result;
  }
}

// What the channel's thread does with the old command during the grace.
struct GraceCase {
  const char* name;
  // If set, the thread takes the old command during the grace, which lowers the request and starts
  // the channel's busy time. From then on the command may already be on the line and cannot be
  // replaced.
  bool thread_takes;     // exchanges the request
  // Has a meaning only together with thread_takes, as a command has to be running before it can be
  // ended.
  bool thread_finishes;  // and then drops the command (0)
  bool replaced;
};

class TakeOver : public ControllerCommandTest, public testing::WithParamInterface<GraceCase> {};

// Plays both halves of a take-over: the first call finds an untaken command, writes nothing and
// returns a cursor, and the second call resumes from that cursor after the grace. What the thread
// did in between decides whether the new command goes in.
TEST_P(TakeOver, AnUntakenCommandWaitsItsGraceAndIsReplacedWholeOrNotAtAll) {
  const GraceCase& k = GetParam();
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  TControllerRec& c = ch.Controllers[1];
  // The command is given without a ticket, so there is no answer slot to follow; its state shows
  // in the place alone. Value 0 and code 31 differ from the 1 and 32 of the new command, so a
  // mixture of the two would be noticed.
  ASSERT_EQ(Give_Command(ch, c, {111, 0, 0, 31, 0, 1, "old"}), THandOver::Given);
  const int32_t n = Add(Command_Object_Rec(TObjectType::BO_S_E));

  const TCommandRun first = Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(first.Step, TCommandStep::Awaiting_Take_Over);
  // The cursor holds where the search stopped and which command it found there; the last number is
  // the old command's code, 31. Without it the second call could not tell that command from one
  // given later.
  EXPECT_EQ(first.Resume, (TCommandCursor{1, 1, true, {1, 31}}));
  EXPECT_EQ(c.Command_Address, 111);  // nothing written during the grace
  EXPECT_NE(Log().find("Contr.op.: " "   31 - 70"), std::string::npos) << Log();
  if (k.thread_takes) {
    ASSERT_EQ(Take_Command(ch, 16, Take_Every_Command).Taken.Slot, 1);
  }
  if (k.thread_finishes) {
    // Ticket 0 matches the old command, which was given without one. Ending it with Command_Idle
    // leaves 0 in the place, so nothing waits there when the second call comes.
    ASSERT_TRUE(End_Running_Command(ch, 1, 0, Command_Idle, TCommandEnd::None, 16));
  }

  // Must name the same object and the same order as the first call, plus the cursor. For
  // taken_and_running it stops: the place keeps address 111 and code 31, and Request is 0 because
  // the take lowered it and the refused command did not raise it again.
  const TCommandRun second = Command_Object(n, {true, {}}, hooks_, first.Resume);
  EXPECT_EQ(second.Step, k.replaced ? TCommandStep::Finished : TCommandStep::Stopped);
  // Never the old address with the new value, or the other way round.
  EXPECT_EQ(c.Command_Address, k.replaced ? Source_Address : 111);
  EXPECT_EQ(c.Command_Value, k.replaced ? 1 : 0);
  EXPECT_EQ(c.Pending_Command.load(), k.replaced ? 32 : 31);
  EXPECT_EQ(ch.Request.load(), k.replaced ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TakeOver,
                         testing::Values(GraceCase{"never_taken", false, false, true},
                                         GraceCase{"taken_and_running", true, false, false},
                                         GraceCase{"taken_and_ended", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ the command place

// Where the controller's command place stands when a command is given.
enum class TPlace { Free, Reported, Untaken, Running, Running_Reported, Expiring, Closed };

struct GiveCase {
  const char* name;
  TPlace place;
  // If set, the command is given twice: once to learn which untaken command is there, and once
  // more naming it as the one to replace.
  bool replace;
  THandOver outcome;
};

class GiveAtPlace : public ControllerCommandTest, public testing::WithParamInterface<GiveCase> {};

// Looking, deciding and writing are one step: a command is written whole
// or not at all, never over a command that runs (until the thread's end of
// it, a result reported while its channel stays busy included), and over
// an untaken one only as its replacement, which withdraws it.
TEST_P(GiveAtPlace, WritesTheWholeCommandOrNothing) {
  const GiveCase& k = GetParam();
  TChannelRec& ch = Channel(1, TChannelProtocol::Modbus_Tcp);
  TControllerRec& c = ch.Controllers[1];
  const int16_t old_ticket = Claim_Command_Answer();
  const TControllerCommand old{111, 1, 0, 0x201, 0, 50, "old", old_ticket};
  if (k.place != TPlace::Free && k.place != TPlace::Closed) {
    // Every state except Free and Closed starts from a command that was given; the steps below
    // move it on to the state of the row.
    ASSERT_EQ(Give_Command(ch, c, old), THandOver::Given);
  }
  if (k.place == TPlace::Running || k.place == TPlace::Running_Reported || k.place == TPlace::Expiring) {
    ASSERT_EQ(Take_Command(ch, 6, Take_Every_Command).Taken.Slot, 1);
  }
  if (k.place == TPlace::Reported) {
    // End_Running_Command reports the result and also frees the channel. The place then shows a
    // finished command and can be written again.
    ASSERT_TRUE(Take_Command(ch, 6, Take_Every_Command).Taken.Slot == 1 &&
                End_Running_Command(ch, 1, old_ticket, Command_Done, {}, 6));
  }
  if (k.place == TPlace::Running_Reported) {
    // Reports the same result but leaves the channel busy. The place looks finished by its
    // Pending_Command, and only the busy count shows that its thread has not let go of it, so a
    // give that looked at the place alone would overwrite it.
    ASSERT_TRUE(Report_Running_Command(ch, 1, old_ticket, Command_Done, {}, 6));
  }
  // Set directly, because this state lasts only from the end of the count until the expired
  // command has been dropped. The command in the place still has to be read for the drop, so
  // nothing may be written over it.
  if (k.place == TPlace::Expiring) ch.Command_Busy = Command_Busy_Expiring;
  if (k.place == TPlace::Closed) ch.In_Use = 0;
  // Taken after the place has reached its state and before the new command is offered, so that a
  // refused give can be compared field by field with what stood there.
  const TControllerCommand before = testing_support::Written_Command(c);

  const int16_t ticket = Claim_Command_Answer();
  const TControllerCommand given{222, 0, 0, 0x301, 3, 51, "new", ticket};
  // A replacement names the untaken command it found before its grace.
  TUntakenCommand found;
  // Fills `found` if an untaken command is there and writes nothing in that case. For a running or
  // expiring command it is refused and leaves `found` empty, and the second give has to be refused
  // as well. No row asks for a replacement at a free place, where this first give would already
  // succeed.
  if (k.replace) Give_Command(ch, c, given, nullptr, &found);
  EXPECT_EQ(Give_Command(ch, c, given, k.replace ? &found : nullptr), k.outcome);
  if (Handed_Over(k.outcome)) {
    EXPECT_EQ(testing_support::Written_Command(c), given);
    EXPECT_EQ(ch.Request.load(), 1);
  } else {
    EXPECT_EQ(testing_support::Written_Command(c), before) << "nothing written";
  }
  // The withdrawn command's requester hears it; a running one is its
  // thread's, and keeps its own answer.
  EXPECT_EQ(Command_Result(old_ticket), k.outcome == THandOver::Replaced                             ? Command_Failed
                                        : k.place == TPlace::Reported || k.place == TPlace::Running_Reported ? Command_Done
                                                                                                      : Command_Idle);
  EXPECT_EQ(Command_End_Reason(old_ticket),
            k.outcome == THandOver::Replaced ? TCommandEnd::Withdrawn : TCommandEnd::None);
  // A requester that was refused learns it from the return value alone. Its ticket stays
  // unanswered, and it has to free the ticket itself.
  EXPECT_EQ(Command_Result(ticket), Command_Idle);
  // Answer slots come from a pool of fixed size, and a claimed one stays held until it is
  // released, whatever the outcome was.
  Release_Command_Answer(old_ticket);
  Release_Command_Answer(ticket);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GiveAtPlace,
    testing::Values(GiveCase{"free", TPlace::Free, false, THandOver::Given},
                    GiveCase{"after_a_reported_result", TPlace::Reported, false, THandOver::Given},
                    GiveCase{"beside_an_untaken_one", TPlace::Untaken, false, THandOver::Untaken},
                    GiveCase{"in_place_of_an_untaken_one", TPlace::Untaken, true, THandOver::Replaced},
                    GiveCase{"beside_a_running_one", TPlace::Running, false, THandOver::Busy},
                    GiveCase{"in_place_of_a_running_one", TPlace::Running, true, THandOver::Busy},
                    GiveCase{"while_a_reported_one_holds_the_channel", TPlace::Running_Reported, true,
                             THandOver::Busy},
                    GiveCase{"while_an_expired_one_is_dropped", TPlace::Expiring, true, THandOver::Busy},
                    GiveCase{"to_a_channel_out_of_use", TPlace::Closed, false, THandOver::Closed}),
    [](const auto& info) { return std::string(info.param.name); });

// A replacement after its take-over grace withdraws only the command it
// found waiting when the grace began. What the place holds by then decides:
// that same command gives way; a newer one (the found one was taken and
// ended, or dropped, and another requester's came) stays and the
// replacement is refused; with nothing waiting the replacement is given.
// A command whose requester told its asker it was accepted is never
// withdrawn: a give that finds it is refused at once, with no grace.
enum class TDuringGrace { Nothing, Taken_And_Ended, Taken_Ended_Newer_Given, Dropped_Newer_Given };

struct ReplaceCase {
  const char* name;
  // Set if the old command's requester has already told its asker that the command was accepted, a
  // promise that a withdrawal would break.
  bool found_told_accepted;
  TDuringGrace during;
  THandOver first;   // the replacement's first give
  // Looked at only if the first give found an untaken command. The row told_accepted ends with its
  // first give, so its second value is not used.
  THandOver second;  // its give after the grace
};

class ReplaceAfterGrace : public ControllerCommandTest, public testing::WithParamInterface<ReplaceCase> {};

// Three requesters with a ticket each meet at one place: the old command, a replacement that waits
// out its grace, and a newer command that may arrive meanwhile. Each ticket must end up telling
// its own command's fate and no other's.
TEST_P(ReplaceAfterGrace, TakesOnlyTheCommandItFound) {
  const ReplaceCase& k = GetParam();
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  TControllerRec& c = ch.Controllers[1];
  const int16_t old_ticket = Claim_Command_Answer();
  const int16_t newer_ticket = Claim_Command_Answer();
  const int16_t ticket = Claim_Command_Answer();
  TControllerCommand old{111, 1, 0, 31, 0, 50, "old", old_ticket};
  old.Told_Accepted = k.found_told_accepted;
  ASSERT_EQ(Give_Command(ch, c, old), THandOver::Given);
  const TControllerCommand replacement{222, 0, 0, 32, 0, 51, "replacement", ticket};
  TUntakenCommand found;
  ASSERT_EQ(Give_Command(ch, c, replacement, nullptr, &found), k.first);
  if (k.first != THandOver::Untaken) {
    EXPECT_EQ(testing_support::Written_Command(c), old) << "the acknowledged command stands";
    EXPECT_EQ(Command_Result(old_ticket), Command_Idle);
  } else {
    // The found command is remembered by more than this code. The newer command below has the code
    // 31 too, and the replacement must still see that it is not the one it found.
    EXPECT_EQ(found.Pending, 31);
    // The grace: what other threads do meanwhile.
    const TControllerCommand newer{333, 1, 0, 31, 0, 52, "newer", newer_ticket};
    if (k.during == TDuringGrace::Taken_And_Ended || k.during == TDuringGrace::Taken_Ended_Newer_Given) {
      // Comparing the ticket shows that the thread got the old command and not the replacement,
      // which is still waiting out its grace and has written nothing.
      ASSERT_EQ(Take_Command(ch, 16, Take_Every_Command).Taken.Command.Ticket, old_ticket);
      ASSERT_TRUE(End_Running_Command(ch, 1, old_ticket, Command_Done, TCommandEnd::None, 16));
    }
    // Ends a command that no thread has taken, which frees the place for the newer one. Its
    // requester hears Station_Failed, and the later give must not turn that into Withdrawn.
    if (k.during == TDuringGrace::Dropped_Newer_Given) Drop_Command_Request(ch, c, TCommandEnd::Station_Failed);
    if (k.during == TDuringGrace::Taken_Ended_Newer_Given || k.during == TDuringGrace::Dropped_Newer_Given) {
      ASSERT_EQ(Give_Command(ch, c, newer), THandOver::Given);
    }
    // Offers the same replacement again, now with the command it found. If that command still
    // waits, it is withdrawn; if the place is free, this is a plain give; if a newer command
    // waits, the answer is Untaken once more and the place stays as it is.
    EXPECT_EQ(Give_Command(ch, c, replacement, &found), k.second);
    const bool newer_given =
        k.during == TDuringGrace::Taken_Ended_Newer_Given || k.during == TDuringGrace::Dropped_Newer_Given;
    if (newer_given) {
      EXPECT_EQ(testing_support::Written_Command(c), newer) << "the newer command stays, whole";
      EXPECT_EQ(Command_Result(newer_ticket), Command_Idle);
    } else {
      EXPECT_EQ(testing_support::Written_Command(c), replacement);
    }
    // The reason shows who ended the old command: the replacement, the drop, or its own thread,
    // whose normal end carries no reason. A reason of Withdrawn in the other rows would mean that
    // the replacement had touched a command that was already over.
    EXPECT_EQ(Command_End_Reason(old_ticket), k.during == TDuringGrace::Nothing ? TCommandEnd::Withdrawn
                                              : k.during == TDuringGrace::Dropped_Newer_Given
                                                  ? TCommandEnd::Station_Failed
                                                  : TCommandEnd::None);
  }
  // All three are released, including the newer ticket in the rows that gave no newer command,
  // since it was claimed in every case.
  for (int16_t t : {old_ticket, newer_ticket, ticket}) Release_Command_Answer(t);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAfterGrace,
    testing::Values(
        ReplaceCase{"the_found_one_still_waits", false, TDuringGrace::Nothing, THandOver::Untaken, THandOver::Replaced},
        ReplaceCase{"the_found_one_was_taken", false, TDuringGrace::Taken_And_Ended, THandOver::Untaken,
                    THandOver::Given},
        ReplaceCase{"a_newer_one_came_after_it_was_taken", false, TDuringGrace::Taken_Ended_Newer_Given,
                    THandOver::Untaken, THandOver::Untaken},
        ReplaceCase{"a_newer_one_came_after_it_was_dropped", false, TDuringGrace::Dropped_Newer_Given,
                    THandOver::Untaken, THandOver::Untaken},
        ReplaceCase{"the_found_one_was_told_accepted", true, TDuringGrace::Nothing, THandOver::Busy,
                    THandOver::Busy}),
    [](const auto& info) { return std::string(info.param.name); });

// The control window's command after its grace: a newer command that came
// to the controller meanwhile stays, and the operator's is refused.
TEST_F(ControllerCommandTest, TheOperatorsReplacementLeavesANewerCommand) {
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  TControllerRec& c = ch.Controllers[1];
  ASSERT_EQ(Give_Command(ch, c, {111, 0, 0, 31, 0, 1, "old"}), THandOver::Given);
  const int32_t n = Add(Command_Object_Rec(TObjectType::BO_S_E));
  const TCommandRun first = Command_Object(n, {true, {}}, hooks_);
  ASSERT_EQ(first.Step, TCommandStep::Awaiting_Take_Over);
  ASSERT_EQ(Take_Command(ch, 16, Take_Every_Command).Taken.Slot, 1);
  ASSERT_TRUE(End_Running_Command(ch, 1, 0, Command_Done, TCommandEnd::None, 16));
  const TControllerCommand newer{333, 1, 0, 31, 0, 52, "newer"};
  // The newer command has the same code 31 as the old one and no ticket either, so the two look
  // alike in both. The cursor must still tell them apart, or the operator's command would push out
  // one it never saw.
  ASSERT_EQ(Give_Command(ch, c, newer), THandOver::Given);
  const TCommandRun second = Command_Object(n, {true, {}}, hooks_, first.Resume);
  EXPECT_EQ(second.Step, TCommandStep::Stopped);
  EXPECT_EQ(second.Refusal, TCommandRefusal::Channel_Busy);
  EXPECT_EQ(testing_support::Written_Command(c), newer);
}

// A command given beside the one a Modbus or Sarvo station runs (its
// thread's busy time) is refused, not written over it: the running one
// ends as its own, and the refused one's requester is told at once.
TEST_F(ControllerCommandTest, ACommandBesideARunningOneIsRefusedAndTheRunningOneEndsAsItsOwn) {
  // Both protocols run in one test, so each round ends with Reset_Process_Image: without it the
  // second round would start from the first one's objects and reported result.
  for (const TChannelProtocol p : {TChannelProtocol::Modbus_Tcp, TChannelProtocol::Sarvo}) {
    SCOPED_TRACE(static_cast<int>(p));
    TChannelRec& ch = Channel(1, p);
    TControllerRec& c = ch.Controllers[1];
    const int16_t running = Claim_Command_Answer();
    ASSERT_EQ(Give_Command(ch, c, {111, 1, 0, 1, 0, 50, "first", running}), THandOver::Given);
    ASSERT_EQ(Take_Command(ch, 6, Take_Every_Command).Taken.Command.Ticket, running);
    const int32_t n = Add(Command_Object_Rec(TObjectType::BO_S_E));
    const TCommandRun second = Command_Object(n, {false, {}}, hooks_);
    // The second command is refused without a grace period. A grace is offered for a command that
    // still waits, and this one has been taken.
    EXPECT_EQ(second.Step, TCommandStep::Stopped);
    EXPECT_EQ(second.Refusal, TCommandRefusal::Channel_Busy);
    EXPECT_EQ(c.Command_Address, 111);
    ASSERT_TRUE(End_Running_Command(ch, 1, running, Command_Done, TCommandEnd::None, 6));
    EXPECT_EQ(Command_Result(running), Command_Done);
    // The place shows the result of the first command. Had the refused one been written over it,
    // the end would have reported on a command that never went out.
    EXPECT_EQ(c.Pending_Command.load(), Command_Done);
    EXPECT_EQ(ch.Request.load(), 0) << "nothing left waiting";
    Release_Command_Answer(running);
    Reset_Process_Image();
  }
}

// What the thread's take gets is one requester's command, whole: a
// replacement given before it is read whole, one given after it finds the
// command running.
TEST_F(ControllerCommandTest, TheTakeReadsOneRequestersCommandWhole) {
  TChannelRec& ch = Channel(1, TChannelProtocol::Dnp);
  TControllerRec& c = ch.Controllers[1];
  const int16_t first = Claim_Command_Answer();
  const int16_t second = Claim_Command_Answer();
  const TControllerCommand replacement{222, 0, 0, 32, 0, 51, "second", second};
  ASSERT_EQ(Give_Command(ch, c, {111, 1, 0, 31, 0, 50, "first", first}), THandOver::Given);
  TUntakenCommand found;
  ASSERT_EQ(Give_Command(ch, c, replacement, nullptr, &found), THandOver::Untaken);
  // The replacement withdraws the first command before any take, so the first requester must be
  // told now; no thread will ever see its command.
  ASSERT_EQ(Give_Command(ch, c, replacement, &found), THandOver::Replaced);
  const TCommandTake take = Take_Command(ch, 16, Take_Every_Command);
  EXPECT_EQ(take.Taken.Slot, 1);
  EXPECT_EQ(take.Taken.Command, replacement);
  EXPECT_EQ(Command_Result(first), Command_Failed);
  EXPECT_EQ(Command_End_Reason(first), TCommandEnd::Withdrawn);
  // Passes the `found` of the earlier take-over, whose command is gone. A running command is
  // refused before that matters, so even a give that claims to replace something changes nothing.
  EXPECT_EQ(Give_Command(ch, c, {333, 1, 0, 31, 0, 52, "third"}, &found), THandOver::Busy);
  EXPECT_EQ(testing_support::Written_Command(c), replacement);
  Release_Command_Answer(first);
  Release_Command_Answer(second);
}

// The take puts every waiting command to its master's rule: the ones it
// drops are answered at once, in the take's list for the log; of the ones
// it takes, the first runs and the others keep the request for the next
// turns, one after the other, none left without a request.
TEST_F(ControllerCommandTest, EveryWaitingCommandIsTakenOrRefusedInTurn) {
  TChannelRec& ch = Channel(1, TChannelProtocol::Modbus_Tcp);
  // Adds controllers 8 and 9 in slots 2 and 3 of the same channel. `ch` still refers to that
  // channel, whose single Request flag now stands for three places.
  Channel(1, TChannelProtocol::Modbus_Tcp, 10, 8, 2);
  Channel(1, TChannelProtocol::Modbus_Tcp, 10, 9, 3);
  // Four entries for three controllers, so that a ticket can be indexed by its slot number; entry
  // 0 is not used.
  std::array<int16_t, 4> tickets{};
  for (uint8_t k = 1; k <= 3; ++k) {
    tickets[k] = Claim_Command_Answer();
    ASSERT_EQ(Give_Command(ch, ch.Controllers[k], {100 + k, 1, 0, 0x201, 0, 50 + k, "", tickets[k]}),
              THandOver::Given);
  }
  // Stands for a master that has lost contact with the station in slot 2. The rule is asked about
  // each waiting command, and what it drops is answered with the reason it gives.
  const auto not_slot_2 = [](uint8_t k, const TControllerRec&, const TControllerCommand&) {
    return k == 2 ? Drop_It(TCommandEnd::Not_In_Contact) : Take_It;
  };
  // Slot 1 starts to run, slot 2 is dropped in the same step, and slot 3 stays where it is. The
  // dropped command is returned with its fields because its place is given up and the log could
  // not read it there later.
  TCommandTake take = Take_Command(ch, 6, not_slot_2);
  EXPECT_EQ(take.Taken.Slot, 1);
  ASSERT_EQ(take.Dropped.size(), 1u);
  EXPECT_EQ(take.Dropped[0].Slot, 2);
  EXPECT_EQ(take.Dropped[0].Command.Address, 102);
  EXPECT_EQ(Command_Result(tickets[2]), Command_Failed);
  EXPECT_EQ(Command_End_Reason(tickets[2]), TCommandEnd::Not_In_Contact);
  EXPECT_EQ(ch.Request.load(), 1) << "the third command waits for the next turn";
  // Slot 0 means that nothing was taken. The channel is busy with slot 1, and the request for slot
  // 3 must survive this fruitless look.
  EXPECT_EQ(Take_Command(ch, 6, not_slot_2).Taken.Slot, 0) << "not while the first runs";
  ASSERT_TRUE(End_Running_Command(ch, 1, tickets[1], Command_Done, TCommandEnd::None, 6));
  // With slot 1 ended, the same call reaches slot 3, the last one waiting, and now the request
  // goes down.
  take = Take_Command(ch, 6, not_slot_2);
  EXPECT_EQ(take.Taken.Slot, 3);
  EXPECT_EQ(take.Taken.Command.Address, 103);
  EXPECT_EQ(ch.Request.load(), 0);
  for (uint8_t k = 1; k <= 3; ++k) Release_Command_Answer(tickets[k]);
}

// ------------------------------------------------- an answer's deadline

// Where a command stands when its requester's deadline passes, and what the
// deadline makes of it: one no thread took is withdrawn (another
// controller's request on the same flag keeps the flag), one confirmed
// (its busy time ended with the confirmation, as the IEC master ends it)
// is closed, its end not told, and a final answer stays as it came. One its thread
// still runs is its thread's (below).
enum class TStand { Untaken, Untaken_Beside_Another, Confirmed, Done };

struct DeadlineCase {
  const char* name;
  TStand stand;
  int16_t result;
  TCommandEnd reason;
  // The code left in the place after the deadline: 0 for a withdrawn command, since a thread must
  // not find it any more, and unchanged for one that was already taken.
  int16_t pending_after;
  // The channel's flag after the deadline. It stays 1 if another controller's command still waits,
  // since lowering it would leave that command without a request.
  uint8_t request_after;
};

class AnswerDeadline : public ControllerCommandTest, public testing::WithParamInterface<DeadlineCase> {};

TEST_P(AnswerDeadline, EndsTheCommandForItsRequesterOnlyOnceItHasPassed) {
  const DeadlineCase& k = GetParam();
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  Channel(1, TChannelProtocol::Iec, 101, 8, 2);
  TControllerRec& c = ch.Controllers[1];
  const int16_t ticket = Claim_Command_Answer();
  ASSERT_NE(ticket, 0);
  // The deadline runs from this moment, which the requester keeps itself and passes in with each
  // question; the answer slot is not asked for it.
  const auto given = clock_.Now_Steady();
  ASSERT_EQ(Give_Command(ch, c, {111, 1, 0, 45, 0, 50, "Breaker Q1", ticket}), THandOver::Given);
  if (k.stand == TStand::Untaken_Beside_Another) {
    ASSERT_EQ(Give_Command(ch, ch.Controllers[2], {112, 1, 0, 45, 0, 51, "Q2"}), THandOver::Given);
  }
  if (k.stand != TStand::Untaken && k.stand != TStand::Untaken_Beside_Another) {
    ASSERT_EQ(Take_Command(ch, 16, Take_Every_Command).Taken.Slot, 1);
  }
  if (k.stand == TStand::Confirmed) {
    // Ends the busy time with a confirmation instead of a final result: the place shows
    // Command_Sent, the channel is free, and the ticket can still be answered by a later
    // termination.
    ASSERT_TRUE(End_Running_Command(ch, 1, ticket, Command_Sent, TCommandEnd::None, 16));
  }
  // Answers the ticket alone and leaves the place as it was. That is why the row done_stays_done
  // expects the code 45 to be there still.
  if (k.stand == TStand::Done) Answer_Command(ticket, Command_Done);
  const int16_t before = Command_Result(ticket);
  const int16_t pending_before = c.Pending_Command.load();

  // One second short of the limit, asking must have no effect on the answer or on the place. The
  // second step lands exactly on the limit, which already counts as passed.
  clock_.Advance(Command_Answer_Deadline - std::chrono::seconds(1));
  EXPECT_EQ(Awaited_Command_Result(ticket, 1, 1, given), before) << "not yet";
  EXPECT_EQ(c.Pending_Command.load(), pending_before);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Awaited_Command_Result(ticket, 1, 1, given), k.result);
  EXPECT_EQ(Command_End_Reason(ticket), k.reason);
  EXPECT_EQ(c.Pending_Command.load(), k.pending_after);
  EXPECT_EQ(ch.Request.load(), k.request_after);
  // Once the requester has been given an end, the ticket is closed to others. A thread that
  // reports later gets false and so learns that nobody is waiting for its result.
  EXPECT_FALSE(Answer_Command(ticket, Command_Done)) << "a late answer changes nothing";
  EXPECT_EQ(Command_Result(ticket), k.result);
  Release_Command_Answer(ticket);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnswerDeadline,
    testing::Values(
        DeadlineCase{"untaken_is_withdrawn", TStand::Untaken, Command_Failed, TCommandEnd::Not_Answered, 0, 0},
        DeadlineCase{"untaken_beside_another_keeps_the_flag", TStand::Untaken_Beside_Another, Command_Failed,
                     TCommandEnd::Not_Answered, 0, 1},
        // Confirmed, it may still be carried out: closed, never said to
        // have ended negatively.
        DeadlineCase{"confirmed_is_closed", TStand::Confirmed, Command_Closed, TCommandEnd::None, Command_Sent, 0},
        DeadlineCase{"done_stays_done", TStand::Done, Command_Done, TCommandEnd::None, 45, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A command taken late, behind other controllers' commands, whose
// requester's deadline passes while its thread runs it: the thread has
// looked (Running_Command_Stands) and its frame is going out, so the
// requester answers nothing and waits for the thread's own end or for the
// end of the busy time, which comes within seconds.
struct LateCase {
  const char* name;
  bool confirmed;      // the station confirmed the first frame (a Sarvo select)
  // Chooses between two ends: the thread reports the command as done, or nobody does and the main
  // cycle's count runs out.
  bool thread_ends;    // else its busy time runs out
  int16_t result;
  TCommandEnd reason;
};

class LateCommandAtItsDeadline : public ControllerCommandTest, public testing::WithParamInterface<LateCase> {};

TEST_P(LateCommandAtItsDeadline, IsLeftToItsThreadAndItsBusyTime) {
  const LateCase& k = GetParam();
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  const int16_t ticket = Claim_Command_Answer();
  ASSERT_NE(ticket, 0);
  const auto given = clock_.Now_Steady();
  ASSERT_EQ(Give_Command(ch, ch.Controllers[1], {111, 1, 0, 45, 0, 50, "Breaker Q1", ticket}), THandOver::Given);
  // The deadline passes before the command is taken. Nobody asks for the result in between, so the
  // command still waits and the thread can take it.
  clock_.Advance(Command_Answer_Deadline);
  ASSERT_EQ(Take_Command(ch, 6, Take_Every_Command).Taken.Slot, 1);
  if (k.confirmed) {
    // A confirmation is an interim answer: the thread can still replace it with Command_Done,
    // unlike a final result.
    ASSERT_TRUE(Answer_Command(ticket, Command_Sent));
  }
  ASSERT_TRUE(Running_Command_Stands(ch, ticket, 6)) << "the thread's look before its frame";
  const int16_t so_far = k.confirmed ? Command_Sent : Command_Idle;
  // The deadline is over, yet the question changes nothing because the command is running. Saying
  // "failed" now would be wrong if the frame going out were carried out a moment later.
  EXPECT_EQ(Awaited_Command_Result(ticket, 1, 1, given), so_far);
  EXPECT_EQ(Command_Result(ticket), so_far) << "not answered under the thread's frame";
  if (k.thread_ends) {
    EXPECT_TRUE(End_Running_Command(ch, 1, ticket, Command_Done, TCommandEnd::None, 6));
  } else {
    // Plays one second of the main cycle per call. The take set the count to 6, so the first five
    // calls bring it down to 1 and return false, and the sixth returns true and leaves the channel
    // in its expiring state. The expired command then has to be dropped by the call below, which
    // also answers the requester.
    while (!Count_Down_Command_Busy(ch)) {
    }
    Expire_Running_Command(ch);
  }
  // What the end of the busy time means depends on the answer so far: with no confirmation the
  // command is Command_Failed, and a confirmed one becomes Command_Negative.
  EXPECT_EQ(Awaited_Command_Result(ticket, 1, 1, given), k.result);
  EXPECT_EQ(Command_End_Reason(ticket), k.reason);
  Release_Command_Answer(ticket);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateCommandAtItsDeadline,
    testing::Values(LateCase{"carried_out", false, true, Command_Done, TCommandEnd::None},
                    LateCase{"confirmed_then_carried_out", true, true, Command_Done, TCommandEnd::None},
                    LateCase{"its_busy_time_runs_out", false, false, Command_Failed, TCommandEnd::Not_Answered},
                    // Out already: it can only end negatively.
                    LateCase{"confirmed_then_its_busy_time_runs_out", true, false, Command_Negative,
                             TCommandEnd::Not_Answered}),
    [](const auto& info) { return std::string(info.param.name); });

// A slot its requester freed after the deadline is claimed again only
// after every other slot, and then under a generation of its own: the old
// ticket, still held by a thread that lost track of its command, neither
// answers nor frees the new claim.
TEST_F(ControllerCommandTest, AnOverdueTicketNeverTouchesItsSlotsNextClaim) {
  const int16_t old = Claim_Command_Answer();
  const auto given = clock_.Now_Steady();
  clock_.Advance(Command_Answer_Deadline);
  // Channel 0 and slot 0 stand for a ticket that has no command in any place; the deadline then
  // has only the answer itself to end.
  ASSERT_EQ(Awaited_Command_Result(old, 0, 0, given), Command_Failed);
  Release_Command_Answer(old);
  int claims = 0;
  int16_t next = 0;
  // Claims and releases in turn until the old slot comes round. The low nine bits of a ticket are
  // its slot and the bits above them its generation, so the masks compare slots alone. The bound
  // on `claims` ends the loop if the slot does not come back.
  do {
    next = Claim_Command_Answer();
    ASSERT_NE(next, 0);
    ++claims;
    if ((next & 0x1FF) != (old & 0x1FF)) Release_Command_Answer(next);
  } while ((next & 0x1FF) != (old & 0x1FF) && claims <= Command_Answer_Count);
  EXPECT_EQ(claims, Command_Answer_Count) << "every other slot first";
  EXPECT_NE(next, old);
  // The old ticket names the right slot but an earlier generation, so its answer is refused and
  // the new claim still reads as unanswered.
  EXPECT_FALSE(Answer_Command(old, Command_Done));
  EXPECT_EQ(Command_Result(next), Command_Idle);
  // Releasing the old ticket must have no effect: the slot stays held for its new owner, who can
  // still be answered below.
  Release_Command_Answer(old);
  EXPECT_EQ(Command_Answers[static_cast<size_t>(next & 0x1FF)].Held.load(), 1);
  EXPECT_TRUE(Answer_Command(next, Command_Done));
  Release_Command_Answer(next);
}

// -------------------------------------------------- the busy count's steps

// Who moves the busy count, from what: the main cycle's second, the
// thread's hold of its running command's time, its end of the command.
enum class BusyStep { Second, Hold, End };

struct BusyCase {
  const char* name;
  BusyStep step;
  uint8_t before;
  // What the step returned: for the second it is true if the count has just run out and the caller
  // has to drop the command, and for the other two it is true if the command was still the
  // thread's.
  bool result;  // expired (the second), held or ended (the thread)
  uint8_t after;
};

class BusyCount : public ControllerCommandTest, public testing::WithParamInterface<BusyCase> {};

// The step from 1 leaves the channel busy until the expired command is
// dropped; neither the thread's hold nor its end brings back a count that
// ran out, and neither ends the drop under way.
TEST_P(BusyCount, RunsOutOnlyThroughTheDropAndNeverComesBack) {
  const BusyCase& k = GetParam();
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  TControllerRec& c = ch.Controllers[1];
  // An arbitrary address that shows whether the end wrote to the place: a valid end clears it to
  // 0, and one that comes too late must leave the 77.
  c.Command_Address = 77;
  c.Pending_Command = Command_Sent;
  // The running state is set by hand instead of by a take, since a take could not start from
  // counts such as 0 or the expiring one.
  ch.Running_Command_Slot = 1;
  ch.Command_Busy = k.before;
  bool result = false;
  switch (k.step) {
    case BusyStep::Second: result = Count_Down_Command_Busy(ch); break;
    case BusyStep::Hold: result = Hold_Running_Command(ch, 16); break;
    case BusyStep::End: result = End_Running_Command(ch, 1, 0, Command_Done, TCommandEnd::None, 16); break;
  }
  EXPECT_EQ(result, k.result);
  EXPECT_EQ(ch.Command_Busy.load(), k.after);
  // The expiring state has to count as busy: it is no longer a number of seconds, but the expired
  // command's place has not been cleared yet.
  EXPECT_EQ(Channel_Takes_Commands(ch), k.after == 0);
  if (k.step == BusyStep::End) {
    // If the main cycle has already begun the drop, the thread's result comes too late and must
    // not be written, or the command would be reported both as done and as failed.
    EXPECT_EQ(c.Pending_Command.load(), k.result ? Command_Done : Command_Sent);
    EXPECT_EQ(c.Command_Address, k.result ? 0 : 77);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusyCount,
    testing::Values(BusyCase{"second_counts_down", BusyStep::Second, 3, false, 2},
                    BusyCase{"second_runs_out_into_the_drop", BusyStep::Second, 1, true, Command_Busy_Expiring},
                    BusyCase{"second_leaves_a_free_channel", BusyStep::Second, 0, false, 0},
                    BusyCase{"second_leaves_the_drop_alone", BusyStep::Second, Command_Busy_Expiring, false,
                             Command_Busy_Expiring},
                    BusyCase{"hold_takes_the_time_anew", BusyStep::Hold, 1, true, 16},
                    BusyCase{"hold_brings_no_ended_count_back", BusyStep::Hold, 0, false, 0},
                    BusyCase{"hold_brings_no_expired_count_back", BusyStep::Hold, Command_Busy_Expiring, false,
                             Command_Busy_Expiring},
                    BusyCase{"end_frees_the_channel", BusyStep::End, 5, true, 0},
                    BusyCase{"end_after_the_drop_writes_nothing", BusyStep::End, Command_Busy_Expiring, false,
                             Command_Busy_Expiring}),
    [](const auto& info) { return std::string(info.param.name); });

// A command stands for its thread while its time runs and its answer is
// not "failed"; without an answer slot its time alone tells.
TEST_F(ControllerCommandTest, ARunningCommandStandsWhileItsTimeRunsAndItIsNotAnsweredFailed) {
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  const int16_t ticket = Claim_Command_Answer();
  // Ticket 0 is a command without an answer slot. It has no answer to look at, so both rounds must
  // come to the same result from the busy count alone.
  for (const int16_t t : {int16_t{0}, ticket}) {
    SCOPED_TRACE(t);
    Start_Running_Command(ch, 1, t, 6);
    EXPECT_TRUE(Running_Command_Stands(ch, t, 6));
    // Shortens the time to its last second, so a single count reaches the expiring state.
    ch.Command_Busy = 1;
    ASSERT_TRUE(Count_Down_Command_Busy(ch));
    EXPECT_FALSE(Running_Command_Stands(ch, t, 6)) << "dropped, not yet freed";
    Expire_Running_Command(ch);
    EXPECT_FALSE(Running_Command_Stands(ch, t, 6));
    EXPECT_EQ(ch.Command_Busy.load(), 0);
  }
  EXPECT_EQ(Command_Result(ticket), Command_Failed);
  // Answered "failed" by its own thread while its time still runs.
  const int16_t refused = Claim_Command_Answer();
  Start_Running_Command(ch, 1, refused, 6);
  Answer_Command(refused, Command_Failed, TCommandEnd::Refused);
  // The count is still at 6 here, so it is the answer alone that ends the command. A thread that
  // asks before its next frame then does not send it.
  EXPECT_FALSE(Running_Command_Stands(ch, refused, 6));
  Release_Command_Answer(ticket);
  Release_Command_Answer(refused);
}

// A thread whose line starts anew gives up the command it ran: answered
// "failed", the channel freed, the other station's request kept; a drop
// the main cycle has under way is left to it.
TEST_F(ControllerCommandTest, AThreadGivesUpItsRunningCommandAsTheCountsEndWould) {
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  const int16_t running = Claim_Command_Answer();
  ch.Controllers[1].Pending_Command = Command_Sent;
  // A command waiting for the other station on the same line. It has not been taken, so giving up
  // the running one must leave it in place.
  ch.Controllers[2].Pending_Command = 1;
  Start_Running_Command(ch, 1, running, 16);
  Drop_Running_Command(ch);
  EXPECT_EQ(Command_Result(running), Command_Failed);
  EXPECT_EQ(ch.Controllers[1].Pending_Command.load(), Command_Idle);
  EXPECT_EQ(ch.Controllers[2].Pending_Command.load(), 1);
  EXPECT_EQ(ch.Command_Busy.load(), 0);
  EXPECT_EQ(ch.Running_Command_Slot.load(), 0);

  // From here the main cycle owns the end of the command. The thread must not set the count to 0,
  // which would open the channel for a new command while the drop is still at work.
  ch.Command_Busy = Command_Busy_Expiring;
  Drop_Running_Command(ch);
  EXPECT_EQ(ch.Command_Busy.load(), Command_Busy_Expiring);
  EXPECT_EQ(ch.Controllers[2].Pending_Command.load(), 1);
  Release_Command_Answer(running);
}

// -------------------------------------------------------- internal commands

TEST_F(ControllerCommandTest, GeneralInterrogationObjectCallsTheMainWindowForBothLetters) {
  int interrogations = 0;
  hooks_.Gen_Interrogation = [&] { ++interrogations; };
  TObjectRec o = Command_Object_Rec(TObjectType::BO_S_E, Id_General_Interrogation);
  o.Routing = TRoutingCode::Internal;
  const int32_t n = Add(o);
  // An interrogation has no OFF, so both orders start one and the count reaches two.
  Command_Object(n, {true, {}}, hooks_);
  Command_Object(n, {false, {}}, hooks_);
  EXPECT_EQ(interrogations, 2);
}

TEST_F(ControllerCommandTest, FaultLocationsAreClearedOnlyByOn) {
  TObjectRec cmd = Command_Object_Rec(TObjectType::BO_S_E, Id_Clear_103_Fault_Locations);
  cmd.Routing = TRoutingCode::Internal;
  const int32_t n = Add(cmd);
  TObjectRec fault = Command_Object_Rec(TObjectType::AI, 60);
  // Marks the object as one whose value the clear command resets.
  fault.Ai_Clr = 1;
  fault.Values[1] = 12.5;
  const int32_t f = Add(fault);

  // OFF comes first, while the value is still there to be lost; after an ON it would prove
  // nothing.
  Command_Object(n, {false, {}}, hooks_);
  EXPECT_DOUBLE_EQ(Object_At(f).Values[1], 12.5);
  Command_Object(n, {true, {}}, hooks_);
  EXPECT_DOUBLE_EQ(Object_At(f).Values[1], 0);
  EXPECT_EQ(Object_At(f).Changed, 1);
}

TEST_F(ControllerCommandTest, CounterResetObjectsNeedCommErrorsManagement) {
  TChannelRec& ch = Channel(1, TChannelProtocol::Iec);
  ch.Controllers[1].Status_Object = 700;
  ch.Controllers[1].Error_Count = 9;
  // The id is the controller's status object 700 plus 4, and this is how an internal command finds
  // the controller whose error count it resets.
  TObjectRec o = Command_Object_Rec(TObjectType::BO_S_E, 704);
  o.Routing = TRoutingCode::Internal;
  const int32_t n = Add(o);

  Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(ch.Controllers[1].Error_Count.load(), 9);
  // The same command is repeated with just this setting changed, so the reset can be traced to it.
  Settings.comm_errors_management = 1;
  Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(ch.Controllers[1].Error_Count.load(), 0);
}

TEST_F(ControllerCommandTest, InternalCommandGroupsRunAndAHandSetObjectIsSetToo) {
  TObjectRec group = Command_Object_Rec(TObjectType::BO_S_E, 60);
  group.Routing = TRoutingCode::Iec_To_Iec;
  group.Group_Id = 1;
  // ON makes this channel, 2, the active one and OFF goes back to 5. The numbers differ so that
  // the result shows which of the two fields was used.
  group.Upper_Controllers[1] = 2;
  group.Upper_Control_Channel = 5;
  const int32_t g = Add(group);
  TObjectRec command = Command_Object_Rec(TObjectType::BI_SGL_R, 999812);
  command.Routing = TRoutingCode::Internal;
  const int32_t n = Add(command);

  Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(Object_At(g).Active_Control_Channel, 2);
  // The command object is a two-state object set by hand as well, so it shows its own order: 2 for
  // ON and 1 for OFF, as double points do.
  EXPECT_DOUBLE_EQ(Object_At(n).Values[1], 2.0);
  Command_Object(n, {false, {}}, hooks_);
  EXPECT_EQ(Object_At(g).Active_Control_Channel, 5);
  EXPECT_DOUBLE_EQ(Object_At(n).Values[1], 1.0);
}

// ---------------------------------------------------------- modem connections

struct ModemCase {
  const char* name;
  bool on;
  uint8_t call_state;  // before
  bool dial_mode;
  bool offline_dial_out;
  uint8_t expected_state;
  uint8_t expected_hangup;
  // Empty if no number was handed to the dial-out line. The line is used if the channel's dial
  // mode and the offline setting are both on; with either one off, the channel dials itself and
  // its call state goes to 1.
  const char* dial_out;  // slot 1 afterwards
};

class ModemConnection : public ControllerCommandTest, public testing::WithParamInterface<ModemCase> {};

// The object is tied to the channel by its id, 800, which the channel holds as
// Call_Command_Object. The controller search plays no part, so the channel's Request must stay 0.
TEST_P(ModemConnection, FollowsTheCallStateAndTheDialOutSetting) {
  const ModemCase& k = GetParam();
  TChannelRec& ch = Channel(2, TChannelProtocol::Iec);
  ch.Call_Command_Object = 800;
  ch.Phone = "5551234";
  ch.Modem_Dial_Mode = k.dial_mode ? 1 : 0;
  ch.Modem_Call_State = k.call_state;
  Settings.offline_dial_out = k.offline_dial_out ? 1 : 0;
  TObjectRec o = Command_Object_Rec(TObjectType::BO_S_E, 800);
  o.Routing = TRoutingCode::Internal;
  Command_Object(Add(o), {k.on, {}}, hooks_);
  EXPECT_EQ(ch.Modem_Call_State.load(), k.expected_state);
  EXPECT_EQ(ch.Modem_Hangup_Request.load(), k.expected_hangup);
  EXPECT_EQ(Dial_Out_Numbers.Waiting(1), k.dial_out);
  EXPECT_EQ(ch.Request.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ModemConnection,
                         testing::Values(ModemCase{"on_connects", true, 0, false, false, 1, 2, ""},
                                         ModemCase{"on_while_calling_is_ignored", true, 6, true, true, 6, 0, ""},
                                         ModemCase{"on_through_dial_out_line", true, 0, true, true, 0, 2, "5551234"},
                                         ModemCase{"on_dial_out_off_dials_itself", true, 3, true, false, 1, 2, ""},
                                         ModemCase{"off_hangs_up", false, 6, true, true, 3, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The callers' own rules: which channel calls through the dial-out line,
// and whose call leaves a connect command without effect.
struct RulesCase {
  const char* name;
  // Left at {} it stands for the default rules: the dial mode chooses the dial-out line, and a
  // call on another channel does not matter even on the same port.
  TConnectionRules rules;
  const char* phone;
  bool dial_mode;
  uint16_t other_port;       // channel 3's port; 0: channel 3 is not set up
  uint8_t other_call_state;  // channel 3's call state
  uint8_t own_call_state;    // channel 2's, before
  uint8_t expected_state;
  const char* dial_out;
};

class ConnectionRules : public ControllerCommandTest, public testing::WithParamInterface<RulesCase> {};

TEST_P(ConnectionRules, DecideTheDialOutLineAndTheBusyModem) {
  const RulesCase& k = GetParam();
  Settings.offline_dial_out = 1;
  TChannelRec& ch = Channel(2, TChannelProtocol::Iec);
  ch.Port = 4;
  ch.Call_Command_Object = 800;
  ch.Phone = k.phone;
  ch.Modem_Dial_Mode = k.dial_mode ? 1 : 0;
  ch.Modem_Call_State = k.own_call_state;
  if (k.other_port != 0) {
    // Has controller 8, so the two channels have nothing in common but the port, if the row makes
    // it 4 like channel 2's.
    TChannelRec& other = Channel(3, TChannelProtocol::Iec, 101, Controller_Number + 1);
    other.Port = k.other_port;
    other.Modem_Call_State = k.other_call_state;
  }
  EXPECT_TRUE(Connection_Control(800, true, k.rules));
  EXPECT_EQ(ch.Modem_Call_State.load(), k.expected_state);
  EXPECT_EQ(Dial_Out_Numbers.Waiting(1), k.dial_out);
  // An unchanged call state is taken to mean that the command had no effect. That holds because
  // the rows that do connect start from 3 and end at 1 or 0; a row that went from 0 through the
  // dial-out line would end at 0 and be misjudged.
  const bool left_alone = k.expected_state == k.own_call_state;
  EXPECT_EQ(ch.Modem_Hangup_Request.load(), left_alone ? 0 : 2);
}

constexpr TConnectionRules Star_Rules{.Dial_Out = TDialOutChoice::Star_Number};
// Names just the rule that differs; the choice of the dial-out line stays at its default.
constexpr TConnectionRules Port_Rules{.Busy = TCallBusyCheck::Same_Port};

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionRules,
    testing::Values(RulesCase{"star_number_calls_through_the_dial_out_line", Star_Rules, "*5551234", false, 0, 0, 3, 0,
                              "*5551234"},
                    RulesCase{"star_rule_ignores_the_dial_mode", Star_Rules, "5551234", true, 0, 0, 3, 1, ""},
                    RulesCase{"dial_mode_rule_ignores_the_star", {}, "*5551234", false, 0, 0, 3, 1, ""},
                    RulesCase{"call_on_the_same_port_leaves_it_alone", Port_Rules, "5551234", false, 4, 6, 3, 3, ""},
                    RulesCase{"own_call_leaves_it_alone", Port_Rules, "5551234", false, 0, 0, 6, 6, ""},
                    RulesCase{"call_on_another_port_does_not_count", Port_Rules, "5551234", false, 5, 6, 3, 1, ""},
                    RulesCase{"other_channels_call_counts_only_by_port", {}, "5551234", false, 4, 6, 3, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerCommandTest, ANumberThatIsNoDialStringNeverReachesTheDialOutLine) {
  TChannelRec& ch = Channel(2, TChannelProtocol::Iec);
  ch.Call_Command_Object = 800;
  // In a Hayes dial string a semicolon ends the number and further commands may follow, here one
  // that hangs up. The number is refused as a whole and not shortened to its digits.
  ch.Phone = "555;ATH";
  ch.Modem_Dial_Mode = 1;
  Settings.offline_dial_out = 1;
  TObjectRec o = Command_Object_Rec(TObjectType::BO_S_E, 800);
  o.Routing = TRoutingCode::Internal;
  Command_Object(Add(o), {true, {}}, hooks_);
  EXPECT_EQ(Dial_Out_Numbers.Waiting(1), "");
  // A refused number does not fall back to a direct call either: the state stays 0, and the log
  // line is the one trace the command leaves.
  EXPECT_EQ(ch.Modem_Call_State.load(), 0);
  EXPECT_NE(Log().find("is no number to dial"), std::string::npos) << Log();
}

TEST(DialString, HayesCharactersUpToFifteen) {
  EXPECT_TRUE(Valid_Dial_String("5551234"));
  EXPECT_TRUE(Valid_Dial_String("*70,555 1234#"));
  EXPECT_TRUE(Valid_Dial_String("P0W5551234"));
  // Fifteen characters is the longest string accepted, and the next one has sixteen. Pauses and
  // spaces count as characters too, and the letters are taken in capitals only, so "p555" fails
  // where "P0W5551234" passes.
  EXPECT_TRUE(Valid_Dial_String("123456789012345"));
  EXPECT_FALSE(Valid_Dial_String("1234567890123456"));
  EXPECT_FALSE(Valid_Dial_String(""));
  EXPECT_FALSE(Valid_Dial_String("555\r\nATH"));
  EXPECT_FALSE(Valid_Dial_String("555;"));
  EXPECT_FALSE(Valid_Dial_String("p555"));
}

// ---------------------------------------------- acknowledge, hand-set objects

// An acknowledge object (routing 240) and an unacknowledged alarm.
std::pair<int32_t, int32_t> Add_Acknowledge_Pair() {
  // Pushes both objects directly and builds the index once. The acknowledge object goes in first,
  // so the returned pair is its number and then the alarm's.
  TObjectRec ack;
  ack.Id = 61;
  ack.Object_Type = TObjectType::BI;
  ack.Routing = TRoutingCode::Rst_Bi_F;
  Objects.push_back(ack);
  TObjectRec alarm;
  alarm.Id = 62;
  alarm.Object_Type = TObjectType::BI_F;
  alarm.Routing = TRoutingCode::Iec_To_Iec;
  alarm.Unacknowledged = 1;
  Objects.push_back(alarm);
  Object_Count = static_cast<int32_t>(Objects.size());
  Build_Object_Index();
  return {Object_Count - 1, Object_Count};
}

TEST_F(ControllerCommandTest, AcknowledgeObjectsAcknowledgeUnlessTheDelayRuns) {
  Channel(1, TChannelProtocol::Iec);
  const auto [n, a] = Add_Acknowledge_Pair();

  // While this counter is above zero an acknowledgement is ignored, not kept for later: the alarm
  // is cleared by the second command, given after the counter is back at 0.
  Acknowledge_Delay_Counter = 2;
  Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(Object_At(a).Unacknowledged, 1);
  Acknowledge_Delay_Counter = 0;
  Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(Object_At(a).Unacknowledged, 0);
  EXPECT_EQ(Channels[1].Request.load(), 0);
}

TEST_F(ControllerCommandTest, WithoutAnAcknowledgingChannelNothingIsAcknowledged) {
  // The same pair of objects as in the test above and no delay running, but the only channel is a
  // Modbus one, and the alarm stays unacknowledged.
  Channel(1, TChannelProtocol::Modbus);
  const auto [n, a] = Add_Acknowledge_Pair();
  Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(Object_At(a).Unacknowledged, 1);
}

struct HandSetCase {
  const char* name;
  TObjectType type;
  bool on;
  double value;
  uint8_t value_type;
  uint8_t sarvo_byte;  // byte 2 of address 3 afterwards (point 12 is bit 3), from 0x0F
  // An object that has had no value takes its type from its object type. One that has had values
  // keeps their family, so that a state set by hand does not change how the address is reported.
  uint8_t held_type = 0;  // the type of the object's values before (0: none yet)
};

class HandSet : public ControllerCommandTest, public testing::WithParamInterface<HandSetCase> {};

TEST_P(HandSet, SetsTheValueTypeAndSarvoPointAndSendsNothing) {
  const HandSetCase& k = GetParam();
  Channel(1, TChannelProtocol::Iec);
  TObjectRec o = Command_Object_Rec(k.type);
  o.Routing = TRoutingCode::Iec_To_Svx;
  o.Upper_Controllers[1] = 3;
  // Gives the object a second destination that is really in use, so the check that Upper_Pending
  // stays 0 has a channel that could have been told.
  o.Upper_Controllers[2] = 1;  // and IEC upper channel 1
  o.Upper_Address = 12;
  o.Value_Type = k.held_type;
  // The type is held twice, for the object and for its current slot, and the command must bring
  // both to the same new value.
  o.Slot_Type[o.Slot] = k.held_type;
  const int32_t n = Add(o);
  // Point 12 counts from 1, so it is bit (12 - 1) % 8 = 3 of byte (12 - 1) / 8 = 1. ON clears the
  // bit: 0x0F without 0x08 is 0x07. OFF leaves it set, so the byte stays 0x0F.
  Sarvo_Status_Bits[3][1] = 0x0F;
  Objects_Write_Back_Request = 0;
  Iec_Upper_Channel(1);

  Command_Object(n, {k.on, {}}, hooks_);

  const TObjectRec& r = Object_At(n);
  // The value goes into the slot that is current, and the slot does not move on: a hand-set state
  // replaces what is shown and is not a new event in the object's history.
  EXPECT_DOUBLE_EQ(r.Values[r.Slot], k.value);
  EXPECT_EQ(r.Value_Type, k.value_type);
  EXPECT_EQ(r.Slot_Type[r.Slot], k.value_type);
  EXPECT_EQ(r.Changed, 1);
  // In its current slot, uncounted, no new value for the upper channels.
  EXPECT_EQ(r.Slot, 1);
  EXPECT_EQ(r.Change_Count, 0);
  EXPECT_EQ(r.Upper_Pending[1], 0);
  EXPECT_EQ(Sarvo_Status_Bits[3][1], k.sarvo_byte);
  EXPECT_EQ(Objects_Write_Back_Request.load(), 1);
  EXPECT_EQ(Channels[1].Request.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), 0);
}

// The last two rows start from a time-tagged type and end at the plain type of the same family: 30
// becomes 1, a single point, and 4 becomes 3, a double point. Without a held type both object
// types would give 3.
INSTANTIATE_TEST_SUITE_P(Table, HandSet,
                         testing::Values(HandSetCase{"double_on", T::BI_DBL_R, true, 2.0, 3, 0x07},
                                         HandSetCase{"double_off", T::BI_DBL_R, false, 1.0, 3, 0x0F},
                                         HandSetCase{"single_on", T::BI_SGL_R, true, 2.0, 1, 0x07},
                                         HandSetCase{"no_gi_off", T::BI_NGI, false, 1.0, 3, 0x0F},
                                         HandSetCase{"ro_no_gi_on", T::BI_RO_NG, true, 2.0, 3, 0x07},
                                         // A state set by hand keeps the type the station's values
                                         // gave the address.
                                         HandSetCase{"no_gi_of_single_points_stays_single", T::BI_NGI, true, 2.0,
                                                     1, 0x07, 30},
                                         HandSetCase{"ro_no_gi_of_double_points_stays_double", T::BI_RO_NG,
                                                     false, 1.0, 3, 0x0F, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerCommandTest, AHandSetObjectOutsideTheSarvoAddressesLeavesTheSarvoImageAlone) {
  TObjectRec o = Command_Object_Rec(TObjectType::BI_DBL_R, 77);
  o.Routing = TRoutingCode::Iec_To_Svx;
  // One past the last Sarvo address, 48.
  o.Upper_Controllers[1] = 49;
  o.Upper_Address = 12;
  const int32_t n = Add(o);
  // Copies the whole image, since a write with a wrong index could land at any address and not
  // just near the one named. The object itself is still set; only its way to Sarvo is left out.
  const auto before = Sarvo_Status_Bits;
  Command_Object(n, {true, {}}, hooks_);
  EXPECT_EQ(Sarvo_Status_Bits, before);
  EXPECT_DOUBLE_EQ(Object_At(n).Values[1], 2.0);
  EXPECT_NE(Log().find("Hand-set object 77: Sarvo address 49 out of 1..48"), std::string::npos) << Log();
}

// An upper channel's connection order shows on the channel's connection
// object: the order in its current slot with quality 6, counted, no new
// value for the upper channels; its type, cause and time stay.
TEST_F(ControllerCommandTest, AConnectionOrderShowsInTheCurrentSlotCounted) {
  TObjectRec o = Command_Object_Rec(TObjectType::BO_S_E, 80);
  o.Routing = TRoutingCode::Internal;
  o.Upper_Controllers[1] = 1;
  // Values that differ from an unset slot, so the test can see that showing an order leaves type
  // and cause alone.
  o.Slot_Type[1] = 45;
  o.Slot_Cause[1] = 7;
  const int32_t n = Add(o);
  Iec_Upper_Channel(1);
  for (const bool on : {true, false}) {
    Show_Connection_Order(n, on);
    const TObjectRec& r = Object_At(n);
    EXPECT_EQ(r.Slot, 1);
    EXPECT_DOUBLE_EQ(r.Values[1], on ? 1.0 : 0.0);
    EXPECT_EQ(r.Slot_Quality[1], 6);
    EXPECT_EQ(r.Slot_Type[1], 45);
    EXPECT_EQ(r.Slot_Cause[1], 7);
    EXPECT_EQ(r.Changed, 1);
    EXPECT_EQ(r.Upper_Pending[1], 0);
    EXPECT_EQ(r.Valid, 0);
  }
  // Both orders were counted, although each was written into the same slot. A hand-set state, by
  // contrast, leaves this count at 0.
  EXPECT_EQ(Object_At(n).Change_Count, 2);
}

// ------------------------------------------------------------ finding objects

TEST_F(ControllerCommandTest, TheControlWindowFindsOnlyCommandCapableObjects) {
  // Shares id 10 with the command object added next and comes before it, so a search that stopped
  // at the first match of the id would return an object that cannot be commanded.
  Add(Command_Object_Rec(TObjectType::AI, 10));
  const int32_t bo = Add(Command_Object_Rec(TObjectType::BO_S_E, 10));
  Add(Command_Object_Rec(TObjectType::AO_SE, 11));
  const int32_t bos = Add(Command_Object_Rec(TObjectType::AO_BOS, 12));
  Add(Command_Object_Rec(TObjectType::BI, -5));
  EXPECT_EQ(Find_Command_Object(10), bo);
  // Object 11 exists, but its type is not offered in the control window, so the answer is the same
  // 0 as for the id 99 that no object has.
  EXPECT_EQ(Find_Command_Object(11), 0);
  EXPECT_EQ(Find_Command_Object(12), bos);
  EXPECT_EQ(Find_Command_Object(-5), 0);
  EXPECT_EQ(Find_Command_Object(99), 0);
}

}  // namespace
}  // namespace conc
