#pragma once
// Work run in a forked child whose memory may grow by at most a ceiling, so
// that a test can hold some work to what it may cost.
//
// How the ceiling holds depends on the build. With AddressSanitizer or
// ThreadSanitizer (every build that runs the tests) the address space says
// nothing: the sanitizer reserves terabytes up front and hands its heap out
// of that reservation. There the sanitizer's malloc and free hooks count the
// bytes the child holds on the heap (malloc, new, and the libraries' own
// allocations alike), and the child ends the moment they pass the ceiling.
// Without a sanitizer the child's address space is limited to what it maps
// at the fork plus the ceiling (RLIMIT_AS), so an allocation beyond it fails.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VNK_TEST_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VNK_TEST_SANITIZER_HEAP 1
#endif
#ifdef VNK_TEST_SANITIZER_HEAP
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC ships no header for the allocator's hooks, though its AddressSanitizer
// and ThreadSanitizer runtimes (the same sources as clang's) export them.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif
#endif

namespace testing_support {

namespace heap_ceiling_detail {

inline std::atomic<long long> live{0};
inline std::atomic<long long> peak{0};
inline long long ceiling = 0;
inline int report_fd = -1;

inline void Write_All(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

#ifdef VNK_TEST_SANITIZER_HEAP
inline void On_Malloc(const volatile void*, size_t size) {
  const long long now = live += static_cast<long long>(size);
  if (now > peak) peak = now;
  if (now > ceiling) {
    // No allocation here: the hook runs inside malloc.
    static const char message[] = "the heap grew beyond the ceiling";
    (void)!write(report_fd, message, sizeof message - 1);
    _exit(3);
  }
}
inline void On_Free(const volatile void* p) { live -= static_cast<long long>(__sanitizer_get_allocated_size(p)); }
#endif

// Bytes of address space the process maps now.
inline size_t Mapped_Bytes() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace heap_ceiling_detail

// Runs `work` in a forked child whose memory may grow by at most `bytes`
// (see above). Empty when the work ran within the ceiling and returned
// empty; else what went wrong: the work's own text, the ceiling passed, an
// exception (std::bad_alloc under the address space limit) or the signal
// that ended it. `peak`, when given, gets the most heap the work held
// (sanitizer builds; 0 without).
inline std::string Run_Under_Heap_Ceiling(size_t bytes, const std::function<std::string()>& work,
                                          size_t* peak = nullptr) {
  namespace d = heap_ceiling_detail;
  int report[2];
  if (pipe(report) != 0) return "no pipe to the child";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return "no child";
  if (child == 0) {
    close(report[0]);
    d::report_fd = report[1];
    d::ceiling = static_cast<long long>(bytes);
    std::string outcome;
#ifdef VNK_TEST_SANITIZER_HEAP
    __sanitizer_install_malloc_and_free_hooks(d::On_Malloc, d::On_Free);
#else
    const rlim_t limit = d::Mapped_Bytes() + bytes;
    const rlimit address_space{limit, limit};
    setrlimit(RLIMIT_AS, &address_space);
#endif
    try {
      outcome = work();
    } catch (const std::exception& e) {
      outcome = std::string("the work threw ") + e.what();
    }
    d::Write_All(report[1], (outcome.empty() ? "ok " : "") + std::to_string(d::peak.load()) + " " + outcome);
    _exit(0);
  }
  close(report[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status)) + " " + text;
  if (!text.starts_with("ok ")) return text.empty() ? "the child said nothing" : text;
  if (peak) *peak = std::stoull(text.substr(3));
  return {};
}

}  // namespace testing_support
