/*
 * Turns a command line into a BoardOptions and decides whether those settings can describe a
 * board. Parsing and range checking are separate steps: parse_options fills the struct and judges
 * the form of each argument, and check_options then judges the numbers against each other and
 * against the limits. Both report through a returned text that is empty on success, so a caller
 * has to test it before going on. Apart from the struct passed in, no state is kept between calls.
 * The remaining functions produce the help text and the program name shown in it.
 */
#include "tools/mkbbs/board_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace quorvane::mkbbs {

// The defaults and limits are typed out here by hand, so a change to the initialisers in
// BoardOptions or to max_count and max_supplement_size needs the same change in this text. It ends
// with its own newline.
std::string usage_text(const std::string& program) {
  return "usage: " + program + " [options] [--] DIR\n" +
         "Writes a sample BBS home directory: DIR/SYSDAT1.DAT and DIR/MWORK/ with\n"
         "MCONF.DAT, FAREA.DAT, USERS.DAT, USERS.IDX, ALIAS.IDX (aliases on) and\n"
         "USERS.SUP.\n"
         "A DIR that already holds a board's files is refused unless --force is given.\n"
         "\n"
         "  --users N             users, 0..32767 (default 10)\n"
         "  --conferences N       message conferences (default 5)\n"
         "  --areas N             file areas (default 3)\n"
         "                        conferences*10 + areas*2 must stay within 32767 bytes\n"
         "  --seed S              seed; the same seed writes the same bytes (default 1)\n"
         "  --corrupt PERCENT     share of users given out-of-range supplement fields\n"
         "                        (default 0)\n"
         "  --corrupt-list FILE   write every corrupted user number to FILE, one a line\n"
         "  --aliases on|off      aliases enabled in SYSDAT1.DAT, ALIAS.IDX written\n"
         "                        (default on)\n"
         "  --names KIND          plain, long (over 40 characters), cp437 (bytes 128-255)\n"
         "                        or mixed (default plain)\n"
         "  --negative-highest N  make N conferences' highest message number negative\n"
         "  --messages N          write M0001.IDX/.PTR ... with N messages each for the\n"
         "                        first 4 conferences (ascending message numbers)\n"
         "  --lower-case          write every name in lower case (sysdat1.dat,\n"
         "                        mwork/users.sup)\n"
         "  --force               write over the files of a board already in DIR\n"
         "  -h, --help            this text\n"
         "  -V, --version         the version\n"
         "  --                    end of the options (for a DIR that starts with -)\n"
         "\n"
         "Exit status: 0 written, 2 bad options or DIR already holds a board,\n"
         "1 a file could not be written.\n";
}

// Keeps what follows the last slash, so "/usr/bin/mk" gives "mk". A null argv0, an empty one, or
// one ending in a slash leaves nothing, and the fixed name is used instead.
std::string program_name(const char* argv0) {
  // A string_view must not be built from a null pointer, hence the test first.
  const std::string_view invoked = argv0 == nullptr ? "" : argv0;
  const auto slash = invoked.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? invoked : invoked.substr(slash + 1);
  return base.empty() ? "quorvane-mkbbs" : std::string(base);
}

