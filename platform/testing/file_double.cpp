/*
 * Stands between a program and another FileServices, logging the calls made and, on request,
 * failing or shortening chosen ones. A call takes the mutex, gets its number and any injected
 * fault from begin_call(), goes to the inner services unless a fault replaces it, and is logged by
 * finish(). The lock is recursive, so an action run before a call can itself use the double. When
 * a power cut is planned, writes and name changes are also kept as pending until a sync settles
 * them, and the cut undoes a random part of what is left and ends the process.
 */
#include "platform/testing/file_double.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

namespace quorvane::platform::testing {

namespace {

bool is_transfer(CallKind kind) { return kind == CallKind::read || kind == CallKind::write; }

// Folds only a to z, whatever the locale. With a text of 12 characters and an ending of 4, the
// comparison starts at index 8. An empty ending matches any text.
bool ends_with_ignoring_case(const std::string& text, const std::string& ending) {
  if (ending.size() > text.size()) return false;
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  std::size_t start = text.size() - ending.size();
  for (std::size_t i = 0; i < ending.size(); ++i) {
    if (fold(text[start + i]) != fold(ending[i])) return false;
  }
  return true;
}

long lock_result_value(LockResult result) { return static_cast<long>(result); }

}  // namespace

const char* call_kind_name(CallKind kind) {
  switch (kind) {
    case CallKind::open: return "open";
    case CallKind::read: return "read";
    case CallKind::write: return "write";
    case CallKind::seek: return "seek";
    case CallKind::length: return "length";
    case CallKind::close: return "close";
    case CallKind::lock: return "lock";
    case CallKind::unlock: return "unlock";
    case CallKind::create_scratch: return "create_scratch";
    case CallKind::sync: return "sync";
    case CallKind::name_scratch: return "name_scratch";
    case CallKind::replace: return "replace";
    case CallKind::remove: return "remove";
    case CallKind::permission_bits: return "permission_bits";
    case CallKind::set_permission_bits: return "set_permission_bits";
    case CallKind::sync_directory: return "sync_directory";
    case CallKind::write_back: return "write_back";
    case CallKind::reserve: return "reserve";
    case CallKind::open_replaced: return "open_replaced";
    case CallKind::drop_cached: return "drop_cached";
    case CallKind::share_installed: return "share_installed";
    case CallKind::current_directory: return "current_directory";
    case CallKind::change_directory: return "change_directory";
    case CallKind::wait: return "wait";
  }
  // Reached only by a value outside the listed kinds. With no default label above, a compiler can
  // warn when a new kind has no name here.
  return "?";
}

FileDouble::FileDouble(FileServices& inner) : inner_(inner) {
  // Wrapped around itself, the double would forward each call to itself without end.
  if (&inner == this) throw FixtureBroken("a FileDouble cannot wrap itself");
}

// Closes the handles that close() held back for a planned power cut that did not come.
FileDouble::~FileDouble() {
  for (const int handle : kept_open_) inner_.close(handle);
}

// There is one slot: a second plan replaces the first. The action runs inside the numbered call,
// before that call reaches the inner services.
void FileDouble::before_call(std::uint64_t number, std::function<void()> action) {
  if (number == 0) throw FixtureBroken("calls are numbered from 1");
  action_at_ = number;
  action_ = std::move(action);
}

// Plan the cut before the first write or rename it should affect: a non-zero cut_at_ is also what
// switches on the recording of pending changes. The seed and the number together fix the random
// choices, so a run that makes the same calls can be repeated.
void FileDouble::cut_power_at(std::uint64_t number, std::uint64_t seed) {
  if (number == 0) throw FixtureBroken("calls are numbered from 1");
  cut_at_ = number;
  cut_seed_ = seed;
}

// Replaces an earlier refusal plan. Opens whose path does not match the ending go through and do
// not use up the count.
void FileDouble::refuse_opens(int times, std::string path_ending) {
  if (times < always) throw FixtureBroken("refuse_opens needs a count >= 0 or always");
  open_refusals_ = times;
  refused_path_ending_ = std::move(path_ending);
}

void FileDouble::refuse_locks(int times) {
  if (times < always) throw FixtureBroken("refuse_locks needs a count >= 0 or always");
  lock_refusals_ = times;
}

void FileDouble::make_locks_unavailable(bool unavailable) { locks_unavailable_ = unavailable; }

void FileDouble::set_share_installed(int answer) {
  if (answer != 0 && answer != 1) throw FixtureBroken("the lock-facility test answers 0 or 1");
  share_answer_ = answer;
}

void FileDouble::fail_call(std::uint64_t number, int error, Repeat repeat) {
  if (number == 0) throw FixtureBroken("calls are numbered from 1");
  // Zero has to be kept out: begin_call() takes an injection with error 0 for a shortening.
  if (error <= 0) throw FixtureBroken("fail_call needs a positive errno value");
  injections_.push_back({number, repeat, error, 0});
}

void FileDouble::shorten_call(std::uint64_t number, std::size_t bytes, Repeat repeat) {
  if (number == 0) throw FixtureBroken("calls are numbered from 1");
  // Error 0 marks this entry as a shortening; bytes is the most the transfer may then ask for.
  injections_.push_back({number, repeat, 0, bytes});
}

// Numbering starts again at 1 and covers only these kinds. With only writes counted, number 3 is
// the third write from here, however many reads lie between. Calls of other kinds are still
// logged, but they take no number and meet no injection, action or power cut.
void FileDouble::count_only(CallKinds kinds) {
  if (kinds == 0 || (kinds & ~all_kinds) != 0) throw FixtureBroken("count_only needs a non-empty set of call kinds");
  counted_kinds_ = kinds;
  counted_ = 0;
}

// The log, the call counter, the chosen kinds, the before_call() action and the power-cut plan all
// stay as they are.
void FileDouble::clear_faults() {
  injections_.clear();
  open_refusals_ = 0;
  refused_path_ending_.clear();
  lock_refusals_ = 0;
  locks_unavailable_ = false;
  share_answer_ = 1;
}

// Counts from the log, so calls left out by count_only() are included.
std::size_t FileDouble::count(CallKind kind) const {
  std::size_t n = 0;
  for (const auto& call : log_) n += call.kind == kind ? 1 : 0;
  return n;
}

std::vector<Call> FileDouble::calls_of(CallKind kind) const {
  std::vector<Call> selected;
  for (const auto& call : log_) {
    if (call.kind == kind) selected.push_back(call);
  }
  return selected;
}

// Gives the call its number, runs what is planned for that number and returns the first matching
// injection in the order they were added, or null. An injection with error 0 is returned only for
// a read or write, so the other callers may use its error as errno unchecked. The pointer leads
// into injections_, so that list must not change before the caller has used it.
const FileDouble::Injection* FileDouble::begin_call(CallKind kind, Call& call) {
  call.kind = kind;
  if ((counted_kinds_ & kind_bit(kind)) == 0) return nullptr;
  call.number = ++counted_;
  // The action runs with the mutex held by this thread. Calls it makes on the double take later
  // numbers yet are logged first: one made by the action before call 5 becomes number 6 and stands
  // ahead of 5 in the log. Injections are looked up afterwards, so the action can still add one
  // for this very call.
  if (action_at_ != 0 && call.number == action_at_) action_();
  // The cut comes before the numbered call is carried out, so that call has no effect on the disk.
  if (cut_at_ != 0 && call.number == cut_at_) cut_power_now();
  for (const auto& injection : injections_) {
    // A single injection at 4 hits call 4 alone; a repeated one hits 4, 5, 6 and so on.
    bool hits = injection.repeat == Repeat::once ? injection.number == call.number : injection.number <= call.number;
    if (!hits) continue;
    bool shortening = injection.error == 0;
    if (injection.repeat == Repeat::once) {
      // A single injection names one exact call, so a kind it cannot apply to means the test's
      // numbering is off, and the test is told so.
      if (shortening && !is_transfer(kind)) {
        throw FixtureBroken("call " + std::to_string(call.number) + " is a " + call_kind_name(kind) +
                            ", which has no length to shorten");
      }
      if (kind == CallKind::wait) {
        throw FixtureBroken("call " + std::to_string(call.number) + " is a wait, which cannot fail");
      }
      return &injection;
    }
    // A repeated injection passes over the calls it cannot apply to: a shortening affects only
    // reads and writes, an error everything but waits.
    if (shortening ? is_transfer(kind) : kind != CallKind::wait) return &injection;
  }
  return nullptr;
}

// The caller reads errno after the call, and growing the log may change it, so it is saved first
// and put back last. The call is moved into the log and must not be used afterwards.
void FileDouble::finish(Call& call, long result, bool failed) {
  const int saved = errno;
  call.result = result;
  call.error = failed ? saved : 0;
  log_.push_back(std::move(call));
  errno = saved;
}

namespace {

// An injected failure: errno as chosen, and the call marked as the double's.
long injected_failure(Call& call, int error) {
  errno = error;
  call.injected = true;
  return -1;
}

}  // namespace

int FileDouble::open(const std::string& dos_path, OpenMode mode, int share) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  call.path = dos_path;
  call.mode = mode;
  const Injection* injection = begin_call(CallKind::open, call);
  int result;
  if (injection != nullptr) {
    result = static_cast<int>(injected_failure(call, injection->error));
  } else if (open_refusals_ != 0 && (refused_path_ending_.empty() || ends_with_ignoring_case(dos_path, refused_path_ending_))) {
    // Only a positive count runs down: with 2, two matching opens fail and the third goes through.
    // A negative count stays and keeps refusing.
    if (open_refusals_ > 0) --open_refusals_;
    result = static_cast<int>(injected_failure(call, EACCES));
  } else {
    result = inner_.open(dos_path, mode, share);
  }
  // The handle is known only now; a failed open is logged with its negative result.
  call.handle = result;
  finish(call, result, result < 0);
  return result;
}

