/*
 * Runs code that ends in exit inside the current process and hands back its status and output.
 * run_to_end points stdout and stderr at memory streams and calls the body; an exit in it reaches
 * __wrap_exit, which runs the handlers and jumps back. The jump skips destructors, so leftover
 * descriptors are closed afterwards, and tracked buffers wait for free_skipped_buffers. The state
 * is global, so runs must not nest or overlap.
 */
#include "tests/fuzz/run_harness.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <unordered_set>

#include "platform/files/output_file.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_HAS_LSAN 1
#endif
#endif
#ifdef QUORVANE_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status);
extern "C" int __real_atexit(void (*handler)());
extern "C" int __wrap_atexit(void (*handler)());

namespace quorvane::fuzz {

namespace {

// Valid only while run_to_end's frame is live; in_run guards the jump.
std::jmp_buf run_end;
bool in_run = false;
int exit_status = 0;
void (*exit_check)() = nullptr;
// Exit handlers registered during runs, in order; each once.
std::vector<void (*)()> run_handlers;
// Output file buffers allocated during a run and not freed yet.
std::unordered_set<void*>* run_buffers = nullptr;

void* allocate_array(std::size_t size) noexcept {
  // malloc(0) may return null, which operator new[] would take for a failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr && in_run && size == quorvane::platform::output_file_buffer_bytes) {
    // Never destroyed, so a delete[] during static destruction can still use it.
    if (run_buffers == nullptr) run_buffers = new std::unordered_set<void*>;
    run_buffers->insert(p);
  }
  return p;
}

void free_array(void* p) noexcept {
  if (p == nullptr) return;
  // Forgotten before it is freed, or free_skipped_buffers would free it a second time.
  if (run_buffers != nullptr) run_buffers->erase(p);
  std::free(p);
}

std::set<int> open_descriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) broken("cannot list /proc/self/fd");
  // The listing includes the descriptor that opendir itself opened, which is gone once this
  // returns.
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

struct Capture {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = nullptr;
};

Capture& capture(int which) {
  static Capture captures[2];
  Capture& c = captures[which];
  if (c.stream == nullptr) {
    c.stream = open_memstream(&c.data, &c.size);
    if (c.stream == nullptr) broken("open_memstream");
  }
  return c;
}

std::string taken(Capture& c) {
  std::fflush(c.stream);
  std::string text(c.data, c.size);
  // Rewinding and flushing sets the size back to 0, so a short output after a long one carries no
  // old tail.
  std::rewind(c.stream);
  std::fflush(c.stream);
  return text;
}

}  // namespace

void broken(const std::string& what, const std::string& detail) {
  // Straight to the descriptor: standard error may be the run's capture.
  ::dprintf(2, "fuzz check failed: %s %s\n", what.c_str(), detail.c_str());
  std::abort();
}

void free_skipped_buffers() {
  if (run_buffers == nullptr) return;
  // std::free rather than delete[], which would erase from the set while it is being iterated.
  for (void* p : *run_buffers) std::free(p);
  run_buffers->clear();
}

Ending run_to_end(void (*body)(), void (*at_exit)()) {
  const std::set<int> before = open_descriptors();
  std::FILE* const real_out = stdout;
  std::FILE* const real_err = stderr;
  taken(capture(0));
  taken(capture(1));
  Ending ending;
#ifdef QUORVANE_HAS_LSAN
  __lsan_disable();
#endif
  stdout = capture(0).stream;
  stderr = capture(1).stream;
  exit_check = at_exit;
  // Returns 0 at first and 1 after the longjmp. The locals read afterwards are not changed between
  // the two, so their values survive the jump.
  if (setjmp(run_end) == 0) {
    in_run = true;
    body();
    in_run = false;
  } else {
    ending.exited = true;
    ending.status = exit_status;
  }
  stdout = real_out;
  stderr = real_err;
#ifdef QUORVANE_HAS_LSAN
  __lsan_enable();
#endif
  // The process's end would close what the run left open; a piece that
  // returns must have closed it itself.
  if (ending.exited) {
    for (int fd : open_descriptors()) {
      if (before.count(fd) == 0) ::close(fd);
    }
  }
  ending.out = taken(capture(0));
  ending.err = taken(capture(1));
  return ending;
}

}  // namespace quorvane::fuzz

using namespace quorvane::fuzz;

extern "C" void __wrap_exit(int status) {
  if (!in_run) __real_exit(status);
  // Cleared first, so an exit called from the check or a handler ends the process for real.
  in_run = false;
  exit_status = status;
  // Runs before the jump, while the objects on the body's stack still exist.
  if (exit_check != nullptr) exit_check();
  std::fflush(stdout);
  // Last registered runs first, as with the real exit. The list is kept between runs, so a handler
  // from an earlier run is called again here.
  for (auto h = run_handlers.rbegin(); h != run_handlers.rend(); ++h) (*h)();
  std::longjmp(run_end, 1);
}

extern "C" int __wrap_atexit(void (*handler)()) {
  if (in_run && std::find(run_handlers.begin(), run_handlers.end(), handler) == run_handlers.end()) {
    run_handlers.push_back(handler);
  }
  return __real_atexit(handler);
}

void* operator new[](std::size_t size) {
  void* p = allocate_array(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_array(size); }
void operator delete[](void* p) noexcept { free_array(p); }
void operator delete[](void* p, std::size_t) noexcept { free_array(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free_array(p); }
