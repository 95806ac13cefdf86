// The start-up services on a POSIX host. Every system call of the checks and
// of the identity switch goes through the table of
// platform/process/process_calls.h; the helper that keeps the invoker's
// output makes its own, which no test needs to replace.

#include "platform/process/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/files/file_backend.h"
#include "platform/files/file_services.h"
#include "platform/process/process_calls.h"
#include "platform/process/run_signal_safe.h"

namespace quorvane::platform {

namespace process {
namespace {

int host_descriptor_flags(int fd) { return ::fcntl(fd, F_GETFD); }
int host_open(const char* path, int flags) { return ::open(path, flags); }
int host_setgroups(std::size_t count, const gid_t* groups) { return ::setgroups(count, groups); }

const ProcessCalls host_table{
    host_descriptor_flags, host_open,       ::geteuid,   ::stat,      ::getpwuid_r, ::initgroups,
    host_setgroups,        ::setresgid,     ::setresuid, ::getresgid, ::getresuid,  ::opendir,
    ::readdir,             ::closedir,
};

ProcessCalls table = host_table;

}  // namespace

ProcessCalls& process_calls() { return table; }
const ProcessCalls& host_process_calls() { return host_table; }

}  // namespace process

namespace {

using process::process_calls;

std::string error_text(int error) { return std::strerror(error); }

// The owner as the failure message names it.
std::string owner_name(uid_t uid, const struct passwd* entry) {
  std::string id = "uid " + std::to_string(uid);
  return entry != nullptr ? "user " + std::string(entry->pw_name) + " (" + id + ")" : id;
}

// The user database's entry for uid, in `entry` (its strings in `buffer`),
// or nullptr when it has none. -1 with errno set when it cannot be read.
int look_up_user(uid_t uid, struct passwd& entry, std::vector<char>& buffer, struct passwd*& found) {
  auto& sys = process_calls();
  buffer.resize(1024);
  for (;;) {
    found = nullptr;
    int result = sys.getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (result == 0) return 0;
    if (result == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
    } else if (result != EINTR) {
      errno = result;
      return -1;
    }
  }
}

}  // namespace

bool file_identity(const std::string& host_path, FileIdentity& identity) {
  struct stat info{};
  if (process_calls().stat(host_path.c_str(), &info) != 0) return false;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.file = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

std::vector<std::string> directory_names(const std::string& host_path) {
  auto& sys = process_calls();
  std::vector<std::string> names;
  DIR* listing = sys.opendir(host_path.c_str());
  if (listing == nullptr) return names;
  while (const struct dirent* entry = sys.readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  sys.closedir(listing);
  return names;
}

void split_host_path(const std::string& host_path, std::string& directory, std::string& name) {
  const std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) {
    directory = ".";
    name = host_path;
    return;
  }
  directory = slash == 0 ? "/" : host_path.substr(0, slash);
  name = host_path.substr(slash + 1);
}

bool open_closed_standard_descriptors(std::string& failure) {
  auto& sys = process_calls();
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys.descriptor_flags(fd) != -1 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so the lowest free one, which
    // open gives, is fd itself.
    int opened;
    do {
      opened = sys.open("/dev/null", O_RDWR | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
      failure = "/dev/null: " + error_text(errno);
      return false;
    }
  }
  return true;
}

namespace {

bool ascii_equal_ignoring_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// MWORK as the board's lookup finds it: as spelled, else the first entry in
// byte order that matches it ignoring case. Empty when there is none.
std::string work_folder_name() {
  struct stat info{};
  if (process_calls().stat("MWORK", &info) == 0) return "MWORK";
  std::string best;
  for (const std::string& name : directory_names(".")) {
    if (ascii_equal_ignoring_case(name, "MWORK") && (best.empty() || name < best)) best = name;
  }
  return best;
}

// A directory whose owner the run may act as.
struct OwnedDirectory {
  std::string what;  // as messages name it
  struct stat info;
};

}  // namespace

bool find_board_owner(BoardOwner& owner, std::string& failure) {
  auto& sys = process_calls();
  owner = BoardOwner{};
  if (sys.geteuid() != 0) return true;
  std::vector<OwnedDirectory> directories(1);
  directories[0].what = "the board's home directory";
  if (sys.stat(".", &directories[0].info) != 0) {
    failure = "the board's home directory: " + error_text(errno);
    return false;
  }
  const std::string work = work_folder_name();
  if (!work.empty()) {
    OwnedDirectory folder{work, {}};
    // A name that leads nowhere (a dangling link) opens nothing either.
    if (sys.stat(work.c_str(), &folder.info) == 0 && S_ISDIR(folder.info.st_mode)) directories.push_back(folder);
  }

  // Root's own directories defer to the other's owner.
  const OwnedDirectory* chosen = nullptr;
  for (const OwnedDirectory& directory : directories) {
    if (directory.info.st_uid == 0) continue;
    if (chosen == nullptr) {
      chosen = &directory;
    } else if (chosen->info.st_uid != directory.info.st_uid) {
      struct passwd entries[2]{};
      struct passwd* found[2] = {nullptr, nullptr};
      std::vector<char> strings[2];
      const uid_t uids[2] = {chosen->info.st_uid, directory.info.st_uid};
      for (int i = 0; i < 2; ++i) look_up_user(uids[i], entries[i], strings[i], found[i]);
      failure = "running as root, the board has two owners: " + chosen->what + " belongs to " +
                owner_name(uids[0], found[0]) + ", " + directory.what + " to " + owner_name(uids[1], found[1]) +
                "; give both to the board's owner";
      return false;
    }
  }
  if (chosen == nullptr) return true;

  const uid_t uid = chosen->info.st_uid;
  struct passwd entry{};
  struct passwd* found = nullptr;
  std::vector<char> strings;
  const bool looked_up = look_up_user(uid, entry, strings, found) == 0;
  owner.label = owner_name(uid, found);
  const std::string refusal = "running as root, cannot act as the board's owner, " + owner.label + ": ";
  if (!looked_up) {
    failure = refusal + "the user database: " + error_text(errno);
    return false;
  }
  owner.other_user = true;
  owner.uid = uid;
  if (found != nullptr) {
    owner.user_name = found->pw_name;
    owner.gid = found->pw_gid;
    return true;
  }
  // A user with no entry in the database has no groups of its own: the
  // directory's group is the one the board's files are shared through,
  // unless it is root's, which would give the run root's group files.
  if (chosen->info.st_gid == 0) {
    failure = refusal + "it has no entry in the user database and " + chosen->what +
              " has root's group; give it the board's own group";
    return false;
  }
  owner.gid = chosen->info.st_gid;
  return true;
}

// --- The invoker's output ---------------------------------------------------

namespace {

// The run's requests to the helper, one byte each; each gets a Reply and
// then reply.name_bytes bytes of the scratch file's name.
constexpr char request_name = 'N';
constexpr char request_replace = 'R';
constexpr char request_remove = 'D';

struct Reply {
  std::int32_t result = 0;  // 0, or -1 with `error`
  std::int32_t error = 0;
  std::uint32_t name_bytes = 0;
};

bool send_all(int channel, const void* data, std::size_t bytes) {
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t sent = ::send(channel, at, bytes, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    bytes -= static_cast<std::size_t>(sent);
  }
  return true;
}

// False at the other end's close (errno EPIPE) or on an error.
bool receive_all(int channel, void* data, std::size_t bytes) {
  char* at = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t got = ::recv(channel, at, bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EPIPE;
    if (got <= 0) return false;
    at += got;
    bytes -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string last_component(const std::string& path) {
  std::string directory, name;
  split_host_path(path, directory, name);
  return name;
}

// What the helper keeps of the one output it serves. The directory is held
// open from before the switch, so every step is made in that directory
// whatever its path comes to lead to meanwhile.
struct KeptOutput {
  int file = -1;
  int directory = -1;
  std::string target;   // the name the user gave, as the run knows it
  std::string scratch;  // the scratch file's name in the directory; empty while it has none
};

// The scratch file's name as the run knows it: in the directory of the
// name the user gave, as spelled there.
std::string name_in_directory(const KeptOutput& kept) {
  std::string directory, ignored;
  split_host_path(kept.target, directory, ignored);
  if (directory == ".") return kept.scratch;
  return directory == "/" ? "/" + kept.scratch : directory + "/" + kept.scratch;
}

// Gives the unnamed scratch file a fresh name in the directory; the name as
// the run knows it in `name`.
int name_kept(KeptOutput& kept, std::string& name) {
  if (kept.scratch.empty()) {
    const std::string unnamed = "/proc/self/fd/" + std::to_string(kept.file);
    int result = -1;
    for (int attempt = 0; attempt < scratch_name_attempts && result != 0; ++attempt) {
      const std::string candidate = scratch_file_name(kept.target, "/", static_cast<unsigned long>(::getpid()));
      result = ::linkat(AT_FDCWD, unnamed.c_str(), kept.directory, last_component(candidate).c_str(),
                        AT_SYMLINK_FOLLOW);
      if (result == 0) kept.scratch = last_component(candidate);
      if (result != 0 && errno != EEXIST) return -1;
    }
    if (result != 0) return -1;
  }
  name = name_in_directory(kept);
  return 0;
}

// Every descriptor but the standard ones and those in `kept` is closed, so
// the helper holds nothing of the run's (a pipe its parent waits on).
void close_all_but(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned next = 3;
  for (int fd : kept) {
    const auto u = static_cast<unsigned>(fd);
    if (u < next) continue;
    if (u > next) ::close_range(next, u - 1, 0);
    next = u + 1;
  }
  ::close_range(next, ~0U, 0);
}

// The run's signals are the run's: the helper ends with it, never before.
// It ignores every ending signal of the run (the run's handler would run the
// run's ending steps in the helper), the job-control stops and the
// file-size limit.
sigset_t ignored_by_helper() {
  sigset_t ignored;
  sigemptyset(&ignored);
  add_fatal_signals(ignored);
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) sigaddset(&ignored, signal);
  return ignored;
}

// The helper's whole life: ends when the run closes its end of the channel,
// removing a scratch name that was never committed. It begins with the
// signals it ignores blocked (one sent to the process group at the fork
// waits), and once they are ignored takes the run's mask from before the
// fork, `run_mask`.
[[noreturn]] void serve(int channel, KeptOutput kept, const sigset_t& run_mask) {
  const sigset_t ignored = ignored_by_helper();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&ignored, signal) == 1) std::signal(signal, SIG_IGN);
  }
  ::pthread_sigmask(SIG_SETMASK, &run_mask, nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
  }
  close_all_but({channel, kept.file, kept.directory});
  char request = 0;
  while (receive_all(channel, &request, 1)) {
    Reply reply;
    std::string name;
    int result = -1;
    if (request == request_name) {
      result = name_kept(kept, name);
    } else if (request == request_replace) {
      result = kept.scratch.empty() ? (errno = ENOENT, -1)
                                    : ::renameat(kept.directory, kept.scratch.c_str(), kept.directory,
                                                 last_component(kept.target).c_str());
      if (result == 0) {
        kept.scratch.clear();
        // The new name on the disk too, as the run's own outputs are: the
        // run, acting as the board's owner, may not open this directory.
        // The file is in place by now; a failed flush cannot undo that.
        ::fsync(kept.directory);
      }
    } else if (request == request_remove) {
      result = kept.scratch.empty() ? 0 : ::unlinkat(kept.directory, kept.scratch.c_str(), 0);
      kept.scratch.clear();
    } else {
      errno = EINVAL;
    }
    reply.result = result == 0 ? 0 : -1;
    reply.error = result == 0 ? 0 : errno;
    reply.name_bytes = static_cast<std::uint32_t>(name.size());
    if (!send_all(channel, &reply, sizeof reply) || !send_all(channel, name.data(), name.size())) break;
  }
  if (!kept.scratch.empty()) ::unlinkat(kept.directory, kept.scratch.c_str(), 0);
  ::_exit(0);
}

// The file services of the run while an output is kept for the invoker:
// everything goes to the services below, but the one output's scratch file
// is made before the switch, and its naming, renaming and removal are asked
// of the helper.
class InvokerOutput final : public FileServices {
 public:
  explicit InvokerOutput(FileServices& inner) : inner_(inner) {}