// Reads and writes: an injected error fails the call, an injected length
// shortens what is asked of the real services.
template <typename Move>
long FileDouble::transfer(CallKind kind, int handle, std::size_t bytes, std::int64_t offset, Move&& move) {
  Call call;
  call.handle = handle;
  call.offset = offset;
  // The log keeps the length the caller asked for, even when less is passed on.
  call.length = bytes;
  const Injection* injection = begin_call(kind, call);
  long result;
  if (injection != nullptr && injection->error != 0) {
    result = injected_failure(call, injection->error);
  } else {
    std::size_t asked = bytes;
    // A limit of 100 on a 512-byte transfer passes 100 on and marks the call as injected. A limit
    // of 512 or more changes nothing and leaves the call unmarked.
    if (injection != nullptr && injection->short_bytes < bytes) {
      asked = injection->short_bytes;
      call.injected = true;
    }
    result = move(asked);
  }
  finish(call, result, result < 0);
  return result;
}

long FileDouble::read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  return transfer(CallKind::read, handle, bytes, offset,
                  [&](std::size_t asked) { return inner_.read_at(handle, buffer, asked, offset); });
}

long FileDouble::write_at(int handle, const void* data, std::size_t bytes, std::int64_t offset) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  return transfer(CallKind::write, handle, bytes, offset, [&](std::size_t asked) {
    if (cut_at_ == 0) return inner_.write_at(handle, data, asked, offset);
    // What the file held there goes with the write, so that a power cut can
    // take the write back.
    PendingWrite pending{handle, offset, std::vector<std::uint8_t>(asked), {}};
    // A write-only handle (a scratch file) is read back only where it has
    // nothing yet: past its end, where a lost write leaves zeros.
    const bool past_end = inner_.length(handle) <= offset;
    // The buffer starts as zeros, so whatever is not read stays zero. For 50 bytes written at
    // offset 80 of a 100-byte file, 20 old bytes are read and 30 zeros follow; taking the write
    // back then leaves zeros beyond 100 and does not shorten the file.
    const long before = asked == 0 || past_end ? 0 : inner_.read_at(handle, pending.before.data(), asked, offset);
    if (before < 0) throw FixtureBroken("a power-cut test writes inside a file through a handle it cannot read");
    const long result = inner_.write_at(handle, data, asked, offset);
    if (result > 0) {
      // Only what was really written can be lost. If 200 of 512 bytes went out, both copies are
      // cut to 200, so before and after have the same length.
      pending.before.resize(static_cast<std::size_t>(result));
      const auto* bytes_written = static_cast<const std::uint8_t*>(data);
      pending.after.assign(bytes_written, bytes_written + result);
      pending_writes_.push_back(std::move(pending));
    }
    return result;
  });
}

