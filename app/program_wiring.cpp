/*
 * Connects the program's function tables to the real subsystem routines and builds the sockets and
 * worker threads behind them. The Make_ functions create a server or link together with its
 * callbacks into the program, and the matching Wire_ functions then put its open, tick and close
 * steps into TCoreServices. Work that belongs to the GUI thread is posted through the invoker when
 * it starts in a thread or server. Most callbacks hold plain references or raw pointers, so the
 * servers, the link set, the invoker and the program pointer variable must outlive the tables that
 * use them.
 */
#include "app/program_wiring.h"

#include <array>

#include "app/concentrator_program.h"
#include "app/folder_check.h"
#include "app/program_errors.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/config/config_folder.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_table.h"
#include "concentrator/field_protocols/boards.h"
#include "concentrator/field_protocols/courier_acq.h"
#include "concentrator/field_protocols/dial_out.h"
#include "concentrator/field_protocols/dnp_acq.h"
#include "concentrator/field_protocols/meter_readout.h"
#include "concentrator/field_protocols/modbus_master.h"
#include "concentrator/field_protocols/opc_acq.h"
#include "concentrator/field_protocols/sarvo_master.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/value_store.h"
#include "concentrator/outputs/error_counters.h"
#include "concentrator/outputs/event_files.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_thread.h"
#include "concentrator/upper_channels/kept_events_file.h"
#include "concentrator/upper_channels/listen_retry.h"
#include "concentrator/upper_channels/sarvo_slave.h"
#include "concentrator/upper_channels/server_resend.h"
#include "platform/clock.h"
#include "setup/model/app_settings.h"