namespace {

// The options that take a value, as --name VALUE or --name=VALUE.
constexpr std::array<std::string_view, 10> valued_options{
    "--users", "--conferences", "--areas", "--negative-highest", "--messages",
    "--seed",  "--corrupt",     "--corrupt-list", "--aliases",   "--names"};

// Accepts a decimal number only if it fills the whole text and lies in low..high. from_chars takes
// no leading spaces or plus sign and reports overflow as an error; comparing end with the text's
// end refuses "12x". On failure value is left untouched.
bool parse_int(std::string_view text, long long low, long long high, long long& value) {
  long long parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc{} || end != text.data() + text.size() || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

}  // namespace

// Options are stored as they are met, so a repeated option takes its last value, and after an
// error the struct may already be partly changed. Values are not yet range-checked: call
// check_options after an empty result.
std::string parse_options(int argc, const char* const* argv, BoardOptions& options) {
  bool have_directory = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" is too short to be an option and is taken as the directory, as is everything
    // after "--".
    if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      // Returns at once, so later arguments are never looked at, while a mistake earlier on the
      // line is still reported first.
      if (arg == "--help" || arg == "-h") return "help";
      if (arg == "--version" || arg == "-V") return "version";
      if (arg == "--lower-case") {
        options.lower_case = true;
        continue;
      }
      if (arg == "--force") {
        options.force = true;
        continue;
      }
      // Short options other than -h and -V end here, combined ones such as "-hV" included.
      if (arg.size() <= 2 || arg.substr(0, 2) != "--") return "unknown option " + std::string(arg);
      std::string_view name = arg;
      std::string_view value;
      bool has_value = false;
      const auto equals = arg.find('=');
      if (equals != std::string_view::npos) name = arg.substr(0, equals);
      // The bare spellings were handled above, so a match here means a form such as "--force=yes".
      if (name == "--lower-case" || name == "--force") return "option " + std::string(name) + " takes no value";
      if (std::find(valued_options.begin(), valued_options.end(), name) == valued_options.end()) {
        return "unknown option " + std::string(name);
      }
      // Only the first equals sign splits, so "--corrupt-list=a=b" names the file "a=b".
      // "--users=" counts as having a value, an empty one, which its branch below then refuses.
      if (equals != std::string_view::npos) {
        value = arg.substr(equals + 1);
        has_value = true;
      } else if (i + 1 < argc) {
        // Advancing i keeps the value from being read again as an argument. It is taken even if it
        // starts with a dash: "--areas -3" reaches the range check, and "--users --force" is a bad
        // value.
        value = argv[++i];
        has_value = true;
      }
      if (!has_value) return "option " + std::string(name) + " needs a value";
      const std::string bad = "bad value for " + std::string(name) + ": " + std::string(value);
      long long number = 0;
      // Counts are range-checked by check_options; here only their form.
      constexpr long long wide = std::numeric_limits<int>::max();
      if (name == "--users" || name == "--conferences" || name == "--areas" ||
          name == "--negative-highest" || name == "--messages") {
        // The symmetric bounds make the cast to int lossless. "--users 40000" passes here and gets
        // the range message from check_options; "--users 3000000000" is already a bad value.
        if (!parse_int(value, -wide, wide, number)) return bad;
        const int count = static_cast<int>(number);
        if (name == "--users") options.users = count;
        else if (name == "--conferences") options.conferences = count;
        else if (name == "--areas") options.areas = count;
        else if (name == "--negative-highest") options.negative_highest = count;
        else options.messages = count;
      } else if (name == "--seed") {
        // Parsed as unsigned rather than through parse_int, so the full 64-bit range is usable and
        // "-1" is refused instead of wrapping round.
        std::uint64_t seed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
        if (error != std::errc{} || end != value.data() + value.size()) return bad;
        options.seed = seed;
      } else if (name == "--corrupt") {
        // strtod needs a terminated string, which a string_view does not promise.
        std::string copy(value);
        char* end = nullptr;
        const double percent = std::strtod(copy.c_str(), &end);
        // Empty text needs its own test, because strtod would stop at the terminator and look
        // successful. isfinite refuses "nan", "inf" and overflow such as "1e999".
        if (copy.empty() || *end != '\0' || !std::isfinite(percent)) return bad;
        options.corrupt_percent = percent;
      } else if (name == "--corrupt-list") {
        if (value.empty()) return bad;
        options.corrupt_list = std::string(value);
      } else if (name == "--aliases") {
        if (value == "on") options.aliases = true;
        else if (value == "off") options.aliases = false;
        else return bad;
      } else {  // --names, the last of valued_options
        // A name added to valued_options without a branch of its own would fall through to here
        // and be read as a name kind.
        if (value == "plain") options.names = NameKind::plain;
        else if (value == "long") options.names = NameKind::long_names;
        else if (value == "cp437") options.names = NameKind::cp437;
        else if (value == "mixed") options.names = NameKind::mixed;
        else return bad;
      }
      continue;
    }
    if (have_directory) return "more than one directory given: " + std::string(arg);
    // An empty argument also counts as the directory; check_options refuses it later.
    options.directory = std::string(arg);
    have_directory = true;
  }
  if (!have_directory) return "no directory given";
  return {};
}

// Reports the first problem found. The order matters, since later tests rely on counts already
// known to be in range.
std::string check_options(const BoardOptions& options) {
  const auto out_of_range = [](const char* what, int value) {
    return std::string(what) + " must be 0.." + std::to_string(max_count) + ", not " + std::to_string(value);
  };
  if (options.directory.empty()) return "no directory given";
  if (options.users < 0 || options.users > max_count) return out_of_range("--users", options.users);
  if (options.conferences < 0 || options.conferences > max_count) {
    return out_of_range("--conferences", options.conferences);
  }
  if (options.areas < 0 || options.areas > max_count) return out_of_range("--areas", options.areas);
  if (options.messages < 0 || options.messages > max_count) return out_of_range("--messages", options.messages);
  // Ten bytes a conference and two an area: the defaults give 5*10 + 3*2 = 56. With 3276
  // conferences, 3 areas make 32766 and pass, while 4 make 32768 and are refused, though each
  // count alone is allowed.
  const long long size = static_cast<long long>(options.conferences) * 10 + static_cast<long long>(options.areas) * 2;
  if (size > max_supplement_size) {
    return "a supplement record of " + std::to_string(options.conferences) + " conferences and " +
           std::to_string(options.areas) + " areas would be " + std::to_string(size) +
           " bytes; at most " + std::to_string(max_supplement_size) + " are possible";
  }
  // The bound is the conference count itself, so a board with no conferences accepts only 0.
  if (options.negative_highest < 0 || options.negative_highest > options.conferences) {
    return "--negative-highest must be 0..the number of conferences (" + std::to_string(options.conferences) +
           "), not " + std::to_string(options.negative_highest);
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(options.corrupt_percent >= 0.0 && options.corrupt_percent <= 100.0)) {
    return "--corrupt must be a percentage 0..100";
  }
  return {};
}

}  // namespace quorvane::mkbbs
