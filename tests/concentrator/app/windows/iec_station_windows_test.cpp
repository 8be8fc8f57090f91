// The operator windows' models over a live image: the scripted IEC 101
// station on a pseudo-terminal, polled by the real IEC master thread of a
// program loaded from real tables, while the IEC objects model refreshes
// and the device state model supervises every round. Run under
// ThreadSanitizer: the models read what the thread writes.

#include <memory>
#include <thread>

#include "concentrator/app/windows/device_state_model.h"
#include "concentrator/app/windows/iec_objects_model.h"
#include "concentrator/core/config_tables.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/serial/image_status_marks.h"
#include "concentrator/serial/write_pause.h"
#include "iec_master/scripted_iec101_slave.h"
#include "platform/gui_invoker.h"
#include "support/config_tables_fixture.h"
#include "support/pty_pair.h"
#include "window_fixture.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using testing_support::Row;

// The IEC master thread in its slot, with the thread test's short pauses.
class TStationThread final : public TWorkerThread {
 public:
  // Starts the thread at once, so the channel is being polled as soon as the factory has returned
  // this object.
  TStationThread(uint8_t channel, const Channel_Thread_Services& services)
      : thread_(std::make_unique<comm_IEC_acq>(channel, 0, services)) {
    thread_->Start();
  }
  ~TStationThread() override { thread_->Stop(); }
  // Terminate, Join and the destructor all come down to Stop, so Stop can be called several times
  // for the same thread.
  void Terminate() override { thread_->Stop(); }
  bool Finished() const override { return !thread_->Running(); }
  void Join() override { thread_->Stop(); }

 private:
  std::unique_ptr<comm_IEC_acq> thread_;
};

class IecStationWindowsTest : public ProgramTest {
 protected:
  // The order matters: the line, the settings and the table files come first, then the station
  // starts answering, then the program loads the tables and starts its thread, and last the models
  // are built on the running program.
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(pty_.Ok());
    // Ties port number 7 to the pseudo-terminal; the PORT column of the channel row below refers
    // to it by that number.
    Write_Conf("com7 = " + pty_.Slave_Path() + "\n");
    Clear_Object_Index();
    const std::vector<Row> kanal = {
        {{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"PORT", "7"}, {"KIIRUS", "9600"}, {"PAARSUS", "E"}, {"TOOS_J_E", "J"},
         {"KANALI_K_INTERV", "-16"}}};
    // RETR_AADR 7 is the index under which the test later looks for this controller in
    // Sarvo_Address_Blocked, while the station itself is addressed by link and ASDU address 1.
    const std::vector<Row> kontr = {{{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", "101"}, {"RETR_AADR", "7"},
                                     {"LINK_AADR", "1"}, {"ASDU_AADR", "1"}, {"LINK_AADR_PIKKUS", "1"},
                                     {"ASDU_AADR_PIKKUS", "1"}, {"INF_OBJ_AADR_PIKKUS", "2"}, {"TOOS_J_E", "J"},
                                     {"KOMMENTAAR", "Station"}}};
    // Builds one Objektid row. The id and the information object address are passed separately,
    // though the three objects here use the same number for both.
    auto object = [](const char* id, const char* type, const char* ioa, const char* name) {
      return Row{{"MOOTMISE_ID", id}, {"TUUP", type},          {"AT_KONTR", "1"}, {"AT_OBJ", ioa},
                 {"KONV_TUUP", "IEC->IEC"}, {"NIMI", name}, {"MAX_MAST_V", "100"}};
    };
    const std::vector<Row> objects = {object("100", "BI", "100", "Breaker"), object("110", "BI", "110", "Alarm"),
                                      object("202", "AI", "202", "Voltage")};
    const std::string text = testing_support::Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, {}) +
                             testing_support::Table_Section("Kanal", testing_support::Kanal_Columns, kanal) +
                             testing_support::Table_Section("Kontr", testing_support::Kontr_Columns, kontr) +
                             testing_support::Table_Section("Objektid", testing_support::Objektid_Columns, objects);
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;

