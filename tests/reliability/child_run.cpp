/*
 * Runs the repair in a forked child and brings back its exit status, its standard output and a
 * text report of its file calls. The parent makes a temporary file for the output and a pipe for
 * the report, forks, drains the pipe, then reaps the child. The child installs the in-memory
 * machine and, if asked, the file double, and keeps them in globals because exit handlers build
 * the report from them. Further helpers compare a folder before and after a run and ask the kernel
 * whether locks remain on its files.
 */
#include "tests/reliability/child_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "app/repair_run.h"
#include "platform/files/file_services.h"
#include "platform/pc/pc.h"
#include "platform/testing/temp_base.h"

namespace quorvane::reliability {

namespace {

// The double in the child, which notices the first injected outcome and
// registers a handler that will run first when the run exits: at that moment
// every stream the run had open is still open, so a lock left behind would
// still be held.
class WatchingDouble : public FileDouble {
 public:
  // The base class makes the call first and watched() looks at it afterwards, so the entry at the
  // back of the log is the call just made. The other overrides keep the same order.
  int open(const std::string& path, platform::OpenMode mode, int share) override {
    int result = FileDouble::open(path, mode, share);
    return watched(result);
  }
  long read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) override {
    return watched(FileDouble::read_at(handle, buffer, bytes, offset));
  }
  long write_at(int handle, const void* data, std::size_t bytes, std::int64_t offset) override {
    return watched(FileDouble::write_at(handle, data, bytes, offset));
  }
  std::int64_t seek(int handle, std::int64_t offset, int origin) override {
    return watched(FileDouble::seek(handle, offset, origin));
  }
  std::int64_t length(int handle) override { return watched(FileDouble::length(handle)); }
  int close(int handle) override { return watched(FileDouble::close(handle)); }
  platform::LockResult lock(int handle, std::uint32_t offset, std::uint32_t length) override {
    return watched(FileDouble::lock(handle, offset, length));
  }
  int unlock(int handle, std::uint32_t offset, std::uint32_t length) override {
    return watched(FileDouble::unlock(handle, offset, length));
  }
  int change_directory(const std::string& path) override { return watched(FileDouble::change_directory(path)); }
  int create_scratch(const std::string& path, platform::PathForm form, unsigned bits,
                     platform::ScratchFile& scratch) override {
    return watched(FileDouble::create_scratch(path, form, bits, scratch));
  }
  int sync(int handle) override { return watched(FileDouble::sync(handle)); }
  int name_scratch(int handle, platform::ScratchFile& scratch) override {
    return watched(FileDouble::name_scratch(handle, scratch));
  }
  int replace(const std::string& from, const std::string& to) override { return watched(FileDouble::replace(from, to)); }
  int remove(const std::string& path) override { return watched(FileDouble::remove(path)); }
  int permission_bits(int handle) override { return watched(FileDouble::permission_bits(handle)); }
  int set_permission_bits(int handle, unsigned bits) override {
    return watched(FileDouble::set_permission_bits(handle, bits));
  }
  int sync_directory(const std::string& path) override { return watched(FileDouble::sync_directory(path)); }

  // Set at the first injected outcome and not cleared again; it goes into the report as the
  // "fault" line.
  bool fault_seen = false;

