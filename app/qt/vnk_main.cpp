// The concentrator program. Runs with a window, or headless where there is
// no display (or with QT_QPA_PLATFORM=offscreen); SIGTERM, SIGINT, SIGHUP,
// SIGUSR1, SIGUSR2 and SIGALRM close it in order, whatever window is open,
// however early they come; SIGPIPE is ignored (a stderr whose reader has
// gone is written no more).
//
//   vnk [--config FOLDER] [device configurator options] [SETUP-FILE]
//   vnk --help | --version
//
// FOLDER holds param.txt, Vnk.conf and the side files, and is the root
// that Windows drive paths in the settings are taken from, so several
// configurations can run side by side. The working folder by default; a
// FOLDER that does not exist is refused (exit status 2).
//
// The device configurator's options are read by its own settings
// (setup/model/command_line.h); they are listed here for --help. With
// --read-ssh or --write-ssh the configurator opens at start-up, runs the
// transfer and ends the program with its status (0 done, 1 failed, 2 the
// [Options] UnattendedTimeout of concSetup.ini passed); a program that
// ends before its transfer did, whatever ended it, ends with 1.
//
// Exit status of the concentrator: 0 when it was stopped as asked, 1 when
// it ended on a failure (objects not written back at the end, a step of
// the stop that failed, an automatic shutdown, a folder whose lock cannot
// be taken for a reason other than this user's rights), 2 for a
// configuration folder that does not exist, 3 when another vnk runs on
// the folder or on its tables folder, 4 for a folder where this user may
// not make its lock file (or whose vnk.lock is no plain file: a folder, a
// link) and (headless) for a folder that holds no tables or whose files
// this user may not write, 5 (headless) for tables that do not load (a
// table missing, damaged or without a column it needs).
//
// One program per configuration folder: two would poll the same lines,
// write one log and each write the tables over the other's at the end. The
// first holds a lock on the folder itself for its whole run (the kernel
// drops it when the process ends, however it ends), and names itself in
// vnk.lock there; deleting that file takes nothing away from the lock. It
// locks its tables folder too, which another configuration folder may
// reach through a link. A second is refused before it writes anything or
// opens any port or line, and says so on stderr only, as the log is the
// first one's.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/concentrator_program.h"
#include "app/configurator_hooks.h"
#include "app/folder_check.h"
#include "app/operator/qt/qt_gui_invoker.h"
#include "app/operator/qt/qt_user_prompts.h"
#include "app/program_wiring.h"
#include "app/qt/main_window.h"
#include "app/qt/qt_messages.h"
#include "app/qt/signal_bridge.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/config/config_folder.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/beeper.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "platform/system_info.h"
#include "setup/formats/binary_setup_format.h"
#include "setup/formats/csv_format.h"
#include "setup/formats/device_xml_writer.h"
#include "setup/formats/setup_archive.h"
#include "setup/front_end/configurator_program.h"
#include "setup/front_end/device_transfers.h"
#include "setup/front_end/qt/editor_views.h"
#include "setup/front_end/qt/main_form.h"
#include "setup/front_end/qt/product_entries.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/model/app_settings.h"
#include "setup/model/command_line.h"

