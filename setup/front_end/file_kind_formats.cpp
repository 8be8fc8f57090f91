/*
 * Builds the table that maps file kinds to the calls that load and save them, and implements the
 * XML pair behind one of its entries. CSV, binary image and archive go through FormatKind, which
 * casts the configuration's own format object to the installed class and answers false when that
 * fails. The object export and the XML work on the configuration directly, so their Format stays
 * null. Both XML functions use XmlConf as working document, so whatever it held before a call is
 * gone afterwards.
 */
#include "setup/front_end/file_kind_formats.h"

#include "platform/file_io.h"
#include "setup/formats/binary_setup_format.h"
#include "setup/formats/csv_format.h"
#include "setup/formats/setup_archive.h"
#include "setup/front_end/configuration_files.h"
#include "setup/model/setup_log.h"

namespace setup {

TFileKindFormats InstalledFileKindFormats() {
  TFileKindFormats formats;
  formats.Set(FileKindCsv, FormatKind<TCSVFormat>(
                               &TGWSetupData::CsvFormat,
                               [](TCSVFormat& f, const std::string& name) { return f.LoadFromFile(name); },
                               [](TCSVFormat& f, const std::string& name) { return f.SaveToFile(name, false); }));
  // The image is written with its three extension blocks and the device
  // information words.
  TKindFormat image = FormatKind<TBINFormat>(
      &TGWSetupData::BinFormat, [](TBINFormat& f, const std::string& name) { return f.LoadFromFile(name); },
      [](TBINFormat& f, const std::string& name) { return f.SaveToFile(name, 3, true); });
  image.Lenient = [](TGWSetupData& setup, bool on) {
    if (setup.BinFormat) setup.BinFormat->KeepFormulaErrors = on;
  };
  image.SetOnError = [](TGWSetupData& setup, TKindFormat::TErrorHandler handler) {
    if (!setup.BinFormat) return;
    // An empty handler is passed on as an empty function instead of being wrapped: the lambda
    // below would itself count as set, and calling the empty handler inside it throws
    // std::bad_function_call.
    if (!handler) {
      setup.BinFormat->SetOnAsk({});
      return;
    }
    // The handler is captured by value, so it outlives this call. The int reference is not
    // touched, so a handler can report an error but not answer it.
    setup.BinFormat->SetOnAsk([handler](TBINFileFormat&, std::string_view text, int&, std::string_view caption) {
      handler(text, caption);
    });
  };
  formats.Set(FileKindBin, image);
  // The archive answers 0 when the whole tree was packed or unpacked.
  formats.Set(FileKindTarXz, FormatKind<TTarXzFormat>(
                                 &TGWSetupData::TarXzFormat,
                                 [](TTarXzFormat& f, const std::string& name) { return f.LoadFromFile(name) == 0; },
                                 [](TTarXzFormat& f, const std::string& name) { return f.SaveToFile(name) == 0; }));
  // Load stays null, which makes this kind write only.
  TKindFormat objects;
  objects.Save = [](TGWSetupData& setup, const std::string& name) { return ExportObjectsToFile(setup, name); };
  formats.Set(FileKindObjectExport, objects);
  TKindFormat xml;
  xml.Load = [](TGWSetupData& setup, const std::string& name) { return LoadXmlFile(setup, name); };
  xml.Save = [](TGWSetupData& setup, const std::string& name) { return SaveXmlFile(setup, name); };
  formats.Set(FileKindXml, xml);
  return formats;
}

bool LoadXmlFile(TGWSetupData& setup, const std::string& name, std::string* error) {
  std::string local_error;
  // Lets the steps below store a reason without a null test; the table's entries pass no string,
  // so their reason ends in local_error.
  std::string& why = error != nullptr ? *error : local_error;
  setup.XmlConf->NewDocument();
  auto text = platform::Read_File(name);
  if (!text) {
    why = "not readable";
    SetupLog().AddError("General", "XML file not read: " + name);
    return false;
  }
  // The file is UTF-8, as the writer writes it; a byte-order mark is
  // skipped. Invalid UTF-8 is the XML reader's error.
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  // Checked before anything is reset: a file that is no device XML leaves
  // the configuration being edited as it was.
  if (!setup.XmlConf->LoadXmlText(*text, &why)) {
    SetupLog().AddError("General", "XML file not read: " + name + ": " + why);
    setup.XmlConf->NewDocument();
    return false;
  }
  // The first parse was only a check. From here the previous configuration is gone, and the
  // document that gets built is the one loaded after the reset.
  setup.ResetConfiguration();
  if (!setup.XmlConf->LoadXmlText(*text, &why)) return false;
  if (!setup.XmlConf->BuildSetupFromXml()) {
    why = "no configuration in the document";
    SetupLog().AddError("General", "XML file not built: " + name);
    return false;
  }
  return true;
}

bool SaveXmlFile(TGWSetupData& setup, const std::string& name, std::string* error) {
  setup.PrepareObjectAddresses();
  bool ok = setup.XmlConf->BuildError.empty();
  if (!ok) {
    if (error != nullptr) *error = setup.XmlConf->BuildError;
    SetupLog().AddError("General", setup.XmlConf->BuildError);
  } else {
    ok = platform::Write_File_Atomically(name, setup.XmlConf->GetFormattedXmlText(), error);
  }
  // Runs on success and failure alike, and only after the error text or the formatted XML has been
  // taken from the document.
  setup.XmlConf->NewDocument();
  return ok;
}

}  // namespace setup
