// mkbbs (installed as quorvane-mkbbs): writes a sample BBS home directory
// for trying and testing the repair tool. See usage_text() for the options.
// Its messages name it as it was invoked.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/mkbbs/board_writer.h"

namespace {

void print_numbers(const char* what, const std::vector<int>& numbers) {
  constexpr std::size_t shown = 20;
  std::printf("%s: %zu", what, numbers.size());
  if (!numbers.empty()) {
    std::printf(" (");
    for (std::size_t i = 0; i < numbers.size() && i < shown; ++i) std::printf("%s%d", i ? " " : "", numbers[i]);
    if (numbers.size() > shown) std::printf(" ... %d", numbers.back());
    std::printf(")");
  }
  std::printf("\n");
}

// The status of a run whose output is all written: a standard output that
// could not take it (a full disk, /dev/full, a reader gone) makes it 1.
int status_after_output(const char* name, int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  std::fprintf(stderr, "%s: standard output: %s\n", name, std::strerror(errno != 0 ? errno : EIO));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane::mkbbs;
  const std::string program = program_name(argc > 0 ? argv[0] : nullptr);
  const char* const name = program.c_str();
  BoardOptions options;
  const std::string parsed = parse_options(argc, argv, options);
  if (parsed == "help") {
    std::fputs(usage_text(program).c_str(), stdout);
    return status_after_output(name, 0);
  }
  if (parsed == "version") {
    std::printf("%s (Quorvane) %s\n", name, QUORVANE_VERSION);
    return status_after_output(name, 0);
  }
  std::string problem = parsed.empty() ? check_options(options) : parsed;
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n(%s --help lists the options)\n", name, problem.c_str(), name);
    return 2;
  }
  try {
    const BoardSummary summary = write_board(options);
    std::printf("Board written in %s\n", options.directory.c_str());
    std::printf("users %d, conferences %d, file areas %d, aliases %s, supplement %d bytes per user\n",
                options.users, options.conferences, options.areas, options.aliases ? "on" : "off",
                summary.supplement_size);
    for (const WrittenFile& file : summary.files) {
      std::printf("  %-12llu %s\n", static_cast<unsigned long long>(file.bytes), file.path.c_str());
    }
    print_numbers("corrupted users", summary.corrupted_users);
    if (options.corrupt_percent > 0 && options.conferences == 0 && options.areas == 0) {
      std::printf("(nothing to corrupt: the supplement records are empty)\n");
    }
    print_numbers("conferences with a negative highest message", summary.negative_conferences);
    if (!summary.message_conference_numbers.empty()) {
      print_numbers("conferences with message files", summary.message_conference_numbers);
    }
    return status_after_output(name, 0);
  } catch (const std::invalid_argument& refused) {
    std::fprintf(stderr, "%s: %s\n", name, refused.what());
    return 2;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", name, failure.what());
    return 1;
  }
}
