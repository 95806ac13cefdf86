#pragma once
// The host's stand-in for the DOS file services the data layer needs.
//
// Every system call that touches a BBS file goes through one FileServices
// object, so that a test can swap in a double that refuses opens or locks,
// fails the N-th call, shortens transfers or runs on a virtual clock.
// Each host has its real backend beside this interface: file_posix.cpp
// (descriptors, pread/pwrite, open-file-description record locks) and
// file_win32.cpp (handles with share modes, byte-range locks).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::platform {

// The open forms the system uses.
enum class OpenMode {
  read_write_existing,  // "r+b": fails with ENOENT when the file is missing
  // "w+b", only ever the open that follows an "r+b" which found nothing: the
  // file is created only when no file has the name (create-only), and one
  // that appeared meanwhile (a node made it) is opened as "r+b" opens it. It
  // never empties a file.
  create_read_write,
  create_write,         // "wb":  created, or emptied when it exists; write only
  read_existing,        // "rb":  read only, needs no write access; ENOENT when missing
};

// Outcome of a region-lock attempt.
enum class LockResult {
  granted,
  // Retry later: another process holds a byte of the region (errno EACCES or
  // EAGAIN), or the lock service could not take the lock just now (ENOLCK, a
  // network file system's lock manager out of resources or restarting).
  refused,
  unavailable,  // the file system has no locking at all: give up at once
};

// How a path names a file. A board file's path is in the dos form: every
// backslash separates, and a component missing as spelled is matched
// without regard to case. A path the user gave on the command line is in the
// host form: used exactly as spelled, so that a differently-cased file that
// happens to exist is never taken for it.
enum class PathForm { dos, host };

// The mode of a scratch file while it is written.
inline constexpr unsigned owner_only_bits = 0600;

// A scratch file made by FileServices::create_scratch.
struct ScratchFile {
  std::string target;  // host path of the name the file is to replace
  std::string name;    // host path of its own name; empty while it is unnamed
  // The mode the finished file is to have; the scratch file is owner-only
  // until set_permission_bits gives it these.
  unsigned permission_bits = owner_only_bits;
};

// DOS sharing-mode value "deny none": every BBS open passes it.
inline constexpr int share_deny_none = 0x40;

class FileServices {
 public:
  FileServices() = default;
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;
  virtual ~FileServices() = default;

  // Opens a DOS-shaped path: every backslash separates directories (so does
  // a slash; doubled separators are harmless) and a component missing as
  // spelled is matched case-insensitively (an exact spelling wins; among
  // several other spellings the first in byte order). A path that begins
  // with the home directory (set_home_directory) followed by a separator is
  // that directory, used whole as a host path, plus a DOS suffix: only the
  // suffix is split and matched. A creating open of a name that matches
  // nothing keeps the spelling given, in the directory as resolved.
  // Only regular files are opened: a directory gives EISDIR, a FIFO or device
  // EINVAL or ENXIO, and a FIFO never blocks the open. An "r+b" or "w+b" open
  // of an existing file that has no write permission bit at all (the host's
  // form of the DOS read-only attribute) is access denied for every user,
  // root included.
  // Returns a handle >= 0, or -1 with errno set: EACCES for access denied
  // (the host's EACCES and EPERM, and a file lease that another program
  // holds and has been asked to give up), ENOENT for no such file, anything
  // else for other errors. `share` is accepted as is: the host's ordinary
  // open is deny-none, the only mode the system uses.
  virtual int open(const std::string& dos_path, OpenMode mode, int share) = 0;

  // Transfers at an absolute byte offset. Return the bytes moved (0 at end of
  // file for a read), or -1 with errno set. A short count is not an error.
  virtual long read_at(int handle, void* buffer, std::size_t bytes, std::int64_t offset) = 0;
  virtual long write_at(int handle, const void* data, std::size_t bytes, std::int64_t offset) = 0;

  // Resolves a seek: origin is SEEK_SET or SEEK_END. Returns the new absolute
  // position, or -1 with errno set. Seeking from the start needs no system
  // call; seeking to the end asks the file's length.
  virtual std::int64_t seek(int handle, std::int64_t offset, int origin) = 0;

