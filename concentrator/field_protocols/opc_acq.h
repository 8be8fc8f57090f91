#pragma once
// The OPC DA acquisition thread of one lower channel (protocol 6, "opc").
// The channel's comment names a local OPC DA server; every in-use
// controller of the channel is one group of the server ("Group_" + slot,
// refreshed every Prot_Ver ms, 1000 when 0) and every named object of the
// controller one item of its group. Data changes are converted by object
// type, value type and unit text and handed to the value store, whose OPC
// rules (store_policy.h) say whether a change is new, its cause and what
// the upper server is sent of it; commands handed to the channel are
// written to items, the unit text choosing the value and the companion
// objects (partners, feedback indications).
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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_store.h"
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
  // Asks the thread to stop, without waiting for it.
  void Request_Stop();
  bool Ended() const { return !running_.load(); }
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
  // What a command does, by the unit of its object: the items written
  // and the feedback indication that shows it, every companion looked up
  // before anything is written.
  struct Command_Plan {
    std::vector<std::pair<int32_t, double>> Writes;  // object and value, in the order written
    int32_t Feedback = 0;        // the indication that shows the command; 0: none
    bool Feedback_Only = false;  // nothing is written: the feedback is the outcome ("i_boi")
    bool Refused = false;
    std::string Refusal;  // the log line of a refusal; empty: none
  };
  void Run();
  void Build_Maps();
  void Handle(const platform::Opc_Notification& n);
  // Slot k's state and marks: failed (1) or in contact (0).
  void Show_Failed(uint8_t k);
  void Show_In_Contact(uint8_t k);
  void Show_All(bool failed);
  void Group_Heard(std::string_view group);
  // The value an item's data change gives object n, converted by the
  // object's type and unit; none for a combination that is not converted.
  // A group of four indications stores its members on the way (their
  // frames into `frames`) and gives its member 5 the group's value.
  std::optional<Decoded_Value> Item_Value(const ImageLock& lock, int32_t n, const platform::Opc_Value& value,
                                          const TTimeTag& tag, uint16_t quality, std::vector<TServerFrame>& frames);
  std::optional<Decoded_Value> Group_Value(const ImageLock& lock, int32_t n, const std::string& unit, int32_t raw,
                                           const TTimeTag& tag, uint16_t quality, std::vector<TServerFrame>& frames);
  // The controller's command object: its number, a binary output or an
  // analog output of its id and name; 0 when there is none.
  int32_t Command_Object(int16_t controller, const TControllerCommand& c) const;
  Command_Plan Plan_Command(int32_t n, double v) const;
  // "2xbo" and "4xbo": the object and its partners chained by their
  // qualifiers, written alternately with the complement.
  Command_Plan Partner_Plan(int32_t n, double on_off, int partners) const;
  static Command_Plan Refused_Plan(std::string why);
  // Writes the command of controller slot k to object n's items, or
  // refuses it, and shows its feedback.
  void Carry_Out_Command(uint8_t k, int32_t n, double v);
  // Starts the writes in their order; false when one could not start (a
  // write error then ended the command).
  bool Write_Items(const std::string& group, const std::vector<std::pair<int32_t, double>>& writes);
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
  int16_t command_ticket_ = 0;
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