namespace {

const QString Description = QStringLiteral(
    "Vnk telecontrol concentrator and device configurator.\n"
    "\n"
    "The concentrator runs on a configuration folder: param.txt, Vnk.conf and the\n"
    "side files, the tables in Svx_Gateway_config/, and the root that Windows\n"
    "drive paths in the settings are taken from. Its log is cs_log.txt in the\n"
    "data folder (data_path); what it cannot use is also said on stderr.\n"
    "Without a display it runs headless. SIGTERM, SIGINT, SIGHUP, SIGUSR1,\n"
    "SIGUSR2 or SIGALRM ends it in order.\n"
    "\n"
    "Exit status: 0 stopped as asked; 1 ended on a failure (objects not written\n"
    "back at the end, a step of the stop that failed, an automatic shutdown, a\n"
    "folder that cannot be locked for a reason other than this user's rights),\n"
    "or a failed unattended transfer; 2 a configuration folder that does not\n"
    "exist, or an unattended transfer past its time limit; 3 another vnk runs\n"
    "on the configuration folder or its tables folder; 4 a configuration folder\n"
    "where this user may not make its lock file vnk.lock (or where vnk.lock is\n"
    "no plain file), or while headless one without tables, or with files (the\n"
    "folder, its tables, the data folder, the log) this user may not write;\n"
    "5 while headless, tables that do not load (a table missing, damaged or\n"
    "without a column it needs).");

void Describe_Options(QCommandLineParser& parser, const QCommandLineOption& config) {
  parser.setApplicationDescription(Description);
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(config);
  parser.addOptions({
      {"ssh-ip", "Device configurator: the device's address.", "address"},
      {"ssh-user", "Device configurator: the device's login.", "user"},
      {"ssh-pw",
       "Device configurator: the device's password. Every local user can read it in the process list while the "
       "program runs: prefer --ssh-pw-file or the environment variable " +
           QString(setup::SshPasswordVariable) + ".",
       "password"},
      {"ssh-pw-file", "Device configurator: a file whose first line is the device's password; only its owner may "
                      "read it (mode 0600).", "file"},
      {"uri", "Device configurator: a kovrimzup:// link naming user, password, device and page.", "link"},
      {"setup-form", "Device configurator: the page to show.", "page"},
      {"setup-file", "Device configurator: the configuration file (what --write-ssh writes).", "file"},
      {"root-path", "Device configurator: a folder put before every device path.", "folder"},
      {"log-file", "Device configurator: held, not used.", "file"},
      {"read-ssh", "Device configurator: read the device's configuration at start-up, then end the program "
                   "(exit status 0 done, 1 failed, 2 time-out)."},
      {"write-ssh", "Device configurator: write --setup-file to the device at start-up and apply it, then end the "
                    "program (exit status 0 done, 1 failed, 2 time-out)."},
      {"exit-on-error", "Device configurator: end the program when the configurator reports an error."},
      {"dev", "Device configurator: show the debug button."},
  });
  parser.addPositionalArgument("setup-file", "Device configurator: the configuration file to open.", "[setup-file]");
}

void Identify_Program() {
  QCoreApplication::setApplicationName("vnk");
  QCoreApplication::setApplicationVersion(QString::fromStdString(platform::Program_Version() + " (commit " +
                                                                 platform::Program_Commit() + ")"));
}

// --help and --version answer anywhere: before any display is looked for.
bool Asks_Only_For_Text(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
      if (std::strcmp(argv[i], option) == 0) return true;
  return false;
}

// The concentrator needs no display: where there is none, its windows are
// made off screen and it runs headless.
void Run_Headless_Without_A_Display() {
  auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
  };
  if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Another vnk on the folder: the status that says so, distinct from a
// failure, since waiting for the other to end is all there is to do.
constexpr int Folder_In_Use_Status = 3;

// The configuration folder's lock, taken before anything is written there;
// nullopt with the exit status when this program must not run on it.
std::optional<int> Refused_Folder(const std::filesystem::path& folder, platform::Folder_Lock& lock) {
  const std::string name = "vnk.lock";
  const std::filesystem::path file = folder / name;
  lock = platform::Folder_Lock::Take(folder, name);
  switch (lock.Result()) {
    case platform::Folder_Lock::State::Held:
      return std::nullopt;
    case platform::Folder_Lock::State::Taken:
      if (lock.Holder() != 0)
        std::fprintf(stderr, "vnk: configuration folder %s is in use by vnk process %d (%s); this one ends\n",
                     folder.c_str(), static_cast<int>(lock.Holder()), file.c_str());
      else
        std::fprintf(stderr, "vnk: configuration folder %s is in use by another vnk process (%s); this one ends\n",
                     folder.c_str(), file.c_str());
      return Folder_In_Use_Status;
    case platform::Folder_Lock::State::Failed:
      break;
  }
  // Refused by this user's rights, the lock fails the same way on every
  // start: said as the folder check says it, and not worth a restart.
  if (const std::string problem = conc::Lock_File_Problem(folder, file); !problem.empty()) {
    std::fprintf(stderr, "vnk: %s\n", problem.c_str());
    return conc::Unusable_Folder_Exit_Status;
  }
  std::fprintf(stderr, "vnk: configuration folder %s cannot be locked, or its lock file %s made: %s\n",
               folder.c_str(), file.c_str(), lock.Error().c_str());
  return 1;
}

// The tables folder's own lock, taken once the configuration folder's is
// held: another configuration folder whose tables folder is this one (a
// link, a bind mount) would run beside this program and write the same
// tables back. A tables folder that is the configuration folder itself is
// locked already; one that is not there, or cannot be opened, holds no
// tables to share (the folder check and the table load say what is
// wrong). nullopt, or the status of a folder in use.
std::optional<int> Refused_Tables_Folder(const std::filesystem::path& folder, const std::filesystem::path& tables,
                                         platform::Folder_Lock& lock) {
  struct stat folder_st {}, tables_st {};
  if (::stat(tables.c_str(), &tables_st) != 0 || !S_ISDIR(tables_st.st_mode)) return std::nullopt;
  if (::stat(folder.c_str(), &folder_st) == 0 && folder_st.st_dev == tables_st.st_dev &&
      folder_st.st_ino == tables_st.st_ino)
    return std::nullopt;
  lock = platform::Folder_Lock::Take(tables, {});
  if (lock.Result() != platform::Folder_Lock::State::Taken) return std::nullopt;
  std::fprintf(stderr,
               "vnk: the tables folder %s of configuration folder %s is in use by another vnk process, whose "
               "configuration folder reaches the same tables; this one ends\n",
               tables.c_str(), folder.c_str());
  return Folder_In_Use_Status;
}

QCommandLineOption Config_Option() {
  return QCommandLineOption(
      {"c", "config"},
      "Concentrator: the configuration folder (param.txt, Vnk.conf, the tables in Svx_Gateway_config/, the root of "
      "the settings' drive paths); the working folder by default.",
      "folder");
}

// --help or --version: the text, without a display or a window.
int Answer_With_Text(int argc, char** argv, const QCommandLineOption& config) {
  QCoreApplication text_only(argc, argv);
  Identify_Program();
  QCommandLineParser parser;
  Describe_Options(parser, config);
  parser.process(text_only);  // prints the text and ends the program
  return 0;
}

// The folder --config names becomes the settings' folder and the root of
// their drive paths; nullopt, or the exit status of a folder that is not
// there.
std::optional<int> Refused_Config_Option(const QCommandLineParser& parser, const QCommandLineOption& config) {
  if (!parser.isSet(config)) return std::nullopt;
  const std::filesystem::path folder = QDir(parser.value(config)).absolutePath().toStdString();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    // Running on nothing would look like running to a service manager.
    std::fprintf(stderr, "vnk: configuration folder %s %s\n", folder.c_str(),
                 std::filesystem::exists(folder, ec) ? "is not a folder" : "does not exist");
    return 2;
  }
  conc::Set_Settings_Folder(folder);
  platform::Set_Drive_Root(folder);
  return std::nullopt;
}

