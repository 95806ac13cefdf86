#pragma once
// A FileServices double for tests. It forwards to another FileServices (the
// real backend unless told otherwise) and, on request:
//   - refuses opens with access denied (EACCES) N times or always, optionally
//     only for paths with a given ending;
//   - refuses locks (another process holds the bytes) N times or always, or
//     makes every lock `unavailable` (EOPNOTSUPP, a file system without
//     locks);
//   - answers the lock-facility test with 0 or 1 as set;
//   - fails the N-th counted call (1-based) once or from then on, with a
//     chosen errno, or shortens that transfer to a chosen byte count;
//   - keeps a virtual clock: wait_ms adds to a total and never sleeps;
//   - logs every call (kind, handle, offset, length, result) and tracks the
//     locks it has granted, so a test can check lock/unlock pairs;
//   - cuts the power at the N-th counted call (see cut_power_at).
//
// Counted calls: every call of the kinds in the counting set, numbered from 1
// in the order made. By default that is every kind that can fail, so a sweep
// "fail call N" for N = 1, 2, ... hits a real failure point each time; the
// lock-facility test, the output file's hints to the host (hint_kinds) and
// the wait are logged but not numbered unless a test adds them (a failure
// injected into the facility test answers 0; a failed hint changes no
// outcome, the writes and the flush being what reports; a wait cannot fail,
// and injecting into one is a broken fixture).
//
// Misuse of the double throws FixtureBroken, whose message starts with
// "fixture broken:", so that it cannot pass for a fault of the code under test.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/file_services.h"

namespace quorvane::platform::testing {

enum class CallKind : unsigned {
  open,
  read,
  write,
  seek,
  length,
  close,
  lock,
  unlock,
  create_scratch,
  sync,
  name_scratch,
  replace,
  remove,
  permission_bits,
  set_permission_bits,
  sync_directory,
  write_back,
  reserve,
  open_replaced,
  drop_cached,
  share_installed,
  current_directory,
  change_directory,
  wait,
};

const char* call_kind_name(CallKind kind);

// A set of call kinds as bits.
using CallKinds = unsigned;
constexpr CallKinds kind_bit(CallKind kind) { return 1u << static_cast<unsigned>(kind); }
inline constexpr CallKinds all_kinds = (1u << (static_cast<unsigned>(CallKind::wait) + 1)) - 1;
// The output file's hints to the host (write-back, reservation, the replaced
// file's cache): none of them can change a run's outcome.
inline constexpr CallKinds hint_kinds = kind_bit(CallKind::write_back) | kind_bit(CallKind::reserve) |
                                        kind_bit(CallKind::open_replaced) | kind_bit(CallKind::drop_cached);
inline constexpr CallKinds fallible_kinds =
    all_kinds & ~hint_kinds & ~kind_bit(CallKind::share_installed) & ~kind_bit(CallKind::wait);

struct Call {
  std::uint64_t number = 0;  // 1-based among counted calls; 0 when not counted
  CallKind kind = CallKind::open;
  int handle = -1;           // for an open: the handle it gave, or -1
  std::int64_t offset = 0;   // transfers, seeks and locks
  std::uint64_t length = 0;  // bytes asked (transfers, locks), ms (waits)
  long result = 0;           // the call's result (LockResult as 0/1/2 for locks)
  int error = 0;             // errno after a failed call, else 0
  bool injected = false;     // the outcome came from the double, not the file
  std::string path;          // for an open, a scratch file (the name asked for), a replace (the target), a remove
  OpenMode mode = OpenMode::read_write_existing;  // for an open
};

enum class Repeat { once, from_then_on };

class FixtureBroken : public std::logic_error {
 public:
  explicit FixtureBroken(const std::string& what) : std::logic_error("fixture broken: " + what) {}
};

class FileDouble : public FileServices {
 public:
  static constexpr int always = -1;

  explicit FileDouble(FileServices& inner = real_file_services());
  // Closes the handles a power-cut test kept open.
  ~FileDouble() override;

