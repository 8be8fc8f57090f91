// An IEC 104 upper channel's thread at an orderly stop, with the real 104
// server and scripted control centres on the loopback interface: it ends
// once its control centre has acknowledged what was queued for it, at the
// centre's pace, or once no centre takes it here, or when its time is up,
// and keeps what is left in its group's store for the next start.

#include <gtest/gtest.h>

#include <thread>

#include <array>
#include <filesystem>

#include "concentrator/upper_channels/kept_events_file.h"
#include "iec104_server_fixture.h"
#include "platform/file_io.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

class Iec104Stop : public Iec104ServerTest {
 protected:
  // A control centre bound to `channel` that started data transfer.
  void Start_Transfer(Scripted_Iec104_Client& c, uint8_t channel, const char* from = "127.0.0.1") {
    ASSERT_TRUE(c.Connect(server_->Port(), from));
    ASSERT_TRUE(testing_support::Eventually([&] { return server_->Bound_Connection(channel) != 0; }));
    ASSERT_TRUE(c.Send(Startdt_Act));
    ASSERT_EQ(c.Read_Non_S(), Startdt_Con);
  }
  comm_IEC_retr& Thread(size_t i) { return *threads_[i]; }
  std::string Log() const { return dir_.Read("cs_log.txt"); }
  std::deque<conc::Asdu> Kept(uint8_t group) {
    std::deque<Outgoing_Asdu> kept = server_->Kept_Asdus(group).Take_All();
    server_->Kept_Asdus(group).Put_Back(kept);
    std::deque<conc::Asdu> asdus;
    for (const Outgoing_Asdu& a : kept) asdus.push_back(a.Asdu);
    return asdus;
  }
  std::chrono::steady_clock::time_point Now() const { return platform::Current_Clock().Now_Steady(); }
};

// The centre acknowledges when it will (its t2): the channel sends what is
// queued and waits for that, then ends with nothing kept.
TEST_F(Iec104Stop, WaitsForTheControlCentresAcknowledgements) {
  const int32_t a = Add_Object(TObjectType::BI, 100);
  const int32_t b = Add_Object(TObjectType::AI, 101, 1, 13);
  Open_Server();
  Start_Thread(1);
  Scripted_Iec104_Client centre;
  Start_Transfer(centre, 1);
  Store(a, 2, 2);
  Store(b, 230.5, 13);
  EXPECT_EQ(centre.Read_Non_S().at(6), 30);
  EXPECT_EQ(centre.Read_Non_S().at(6), 13);
  Thread(0).Deliver_Then_Stop(Now() + 25s);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Thread(0).Running()) << "its two I-frames are not acknowledged yet";
  ASSERT_TRUE(centre.Send(S_Frame(2)));
  EXPECT_TRUE(testing_support::Eventually([&] { return !Thread(0).Running(); }));
  EXPECT_EQ(server_->Kept_Asdus(1).Size(), 0u);
  EXPECT_NE(Log().find("IEC UP channel 1 stopped in order: 2 ASDUs (2 information objects) delivered and "
                       "acknowledged at the stop, nothing left for its control centre"),
            std::string::npos)
      << Log();
}

// Without a control centre the channel ends at once and keeps what is
// queued, built as it would have gone; the next connection's data
// transfer gets it first.
TEST_F(Iec104Stop, WithoutAControlCentreKeepsWhatIsQueuedForTheNextStart) {
  const int32_t a = Add_Object(TObjectType::BI, 100);
  const int32_t b = Add_Object(TObjectType::AI, 101, 1, 13);
  Open_Server();
  Start_Thread(1);
  Store(a, 2, 2);
  Store(b, 230.5, 13);
  Store(a, 1, 2);
  Thread(0).Deliver_Then_Stop(Now() + 25s);
  ASSERT_TRUE(testing_support::Eventually([&] { return !Thread(0).Running(); }));
  const std::deque<conc::Asdu> kept = Kept(1);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Bytes()[0], 30);
  EXPECT_EQ(kept[1].Bytes()[0], 13);
  EXPECT_EQ(kept[2].Bytes()[0], 30);
  EXPECT_NE(Log().find("0 ASDUs (0 information objects) delivered and acknowledged at the stop, what its control centre has not "
                       "acknowledged goes to the stop's keep"),
            std::string::npos)
      << Log();

  // The start: a new thread, a centre; what was kept goes first.
  Start_Thread(1);
  Scripted_Iec104_Client centre;
  Start_Transfer(centre, 1);
  for (const conc::Asdu& k : kept)
    EXPECT_EQ(Asdu_Of_Apdu(centre.Read_Non_S()), Bytes(k.Bytes().begin(), k.Bytes().end()));
}

