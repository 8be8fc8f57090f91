/*
 * Sends binary request frames to a Server_Message_Dispatcher and checks its replies, log lines and
 * service calls, and what it changes in the channel, controller and object tables. The fixture
 * fills those tables and hands the dispatcher lambdas that record into its members. When a
 * dispatch returns a hold, the test runs the hold's Then itself, so no real time passes. For
 * followed commands the test plays the channel thread: it reads the ticket from the controller,
 * answers or takes the command, then has the dispatcher tell the end. A ticket is given out only
 * while tc_logging is set, so those fixtures switch it on first.
 */
#include "concentrator/upper_channels/server_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "concentrator/upper_channels/server_resend.h"
#include "concentrator/image/image_fixture.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using T = TObjectType;
using R = TRoutingCode;

// A request: 00 L 00, letters, object id, the rest, FF.
Bytes Req(const char* letters, int32_t id, Bytes rest = {}) {
  // The length in byte 1 is left at zero here because the size is known only once the rest and the
  // closing FF are in place.
  Bytes f{0x00, 0x00, 0x00, static_cast<uint8_t>(letters[0]), static_cast<uint8_t>(letters[1])};
  // The id goes out low byte first. The cast to unsigned makes the shifts plain bit moves: 999797
  // is 0x000F4175 and becomes 75 41 0F 00.
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i)));
  f.insert(f.end(), rest.begin(), rest.end());
  f.push_back(0xFF);
  // The length leaves out the three leading bytes and the closing FF. A read request has 10 bytes
  // and carries 6; a command with a two-byte value has 12 and carries 8.
  f[1] = static_cast<uint8_t>(f.size() - 4);
  return f;
}
// Copies the bit pattern with memcpy, which avoids an aliasing violation, then puts it out low
// byte first whatever the host's order. 1.5f is 0x3FC00000 and gives 00 00 C0 3F.
Bytes Float_Bytes(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b >> 16),
          static_cast<uint8_t>(b >> 24)};
}
// Joins the pieces in order, so that an expected frame can mix fixed bytes with a computed float
// and the shared time stamp.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Builds a reply whose fields after the id are all zero, as the refusals and the "still to come"
// answer are. The length must be at least 7, or the closing FF would overwrite the id, and the id
// has one byte here, so it fits objects up to 255. A length of 24 puts 20 (0x14) into byte 1.
Bytes Short(size_t length, char letter, char code, uint8_t id) {
  Bytes f(length, 0);
  f[1] = static_cast<uint8_t>(length - 4);
  f[3] = static_cast<uint8_t>(letter);
  f[4] = static_cast<uint8_t>(code);
  f[5] = id;
  f.back() = 0xFF;
  return f;
}
// The fixture's local time, 5.3.2024 10:20:30.456, as the replies carry it.
const Bytes Now = {0xF8, 0x76, 20, 10, 5, 3, 24};

