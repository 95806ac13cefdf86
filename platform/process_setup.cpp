// The start-up services on a POSIX host. Every system call goes through the
// table of platform/testing/process_calls.h.

#include "platform/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/process_calls.h"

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

bool act_as_board_owner(const BoardOwner& owner, std::string& failure) {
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
