#pragma once
// The program's connections to the routines of the other subsystems that
// this build has: the configuration tables, event files and counters, the
// image services and the worker thread classes. A routine or thread class
// not yet in the build stays unconnected (the step is skipped, a channel of
// that protocol gets no thread and the log says so).

#include <functional>
#include <memory>
#include <string>

#include "app/core_services.h"
#include "app/worker_thread.h"
#include "concentrator/upper_channels/gprs_socket.h"
#include "concentrator/upper_channels/iec104_server.h"
#include "concentrator/upper_channels/server_dispatch.h"
#include "concentrator/upper_channels/upper_server_link.h"
#include "platform/gui_invoker.h"

namespace conc {

TCoreServices Real_Core_Services();
// The worker thread classes of this build; their calls into the GUI
// thread go through `gui`. `trace_view` (may be empty) gets the frame
// trace lines in the GUI thread while the debug window is on.
// `gen_interrogation` (may be empty) runs in the GUI thread when a control
// centre commands the general interrogation object. `iec104_server` (may
// be null: 104 upper channels idle) binds control centres to the IEC 104
// upper channels; it outlives the threads.
TThreadFactory Real_Thread_Factory(platform::Gui_Invoker& gui,
                                   std::function<void(const std::string&)> trace_view = {},
                                   std::function<void()> gen_interrogation = {},
                                   Iec104_Server* iec104_server = nullptr);

// The IEC 104 server of the upper channels: its log lines and, with
// "104_server_debug_window", its trace lines go to the GUI thread.
std::unique_ptr<Iec104_Server> Make_Iec104_Server(platform::Gui_Invoker& gui,
                                                  std::function<void(const std::string&)> trace_view);
// Opens it after the channel threads and ticks it from the main cycle.
void Wire_Iec104_Server(TCoreServices& services, Iec104_Server& server);

class TConcentratorProgram;

// The link to the upper server and the handling of its messages.
struct TServerLinkSet {
  std::unique_ptr<Server_Message_Dispatcher> Dispatcher;
  std::unique_ptr<Upper_Server_Link> Link;
};
// Its events reach `program` (set once the program exists) in the GUI
// thread; becoming Active or Standby closes or opens the IEC 104 server's
// mirror relay (`relay` may be null). Declared before the program, it
// outlives it.
std::unique_ptr<TServerLinkSet> Make_Server_Link(platform::Gui_Invoker& gui, Iec104_Server* relay,
                                                 TConcentratorProgram* const& program);
// The program's socket steps (create, keep-alive, resend, close, ticks).
void Wire_Server_Link(TCoreServices& services, TServerLinkSet& set);

// The GPRS registration socket, installed for the channel threads. Its
// trace lines go to `trace_view` (may be empty) while gprs_debug_window is
// on; a registration asks the channel's IEC thread to re-initialise, and
// repeated repair failures ask `program` (set once it exists) for the
// restart. Declared before the program, it outlives the threads.
std::shared_ptr<Gprs_Socket_Server> Make_Gprs_Server(platform::Gui_Invoker& gui,
                                                     std::function<void(const std::string&)> trace_view,
                                                     TConcentratorProgram* const& program);
// Opens it at the end of start-up on gprs_port and ticks it from the main
// cycle and the minute timer.
void Wire_Gprs_Server(TCoreServices& services, Gprs_Socket_Server& server);

}  // namespace conc
