#include "app/command_line.h"

#include <cstring>
#include <limits>

#include "platform/process/process_help.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "1.0.0"
#endif

namespace quorvane::app {

namespace {

constexpr const char* usage_text =
    "Usage: quorvane [OPTION]... [USER]\n"
    "Checks and repairs the user supplement records (MWORK/USERS.SUP) of the\n"
    "board whose home directory is the current directory.\n"
    "\n"
    "  (no USER)          check every user; the repaired records go to a new\n"
    "                     file, MWORK/USERS.NEW; USERS.SUP is not changed\n"
    "  USER               check user number USER and rewrite that record in place\n"
    "  -n, --check        check only, every user or USER: write nothing to the\n"
    "                     board (only a --details file)\n"
    "      --details FILE write each out-of-range value found to FILE (CSV)\n"
    "      --apply        put MWORK/USERS.NEW in place of MWORK/USERS.SUP\n"
    "                     (take the board down first)\n"
    "  -C DIR             run in DIR as the board's home directory (several: each\n"
    "                     from the one before)\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "  --                 end of options\n"
    "\n"
    "Exit status: 0 done (with --check: every user appears OK); 1 a file or\n"
    "directory could not be used, standard output failed, or --apply refused;\n"
    "2 a usage error or an invalid user number; 4 with --check: corrupted users\n"
    "found (nothing corrected); 128+n ended by signal n.\n";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_option(const char* argument) {
  if (argument[0] != '-') return false;
  return is_letter(argument[1]) || (argument[1] == '-' && is_letter(argument[2]));
}

// The value of an option that takes one: the rest of this argument when
// attached ("-CDIR", "--details=FILE"), else the next argument.
bool take_value(const char* attached, int argc, char** argv, int& i, std::string& value) {
  if (attached != nullptr && *attached != '\0') {
    value = attached;
    return true;
  }
  if (attached != nullptr || i + 1 >= argc) return false;
  value = argv[++i];
  return !value.empty();
}

// Stops at --help or --version: what follows is not looked at.
bool parse_long(const char* argument, int argc, char** argv, int& i, CommandLine& line) {
  const char* name = argument + 2;
  if (std::strcmp(name, "help") == 0) {
    line.help = true;
  } else if (std::strcmp(name, "version") == 0) {
    line.version = true;
  } else if (std::strcmp(name, "check") == 0) {
    if (line.mode == Mode::apply) {
      line.error = "--check and --apply cannot be used together";
    } else {
      line.mode = Mode::check;
    }
  } else if (std::strcmp(name, "apply") == 0) {
    if (line.mode == Mode::check) line.error = "--check and --apply cannot be used together";
    line.mode = Mode::apply;
  } else if (std::strncmp(name, "details", 7) == 0 && (name[7] == '\0' || name[7] == '=')) {
    const char* attached = name[7] == '=' ? name + 8 : nullptr;
    if (attached != nullptr && *attached == '\0') {
      line.error = "option '--details' needs a file name";
    } else if (!take_value(attached, argc, argv, i, line.details_path)) {
      line.error = "option '--details' needs a file name";
    }
  } else {
    line.error = std::string("unknown option '") + argument + "'";
  }
  return line.help || line.version || !line.error.empty();
}

bool parse_short(const char* argument, int argc, char** argv, int& i, CommandLine& line) {
  for (const char* c = argument + 1; *c != '\0'; ++c) {
    switch (*c) {
      case 'h': line.help = true; return true;
      case 'V': line.version = true; return true;
      case 'n':
        if (line.mode == Mode::apply) {
          line.error = "--check and --apply cannot be used together";
          return true;
        }
        line.mode = Mode::check;
        break;
      case 'C': {
        std::string directory;
        if (!take_value(c[1] != '\0' ? c + 1 : nullptr, argc, argv, i, directory)) {
          line.error = "option '-C' needs a directory";
          return true;
        }
        line.directories.push_back(directory);
        return false;
      }
      default:
        line.error = std::string("unknown option '-") + *c + "'";
        return true;
    }
  }
  return false;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!options_ended && std::strcmp(argument, "--") == 0) {
      options_ended = true;
      continue;
    }
    if (!options_ended && platform::is_host_help_switch(argument)) {
      line.help = true;
      return line;
    }
    if (!options_ended && is_option(argument)) {
      const bool stop = argument[1] == '-' ? parse_long(argument, argc, argv, i, line)
                                           : parse_short(argument, argc, argv, i, line);
      if (stop) return line;
      continue;
    }
    if (line.user_argument == nullptr) line.user_argument = argument;
  }
  if (line.mode == Mode::apply && line.user_argument != nullptr) {
    line.error = "--apply replaces the whole of USERS.SUP and takes no user number";
  } else if (line.mode == Mode::apply && !line.details_path.empty()) {
    line.error = "--apply checks nothing, so --details has nothing to report with it";
  }
  return line;
}

std::int32_t parse_user_number(const char* text) {
  constexpr std::int32_t above_any_user = std::numeric_limits<std::int16_t>::max() + 1;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  std::int32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value < above_any_user) value = value * 10 + (*p - '0');
  }
  if (value > above_any_user) value = above_any_user;
  return negative ? -value : value;
}

void print_usage(std::FILE* out) { std::fputs(usage_text, out); }

void print_version(std::FILE* out) { std::fputs("quorvane " QUORVANE_VERSION "\n", out); }

void print_usage_error(const std::string& error) {
  std::fprintf(stderr, "quorvane: %s\nTry 'quorvane --help' for more information.\n", error.c_str());
}

}  // namespace quorvane::app
