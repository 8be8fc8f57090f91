#pragma once
// The OPC DA acquisition thread of one lower channel (protocol 6, "opc").
// The channel's comment names a local OPC DA server; every in-use
// controller of the channel is one group of the server ("Group_" + slot,
// refreshed every Prot_Ver ms, 1000 when 0) and every named object of the
// controller one item of its group. Data changes are converted by object
// type, value type and unit text, stored into the image, queued for the
// IEC upper channels and sent to the upper server; commands handed to the
// channel are written to items, the unit text choosing the value and the
// companion objects (partners, feedback indications).
//
// The controllers show state 1 until the server connects, 0 while it is
// connected, 1 after a disconnect, a server notice or a failed write (until
// the group is heard from again), and 1 when the thread ends; their status
// objects and Sarvo points, and the channel's, follow. A server that cannot
// be connected is logged once and the thread ends; the supervision does
// not restart it.
//
// The server is reached through platform::Opc_Da_Client, whose
// notifications the thread takes on itself, between its pauses.
//
//   auto t = std::make_unique<comm_OPC_acq>(channel, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/image/process_image.h"
#include "platform/opc_da.h"

namespace conc {

// Command records carry their code in the slot's quality word.
inline constexpr uint16_t Opc_Command_Completed = 10;
inline constexpr uint16_t Opc_Command_Refused = 71;

struct Opc_Acq_Services {
  Status_Marks* Marks = nullptr;  // required
  std::function<std::unique_ptr<platform::Opc_Da_Client>()> Make_Client = [] {
    return platform::Make_Opc_Da_Client();
  };
};

class comm_OPC_acq final {
 public:
  comm_OPC_acq(uint8_t channel, Opc_Acq_Services services);
  ~comm_OPC_acq();  // stops and joins
  comm_OPC_acq(const comm_OPC_acq&) = delete;
  comm_OPC_acq& operator=(const comm_OPC_acq&) = delete;

  void Start();
  // Asks the thread to end and joins it.
  void Stop();
  // Between Start and the end of its teardown.
  bool Running() const { return running_.load(); }

  // ---- the steps of the run, public for the tests that drive them on a
  // thread that is not started.
  // Groups and items, then the connect; false when the thread must end
  // (no server name, or the server cannot be reached: logged).
  bool Set_Up();
  // One round of the loop without its pause: the server's notifications,
  // the supervision flag, a waiting command.
  void Pump_Round();
  // Every controller slot state 1 (marks shown), the server disconnected.
  void Tear_Down();
  int32_t Sleep_Interval() const { return sleep_interval_; }
  platform::Opc_Da_Client* Client() { return client_.get(); }

  // The handlers of the server's notifications.
  void Server_Connect();
  void Server_Disconnect();
  void Server_Notice(std::string_view text);
  void Server_Data_Change(std::string_view group, const std::vector<platform::Opc_Item_Change>& items);
  void Write_Complete(std::string_view group, uint32_t write_id);
  void Write_Error(std::string_view group, uint32_t write_id, std::string_view text);
  void Item_Changed(const platform::Opc_Item_Change& item);
  void Execute_Command();

  // The first object whose type (20..29 counted as 20) is `type_class` and
  // whose Id is `id`; 0 when there is none.
  int32_t Find_Object_By_Id(uint8_t type_class, int32_t id) const;
  // The first object of exactly `type` whose lower-cased unit is `unit`
  // and whose Command_Qualifier is `key`; 0 when there is none.
  int32_t Find_Object_By_Unit(uint8_t type, std::string_view unit, int32_t key) const;

 private:
  struct Pending_Write {
    uint32_t Id = 0;
    int32_t Object = 0;
    double Value = 0;
  };
  void Run();
  void Build_Maps();
  void Handle(const platform::Opc_Notification& n);
  // Slot k's state and marks: failed (1) or in contact (0).
  void Show_Failed(uint8_t k);
  void Show_In_Contact(uint8_t k);
  void Show_All(bool failed);
  void Group_Heard(std::string_view group);
  // Ends the command in progress: result 3 or 5 to its controller.
  void End_Command(int16_t result);
  void Command_Record(int32_t object, double value, uint16_t code);
  void Log_Bad_Input(const std::string& text);
  TChannelRec& Channel() { return Channels[channel_]; }

  uint8_t channel_;
  Opc_Acq_Services services_;
  std::unique_ptr<platform::Opc_Da_Client> client_;
  int32_t sleep_interval_ = 5000;
  std::array<bool, Max_Controllers + 1> shown_failed_{};
  bool channel_shown_failed_ = false;
  // The command in progress: its controller slot (0: none) and the writes
  // not answered yet.
  uint8_t pending_controller_ = 0;
  std::vector<Pending_Write> pending_writes_;
  // Built at the thread start from the constant object table.
  std::map<std::pair<uint8_t, int32_t>, int32_t> by_id_;
  std::map<std::tuple<uint8_t, std::string, int32_t>, int32_t> by_unit_;
  std::map<std::string, std::chrono::steady_clock::time_point> bad_input_logged_;

  std::thread thread_;
  std::atomic<bool> running_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
};

}  // namespace conc