  // The file's length in bytes, or -1 with errno set. The position is a
  // stream's business and is not moved.
  virtual std::int64_t length(int handle) = 0;

  virtual int close(int handle) = 0;

  // Exclusive lock of exactly [offset, offset + length), refused at once
  // (never waited for) when another process holds any byte of it. A length
  // of 0 is never a lock: it gives `unavailable` with errno EINVAL. Any
  // failure other than a refusal is `unavailable`, errno telling which.
  // On a handle opened read only the lock is a shared one: it still excludes
  // and is excluded by every writer's lock, which is all a reader needs.
  virtual LockResult lock(int handle, std::uint32_t offset, std::uint32_t length) = 0;
  // Releases exactly a region that lock() granted. 0 on success, -1 otherwise.
  virtual int unlock(int handle, std::uint32_t offset, std::uint32_t length) = 0;

  // The lock-facility test: 1 when region locks are available, else 0.
  virtual int share_installed() = 0;

  // The current directory, whole (no length limit); empty with errno set
  // when the host cannot tell it.
  virtual std::string current_directory() = 0;

  // Names the board's home directory, a host path (any bytes but NUL, a
  // backslash included), for open() above; an empty one puts the plain form
  // back, where the whole path is split. Told once, before the first open.
  virtual void set_home_directory(const std::string& host_path) = 0;

  // Blocks for the given number of milliseconds.
  virtual void wait_ms(unsigned ms) = 0;

  // Makes host_path (used whole, no DOS splitting) the current directory.
  // 0, or -1 with errno set.
  virtual int change_directory(const std::string& host_path) = 0;

  // The scratch files behind platform/files/output_file.h. A scratch file lives in
  // the directory of the name it is to replace, so that the replacement is
  // one rename within a file system.
  //
  // Creates a scratch file for path (in the dos form resolved as open
  // resolves it; in the host form, a path the user gave, used as spelled;
  // the directory must exist), exactly owner-only (owner_only_bits, the
  // umask not applied) while it is written: unnamed (O_TMPFILE) where the file system
  // has it, else under a fresh unique name made with O_EXCL and O_NOFOLLOW.
  // permission_bits & 0777 is kept in `scratch` for set_permission_bits,
  // which gives the finished file exactly those bits, the umask not applied. A directory at the path is refused with EISDIR before
  // anything is made, since no rename could replace it, and a device, FIFO
  // or socket with EINVAL, since none may be replaced by a plain file. Returns a write
  // handle >= 0 and fills `scratch`, or -1 with errno set.
  virtual int create_scratch(const std::string& path, PathForm form, unsigned permission_bits,
                             ScratchFile& scratch) = 0;
  // Flushes the handle's data to the disk (fdatasync). 0, or -1 with errno.
  virtual int sync(int handle) = 0;
  // Starts the disk write-back of the handle's bytes [offset, offset +
  // bytes) and returns without waiting for it, so that a later sync() waits
  // only for what is still on its way (Linux: sync_file_range with
  // SYNC_FILE_RANGE_WRITE alone). It makes nothing durable and waits for
  // nothing: the sync that must follow is what reports a failed write-back.
  // bytes must be above 0. 0, or -1 with errno set. A host without such a
  // call (Windows, whose lazy writer starts the write-back by itself) does
  // nothing: this default.
  virtual int start_write_back(int /*handle*/, std::int64_t /*offset*/, std::int64_t /*bytes*/) { return 0; }
  // Reserves the disk space of the handle's first `bytes` bytes (above 0)
  // without changing the file's length (Linux: fallocate with
  // FALLOC_FL_KEEP_SIZE): the file system allocates the whole file at once
  // instead of piece by piece in the write-back, and the length stays what
  // was written, so that a file left short is never padded to look whole.
  // Advisory: without it the writes allocate as they go. 0, or -1 with errno
  // set. A host without such a call does nothing: this default.
  virtual int reserve(int /*handle*/, std::int64_t /*bytes*/) { return 0; }
  // The file a replace() over host_path would remove, opened read only for
  // drop_cached() alone: only a regular file of one link, never through a
  // symbolic link (a link's target, or a file with another name, outlives
  // the rename and keeps its cache). A handle >= 0 to close(), or -1 with
  // errno set. A host without drop_cached() opens nothing: this default.
  virtual int open_replaced(const std::string& /*host_path*/) {
    errno = ENOSYS;
    return -1;
  }
  // Lets go of the cached pages of the handle's bytes [offset, offset +
  // bytes), bytes 0 meaning to the end of the file (posix_fadvise with
  // POSIX_FADV_DONTNEED). The file's data stays as it is on the disk; a file
  // about to be replaced is then freed without dropping its pages one by
  // one at the rename. 0, or -1 with errno set; this default does nothing.
  virtual int drop_cached(int /*handle*/, std::int64_t /*offset*/, std::int64_t /*bytes*/) { return 0; }
  // Gives an unnamed scratch file a fresh unique name in its directory
  // (scratch.name is set); a named one keeps its name. The handle must still
  // be open. 0, or -1 with errno set (then the file has no new name).
  virtual int name_scratch(int handle, ScratchFile& scratch) = 0;
  // Renames host path `from` over host path `to` in one step: whatever `to`
  // was (a file, a symbolic link, a hard link to another name) is replaced,
  // never followed or written. 0, or -1 with errno set.
  virtual int replace(const std::string& from, const std::string& to) = 0;
  // The host path that open() would use for dos_path: the existing file as
  // matched, or, for a name that matches nothing, the spelling given in the
  // directory as resolved. For remove(), replace() and sync_directory() of a
  // board file. Empty (errno ENOENT) for an empty path.
  virtual std::string resolve(const std::string& dos_path) = 0;
  // Removes the name host_path (never what a symbolic link points to).
  virtual int remove(const std::string& host_path) = 0;
  // The permission bits (& 0777) of the handle's file, or -1 with errno.
  virtual int permission_bits(int handle) = 0;
  // Gives the handle's file exactly bits & 0777 (fchmod). 0, or -1 with errno.
  virtual int set_permission_bits(int handle, unsigned bits) = 0;
  // Flushes to the disk the directory that holds the name host_path (a
  // host path; the name itself need not exist any more), so that renames,
  // links and removals in it survive a power cut. 0, or -1 with errno.
  virtual int sync_directory(const std::string& host_path) = 0;