 private:
  // Defined further down, after at_fault_exit and the child's globals, which it needs.
  template <typename T>
  T watched(T result);
};

// Child state, reached from the exit handlers. Allocated once and never
// freed: the handlers run while the program ends.
WatchingDouble* child_double = nullptr;
platform::MemoryPc* child_pc = nullptr;
int report_fd = -1;
std::string* child_home = nullptr;
std::array<std::uint8_t, platform::video_memory_bytes>* screen_before = nullptr;
platform::CursorState cursor_before{};
// Both values stay at -1 when no injected outcome was seen, so the report can tell "not measured"
// from zero locks.
long locks_at_fault = -1;
int lockable_at_fault = -1;
bool with_log = false;

// Takes two views of the same moment: the double's own count of held locks, and the kernel's
// answer obtained through a separate process.
void at_fault_exit() {
  int saved = errno;
  locks_at_fault = child_double != nullptr ? static_cast<long>(child_double->locks_held()) : -1;
  lockable_at_fault = every_byte_lockable(*child_home);
  errno = saved;
}

// Registers at_fault_exit once, on the first injected call. Handlers run in reverse order of
// registration, so registering this late puts it ahead of those set up before the fault.
template <typename T>
T WatchingDouble::watched(T result) {
  if (!fault_seen && !calls().empty() && calls().back().injected) {
    fault_seen = true;
    // The caller may read errno to learn why its call failed, so atexit must not disturb it.
    int saved = errno;
    std::atexit(at_fault_exit);
    errno = saved;
  }
  return result;
}

// What the user had on the screen before the run: every cell different.
void paint_dos_screen(platform::MemoryPc& pc) {
  std::uint8_t* memory = pc.video_memory(platform::colour_segment);
  // Two bytes make a cell, character then attribute: cell 0 is '!' with 0x07, cell 1 is '"' with
  // 0x08, and cell 89 is 'z' with 0x09. No cell is blank, so a cleared screen shows up in the
  // comparison.
  for (std::size_t i = 0; i < platform::video_memory_bytes; i += 2) {
    memory[i] = static_cast<std::uint8_t>('!' + (i / 2) % 90);
    memory[i + 1] = static_cast<std::uint8_t>(0x07 + (i / 2) % 3);
  }
  pc.set_cursor_position(11, 4);
  pc.set_cursor_shape(6, 7);
}

// A pipe may take less than it is offered, so the rest is sent in further rounds. On an error it
// gives up silently, and the parent then parses a report that stops early.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Registered before the run, so it runs after the screen guard's handler and
// after the run has closed its streams.
void at_exit_report() {
  std::ostringstream out;
  out << "reported 1\n";
  if (child_double != nullptr) {
    out << "counted " << child_double->calls_counted() << "\n";
    out << "fault " << (child_double->fault_seen ? 1 : 0) << "\n";
    out << "waits " << child_double->wait_count() << "\n";
    out << "waited_ms " << child_double->waited_ms() << "\n";
    out << "locks_end " << child_double->locks_held() << "\n";
    out << "unmatched " << child_double->unmatched_unlocks() << "\n";
  }
  out << "locks_fault " << locks_at_fault << "\n";
  out << "lockable_fault " << lockable_at_fault << "\n";
  const platform::CursorState cursor = child_pc->cursor();
  // The screen counts as restored only if the video memory, the cursor's position and its shape
  // all match what was saved before the run, and the mouse level is below zero.
  const bool restored =
      std::equal(screen_before->begin(), screen_before->end(), child_pc->video_memory(platform::colour_segment)) &&
      cursor.row == cursor_before.row && cursor.column == cursor_before.column &&
      cursor.start_line == cursor_before.start_line && cursor.end_line == cursor_before.end_line &&
      child_pc->mouse_level() < 0;
  out << "screen " << (restored ? 1 : 0) << "\n";
  if (with_log && child_double != nullptr) {
    for (const auto& call : child_double->calls()) {
      // The parser reads these fields with >> in this same order. An empty path is sent as "-",
      // because otherwise the next line's key would be taken for the path.
      out << "call " << call.number << ' ' << static_cast<unsigned>(call.kind) << ' ' << call.handle << ' '
          << call.offset << ' ' << call.length << ' ' << call.result << ' ' << (call.injected ? 1 : 0) << ' '
          << static_cast<unsigned>(call.mode) << ' ' << (call.path.empty() ? "-" : call.path) << "\n";
    }
  }
  out << "end\n";
  write_all(report_fd, out.str());
}

// Does not return to the test: it ends through exit, which runs the report handler, or through
// _exit, which skips it. The codes 120, 121 and 99 stand for a failed change of directory, a
// failed redirection and an exception.
[[noreturn]] void child_main(const RepairPlan& plan, int pipe_fd, int output_fd) {
  report_fd = pipe_fd;
  with_log = plan.with_log;
  if (::chdir(plan.home.c_str()) != 0) ::_exit(120);
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(output_fd, STDOUT_FILENO) < 0) ::_exit(121);
  ::close(null_fd);
  ::close(output_fd);
  try {
    child_home = new std::string(plan.home);
    child_pc = new platform::MemoryPc;
    child_pc->set_enter_always_waiting(true);
    paint_dos_screen(*child_pc);
    screen_before = new std::array<std::uint8_t, platform::video_memory_bytes>;
    // Copied before the run gets the machine, so that at_exit_report has the untouched picture to
    // compare with.
    std::copy_n(child_pc->video_memory(platform::colour_segment), platform::video_memory_bytes,
                screen_before->begin());
    cursor_before = child_pc->cursor();
    platform::set_pc(child_pc);
    if (plan.use_double) {
      child_double = new WatchingDouble;
      // Faults are arranged before the double is installed, so they hold from the run's first file
      // call. This happens in the child, so variables captured by reference change in its copy of
      // memory and not in the test's.
      if (plan.arrange) plan.arrange(child_double);
      platform::set_file_services(child_double);
    } else if (plan.arrange) {
      // Without the double the callback still runs, with a null pointer that it must be ready for.
      plan.arrange(nullptr);
    }
    // Registered once the machine and the saved screen exist, since the handler uses both without
    // a null check.
    std::atexit(at_exit_report);
    if (plan.body) {
      plan.body();
      // exit rather than a return, so that a body of the test's own also produces a report.
      std::exit(0);
    }
    std::vector<std::string> words{"quorvane"};
    words.insert(words.end(), plan.args.begin(), plan.args.end());
    // The pointers refer into the strings in words, so words must not change from here on. The
    // closing null is not counted: arguments {"--check", "2"} give a count of 3 and four pointers.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    app::repair_run(static_cast<int>(words.size()), argv.data());
  } catch (const std::exception& error) {
    // stderr is unbuffered, so the message gets out although _exit flushes nothing.
    std::fprintf(stderr, "child threw: %s\n", error.what());
    ::_exit(99);
  }
}