// Both locks of the configuration, held in `folder_lock` and `tables_lock`
// until the program ends; nullopt, or the exit status when this program
// must not run on it.
std::optional<int> Refused_Locks(const QCommandLineParser& parser, const QCommandLineOption& config,
                                 platform::Folder_Lock& folder_lock, platform::Folder_Lock& tables_lock) {
  std::error_code no_working_folder;
  const std::filesystem::path folder =
      parser.isSet(config) ? conc::Settings_Folder() : std::filesystem::current_path(no_working_folder);
  if (const std::optional<int> refused = Refused_Folder(folder, folder_lock)) return refused;
  return Refused_Tables_Folder(folder, std::filesystem::absolute(conc::Configuration_Folder()), tables_lock);
}

// The device configurator's window, prompts and program, made when it is
// first asked for and dropped before the concentrator's program ends.
struct Configurator {
  std::unique_ptr<setup::TMainform_qb2> window;
  std::unique_ptr<conc::TQtUserPrompts> prompts;
  std::unique_ptr<setup::TConfiguratorProgram> program;
};

// The configurator's formats, installed before any configuration is made,
// and the maker of its window, which runs on the first product item.
void Install_Configurator(Configurator& conf, conc::TQtGuiInvoker& gui, int argc, char** argv) {
  setup::InstallSetupCsvFormat();
  setup::InstallSetupBinFormat();
  setup::InstallSetupArchiveFormat();
  setup::InstallDeviceXmlConf();
  setup::Install_Linux_Conf_Link();
  setup::InstallMainFormMaker([&conf, &gui, argc, argv]() -> setup::TConfiguratorProgram* {
    conf.window = std::make_unique<setup::TMainform_qb2>();
    conf.prompts = std::make_unique<conc::TQtUserPrompts>(conf.window.get());
    setup::TConfiguratorProgram::TServices services;
    services.Prompts = conf.prompts.get();
    services.View = conf.window.get();
    services.Grids = conf.window->Grids();
    services.Gui = &gui;
    conf.program = std::make_unique<setup::TConfiguratorProgram>(std::move(services));
    conf.program->FormCreate();
    conf.window->Attach(conf.program.get());
    // The side editors show their Qt windows over the configurator.
    setup::InstallEditorViews(conf.window.get());
    setup::InstallDebugServices(setup::QtDebugServices(std::vector<std::string>(argv, argv + argc), &gui));
    return conf.program.get();
  });
}

