// A .tar.xz archive as a device or a file may hand it over: the unpacker
// must accept it or refuse it with a reason, and never write anything
// outside the folder it was given (the fuzzer runs it in a scratch folder
// and checks that nothing else appeared beside it).

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tar_xz.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) std::abort();
}

const fs::path& Scratch() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "vnk-fuzz-tar-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr);
    // The handler gets its own copy: it runs after this path is gone.
    static char scratch_name[4096];
    Check(pattern.size() < sizeof scratch_name);
    std::memcpy(scratch_name, pattern.c_str(), pattern.size() + 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::path(scratch_name), ec);
    });
    return fs::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = Scratch();
  const fs::path archive = root / "in.tar.xz";
  const fs::path folder = root / "Open";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  platform::Tar_Xz_Limits limits;
  limits.max_entry_bytes = 1 << 20;
  limits.max_total_bytes = 4 << 20;
  limits.max_entries = 1000;
  limits.xz_memory_limit = 16 << 20;
  const platform::Tar_Xz_Result result = platform::Unpack_Tar_Xz(archive, folder, limits);
  Check(result.ok() || !result.error.empty());
  for (const auto& entry : fs::directory_iterator(root))
    Check(entry.path() == archive || entry.path() == folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