std::int64_t FileDouble::seek(int handle, std::int64_t offset, int origin) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  call.handle = handle;
  call.offset = offset;
  // The log entry has no field for the origin, so a seek keeps it in length.
  call.length = static_cast<std::uint64_t>(origin);
  const Injection* injection = begin_call(CallKind::seek, call);
  const std::int64_t result =
      injection != nullptr ? injected_failure(call, injection->error) : inner_.seek(handle, offset, origin);
  finish(call, static_cast<long>(result), result < 0);
  return result;
}

std::int64_t FileDouble::length(int handle) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  call.handle = handle;
  const Injection* injection = begin_call(CallKind::length, call);
  const std::int64_t result = injection != nullptr ? injected_failure(call, injection->error) : inner_.length(handle);
  finish(call, static_cast<long>(result), result < 0);
  return result;
}

int FileDouble::close(int handle) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  call.handle = handle;
  const Injection* injection = begin_call(CallKind::close, call);
  // A failed close still releases the handle, as on the host; otherwise a
  // fault test would leak descriptors into the next test. Under a power-cut
  // test the handle stays open (its locks go, as with a close) so that its
  // writes can still be taken back.
  int result = 0;
  if (cut_at_ == 0) {
    result = inner_.close(handle);
  } else {
    // The handle stays open here, so closing it cannot release its locks and each held region is
    // unlocked by hand.
    for (const Region& region : held_) {
      if (region.handle == handle) inner_.unlock(handle, region.offset, region.length);
    }
    kept_open_.push_back(handle);
  }
  if (injection != nullptr) result = static_cast<int>(injected_failure(call, injection->error));
  // The host drops a handle's locks with the handle.
  const int saved = errno;
  std::erase_if(held_, [handle](const Region& region) { return region.handle == handle; });
  // finish() logs errno for a failed close, so clearing the list must not disturb it.
  errno = saved;
  finish(call, result, result < 0);
  return result;
}