// Gives each test a small known station and a fresh dispatcher. The channel, object and setting
// tables are globals, so whatever a test relies on has to be set in SetUp or in the test itself.
class ServerDispatch : public ImageTest {
 protected:
  // The base fixture runs first, and the dispatcher is built last, when the tables and the
  // recording services are ready.
  void SetUp() override {
    ImageTest::SetUp();
    Is_Active = 1;
    Server_Resend_Pending = 0;
    Board_Mode = 1;
    // An IEC channel with controller 3 and a Modbus channel with controller 4.
    Channels[1].In_Use = 1;
    // Controllers are found by their Number, not by their slot: number 3 sits in slot 1 of channel
    // 1 and number 4 in slot 1 of channel 2. The expected log lines name channel and number, while
    // the tests look into slot 1.
    Channels[1].Protocol = TChannelProtocol::Iec;
    Channels[1].Controllers[1].Number = 3;
    Channels[1].Controllers[1].In_Use = 1;
    Channels[2].In_Use = 1;
    Channels[2].Protocol = TChannelProtocol::Modbus;
    Channels[2].Controllers[1].Number = 4;
    Channels[2].Controllers[1].In_Use = 1;
    Channels[2].Controllers[1].Prot_Ver = 1;

    // The order of the Add_Object calls matters: tests read the table by position, counted from 1,
    // so Object_At(1) is object 5 and Object_At(3) is object 7. New objects belong at the end.
    TObjectRec ai = Object(5, T::AI, R::Iec_To_Svx);
    ai.Valid = 1;
    ai.Values[1] = 1.5;
    Add_Object(ai);
    TObjectRec ii = Object(6, T::II, R::Iec_To_Svx);
    ii.Valid = 1;
    ii.Values[1] = 1.5;
    Add_Object(ii);
    TObjectRec bi = Object(7, T::BI, R::Iec_To_Svx);
    bi.Valid = 1;
    bi.Values[1] = 1;
    Add_Object(bi);
    TObjectRec ao = Object(8, T::AO, R::Mod_To_Iec);
    ao.Source_Controller = 4;
    // Equal limits leave a range of zero, which is what makes the "+a" request for object 8 end in
    // a refusal.
    ao.Scale_Min = 10;
    ao.Scale_Max = 10;
    Add_Object(ao);
    TObjectRec bo = Object(9, T::BO_S_SE, R::Svx_To_Iec);
    bo.Source_Controller = 3;
    bo.Source_Address = 1234;
    Add_Object(bo);
    // Valid is not set here, unlike for object 7, so a read of object 11 is answered with '-'
    // instead of a value.
    TObjectRec waiting = Object(11, T::BI, R::Iec_To_Svx);
    waiting.Source_Controller = 3;
    Add_Object(waiting);
    TObjectRec reserved = Object(12, T::BO_S_SE, R::Svx_To_Iec);
    reserved.Source_Controller = 3;
    // With this field set, a command to object 12 is answered at once with 512 (bytes 00 02),
    // whereas the otherwise similar object 9 gets no immediate reply.
    reserved.Upper_Control_Channel = 3;
    Add_Object(reserved);
    // A normalised value without quality descriptor (0.5 of 0..100) whose
    // device failed: no bit of its element says so.
    TObjectRec unqualified = Object(20, T::AI, R::Iec_To_Svx);
    unqualified.Valid = 1;
    // The raw 0.5 is scaled over 0 to 100, so the read reply has to carry 50.0.
    unqualified.Values[1] = 0.5;
    unqualified.Scale_Max = 100;
    unqualified.Value_Type = 21;
    unqualified.Slot_Type[1] = 21;
    unqualified.Failure_Marked = 1;
    Add_Object(unqualified);

    Server_Dispatch_Services s;
    // The frame arrives as a span, which owns nothing, so its bytes are copied for the comparison
    // after the call. Returning true reports the reply as sent.
    s.Reply = [this](int link, std::span<const uint8_t> f) {
      replies.emplace_back(link, Bytes(f.begin(), f.end()));
      return true;
    };
    s.Log = [this](std::string_view text, int32_t, int32_t) { logs.emplace_back(text); };
    // Reads the member at the time of the call, so a test can still set startup_pending after
    // SetUp has built the dispatcher.
    s.Startup_Pending = [this] { return startup_pending; };
    s.Refresh_Running = [] { return false; };
    // These services leave just their name in one shared list, so a test can compare the exact
    // order of a switch-over and notice a step that is missing or done twice.
    s.Timer4Timer = [this] { calls.emplace_back("Timer4Timer"); };
    s.Reload_Sarvo_Event_Rings = [this] {
      calls.emplace_back("Reload");
      return true;
    };
    s.Reset_Reconnect_Timers = [this] { calls.emplace_back("Reset_Timers"); };
    s.Close_Mirror_Relay_Sockets = [this] { calls.emplace_back("Close_Mirror"); };
    s.Open_Mirror_Relay_Sockets = [this] { calls.emplace_back("Open_Mirror"); };
    s.Clear_objecs_Running_flags = [this] { calls.emplace_back("Clear_Running"); };
    s.Gen_Interrogation = [this] { calls.emplace_back("GI"); };
    dispatcher = std::make_unique<Server_Message_Dispatcher>(std::move(s));
  }
  // Board_Mode is a global and would otherwise still be 1 for tests that follow with another
  // fixture.
  void TearDown() override {
    Board_Mode = 0;
    ImageTest::TearDown();
  }
  // Returns the dispatcher's hold, if there is one: the rest of the work, to be run after Wait. A
  // test that needs this second half must call Then; dropping the result leaves it undone.
  std::optional<Server_Message_Hold> Send(const Bytes& request, int link = 1) {
    return dispatcher->DispatchServerMessage(link, request);
  }
  // Compares whole lines, so the trailing blank in texts such as "Vnk Active " counts.
  // Count_Starting serves for lines that go on after the given text.
  int Count(const std::string& line) const { return static_cast<int>(std::count(logs.begin(), logs.end(), line)); }
  int Count_Starting(const std::string& start) const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(start); }));
  }

  std::unique_ptr<Server_Message_Dispatcher> dispatcher;
  // The link and the frame of each reply, in the order sent.
  std::vector<std::pair<int, Bytes>> replies;
  std::vector<std::string> logs;
  std::vector<std::string> calls;
  bool startup_pending = false;
};

// One request and the exact bytes expected back.
struct MessageCase {
  const char* name;
  Bytes request;
  Bytes reply;  // empty: no reply
};

class ServerMessageTable : public ServerDispatch, public ::testing::WithParamInterface<MessageCase> {};

// Uses link 2 rather than the default 1, so a reply sent to a fixed first link would be noticed.
// The size is asserted before the first element is read, since indexing an empty vector is
// undefined.
TEST_P(ServerMessageTable, AnswersWithTheExactReply) {
  Send(GetParam().request, 2);
  if (GetParam().reply.empty()) {
    EXPECT_TRUE(replies.empty());
  } else {
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first, 2);  // back on the link the request came from
    EXPECT_EQ(replies[0].second, GetParam().reply);
  }
}