// A centre that does not acknowledge within the stop's time: the channel
// ends then, and keeps what it sent unacknowledged.
TEST_F(Iec104Stop, KeepsWhatTheCentreDidNotAcknowledgeByTheEnd) {
  const int32_t a = Add_Object(TObjectType::BI, 100);
  Open_Server();
  Start_Thread(1);
  Scripted_Iec104_Client centre;
  Start_Transfer(centre, 1);
  Store(a, 2, 2);
  const Bytes sent = Asdu_Of_Apdu(centre.Read_Non_S());
  Thread(0).Deliver_Then_Stop(Now() + 5s);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Thread(0).Running());
  clock_.Advance(6s);
  ASSERT_TRUE(testing_support::Eventually([&] { return !Thread(0).Running(); }));
  const std::deque<conc::Asdu> kept = Kept(1);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Bytes(kept[0].Bytes().begin(), kept[0].Bytes().end()), sent);
}

// In the last t1 before its end the channel sends nothing new, so that a
// centre at its pace acknowledges everything it got: the channel ends as
// soon as it has, and keeps what it did not send, never what the centre
// acknowledged.
TEST_F(Iec104Stop, SendsNothingNewInTheLastT1AndEndsOnceTheCentreAcknowledgedWhatItGot) {
  Settings.iec104_server_max_unacknowledged_k = 1;  // the second change waits for the first's acknowledgement
  const int32_t a = Add_Object(TObjectType::BI, 100);
  const int32_t b = Add_Object(TObjectType::AI, 101, 1, 13);
  Open_Server();
  Start_Thread(1);
  Scripted_Iec104_Client centre;
  Start_Transfer(centre, 1);
  Store(a, 2, 2);
  Store(b, 230.5, 13);
  const Bytes first = Asdu_Of_Apdu(centre.Read_Non_S());
  ASSERT_EQ(first.at(6), 100);
  // Less than t1 (15 s) is left: nothing new goes from now on.
  Thread(0).Deliver_Then_Stop(Now() + 10s);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(centre.Send(S_Frame(1)));
  EXPECT_TRUE(testing_support::Eventually([&] { return !Thread(0).Running(); })) << "without waiting for its end";
  EXPECT_TRUE(centre.Read_Non_S(200ms).empty()) << "the second change went after the stop began";
  const std::deque<conc::Asdu> kept = Kept(1);
  ASSERT_EQ(kept.size(), 1u) << Log();
  EXPECT_EQ(kept[0].Bytes()[6], 101);
  EXPECT_NE(Log().find("1 ASDUs (1 information objects) delivered and acknowledged at the stop, what its control "
                       "centre has not acknowledged goes to the stop's keep"),
            std::string::npos)
      << Log();
}

// Changes a point's ring of 20 values dropped before the centre took them
// are counted when the stop builds what is left, in words, whatever the
// log level: which centre, how many, and what stands in for them.
TEST_F(Iec104Stop, ChangesDroppedBeforeTheStopAreCountedAtTheStop) {
  Make_104_Channel(1, "10.0.0.5");
  const int32_t a = Add_Object(TObjectType::BI, 100);
  Open_Server();
  Start_Thread(1);
  for (int k = 1; k <= 25; ++k) Store(a, 1 + k % 2, 2);
  Thread(0).Deliver_Then_Stop(Now() + 25s);
  ASSERT_TRUE(testing_support::Eventually([&] { return !Thread(0).Running(); }));
  EXPECT_NE(Log().find("Event ring overrun: 6 changes for the control centre of IEC UP channel 1 (10.0.0.5) were "
                       "dropped before it took them, the event ring or a point's ring of 20 values being full; it "
                       "gets the present value of each point instead, and its interrogation gives the present state"),
            std::string::npos)
      << Log();
  size_t changes = 0;
  for (const conc::Asdu& k : Kept(1)) changes += Information_Objects(k);
  EXPECT_EQ(changes, 19u);
}

