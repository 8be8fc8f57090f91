// The CSV exchange of a 100,000-row Objektid made by make_config, each
// direction beside the bare work it rests on:
//   BM_Csv_Export beside BM_Bare_Csv_Export: a plain loop that formats the
//     same values with std::to_chars and writes the same kind of file the
//     same way (code page conversion, temporary file and rename);
//   BM_Csv_Import beside BM_Bare_Csv_Import: reading the file plus a plain
//     fill of the same rows from values already converted, and Save.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/table_exchange_bench
//
//   BM_Excel_Export beside BM_Bare_Excel_Export: libxlsxwriter writing the
//     same typed cells in a plain loop;
//   BM_Excel_Import beside BM_Bare_Excel_Import: a bare pass of the reader
//     over the sheet plus the same bare fill and Save.
// BM_Excel_Import reports the process's peak memory (peak_rss_mb); run it
// alone (--benchmark_filter=BM_Excel_Import$) for the import's own figure.
//
//   BM_Csv_Import_Million: a file of a million object records (90 MB, as
//     a spreadsheet saves a whole region's objects) imported into the
//     table in a child process of its own, as the program does it: the
//     table opened from its file, the import, its save. peak_mb is what
//     the child's resident memory grew by at most, file_mb the file's
//     size, and peak_per_file their ratio.
//
// Goals: BM_Csv_Export within 2x of BM_Bare_Csv_Export; BM_Csv_Import
// within 2x of BM_Bare_Csv_Import; BM_Excel_Export within 1.3x of
// BM_Bare_Excel_Export; BM_Excel_Import within 2x of BM_Bare_Excel_Import;
// BM_Csv_Import_Million's peak_per_file at most 6: the table the file
// makes (387 bytes a record against the file's 90) and the file's text.
//
//   BM_Xml_Stream_Reads/N: the workbook element stream over a worksheet of
//     20,000 rows whose source hands over N bytes a read (16, as an
//     unpacking that yields little at a time; 256 KB, a whole chunk).
// Goal: BM_Xml_Stream_Reads/16 within 2x of BM_Xml_Stream_Reads/262144: a
// read costs the bytes it brings, not the room it is given.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_configuration.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/field_text.h"
#include "concentrator/config/object_excel.h"
#include "concentrator/config/table_csv.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/paradox_table.h"
#include "platform/xlsx_reader.h"
#include "platform/xlsx_writer.h"
#include "platform/xml_element_stream.h"

namespace {

using platform::ParadoxFieldType;
using platform::ParadoxTable;
namespace fs = std::filesystem;

const ParadoxTable& Objects() {
  static const ParadoxTable table = [] {
    bench_support::Bench_Config_Root();
    std::string error;
    auto t = ParadoxTable::Open(conc::Configuration_Folder(), "Objektid", &error);
    if (!t) std::abort();
    return std::move(*t);
  }();
  return table;
}

fs::path Csv_File() { return conc::Configuration_Folder() / "objektid.csv"; }

void Append_Number(std::string& out, double v) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
  for (char* p = buffer; p < r.ptr; ++p) out += *p == '.' ? ',' : *p;
}