// A value reply to "Ar" has 24 bytes: 5 for the start and letters, 4 for the id, 4 for the float,
// 3 flag bytes, 7 for the time and the FF, hence the length 0x14. Digital and command replies have
// 22 bytes, hence 0x12. The time starts with 0x76F8, which is 30456, the seconds in milliseconds.
// The flags in an "Aa" request are low byte first: 40 20 is 0x2040, the minimum limit with its
// 0x2000 bit, and 00 22 is 0x2200, whose selector 0x200 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerMessageTable,
    ::testing::Values(
        MessageCase{"Ar_analog_value", Req("Ar", 5),
                    Cat({{0x00, 0x14, 0x00, 'A', 'a', 5, 0, 0, 0}, Float_Bytes(1.5f), {0, 0, 0x40}, Now, {0xFF}})},
        MessageCase{"Ir_answers_with_A", Req("Ir", 5),
                    Cat({{0x00, 0x14, 0x00, 'A', 'a', 5, 0, 0, 0}, Float_Bytes(1.5f), {0, 0, 0x40}, Now, {0xFF}})},
        MessageCase{"Ar_integrated_total", Req("Ar", 6),
                    Cat({{0x00, 0x14, 0x00, 'A', 'a', 6, 0, 0, 0}, Float_Bytes(1.5f), {0, 0, 0x40}, Now, {0xFF}})},
        // Not topical (0x8000) as its failure's frame said.
        MessageCase{"Ar_value_without_quality_of_a_failed_device", Req("Ar", 20),
                    Cat({{0x00, 0x14, 0x00, 'A', 'a', 20, 0, 0, 0}, Float_Bytes(50.0f), {0, 0x80, 0x40}, Now, {0xFF}})},
        MessageCase{"Ar_on_BI_refused", Req("Ar", 7), Short(24, 'A', 'x', 7)},
        MessageCase{"Ar_unknown_object_refused", Req("Ar", 99), Short(24, 'A', 'x', 99)},
        MessageCase{"Dr_digital_value", Req("Dr", 7),
                    Cat({{0x00, 0x12, 0x00, 'D', 'a', 7, 0, 0, 0, 1, 0, 0, 0, 0x40}, Now, {0xFF}})},
        MessageCase{"Dr_on_AI_refused", Req("Dr", 5), Short(22, 'D', 'x', 5)},
        MessageCase{"Dr_value_still_to_come", Req("Dr", 11), Short(22, 'D', '-', 11)},
        MessageCase{"Ca_V3_refused", Req("Ca", 9, {3, 0}), Short(22, 'C', 'x', 9)},
        MessageCase{"Ca_lamp_0x0102_confirmed", Req("Ca", 7, {2, 1}),
                    Cat({{0x00, 0x12, 0x00, 'C', 'a', 7, 0, 0, 0, 2, 0, 1, 0, 0x40}, Now, {0xFF}})},
        MessageCase{"Ca_lamp_V2_refused", Req("Ca", 7, {2, 0}), Short(22, 'C', 'x', 7)},
        MessageCase{"Ca_reserved_long_512", Req("Ca", 12, {2, 0}),
                    {0x00, 0x12, 0x00, 'C', 'a', 12, 0, 0, 0, 2, 0, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
        MessageCase{"Ca_to_IEC_no_reply_now", Req("Ca", 9, {2, 0}), {}},
        MessageCase{"Aa_min_limit_no_reply", Req("Aa", 5, Cat({Float_Bytes(0.5f), {0x40, 0x20}})), {}},
        MessageCase{"Aa_selector_0x200_refused", Req("Aa", 5, Cat({Float_Bytes(0.5f), {0x00, 0x22}})),
                    Short(24, 'A', 'x', 5)},
        MessageCase{"Aa_NaN_refused", Req("Aa", 5, Cat({Float_Bytes(std::nanf("")), {0x40, 0x20}})),
                    Short(24, 'A', 'x', 5)},
        MessageCase{"Aa_without_0x2000_on_AO_silent", Req("Aa", 8, Cat({Float_Bytes(0.5f), {0x40, 0x00}})), {}},
        MessageCase{"plus_a_zero_range_refused", Req("+a", 8, Float_Bytes(12.0f)), Short(16, '+', 'x', 8)},
        MessageCase{"plus_a_NaN_refused", Req("+a", 8, Float_Bytes(std::nanf(""))), Short(16, '+', 'x', 8)},
        MessageCase{"S4_board_answer", Bytes{0x00, 0x02, 0x00, 'S', '4', 0xFF}, {0x00, 0x02, 0x00, 'S', '5', 0xFF}},
        MessageCase{"unknown_letters_silent", Req("Qx", 5), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A dial-up channel connected by its connection object: the upper server
// sends it through the dial-out line when its number begins with '*'.
struct ConnectCase {
  const char* name;
  const char* phone;
  bool dial_mode;
  bool offline_dial_out;
  // Sent as the low byte with a zero above it, so a row can hold values up to 255.
  uint16_t value;
  uint8_t call_state;  // before
  uint8_t expected_state;
  // The number expected to wait for the dial-out line, star included; empty when none may be
  // queued.
  const char* dial_out;
};

class ServerConnection : public ServerDispatch, public ::testing::WithParamInterface<ConnectCase> {};

// Ties object 40 to channel 3 through Call_Command_Object, then commands that object and looks at
// the channel's call state and at the dial-out queue.
TEST_P(ServerConnection, FollowsTheNumberAndTheDialOutSetting) {
  const ConnectCase& k = GetParam();
  Settings.offline_dial_out = k.offline_dial_out ? 1 : 0;
  TChannelRec& ch = Channels[3];
  ch.Call_Command_Object = 40;
  ch.Phone = k.phone;
  ch.Modem_Dial_Mode = k.dial_mode ? 1 : 0;
  ch.Modem_Call_State = k.call_state;
  Add_Object(Object(40, T::BO_S_SE, R::Internal));
  Send(Req("Ca", 40, {static_cast<uint8_t>(k.value), 0}));
  EXPECT_EQ(ch.Modem_Call_State.load(), k.expected_state);
  EXPECT_EQ(Dial_Out_Numbers.Waiting(1), k.dial_out);
  ASSERT_EQ(replies.size(), 1u);
  // Any reply but the refusal passes, because the rows are about the state and the queue, not
  // about the reply's bytes.
  EXPECT_NE(replies[0].second, Short(22, 'C', 'x', 40));
}

// Value 2 connects. From state 3, a star number with the setting on is queued and the state
// becomes 0; without the star or without the setting the state becomes 1 and nothing is queued. A
// channel already at 6 stays there, and value 1 takes it from 6 back to 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerConnection,
    ::testing::Values(ConnectCase{"star_number_through_the_dial_out_line", "*5551234", false, true, 2, 3, 0,
                                  "*5551234"},
                      ConnectCase{"dial_mode_without_star_dials_itself", "5551234", true, true, 2, 3, 1, ""},
                      ConnectCase{"dial_out_off_dials_itself", "*5551234", false, false, 2, 3, 1, ""},
                      ConnectCase{"a_standing_call_is_kept", "*5551234", false, true, 2, 6, 6, ""},
                      ConnectCase{"any_other_value_hangs_up", "*5551234", false, true, 1, 6, 3, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A control operation takes the path of its object: the alarm reset, the
// concentrator's own objects by their id, and a field command by the
// protocol of its controller's channel (controller 5 on channel 3).
enum class Answer { None, Confirmed, Refused };

// The object and channel a command meets, and what must come of it: the kind of reply, and the two
// command fields of controller 5. For a row that must not reach the controller, both fields are
// expected to stay 0.
struct ControlCase {
  const char* name;
  int32_t id;
  T type;
  R routing;
  TChannelProtocol protocol;
  uint8_t controller_state;
  uint16_t value;
  Answer answer;
  int16_t pending;          // controller 5's command afterwards
  int32_t command_address;  // and its address
  // Comes last with a default, so that only the rows about the address range have to give one.
  int32_t source_address = 17;  // the object's AT_OBJ
};

class ServerControlOperation : public ServerDispatch, public ::testing::WithParamInterface<ControlCase> {};

// Sets up controller 5 on channel 3 with the protocol of the row, so that one command can be sent
// down each path. The other channels keep their fixture set-up; the alarm reset row relies on
// channel 1 being an IEC channel in use.
TEST_P(ServerControlOperation, TakesThePathOfItsObject) {
  const ControlCase& k = GetParam();
  // Gives controller 3 a block of status objects starting at 700. A command to 704 (700 + 4) is
  // then accepted as its counter reset, while 705 is refused.
  Channels[1].Controllers[1].Status_Object = 700;
  TChannelRec& ch = Channels[3];
  ch.In_Use = 1;
  ch.Protocol = k.protocol;
  TControllerRec& c = ch.Controllers[1];
  c.Number = 5;
  c.In_Use = 1;
  c.State = k.controller_state;
  TObjectRec o = Object(k.id, k.type, k.routing);
  o.Source_Controller = 5;
  o.Source_Address = k.source_address;
  Add_Object(o);
  // Splits the value low byte first, as the request carries it.
  Send(Req("Ca", k.id, {static_cast<uint8_t>(k.value), static_cast<uint8_t>(k.value >> 8)}));
  if (k.answer == Answer::None) {
    EXPECT_TRUE(replies.empty());
  } else {
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].second[3], 'C');
    EXPECT_EQ(replies[0].second[4], k.answer == Answer::Confirmed ? 'a' : 'x');
  }
  // Checked after refusals too: a refused command must leave nothing behind that the channel
  // thread could pick up.
  EXPECT_EQ(c.Pending_Command.load(), k.pending);
  EXPECT_EQ(c.Command_Address, k.command_address);
}

constexpr auto Iec = TChannelProtocol::Iec;
constexpr auto Courier = TChannelProtocol::Iec_Cour;
constexpr auto Sarvo = TChannelProtocol::Sarvo;

// What lands in the pending field depends on the protocol: the IEC and DNP rows expect the
// object's type code, the Courier and Sarvo rows a plain 1. Sarvo puts "on" into the address as
// bit 0x80, so address 17 becomes 145 for on and stays 17 for off; 300 does not fit into the seven
// bits below and is refused. For DNP 65535 is the last index accepted; 70000 cut to 16 bits would
// be point 4464. A Courier controller in state 0 is confirmed at once, one in state 1 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerControlOperation,
    ::testing::Values(
        ControlCase{"alarm_reset_with_an_iec_channel", 50, T::BI, R::Rst_Bi_F, Iec, 0, 2, Answer::Confirmed, 0, 0},
        ControlCase{"general_interrogation", 999797, T::BO_S_SE, R::Internal, Iec, 0, 2, Answer::Confirmed, 0, 0},
        ControlCase{"fault_locations_cleared", 999796, T::BO_S_SE, R::Internal, Iec, 0, 2, Answer::Confirmed, 0, 0},
        ControlCase{"all_counters_reset", 999799, T::BO_S_SE, R::Internal, Iec, 0, 2, Answer::Confirmed, 0, 0},
        ControlCase{"internal_command", 999801, T::BO_S_SE, R::Internal, Iec, 0, 1, Answer::Confirmed, 0, 0},
        ControlCase{"one_controllers_counters", 704, T::BO_S_SE, R::Internal, Iec, 0, 2, Answer::Confirmed, 0, 0},
        ControlCase{"unknown_internal_object", 705, T::BO_S_SE, R::Internal, Iec, 0, 2, Answer::Refused, 0, 0},
        ControlCase{"iec_waits_for_its_station", 50, T::BO_S_SE, R::Svx_To_Iec, Iec, 0, 2, Answer::None,
                    static_cast<int16_t>(T::BO_S_SE), 17},
        ControlCase{"courier_in_contact_confirmed_at_once", 50, T::BO_S_SE, R::Svx_To_Iec, Courier, 0, 1,
                    Answer::Confirmed, 1, 17},
        ControlCase{"courier_out_of_contact_refused", 50, T::BO_S_SE, R::Svx_To_Iec, Courier, 1, 2, Answer::Refused, 0,
                    0},
        ControlCase{"sarvo_on_sets_the_address_bit", 50, T::BO_S_SE, R::Svx_To_Iec, Sarvo, 0, 2, Answer::None, 1,
                    17 | 0x80},
        ControlCase{"sarvo_off", 50, T::BO_S_SE, R::Svx_To_Iec, Sarvo, 0, 1, Answer::None, 1, 17},
        // Cut to the field its master sends it in, the address would be
        // another point's.
        ControlCase{"sarvo_point_beyond_the_bits_beside_on", 50, T::BO_S_SE, R::Svx_To_Iec, Sarvo, 0, 1,
                    Answer::Refused, 0, 0, 300},
        ControlCase{"dnp3_index_beyond_16_bits", 50, T::BO_S_SE, R::Dnp_To_Iec, TChannelProtocol::Dnp, 0, 2,
                    Answer::Refused, 0, 0, 70000},
        ControlCase{"dnp3_last_index", 50, T::BO_S_SE, R::Dnp_To_Iec, TChannelProtocol::Dnp, 0, 2, Answer::None,
                    static_cast<int16_t>(T::BO_S_SE), 65535, 65535},
        ControlCase{"no_command_path_on_the_channel", 50, T::BO_S_SE, R::Svx_To_Iec, TChannelProtocol::Opc, 0, 2,
                    Answer::None, 0, 0},
        ControlCase{"analog_input_refused", 50, T::AI, R::Iec_To_Svx, Iec, 0, 2, Answer::Refused, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each half leaves one reason for the refusal. The first has a usable IEC channel but a running
// delay counter; the counter is cleared before the second, where that channel is out of use.
TEST_F(ServerDispatch, AnAlarmResetIsRefusedWithoutAnAcknowledgingChannelOrWhileHeldOff) {
  Add_Object(Object(50, T::BI, R::Rst_Bi_F));
  Acknowledge_Delay_Counter = 2;
  Send(Req("Ca", 50, {2, 0}));
  Acknowledge_Delay_Counter = 0;
  Channels[1].In_Use = 0;  // the Modbus channel alone
  Send(Req("Ca", 50, {2, 0}));
  EXPECT_EQ(replies, (std::vector<std::pair<int, Bytes>>{{1, Short(22, 'C', 'x', 50)}, {1, Short(22, 'C', 'x', 50)}}));
}

// The request ends right after the id. It must not be read as a command with value 0, so the
// controller's pending field is checked as well as the log.
TEST_F(ServerDispatch, ACommandWithoutAValueIsLoggedAndNotAnswered) {
  Send(Req("Ca", 9));
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(Count("Server command too short for object 9"), 1);
  EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), 0);
}

// No channel of the fixture has a controller 77. The server gets a refusal rather than silence, so
// it is not left waiting for an end that cannot come.
TEST_F(ServerDispatch, ACommandToAnObjectWithoutAControllerIsRefused) {
  TObjectRec o = Object(50, T::BO_S_SE, R::Svx_To_Iec);
  o.Source_Controller = 77;
  Add_Object(o);
  Send(Req("Ca", 50, {2, 0}));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].second, Short(22, 'C', 'x', 50));
}

// Value 3 is refused although object 9 has a working controller. The address would be 1234 after
// an accepted command, so the 0 shows that the check comes before any write.
TEST_F(ServerDispatch, ARefusedCommandWritesNoCommandField) {
  Send(Req("Ca", 9, {3, 0}));
  const TControllerRec& c = Channels[1].Controllers[1];
  EXPECT_EQ(c.Command_Address, 0);
  EXPECT_EQ(c.Pending_Command.load(), 0);
  EXPECT_EQ(Channels[1].Request.load(), 0);
}

// Object 9 leads through controller 3 to channel 1. The server's value 2 becomes Command_Value 1,
// and 1 becomes 0. Request is what tells the channel that a command is waiting, so the other
// fields must be complete by the time it is set.
TEST_F(ServerDispatch, ACommandToAnIecControllerIsHandedOverRequestLast) {
  Send(Req("Ca", 9, {2, 0}));
  const TControllerRec& c = Channels[1].Controllers[1];
  EXPECT_EQ(c.Command_Address, 1234);
  EXPECT_EQ(c.Command_Value, 1);
  EXPECT_EQ(c.Pending_Command.load(), static_cast<int16_t>(T::BO_S_SE));
  EXPECT_EQ(Channels[1].Request.load(), 1);
}

// No thread runs here, so the first command stays pending and the second meets it. Overwriting it
// at once could mix the fields of two commands while a channel thread reads them; the new value is
// therefore written only by the hold's Then.
TEST_F(ServerDispatch, ASecondCommandWaitsForTheGraceOfTheUntakenOne) {
  Send(Req("Ca", 9, {2, 0}));
  auto hold = Send(Req("Ca", 9, {1, 0}));
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->Wait, Server_Command_Grace);
  EXPECT_EQ(Count("Contr.op., TC_operation_type II: "), 1);
  EXPECT_EQ(Channels[1].Controllers[1].Command_Value, 1);  // untouched during the wait
  hold->Then();
  EXPECT_EQ(Channels[1].Controllers[1].Command_Value, 0);
  EXPECT_EQ(Channels[1].Request.load(), 1);
}

// One line for each command the server gave a field device, once it has
// ended, naming the link, the channel, the station and the object and how
// it ended; nothing while it runs.
struct CommandLineCase {
  const char* name;
  int16_t result;
  TCommandEnd reason;
  // The text after the common part of the line that names link, channel, station and object.
  const char* ending;
};

// Switches tc_logging on, without which a command gets no ticket and leaves no line about its end.
// TearDown switches it off again before the base runs, since other tests here expect commands
// without a ticket.
class ServerCommandLines : public ServerDispatch, public ::testing::WithParamInterface<CommandLineCase> {
 protected:
  void SetUp() override {
    ServerDispatch::SetUp();
    Settings.tc_logging = 1;
  }
  void TearDown() override {
    Settings.tc_logging = 0;
    ServerDispatch::TearDown();
  }
};

// Answers in the channel thread's place, first with an intermediate result and then with the final
// one. Just the final one may produce a line.
TEST_P(ServerCommandLines, TellHowEachCommandEnded) {
  const CommandLineCase& k = GetParam();
  Send(Req("Ca", 9, {2, 0}), 2);
  const int16_t ticket = Channels[1].Controllers[1].Command_Ticket.load();
  // A ticket of 0 stands for a command without an answer slot, and the rest of the test would then
  // prove nothing.
  ASSERT_NE(ticket, 0);
  logs.clear();
  ASSERT_TRUE(Answer_Command(ticket, Command_Sent));
  dispatcher->Tell_Ended_Commands();
  EXPECT_TRUE(logs.empty()) << "a command still running";
  ASSERT_TRUE(Answer_Command(ticket, k.result, k.reason));
  dispatcher->Tell_Ended_Commands();
  // The second call must add nothing: telling an end also gives up the slot, which is why the late
  // answer below is turned away.
  dispatcher->Tell_Ended_Commands();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], std::string("Server command on link 2 to channel 1, station 3, object 9: ") + k.ending);
  EXPECT_FALSE(Answer_Command(ticket, Command_Done)) << "its answer slot is free again";
}

