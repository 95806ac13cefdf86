/*
 * Turns argv into a CommandLine and prints the help, version and usage-error texts. One table of
 * options feeds both the usage text and the parser. parse_command_line walks the arguments and
 * hands each option to parse_long or parse_short, which find its table row and pass it to
 * apply_option. They share the index i by reference, so take_value can consume the arguments that
 * hold a value. A true result stops the walk, after --help, --version or an error; errors are only
 * stored in the CommandLine, and the caller decides how to end.
 */
#include "app/command_line.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "platform/process/process_help.h"

#ifndef QUORVANE_VERSION
// Must stay a string literal: version_text joins it to its neighbours at compile time.
#define QUORVANE_VERSION "1.0.0"
#endif

namespace quorvane::app {

namespace {

enum class Takes { nothing, file, directory };

// Every option, in the order the usage text lists them. The usage text is
// made from this table, so what --help lists is what the parser accepts.
struct Option {
  char short_name;        // 0: none
  const char* long_name;  // null: none
  Takes takes;
  const char* help;       // lines after the first are indented to its column
};

// A new row also needs its own branch in apply_option, which picks the action by short letter; its
// default branch takes every row other than --apply for --details.
constexpr Option options[] = {
    {'n', "check", Takes::nothing,
     "check only, every user or USER: write nothing to the\nboard (only a --details file)"},
    {0, "details", Takes::file,
     "write each out-of-range value found to FILE (CSV);\na FILE beginning with '-': --details=./-x or\n--details -- -x"},
    {0, "apply", Takes::nothing, "put MWORK/USERS.NEW in place of MWORK/USERS.SUP\n(take the board down first)"},
    {'C', nullptr, Takes::directory,
     "run in DIR as the board's home directory (several: each\nfrom the one before)"},
    {'h', "help", Takes::nothing, "show this help and exit"},
    {'V', "version", Takes::nothing, "show the version and exit"},
};

// The widest names, "      --details FILE", are 20 characters, so 21 leaves one blank after them.
// usage_head and usage_tail are spaced by hand to the same column and must change with it.
constexpr std::size_t help_column = 21;

constexpr const char* usage_head =
    "Usage: quorvane [OPTION]... [USER]\n"
    "Checks and repairs the user supplement records (MWORK/USERS.SUP) of the\n"
    "board whose home directory is the current directory.\n"
    "\n"
    "  (no USER)          check every user; the repaired records go to a new\n"
    "                     file, MWORK/USERS.NEW; USERS.SUP is not changed\n"
    "  USER               check user number USER and rewrite that record in place\n";

constexpr const char* usage_tail =
    "  --                 end of options\n"
    "Long options may be shortened to any prefix that names one (--che, --det=F).\n"
    "\n"
    "Exit status: 0 done (with --check: every user appears OK); 1 a file or\n"
    "directory could not be used, standard output failed, or --apply refused;\n"
    "2 a usage error or an invalid user number; 4 with --check: corrupted users\n"
    "found (nothing corrected); 128+n ended by signal n.\n"
    "\n"
    "The manual: man quorvane. Report bugs to the Quorvane developers: see\n"
    "REPORTING BUGS in the manual.\n";

constexpr const char* version_text =
    "quorvane " QUORVANE_VERSION "\n"
    "Copyright (c) 2026 the Quorvane developers\n"
    "License: MIT (Expat) <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

const char* value_name(Takes takes) {
  switch (takes) {
    case Takes::file: return " FILE";
    case Takes::directory: return " DIR";
    case Takes::nothing: break;
  }
  return "";
}

// An option's names, padded to the help column.
std::string name_column(std::string names) {
  // Names that reach or pass the column still get one blank, so they never run into the help text.
  names.resize(names.size() < help_column ? help_column : names.size() + 1, ' ');
  return names;
}

std::string usage_text() {
  std::string text = usage_head;
  for (const Option& option : options) {
    std::string names = "  ";
    // Two blanks stand in for a missing short name, and two more for the comma below, so that the
    // long names line up.
    names += option.short_name != 0 ? std::string("-") + option.short_name : "  ";
    if (option.long_name != nullptr) {
      names += option.short_name != 0 ? ", --" : "  --";
      names += option.long_name;
    }
    names += value_name(option.takes);
    text += name_column(names);
    for (const char* c = option.help; *c != '\0'; ++c) {
      text += *c;
      if (*c == '\n') text.append(help_column, ' ');
    }
    text += '\n';
    // The host's own help switch, where it has one, is parsed as --help.
    if (option.short_name == 'h' && platform::host_help_switch() != nullptr) {
      text += name_column(std::string("  ") + platform::host_help_switch()) + "the same as --help\n";
    }
  }
  return text + usage_tail;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Needs a letter after the dashes, so "--5" is an operand just as "-5" is. The tests run left to
// right and stop at the terminating null, so "-" is never read past its end.
bool is_option(const char* argument) {
  if (argument[0] != '-') return false;
  return is_letter(argument[1]) || (argument[1] == '-' && is_letter(argument[2]));
}

// The long option a name names: the one spelled so, else the only one it
// begins (getopt_long's rule). Null with the error set otherwise.
const Option* find_long(std::string_view name, std::string_view argument, std::string& error) {
  const Option* found = nullptr;
  int matches = 0;
  std::string candidates;
  for (const Option& option : options) {
    if (option.long_name == nullptr) continue;
    const std::string_view long_name = option.long_name;
    // An exact name wins at once, even if it also begins a longer one; otherwise adding such a
    // longer option would make the short one ambiguous.
    if (long_name == name) return &option;
    if (long_name.substr(0, name.size()) != name) continue;
    found = &option;
    ++matches;
    candidates += (matches == 1 ? " '--" : ", '--") + std::string(long_name) + "'";
  }
  if (matches == 1) return found;
  error = matches == 0 ? "unknown option '" + std::string(argument) + "'"
                       : "option '--" + std::string(name) + "' is ambiguous; possibilities:" + candidates;
  return nullptr;
}

// --check and --apply, in either order and either spelling, exclude each
// other.
void set_mode(CommandLine& line, Mode mode) {
  // Giving the same mode twice is accepted. On a clash the first mode stays, and the error makes
  // apply_option stop the parse.
  if ((line.mode == Mode::check && mode == Mode::apply) || (line.mode == Mode::apply && mode == Mode::check)) {
    line.error = "--check and --apply cannot be used together";
    return;
  }
  line.mode = mode;
}

// The value of an option that takes one: the rest of this argument when
// attached ("-CDIR", "--details=FILE"), else the next argument. A file name
// beginning with "-" is taken only after a "--" of its own ("--details --
// -x"): otherwise it is far more likely a forgotten name followed by the next
// option ("--details --check", which would run a repair) than a file.
bool take_value(const char* attached, const char* display, Takes takes, int argc, char** argv, int& i,
                std::string& value, std::string& error) {
  const std::string needs =
      std::string("option '") + display + "' needs " + (takes == Takes::file ? "a file name" : "a directory");
  const bool file = takes == Takes::file;
  if (attached != nullptr && *attached != '\0') {
    // Only file names are held to this rule: "-C-x" enters a directory named "-x".
    if (file && *attached == '-') {
      error = needs + ", not '" + attached + "' (write a name beginning with '-' as ./" + attached + ")";
      return false;
    }
    value = attached;
    return true;
  }
  // An attached but empty value ("--details=") is refused here, not filled from the next argument.
  // parse_short passes null when nothing follows the letter, so "-C DIR" still gets past this
  // test.
  if (attached != nullptr || i + 1 >= argc) {
    error = needs;
    return false;
  }
  const char* next = argv[i + 1];
  // With "--details -- -x" at i = 1, i becomes 3 and the value is "-x"; the caller's loop goes on
  // at 4. The "--" is used up here and does not end the options. As the last argument it has
  // nothing after it, and is treated like any other next argument.
  if (std::strcmp(next, "--") == 0 && i + 2 < argc) {
    i += 2;
    value = argv[i];
  } else if (file && next[0] == '-' && next[1] != '\0') {
    error = needs + ", not '" + next + "' (write a name beginning with '-' as ./" + next + ")";
    return false;
  } else {
    value = argv[++i];
  }
  // An empty argument must not pass as a file name, since an empty details_path means that no
  // details were asked for. The return relies on error being empty on entry, which holds because
  // the first error ends the parse.
  if (value.empty()) error = needs;
  return error.empty();
}

// What an option does once found. Stops at --help or --version: what follows
// is not looked at.
bool apply_option(const Option& option, const char* attached, const char* display, int argc, char** argv, int& i,
                  CommandLine& line) {
  switch (option.short_name) {
    case 'h': line.help = true; return true;
    case 'V': line.version = true; return true;
    case 'n': set_mode(line, Mode::check); break;
    case 'C': {
      std::string directory;
      if (take_value(attached, display, option.takes, argc, argv, i, directory, line.error)) {
        line.directories.push_back(directory);
      }
      break;
    }
    default:
      if (std::strcmp(option.long_name, "apply") == 0) {
        set_mode(line, Mode::apply);
      } else {
        // The result can be dropped because a failure also sets line.error, tested below. A
        // repeated --details replaces the earlier name, while each -C adds a directory.
        take_value(attached, display, option.takes, argc, argv, i, line.details_path, line.error);
      }
      break;
  }
  return !line.error.empty();
}

bool parse_long(const char* argument, int argc, char** argv, int& i, CommandLine& line) {
  const std::string_view text = argument + 2;
  const std::size_t equals = text.find('=');
  const Option* option = find_long(text.substr(0, equals), argument, line.error);
  if (option == nullptr) return true;
  const std::string display = std::string("--") + option->long_name;
  // For "--det=F" equals is 3, counted after the dashes, so the value starts at argument + 6, the
  // "F".
  const char* attached = equals == std::string_view::npos ? nullptr : argument + 2 + equals + 1;
  if (attached != nullptr && option->takes == Takes::nothing) {
    line.error = "option '" + display + "' takes no value";
    return true;
  }
  return apply_option(*option, attached, display.c_str(), argc, argv, i, line);
}

bool parse_short(const char* argument, int argc, char** argv, int& i, CommandLine& line) {
  for (const char* c = argument + 1; *c != '\0'; ++c) {
    const Option* option = nullptr;
    for (const Option& candidate : options) {
      if (candidate.short_name == *c) option = &candidate;
    }
    if (option == nullptr) {
      line.error = std::string("unknown option '-") + *c + "'";
      return true;
    }
    const char display[] = {'-', *c, '\0'};
    // An option with a value ends the cluster, as the rest of the argument belongs to it:
    // "-nCboard" sets check mode, then takes "board" as the directory. With "-nC" the next
    // argument is the directory.
    if (option->takes != Takes::nothing) {
      return apply_option(*option, c[1] != '\0' ? c + 1 : nullptr, display, argc, argv, i, line);
    }
    if (apply_option(*option, nullptr, display, argc, argv, i, line)) return true;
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
    // Only the first operand is kept, as a pointer into argv, which must outlive the CommandLine.
    // The walk continues, so options after an operand still count: "5 --check" checks user 5.
    if (line.user_argument == nullptr) line.user_argument = argument;
  }
  // Tested only after the walk because operands and options may come in any order. --help and
  // --version return earlier and skip these tests.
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
    // Stops growing once the limit of 32768 is reached, though further digits are still passed
    // over. The largest possible result is 32767 * 10 + 9 = 327679, so std::int32_t cannot
    // overflow; "99999" grows to 99999 and is then clamped to 32768.
    if (value < above_any_user) value = value * 10 + (*p - '0');
  }
  if (value > above_any_user) value = above_any_user;
  return negative ? -value : value;
}

void print_usage(std::FILE* out) { std::fputs(usage_text().c_str(), out); }

void print_version(std::FILE* out) { std::fputs(version_text, out); }

void print_usage_error(const std::string& error) {
  std::fprintf(stderr, "quorvane: %s\nTry 'quorvane --help' for more information.\n", error.c_str());
}

}  // namespace quorvane::app
