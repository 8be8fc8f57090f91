#pragma once
// A program loaded from real tables whose channel 1 (IEC 60870-5-101 on
// COM 7, controller 1 at link and common address 1, two-octet object
// addresses) is polled by the real IEC master thread, with the scripted
// station on the other side of a pseudo-terminal. The test's thread is the
// GUI thread: a round runs the calls the channel thread posted to it.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../program_fixture.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/object_index.h"
#include "iec_master/scripted_iec101_slave.h"
#include "platform/gui_invoker.h"
#include "support/config_tables_fixture.h"
#include "support/pty_pair.h"

namespace conc {

// The IEC master thread in its slot, with the thread test's short pauses.
class TStationThread final : public TWorkerThread {
 public:
  TStationThread(uint8_t channel, const Channel_Thread_Services& services)
      : thread_(std::make_unique<comm_IEC_acq>(channel, 0, services)) {
    thread_->Start();
  }
  ~TStationThread() override { thread_->Stop(); }
  void Terminate() override { thread_->Stop(); }
  bool Finished() const override { return !thread_->Running(); }
  void Join() override { thread_->Stop(); }

 private:
  std::unique_ptr<comm_IEC_acq> thread_;
};

class StationProgramTest : public ProgramTest {
 protected:
  // An Objektid row of controller 1.
  static testing_support::Row Object_Row(const char* id, const char* type, const char* ioa, const char* name) {
    return {{"MOOTMISE_ID", id},         {"TUUP", type},  {"AT_KONTR", "1"},      {"AT_OBJ", ioa},
            {"KONV_TUUP", "IEC->IEC"}, {"NIMI", name}, {"MAX_MAST_V", "100"}};
  }

  // Writes the tables with these objects, starts the station with these
  // points and the program with its thread.
  void Start_Station(const std::vector<testing_support::Row>& objects,
                     std::vector<testing_support::Slave_Point> points) {
    ASSERT_TRUE(pty_.Ok());
    Write_Conf("com7 = " + pty_.Slave_Path() + "\n");
    Clear_Object_Index();
    using testing_support::Row;
    const std::vector<Row> kanal = {{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"PORT", "7"}, {"KIIRUS", "9600"},
                                     {"PAARSUS", "E"}, {"TOOS_J_E", "J"}, {"KANALI_K_INTERV", "-16"}}};
    const std::vector<Row> kontr = {{{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", "101"}, {"RETR_AADR", "7"},
                                     {"LINK_AADR", "1"}, {"ASDU_AADR", "1"}, {"LINK_AADR_PIKKUS", "1"},
                                     {"ASDU_AADR_PIKKUS", "1"}, {"INF_OBJ_AADR_PIKKUS", "2"}, {"TOOS_J_E", "J"},
                                     {"KOMMENTAAR", "Station"}}};
    const std::string text = testing_support::Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, {}) +
                             testing_support::Table_Section("Kanal", testing_support::Kanal_Columns, kanal) +
                             testing_support::Table_Section("Kontr", testing_support::Kontr_Columns, kontr) +
                             testing_support::Table_Section("Objektid", testing_support::Objektid_Columns, objects);
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;

    station_ = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty_.Master_Fd(),
                                                                          testing_support::Slave_Config{});
    station_->Set_Points(std::move(points));
    station_->Start();

    TCoreServices services = Recording_Services();
    services.Load_Configuration_Tables = [] {
      ASSERT_TRUE(Load_Configuration_Tables());
      // Short serial time-outs: a silent station fails within a second.
      for (int i = 1; i <= Speed_Count; ++i) {
        Comm_Timeouts_Table.Read_Interval[static_cast<size_t>(i)] = 20;
        Comm_Timeouts_Table.Read_Total_Multiplier[static_cast<size_t>(i)] = 1;
        Comm_Timeouts_Table.Read_Total_Constant[static_cast<size_t>(i)] = 100;
      }
    };
    Make_Program(std::move(services), [this](TThreadKind kind, uint8_t index, bool) -> std::unique_ptr<TWorkerThread> {
      if (kind != TThreadKind::Iec_Acq) return nullptr;
      Channel_Thread_Services s;
      s.Gui = &gui_;
      s.Marks = &marks_;
      s.Wait_Scale = 0.05;
      return std::make_unique<TStationThread>(index, s);
    });
    program_->FormCreate();
    Tick();
  }
  void TearDown() override {
    ProgramTest::TearDown();  // the thread ends before the station and the line
    station_.reset();
    Write_Pause.Give_Back(Write_Pause.Owner());
    Clear_Object_Index();
  }

  // One round of the GUI thread: the calls the channel thread posted, then
  // what the test adds.
  virtual void Round() { gui_.Run_Pending(); }
  // Rounds until `done`, at most 10 s.
  bool Rounds_Until(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      Round();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing_support::PtyPair pty_;
  platform::Queued_Gui_Invoker gui_;
  Image_Status_Marks marks_;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> station_;
};

}  // namespace conc