// A serial channel whose COM port cannot be opened, on a site where that
// restarts the machine, tries the port again and again: an orderly stop
// ends that at once and keeps what is queued for its master. Found by
// testers: the thread went on trying until the stop's end, and the changes
// were neither delivered nor kept.
TEST_F(Iec104Stop, ASerialChannelWithoutItsPortKeepsWhatIsQueuedAtOnce) {
  Settings.port_failure_causes_restart = 1;
  TUpperChannelRec& u = Upper_Channels[1];
  u.Protocol = TUpperProtocol::Iec;
  u.Prot_Ver = 6;
  u.Port = 9;
  const int32_t a = Add_Object(TObjectType::BI, 100);
  Store(a, 2, 2);
  Iec_Upper_Services s;
  s.Marks = &marks_;
  s.Open_Line = [](const std::string&, platform::Open_Mode) { return std::unique_ptr<platform::Serial_Line>(); };
  comm_IEC_retr thread(1, s);
  thread.Start();
  std::this_thread::sleep_for(100ms);
  thread.Deliver_Then_Stop(Now() + 25s);
  EXPECT_TRUE(testing_support::Eventually([&] { return !thread.Running(); })) << "its clock does not move";
  thread.Stop();
  EXPECT_NE(Log().find("IEC UP channel 1 stopped in order: 0 ASDUs (0 information objects) delivered and acknowledged "
                       "at the stop, what its control centre has not acknowledged goes to the stop's keep"),
            std::string::npos)
      << Log();
}

// What the last stop kept goes to the control centre first, from the
// channel's thread; once the centre has acknowledged it the file goes (by
// the main cycle's tick, never by the channel's thread), and the log says
// so.
TEST_F(Iec104Stop, TheKeptFileGoesOnceTheCentreAcknowledgedWhatItHeld) {
  Add_Object(TObjectType::BI, 100);
  Open_Server();
  const std::array<Kept_Part, 1> parts{
      Kept_Part{1, {{100, 0, 30, 3, 0, TNvaScale::Full_Scale_32767, 2.0, {30500, 20, 10, 5, 3, 24}}}}};
  const std::filesystem::path file = dir_.path() / Kept_Events_File_Name;
  ASSERT_TRUE(platform::Write_File_Atomically(file, std::span<const uint8_t>(Kept_File_Bytes(parts))));
  Kept_Events_File kept;
  kept.Load(*server_, dir_.path());
  Start_Thread(1);
  Scripted_Iec104_Client centre;
  Start_Transfer(centre, 1);
  EXPECT_EQ(Asdu_Of_Apdu(centre.Read_Non_S()),
            (Bytes{30, 1, 3, 0, 7, 0, 100, 0, 0, 1, 0x24, 0x77, 20, 10, 5, 3, 24}));
  EXPECT_TRUE(std::filesystem::exists(file)) << "until the centre has it";
  ASSERT_TRUE(centre.Send(S_Frame(1)));
  EXPECT_TRUE(testing_support::Eventually([&] {
    kept.Write_Note_Due(Now());
    return !std::filesystem::exists(file);
  })) << Log();
  EXPECT_NE(Log().find("IEC UP channel 1: its control centre has the 1 change the last stop kept"), std::string::npos)
      << Log();
  threads_.clear();  // no thread tells the file anything more
}

// A redundancy group: the member whose centre sends delivers; the member
// without a centre waits for it, and keeps nothing of what it delivered.
TEST_F(Iec104Stop, AMemberWithoutACentreWaitsForTheOneThatSends) {
  Make_104_Channel(1, "*127.0.0.1");
  Make_104_Channel(2, "*127.0.0.3", 1);
  const int32_t a = Add_Object(TObjectType::BI, 100);
  Open_Server();
  Start_Thread(1);
  Start_Thread(2);
  Scripted_Iec104_Client centre;
  Start_Transfer(centre, 2, "127.0.0.3");
  Store(a, 2, 2);
  EXPECT_EQ(centre.Read_Non_S().at(6), 30);
  const auto by = Now() + 25s;
  Thread(0).Deliver_Then_Stop(by);
  Thread(1).Deliver_Then_Stop(by);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Thread(1).Running()) << "the centre has not acknowledged";
  EXPECT_TRUE(Thread(0).Running()) << "its member still sends";
  ASSERT_TRUE(centre.Send(S_Frame(1)));
  EXPECT_TRUE(testing_support::Eventually([&] { return !Thread(0).Running() && !Thread(1).Running(); }));
  EXPECT_EQ(server_->Kept_Asdus(1).Size(), 0u);
}

}  // namespace
}  // namespace conc