  // The status a process ends with when the power was cut under it.
  static constexpr int power_cut_status = 86;
  // A power cut when counted call `number` is about to be made: that call
  // and everything after it never reach the disk, and the disk keeps only
  // what a real one may keep after a cut. Written data that no sync of its
  // handle made durable is lost, each write whole, in part (a prefix of it)
  // or not at all, whatever its order among the writes since that file's
  // last sync (bytes beyond the old end of a file come back as zeros).
  // Renames, links, removals and scratch names that no sync_directory of
  // their directory made durable survive as a prefix of their order (a
  // journalling file system keeps its metadata operations in order). The
  // choices follow `seed`. Then the process ends at once with
  // power_cut_status (std::_Exit: no exit handler runs, as when the machine
  // stops), so the files left are what the machine finds when it comes back.
  // From arming on, closes are kept back (the handles stay open, their locks
  // released) so that the writes made through them can still be undone.
  void cut_power_at(std::uint64_t number, std::uint64_t seed);
  // Runs `action` just before counted call `number` is made (to send the
  // process a signal at that very point, say).
  void before_call(std::uint64_t number, std::function<void()> action);

  // The next `times` opens (of paths ending in `path_ending`, compared
  // ignoring ASCII case, when it is not empty) fail with EACCES without
  // reaching the file; `always` never runs out. A new call replaces the old.
  void refuse_opens(int times, std::string path_ending = {});
  // The next `times` lock attempts are refused (errno EAGAIN).
  void refuse_locks(int times);
  // Every lock attempt gives `unavailable` (errno EOPNOTSUPP) while set.
  void make_locks_unavailable(bool unavailable = true);
  void set_share_installed(int answer);

  // Call `number` (counted, 1-based) fails with `error`; with from_then_on,
  // every counted call from it on fails. A failed lock follows the real
  // backend: EACCES/EAGAIN/ENOLCK are a refusal, anything else `unavailable`.
  void fail_call(std::uint64_t number, int error, Repeat repeat = Repeat::once);
  // Call `number` (which must be a read or a write) moves at most `bytes`.
  void shorten_call(std::uint64_t number, std::size_t bytes, Repeat repeat = Repeat::once);
  // Chooses which kinds are counted (and so can be targeted by number) and
  // starts the numbering afresh: after count_only(kind_bit(CallKind::read)),
  // fail_call(2, EIO) fails the second read from then on.
  void count_only(CallKinds kinds);
  // Removes every refusal and injected failure; the log and clock stay.
  void clear_faults();
  std::uint64_t calls_counted() const { return counted_; }

  // Virtual clock.
  std::uint64_t waited_ms() const { return waited_ms_; }
  std::size_t wait_count() const { return wait_count_; }

  const std::vector<Call>& calls() const { return log_; }
  std::size_t count(CallKind kind) const;
  // The logged calls of one kind, in order.
  std::vector<Call> calls_of(CallKind kind) const;
  void clear_log() { log_.clear(); }

  // Locks granted through this double and not yet released.
  std::size_t locks_held() const { return held_.size(); }
  // Unlocks that named no region held through this double.
  std::size_t unmatched_unlocks() const { return unmatched_unlocks_; }

  int open(const std::string& dos_path, OpenMode mode, int share) override;
  long read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) override;
  long write_at(int handle, const void* data, std::size_t bytes, std::int64_t offset) override;
  std::int64_t seek(int handle, std::int64_t offset, int origin) override;
  std::int64_t length(int handle) override;
  int close(int handle) override;
  LockResult lock(int handle, std::uint32_t offset, std::uint32_t length) override;
  int unlock(int handle, std::uint32_t offset, std::uint32_t length) override;
  int share_installed() override;
  std::string current_directory() override;
  // Forwarded as it is; neither logged nor counted (it cannot fail).
  void set_home_directory(const std::string& host_path) override { inner_.set_home_directory(host_path); }
  void wait_ms(unsigned ms) override;
  int change_directory(const std::string& host_path) override;
  int create_scratch(const std::string& path, PathForm form, unsigned permission_bits, ScratchFile& scratch) override;
  int sync(int handle) override;
  int name_scratch(int handle, ScratchFile& scratch) override;
  int replace(const std::string& from, const std::string& to) override;
  // Forwarded as it is; neither logged nor counted (a look-up, no change).
  std::string resolve(const std::string& dos_path) override { return inner_.resolve(dos_path); }
  std::string host_name(const std::string& dos_path) override { return inner_.host_name(dos_path); }
  int remove(const std::string& host_path) override;
  int permission_bits(int handle) override;
  int set_permission_bits(int handle, unsigned bits) override;
  int sync_directory(const std::string& host_path) override;
  int start_write_back(int handle, std::int64_t offset, std::int64_t bytes) override;
  int reserve(int handle, std::int64_t bytes) override;
  int open_replaced(const std::string& host_path) override;
  int drop_cached(int handle, std::int64_t offset, std::int64_t bytes) override;

