#pragma once
// A small file stream with the standard stream operations, over a handle of
// the file services.
//
// It keeps a logical position in memory and transfers at that position, and it
// does no read-ahead: every read and write reaches the file when it is made,
// so a transfer made under a region lock is complete before the lock goes.
// Only a stream opened with `buffered` set keeps written data back (for files
// nobody else shares): up to stream_buffer_bytes, written out when the buffer
// is full, on flush, seek, read and close. A write-out that fails is reported
// by the call that made it (stream_write's short count, stream_flush or
// stream_seek), and once any buffered data is lost stream_close reports EOF as
// well.
//
// Kept toolkit, not dead code: the character and line calls (stream_getc,
// stream_gets, stream_putc, stream_puts) and stream_eof, stream_error,
// stream_clearerr and stream_flush are not called by this program (its Release
// link drops them); they are the stream's surface, kept and tested.

#include <cstddef>
#include <cstdint>

namespace quorvane::platform {

class Stream;

// Write buffer of a `buffered` stream, allocated at its first write. Large
// write-outs are markedly cheaper for the page cache than 64 KiB ones (on a
// 177 MB USERS.NEW about a tenth of the whole run); 1 MiB is also small
// enough not to count against a run whose memory must not grow with users.
inline constexpr std::size_t stream_buffer_bytes = 1024 * 1024;

// Opens a DOS-shaped path with a mode text ("r+b", "w+b", "wb", or "rb" for
// reading only, which needs no write access and creates nothing) and a DOS
// sharing value. Returns nullptr with errno set (EACCES, ENOENT, ...) on
// failure. No retries here: that is the shared-file layer's job.
Stream* stream_open(const char* path, const char* mode, int share, bool buffered = false);

// Flushes (buffered streams), closes and frees the stream. 0 on success, EOF
// when a write or the close failed.
int stream_close(Stream* stream);

// Element-count transfers at the current position, as fread/fwrite: the
// number of whole elements moved; the position advances by the bytes moved.
// Short transfers of the file services are repeated until the end of the
// file or an error, as the standard streams do.
std::size_t stream_read(void* buffer, std::size_t size, std::size_t count, Stream* stream);
std::size_t stream_write(const void* data, std::size_t size, std::size_t count, Stream* stream);

// Character and line transfers, as fgetc/fputc/fgets/fputs.
int stream_getc(Stream* stream);
int stream_putc(int ch, Stream* stream);
char* stream_gets(char* buffer, int size, Stream* stream);
int stream_puts(const char* text, Stream* stream);

// Seek from the start (SEEK_SET), the end (SEEK_END) or the position
// (SEEK_CUR): 0 on success, nonzero on failure (position unchanged); a
// negative result is a failure (EINVAL). Success clears the eof flag.
int stream_seek(Stream* stream, long offset, int origin);
// The logical position, or -1.
long stream_tell(Stream* stream);
// Writes out what a buffered stream holds. 0 on success, EOF on failure.
int stream_flush(Stream* stream);
// Sticky flags, as ferror/feof. While the eof flag is set, reads give end of
// file without asking the file, as the standard streams do; a seek or
// stream_clearerr clears it.
int stream_error(const Stream* stream);
int stream_eof(const Stream* stream);
void stream_clearerr(Stream* stream);

// The path the stream was opened with, as spelled then (for messages).
const char* stream_path(const Stream* stream);

// The file-services handle behind the stream (for locks and lengths).
int stream_handle(const Stream* stream);

// The permission bits (& 0777) of the stream's file, or -1 with errno set.
int stream_permission_bits(const Stream* stream);

// Closes every stream still open (the run-time's "close all" at exit).
void stream_close_all();

}  // namespace quorvane::platform