void Append_Two(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

void BM_Csv_Export(benchmark::State& state) {
  const ParadoxTable& objects = Objects();
  std::string error;
  for (auto _ : state)
    if (!conc::Export_Table_Csv(objects, {}, Csv_File(), ',', &error)) state.SkipWithError(error.c_str());
  state.SetItemsProcessed(state.iterations() * objects.Row_Count());
}
BENCHMARK(BM_Csv_Export)->Unit(benchmark::kMillisecond);

void BM_Bare_Csv_Export(benchmark::State& state) {
  const ParadoxTable& objects = Objects();
  const auto& fields = objects.Fields();
  const fs::path file = conc::Configuration_Folder() / "bare.csv";
  for (auto _ : state) {
    std::string out;
    for (size_t c = 0; c < fields.size(); ++c) (c ? out += ';' : out) += fields[c].name;
    out += "\r\n";
    out.append(fields.size() - 1, ';');
    out += "\r\n";
    for (int r = 0; r < objects.Row_Count(); ++r) {
      for (size_t c = 0; c < fields.size(); ++c) {
        if (c) out += ';';
        const int col = static_cast<int>(c);
        if (objects.Is_Null(r, col)) continue;
        const ParadoxFieldType type = fields[c].type;
        if (type == ParadoxFieldType::Alpha) {
          out += *objects.Text(r, col);
        } else if (type == ParadoxFieldType::Timestamp || type == ParadoxFieldType::Date) {
          const platform::TSystemTime t = platform::From_DateTime(*objects.Date_Time(r, col));
          Append_Two(out, t.Day);
          out += '.';
          Append_Two(out, t.Month);
          out += '.';
          char year[8];
          out.append(year, std::to_chars(year, year + sizeof year, t.Year).ptr);
          if (t.Hour || t.Minute || t.Second) {
            out += ' ';
            Append_Two(out, t.Hour);
            out += ':';
            Append_Two(out, t.Minute);
            out += ':';
            Append_Two(out, t.Second);
          }
        } else {
          Append_Number(out, *objects.Number(r, col));
        }
      }
      out += "\r\n";
    }
    const auto bytes = platform::Utf8_To_Code_Page(out, 1252);
    if (!bytes || !platform::Write_File_Atomically(file, *bytes)) state.SkipWithError("bare write failed");
  }
  state.SetItemsProcessed(state.iterations() * objects.Row_Count());
}
BENCHMARK(BM_Bare_Csv_Export)->Unit(benchmark::kMillisecond);

void BM_Csv_Import(benchmark::State& state) {
  const ParadoxTable& objects = Objects();
  std::string error;
  if (!conc::Export_Table_Csv(objects, {}, Csv_File(), ',', &error)) std::abort();
  for (auto _ : state) {
    ParadoxTable table = objects;
    if (!conc::Import_Table_Csv(table, {}, Csv_File(), &error)) state.SkipWithError(error.c_str());
    if (table.Row_Count() != objects.Row_Count()) state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations() * objects.Row_Count());
}
BENCHMARK(BM_Csv_Import)->Unit(benchmark::kMillisecond);

// A million object records as an engineer's spreadsheet holds them: every
// column of the table in the header, an id, a type, the source and upper
// addresses and a name filled, the rest empty.
fs::path Write_Million_Csv() {
  const auto& fields = Objects().Fields();
  const fs::path path = conc::Configuration_Folder() / "million.csv";
  std::string out;
  for (size_t c = 0; c < fields.size(); ++c) (c ? out += ';' : out) += fields[c].name;
  out += "\r\n";
  const std::string tail(fields.size() - 9, ';');
  const char* types[] = {"AI", "BI", "BI_DBL", "II"};
  for (int i = 1; i <= 1'000'000; ++i) {
    const std::string id = std::to_string(i);
    out += id + ';' + types[i % 4] + ';' + std::to_string(i % 200 + 1) + ';' + std::to_string(i % 65536) +
           ";;;1;" + id + ";Feeder " + id + tail + "\r\n";
  }
  if (!platform::Write_File_Atomically(path, out)) std::abort();
  return path;
}

// Resident memory of this process now, in bytes.
double Resident_Bytes() {
  unsigned long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_Csv_Import_Million(benchmark::State& state) {
  const fs::path csv = Write_Million_Csv();
  const double file_bytes = static_cast<double>(fs::file_size(csv));
  const fs::path table_file = conc::Configuration_Folder() / "Objektid.DB";
  const fs::path kept = conc::Configuration_Folder() / "Objektid.kept";
  fs::copy_file(table_file, kept, fs::copy_options::overwrite_existing);
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(kept, table_file, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    // The child's peak is its resident memory at the fork plus what the
    // import made it grow by; what it held at the fork is measured first.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      const double at_start = Resident_Bytes();
      std::string error;
      auto table = ParadoxTable::Open(conc::Configuration_Folder(), "Objektid", &error);
      const bool ok = table && conc::Import_Table_Csv(*table, {}, csv, &error) && table->Row_Count() == 1'000'000;
      (void)!write(pipe_fds[1], &at_start, sizeof at_start);
      _exit(ok ? 0 : 1);
    }
    close(pipe_fds[1]);
    double at_start = 0;
    if (read(pipe_fds[0], &at_start, sizeof at_start) != sizeof at_start) at_start = 0;
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the import failed");
      break;
    }
    peak = std::max(peak, static_cast<double>(usage.ru_maxrss) * 1024.0 - at_start);
  }
  // The other benchmarks' table back, and the half a gigabyte of files
  // out of the temporary folder.
  fs::rename(kept, table_file);
  fs::remove(csv);
  state.SetItemsProcessed(state.iterations() * 1'000'000);
  state.counters["file_mb"] = file_bytes / 1e6;
  state.counters["peak_mb"] = peak / 1e6;
  state.counters["peak_per_file"] = peak / file_bytes;
}
BENCHMARK(BM_Csv_Import_Million)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One field's value, converted before the clock runs.
struct Value {
  std::optional<std::string> text;
  std::optional<double> number;
};

