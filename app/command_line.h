#pragma once
// The command line: what the sysop asked for, the usage text and the exit
// statuses.
//
// The plain forms keep their meaning: no operand checks every user, a first
// operand is the user number (read by parse_user_number; further operands
// are ignored). An argument is an option when it starts with "-" followed by
// a letter or a second "-"; so "-5" and "-" stay user numbers (invalid ones).
// "--" ends the options.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::app {

// Exit statuses, the same in every mode where they apply.
inline constexpr int status_ok = 0;         // done; with --check: every user appears OK
inline constexpr int status_failure = 1;    // a file could not be read or written; --apply refused
inline constexpr int status_usage = 2;      // a bad option or an invalid user number
inline constexpr int status_corrupted = 4;  // --check: corrupted users found and left uncorrected

enum class Mode {
  repair,  // all users into USERS.NEW, or user N rewritten in place
  check,   // the same checks and report, nothing written
  apply,   // USERS.NEW put in place of USERS.SUP
};

struct CommandLine {
  bool help = false;
  bool version = false;
  Mode mode = Mode::repair;
  // The first operand as given, or null for all users.
  const char* user_argument = nullptr;
  // -C DIR, in the order given: each is entered from the one before.
  std::vector<std::string> directories;
  // --details FILE; empty when not asked for.
  std::string details_path;
  // A usage error, one line without the program name; empty when none.
  std::string error;
};

CommandLine parse_command_line(int argc, char** argv);

// Reads a user number as the command line gives it: leading blanks skipped,
// one sign, digits up to the first other character, no digits reads 0.
// Values beyond the int16 range are clamped to just outside it (-32769 or
// 32768), so that any huge argument stays invalid instead of wrapping.
std::int32_t parse_user_number(const char* text);

void print_usage(std::FILE* out);
void print_version(std::FILE* out);
// "quorvane: <error>" and the hint to --help, on standard error.
void print_usage_error(const std::string& error);

}  // namespace quorvane::app