// An injected error is tried first, then general unavailability, then the refusal count, so a lock
// that fails for an earlier reason does not use up a refusal. Only a lock granted by the inner
// services enters held_.
LockResult FileDouble::lock(int handle, std::uint32_t offset, std::uint32_t length) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  call.handle = handle;
  call.offset = offset;
  call.length = length;
  const Injection* injection = begin_call(CallKind::lock, call);
  LockResult result;
  if (injection != nullptr) {
    injected_failure(call, injection->error);
    // Reads the errno just set by injected_failure(). EAGAIN, for example, gives refused, while
    // EIO gives unavailable.
    result = errno == EACCES || errno == EAGAIN || errno == ENOLCK ? LockResult::refused : LockResult::unavailable;
  } else if (locks_unavailable_) {
    injected_failure(call, EOPNOTSUPP);
    result = LockResult::unavailable;
  } else if (lock_refusals_ != 0) {
    if (lock_refusals_ > 0) --lock_refusals_;
    injected_failure(call, EAGAIN);
    result = LockResult::refused;
  } else {
    result = inner_.lock(handle, offset, length);
    if (result == LockResult::granted) held_.push_back({handle, offset, length});
  }
  finish(call, lock_result_value(result), result != LockResult::granted);
  return result;
}

// A region matches only with the same handle, offset and length, and one unlock removes one entry.
// After a lock of 10 bytes at 100, an unlock of 5 bytes at 100 counts as unmatched, though it is
// still passed on.
int FileDouble::unlock(int handle, std::uint32_t offset, std::uint32_t length) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  call.handle = handle;
  call.offset = offset;
  call.length = length;
  const Injection* injection = begin_call(CallKind::unlock, call);
  bool matched = false;
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->handle == handle && it->offset == offset && it->length == length) {
      held_.erase(it);
      matched = true;
      break;
    }
  }
  if (!matched) ++unmatched_unlocks_;
  // The region is released even when the double reports a failure, so that a
  // fault test leaves no real lock behind for the next one.
  int result = inner_.unlock(handle, offset, length);
  if (injection != nullptr) result = static_cast<int>(injected_failure(call, injection->error));
  finish(call, result, result < 0);
  return result;
}

