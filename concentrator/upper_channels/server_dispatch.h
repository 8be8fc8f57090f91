#pragma once
// What the upper server asks of this concentrator: reads of single objects
// (which mark them as registered by the server) and the clearing of that
// mark, alarm limits, mimic-board lamps, commands and set points to the
// field devices, fresh analog readings, and the switch between Active and
// Standby in a redundant pair. Each message is answered on the link it
// came from.
//
// Runs in the GUI thread from the link's message queue. A handler that
// must wait (a command that lets an older untaken one have its grace, the
// switch to Active that lets the partner's events settle) returns a hold;
// the link handles later messages only after it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "concentrator/image/controller_commands.h"

#include "concentrator/upper_channels/upper_server_link.h"

namespace conc {

struct Server_Dispatch_Services {
  // Sends a reply on link 1 or 2.
  std::function<bool(int link, std::span<const uint8_t> frame)> Reply;
  std::function<bool()> Startup_Pending;
  std::function<bool()> Refresh_Running;
  // The 6 s work of the main window, run once on becoming Active.
  std::function<void()> Timer4Timer;
  // False when the events file stayed busy.
  std::function<bool()> Reload_Sarvo_Event_Rings;
  std::function<void()> Reset_Reconnect_Timers;
  std::function<void()> Close_Mirror_Relay_Sockets;
  std::function<void()> Open_Mirror_Relay_Sockets;
  std::function<void()> Clear_objecs_Running_flags;
  std::function<void()> Gen_Interrogation;
  std::function<void(std::string_view, int32_t, int32_t)> Log;
};

// The wait of a command that finds an older one untaken, and of the
// switch to Active.
inline constexpr std::chrono::milliseconds Server_Command_Grace{3000};
inline constexpr std::chrono::milliseconds Server_Active_Settle{300};

class Server_Message_Dispatcher {
 public:
  explicit Server_Message_Dispatcher(Server_Dispatch_Services services) : services_(std::move(services)) {}
  ~Server_Message_Dispatcher();
  Server_Message_Dispatcher(const Server_Message_Dispatcher&) = delete;
  Server_Message_Dispatcher& operator=(const Server_Message_Dispatcher&) = delete;

  std::optional<Server_Message_Hold> DispatchServerMessage(int link, std::span<const uint8_t> frame);

  // The rings could not be reloaded on becoming Active (events file busy):
  // the main cycle's tick tries again.
  void Retry_Ring_Reload();
  bool Ring_Reload_Pending() const { return ring_reload_pending_; }

  // With tc_logging on, one log line for each command given to a field
  // device that has ended since the last call (the main cycle's tick),
  // naming it and how it ended.
  void Tell_Ended_Commands();
  // The threads have ended in order (a stop, a reconfiguration, before the
  // tables are loaded anew): one line for each command still open, with
  // what is known of it (Known_End_At_Stop), one no thread took withdrawn
  // so that it never goes out. Nothing is sent to the server for them.
  void Close_Commands_At_Stop();

 private:
  // One message as its handler sees it. A message about one object names
  // it: its id, its address in the replies, its place in the image (0 for
  // an object the image does not hold) and the time the replies carry.
  struct Message {
    int Link = 0;
    const TServerRequest& Request;
    int32_t Id = 0;
    int32_t Address = 0;
    int32_t N = 0;
    TTimeTag Now{};
  };

  void Log(std::string_view text, int32_t a = 0, int32_t b = 0) const;
  void Reply(int link, const TServerBytes& frame) const;

  // The handlers, one per message (DispatchServerMessage's table).
  std::optional<Server_Message_Hold> Unregister_All(const Message& m);
  std::optional<Server_Message_Hold> Become_Active(const Message& m);
  std::optional<Server_Message_Hold> Become_Standby(const Message& m);
  std::optional<Server_Message_Hold> Send_Board(const Message& m);
  std::optional<Server_Message_Hold> Read_Analog(const Message& m);
  std::optional<Server_Message_Hold> Read_Digital(const Message& m);
  std::optional<Server_Message_Hold> Unregister(const Message& m);
  std::optional<Server_Message_Hold> Set_Limit(const Message& m);
  std::optional<Server_Message_Hold> Ask_Fresh_Analog(const Message& m);
  std::optional<Server_Message_Hold> Lamp_Order(const Message& m);
  std::optional<Server_Message_Hold> Control_Operation(const Message& m);
  std::optional<Server_Message_Hold> Set_Point(const Message& m);
  // The paths of a control operation, by its object (Control_Operation's
  // table).
  struct Control;
  std::optional<Server_Message_Hold> Reset_Alarms(const Control& c);
  std::optional<Server_Message_Hold> Order_Board_Lamp(const Control& c);
  std::optional<Server_Message_Hold> Execute_Internal(const Control& c);
  std::optional<Server_Message_Hold> Send_To_Controller(const Control& c);
  void Finish_Becoming_Active();
  // Gives the command (with `replace`, in place of the untaken one a give
  // found there before, `found`) with an answer slot of its own, whose end
  // Tell_Ended_Commands tells; nothing is handed over unless
  // Handed_Over(the result).
  THandOver Hand_Over_Told(const TControllerPlace& place, TControllerCommand command, int link, int32_t object_id,
                           const TUntakenCommand* replace = nullptr, TUntakenCommand* found = nullptr);

  Server_Dispatch_Services services_;
  bool ring_reload_pending_ = false;
  // The commands given to field devices whose end is still to be told.
  struct Open_Command {
    int16_t Ticket = 0;
    int Link = 0;
    TControllerPlace Place;
    int32_t Object_Id = 0;
    std::chrono::steady_clock::time_point Given{};  // for its answer's deadline
  };
  std::vector<Open_Command> open_commands_;
  // "Server command on link 1 to channel 3, station 21, object 4321:
  // carried out".
  void Log_Command_End(const Open_Command& c, const TKnownEnd& end) const;
};

}  // namespace conc
