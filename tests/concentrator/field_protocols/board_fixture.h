#pragma once
// A board or dial-out line on a pseudo-terminal: the port record on COM
// port 9 at 9600 baud with short line time-outs, the row of Channels that
// reports it (row 4: Sarvo address 5, point 20, status object 700), fake
// modem lines, recorded status marks, the thread's pauses scaled to a
// twentieth and logged, and cs_log.txt in the test's folder.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "channels/channel_fixture.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"

namespace conc {

inline constexpr uint16_t Board_Com_Port = 9;
inline constexpr uint8_t Report_Row = 4;
inline constexpr uint8_t Report_Sarvo_Address = 5;
inline constexpr uint8_t Report_Point = 20;
inline constexpr int32_t Report_Object = 700;
// The whole read of a board's answer for the tests that count frames: the
// scripted boards answer well inside it on a loaded machine under
// ThreadSanitizer too, where an answer later than the read would show up
// as a second try (one more frame) and be taken for the next frame's.
inline constexpr uint32_t Board_Answer_Read_Ms = 300;

class BoardLineTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(Board_Com_Port, pty.Slave_Path());
    Is_Active = 1;
    Settings.allowed_comm_err = 3;
    Settings.error_count_for_reinit = 1000;
    TChannelRec& row = Channels[Report_Row];
    row.Number = Report_Row;
    row.Sarvo_Address = Report_Sarvo_Address;
    row.Status_Point = Report_Point;
    row.Status_Object = Report_Object;
    for (TBoardPortRec& b : Board_Ports) {
      b.Port = Board_Com_Port;
      b.Baud_Index = 8;
      b.In_Use = 1;
      b.Channel = Report_Row;
    }
    Board_Ports[0] = TBoardPortRec{};
    Dial_Out_Port.Port = Board_Com_Port;
    Dial_Out_Port.Baud_Index = 8;
    Dial_Out_Port.In_Use = 1;
    Board_Mode = 1;
    // 9600 baud: 20 ms between bytes, a read of n bytes n + 40 ms in all.
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 40;
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    Stop_Thread();
    gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }
  // Stops the line's thread (and its peers, which the test owns).
  virtual void Stop_Thread() = 0;

  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = wait_scale;
    s.Open_Line = [this](const std::string& path, platform::Open_Mode mode) {
      ++opens;
      gate_owner_at_open = Write_Pause.Owner();
      return platform::Open_Serial_Line(path, mode, lines);
    };
    waits.Attach(s);
    return s;
  }

  // An object of `type` on board `board`, output `output`; its position.
  int32_t Add_Object(int32_t id, TObjectType type, uint16_t board, int16_t output = 0) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Board_Controller = board;
    o.Board_Output = output;
    o.Valid = 1;
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }
  // A board command as the stores write it: the byte, then the wake-up.
  static void Command(int32_t n, uint8_t command, Shared<uint8_t>& wakeup) {
    {
      auto lock = Lock_Image();
      Object_Under_Lock<TObjectBoardState>(lock, n).Board_Command = command;
    }
    wakeup = 1;
  }
  static uint8_t Board_Command(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n).Board_Command;
  }
  static uint8_t Last_Board_Command(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n).Last_Board_Command;
  }

  std::string Log_Text() const {
    std::ifstream in(dir_ / "cs_log.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static bool Eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return testing_support::Eventually(done, limit);
  }

  testing_support::PtyPair pty;
  std::shared_ptr<platform::Fake_Modem_Lines> lines = std::make_shared<platform::Fake_Modem_Lines>();
  double wait_scale = 0.05;
  Recording_Marks marks;
  Wait_Log waits;
  platform::Queued_Gui_Invoker gui;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::atomic<int> opens{0};
  std::atomic<uint8_t> gate_owner_at_open{0};
};

}  // namespace conc