// The inner services are not asked. An injected error makes the answer 0, and the log shows it as
// an injected answer, not as a failed call.
int FileDouble::share_installed() {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  const Injection* injection = begin_call(CallKind::share_installed, call);
  int result = share_answer_;
  if (injection != nullptr) {
    result = 0;
    call.injected = true;
  }
  finish(call, result, false);
  return result;
}

std::string FileDouble::current_directory() {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  const Injection* injection = begin_call(CallKind::current_directory, call);
  std::string result;
  if (injection != nullptr) {
    injected_failure(call, injection->error);
  } else {
    result = inner_.current_directory();
  }
  call.path = result;
  // An empty string is how this call reports failure, so errno is logged only then; the logged
  // result is the length of the path.
  finish(call, static_cast<long>(result.size()), result.empty());
  return result;
}

void FileDouble::wait_ms(unsigned ms) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  call.length = ms;
  // The result can be ignored because begin_call() returns no injection for a wait. The call still
  // matters: a wait can be counted, and an action or the power cut can fall on it.
  begin_call(CallKind::wait, call);
  // No time passes; the wait is only added up, so tests of long waits run at once.
  waited_ms_ += ms;
  ++wait_count_;
  finish(call, 0, false);
}

template <typename Make>
int FileDouble::plain_call(CallKind kind, int handle, std::string path, Make&& make) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  Call call;
  call.handle = handle;
  call.path = std::move(path);
  const Injection* injection = begin_call(kind, call);
  const int result = injection != nullptr ? static_cast<int>(injected_failure(call, injection->error)) : make();
  // A new scratch file has no handle until the call returns one.
  if (kind == CallKind::create_scratch) call.handle = result;
  finish(call, result, result < 0);
  return result;
}

int FileDouble::change_directory(const std::string& host_path) {
  return plain_call(CallKind::change_directory, -1, host_path, [&] { return inner_.change_directory(host_path); });
}

int FileDouble::create_scratch(const std::string& path, PathForm form, unsigned permission_bits,
                               ScratchFile& scratch) {
  return plain_call(CallKind::create_scratch, -1, path, [&] {
    const int result = inner_.create_scratch(path, form, permission_bits, scratch);
    // A scratch file without a name has nothing for a cut to remove; name_scratch() records it
    // once it gets one.
    if (result >= 0 && cut_at_ != 0 && !scratch.name.empty()) {
      pending_names_.push_back({PendingName::created, scratch.name, {}, {}});
    }
    return result;
  });
}

int FileDouble::sync(int handle) {
  return plain_call(CallKind::sync, handle, {}, [&] {
    const int result = inner_.sync(handle);
    if (result == 0) {
      // A successful sync settles the writes made through this handle only. After a failed one,
      // injected or real, they stay pending and can still be lost.
      std::erase_if(pending_writes_, [handle](const PendingWrite& write) { return write.handle == handle; });
    }
    return result;
  });
}

int FileDouble::name_scratch(int handle, ScratchFile& scratch) {
  return plain_call(CallKind::name_scratch, handle, {}, [&] {
    // Looked at before the call, which may fill in the name. A file that already had one was
    // recorded by create_scratch() and must not be recorded twice.
    const bool unnamed = scratch.name.empty();
    const int result = inner_.name_scratch(handle, scratch);
    if (result == 0 && unnamed && cut_at_ != 0) pending_names_.push_back({PendingName::created, scratch.name, {}, {}});
    return result;
  });
}

