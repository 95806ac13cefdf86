// The floor of the --apply row: one durable copy of a file, as cp makes it
// (copy_file_range, with read and write where the kernel cannot), then the
// copy flushed to disk with fdatasync, all in this one process.
//
//   quorvane_bench_one_durable_copy FROM TO
//
// TO is made anew (it must not exist). Exits 0 when the copy is whole and on
// the disk, 1 with a message otherwise.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failed(const char* what, const char* path) {
  std::fprintf(stderr, "quorvane_bench_one_durable_copy: %s %s: %s\n", what, path, std::strerror(errno));
  return 1;
}

// What copy_file_range could not move, moved through a buffer.
bool copy_by_reads(int from, int to) {
  std::vector<char> buffer(128 * 1024);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(to, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      put += wrote;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvane_bench_one_durable_copy FROM TO\n");
    return 2;
  }
  const int from = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (from < 0) return failed("cannot open", argv[1]);
  const int to = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (to < 0) return failed("cannot make", argv[2]);
  for (;;) {
    const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (moved > 0) continue;
    if (moved == 0) break;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return failed("cannot copy", argv[1]);
    if (!copy_by_reads(from, to)) return failed("cannot copy", argv[1]);
    break;
  }
  if (::fdatasync(to) != 0) return failed("cannot flush", argv[2]);
  if (::close(to) != 0) return failed("cannot close", argv[2]);
  ::close(from);
  return 0;
}
