#include "platform/xls_reader.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>

#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/xls_cells_stream.h"

namespace platform {

namespace {

namespace cells = xls_cells;

constexpr std::array<uint8_t, 8> Compound_Document = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// A sheet of the format's largest size reads in seconds; a reader that
// takes this long is caught in a damaged workbook.
constexpr std::chrono::seconds Reader_Time_Limit{120};

// The bytes of a workbook handed over in memory, as the file the helper
// program reads; removed with this object.
class TTempFile {
 public:
  explicit TTempFile(std::span<const uint8_t> bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vnk-workbook-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    path_ = pattern;
    ok_ = Write_All(fd, bytes.data(), bytes.size());
    ok_ = ::close(fd) == 0 && ok_;
  }
  ~TTempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  bool Ok() const { return ok_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool ok_ = false;
};

// What became of a helper that gave no whole answer.
std::string Ended_Without_Answer(std::optional<int> status) {
  if (status && WIFSIGNALED(*status))
    return "the workbook is damaged: its reader stopped on signal " + std::to_string(WTERMSIG(*status));
  if (status && WIFEXITED(*status))
    return "the workbook's reader ended without an answer (exit status " + std::to_string(WEXITSTATUS(*status)) + ")";
  return "the workbook's reader ended without an answer";
}

}  // namespace

bool Looks_Like_Xls(std::span<const uint8_t> bytes) {
  if (bytes.size() >= Compound_Document.size() &&
      std::equal(Compound_Document.begin(), Compound_Document.end(), bytes.begin()))
    return true;
  // A BOF record of BIFF2 (0x0009), BIFF3 (0x0209) or BIFF4 (0x0409).
  return bytes.size() >= 4 && bytes[0] == 0x09 && (bytes[1] == 0x00 || bytes[1] == 0x02 || bytes[1] == 0x04);
}

std::filesystem::path Xls_Cells_Program() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path beside = self.parent_path() / "vnk-xls-cells";
    if (std::filesystem::exists(beside, ec)) return beside;
    // Installed: bin/vnk and libexec/vnk/vnk-xls-cells of one prefix.
    std::filesystem::path installed = self.parent_path().parent_path() / "libexec/vnk/vnk-xls-cells";
    if (std::filesystem::exists(installed, ec)) return installed;
  }
  return VNK_XLS_CELLS_BUILT;
}

namespace {

// The helper's answer, read row by row.
class TXlsReader final : public TWorkbookReader {
 public:
  const std::string& Sheet_Name() const override { return sheet_name_; }
  const std::string& Error() const override { return error_; }
  // How the helper ended; nullopt before it ended by itself.
  std::optional<int> Helper_Status() const { return status_; }
  int Error_Row() const override { return error_row_; }
  int Error_Column() const override { return error_column_; }

  // Runs the helper on `file`, keeping at most `max_bytes` of its answer,
  // and reads the answer's head: false with the reason in Error().
  bool Open(const std::filesystem::path& file, size_t max_bytes) { return Run(file, max_bytes) && Read_Head(); }
  // An answer already read, as a whole.
  bool Take_Answer(std::span<const uint8_t> answer) {
    stream_.assign(answer.begin(), answer.end());
    ended_ = Ended_Without_Answer(std::nullopt);
    return Read_Head();
  }

  bool Next_Row(int& row, std::vector<TXlsxCell>& cells_out) override {
    if (done_ || !error_.empty()) return false;
    cells::TDecoded d;
    // The merged ranges follow the rows: taken on the way to the end.
    for (;;) {
      if (position_ >= stream_.size()) return Fail(ended_);
      d = cells::Decode(stream_, position_);
      if (d.Kind != cells::TRecord::Merge) break;
      merges_read_.push_back(d.Range);
    }
    switch (d.Kind) {
      case cells::TRecord::End:
        done_ = true;
        merged_ = std::move(merges_read_);
        merges_read_.clear();
        return false;
      case cells::TRecord::Error:
        error_row_ = d.Row;
        error_column_ = d.Column;
        return Fail(d.Text);
      case cells::TRecord::Row:
        if (d.Row <= last_row_) break;
        last_row_ = row = d.Row;
        cells_out = std::move(d.Cells);
        if (read_columns_ > 0 && cells_out.size() > static_cast<size_t>(read_columns_))
          cells_out.resize(static_cast<size_t>(read_columns_));
        return true;
      default: break;
    }
    return Fail("the workbook's reader gave an answer that cannot be read");
  }