  // The host path that open() would use for dos_path now, for messages that
  // name a file as the user finds it (mwork/users.sup on a board copied in
  // lower case). Opens nothing. Where a backend has no other spelling to
  // give, the path as given.
  virtual std::string host_name(const std::string& dos_path) { return dos_path; }

  // True when read_at may be called from several threads at once, on the
  // same handle as on different ones (each transfer at its own offset, as
  // pread is), while no other call of these services is in progress. A
  // backend that keeps state per call (the test doubles) says no: this
  // default.
  virtual bool reads_from_several_threads() { return false; }
};

// Removes the name host_path straight through the host, bypassing any
// installed services: async-signal-safe (one unlink, no allocation), for the
// fatal-signal and exit paths that drop scratch files left behind.
void remove_name_signal_safe(const char* host_path) noexcept;

// Why the real backend last refused an open with access denied (EACCES), as
// the host tells it. DOS has one code for a file another program holds and
// for one the user may not open; the host tells them apart. A refusal by the
// file's own permissions (no permission bit for this user, no write bit for
// anyone, the read-only attribute) does not pass while a run waits, so it is
// not worth a retry; a file that another program holds (a lease, a share
// mode) is.
struct AccessDenial {
  std::string dos_path;      // the path open() was given; empty: no denial yet
  std::string host_path;     // the file as the host names it
  bool by_permissions = false;
  std::string reason;        // the host's words: "Permission denied", ...
};
// The denial of the most recent refused open, whatever path it was for.
const AccessDenial& last_access_denial();
// True when the last denial was of dos_path and by its permissions.
bool denied_by_permissions(const std::string& dos_path);
// For the real backends: records a denial (by_permissions false: held).
void note_access_denial(AccessDenial denial);

// The services in use: the host's real backend unless a test installed another.
FileServices& file_services();
// Installs a replacement (not owned); nullptr puts the real backend back.
void set_file_services(FileServices* services);
// The real backend itself, for doubles that wrap it.
FileServices& real_file_services();

}  // namespace quorvane::platform