// Rewinds first: the child's writes moved the file offset that both processes share, and without
// the seek the parent would read from the end and get nothing.
std::string read_fd(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

// Goes by key, so the lines may come in another order, but the values within a line may not. Empty
// text, as from a child that was killed, gives a report with its default values.
ChildReport parse_report(const std::string& text) {
  ChildReport report;
  std::istringstream in(text);
  std::string key;
  while (in >> key) {
    if (key == "reported") {
      int v = 0;
      in >> v;
      report.reported = v == 1;
    } else if (key == "counted") {
      in >> report.counted;
    } else if (key == "fault") {
      int v = 0;
      in >> v;
      report.fault_reached = v == 1;
    } else if (key == "waits") {
      in >> report.waits;
    } else if (key == "waited_ms") {
      in >> report.waited_ms;
    } else if (key == "locks_end") {
      in >> report.locks_at_end;
    } else if (key == "unmatched") {
      in >> report.unmatched_unlocks;
    } else if (key == "locks_fault") {
      in >> report.locks_at_fault;
    } else if (key == "lockable_fault") {
      in >> report.lockable_at_fault;
    } else if (key == "screen") {
      int v = 0;
      in >> v;
      report.screen_restored = v == 1;
    } else if (key == "call") {
      LoggedCall call;
      unsigned kind = 0;
      int injected = 0;
      unsigned mode = 0;
      in >> call.number >> kind >> call.handle >> call.offset >> call.length >> call.result >> injected >> mode >>
          call.path;
      call.mode = static_cast<platform::OpenMode>(mode);
      call.kind = static_cast<CallKind>(kind);
      call.injected = injected == 1;
      if (call.path == "-") call.path.clear();
      report.log.push_back(call);
    } else if (key == "end") {
      break;
    }
  }
  return report;
}

// Folds both kinds of ending into one number: an exit status as it is, a signal as 128 plus its
// number, so a SIGKILL (9) gives 137. A failed wait gives -1.
int wait_status(pid_t child) {
  int raw = 0;
  while (::waitpid(child, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Tries to lock the file without waiting. True means it got the lock, which the close drops again,
// and leaves verdict alone; otherwise verdict is 0 for a conflicting lock and -1 where the
// question could not be answered.
bool lock_whole_file(const std::string& path, int& verdict) {
  // A write lock needs a descriptor open for writing, so reading alone is the second choice.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    verdict = -1;
    return false;
  }
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 0;  // to the end of the file and beyond
  // A file opened read-only can take only a read lock, which conflicts with
  // any write lock another process holds just the same.
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) region.l_type = F_RDLCK;
  int result = ::fcntl(fd, F_SETLK, &region);
  // Kept before the close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (result == 0) return true;
  // POSIX allows either code for a lock held by another process.
  verdict = error == EACCES || error == EAGAIN ? 0 : -1;
  return false;
}

}  // namespace

// Throws if the temporary file, the pipe or the fork fails. A run that ends badly is not an
// exception: it comes back in the status.
RepairRun run_repair(const RepairPlan& plan) {
  std::string out_pattern = platform::testing::temp_pattern("quorvane-rel-out");
  int output_fd = ::mkstemp(out_pattern.data());
  if (output_fd < 0) throw std::runtime_error("fixture broken: mkstemp " + out_pattern);
  ::unlink(out_pattern.c_str());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("fixture broken: pipe");
  // Text still in the buffers would be copied by the fork, and the child's exit would flush it
  // into the captured output.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fixture broken: fork");
  if (child == 0) {
    ::close(pipe_fds[0]);
    child_main(plan, pipe_fds[1], output_fd);
  }
  ::close(pipe_fds[1]);
  std::string report_text;
  bool hung = false;
  // Reads up to end of file before waiting for the child: a long call log can exceed what the pipe
  // holds, and the child would block in its write while the parent blocked in waitpid. End of file
  // can come because the parent has closed its own write end.
  for (;;) {
    struct pollfd ready {pipe_fds[0], POLLIN, 0};
    // The timeout starts afresh on each round, but the report is sent at exit, so the first wait
    // covers the whole run.
    int n = ::poll(&ready, 1, plan.timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      hung = true;
      break;
    }
    char buffer[4096];
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    report_text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  // The wait below would not return for a child that hangs. The status is then given as -1, not as
  // the 137 of the kill.
  if (hung) ::kill(child, SIGKILL);
  RepairRun run;
  int status = wait_status(child);
  run.status = hung ? -1 : status;
  run.output = read_fd(output_fd);
  ::close(output_fd);
  run.report = parse_report(report_text);
  return run;
}

// Gives 1 if each regular file found could be locked, 0 if a lock stood in the way, -1 if that
// could not be found out. The work is done in a forked helper because record locks belong to a
// process: the caller's own would not conflict with its attempts, and closing a file would drop
// them.
int every_byte_lockable(const std::string& dir) {
  pid_t helper = ::fork();
  if (helper < 0) return -1;
  if (helper == 0) {
    int verdict = 1;
    // A folder that cannot be opened is passed over, so either spelling may be missing.
    for (const std::string& folder : {dir, dir + "/MWORK", dir + "/mwork"}) {
      DIR* d = ::opendir(folder.c_str());
      if (d == nullptr) continue;
      while (struct dirent* entry = ::readdir(d)) {
        std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (!lock_whole_file(path, verdict)) break;
      }
      ::closedir(d);
      if (verdict != 1) break;
    }
    ::_exit(verdict == 1 ? 0 : verdict == 0 ? 1 : 2);
  }
  int status = wait_status(helper);
  return status == 0 ? 1 : status == 1 ? 0 : -1;
}

// Records names relative to dir with their contents, for the folder and its direct subfolders;
// deeper ones are not entered. A folder leaves no entry of its own, and a dir that cannot be
// opened gives an empty snapshot.
Snapshot snapshot(const std::string& dir) {
  Snapshot files;
  auto add_folder = [&files, &dir](const std::string& relative) {
    std::string folder = relative.empty() ? dir : dir + "/" + relative;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return std::vector<std::string>{};
    std::vector<std::string> subfolders;
    while (struct dirent* entry = ::readdir(d)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string rel = relative.empty() ? name : relative + "/" + name;
      struct stat info {};
      // lstat does not follow links, so a symbolic link gets the placeholder text and not the
      // contents of its target.
      if (::lstat((dir + "/" + rel).c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        subfolders.push_back(rel);
      } else if (S_ISREG(info.st_mode)) {
        int fd = ::open((dir + "/" + rel).c_str(), O_RDONLY | O_CLOEXEC);
        files.emplace_back(rel, fd < 0 ? std::string("<unreadable>") : read_fd(fd));
        if (fd >= 0) ::close(fd);
      } else {
        files.emplace_back(rel, "<not a regular file>");
      }
    }
    ::closedir(d);
    return subfolders;
  };
  for (const std::string& sub : add_folder("")) add_folder(sub);
  // readdir promises no order; sorting makes the lists of changes come out the same each time.
  std::sort(files.begin(), files.end());
  return files;
}

// Lists names from before first, then the new ones. With A and B before, and a changed A and a C
// after, the result is "A", "B (gone)", "C (new)". Names in ignored must match the relative path
// exactly.
std::vector<std::string> changed_files(const Snapshot& before, const Snapshot& after,
                                       const std::vector<std::string>& ignored) {
  std::vector<std::string> changed;
  auto is_ignored = [&ignored](const std::string& name) {
    return std::find(ignored.begin(), ignored.end(), name) != ignored.end();
  };
  for (const auto& [name, bytes] : before) {
    if (is_ignored(name)) continue;
    auto it = std::find_if(after.begin(), after.end(), [&name](const auto& entry) { return entry.first == name; });
    if (it == after.end()) {
      changed.push_back(name + " (gone)");
    } else if (it->second != bytes) {
      changed.push_back(name);
    }
  }
  for (const auto& [name, bytes] : after) {
    if (is_ignored(name)) continue;
    auto it = std::find_if(before.begin(), before.end(), [&name](const auto& entry) { return entry.first == name; });
    if (it == before.end()) changed.push_back(name + " (new)");
  }
  return changed;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace quorvane::reliability