  void Rewind() override {
    position_ = first_row_;
    merges_read_.clear();
    done_ = false;
    last_row_ = 0;
    error_.clear();
    error_row_ = error_column_ = 0;
  }

 private:
  bool Fail(const std::string& why) {
    // An error record without its text still says that something failed.
    error_ = why.empty() ? "the workbook's reader failed without saying why" : why;
    return false;
  }

  bool Run(const std::filesystem::path& file, size_t max_bytes) {
    Child_Process child;
    Child_Start_Options options;
    options.piped = true;
    std::string why;
    if (!child.Start({Xls_Cells_Program().string(), file.string(), std::to_string(max_bytes)}, options, &why))
      return Fail("the .xls reader program cannot be started: " + why);
    const auto deadline = std::chrono::steady_clock::now() + Reader_Time_Limit;
    std::array<char, 65536> buffer{};
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        child.End_Group(std::chrono::milliseconds(0));
        return Fail("the workbook's reader took longer than " + std::to_string(Reader_Time_Limit.count()) +
                    " s: the workbook is damaged");
      }
      child.Wait_For_Output(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                                     std::chrono::milliseconds(1000)));
      size_t got = 0;
      const Child_Read read = child.Read_Output(buffer, got);
      if (read == Child_Read::End) break;
      if (read != Child_Read::Data) continue;
      if (stream_.size() + got > max_bytes + cells::Magic.size()) {
        child.End_Group(std::chrono::milliseconds(0));
        return Fail("the workbook's cells come to more than " + std::to_string(max_bytes) + " bytes");
      }
      stream_.insert(stream_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    status_ = child.Wait();
    ended_ = Ended_Without_Answer(status_);
    return true;
  }

  // The magic text and the sheet's name, or the helper's reason.
  bool Read_Head() {
    if (stream_.size() < cells::Magic.size() ||
        !std::equal(cells::Magic.begin(), cells::Magic.end(), stream_.begin()))
      return Fail(ended_);
    position_ = cells::Magic.size();
    const cells::TDecoded first = cells::Decode(stream_, position_);
    if (first.Kind == cells::TRecord::Error) return Fail(first.Text);
    if (first.Kind != cells::TRecord::Sheet) return Fail(ended_);
    sheet_name_ = first.Text;
    first_row_ = position_;
    return true;
  }

  std::vector<uint8_t> stream_;  // the helper's answer
  std::optional<int> status_;    // the helper's wait status
  std::string ended_;            // what to say when the answer stops short
  std::string sheet_name_;
  size_t first_row_ = 0;  // where the rows begin in the stream
  size_t position_ = 0;
  bool done_ = false;  // the end of the sheet was read
  int last_row_ = 0;
  std::vector<TCellRange> merges_read_;  // on this pass, the reader's once it comes to the end
  std::string error_;
  int error_row_ = 0;
  int error_column_ = 0;
};

}  // namespace

std::unique_ptr<TWorkbookReader> Open_Xls_File(const std::filesystem::path& file, std::string* error,
                                               const TXlsxLimits& limits) {
  auto reader = std::make_unique<TXlsReader>();
  if (!reader->Open(file, limits.max_part_bytes)) {
    *error = file.string() + ": " + reader->Error();
    return nullptr;
  }
  return reader;
}

std::unique_ptr<TWorkbookReader> Open_Xls_Buffer(std::span<const uint8_t> bytes, std::string* error,
                                                 const TXlsxLimits& limits, std::optional<int>* helper_status) {
  if (helper_status) helper_status->reset();
  if (bytes.size() > limits.max_part_bytes) {
    *error = "the workbook is larger than " + std::to_string(limits.max_part_bytes) + " bytes";
    return nullptr;
  }
  if (!Looks_Like_Xls(bytes)) {
    *error = "the file is no .xls workbook";
    return nullptr;
  }
  const TTempFile file(bytes);
  if (!file.Ok()) {
    *error = "the workbook cannot be handed to its reader (no temporary file)";
    return nullptr;
  }
  auto reader = std::make_unique<TXlsReader>();
  const bool opened = reader->Open(file.Path(), limits.max_part_bytes);
  if (helper_status) *helper_status = reader->Helper_Status();
  if (!opened) {
    *error = reader->Error();
    return nullptr;
  }
  return reader;
}

std::unique_ptr<TWorkbookReader> Open_Xls_Cells_Answer(std::span<const uint8_t> answer, std::string* error) {
  auto reader = std::make_unique<TXlsReader>();
  if (!reader->Take_Answer(answer)) {
    *error = reader->Error();
    return nullptr;
  }
  return reader;
}

}  // namespace platform