// Pairs each final result with its reason, as both go into the answer and decide the wording.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerCommandLines,
    ::testing::Values(CommandLineCase{"carried_out", Command_Done, TCommandEnd::None, "carried out"},
                      CommandLineCase{"refused", Command_Negative, TCommandEnd::Refused, "refused by the station"},
                      CommandLineCase{"timed_out", Command_Failed, TCommandEnd::Not_Answered,
                                      "not answered in time, dropped"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command a newer one replaced before any thread took it is told as
// withdrawn; the newer one goes with an answer of its own.
TEST_F(ServerCommandLines, AReplacedCommandIsToldWithdrawn) {
  // The first command is never taken, so the second is held back, and the replacement happens in
  // Then. Up to that moment the controller still carries the first ticket.
  Send(Req("Ca", 9, {2, 0}));
  const int16_t first = Channels[1].Controllers[1].Command_Ticket.load();
  auto hold = Send(Req("Ca", 9, {1, 0}));
  ASSERT_TRUE(hold);
  hold->Then();
  const int16_t second = Channels[1].Controllers[1].Command_Ticket.load();
  EXPECT_NE(second, first);
  logs.clear();
  dispatcher->Tell_Ended_Commands();
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "Server command on link 1 to channel 1, station 3, object 9: withdrawn before it was sent"}));
  // The newer command is still open: withdrawing the older one must not count as an answer to it.
  EXPECT_EQ(Command_Result(second), Command_Idle);
}