 private:
  // A write not yet made durable, with what the file held there before.
  struct PendingWrite {
    int handle;
    std::int64_t offset;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
  };
  // A change of names not yet made durable. `keep` is a second name of the
  // file that `path` named before (a replace or a remove), so that undoing
  // the change can put it back.
  struct PendingName {
    enum Kind { created, replaced, removed } kind;
    std::string path;  // created: the new name; replaced: the target; removed: the name
    std::string from;  // replaced: the name the file had before
    std::string keep;
  };
  void note_write(int handle, const void* data, std::size_t bytes, std::int64_t offset);
  std::string keep_name_for(const std::string& path);
  [[noreturn]] void cut_power_now();

  struct Injection {
    std::uint64_t number;
    Repeat repeat;
    int error;              // 0 for a shortened transfer
    std::size_t short_bytes;
  };
  struct Region {
    int handle;
    std::uint32_t offset;
    std::uint32_t length;
  };

  // Numbers the call if its kind counts and returns the injection that
  // applies to it, or nullptr.
  const Injection* begin_call(CallKind kind, Call& call);
  // Logs a finished call with its result and, when it failed, errno; errno
  // stays as the call left it.
  void finish(Call& call, long result, bool failed);
  // A call that either fails as injected or is made of the inner services;
  // its int result is logged, -1 being a failure.
  template <typename Make>
  int plain_call(CallKind kind, int handle, std::string path, Make&& make);
  template <typename Move>
  long transfer(CallKind kind, int handle, std::size_t bytes, std::int64_t offset, Move&& move);
  // A call of hint_kinds, which may come from a second thread.
  template <typename Make>
  int hint_call(CallKind kind, int handle, std::int64_t offset, std::int64_t bytes, std::string path, Make&& make);

  FileServices& inner_;
  // The services may be called from two threads at once (the all-users
  // run writes USERS.NEW on a second thread): one call at a time here, so
  // that the log, the counters and the injections stay whole.
  std::recursive_mutex mutex_;
  CallKinds counted_kinds_ = fallible_kinds;
  std::uint64_t counted_ = 0;
  std::vector<Injection> injections_;
  int open_refusals_ = 0;
  std::string refused_path_ending_;
  int lock_refusals_ = 0;
  bool locks_unavailable_ = false;
  int share_answer_ = 1;
  std::uint64_t waited_ms_ = 0;
  std::size_t wait_count_ = 0;
  std::vector<Call> log_;
  std::vector<Region> held_;
  std::size_t unmatched_unlocks_ = 0;
  // The power cut.
  std::uint64_t action_at_ = 0;  // 0: no action
  std::function<void()> action_;
  std::uint64_t cut_at_ = 0;  // 0: no cut armed
  std::uint64_t cut_seed_ = 0;
  std::vector<PendingWrite> pending_writes_;
  std::vector<PendingName> pending_names_;
  std::vector<int> kept_open_;
  std::uint64_t keep_serial_ = 0;
};

// Installs a FileServices for the scope and puts the previous one back.
class ScopedFileServices {
 public:
  explicit ScopedFileServices(FileServices& services);
  ScopedFileServices(const ScopedFileServices&) = delete;
  ScopedFileServices& operator=(const ScopedFileServices&) = delete;
  ~ScopedFileServices();

 private:
  FileServices* previous_;
};

}  // namespace quorvane::platform::testing