namespace {

namespace fs = std::filesystem;

// Another name for the file at path, or "" when nothing is there.
std::string link_if_present(const std::string& path, const std::string& keep) {
  std::error_code error;
  // The status of the link itself is taken, so a symbolic link with a missing target still counts
  // as present.
  if (!fs::exists(fs::symlink_status(path, error))) return {};
  fs::create_hard_link(path, keep, error);
  if (error) throw FixtureBroken("cannot keep a second name of " + path + ": " + error.message());
  return keep;
}

// An empty path stands for no kept name and is passed over.
void remove_quietly(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) fs::remove(path, ignored);
}

void rename_or_break(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) throw FixtureBroken("cannot undo a rename of " + from + " to " + to + ": " + error.message());
}

// Works on the text alone, so two spellings of a directory compare equal: "/data/./a" and
// "/data/b" both give "/data".
std::string directory_of(const std::string& path) { return fs::path(path).lexically_normal().parent_path().string(); }

}  // namespace

// The name lies beside the original because a hard link cannot cross file systems. The serial
// keeps names apart when one path is replaced repeatedly: a.dat.power-cut-keep.1, then .2.
std::string FileDouble::keep_name_for(const std::string& path) {
  return path + ".power-cut-keep." + std::to_string(++keep_serial_);
}

int FileDouble::replace(const std::string& from, const std::string& to) {
  return plain_call(CallKind::replace, -1, to, [&] {
    if (cut_at_ == 0) return inner_.replace(from, to);
    // The link must exist before the replace, which would otherwise drop the last name of the old
    // file and leave nothing to put back.
    const std::string keep = link_if_present(to, keep_name_for(to));
    const int result = inner_.replace(from, to);
    if (result == 0) {
      pending_names_.push_back({PendingName::replaced, to, from, keep});
    } else {
      remove_quietly(keep);
    }
    return result;
  });
}

int FileDouble::remove(const std::string& host_path) {
  return plain_call(CallKind::remove, -1, host_path, [&] {
    if (cut_at_ == 0) return inner_.remove(host_path);
    const std::string keep = link_if_present(host_path, keep_name_for(host_path));
    const int result = inner_.remove(host_path);
    // An empty keep means nothing was at the path, so there is nothing to bring back.
    if (result == 0 && !keep.empty()) {
      pending_names_.push_back({PendingName::removed, host_path, {}, keep});
    } else {
      remove_quietly(keep);
    }
    return result;
  });
}

int FileDouble::permission_bits(int handle) {
  return plain_call(CallKind::permission_bits, handle, {}, [&] { return inner_.permission_bits(handle); });
}

int FileDouble::set_permission_bits(int handle, unsigned bits) {
  return plain_call(CallKind::set_permission_bits, handle, {}, [&] { return inner_.set_permission_bits(handle, bits); });
}

int FileDouble::sync_directory(const std::string& host_path) {
  return plain_call(CallKind::sync_directory, -1, host_path, [&] {
    const int result = inner_.sync_directory(host_path);
    if (result == 0) {
      // The path is taken as an entry of the directory, and its parent is what gets settled:
      // syncing for "/data/a" also settles a pending "/data/b". The comparison uses the name.path
      // side only; where a replaced file came from plays no part.
      const std::string directory = directory_of(host_path);
      std::erase_if(pending_names_, [&directory](const PendingName& name) {
        if (directory_of(name.path) != directory) return false;
        // Once the change is settled it cannot be undone, so the second name of the old file has
        // no more use.
        remove_quietly(name.keep);
        return true;
      });
    }
    return result;
  });
}