  int open(const std::string& dos_path, OpenMode mode, int share) override {
    return inner_.open(dos_path, mode, share);
  }
  long read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) override {
    return inner_.read_at(handle, buffer, bytes, offset);
  }
  long write_at(int handle, const void* data, std::size_t bytes, std::int64_t offset) override {
    return inner_.write_at(handle, data, bytes, offset);
  }
  std::int64_t seek(int handle, std::int64_t offset, int origin) override {
    return inner_.seek(handle, offset, origin);
  }
  std::int64_t length(int handle) override { return inner_.length(handle); }
  int close(int handle) override {
    if (handle == handle_) handle_ = -1;
    return inner_.close(handle);
  }
  LockResult lock(int handle, std::uint32_t offset, std::uint32_t length) override {
    return inner_.lock(handle, offset, length);
  }
  int unlock(int handle, std::uint32_t offset, std::uint32_t length) override {
    return inner_.unlock(handle, offset, length);
  }
  int share_installed() override { return inner_.share_installed(); }
  std::string current_directory() override { return inner_.current_directory(); }
  void set_home_directory(const std::string& host_path) override { inner_.set_home_directory(host_path); }
  void wait_ms(unsigned ms) override { inner_.wait_ms(ms); }
  int change_directory(const std::string& host_path) override { return inner_.change_directory(host_path); }
  int sync(int handle) override { return inner_.sync(handle); }
  int permission_bits(int handle) override { return inner_.permission_bits(handle); }
  int set_permission_bits(int handle, unsigned bits) override { return inner_.set_permission_bits(handle, bits); }
  std::string resolve(const std::string& dos_path) override { return inner_.resolve(dos_path); }
  // Every service with a default answer is forwarded too: left out, it
  // would give the default, not the answer of the services below.
  std::string host_name(const std::string& dos_path) override { return inner_.host_name(dos_path); }
  bool reads_from_several_threads() override { return inner_.reads_from_several_threads(); }
  int start_write_back(int handle, std::int64_t offset, std::int64_t bytes) override {
    return inner_.start_write_back(handle, offset, bytes);
  }
  int reserve(int handle, std::int64_t bytes) override { return inner_.reserve(handle, bytes); }
  int open_replaced(const std::string& host_path) override { return inner_.open_replaced(host_path); }
  int drop_cached(int handle, std::int64_t offset, std::int64_t bytes) override {
    return inner_.drop_cached(handle, offset, bytes);
  }
  // The kept output's directory is flushed by the helper after its rename.
  int sync_directory(const std::string& host_path) override {
    if (channel_ >= 0 && host_path == kept_.target) return 0;
    return inner_.sync_directory(host_path);
  }

