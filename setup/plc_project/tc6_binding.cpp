/*
 * Turns PLCopen XML into a typed project handle, from a file, from text or as a new empty
 * document. Loaded input of both kinds goes through Bind, which answers either the project or an
 * error text. The root's class has to be bound to the document before DocumentElement is asked,
 * since that call picks the class.
 */
#include "setup/plc_project/tc6_binding.h"

#include "platform/xml_load.h"

namespace plc {

namespace {

TProjectResult Bind(platform::Xml_Load_Result loaded, const std::string& source = {}) {
  TProjectResult result;
  if (!loaded) {
    result.Error = std::move(loaded.error);
    return result;
  }
  auto document = std::make_shared<TXMLDocument>();
  document->Dom() = std::move(*loaded.document);
  document->Bind("project", std::string(kTC6Namespace), &TXMLProject);
  try {
    result.Project = Cast<IXMLProject>(IXMLDocument(document).DocumentElement());
  } catch (const EXMLDocError& error) {
    // Only a file has a name to put before the reason; text is refused with the bare message.
    result.Error = source.empty() ? std::string(error.what()) : source + ": " + error.what();
  }
  return result;
}

}  // namespace

TProjectResult LoadProject(const std::filesystem::path& file_name) {
  return Bind(platform::Load_Xml_File_As_Utf8(file_name, kKeepAllParse), file_name.string());
}

TProjectResult BindProjectText(std::string_view text) { return Bind(platform::Load_Xml_Text(text, kKeepAllParse)); }

IXMLProject NewProject() {
  auto document = std::make_shared<TXMLDocument>();
  document->Bind("project", std::string(kTC6Namespace), &TXMLProject);
  pugi::xml_node root = document->Dom().append_child("project");
  root.append_attribute("xmlns") = std::string(kTC6Namespace).c_str();
  return Cast<IXMLProject>(IXMLDocument(document).DocumentElement());
}

}  // namespace plc
