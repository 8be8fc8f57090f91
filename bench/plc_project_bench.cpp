// The PLC project on its way to the editor and back, on a generated project
// of real size (2,000 POUs, interfaces of 20 variables, ST bodies of 50
// lines, FBD bodies of 20 blocks), beside a bare pugixml parse and save of
// the same bytes: binding the configuration's lines, preparing the editor's
// file (load, interfaces emptied, re-indented write), the take-back text;
// and emptying the interfaces per POU at 200 and 2,000 POUs, which must not
// grow with the project (items are reached without walking from the first).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/file_io.h"
#include "setup/plc_project/plc_editor_link.h"

namespace {

std::string Project_Text(int pous) {
  std::string text =
      "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\" xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\n"
      "  <fileHeader companyName=\"Vnk\" productName=\"Vnk\" productVersion=\"0.1\" creationDateTime=\"2024-01-01T00:00:00\"/>\n"
      "  <types>\n    <dataTypes/>\n    <pous>\n";
  for (int p = 0; p < pous; ++p) {
    const std::string name = "Pou" + std::to_string(p);
    text += "      <pou name=\"" + name + "\" pouType=\"functionBlock\">\n        <interface>\n          <localVars>\n";
    for (int v = 0; v < 20; ++v) {
      text += "            <variable name=\"v" + std::to_string(v) + "\"><type><INT/></type>"
              "<initialValue><simpleValue value=\"" + std::to_string(v) + "\"/></initialValue></variable>\n";
    }
    text += "          </localVars>\n        </interface>\n";
    text += "        <body>\n          <ST>\n            <xhtml:p><![CDATA[";
    for (int l = 0; l < 50; ++l) text += "v" + std::to_string(l % 20) + " := v" + std::to_string((l + 1) % 20) + " + 1;\n";
    text += "]]></xhtml:p>\n          </ST>\n        </body>\n        <body>\n          <FBD>\n";
    for (int b = 0; b < 20; ++b) {
      const std::string id = std::to_string(b + 1);
      text += "            <block localId=\"" + id + "\" width=\"80\" height=\"60\" typeName=\"ADD\" executionOrderId=\"" + id +
              "\"><position x=\"" + std::to_string(b * 100) + "\" y=\"40\"/><inputVariables><variable formalParameter=\"IN1\">"
              "<connectionPointIn><relPosition x=\"0\" y=\"20\"/><connection refLocalId=\"" + std::to_string(b) +
              "\"/></connectionPointIn></variable></inputVariables><inOutVariables/><outputVariables>"
              "<variable formalParameter=\"OUT\"><connectionPointOut><relPosition x=\"80\" y=\"20\"/></connectionPointOut>"
              "</variable></outputVariables></block>\n";
    }
    text += "          </FBD>\n        </body>\n      </pou>\n";
  }
  text += "    </pous>\n  </types>\n  <instances><configurations/></instances>\n</project>";
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string& Big() {
  static const std::string text = Project_Text(2000);
  return text;
}

std::filesystem::path Scratch() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("plc_bench_" + std::to_string(::getpid()) + ".xml");
  return path;
}

// The project file as PrepareProjectFile finds it: re-indented, CR LF.
const std::string& Big_File() {
  static const std::string text = [] {
    plc::TPLCEditorLink link;
    link.ProjectFile = Scratch();
    link.ParseProjectList(Lines(Big()));
    link.SaveProjectFile();
    std::string bytes = platform::Read_File(Scratch()).value_or("");
    std::filesystem::remove(Scratch());
    return bytes;
  }();
  return text;
}

// The bare pair the binding is held against: pugixml parsing the same bytes
// and saving them to a file; 0 the configuration's text, 1 the project file.
void BM_BarePugixmlParseAndSave(benchmark::State& state) {
  const std::string& bytes = state.range(0) == 0 ? Big() : Big_File();
  for (auto _ : state) {
    pugi::xml_document document;
    document.load_buffer(bytes.data(), bytes.size(), plc::kKeepAllParse);
    document.save_file(Scratch().c_str(), "  ", pugi::format_indent);
  }
  std::filesystem::remove(Scratch());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BarePugixmlParseAndSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseProjectList(benchmark::State& state) {
  const std::vector<std::string> lines = Lines(Big());
  for (auto _ : state) {
    plc::TPLCEditorLink link;
    benchmark::DoNotOptimize(link.ParseProjectList(lines));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Big().size()));
}
BENCHMARK(BM_ParseProjectList)->Unit(benchmark::kMillisecond);

void BM_PrepareProjectFile(benchmark::State& state) {
  plc::TPLCEditorLink link;
  link.ProjectFile = Scratch();
  link.ParseProjectList(Lines(Big()));
  for (auto _ : state) {
    state.PauseTiming();
    link.ParseProjectList(Lines(Big()));
    link.SaveProjectFile();
    state.ResumeTiming();
    benchmark::DoNotOptimize(link.PrepareProjectFile());
  }
  std::filesystem::remove(Scratch());
}
BENCHMARK(BM_PrepareProjectFile)->Unit(benchmark::kMillisecond);

void BM_TakeBackText(benchmark::State& state) {
  plc::TPLCEditorLink link;
  link.ParseProjectList(Lines(Big()));
  for (auto _ : state) benchmark::DoNotOptimize(link.ProjectLines().size());
}
BENCHMARK(BM_TakeBackText)->Unit(benchmark::kMillisecond);

// Per POU: the time for all divided by their number stays flat from 200 to
// 2,000 POUs.
void BM_ClearPouInterfacesPerPou(benchmark::State& state) {
  const std::string text = Project_Text(static_cast<int>(state.range(0)));
  plc::TPLCEditorLink link;
  for (auto _ : state) {
    state.PauseTiming();
    link.ParseProject(text);
    state.ResumeTiming();
    link.ClearPouInterfaces();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClearPouInterfacesPerPou)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
