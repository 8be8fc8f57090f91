#pragma once
// Builds workbook containers part by part, for tests that need a workbook
// another program could have written (shared strings, rich text, 1904
// dates, rows without references) or a broken one.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

using TXlsxParts = std::map<std::string, std::string>;

// The parts as a zip archive in memory (deflated).
inline std::vector<uint8_t> Zip_Parts(const TXlsxParts& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  zip_source_keep(target);
  for (const auto& [name, text] : parts) {
    zip_source_t* s = zip_source_buffer(zip, text.data(), text.size(), 0);
    zip_file_add(zip, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(zip);
  std::vector<uint8_t> bytes;
  zip_stat_t st;
  if (zip_source_stat(target, &st) == 0 && zip_source_open(target) == 0) {
    bytes.resize(st.size);
    zip_source_read(target, bytes.data(), st.size);
    zip_source_close(target);
  }
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

// The parts of a zip archive in memory (what a writer made, to be changed
// and zipped again); empty when it is no zip.
inline TXlsxParts Unzip_Parts(const std::vector<uint8_t>& bytes) {
  TXlsxParts parts;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!zip) {
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return parts;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_file_t* file = zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) == 0
                           ? zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)
                           : nullptr;
    if (!file) continue;
    std::string text(st.size, '\0');
    const zip_int64_t got = zip_fread(file, text.data(), st.size);
    zip_fclose(file);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    parts[st.name] = std::move(text);
  }
  zip_discard(zip);
  zip_error_fini(&error);
  return parts;
}

// The parts and one more, `name`, of `size` bytes that `generate` makes
// a chunk at a time (it fills up to `room` bytes at `into` and says how many),
// deflated into the zip file `file`: a part that unpacks to far more than
// the test should hold. False when the file cannot be written whole.
inline bool Zip_Parts_With_Generated_Part(const std::filesystem::path& file, const TXlsxParts& parts,
                                          const std::string& name, uint64_t size,
                                          std::function<size_t(char* into, size_t room)> generate) {
  struct Generated {
    std::function<size_t(char*, size_t)> generate;
    uint64_t size;
    zip_error_t error;
  };
  Generated generated{std::move(generate), size, {}};
  zip_error_init(&generated.error);
  const auto callback = [](void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) -> zip_int64_t {
    auto& g = *static_cast<Generated*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_READ: return static_cast<zip_int64_t>(g.generate(static_cast<char*>(data), length));
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = g.size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&g.error, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default: return -1;
    }
  };
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return false;
  bool ok = true;
  for (const auto& [part, text] : parts) {
    zip_source_t* s = zip_source_buffer(zip, text.data(), text.size(), 0);
    ok = ok && s && zip_file_add(zip, part.c_str(), s, ZIP_FL_ENC_UTF_8) >= 0;
  }
  zip_source_t* big = zip_source_function(zip, callback, &generated);
  ok = ok && big && zip_file_add(zip, name.c_str(), big, ZIP_FL_ENC_UTF_8) >= 0;
  if (!ok) {
    zip_discard(zip);
    return false;
  }
  return zip_close(zip) == 0;
}

// A minimal workbook whose first sheet holds `sheet_data` (the inside of
// <sheetData>), with `shared` strings and a date style (s="1").
inline TXlsxParts Workbook_Parts(const std::string& sheet_data, const std::vector<std::string>& shared = {},
                                 bool date1904 = false) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  TXlsxParts parts;
  parts["[Content_Types].xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  parts["_rels/.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
      rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  parts["xl/workbook.xml"] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" +
                             rel + "\"><workbookPr" + (date1904 ? " date1904=\"1\"" : "") +
                             "/><sheets><sheet name=\"Objects\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>";
  parts["xl/_rels/workbook.xml.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId7\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId8\" Type=\"" + rel + "/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>"
      "<Relationship Id=\"rId9\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/></Relationships>";
  std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + ns + "\">";
  for (const std::string& s : shared) sst += "<si>" + s + "</si>";
  parts["xl/sharedStrings.xml"] = sst + "</sst>";
  parts["xl/styles.xml"] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + ns +
                           "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"[$-425]dd\\.mm\\.yyyy\"/>"
                           "<numFmt numFmtId=\"165\" formatCode=\"&quot;day&quot;0.00\"/></numFmts>"
                           "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
                           "</cellXfs></styleSheet>";
  parts["xl/worksheets/sheet1.xml"] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + ns +
                                      "\"><sheetData>" + sheet_data + "</sheetData></worksheet>";
  return parts;
}

}  // namespace testing_support