  int create_scratch(const std::string& path, PathForm form, unsigned permission_bits,
                     ScratchFile& scratch) override {
    if (!armed_ || form != PathForm::host) return inner_.create_scratch(path, form, permission_bits, scratch);
    armed_ = false;
    KeptOutput kept;
    if (!make_kept_output(path, permission_bits, kept)) return -1;
    if (!start_helper(kept)) {
      const int error = errno;
      if (!kept.scratch.empty()) ::unlinkat(kept.directory, kept.scratch.c_str(), 0);
      ::close(kept.file);
      ::close(kept.directory);
      errno = error;
      return -1;
    }
    ::close(kept.directory);
    scratch.target = path;
    scratch.name = kept.scratch.empty() ? std::string() : name_in_directory(kept);
    handle_ = kept.file;
    kept_ = scratch;
    return kept.file;
  }


  int name_scratch(int handle, ScratchFile& scratch) override {
    if (channel_ < 0 || handle != handle_ || !scratch.name.empty()) return inner_.name_scratch(handle, scratch);
    std::string name;
    if (ask(request_name, name) != 0) return -1;
    scratch.name = kept_.name = name;
    return 0;
  }

  int replace(const std::string& from, const std::string& to) override {
    if (!is_kept_name(from) || to != kept_.target) return inner_.replace(from, to);
    std::string ignored;
    const int result = ask(request_replace, ignored);
    if (result == 0) kept_.name.clear();
    return result;
  }

