#include "setup/front_end/debug_window.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <typeinfo>

#include "platform/file_io.h"
#include "platform/user_prompts.h"
#include "setup/device_link/process_runner.h"
#include "setup/formats/csv_format.h"
#include "setup/front_end/configurator_program.h"
#include "setup/front_end/port_groups.h"
#include "setup/front_end/template_maker.h"
#include "setup/linux_config/conf_file.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/app_settings.h"
#include "setup/model/device.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_thread.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// The class name without its namespace.
std::string ClassName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string IdText(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

}  // namespace

std::string MaskedCommandLine(const std::vector<std::string>& args) {
  std::string out;
  bool mask_next = false;
  bool uri_next = false;
  for (const std::string& arg : args) {
    std::string shown = arg;
    const auto mask_uri = [](std::string uri) {
      // scheme://user:password@host: the password between the user's ":"
      // and the "@".
      const size_t start = uri.find("://");
      const size_t from = start == std::string::npos ? 0 : start + 3;
      const size_t at = uri.find('@', from);
      if (at == std::string::npos) return uri;
      const size_t colon = uri.find(':', from);
      if (colon == std::string::npos || colon > at) return uri;
      return uri.substr(0, colon + 1) + "***" + uri.substr(at);
    };
    if (mask_next) {
      shown = "***";
    } else if (uri_next) {
      shown = mask_uri(arg);
    } else if (arg.starts_with("--ssh-pw=")) {
      shown = "--ssh-pw=***";
    } else if (arg.starts_with("--uri=")) {
      shown = "--uri=" + mask_uri(arg.substr(6));
    }
    mask_next = arg == "--ssh-pw";
    uri_next = arg == "--uri";
    if (!out.empty()) out += ' ';
    out += shown;
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

TForm_DebugTest::TForm_DebugTest(TConfiguratorProgram& program, TDebugServices services)
    : program_(program), services_(std::move(services)) {}

TForm_DebugTest::~TForm_DebugTest() = default;

void TForm_DebugTest::ObjAddrUpClick() {
  TCountClass* counter = program_.SetupData->GetAddrCounter();
  std::string memo;
  for (int i = 0; counter != nullptr && i < counter->Count(); ++i) {
    const TIntPair* pair = counter->GetItem(i);
    memo += std::to_string(pair->Key) + " - " + std::to_string(pair->Count) + "\r\n";
  }
  Memo = memo;
}

void TForm_DebugTest::ThreadsClick() {
  std::string memo;
  {
    TSetupThreadList::Locked locked(SetupThreadList());
    const auto& threads = locked.Threads();
    memo += "thread count: " + std::to_string(threads.size()) + "\r\n";
    memo += "Main thread: " + IdText(std::this_thread::get_id()) + ", procID " + std::to_string(getpid()) + "\r\n";
    for (const TThread* t : threads) {
      const std::string id = IdText(t->ThreadId());
      if (const auto* dos = dynamic_cast<const TDosThread*>(t)) {
        memo += "TD: id:" + id + "\r\n   class:" + ClassName(typeid(*dos)) + "\r\n   size:" +
                std::to_string(sizeof(TDosThread)) + "\r\n   procid:" + std::to_string(dos->ChildThreadId()) +
                "\r\n   c:" + dos->CommandLineText() + "\r\n   d:" + (dos->Finished() ? "True" : "False") + "\r\n";
      } else {
        memo += "T: id:" + id + "\r\n   class:" + ClassName(typeid(*t)) + "\r\n   size:" +
                std::to_string(sizeof(TThread)) + "\r\n";
      }
    }
  }
  Memo = memo;
}

void TForm_DebugTest::FormsClick() {
  const std::vector<TRegisteredWindow> windows =
      services_.TopLevelWindows ? services_.TopLevelWindows() : RegisteredEditorWindows();
  Caption = std::to_string(windows.size());
  std::string memo = "Application.ComponentCount: " + std::to_string(windows.size()) + "\r\n";
  for (const auto& w : windows) memo += w.Name + " size:" + std::to_string(w.Size) + " Bytes\r\n";
  Memo = memo;
}

void TForm_DebugTest::DeviceInfoClick() {
  Memo = services_.DeviceAnswer ? Join(services_.DeviceAnswer()) : std::string();
}

void TForm_DebugTest::ZupConfClick() {
  auto* conf = dynamic_cast<TLinuxConf*>(program_.SetupData->LinuxConf());
  Memo = conf != nullptr && conf->ZupConfFile != nullptr ? conf->ZupConfFile->GetText() : std::string();
}

void TForm_DebugTest::KovrimXmlClick() {
  Memo = program_.SetupData->XmlConf ? program_.SetupData->XmlConf->GetFormattedXmlText() : std::string();
}

void TForm_DebugTest::AttachmentClick() {
  // A Linux program file carries no attachment record.
  Memo = "orig: 0\r\ntyp: 0\r\nsig: \r\n" + program_.Settings().GetAttachmentText();
}

void TForm_DebugTest::CliParamsClick() { Memo = MaskedCommandLine(services_.CommandLine); }

void TForm_DebugTest::LoadedLinuxFilesClick() {
  std::vector<std::string> loaded;
  std::vector<std::string> not_loaded;
  if (services_.LoadedLinuxFiles) services_.LoadedLinuxFiles(loaded, not_loaded);
  Memo = "Loaded1:\r\n" + Join(loaded) + "\r\nNotLoaded1:\r\n" + Join(not_loaded) + "\r\n";
}

void TForm_DebugTest::DivByZeroClick() { throw EDivByZero(); }

void TForm_DebugTest::ForbPortsQB2Click() { EditForbiddenPorts10(Ports); }
void TForm_DebugTest::ForbPortsClick() { EditForbiddenPorts(Ports); }
void TForm_DebugTest::PrtGroupingClick() { EditRedundantPairs(RangeList); }

bool TForm_DebugTest::FmClick() {
  const std::string tool = program_.Settings().Options.FormulaTool;
  if (tool.empty()) {
    Memo = "No formula tool is set ([Options] FormulaTool of concSetup.ini); nothing runs.\r\n";
    return false;
  }
  if (FormulaToolRunning()) {
    Memo = "The formula tool is still running.\r\n";
    return false;
  }
  auto* csv = dynamic_cast<TCSVFormat*>(program_.SetupData->CsvFormat.get());
  if (csv == nullptr || services_.Gui == nullptr) {
    Memo = "The formula tool cannot run here (no CSV format or no event loop).\r\n";
    return false;
  }
  // A name of its own in the private work folder: another program's file
  // of the same name must not be read back, nor this one read by others.
  const std::string folder = GetWorkFolder(program_.Settings());
  std::string error;
  if (!EnsurePrivateDirectory(folder, &error)) {
    Memo = "The work folder is not usable: " + error + "\r\n";
    return false;
  }
  static std::atomic<int> serial{0};
  tool_file_ = (fs::path(folder) / ("formulas_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".csv")).string();
  if (!csv->SaveToFile(tool_file_, false)) {
    Memo = "The configuration could not be written for the formula tool.\r\n";
    return false;
  }
  // The import replaces devices and formulas: nothing edits them meanwhile.
  program_.EditingLocked = true;
  program_.GridsEnabled = false;
  tool_done_ = false;
  tool_ = std::make_unique<TDosThread>(*services_.Gui);
  tool_->SetCommandLine({tool, tool_file_});
  tool_->SetOnExit([this](TDosThread*, std::string_view, int code) { ToolEnded(code); });
  Memo = "Formula tool started: " + tool + " " + tool_file_ + "\r\n";
  tool_->Start();
  return true;
}

void TForm_DebugTest::ToolEnded(int exit_code) {
  tool_done_ = true;
  program_.EditingLocked = false;
  program_.GridsEnabled = true;
  auto* csv = dynamic_cast<TCSVFormat*>(program_.SetupData->CsvFormat.get());
  const auto bytes = platform::Read_File(tool_file_);
  std::error_code ignored;
  fs::remove(tool_file_, ignored);
  if (exit_code != 0 || csv == nullptr || !bytes) {
    Memo += "The formula tool ended with code " + std::to_string(exit_code) + "; nothing was imported.\r\n";
    return;
  }
  if (!csv->ImportFromLines(TCSVFormat::DecodeFileLines(*bytes))) {
    Memo += "The formula tool's file could not be imported.\r\n";
    return;
  }
  program_.BuildGrids();
  program_.confChange();
  Memo += "Formula tool done.\r\n";
}

void TForm_DebugTest::Iec61850Click() {
  program_.Prompts().Choose_File_To_Open({{}, "SCL files (*.icd;*.scd;*.cid;*.xml)|*.icd;*.scd;*.cid;*.xml", {}, {}, {}});
}

void TForm_DebugTest::ObjToHtmlClick() {
  const auto chosen = program_.Prompts().Choose_File_To_Save({{}, "HTML files (*.html)|*.html", {}, "html", {}});
  if (!chosen) return;
  const std::string file = chosen->string();
  if (services_.SaveObjectsHtml) {
    services_.SaveObjectsHtml(file);
    return;
  }
  // The objects as the tables list them: device, object, addresses, comment.
  const TGWSetupData& s = *program_.SetupData;
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Objects</title></head><body>\n<table border=\"1\">\n"
      "<tr><th>Dev</th><th>Obj</th><th>Type</th><th>Obj. Addr. Down</th><th>Obj. Addr. Up</th><th>Comment</th></tr>\n";
  for (int d = 0; d < s.DeviceCount(); ++d)
    for (int o = 0; o < s.GetDevice(d)->ObjectCount(); ++o) {
      const Objekt& obj = *s.GetObject(d, o);
      html += "<tr><td>" + std::to_string(d + 1) + "</td><td>" + std::to_string(o + 1) + "</td><td>" +
              std::to_string(obj.GetObjType()) + "</td><td>" + std::to_string(obj.GetObjAddrDown()) + "</td><td>" +
              std::to_string(obj.GetObjAddrUp()) + "</td><td>" + HtmlEscape(obj.GetComment()) + "</td></tr>\n";
    }
  html += "</table>\n</body></html>\n";
  std::string error;
  if (!platform::Write_File_Atomically(file, html, &error)) program_.ShowStatus("Error", "Not written: " + error);
}

void TForm_DebugTest::GoClick() { program_.OpenProduct(EditPC); }

void TForm_DebugTest::TestFileClick() {
  const auto chosen = program_.Prompts().Choose_File_To_Open({});
  if (!chosen) return;
  const std::string name = chosen->string();
  std::string device = program_.ProductOfFile(name);
  if (device.empty()) device = "?";
  Memo = name + "\r\nDevice=" + device + "\r\n";
}

void TForm_DebugTest::TemplateClick() { ShowTemplateMaker(); }

void TForm_DebugTest::SaveCsvVerClick() {
  const auto chosen = program_.Prompts().Choose_File_To_Save({{}, "CSV files (*.csv)|*.csv", {}, "csv", {}});
  auto* csv = dynamic_cast<TCSVFormat*>(program_.SetupData->CsvFormat.get());
  if (!chosen || csv == nullptr) return;
  // Beside the chosen file: the process's folder is the concentrator's
  // configuration folder.
  const fs::path base = chosen->parent_path() / chosen->stem();
  for (int version = 1; version <= 41; ++version) {
    csv->WriteVersion = version;
    csv->SaveToFile(base.string() + "_v" + std::to_string(version) + ".csv", false);
  }
  csv->WriteVersion = 41;
}

// ------------------------------------------------------------ instance

namespace {
struct TDebugSlot {
  TDebugServices Services;
  TConfiguratorProgram* MadeFor = nullptr;
  std::unique_ptr<TForm_DebugTest> Form;
};
TDebugSlot& Slot() {
  static TDebugSlot slot;
  return slot;
}
}  // namespace

void InstallDebugServices(TDebugServices services) { Slot().Services = std::move(services); }

TForm_DebugTest& DebugTestForm() {
  TDebugSlot& slot = Slot();
  TConfiguratorProgram& main = CurrentMainForm();
  if (slot.Form && slot.MadeFor != &main) ReleaseDebugTestForm();
  if (!slot.Form) {
    slot.MadeFor = &main;
    slot.Form = std::make_unique<TForm_DebugTest>(main, slot.Services);
    RegisterEditorWindow("Form_DebugTest", "TForm_DebugTest", sizeof(TForm_DebugTest));
  }
  return *slot.Form;
}

void ReleaseDebugTestForm() {
  ReleaseEditorWindow("Form_DebugTest");
  Slot().Form.reset();
  Slot().MadeFor = nullptr;
}

void ShowDebugWindow() {
  TConfiguratorProgram& main = CurrentMainForm();
  main.Grids().CommitGridEdits();
  TForm_DebugTest& form = DebugTestForm();
  form.Visible = true;
  if (form.ShowWindow)
    form.ShowWindow();
  else if (TForm_DebugTest::DefaultShowWindow)
    TForm_DebugTest::DefaultShowWindow(form);
}

}  // namespace setup
