// The floor of every durable row: a file copied as cp copies it, inside the
// kernel with copy_file_range (read and write where the kernel cannot), into
// a copy opened as cp opens it (created, or emptied when it exists), and then
// the copy's data flushed to the disk with fdatasync, all in one process.
// That is the least any program pays whose copy must be whole on the disk
// when it ends, as USERS.NEW must be before its rename.
//
//   quorvane_bench_durable_copy FROM TO
//
// Prints nothing on success and exits 0; a failure says which call failed
// and exits 1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int failed(const char* what) {
  std::fprintf(stderr, "quorvane_bench_durable_copy: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// The bytes the kernel could not copy by itself, through a buffer.
bool copy_through_buffer(int from, int to) {
  static char buffer[1 << 20];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno != EINTR) return false;
      if (put > 0) done += put;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvane_bench_durable_copy FROM TO\n");
    return 2;
  }
  const int from = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (from < 0) return failed(argv[1]);
  struct stat info{};
  if (::fstat(from, &info) != 0) return failed("fstat");
  const int to = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777);
  if (to < 0) return failed(argv[2]);
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) break;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return failed("copy_file_range");
    if (!copy_through_buffer(from, to)) return failed("read or write");
    break;
  }
  if (::fdatasync(to) != 0) return failed("fdatasync");
  if (::close(to) != 0) return failed("close");
  ::close(from);
  return 0;
}