// A command whose answer never comes (its channel taken out of use) is told
// as not answered in time once its deadline has passed, withdrawn, and its
// answer slot freed; an answer that comes later is not told again, and the
// next command gets a slot of its own.
TEST_F(ServerCommandLines, ACommandNeverAnsweredIsToldOnceAtItsDeadline) {
  Send(Req("Ca", 9, {2, 0}), 2);
  TControllerRec& c = Channels[1].Controllers[1];
  const int16_t ticket = c.Command_Ticket.load();
  ASSERT_NE(ticket, 0);
  logs.clear();
  // Stops one second short of the deadline, then goes exactly onto it. Nothing may be told at the
  // first point, and the line is due at the second, so reaching the deadline already counts as
  // passed.
  clock_.Advance(Command_Answer_Deadline - std::chrono::seconds(1));
  dispatcher->Tell_Ended_Commands();
  EXPECT_TRUE(logs.empty()) << "still within its time";
  clock_.Advance(std::chrono::seconds(1));
  dispatcher->Tell_Ended_Commands();
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "Server command on link 2 to channel 1, station 3, object 9: not answered in time, dropped"}));
  EXPECT_EQ(c.Pending_Command.load(), 0) << "withdrawn: its thread never sends it";
  EXPECT_EQ(Channels[1].Request.load(), 0);
  // The low nine bits of a ticket pick its slot, from 0 to 511; a ticket of 0x205 would lead to
  // slot 5.
  EXPECT_EQ(Command_Answers[static_cast<size_t>(ticket & 0x1FF)].Held.load(), 0) << "its answer slot is free";
  Send(Req("Ca", 9, {1, 0}), 2);
  const int16_t next = c.Command_Ticket.load();
  ASSERT_NE(next, 0);
  EXPECT_NE(next, ticket);
  // The old ticket must be turned away even though a new command is open, or a late answer would
  // be booked to the wrong command. The two checks that follow show that the new one is untouched
  // and that no second line appears.
  EXPECT_FALSE(Answer_Command(ticket, Command_Done));
  EXPECT_EQ(Command_Result(next), Command_Idle);
  dispatcher->Tell_Ended_Commands();
  EXPECT_EQ(logs.size(), 1u);
}