// Every field's value of the table, converted before the clock runs.
std::vector<Value> Bare_Values(const ParadoxTable& objects) {
  const auto& fields = objects.Fields();
  std::vector<Value> values;
  for (int r = 0; r < objects.Row_Count(); ++r)
    for (size_t c = 0; c < fields.size(); ++c) {
      const int col = static_cast<int>(c);
      if (objects.Is_Null(r, col))
        values.push_back({});
      else if (fields[c].type == ParadoxFieldType::Alpha)
        values.push_back({objects.Text(r, col), std::nullopt});
      else
        values.push_back({std::nullopt, objects.Number(r, col)});
    }
  return values;
}

// A plain fill of the same rows from converted values, and Save.
void Bare_Fill_And_Save(benchmark::State& state, const ParadoxTable& objects, const std::vector<Value>& values) {
  const auto& fields = objects.Fields();
  ParadoxTable table = objects;
  table.Empty();
  size_t v = 0;
  for (int r = 0; r < objects.Row_Count(); ++r) {
    const int row = table.Insert();
    for (size_t c = 0; c < fields.size(); ++c, ++v) {
      if (values[v].text) table.Set_Text(row, static_cast<int>(c), *values[v].text);
      if (values[v].number) table.Set_Number(row, static_cast<int>(c), *values[v].number);
    }
    table.Post(row);
  }
  std::string error;
  if (!table.Save(&error)) state.SkipWithError(error.c_str());
}

void BM_Bare_Csv_Import(benchmark::State& state) {
  const ParadoxTable& objects = Objects();
  std::string error;
  if (!conc::Export_Table_Csv(objects, {}, Csv_File(), ',', &error)) std::abort();
  const std::vector<Value> values = Bare_Values(objects);
  for (auto _ : state) {
    const auto bytes = platform::Read_File(Csv_File());
    benchmark::DoNotOptimize(bytes);
    Bare_Fill_And_Save(state, objects, values);
  }
  state.SetItemsProcessed(state.iterations() * objects.Row_Count());
}
BENCHMARK(BM_Bare_Csv_Import)->Unit(benchmark::kMillisecond);

fs::path Workbook() { return conc::Configuration_Folder() / "objektid.xlsx"; }