// What the concentrator's window and program take from the configurator.
void Link_To_Configurator(conc::TForm2_main& window, conc::TConcentratorProgram& program) {
  // The redirection window addresses the controller typed in the
  // configurator for its serial reads and writes.
  window.Redirection_Model()->GetControllerNumber = setup::TypedControllerNumber;
  setup::Add_Product_Entries(window.Controller_Parameters_Menu(),
                             []() -> setup::TConfiguratorProgram& { return setup::CurrentMainForm(); });
  program.Before_Exception_Handling = [](const std::exception& e) {
    if (setup::TConfiguratorProgram* configurator = setup::ExistingMainForm()) configurator->ShowApplicationError(e);
  };
}

// The unattended transfer needs nobody to open the configurator: it opens
// once the event loop runs. A configurator that cannot open for it ends
// the program; `refused` says it has said why.
void Start_Unattended_Transfer(QApplication& app, bool& refused) {
  QTimer::singleShot(0, &app, [&refused] {
    const platform::TextOutcome opened = setup::CurrentMainForm().OpenForUnattendedTransfer();
    if (opened) return;
    refused = true;
    std::fprintf(stderr, "vnk: %s\n", opened.Message.c_str());
    QCoreApplication::exit(setup::TDeviceTransfers::UnattendedFailed);
  });
}

// A stop signal ends the program in order whatever window is open, and
// asks nothing: nobody may be there to answer. The configurator's unsaved
// changes are dropped (the log says so when there were any), the main
// window closes as the operator would close it, and the event loop ends
// without asking the other windows: quit() would close each first, and
// one that refused (the configurator with changes) would cancel it and
// keep the program running past the service manager's patience. The
// write-back follows once the loop has ended. Later signals find the stop
// under way (`stopping`) and change nothing.
auto Stop_In_Order(bool& stopping, const Configurator& conf, conc::TForm2_main& window) {
  return [&stopping, &conf, &window](int signal) {
    if (stopping) return;
    stopping = true;
    conc::WriteLog("Stop signal " + conc::TSignalBridge::Signal_Name(signal));
    if (conf.program && conf.program->DiscardUnsavedChanges())
      conc::WriteLog("Stop signal: the device configurator's unsaved changes were discarded");
    // Its close has nothing left to ask; it ends its transfers and queries.
    if (conf.window) conf.window->close();
    window.close();
    QCoreApplication::exit(0);
  };
}

// The program says what the unattended transfer did, whatever ended it:
// one that ended before its transfer did (the concentrator's automatic
// shutdown, a signal) transferred nothing for sure.
int Unattended_Exit_Status(const Configurator& conf, bool refused) {
  const setup::TDeviceTransfers* transfers = conf.window ? conf.window->Transfers() : nullptr;
  const std::optional<int> status = transfers ? transfers->UnattendedStatus() : std::nullopt;
  if (status) {
    if (*status != setup::TDeviceTransfers::UnattendedDone)
      std::fprintf(stderr, "vnk: %s\n", transfers->UnattendedOutcome().c_str());
    return *status;
  }
  const int result = setup::TDeviceTransfers::UnattendedFailed;
  if (!refused) std::fprintf(stderr, "vnk: the program ended before the unattended transfer did, exit status %d\n", result);
  return result;
}