// The threads end in order (a stop, a reconfiguration) while the server's
// command is open: one line says what is known of it, and no more; one
// no thread took is withdrawn and never goes out. Nothing goes to the
// server; its answer slot is free and its end is not told again.
struct StopCase {
  // How far a command had come when the stop arrived, and the words that must describe it.
  const char* name;
  bool taken;        // the station's channel thread took the command
  int16_t answered;  // what its thread answered before the stop (idle: nothing)
  const char* ending;
};

// Holds the logging set-up shared by the table of stop cases and the plain test with several open
// commands.
class ServerCommandsAtStop : public ServerDispatch {
 protected:
  void SetUp() override {
    ServerDispatch::SetUp();
    Settings.tc_logging = 1;
  }
  void TearDown() override {
    Settings.tc_logging = 0;
    ServerDispatch::TearDown();
  }
};
class ServerCommandAtStop : public ServerCommandsAtStop, public ::testing::WithParamInterface<StopCase> {};

// Brings one command to the state of the row, closes the open commands, and then checks the log,
// the server link, the answer slot and, for an untaken command, the controller.
TEST_P(ServerCommandAtStop, IsToldWithWhatIsKnown) {
  const StopCase& k = GetParam();
  TChannelRec& iec = Channels[1];
  Send(Req("Ca", 9, {2, 0}), 2);
  const int16_t ticket = iec.Controllers[1].Command_Ticket.load();
  ASSERT_NE(ticket, 0);
  // Stands in for channel 1's thread, accepting whatever is offered. The result names the
  // controller slot, here 1, or 0 when there was nothing to take.
  const auto take = [] {
    return Take_Command(Channels[1], 6, [](uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; });
  };
  if (k.taken) {
    ASSERT_EQ(take().Taken.Slot, 1);
  }
  if (k.answered != Command_Idle) {
    ASSERT_TRUE(Answer_Command(ticket, k.answered));
  }
  // Cleared so that what follows comes from the stop alone.
  logs.clear();
  replies.clear();

  dispatcher->Close_Commands_At_Stop();
  EXPECT_EQ(logs, (std::vector<std::string>{std::string("Server command on link 2 to channel 1, station 3, object 9: ") +
                                            k.ending}));
  EXPECT_TRUE(replies.empty()) << "nothing goes to the server";
  EXPECT_EQ(Command_Answers[static_cast<size_t>(ticket & 0x1FF)].Held.load(), 0) << "its answer slot is free";
  // An untaken command has to vanish from the controller too. Otherwise a thread started after the
  // stop would find it and send it, although the log says it was not sent; the second take shows
  // there is nothing left.
  if (!k.taken) {
    EXPECT_EQ(iec.Controllers[1].Pending_Command.load(), 0) << "withdrawn";
    EXPECT_EQ(iec.Request.load(), 0);
    EXPECT_EQ(take().Taken.Slot, 0) << "its channel's thread never takes it";
  }
  // Both ways of telling an end are tried again, since either could repeat the line if the command
  // were still on the dispatcher's list.
  dispatcher->Tell_Ended_Commands();
  dispatcher->Close_Commands_At_Stop();
  EXPECT_EQ(logs.size(), 1u) << "told once";
}

