// The concentrator program. Runs with a window, or headless with
// QT_QPA_PLATFORM=offscreen; SIGTERM and SIGINT close it in order.
//
//   vnk [--config FOLDER] [device configurator options] [SETUP-FILE]
//
// FOLDER holds param.txt, Vnk.conf and the side files, and is the root
// that Windows drive paths in the settings are taken from, so several
// configurations can run side by side. The working folder by default.
//
// The device configurator's options are read by its own settings
// (setup/model/command_line.h); they are listed here for --help. With
// --read-ssh or --write-ssh the configurator opens at start-up, runs the
// transfer and ends the program with its status (0 done, 1 failed, 2 the
// [Options] UnattendedTimeout of concSetup.ini passed); a program that
// ends before its transfer did, whatever ended it, ends with 1.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <optional>

#include "app/concentrator_program.h"
#include "app/configurator_hooks.h"
#include "app/operator/qt/qt_gui_invoker.h"
#include "app/operator/qt/qt_user_prompts.h"
#include "app/program_wiring.h"
#include "app/qt/main_window.h"
#include "app/qt/signal_bridge.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/beeper.h"
#include "platform/file_io.h"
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

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("vnk");
  QCommandLineParser parser;
  parser.setApplicationDescription("Vnk telecontrol concentrator");
  parser.addHelpOption();
  const QCommandLineOption config({"c", "config"}, "Configuration folder (settings files and drive root).", "folder");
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
  parser.process(app);
  if (parser.isSet(config)) {
    const std::filesystem::path folder = QDir(parser.value(config)).absolutePath().toStdString();
    conc::Set_Settings_Folder(folder);
    platform::Set_Drive_Root(folder);
  }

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
  // The device configurator: its formats installed before any
  // configuration is made, its window made on the first product item.
  setup::InstallSetupCsvFormat();
  setup::InstallSetupBinFormat();
  setup::InstallSetupArchiveFormat();
  setup::InstallDeviceXmlConf();
  setup::Install_Linux_Conf_Link();
  std::unique_ptr<setup::TMainform_qb2> conf_window;
  std::unique_ptr<conc::TQtUserPrompts> conf_prompts;
  std::unique_ptr<setup::TConfiguratorProgram> conf_program;
  setup::InstallMainFormMaker([&]() -> setup::TConfiguratorProgram* {
    conf_window = std::make_unique<setup::TMainform_qb2>();
    conf_prompts = std::make_unique<conc::TQtUserPrompts>(conf_window.get());
    setup::TConfiguratorProgram::TServices services;
    services.Prompts = conf_prompts.get();
    services.View = conf_window.get();
    services.Grids = conf_window->Grids();
    services.Gui = &gui;
    conf_program = std::make_unique<setup::TConfiguratorProgram>(std::move(services));
    conf_program->FormCreate();
    conf_window->Attach(conf_program.get());
    // The side editors show their Qt windows over the configurator.
    setup::InstallEditorViews(conf_window.get());
    setup::InstallDebugServices(setup::QtDebugServices(std::vector<std::string>(argv, argv + argc), &gui));
    return conf_program.get();
  });
  // The redirection window addresses the controller typed in the
  // configurator for its serial reads and writes.
  window.Redirection_Model()->GetControllerNumber = setup::TypedControllerNumber;
  setup::Add_Product_Entries(window.Controller_Parameters_Menu(),
                             []() -> setup::TConfiguratorProgram& { return setup::CurrentMainForm(); });
  program.Before_Exception_Handling = [](const std::exception& e) {
    if (setup::TConfiguratorProgram* configurator = setup::ExistingMainForm()) configurator->ShowApplicationError(e);
  };
  program.Run_Guarded([&] { program.FormCreate(); });
  window.Attach(&program, &beeper);
  // The unattended transfer needs nobody to open the configurator.
  const setup::TZup_CLIparams& configurator_line = setup::AppSettings().CommandLine;
  const bool unattended = configurator_line.ReadSsh || configurator_line.WriteSsh;
  bool unattended_refused = false;
  if (unattended) {
    QTimer::singleShot(0, &app, [&unattended_refused] {
      const std::string refusal = setup::CurrentMainForm().OpenForUnattendedTransfer();
      if (refusal.empty()) return;
      unattended_refused = true;
      std::fprintf(stderr, "vnk: %s\n", refusal.c_str());
      QCoreApplication::exit(setup::TDeviceTransfers::UnattendedFailed);
    });
  }
  conc::TSignalBridge stop_signals([&] { window.close(); });
  // The first activation minimizes the window when the settings ask for it.
  if (conc::Settings.onstartup_minimized)
    window.showMinimized();
  else
    window.show();
  int result = QApplication::exec();
  if (unattended) {
    // The program says what the transfer did, whatever ended it: one that
    // ended before its transfer did (the concentrator's automatic shutdown,
    // a signal) transferred nothing for sure.
    const setup::TDeviceTransfers* transfers = conf_window ? conf_window->Transfers() : nullptr;
    const std::optional<int> status = transfers ? transfers->UnattendedStatus() : std::nullopt;
    if (status) {
      result = *status;
      if (result != setup::TDeviceTransfers::UnattendedDone)
        std::fprintf(stderr, "vnk: %s\n", transfers->UnattendedOutcome().c_str());
    } else {
      result = setup::TDeviceTransfers::UnattendedFailed;
      if (!unattended_refused)
        std::fprintf(stderr, "vnk: the program ended before the unattended transfer did, exit status %d\n", result);
    }
  }
  program.Before_Exception_Handling = nullptr;
  if (conf_window) conf_window->Attach(nullptr);
  conf_program.reset();
  conf_window.reset();
  setup::InstallMainFormMaker({});
  program.FormDestroy();
  // The threads are gone: the GPRS socket closes with this function, not
  // among the static objects after it.
  conc::Install_Gprs_Server(nullptr);
  return result;
}
