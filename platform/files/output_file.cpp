#include "platform/files/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/files/file_write.h"

namespace quorvane::platform {

namespace {

// The names of scratch files not yet committed, where a fatal signal can
// find them. Fixed storage, so that neither registering nor the discard
// allocates; each slot's state is one lock-free atomic, so that the discard
// may run in a signal handler on any thread.
constexpr std::size_t name_slots = 16;
constexpr std::size_t name_bytes = 4096;

enum SlotState : int { slot_free, slot_busy, slot_armed };

struct NameSlot {
  std::atomic<int> state{slot_free};
  char path[name_bytes];
};

NameSlot name_slots_table[name_slots];
static_assert(std::atomic<int>::is_always_lock_free);

// The slot now holding host_path, or -1 (ENAMETOOLONG, EMFILE) when it cannot
// be held: a scratch name the discard could not find must not be made.
int arm_name(const std::string& host_path) {
  if (host_path.size() >= name_bytes) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (std::size_t i = 0; i < name_slots; ++i) {
    int expected = slot_free;
    if (!name_slots_table[i].state.compare_exchange_strong(expected, slot_busy)) continue;
    std::memcpy(name_slots_table[i].path, host_path.c_str(), host_path.size() + 1);
    name_slots_table[i].state.store(slot_armed);
    return static_cast<int>(i);
  }
  errno = EMFILE;
  return -1;
}

void disarm_name(int slot) {
  if (slot >= 0) name_slots_table[slot].state.store(slot_free);
}

void discard_at_exit() { discard_output_files_signal_safe(); }

// A failure that ends the run with std::exit destroys no OutputFile: the
// exit handlers remove the scratch names it leaves.
void discard_at_exit_once() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(discard_at_exit); });
}

}  // namespace

void discard_output_files_signal_safe() noexcept {
  for (NameSlot& slot : name_slots_table) {
    int expected = slot_armed;
    // Left busy: the owner frees the slot, so no other file takes it over
    // while its owner still counts on it.
    if (slot.state.compare_exchange_strong(expected, slot_busy)) remove_name_signal_safe(slot.path);
  }
}

std::unique_ptr<OutputFile> OutputFile::begin(const std::string& path, unsigned permission_bits, PathForm form) {
  discard_at_exit_once();
  std::unique_ptr<OutputFile> file(new (std::nothrow) OutputFile);
  if (file == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  // Without a buffer every write goes straight to the file.
  file->buffer_.reset(new (std::nothrow) std::uint8_t[output_file_buffer_bytes]);
  file->handle_ = file_services().create_scratch(path, form, permission_bits, file->scratch_);
  if (file->handle_ < 0) return nullptr;
  if (!file->scratch_.name.empty()) {
    file->slot_ = arm_name(file->scratch_.name);
    if (file->slot_ < 0) {
      file->discard();
      return nullptr;
    }
  }
  return file;
}

OutputFile::~OutputFile() {
  if (!finished_) discard();
}

bool OutputFile::fail(int error) {
  if (error_ == 0) error_ = error;
  errno = error_;
  return false;
}

bool OutputFile::write_out() {
  if (buffered_ == 0) return true;
  int error = 0;
  const std::size_t done = write_whole(handle_, buffer_.get(), buffered_, written_, error);
  buffered_ = 0;
  written_ += static_cast<std::int64_t>(done);
  return error == 0 ? true : fail(error);
}

bool OutputFile::write(const void* data, std::size_t bytes) {
  if (finished_) return fail(EBADF);
  if (error_ != 0) return fail(error_);
  if (bytes == 0) return true;
  // A write of half the buffer or more goes straight to the file, after what
  // the buffer holds: copying it first would only cost time and memory.
  if (buffer_ != nullptr && bytes < output_file_buffer_bytes / 2) {
    if (buffered_ + bytes > output_file_buffer_bytes && !write_out()) return false;
    std::memcpy(buffer_.get() + buffered_, data, bytes);
    buffered_ += bytes;
    return true;
  }
  if (!write_out()) return false;
  int error = 0;
  const std::size_t done = write_whole(handle_, data, bytes, written_, error);
  written_ += static_cast<std::int64_t>(done);
  return error == 0 ? true : fail(error);
}

void OutputFile::start_write_back() {
  if (finished_ || error_ != 0 || written_ <= write_back_started_) return;
  auto& files = file_services();
  const std::int64_t bytes = written_ - write_back_started_;
  files.start_write_back(handle_, write_back_started_, bytes);
  if (!replaced_looked_for_) {
    replaced_looked_for_ = true;
    const int saved = errno;
    replaced_ = files.open_replaced(scratch_.target);
    errno = saved;
  }
  if (replaced_ >= 0) files.drop_cached(replaced_, write_back_started_, bytes);
  write_back_started_ = written_;
}

void OutputFile::let_go_of_replaced() {
  if (replaced_ < 0) return;
  const int saved = errno;
  auto& files = file_services();
  files.drop_cached(replaced_, write_back_started_, 0);
  files.close(replaced_);
  replaced_ = -1;
  errno = saved;
}

void OutputFile::reserve(std::int64_t bytes) {
  if (finished_ || error_ != 0 || bytes <= 0) return;
  file_services().reserve(handle_, bytes);
}

bool OutputFile::prepare() {
  if (prepared_) return true;
  if (finished_) return fail(EBADF);
  auto& files = file_services();
  // The data must be on the disk before the rename can be: otherwise a power
  // cut could leave the new name on an empty or partly written file. The
  // bits that may open the file to others come only now that it is whole.
  bool ok = error_ == 0 ? write_out() : fail(error_);
  let_go_of_replaced();
  // A file meant to stay owner-only has its bits already (and needs no
  // change that the ids the run has by then might not be allowed).
  if (ok && scratch_.permission_bits != owner_only_bits &&
      files.set_permission_bits(handle_, scratch_.permission_bits) != 0) {
    ok = fail(errno);
  }
  if (ok && files.sync(handle_) != 0) ok = fail(errno);
  if (ok && scratch_.name.empty()) {
    // An unnamed file gets its name while the handle is open; from then on
    // a fatal signal must find that name.
    if (files.name_scratch(handle_, scratch_) != 0) {
      ok = fail(errno);
    } else if ((slot_ = arm_name(scratch_.name)) < 0) {
      ok = fail(errno);
    }
  }
  if (!ok) {
    discard();
    return false;
  }
  // A network file system reports a deferred write error at the close.
  const int handle = handle_;
  handle_ = -1;
  if (files.close(handle) != 0) {
    fail(errno);
    discard();
    return false;
  }
  prepared_ = true;
  return true;
}

bool OutputFile::commit() {
  if (finished_) return fail(EBADF);
  if (!prepare()) return false;
  auto& files = file_services();
  if (files.replace(scratch_.name, scratch_.target) != 0) {
    fail(errno);
    discard();
    return false;
  }
  disarm_name(slot_);
  slot_ = -1;
  finished_ = true;
  renamed_ = true;
  if (files.sync_directory(scratch_.target) != 0) return fail(errno);
  return true;
}

void OutputFile::discard() {
  const int saved = errno;
  auto& files = file_services();
  // The old file stays: what is left of its cache stays with it.
  if (replaced_ >= 0) files.close(replaced_);
  replaced_ = -1;
  if (handle_ >= 0) files.close(handle_);
  handle_ = -1;
  if (!scratch_.name.empty()) files.remove(scratch_.name);
  disarm_name(slot_);
  slot_ = -1;
  finished_ = true;
  errno = saved;
}

}  // namespace quorvane::platform