    station_ = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty_.Master_Fd(), testing_support::Slave_Config{});
    // Each point starts with its IEC type and object address. The seven bytes of the type 30 point
    // are its time tag, low byte first: 0x10 0x27 is 10000 ms, so 10.0 s, then minute 5, hour 14,
    // day 3, month 4, year 24. The test expects it as "3.4.24   14:5:10.0".
    station_->Set_Points({{1, 100, 1, 0, {}},
                          {30, 110, 1, 0, {0x10, 0x27, 5, 14, 3, 4, 24}},
                          {13, 202, 12.5, 0, {}}});
    // The station is up before the program, so the first poll already finds someone to answer.
    station_->Start();

    TCoreServices services = Recording_Services();
    services.Load_Configuration_Tables = [] {
      ASSERT_TRUE(Load_Configuration_Tables());
      // Short serial time-outs: a silent station fails within a second.
      for (int i = 1; i <= Speed_Count; ++i) {
        // The table is used from index 1. With these values a read of 20 bytes may take 100 + 20 *
        // 1 = 120 ms in all, with at most 20 ms between two bytes.
        Comm_Timeouts_Table.Read_Interval[static_cast<size_t>(i)] = 20;
        Comm_Timeouts_Table.Read_Total_Multiplier[static_cast<size_t>(i)] = 1;
        Comm_Timeouts_Table.Read_Total_Constant[static_cast<size_t>(i)] = 100;
      }
    };
    // Only the IEC master gets a real thread; for every other kind the factory returns null. The
    // services point at members of this fixture, which have to outlive the thread.
    Make_Program(std::move(services), [this](TThreadKind kind, uint8_t index, bool) -> std::unique_ptr<TWorkerThread> {
      if (kind != TThreadKind::Iec_Acq) return nullptr;
      Channel_Thread_Services s;
      s.Gui = &gui_;
      s.Marks = &marks_;
      // Scales the thread's pauses to a twentieth, so one of 1 s lasts 50 ms.
      s.Wait_Scale = 0.05;
      return std::make_unique<TStationThread>(index, s);
    });
    program_->FormCreate();
    Tick();
    // Three objects show that the real tables were loaded during start-up, before any model reads
    // them.
    ASSERT_EQ(Object_Count, 3);

    TWindowServices services_for_windows{*program_};
    services_for_windows.Beeper = &beeper_;
    // Makes the value 12.5 appear as "12,5" in the grid, whatever the locale of the machine.
    services_for_windows.Decimal_Separator = ',';
    objects_ = std::make_unique<TIecObjectsModel>(services_for_windows);
    devices_ = std::make_unique<TDeviceStateModel>(services_for_windows);
    objects_->Set_Visible(true);
    devices_->Set_Visible(true);
  }
  void TearDown() override {
    ProgramTest::TearDown();  // the thread ends before the station and the line
    station_.reset();
    // The write pause is global, so whoever still holds it has to give it back, or the next test
    // would start with it taken.
    Write_Pause.Give_Back(Write_Pause.Owner());
    Clear_Object_Index();
  }

  // One round of the GUI thread: the calls the channel thread posted, then
  // the windows' timers.
  void Round() {
    // The posted calls run first, so that the two refreshes below already see their effect in the
    // same round.
    gui_.Run_Pending();
    objects_->Timer1Timer();
    devices_->update_status_values();
  }
  // Rounds until `done`, at most 10 s.
  bool Rounds_Until(const std::function<bool()>& done) {
    // Uses the steady clock, which a change of the system time does not move. The condition is
    // checked after each round, and false means that it never held within the limit.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      Round();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  QString Object_Cell(int row, int column) const { return objects_->Cell_Text(row, column); }
  // Row 0 is the single controller of the Kontr table.
  QString Device_State() const { return devices_->Cell_Text(0, TDeviceStateModel::Col_State); }

  testing_support::PtyPair pty_;
  platform::Queued_Gui_Invoker gui_;
  Image_Status_Marks marks_;
  platform::FakeBeeper beeper_;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> station_;
  std::unique_ptr<TIecObjectsModel> objects_;
  std::unique_ptr<TDeviceStateModel> devices_;
};

// One station goes through contact, silence and contact again. Everything is waited for with
// Rounds_Until, since the thread polls at its own pace and a fixed number of rounds could be too
// few.
TEST_F(IecStationWindowsTest, PolledValuesAndTheFailureAndRecoveryOfTheStationAppear) {
  using M = TIecObjectsModel;
  // Rows by Objektid row: 100, 110, 202.
  ASSERT_TRUE(Rounds_Until([&] { return Object_Cell(2, M::Col_Value) == "12,5" && Object_Cell(1, M::Col_Iec_Type) == "30"; }));
  EXPECT_EQ(Object_Cell(2, M::Col_Iec_Type), "13");
  EXPECT_EQ(Object_Cell(2, M::Col_Quality), "0");
  EXPECT_TRUE(Object_Cell(2, M::Col_Time).endsWith("!"));  // stamped with the local clock
  EXPECT_EQ(Object_Cell(1, M::Col_Time), "3.4.24   14:5:10.0");  // the station's own time
  EXPECT_EQ(Object_Cell(0, M::Col_Name), "Breaker");
  ASSERT_TRUE(Rounds_Until([&] { return Device_State() == "OK"; }));
  EXPECT_FALSE(view_.alarm);
  EXPECT_EQ(beeper_.Count(), 0u);

  station_->Set_Silent(true);
  ASSERT_TRUE(Rounds_Until([&] { return Device_State() == "Seisab"; }));
  EXPECT_TRUE(view_.alarm);
  EXPECT_EQ(Sarvo_Address_Blocked[7].load(), 1);
  // Taken as a base because the rounds that waited for the failure may have beeped more than once
  // already.
  const size_t beeps = beeper_.Count();
  EXPECT_GE(beeps, 1u);
  // The station stays silent during these rounds, so the failure lasts and each direct call of
  // Round must add exactly one beep.
  for (int i = 1; i <= 3; ++i) {
    Round();
    EXPECT_EQ(beeper_.Count(), beeps + static_cast<size_t>(i));  // one beep per refresh
  }
  EXPECT_EQ(beeper_.Calls().back(), (platform::FakeBeeper::Call{600, 500}));

  // The test restarts nothing: the station merely answers again, and the state, the alarm and the
  // address block have to clear by themselves.
  station_->Set_Silent(false);
  ASSERT_TRUE(Rounds_Until([&] { return Device_State() == "OK"; }));
  EXPECT_FALSE(view_.alarm);
  EXPECT_EQ(Sarvo_Address_Blocked[7].load(), 0);
}

}  // namespace
}  // namespace conc