// The last row had its final answer before the stop but was not yet told, so it keeps its real
// outcome instead of being reported as unconfirmed.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerCommandAtStop,
    ::testing::Values(StopCase{"untaken", false, Command_Idle, "not sent before the stop"},
                      StopCase{"taken_not_confirmed", true, Command_Idle,
                               "sent, not confirmed by the station before the stop"},
                      StopCase{"confirmed_awaiting_its_end", true, Command_Sent,
                               "confirmed, its end not received before the stop"},
                      StopCase{"ended_by_its_thread_not_yet_told", true, Command_Negative, "ended negatively"}),
    [](const auto& info) { return std::string(info.param.name); });

// Commands to two stations, and one the server gave after a
// reconfiguration: each open one has its own line, and the dispatcher
// takes new commands afterwards as before.
TEST_F(ServerCommandsAtStop, EachOpenCommandHasItsLineAndNewOnesFollow) {
  // Belongs to controller 4, so the two open commands sit on different channels and neither has to
  // wait for the other.
  TObjectRec other = Object(13, T::BO_S_SE, R::Svx_To_Iec);
  other.Source_Controller = 4;
  other.Source_Address = 7;
  Add_Object(other);
  Send(Req("Ca", 9, {2, 0}), 1);
  Send(Req("Ca", 13, {2, 0}), 2);
  ASSERT_NE(Channels[2].Controllers[1].Command_Ticket.load(), 0);
  logs.clear();
  dispatcher->Close_Commands_At_Stop();
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "Server command on link 1 to channel 1, station 3, object 9: not sent before the stop",
                      "Server command on link 2 to channel 2, station 4, object 13: not sent before the stop"}));
  logs.clear();
  // Goes through the same dispatcher after the stop. It must get a ticket and be told as usual,
  // which shows that closing the commands does not shut the dispatcher down.
  Send(Req("Ca", 9, {1, 0}), 1);
  const int16_t next = Channels[1].Controllers[1].Command_Ticket.load();
  ASSERT_NE(next, 0);
  ASSERT_TRUE(Answer_Command(next, Command_Done));
  dispatcher->Tell_Ended_Commands();
  EXPECT_EQ(logs, (std::vector<std::string>{"Server command on link 1 to channel 1, station 3, object 9: carried out"}));
}

