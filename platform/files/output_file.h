#pragma once
// The complete-or-untouched output file: a file that appears under its name
// only once it is whole.
//
// It is written to a scratch file in the same directory (unnamed where the
// file system has O_TMPFILE, else a fresh unique name made with O_EXCL and
// O_NOFOLLOW; owner-only until it is finished), then given its final
// permission bits and renamed over the name in one step after every byte was
// written, flushed to the disk and the file closed without error; last the
// directory is flushed, so that the new name survives a power cut too. Until
// the rename the old file under the name (if any) is untouched; after a kill
// or a power cut the name holds the old file or the whole new one, never a
// part. A name that is a symbolic link or a hard link to another
// file is replaced, never followed or written through. Everything goes
// through the file services, so a test double can fail any step.
//
// Thread-agnostic: an OutputFile has no ties to the thread that made it; one
// thread at a time may use it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/file_services.h"

namespace quorvane::platform {

// Bytes kept back before a write-out: large writes are markedly cheaper for
// the page cache than small ones, and 1 MiB does not count against a run
// whose memory must not grow with the users.
inline constexpr std::size_t output_file_buffer_bytes = 1024 * 1024;

class OutputFile {
 public:
  // A path in the dos form is resolved as opens resolve it (backslashes,
  // case-insensitive match of existing components); one in the host form (a
  // file the user named) is used as spelled. permission_bits (& 0777) become the new
  // file's mode exactly. nullptr with errno set when the scratch file cannot
  // be made (also EISDIR when the name is a directory, which no rename could
  // replace).
  static std::unique_ptr<OutputFile> begin(const std::string& path, unsigned permission_bits,
                                           PathForm form = PathForm::dos);

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Destruction without a successful commit removes the scratch file.
  ~OutputFile();

  // Appends bytes (buffered up to output_file_buffer_bytes; a write of half
  // of that or more goes out at once, in one piece). false (errno
  // set) on any failure; failures are sticky: every later write and the
  // commit fail with the first error.
  bool write(const void* data, std::size_t bytes);
  // Starts the disk write-back of the bytes that reached the file since the
  // last call, without waiting for it (FileServices::start_write_back), so
  // that the flush in commit() waits only for the rest. Advisory: nothing
  // fails by it, and what it holds back (bytes still in the buffer) goes
  // with the next call or the flush.
  //
  // It also lets go of the cached pages of the same bytes of the file the
  // commit is to replace (FileServices::drop_cached), so that the rename
  // frees a file with nothing left in the cache; the rest of that file's
  // cache goes at the commit. The old file's data stays as it is on the
  // disk, and under its name until the rename.
  void start_write_back();
  // Reserves the disk space of the file's first `bytes` bytes, its length
  // unchanged (FileServices::reserve), for a file whose size is known
  // before it is written. Advisory, as the write-back start is.
  void reserve(std::int64_t bytes);
  // Everything but the rename: writes out, sets the final permission bits,
  // flushes to the disk, names the file and closes it. After it, commit()
  // is one rename and one directory flush, so that several files of one run
  // can be prepared whole before the first of them takes its name. true on
  // success (again when already prepared); on failure (errno set) the
  // scratch file is removed.
  bool prepare();
  // prepare() if not done, then renames over the name and flushes the
  // directory. true on success; on failure (errno set) the scratch file is
  // removed and the old file untouched, unless renamed() says the name took
  // the new file before the directory flush failed. Called at most once to
  // any effect.
  bool commit();
  // Whether the name now holds this file (commit() renamed it).
  bool renamed() const { return renamed_; }

 private:
  OutputFile() = default;
  bool write_out();
  bool fail(int error);
  // Closes the handle if open and removes the scratch file's name if it has
  // one; errno is kept.
  void discard();
  // Lets go of the replaced file's cache past what start_write_back() let
  // go of, and closes it, at the commit; errno is kept.
  void let_go_of_replaced();

  int handle_ = -1;
  ScratchFile scratch_;
  int slot_ = -1;  // the scratch name's entry for the signal-safe discard
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffered_ = 0;
  std::int64_t written_ = 0;  // bytes already in the file
  std::int64_t write_back_started_ = 0;  // bytes whose write-back was started
  // The file under the name, open only to let go of its cache: -1 when
  // there is none to let go of; looked for at the first write-back start.
  int replaced_ = -1;
  bool replaced_looked_for_ = false;
  int error_ = 0;             // the first failure, sticky
  bool finished_ = false;     // committed or discarded
  bool prepared_ = false;     // flushed, named and closed: only the rename is left
  bool renamed_ = false;
};

// Async-signal-safe (one unlink per stored name, no allocation, no lock):
// removes every named scratch file of this process that was not committed;
// unnamed ones vanish with the process by themselves. For the fatal-signal
// path; the normal exit path calls it too (a failure that ends the run with
// std::exit destroys no OutputFile).
void discard_output_files_signal_safe() noexcept;

}  // namespace quorvane::platform