  int remove(const std::string& host_path) override {
    if (!is_kept_name(host_path)) return inner_.remove(host_path);
    std::string ignored;
    const int result = ask(request_remove, ignored);
    kept_.name.clear();
    return result;
  }

  void disarm() { armed_ = false; }

 private:
  bool is_kept_name(const std::string& path) const {
    return channel_ >= 0 && !kept_.name.empty() && path == kept_.name;
  }

  // The scratch file as the file services make one (unnamed where the file
  // system allows, else under a fresh name made with O_EXCL; exactly
  // permission_bits; a directory, device, FIFO or socket at the name
  // refused), but in the directory opened first, once, so that a directory
  // swapped in under the name's path later cannot receive it.
  static bool make_kept_output(const std::string& path, unsigned permission_bits, KeptOutput& kept) {
    std::string directory, name;
    split_host_path(path, directory, name);
    kept.target = path;
    kept.directory = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (kept.directory < 0) return false;
    auto fail = [&kept](int error) {
      if (kept.file >= 0) ::close(kept.file);
      if (!kept.scratch.empty()) ::unlinkat(kept.directory, kept.scratch.c_str(), 0);
      ::close(kept.directory);
      errno = error;
      return false;
    };
    struct stat info{};
    if (name.empty()) return fail(EISDIR);
    if (::fstatat(kept.directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(info.st_mode)) return fail(EISDIR);
      if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return fail(EINVAL);
    } else if (errno != ENOENT) {
      return fail(errno);
    }
    kept.file = ::openat(kept.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Naming an unnamed file needs /proc.
    if (kept.file >= 0 && ::access(("/proc/self/fd/" + std::to_string(kept.file)).c_str(), F_OK) != 0) {
      ::close(kept.file);
      kept.file = -1;
      errno = EOPNOTSUPP;
    }
    const bool unnamed_refused = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    for (int attempt = 0; kept.file < 0 && unnamed_refused && attempt < scratch_name_attempts; ++attempt) {
      const std::string candidate =
          last_component(scratch_file_name(path, "/", static_cast<unsigned long>(::getpid())));
      kept.file = ::openat(kept.directory, candidate.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (kept.file >= 0) kept.scratch = candidate;
      if (kept.file < 0 && errno != EEXIST) break;
    }
    if (kept.file < 0) return fail(errno);
    if (::fchmod(kept.file, static_cast<mode_t>(permission_bits & 0777)) != 0) return fail(errno);
    return true;
  }

  // Forks the helper; the run keeps its end of the channel.
  bool start_helper(const KeptOutput& kept) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const sigset_t ignored = ignored_by_helper();
    sigset_t run_mask;
    ::pthread_sigmask(SIG_BLOCK, &ignored, &run_mask);
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::close(ends[0]);
      serve(ends[1], kept, run_mask);
    }
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &run_mask, nullptr);
    ::close(ends[1]);
    if (helper < 0) {
      ::close(ends[0]);
      errno = error;
      return false;
    }
    channel_ = ends[0];
    return true;
  }


  // One request and its reply; -1 with the helper's errno on its failure,
  // EPIPE when it is gone.
  int ask(char request, std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    Reply reply;
    if (!send_all(channel_, &request, 1) || !receive_all(channel_, &reply, sizeof reply)) return -1;
    name.assign(reply.name_bytes, '\0');
    if (reply.name_bytes > 0 && !receive_all(channel_, name.data(), name.size())) return -1;
    if (reply.result == 0) return 0;
    errno = reply.error;
    return -1;
  }

  FileServices& inner_;
  bool armed_ = true;
  int channel_ = -1;
  int handle_ = -1;
  ScratchFile kept_;  // the output's names as the run knows them
  std::mutex mutex_;
};

