#pragma once
// Tables as other tools leave them: a table file rewritten by pxlib itself
// (not through our writer), keyed or not, its rows in a chosen order. Users
// make such tables with table tools: plain unkeyed tables, or keyed tables
// whose rows were appended out of key order.

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <paradox.h>
}

namespace testing_support {

// Rewrites `file` through pxlib with the same fields, code page, table name
// and records: `key_fields` primary key fields (0: an unkeyed table) and the
// rows in `order` (indexes of the rows as the file held them; rows not
// named are dropped). An empty `order` writes the rows reversed.
inline bool Rewrite_With_Pxlib(const std::filesystem::path& file, int key_fields, std::vector<int> order = {}) {
  const std::string path = file.string();
  pxdoc_t* in = PX_new();
  if (PX_open_file(in, path.c_str()) < 0) {
    PX_delete(in);
    return false;
  }
  const int rows = PX_get_num_records(in);
  const int num_fields = PX_get_num_fields(in);
  const int record_size = in->px_head->px_recordsize;
  const int code_page = in->px_head->px_doscodepage;
  const std::string table_name = in->px_head->px_tablename ? in->px_head->px_tablename : "";
  struct Field {
    std::string name;
    char type;
    int len;
  };
  std::vector<Field> fields;
  for (int i = 0; i < num_fields; ++i) {
    const pxfield_t* f = PX_get_field(in, i);
    fields.push_back({f->px_fname, f->px_ftype, f->px_flen});
  }
  std::vector<std::vector<char>> records(static_cast<size_t>(rows), std::vector<char>(static_cast<size_t>(record_size)));
  for (int r = 0; r < rows; ++r) PX_get_record(in, r, records[static_cast<size_t>(r)].data());
  PX_delete(in);

  if (order.empty())
    for (int r = rows - 1; r >= 0; --r) order.push_back(r);
  pxdoc_t* out = PX_new();
  auto* px_fields = static_cast<pxfield_t*>(out->malloc(out, fields.size() * sizeof(pxfield_t), "fields"));
  for (size_t i = 0; i < fields.size(); ++i)
    px_fields[i] = {PX_strdup(out, fields[i].name.c_str()), fields[i].type, fields[i].len, 0};
  bool ok = PX_create_file(out, px_fields, num_fields, path.c_str(),
                           key_fields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) == 0;
  if (ok) {
    out->px_head->px_doscodepage = code_page;
    ok = PX_set_tablename(out, table_name.c_str()) == 0 &&
         (key_fields == 0 || PX_set_value(out, "numprimkeys", static_cast<float>(key_fields)) == 0);
  }
  for (size_t i = 0; ok && i < order.size(); ++i) ok = PX_put_record(out, records.at(static_cast<size_t>(order[i])).data()) >= 0;
  PX_delete(out);
  return ok;
}

}  // namespace testing_support