namespace conc {

// Each entry is a lambda without captures that forwards to a free function, so the returned table
// can be copied freely and depends on no object's lifetime. Where a routine reports failure by its
// result, the lambda turns that into an exception of the class the exception handler sorts by, or
// into a text or bool for the caller.
TCoreServices Real_Core_Services() {
  TCoreServices s;
  // Configuration tables, event files and error counters.
  s.Load_Configuration_Tables = [] {
    // The loader only returns false; the throw makes this a configuration table failure, which the
    // handler logs without restarting the machine.
    if (!Load_Configuration_Tables())
      throw TDatabaseError("the tables in " + Configuration_Folder().string() + " cannot be used");
  };
  s.Remove_Stale_Table_Files = [] { Remove_Stale_Table_Temporaries(); };
  s.Write_Back_Objects = [] {
    const TWriteBack done = Write_Back_Objects();
    if (done) return;
    const std::string where = "table Objektid in " + Configuration_Folder().string();
    // Partial success gets its own class so that a handler can show which objects were written. It
    // derives from TFileCreateError, so code that catches only the base class handles both throws.
    // With nothing written, or the table not saved, the general error below applies instead.
    if (done.Saved && done.Written > 0) throw TWriteBackIncomplete(where, Written_Part(done));
    throw TFileCreateError(where + ": not every object's values written back (the lines before say why)");
  };
  // Tests a folder's tables without making them the configuration in use. The first failure ends
  // the check and its text is returned; an empty string means all four opened. Objektid must also
  // pass its own check, since a table that opens can still be unusable for the objects.
  s.Check_Table_Set = [](const std::filesystem::path& folder) -> std::string {
    for (const char* name : {"Ylem_kanal", "Kanal", "Kontr", "Objektid"}) {
      std::string error;
      const auto table = platform::ParadoxTable::Open(folder, name, &error);
      if (!table) return error;
      if (std::string_view(name) == "Objektid" && !Check_Object_Table(*table)) return "table Objektid unusable";
    }
    return {};
  };
  s.Configuration_Folder_Problem = [] {
    return Configuration_Folder_Problem(Settings_Folder(), Configuration_Folder(), Data_Path());
  };
  s.Unattended_Transfer_Asked = [] {
    const setup::TZup_CLIparams& line = setup::AppSettings().CommandLine;
    return line.ReadSsh || line.WriteSsh;
  };
  s.Load_Error_Counters = [] { Load_Error_Counters(); };
  s.Save_Error_Counters = [] { Save_Error_Counters(); };
  s.Rotate_Events_File = [] { Rotate_Events_File(); };
  s.Reload_Sarvo_Event_Rings = [] { Reload_Sarvo_Event_Rings(); };
  s.Write_New_Sarvo_Events = [] { Write_New_Sarvo_Events(); };
  // The search itself gives no result here; the answer is read from the Events_Synchronized flag
  // afterwards, so the call has to come first.
  s.Find_Events_File = [] {
    Find_Events_File();
    return Events_Synchronized != 0;
  };
  s.Check_Free_Disk_Space = [] { Check_Free_Disk_Space(); };
  s.Copy_Events_To_Mirror = [] {
    // Without both paths there is nothing to copy or nowhere to put it, which counts as not
    // copied.
    if (Events_File_Path.empty() || Mirror_Events_File_Path.empty()) return false;
    std::error_code ec;
    // The error_code overload reports a failed copy through ec instead of throwing, so an
    // unreachable mirror gives false and does not reach the exception handler. An existing mirror
    // file is replaced.
    std::filesystem::copy_file(Events_File_Path, Mirror_Events_File_Path,
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
  };
  // Image services.
  s.Set_Status_Object = [](int32_t id, uint8_t state) { Set_Status_Object(id, state); };
  // The image routine takes a float, so a value keeps only about seven significant digits:
  // 16777217 arrives as 16777216.
  s.Set_Internal_Analog_Value = [](int32_t id, double value) { Set_Internal_Analog_Value(id, static_cast<float>(value)); };
  s.Reset_Comm_Counters = [](int channel, int controller) {
    Reset_Comm_Counters(static_cast<int16_t>(channel), static_cast<int16_t>(controller));
  };
  s.Acknowledge_Objects = [](int type) { Acknowledge_Objects(static_cast<uint8_t>(type)); };
  s.Set_Sarvo_Point = [](uint8_t address, uint8_t point, bool log) { Set_Sarvo_Point(address, point, log); };
  s.Set_Object_Valid = [](int32_t position, bool valid) { Set_Object_Validity(position, valid); };
  // The GPRS server's channel map.
  s.Gprs_Channel_Bound = [](int channel) { return Gprs_Channel_Bound(channel); };
  return s;
}

namespace {

// A channel thread in its slot. Terminate only asks: every wait inside the
// thread ends at once on the request, but a call on a port or socket that
// never returns would hold whoever joined it, and the stop must go on
// (and name the thread) whatever one thread does. The owner joins a
// thread once it has ended.
template <class Thread>
class TChannelWorker : public TWorkerThread {
 public:
  // The worker owns its thread object and starts it at once, so the thread must be completely set
  // up before it is handed over. Nothing else has to start it.
  explicit TChannelWorker(std::unique_ptr<Thread> thread) : thread_(std::move(thread)) { thread_->Start(); }
  ~TChannelWorker() override { thread_->Stop(); }
  void Terminate() override { thread_->Request_Stop(); }
  bool Finished() const override { return thread_->Ended(); }
  void Join() override { thread_->Stop(); }

 protected:
  std::unique_ptr<Thread> thread_;
};

// An IEC upper channel delivers what is queued for its control centre
// before it ends, at an orderly stop.
class TIecRetrWorker final : public TChannelWorker<comm_IEC_retr> {
 public:
  using TChannelWorker::TChannelWorker;
  // Passes the deadline on to the thread, which handles both the delivery and its own stop; the
  // call replaces Terminate for this kind of worker at an orderly stop.
  void Deliver_And_Terminate(std::chrono::steady_clock::time_point by) override { thread_->Deliver_Then_Stop(by); }
};

// The IEC master takes the main cycle's clock and interrogation requests.
class TIecAcqWorker final : public TChannelWorker<comm_IEC_acq> {
 public:
  TIecAcqWorker(uint8_t channel, bool modem, const Channel_Thread_Services& services)
      : TChannelWorker(std::make_unique<comm_IEC_acq>(channel, modem ? 1 : 0, services)) {}
  void Set_Clock_Request(int controller) override {
    thread_->Request_Clock_Sync(static_cast<uint8_t>(controller));
  }
  void Set_Gi_Due(int controller) override {
    thread_->Request_General_Interrogation(static_cast<uint8_t>(controller));
  }
};

// The meter readout takes the main cycle's interrogation as a readout request.
class TMeterAcqWorker final : public TChannelWorker<comm_Meter_acq> {
 public:
  TMeterAcqWorker(uint8_t channel, bool modem, const Channel_Thread_Services& services)
      : TChannelWorker(std::make_unique<comm_Meter_acq>(channel, modem ? 1 : 0, services)) {}
  // A readout has no separate request in the main cycle, so the interrogation slot is reused and
  // no clock request is overridden here.
  void Set_Gi_Due(int controller) override { thread_->Request_Readout(static_cast<uint8_t>(controller)); }
};

// The Modbus master sets the clock of a variant-12 device on a general request.
class TModbusWorker final : public TChannelWorker<comm_MODB_acq> {
 public:
  explicit TModbusWorker(std::unique_ptr<comm_MODB_acq> thread) : TChannelWorker(std::move(thread)) {}
  void Set_Gi_Due(int controller) override {
    // Controller numbers start at 1 and index the record directly, so 0 and numbers above
    // Max_Controllers are dropped before they can touch another entry. The request travels as a
    // flag in the channel record, not as a call on the thread.
    if (controller >= 1 && controller <= Max_Controllers)
      Channels[thread_->Home_Channel()].Controllers[static_cast<size_t>(controller)].GI_Request = 1;
  }
};

}  // namespace

// Builds the server with its callbacks but does not open it; that happens through
// Wire_Iec104_Server. The invoker is held by reference and must outlive the server.
std::unique_ptr<Iec104_Server> Make_Iec104_Server(platform::Gui_Invoker& gui,
                                                  std::function<void(const std::string&)> trace_view) {
  Iec104_Server_Services s;
  s.Mirror_Reachable = [] { return Mirror_Reachable.load() != 0; };
  s.Log = [&gui](std::string_view text, int32_t a, int32_t b) {
    if (Settings.log_level == 0) return;
    // The text is copied into a string because the posted call runs later, when the memory behind
    // the string_view may be gone.
    gui.Post([line = std::string(text), a, b] { WriteLog(line, a, b); });
  };
  // With no view, both trace callbacks stay empty. With one, Trace_On reads the setting at each
  // call, so a changed setting takes effect without rebuilding the server.
  if (trace_view) {
    s.Trace = [&gui, trace_view](const std::string& line) { gui.Post([trace_view, line] { trace_view(line); }); };
    s.Trace_On = [] { return Settings.iec104_server_debug_window != 0; };
  }
  return std::make_unique<Iec104_Server>(std::move(s));
}

// Adds the server's opening, ticking and event keeping to the service table. The lambdas refer to
// the server directly, so it must outlive the table.
void Wire_Iec104_Server(TCoreServices& services, Iec104_Server& server) {
  Listen_Retry_Services r;
  r.Server = "IEC 104 server";
  r.Unreached = "no control centre reaches it";
  r.Setting = "104_server_port of Vnk.conf";
  r.Wanted = [] { return Iec104_Server_Needed(); };
  // A port of 0 stands for a server that is not listening, which is what lets the retry object see
  // that another attempt is due.
  r.Listening = [&server] { return server.Port() != 0; };
  r.Port = [] { return Settings.iec104_server_port; };
  r.Listen = [&server](uint16_t port, std::string* why) { return server.Open("0.0.0.0", port, why); };
  r.Say = [](const std::string& line) { Report_Problem(line); };
  // Shared because the open step and the tick must work on the same retry state, and std::function
  // needs captures that can be copied.
  auto retry = std::make_shared<Listen_Retry>(std::move(r));
  services.Open_104_Server = [retry] { retry->Open(platform::Current_Clock().Now_Steady()); };
  // The groups' stores of undelivered ASDUs are the server's, for serial
  // and IEC 104 channels alike.
  auto kept = std::make_shared<Kept_Events_File>();
  // The result is turned round: true means that nothing was lost.
  services.Keep_Undelivered_Events = [&server, kept] { return !kept->Save(server, Data_Path()).Lost(); };
  services.Take_Kept_Events = [&server, kept] { kept->Load(server, Data_Path()); };
  services.Note_Kept_Channels = [kept] { kept->Note_Channels_Before_Reload(); };
  services.Reroute_Kept_Events = [&server, kept] { kept->Reroute_After_Reload(server); };
  services.Tick_104_Server = [&server, retry, kept](bool every_minute) {
    // The minute call is an extra call beside the regular ones, so retries and the note are left
    // to the regular ones. The server gets both kinds and tells them apart by the argument.
    if (!every_minute) {
      retry->Tick(platform::Current_Clock().Now_Steady());
      kept->Write_Note_Due(platform::Current_Clock().Now_Steady());
    }
    server.Tick(every_minute);
  };
}

// Builds the dispatcher and the link, which call each other. `program` is a reference to the
// caller's pointer variable, and the callbacks read it at each call, so they see the program as
// soon as the variable is set. The caller must pass a variable that lives on, not a temporary
// value.
std::unique_ptr<TServerLinkSet> Make_Server_Link(platform::Gui_Invoker& gui, Iec104_Server* relay,
                                                 TConcentratorProgram* const& program) {
  auto set = std::make_unique<TServerLinkSet>();
  // The callbacks reach their counterpart through this raw pointer, which stays valid when the
  // unique_ptr is returned, since the set itself does not move. The dispatcher is created while
  // Link is still null, so no message may be dispatched before both are in place.
  TServerLinkSet* parts = set.get();
  Server_Dispatch_Services d;
  // Before the program exists, start-up counts as pending; the refresh below counts as not
  // running, as there is nothing to refresh yet.
  d.Startup_Pending = [&program] { return !program || program->Startup_Pending != 0; };
  d.Refresh_Running = [&program] { return program && program->Refresh_Running != 0; };
  d.Timer4Timer = [&program] {
    if (program) program->Timer4Timer();
  };
  d.Reload_Sarvo_Event_Rings = [] { return Reload_Sarvo_Event_Rings(); };
  d.Reset_Reconnect_Timers = [parts] { parts->Link->Reset_Reconnect_Timers(); };
  // Without a relay the two callbacks stay empty instead of calling through a null pointer.
  if (relay) {
    d.Close_Mirror_Relay_Sockets = [relay] { relay->Close_Mirror_Relay_Sockets(); };
    d.Open_Mirror_Relay_Sockets = [relay] { relay->Open_Mirror_Relay_Sockets(); };
  }
  d.Clear_objecs_Running_flags = [&program] {
    if (program) program->Clear_objecs_Running_flags();
  };
  d.Gen_Interrogation = [&program] {
    if (program) program->Gen_Interrogation(false);
  };
  d.Reply = [](int link, std::span<const uint8_t> frame) { return Send_To_Server_Socket(link, frame); };
  set->Dispatcher = std::make_unique<Server_Message_Dispatcher>(std::move(d));

  Upper_Server_Link_Services l;
  l.Gui = &gui;
  l.Dispatch = [parts](int link, std::span<const uint8_t> frame) {
    return parts->Dispatcher->DispatchServerMessage(link, frame);
  };
  // Holds the timers in three cases: no program yet, start-up pending, or a refresh running. The
  // null test comes first because the others read through the pointer.
  l.Timers_Held = [&program] { return !program || program->Startup_Pending != 0 || program->Refresh_Running != 0; };
  l.Keepalive_Started = [&program] {
    if (program) program->keepaliveTimer_Enabled = true;
  };
  l.Socket_Error = [&program] {
    // Only raises a flag; the callback itself neither closes nor reopens a socket.
    if (program) program->Server_Socket_Error = 1;
  };
  set->Link = std::make_unique<Upper_Server_Link>(std::move(l));
  return set;
}

// Fills in the program's socket steps. The references point into the set, so the set must keep
// both objects, and outlive the table.
void Wire_Server_Link(TCoreServices& services, TServerLinkSet& set) {
  Upper_Server_Link& link = *set.Link;
  Server_Message_Dispatcher& dispatcher = *set.Dispatcher;
  services.Create_socket = [&link] { link.Create_socket(); };
  services.Keep_alive_message = [&link] { link.Keep_alive_message(); };
  services.Close_Server_Sockets = [&link] { link.Close_Server_Sockets(); };
  services.Close_Server_Commands = [&dispatcher] { dispatcher.Close_Commands_At_Stop(); };
  // Runs in a fixed order: the stored messages go out, then reconnecting is enabled where it is
  // needed, then a ring reload that is still pending is tried again, and last the ended commands
  // are reported.
  services.Send_Meantime_Messages = [&link, &dispatcher] {
    send_the_meantime_www_messages();
    link.Enable_Reconnect_Where_Needed();
    if (dispatcher.Ring_Reload_Pending()) dispatcher.Retry_Ring_Reload();
    dispatcher.Tell_Ended_Commands();
  };
  services.Tick_Server_Link = [&link](bool every_second, bool sockets_failed) {
    // The link is polled on every tick, while the backlog is read only on the ticks that mark a
    // full second.
    link.Poll(std::chrono::steady_clock::now());
    if (every_second) link.Read_Backlog_Tick(sockets_failed);
  };
}

std::shared_ptr<Gprs_Socket_Server> Make_Gprs_Server(platform::Gui_Invoker& gui,
                                                     std::function<void(const std::string&)> trace_view,
                                                     TConcentratorProgram* const& program) {
  Gprs_Socket_Services s;
  s.Gui = &gui;
  s.Trace_View = std::move(trace_view);
  s.Registered = [&program](int channel) {
    if (program) program->Threads().Iec_Acq_Threads[static_cast<size_t>(channel)].Reinit_Request = 1;
  };
  s.Adjust_Failed = [&program] {
    if (!program) return false;
    // Counts first and compares afterwards: with a limit of 3, the first two failures return false
    // and the third asks for the restart. The count is not cleared here, so later failures ask
    // again.
    if (++program->Gprs_Adjust_Count < Gprs_Adjust_Failure_Limit) return false;
    // The main cycle logs "soft_restart_II" and restarts the computer.
    program->Soft_Restart_Request = 1;
    return true;
  };
  auto server = std::make_shared<Gprs_Socket_Server>(std::move(s));
  // The channel threads find the server through this installation, while the caller gets a pointer
  // to the same object for wiring.
  Install_Gprs_Server(server);
  return server;
}

void Wire_Gprs_Server(TCoreServices& services, Gprs_Socket_Server& server) {
  Listen_Retry_Services r;
  r.Server = "GPRS registration server";
  r.Unreached = "no GPRS modem reaches it";
  r.Setting = "gprs_port of Vnk.conf";
  r.Wanted = [] { return Gprs_Server_Needed(); };
  r.Listening = [&server] { return server.Port() != 0; };
  r.Port = [] { return Settings.gprs_port; };
  // This server's Open takes the port before the address, the reverse of the IEC 104 server's.
  r.Listen = [&server](uint16_t port, std::string* why) { return server.Open(port, "0.0.0.0", why); };
  r.Say = [](const std::string& line) { Report_Problem(line); };
  auto retry = std::make_shared<Listen_Retry>(std::move(r));
  services.Open_Gprs_Server = [retry] { retry->Open(platform::Current_Clock().Now_Steady()); };
  services.Tick_Gprs_Server = [&server, retry](bool every_minute) {
    if (!every_minute) retry->Tick(platform::Current_Clock().Now_Steady());
    // A call runs either the minute work or the second work, not both, so the caller needs to make
    // separate calls for the two.
    if (every_minute) {
      server.Minute_Tick();
    } else {
      server.Second_Tick();
    }
  };
}

// Returns a function that makes one worker for each call, already running. The invoker and the IEC
// 104 server are held by reference or raw pointer and must outlive the workers.
TThreadFactory Real_Thread_Factory(platform::Gui_Invoker& gui, std::function<void(const std::string&)> trace_view,
                                   std::function<void()> gen_interrogation, Iec104_Server* iec104_server) {
  // Shared by every thread the factory makes; lives as long as the factory.
  auto marks = std::make_shared<Image_Status_Marks>();
  return [&gui, marks, trace_view, gen_interrogation, iec104_server](TThreadKind kind, uint8_t index,
                                                                     bool modem) -> std::unique_ptr<TWorkerThread> {
    // Builds a fresh service record for each thread, so setting a transport for one does not
    // affect another. Marks go in as a raw pointer, so the factory, which holds the shared owner,
    // must be kept until the threads have ended.
    auto services = [&] {
      Channel_Thread_Services s;
      s.Gui = &gui;
      s.Marks = marks.get();
      s.Values = &Image_Value_Store();
      s.Trace_View = trace_view;
      return s;
    };
    switch (kind) {
      case TThreadKind::Iec_Acq: {
        Channel_Thread_Services s = services();
        // The IEC master and the meter readout each get their own transports; the kinds below that
        // call services() directly leave this member at its default.
        s.Make_Transport = Iec_Master_Transports();
        return std::make_unique<TIecAcqWorker>(index, modem, s);
      }
      case TThreadKind::Meter_Acq: {
        Channel_Thread_Services s = services();
        s.Make_Transport = Meter_Transports();
        return std::make_unique<TMeterAcqWorker>(index, modem, s);
      }
      case TThreadKind::Cour_Acq:
        // Its time requests come through the channel record, which the
        // main cycle raises.
        return std::make_unique<TChannelWorker<comm_COUR_acq>>(std::make_unique<comm_COUR_acq>(index, services()));
      case TThreadKind::Dnp_Acq:
        return std::make_unique<TChannelWorker<comm_DNP_acq>>(std::make_unique<comm_DNP_acq>(index, services()));
      case TThreadKind::Modb_Acq:
        return std::make_unique<TModbusWorker>(std::make_unique<comm_MODB_acq>(index, services()));
      case TThreadKind::Svx_Acq:
        // Clock settings and commands come through the controller records.
        return std::make_unique<TChannelWorker<comm_Svx_acq>>(std::make_unique<comm_Svx_acq>(index, services()));
      case TThreadKind::Opc_Acq: {
        // No serial line: the channel's OPC DA server, which this build
        // cannot reach; the thread says so once and ends.
        Opc_Acq_Services s;
        s.Marks = marks.get();
        return std::make_unique<TChannelWorker<comm_OPC_acq>>(std::make_unique<comm_OPC_acq>(index, s));
      }
      // The board and dial-out lines take their requests from the image's
      // flags and Dial_Out_Numbers.
      case TThreadKind::Mimic_Board:
        // The board and dial-out threads take no channel index, so `index` and `modem` have no
        // effect for these three kinds.
        return std::make_unique<TChannelWorker<Comm_MBoard>>(std::make_unique<Comm_MBoard>(services()));
      case TThreadKind::Num_Board:
        return std::make_unique<TChannelWorker<Comm_Board_N>>(std::make_unique<Comm_Board_N>(services()));
      case TThreadKind::Dial_Out:
        return std::make_unique<TChannelWorker<Comm_D_Out>>(std::make_unique<Comm_D_Out>(services()));
      case TThreadKind::Iec_Retr: {
        Iec_Upper_Services s;
        s.Marks = marks.get();
        s.Server = iec104_server;
        s.Log = [&gui](std::string_view text, int32_t a, int32_t b) {
          // Posted like the server's log lines, with its own copy of the text, but without the
          // log_level test made in Make_Iec104_Server.
          gui.Post([line = std::string(text), a, b] { WriteLog(line, a, b); });
        };
        // Set only when there is something to run, because posting an empty function would fail
        // later, in the GUI thread.
        if (gen_interrogation) s.Gen_Interrogation = [&gui, gen_interrogation] { gui.Post(gen_interrogation); };
        return std::make_unique<TIecRetrWorker>(std::make_unique<comm_IEC_retr>(index, s));
      }
      case TThreadKind::Svx_Retr:
        return std::make_unique<TChannelWorker<comm_Svx_retr>>(std::make_unique<comm_Svx_retr>(index, services()));
      default:
        // Not part of this build: the thread set logs the missing class.
        return nullptr;
    }
  };
}

}  // namespace conc