// Without tc_logging the server's commands leave no line: they go without
// an answer slot.
TEST_F(ServerDispatch, CommandsAreToldOnlyWithTcLogging) {
  // The request still reaches the channel with ticket 0: the setting governs the reporting, not
  // the sending.
  Send(Req("Ca", 9, {2, 0}));
  EXPECT_EQ(Channels[1].Controllers[1].Command_Ticket.load(), 0);
  EXPECT_EQ(Channels[1].Request.load(), 1);
}

// The "Da" request carries value 1 and flags 0x0000, the "Aa" request flags 0x0040, a valid
// selector without its 0x2000 bit. Each must leave its log line and keep its object, at positions
// 3 and 1, as it was.
TEST_F(ServerDispatch, WrongFlagBitsAreLoggedAndChangeNothing) {
  Send(Req("Da", 7, {1, 0, 0x00, 0x00}));
  Send(Req("Aa", 5, Cat({Float_Bytes(0.5f), {0x40, 0x00}})));
  EXPECT_EQ(Count_Starting("Server lamp order without flag 0x1000 for object "), 1);
  EXPECT_EQ(Count_Starting("Server limit without flag 0x2000 for object "), 1);
  EXPECT_EQ(Object_At(1).Alarm_Min, 0.0f);
  EXPECT_EQ(Object_At(3).Board_Command, 0);
}

TEST_F(ServerDispatch, ALimitIsSetAndTheTableWriteBackRequested) {
  // Cleared first, so that the 1 found afterwards can only come from this message.
  Objects_Write_Back_Request = 0;
  Send(Req("Aa", 5, Cat({Float_Bytes(0.5f), {0x40, 0x20}})));
  EXPECT_EQ(Object_At(1).Alarm_Min, 0.5f);
  EXPECT_EQ(Objects_Write_Back_Request.load(), 1);
}

// "Au" unmarks just the object it names, so object 7 keeps its mark until "R?", which carries no
// id, clears it.
TEST_F(ServerDispatch, ReadsMarkTheObjectAndTheClearingMessagesUnmarkIt) {
  Send(Req("Ar", 5));
  Send(Req("Dr", 7));
  EXPECT_EQ(Object_At(1).Status_Bit_12, 1);
  EXPECT_EQ(Object_At(3).Status_Bit_12, 1);
  Send(Req("Au", 5));
  EXPECT_EQ(Object_At(1).Status_Bit_12, 0);
  EXPECT_EQ(Object_At(3).Status_Bit_12, 1);
  Send(Bytes{0x00, 0x02, 0x00, 'R', '?', 0xFF});
  EXPECT_EQ(Object_At(3).Status_Bit_12, 0);
}

// Without a partner path there is nothing to wait for, so the switch happens within the first call
// and returns no hold. The second finds the concentrator active and must add neither a log line
// nor a service call.
TEST_F(ServerDispatch, MrTwiceSwitchesOnceWithoutAPartner) {
  Is_Active = 0;
  EXPECT_FALSE(Send(Bytes{0x00, 0x02, 0x00, 'M', 'r', 0xFF}));
  EXPECT_FALSE(Send(Bytes{0x00, 0x02, 0x00, 'M', 'r', 0xFF}));
  EXPECT_EQ(Count("Vnk Active "), 1);
  EXPECT_EQ(Is_Active.load(), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"Timer4Timer", "Reset_Timers", "Close_Mirror", "Clear_Running", "GI"}));
}

TEST_F(ServerDispatch, MrWithAPartnerReloadsTheRingsAndSwitchesAfterTheSettleWait) {
  Is_Active = 0;
  // The partner path is what brings in the reload of the rings and the wait. Until Then runs,
  // Is_Active must stay 0; the reload is expected right after Timer4Timer and before the steps of
  // the switch itself.
  Settings.mirror_data_path = "/partner";
  auto hold = Send(Bytes{0x00, 0x02, 0x00, 'M', 'r', 0xFF});
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->Wait, Server_Active_Settle);
  EXPECT_EQ(Is_Active.load(), 0);
  hold->Then();
  EXPECT_EQ(Is_Active.load(), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"Timer4Timer", "Reload", "Reset_Timers", "Close_Mirror", "Clear_Running",
                                             "GI"}));
}

TEST_F(ServerDispatch, MrIsIgnoredDuringStartUpAndMuIsNot) {
  Is_Active = 0;
  startup_pending = true;
  Send(Bytes{0x00, 0x02, 0x00, 'M', 'r', 0xFF});
  EXPECT_EQ(Is_Active.load(), 0);
  // Set by hand, because the "Mr" before it was ignored and "Mu" needs an active state to leave.
  Is_Active = 1;
  Send(Bytes{0x00, 0x02, 0x00, 'M', 'u', 0xFF});
  EXPECT_EQ(Is_Active.load(), 0);
  EXPECT_EQ(Count("Vnk Standby "), 1);
  Send(Bytes{0x00, 0x02, 0x00, 'M', 'u', 0xFF});
  EXPECT_EQ(Count("Vnk Standby "), 1);  // already Standby: nothing logged
  // Both "Mu" messages open the mirror sockets, even the second, which logs nothing. The list also
  // shows that the ignored "Mr" called no service.
  EXPECT_EQ(calls, (std::vector<std::string>{"Open_Mirror", "Open_Mirror"}));
}

}  // namespace
}  // namespace conc