void FileDouble::cut_power_now() {
  // The generator depends only on the seed and the call number, so the same pending changes always
  // meet the same fate.
  std::mt19937_64 choose(cut_seed_ * 1000003u + cut_at_);
  // The data: every write since its file's last sync taken back, newest
  // first, then each made again whole, in part or not at all.
  for (auto it = pending_writes_.rbegin(); it != pending_writes_.rend(); ++it) {
    // Newest first matters where writes overlap: if B went over A, undoing B brings back A's
    // bytes, and undoing A then brings back the original.
    inner_.write_at(it->handle, it->before.data(), it->before.size(), it->offset);
  }
  for (const PendingWrite& write : pending_writes_) {
    const std::uint64_t pick = choose() % 3;
    if (pick == 0) continue;
    // Pick 1 keeps the whole write; pick 2 keeps a beginning, from 0 to 99 bytes of a 100-byte
    // write. The remainder is defined because only writes of at least one byte are recorded.
    const std::size_t kept = pick == 1 ? write.after.size() : static_cast<std::size_t>(choose() % write.after.size());
    if (kept > 0) inner_.write_at(write.handle, write.after.data(), kept, write.offset);
  }
  // The names: what came after a random point is undone, newest first.
  const std::size_t survive = static_cast<std::size_t>(choose() % (pending_names_.size() + 1));
  for (std::size_t i = pending_names_.size(); i-- > survive;) {
    const PendingName& name = pending_names_[i];
    switch (name.kind) {
      case PendingName::created:
        remove_quietly(name.path);
        break;
      case PendingName::replaced:
        // The new file goes back to its old name first, which frees the path for the kept file.
        // Without a kept file, the path is left empty, as it was before the replace.
        rename_or_break(name.path, name.from);
        if (!name.keep.empty()) rename_or_break(name.keep, name.path);
        break;
      case PendingName::removed:
        rename_or_break(name.keep, name.path);
        break;
    }
  }
  // The surviving changes no longer need their kept names, which would otherwise stay behind as
  // extra files.
  for (std::size_t i = 0; i < survive; ++i) remove_quietly(pending_names_[i].keep);
  // Ends the whole process at once without running destructors, so no later code can tidy up the
  // files. A test must therefore run this in a process it can lose and look for this exit status.
  std::_Exit(power_cut_status);
}

// A hint to the host, made from the all-users run's writing thread while the
// run's own thread reads: serialised as the transfers are.
template <typename Make>
int FileDouble::hint_call(CallKind kind, int handle, std::int64_t offset, std::int64_t bytes, std::string path,
                          Make&& make) {
  const std::lock_guard<std::recursive_mutex> serialised(mutex_);
  // Works as plain_call() does, but also puts the offset and the byte count in the log.
  Call call;
  call.handle = handle;
  call.offset = offset;
  call.length = static_cast<std::uint64_t>(bytes);
  call.path = std::move(path);
  const Injection* injection = begin_call(kind, call);
  const int result = injection != nullptr ? static_cast<int>(injected_failure(call, injection->error)) : make();
  // open_replaced() has no handle going in; the one it returns is logged.
  if (kind == CallKind::open_replaced) call.handle = result;
  finish(call, result, result < 0);
  return result;
}

int FileDouble::start_write_back(int handle, std::int64_t offset, std::int64_t bytes) {
  return hint_call(CallKind::write_back, handle, offset, bytes, {},
                   [&] { return inner_.start_write_back(handle, offset, bytes); });
}

int FileDouble::reserve(int handle, std::int64_t bytes) {
  return hint_call(CallKind::reserve, handle, 0, bytes, {}, [&] { return inner_.reserve(handle, bytes); });
}

int FileDouble::open_replaced(const std::string& host_path) {
  return hint_call(CallKind::open_replaced, -1, 0, 0, host_path, [&] { return inner_.open_replaced(host_path); });
}

int FileDouble::drop_cached(int handle, std::int64_t offset, std::int64_t bytes) {
  return hint_call(CallKind::drop_cached, handle, offset, bytes, {},
                   [&] { return inner_.drop_cached(handle, offset, bytes); });
}

// The services in use are noted before the new ones are installed. The object passed in must
// outlive this scope, and nested scopes must end in reverse order to restore the right one.
ScopedFileServices::ScopedFileServices(FileServices& services) : previous_(&file_services()) {
  set_file_services(&services);
}

ScopedFileServices::~ScopedFileServices() {
  // Null stands for the real services here; any other previous object is put back by its address
  // and so must still exist.
  set_file_services(previous_ == &real_file_services() ? nullptr : previous_);
}

}  // namespace quorvane::platform::testing