void BM_Excel_Export(benchmark::State& state) {
  ParadoxTable objects = Objects();
  std::string message;
  for (auto _ : state) {
    conc::TExcelDB db(objects, ',');
    if (db.Export_Table(Workbook(), {}, &message) != conc::TExcelDB::TResult::Done)
      state.SkipWithError(message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * objects.Row_Count());
}
BENCHMARK(BM_Excel_Export)->Unit(benchmark::kMillisecond);

void BM_Bare_Excel_Export(benchmark::State& state) {
  const ParadoxTable& objects = Objects();
  const auto& fields = objects.Fields();
  const std::string file = (conc::Configuration_Folder() / "bare.xlsx").string();
  for (auto _ : state) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Objektid");
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "dd.mm.yyyy hh:mm:ss");
    for (size_t c = 0; c < fields.size(); ++c)
      worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), fields[c].name.c_str(), nullptr);
    for (int r = 0; r < objects.Row_Count(); ++r)
      for (size_t c = 0; c < fields.size(); ++c) {
        const int col = static_cast<int>(c);
        const auto row = static_cast<lxw_row_t>(r + 1);
        if (objects.Is_Null(r, col)) continue;
        const ParadoxFieldType type = fields[c].type;
        if (type == ParadoxFieldType::Alpha)
          worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), objects.Text(r, col)->c_str(), nullptr);
        else if (platform::Is_Date_Time_Field(type))
          worksheet_write_number(sheet, row, static_cast<lxw_col_t>(c), *objects.Date_Time(r, col), date);
        else
          worksheet_write_number(sheet, row, static_cast<lxw_col_t>(c), *objects.Number(r, col), nullptr);
      }
    if (workbook_close(book) != LXW_NO_ERROR) state.SkipWithError("bare workbook failed");
  }
  state.SetItemsProcessed(state.iterations() * objects.Row_Count());
}
BENCHMARK(BM_Bare_Excel_Export)->Unit(benchmark::kMillisecond);

double Peak_Rss_Mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Excel_Import(benchmark::State& state) {
  ParadoxTable objects = Objects();
  std::string message;
  {
    conc::TExcelDB db(objects, ',');
    if (db.Export_Table(Workbook(), {}, &message) != conc::TExcelDB::TResult::Done) std::abort();
  }
  for (auto _ : state) {
    ParadoxTable table = objects;
    conc::TExcelDB db(table, ',');
    if (db.Import_Table(Workbook(), true, {}, &message) != conc::TExcelDB::TResult::Done)
      state.SkipWithError(message.c_str());
    if (table.Row_Count() != objects.Row_Count()) state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations() * objects.Row_Count());
  state.counters["peak_rss_mb"] = Peak_Rss_Mb();
}
BENCHMARK(BM_Excel_Import)->Unit(benchmark::kMillisecond);

void BM_Bare_Excel_Import(benchmark::State& state) {
  ParadoxTable objects = Objects();
  std::string message;
  {
    conc::TExcelDB db(objects, ',');
    if (db.Export_Table(Workbook(), {}, &message) != conc::TExcelDB::TResult::Done) std::abort();
  }
  const std::vector<Value> values = Bare_Values(objects);
  for (auto _ : state) {
    std::string error;
    auto reader = platform::TXlsxReader::Open_File(Workbook(), &error);
    if (!reader) {
      state.SkipWithError(error.c_str());
      break;
    }
    int row = 0;
    std::vector<platform::TXlsxCell> cells;
    size_t count = 0;
    while (reader->Next_Row(row, cells)) count += cells.size();
    benchmark::DoNotOptimize(count);
    Bare_Fill_And_Save(state, objects, values);
  }
  state.SetItemsProcessed(state.iterations() * objects.Row_Count());
}
BENCHMARK(BM_Bare_Excel_Import)->Unit(benchmark::kMillisecond);

void BM_Xml_Stream_Reads(benchmark::State& state) {
  constexpr size_t Rows = 20000;
  std::string sheet = "<worksheet><sheetData>";
  for (size_t r = 1; r <= Rows; ++r) {
    const std::string n = std::to_string(r);
    sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\" t=\"s\"><v>7</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  const auto step = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    platform::TXmlElementStream stream(
        [&sheet, step, at = size_t{0}](char* into, size_t room, std::string&) mutable -> long long {
          const size_t n = std::min({room, step, sheet.size() - at});
          sheet.copy(into, n, at);
          at += n;
          return static_cast<long long>(n);
        },
        {{"worksheet", "sheetData", "row"}}, pugi::parse_default);
    size_t path = 0;
    std::unique_ptr<pugi::xml_document> element;
    size_t rows = 0;
    while (stream.Next(path, element)) ++rows;
    if (rows != Rows || !stream.Error().empty()) {
      state.SkipWithError("the worksheet was not read whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sheet.size()));
}
BENCHMARK(BM_Xml_Stream_Reads)->Arg(16)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