// The configurator goes first, then the concentrator's program stops its
// threads and writes its objects back.
void Close_Program(conc::TConcentratorProgram& program, Configurator& conf) {
  program.Before_Exception_Handling = nullptr;
  if (conf.window) conf.window->Attach(nullptr);
  conf.program.reset();
  conf.window.reset();
  setup::InstallMainFormMaker({});
  program.FormDestroy();
  // The threads are gone: the GPRS socket closes with this function, not
  // among the static objects after it.
  conc::Install_Gprs_Server(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  conc::TSignalBridge::Hold_Stop_Signals();
  conc::Install_Qt_Message_Route();
  const QCommandLineOption config = Config_Option();
  if (Asks_Only_For_Text(argc, argv)) return Answer_With_Text(argc, argv, config);
  Run_Headless_Without_A_Display();
  QApplication app(argc, argv);
  Identify_Program();
  QCommandLineParser parser;
  Describe_Options(parser, config);
  parser.process(app);
  if (const std::optional<int> refused = Refused_Config_Option(parser, config)) return *refused;
  // Held until the program ends.
  platform::Folder_Lock folder_lock;
  platform::Folder_Lock tables_lock;
  if (const std::optional<int> refused = Refused_Locks(parser, config, folder_lock, tables_lock)) return *refused;

  conc::Install_Configurator_Hooks();
  conc::TForm2_main window;
  conc::TQtGuiInvoker gui(&window);
  platform::LinuxBeeper beeper([](std::string_view line) { conc::WriteLog(line); });
  // The upper channels' interrogation command reaches the program once it
  // exists; the threads that send it start only after that.
  conc::TConcentratorProgram* running_program = nullptr;
  const auto trace_view = [&window](const std::string& line) { window.Append_Trace_Line(line); };
  // Declared before the program: it outlives the channel threads it feeds.
  const auto iec104_server = conc::Make_Iec104_Server(gui, trace_view);
  const auto server_link = conc::Make_Server_Link(gui, iec104_server.get(), running_program);
  const auto gprs_server = conc::Make_Gprs_Server(gui, trace_view, running_program);
  conc::TCoreServices core = conc::Real_Core_Services();
  conc::Wire_Iec104_Server(core, *iec104_server);
  conc::Wire_Server_Link(core, *server_link);
  conc::Wire_Gprs_Server(core, *gprs_server);
  conc::TConcentratorProgram program(
      std::move(core),
      conc::Real_Thread_Factory(
          gui, trace_view,
          [&running_program] {
            if (running_program)
              running_program->Run_Guarded([&running_program] { running_program->Gen_Interrogation(false); });
          },
          iec104_server.get()),
      conc::Linux_Platform(&beeper), &window);
  running_program = &program;
  program.Headless = QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal";
  Configurator configurator;
  Install_Configurator(configurator, gui, argc, argv);
  Link_To_Configurator(window, program);
  program.Run_Guarded([&] { program.FormCreate(); });
  window.Attach(&program, &beeper);
  const setup::TZup_CLIparams& configurator_line = setup::AppSettings().CommandLine;
  const bool unattended = configurator_line.ReadSsh || configurator_line.WriteSsh;
  bool unattended_refused = false;
  if (unattended) Start_Unattended_Transfer(app, unattended_refused);
  bool stopping = false;
  conc::TSignalBridge stop_signals(Stop_In_Order(stopping, configurator, window));
  // The first activation minimizes the window when the settings ask for it.
  if (conc::Settings.onstartup_minimized)
    window.showMinimized();
  else
    window.show();
  int result = QApplication::exec();
  if (unattended) result = Unattended_Exit_Status(configurator, unattended_refused);
  Close_Program(program, configurator);
  result = result != 0 ? result : program.Exit_Status();
  // A thread the stop could not end may still use what the destructors
  // would free: the process ends here, its log and tables already written.
  if (program.Threads_Abandoned()) {
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