// Installed once and never freed: the exit handlers may still commit or
// discard through it.
InvokerOutput* invoker_output = nullptr;

}  // namespace

bool keep_next_output_for_invoker(const BoardOwner& owner, std::string& failure) {
  if (!owner.other_user || invoker_output != nullptr) return true;
  invoker_output = new (std::nothrow) InvokerOutput(file_services());
  if (invoker_output == nullptr) {
    failure = "the details file: out of memory";
    return false;
  }
  set_file_services(invoker_output);
  return true;
}

bool act_as_board_owner(const BoardOwner& owner, std::string& failure) {
  if (invoker_output != nullptr) invoker_output->disarm();
  if (!owner.other_user) return true;
  auto& sys = process_calls();
  auto refuse = [&failure, &owner](const std::string& what) {
    failure = "running as root, cannot act as the board's owner, " + owner.label + ": " + what;
    return false;
  };
  const auto uid = static_cast<uid_t>(owner.uid);
  const auto gid = static_cast<gid_t>(owner.gid);
  const bool listed = !owner.user_name.empty();
  if (listed ? sys.initgroups(owner.user_name.c_str(), gid) != 0 : sys.setgroups(1, &gid) != 0) {
    return refuse(std::string(listed ? "initgroups" : "setgroups") + ": " + error_text(errno));
  }
  // The group first: once the user id is dropped the group can no longer be.
  if (sys.setresgid(gid, gid, gid) != 0) return refuse("setresgid: " + error_text(errno));
  if (sys.setresuid(uid, uid, uid) != 0) return refuse("setresuid: " + error_text(errno));

  uid_t real = 0, effective = 0, saved = 0;
  if (sys.getresuid(&real, &effective, &saved) != 0 || real != uid || effective != uid || saved != uid) {
    return refuse("the user ids did not change");
  }
  gid_t real_group = 0, effective_group = 0, saved_group = 0;
  if (sys.getresgid(&real_group, &effective_group, &saved_group) != 0 || real_group != gid ||
      effective_group != gid || saved_group != gid) {
    return refuse("the group ids did not change");
  }
  const auto unchanged = static_cast<uid_t>(-1);
  if (sys.setresuid(unchanged, 0, unchanged) == 0) return refuse("root could be taken back");
  return true;
}

}  // namespace quorvane::platform
