/*
 * Turns a set of options into a complete sample board on disk, drawing its varied content from one
 * seeded generator. Command-line text is first parsed into options, then checked for ranges, and
 * write_board repeats that check before it touches the disk. From there data flows one way:
 * conference maxima are settled first, because the supplement records are bounded by them, and
 * user names are kept in memory so that the index can be built from the same list as the user
 * file. A small file helper handles name case, errors and the list of written files, one file at a
 * time. The order of draws is part of the output: an added, removed or moved draw changes the
 * bytes of what is generated after it.
 */
#include "tools/mkbbs/board_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "bbsdata/records.h"

namespace quorvane::mkbbs {

namespace fs = std::filesystem;
using bbsdata::AreaFlag;
using bbsdata::ConferenceRecord;
using bbsdata::ConferenceState;
using bbsdata::FileAreaRecord;
using bbsdata::MessageIndexRecord;
using bbsdata::MessagePointerRecord;
using bbsdata::SystemRecord;
using bbsdata::UserIndexEntry;
using bbsdata::UserRecord;

namespace {

// splitmix64: tiny, fast and fully determined by the seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Advances the state by a fixed odd step and mixes a copy of it, so the state itself never holds
  // mixed bits. The arithmetic is unsigned and wraps modulo 2^64 by design.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, bound) for test data; bound > 0.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  // Both ends are included, and high must not be below low. The + 1 makes high reachable:
  // between(1, 3) draws below(3), which is 0..2, and returns 1..3.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low) + 1));
  }
  // A filler byte: never zero, so carried bytes cannot pass for cleared ones.
  std::uint8_t filler() { return static_cast<std::uint8_t>(1 + below(255)); }
  // Takes one draw per byte, so the size of a record decides how far the generator moves on.
  // Callers fill a record first and set its known fields afterwards; the other way round the
  // fields would be overwritten.
  template <std::size_t N>
  void fill(std::array<std::uint8_t, N>& bytes) {
    for (auto& byte : bytes) byte = filler();
  }

 private:
  // The whole state of the generator. Helpers take Random by reference because a copy would replay
  // the same values.
  std::uint64_t state_;
};

// The size and order of these word tables feed into the output: a word is chosen by a draw modulo
// the table size, so an added or moved entry changes the names a seed produces.
constexpr std::array<std::string_view, 32> first_names{
    "JOHN",  "MARY",  "DAVID",   "LINDA", "PETER", "SUSAN",  "MARK",    "KAREN",
    "PAUL",  "NANCY", "STEVEN",  "LISA",  "KEVIN", "DONNA",  "BRIAN",   "CAROL",
    "GARY",  "SANDRA", "ERIC",   "RUTH",  "SCOTT", "SHARON", "FRANK",   "MICHELLE",
    "GREG",  "LAURA", "RAYMOND", "EMILY", "JACK",  "DIANE",  "WALTER",  "JOYCE"};
constexpr std::array<std::string_view, 32> last_names{
    "SMITH",  "JOHNSON", "BROWN",   "JONES",  "MILLER", "DAVIS",   "WILSON",  "MOORE",
    "TAYLOR", "ANDERSON", "THOMAS", "JACKSON", "WHITE", "HARRIS",  "MARTIN",  "THOMPSON",
    "GARCIA", "CLARK",   "LEWIS",   "ROBINSON", "WALKER", "YOUNG", "ALLEN",   "KING",
    "WRIGHT", "SCOTT",   "HILL",    "GREEN",  "ADAMS",  "BAKER",   "NELSON",  "CARTER"};
// Names spelt with code-page-437 letters and signs (bytes 80h-FFh).
constexpr std::array<std::string_view, 12> cp437_first_names{
    "J\x9aRGEN", "REN\x90", "\x8eSA",  "NI\xa5O",   "FRAN\x87OIS", "G\x94RAN",
    "Z\x82LIE",  "M\x81LLER", "\x99ZG\x9aR", "JOS\x90", "PI\x85", "\xe1\xe0TA"};
// Some names are split into adjacent literals because a hex escape takes in as many hex digits as
// follow it. Without the split, a following A or E would be read as part of the byte's value.
constexpr std::array<std::string_view, 10> cp437_last_names{
    "M\x9aLLER", "BJ\x99RK", "PE\xa4" "A",  "STRA\xe1" "E", "LEF\x8aVRE",
    "\x8fNGSTR\x99M", "NU\xa4" "EZ", "K\x94NIG", "\xb0\xb1\xb2", "G\x9c\xfd"};
constexpr std::array<std::string_view, 16> long_name_parts{
    "OF THE",    "NORTHERN",  "VALLEY",   "BULLETIN", "BOARD",   "SOCIETY",
    "REMOTE",    "SYSOP",     "ASSISTANT", "MEMBER",  "EMERITUS", "HONORARY",
    "MIDNIGHT",  "MODEM",     "ASSOCIATION", "CHAPTER"};
constexpr std::array<std::string_view, 16> alias_words{
    "NIGHT", "OWL",  "BYTE", "WOLF", "DATA", "GHOST", "PIXEL", "ROGUE",
    "ECHO",  "NOVA", "ZERO", "FLUX", "TURBO", "VIPER", "LASER", "CRASH"};

// N comes from the table's type, so the draw fits the table whatever its length. An empty table
// would make the bound zero, which below does not allow. The view returned points into static text
// and stays valid.
template <std::size_t N>
std::string_view pick(Random& random, const std::array<std::string_view, N>& words) {
  return words[random.below(N)];
}

std::string plain_name(Random& random) {
  std::string name(pick(random, first_names));
  // The two picks are separate statements, which fixes their order: first name, then last name.
  // Inside one expression the order could depend on the compiler, and so could the bytes for a
  // seed.
  name += ' ';
  name += pick(random, last_names);
  return name;
}

// 41 to about 70 bytes: well past the report's 40 columns, well before the
// record's posted_total at 181.
std::string long_name(Random& random) {
  std::string name = plain_name(random);
  // Up to 40 bytes another part is forced; from 41 to 59 a coin toss decides; from 60 on the loop
  // stops. JOHN SMITH has 10 bytes and a round adds 6 to 12, so several rounds are needed. The
  // coin is not tossed while the name is still short, because of the short circuit.
  while (name.size() <= 40 || (name.size() < 60 && random.below(2) == 0)) {
    name += ' ';
    name += pick(random, long_name_parts);
  }
  return name;
}

std::string cp437_name(Random& random) {
  // The last name always comes from the code-page table, so the result holds high bytes even when
  // the coin picks a plain first name.
  std::string name(random.below(2) == 0 ? pick(random, cp437_first_names) : pick(random, first_names));
  name += ' ';
  name += pick(random, cp437_last_names);
  return name;
}

// A fixed kind goes straight to its generator. Mixed leaves the switch and spends one extra draw
// to choose among the three kinds with about equal odds.
std::string user_name(Random& random, NameKind kind) {
  switch (kind) {
    case NameKind::plain: return plain_name(random);
    case NameKind::long_names: return long_name(random);
    case NameKind::cp437: return cp437_name(random);
    case NameKind::mixed: break;
  }
  switch (random.below(3)) {
    case 0: return plain_name(random);
    case 1: return long_name(random);
    default: return cp437_name(random);
  }
}

// The words contain no digits, so the user number at the end can be told apart from them and two
// users never get the same alias. User 7 might become NIGHTOWL7.
std::string alias_name(Random& random, int user) {
  std::string alias(pick(random, alias_words));
  alias += pick(random, alias_words);
  alias += std::to_string(user);
  return alias;
}

// The index entries for names[0..], sorted by unsigned key. A clash of keys
// (rare with 32-bit hashes) is moved aside by hashing the name with a suffix,
// so that every key names one user.
std::vector<UserIndexEntry> build_index(const std::vector<std::string>& names) {
  std::vector<UserIndexEntry> entries(names.size());
  std::unordered_set<std::uint32_t> taken;
  taken.reserve(names.size() * 2);
  // Position decides the user number: names[0] belongs to user 1. The caller must therefore pass
  // names in the order of the user records. User numbers are 16-bit, which holds because the count
  // is checked before the board is written.
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::uint32_t key = name_key(names[i]);
    // insert reports false while the key is taken, and the suffix grows until a free one is found.
    // Equal names come this way too, and plain names have just 32 * 32 = 1024 combinations: a
    // second JOHN SMITH gets the key of JOHN SMITH#1, or of #2 if that is taken as well.
    for (int attempt = 1; !taken.insert(key).second; ++attempt) {
      key = name_key(names[i] + "#" + std::to_string(attempt));
    }
    entries[i].set_key(key);
    entries[i].set_user_number(static_cast<std::int16_t>(i + 1));
  }
  // Sorting comes last because keys are assigned in user order, which decides who keeps the
  // unsuffixed key in a clash. Keys are unique by now, so the order has no ties and the bytes do
  // not depend on the sort algorithm.
  std::sort(entries.begin(), entries.end(),
            [](const UserIndexEntry& a, const UserIndexEntry& b) { return a.key() < b.key(); });
  return entries;
}

// The BBS's names as written: upper case as the BBS spells them, or lower
// case to exercise the platform's case mapping.
std::string spelt(const BoardOptions& options, std::string name) {
  if (options.lower_case) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char could hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// What a board's record files end in; a work directory holding any of them
// belongs to a board (USERS.NEW is the repair tool's output).
constexpr std::array<std::string_view, 5> record_extensions{".DAT", ".IDX", ".PTR", ".SUP", ".NEW"};

// Compares byte by byte. The length test must come first, since std::equal reads as many bytes
// from b as a has.
bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Removes files in directory that differ from name only in case, so that a
// board rewritten in the other case leaves no older twin behind.
void remove_case_twins(const fs::path& directory, const std::string& name) {
  // Errors from opening the directory and from removing a file go into this code and are not
  // reported. A directory that cannot be opened yields no entries.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string existing = entry.path().filename().string();
    // A file with exactly the wanted name is left alone, as create truncates it anyway.
    // Directories are skipped, so a subdirectory with a similar name survives.
    if (existing != name && same_name_ignoring_case(existing, name) && !entry.is_directory()) {
      fs::remove(entry.path(), error);
    }
  }
}

// Handles the output files of one board. The calls go create, write as often as needed, then
// finish, with one file open at a time, because current_ holds a single path for error messages
// and the summary. It keeps references to the options and the summary, so both must outlive it.
class BoardFiles {
 public:
  BoardFiles(const BoardOptions& options, BoardSummary& summary)
      : options_(options), summary_(summary) {}

  fs::path home() const { return options_.directory; }
  // The directory name follows the same case rule as the files in it, so lower case gives mwork.
  fs::path work() const { return fs::path(options_.directory) / spelt(options_, "MWORK"); }

  // Opens DIRECTORY/NAME for writing, clearing case twins first.
  std::ofstream create(const fs::path& directory, const std::string& upper_name) {
    const std::string name = spelt(options_, upper_name);
    remove_case_twins(directory, name);
    const fs::path path = directory / name;
    // Binary mode keeps the record bytes from being translated as line ends on platforms that do
    // so.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    current_ = path.string();
    return out;
  }

  void finish(std::ofstream& out) {
    // The stream buffers, so a full disk may show up no earlier than the flush inside close. The
    // state is therefore tested after closing, and the file enters the summary after that test has
    // passed.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + current_);
    std::error_code error;
    const auto bytes = fs::file_size(current_, error);
    // A size that cannot be read is recorded as 0 rather than treated as a failure, since the data
    // has already been written.
    summary_.files.push_back({current_, error ? 0 : static_cast<std::uint64_t>(bytes)});
  }

  void write(std::ofstream& out, const void* data, std::size_t bytes) {
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (!out) throw std::runtime_error("cannot write " + current_);
  }

  template <typename Record>
  void write_records(const fs::path& directory, const std::string& name, const std::vector<Record>& records) {
    std::ofstream out = create(directory, name);
    // Writes the vector's memory as it stands, so sizeof(Record) is the record length on disk and
    // a padding byte in a record type would land in the file. An empty vector still creates the
    // file, with zero bytes.
    write(out, records.data(), records.size() * sizeof(Record));
    finish(out);
  }

 private:
  const BoardOptions& options_;
  BoardSummary& summary_;
  std::string current_;
};

// Picks count distinct numbers from 1..total, ascending.
std::vector<int> sample(Random& random, int total, int count) {
  std::vector<int> all(static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) all[static_cast<std::size_t>(i)] = i + 1;
  for (int i = 0; i < count; ++i) {
    const auto j = static_cast<std::size_t>(random.between(i, total - 1));
    std::swap(all[static_cast<std::size_t>(i)], all[j]);
  }
  all.resize(static_cast<std::size_t>(count));
  std::sort(all.begin(), all.end());
  return all;
}

// The values all lie outside the valid 0..1: both ends of the 16-bit range, -1, the first numbers
// above 1, and 255.
std::int16_t random_bad_switch(Random& random) {
  constexpr std::array<std::int16_t, 6> values{-1, 2, 3, 255, -32768, 32767};
  return values[random.below(values.size())];
}

// Draws from either side of the valid 0..50, with equal odds: -32768..-1 or 51..32767. Both ranges
// fit 16 bits, so the cast does not bring a value back into range.
std::int16_t random_bad_waiting(Random& random) {
  return random.below(2) == 0 ? static_cast<std::int16_t>(-random.between(1, 32768))
                              : static_cast<std::int16_t>(random.between(51, 32767));
}

enum class Fault { switch_a, last_read_negative, last_read_above, waiting_count, switch_b, area_flag };

// Makes one user's supplement invalid in one to three fields.
void corrupt(Random& random, ConferenceState* states, AreaFlag* flags, const std::vector<std::int32_t>& highest,
             int areas) {
  // Offers just the faults this board has fields for. With no conferences and no areas the list
  // would stay empty and below(0) would divide by zero, so the caller must rule that case out.
  std::vector<Fault> kinds;
  if (!highest.empty()) {
    kinds = {Fault::switch_a, Fault::last_read_negative, Fault::last_read_above, Fault::waiting_count,
             Fault::switch_b};
  }
  if (areas > 0) kinds.push_back(Fault::area_flag);
  const auto faults = random.between(1, 3);
  for (std::int64_t i = 0; i < faults; ++i) {
    const Fault kind = kinds[random.below(kinds.size())];
    if (kind == Fault::area_flag) {
      flags[random.below(static_cast<std::uint64_t>(areas))].set_value(random_bad_switch(random));
      continue;
    }
    const std::size_t c = random.below(highest.size());
    ConferenceState& state = states[c];
    switch (kind) {
      case Fault::switch_a: state.set_switch_a(random_bad_switch(random)); break;
      case Fault::switch_b: state.set_switch_b(random_bad_switch(random)); break;
      case Fault::waiting_count: state.set_waiting_count(random_bad_waiting(random)); break;
      case Fault::last_read_negative:
        // One time in eight this is the lowest 32-bit value, an edge case that small negative
        // numbers would not exercise.
        state.set_last_read(random.below(8) == 0 ? std::numeric_limits<std::int32_t>::min()
                                                 : static_cast<std::int32_t>(-random.between(1, 1000000)));
        break;
      case Fault::last_read_above: {
        // Computed in 64 bits because highest plus up to 1000 may pass the 32-bit limit; the sum
        // is capped before it is narrowed.
        const std::int64_t above = static_cast<std::int64_t>(highest[c]) + random.between(1, 1000);
        state.set_last_read(static_cast<std::int32_t>(
            std::min<std::int64_t>(above, std::numeric_limits<std::int32_t>::max())));
        // At the very top there is nothing above; a negative value is bad too.
        if (highest[c] == std::numeric_limits<std::int32_t>::max()) state.set_last_read(-1);
        break;
      }
      case Fault::area_flag: break;
    }
  }
}

}  // namespace

std::uint32_t name_key(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  // Going through uint8_t keeps bytes 128..255 positive. A signed char would be sign-extended and
  // flip the upper 24 bits of the hash, giving code-page names different keys on different
  // platforms. The multiplication wraps modulo 2^32 on purpose.
  for (const char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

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

// Keeps what follows the last slash: tools/mkbbs becomes mkbbs. A null argv0, an empty one or one
// that ends in a slash leaves nothing, and the default name is used.
std::string program_name(const char* argv0) {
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

// Accepts decimal text that is used up completely: 12x, an empty string, a leading plus or a
// leading space all fail, as does a number too large for long long. On failure value is left as it
// was.
bool parse_int(std::string_view text, long long low, long long high, long long& value) {
  long long parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc{} || end != text.data() + text.size() || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

}  // namespace

// The result is empty on success, the word help or version when that was asked for, and otherwise
// an error message. Arguments are handled from left to right and options is filled along the way,
// so after a non-empty result it may be partly changed.
std::string parse_options(int argc, const char* const* argv, BoardOptions& options) {
  bool have_directory = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone - is too short to count as an option and is taken as the directory. After -- the test
    // is off, so a name such as -board can be given.
    if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_ended = true;
        continue;
      }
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
      if (arg.size() <= 2 || arg.substr(0, 2) != "--") return "unknown option " + std::string(arg);
      std::string_view name = arg;
      std::string_view value;
      bool has_value = false;
      const auto equals = arg.find('=');
      if (equals != std::string_view::npos) name = arg.substr(0, equals);
      // Reached for these two only in the form with an equals sign, since the bare forms were
      // handled above.
      if (name == "--lower-case" || name == "--force") return "option " + std::string(name) + " takes no value";
      if (std::find(valued_options.begin(), valued_options.end(), name) == valued_options.end()) {
        return "unknown option " + std::string(name);
      }
      if (equals != std::string_view::npos) {
        value = arg.substr(equals + 1);
        has_value = true;
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like. So --users -5 reads as a count of -5,
        // which passes here and is refused by check_options with a message that names the range.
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
        if (!parse_int(value, -wide, wide, number)) return bad;
        const int count = static_cast<int>(number);
        if (name == "--users") options.users = count;
        else if (name == "--conferences") options.conferences = count;
        else if (name == "--areas") options.areas = count;
        else if (name == "--negative-highest") options.negative_highest = count;
        else options.messages = count;
      } else if (name == "--seed") {
        // Parsed apart from the counts because a seed may use all 64 unsigned bits, more than long
        // long holds. A minus sign is refused for an unsigned target.
        std::uint64_t seed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
        if (error != std::errc{} || end != value.data() + value.size()) return bad;
        options.seed = seed;
      } else if (name == "--corrupt") {
        // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
        std::string copy(value);
        char* end = nullptr;
        const double percent = std::strtod(copy.c_str(), &end);
        // The end pointer must reach the terminator, so 5% is refused. strtod also accepts words
        // such as nan and inf, which is why the result is tested for being finite.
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
        if (value == "plain") options.names = NameKind::plain;
        else if (value == "long") options.names = NameKind::long_names;
        else if (value == "cp437") options.names = NameKind::cp437;
        else if (value == "mixed") options.names = NameKind::mixed;
        else return bad;
      }
      continue;
    }
    if (have_directory) return "more than one directory given: " + std::string(arg);
    options.directory = std::string(arg);
    have_directory = true;
  }
  if (!have_directory) return "no directory given";
  return {};
}

// Returns an empty string when the options can be used, otherwise the first problem found. The
// individual ranges come before the combined size, so a negative count cannot offset a large one
// there.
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
  // A conference takes 10 bytes of a supplement record and an area 2. With the limit of 32767 from
  // the usage text, 3276 conferences and 3 areas give 32766 bytes and pass, while a fourth area
  // gives 32768 and is refused.
  const long long size = static_cast<long long>(options.conferences) * 10 + static_cast<long long>(options.areas) * 2;
  if (size > max_supplement_size) {
    return "a supplement record of " + std::to_string(options.conferences) + " conferences and " +
           std::to_string(options.areas) + " areas would be " + std::to_string(size) +
           " bytes; at most " + std::to_string(max_supplement_size) + " are possible";
  }
  if (options.negative_highest < 0 || options.negative_highest > options.conferences) {
    return "--negative-highest must be 0..the number of conferences (" + std::to_string(options.conferences) +
           "), not " + std::to_string(options.negative_highest);
  }
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well.
  if (!(options.corrupt_percent >= 0.0 && options.corrupt_percent <= 100.0)) {
    return "--corrupt must be a percentage 0..100";
  }
  return {};
}

namespace {

// Looks at the text from the last dot on, so users.dat.bak counts as .bak and is not a record
// file. A name without a dot never matches.
bool is_record_file_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = name.substr(dot);
  return std::any_of(record_extensions.begin(), record_extensions.end(), [&](std::string_view known) {
    return same_name_ignoring_case(extension, std::string(known));
  });
}

}  // namespace

std::string existing_board_file(const std::string& directory) {
  // SYSDAT1.DAT is named first; record files in name order, so the answer
  // does not depend on the order the directory lists its entries in.
  std::vector<std::string> records;
  std::error_code error;
  // A directory that cannot be opened gives an empty loop through the error code, which is how a
  // missing directory yields the empty answer.
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code type_error;
    const bool is_directory = entry.is_directory(type_error);
    // Returns at once, even if record files were collected earlier in the loop. A directory with
    // this name does not count.
    if (!is_directory && same_name_ignoring_case(name, "SYSDAT1.DAT")) return entry.path().string();
    if (!is_directory || !same_name_ignoring_case(name, "MWORK")) continue;
    std::error_code work_error;
    for (const auto& record : fs::directory_iterator(entry.path(), work_error)) {
      std::error_code record_error;
      if (!record.is_directory(record_error) && is_record_file_name(record.path().filename().string())) {
        records.push_back(record.path().string());
      }
    }
  }
  return records.empty() ? std::string() : *std::min_element(records.begin(), records.end());
}

// Builds the files in a fixed order from one generator. There is no rollback: when a file fails,
// those written before it stay on disk.
BoardSummary write_board(const BoardOptions& options) {
  // Later code relies on this check: it casts counts to unsigned sizes, stores user numbers in 16
  // bits and samples without testing the count against the total.
  if (const std::string problem = check_options(options); !problem.empty()) {
    throw std::invalid_argument(problem);
  }
  if (!options.force) {
    if (const std::string found = existing_board_file(options.directory); !found.empty()) {
      throw BoardExists(options.directory + " already holds a board (" + found +
                        "); give --force to write over it, or choose another directory");
    }
  }
  BoardSummary summary;
  summary.supplement_size = options.conferences * 10 + options.areas * 2;
  Random random(options.seed);
  BoardFiles files(options, summary);

  std::error_code error;
  fs::create_directories(files.home(), error);
  if (error) throw std::runtime_error("cannot create " + files.home().string() + ": " + error.message());
  // A work directory in another case cannot be cleared as a twin, since that step handles files
  // alone. On a case-sensitive file system it would stay beside the new one, so the run stops
  // here, with or without force, before a record file is written.
  for (const auto& entry : fs::directory_iterator(files.home(), error)) {
    const std::string existing = entry.path().filename().string();
    if (entry.is_directory() && existing != files.work().filename().string() &&
        same_name_ignoring_case(existing, "MWORK")) {
      throw std::runtime_error(files.home().string() + " already holds a work directory spelt " + existing +
                               "; use an empty directory");
    }
  }
  fs::create_directories(files.work(), error);
  if (error) throw std::runtime_error("cannot create " + files.work().string() + ": " + error.message());

  {
    SystemRecord system{};
    random.fill(system.bytes);
    system.set_aliases_enabled(options.aliases ? 1 : 0);
    files.write_records(files.home(), "SYSDAT1.DAT", std::vector<SystemRecord>{system});
  }

  // Conferences: the ones with message files end at their last message.
  const int with_messages = options.messages > 0 ? std::min(message_conferences, options.conferences) : 0;
  std::vector<std::vector<MessageIndexRecord>> message_index(static_cast<std::size_t>(with_messages));
  std::vector<std::int32_t> highest(static_cast<std::size_t>(options.conferences));
  // Draws a maximum for the conferences with message files too, although it is replaced below.
  // That way the drawn value of a later conference does not depend on whether messages were asked
  // for.
  for (int c = 0; c < options.conferences; ++c) {
    highest[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(random.between(0, 100000));
  }
  for (int c = 0; c < with_messages; ++c) {
    auto& records = message_index[static_cast<std::size_t>(c)];
    records.resize(static_cast<std::size_t>(options.messages));
    // Numbers rise by 1 to 3, so the index has gaps, as after deletions. With at most 32767
    // messages the last one is no higher than 1000 + 3 * 32766 = 99298, well within 32 bits.
    std::int32_t number = static_cast<std::int32_t>(random.between(1, 1000));
    for (auto& record : records) {
      random.fill(record.bytes);
      record.set_message_number(number);
      number += static_cast<std::int32_t>(random.between(1, 3));
    }
    // back() needs at least one record; with_messages is zero when no messages are requested, so
    // the loop does not run with an empty list.
    highest[static_cast<std::size_t>(c)] = records.back().message_number();
  }
  // Comes after the message loop so that the negative value wins even for a conference with
  // message files. The numbers are 1-based, hence the c - 1 below.
  summary.negative_conferences = sample(random, options.conferences, options.negative_highest);
  for (const int c : summary.negative_conferences) {
    highest[static_cast<std::size_t>(c - 1)] = static_cast<std::int32_t>(-random.between(1, 100000));
  }
  {
    std::vector<ConferenceRecord> conferences(static_cast<std::size_t>(options.conferences));
    for (std::size_t c = 0; c < conferences.size(); ++c) {
      random.fill(conferences[c].bytes);
      conferences[c].set_highest_message(highest[c]);
    }
    files.write_records(files.work(), "MCONF.DAT", conferences);
  }
  {
    std::vector<FileAreaRecord> areas(static_cast<std::size_t>(options.areas));
    for (auto& area : areas) random.fill(area.bytes);
    files.write_records(files.work(), "FAREA.DAT", areas);
  }

  // Users and their indexes.
  std::vector<std::string> names(static_cast<std::size_t>(options.users));
  std::vector<std::string> aliases;
  {
    std::vector<UserRecord> users(static_cast<std::size_t>(options.users));
    for (std::size_t u = 0; u < users.size(); ++u) {
      random.fill(users[u].bytes);
      // The name is kept as well as stored, because the index is hashed from this list and its
      // positions must match those of the records in USERS.DAT.
      names[u] = user_name(random, options.names);
      users[u].set_user_name(names[u]);
      users[u].set_posted_total(static_cast<std::uint32_t>(random.below(5000)));
    }
    files.write_records(files.work(), "USERS.DAT", users);
  }
  files.write_records(files.work(), "USERS.IDX", build_index(names));
  if (options.aliases) {
    aliases.resize(names.size());
    // Of the aliases just the hashed keys reach the disk. These draws happen only with aliases on,
    // so the same seed gives different supplements with aliases off.
    for (std::size_t u = 0; u < aliases.size(); ++u) aliases[u] = alias_name(random, static_cast<int>(u + 1));
    files.write_records(files.work(), "ALIAS.IDX", build_index(aliases));
  } else {
    // A stale index from an earlier board would contradict aliases off.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(files.work(), ignored)) {
      if (same_name_ignoring_case(entry.path().filename().string(), "ALIAS.IDX")) fs::remove(entry.path(), ignored);
    }
  }

  // Supplements, streamed in large chunks: the biggest boards are 177 MB.
  const auto corrupted_count =
      static_cast<int>(std::llround(options.users * options.corrupt_percent / 100.0));
  // Without conferences and areas a supplement has no fields to spoil, so the list stays empty
  // whatever percentage was asked for.
  const bool can_corrupt = options.conferences > 0 || options.areas > 0;
  summary.corrupted_users = can_corrupt ? sample(random, options.users, corrupted_count) : std::vector<int>{};
  {
    std::ofstream out = files.create(files.work(), "USERS.SUP");
    const auto record_bytes = static_cast<std::size_t>(summary.supplement_size);
    // Whole records that fit in 8 MiB. The default board has 5 * 10 + 3 * 2 = 56 bytes per record,
    // so 8388608 / 56 gives 149796 records. A record size of zero is handled apart to avoid
    // dividing by it.
    const std::size_t per_chunk = record_bytes == 0 ? 1 : std::max<std::size_t>(1, (8u << 20) / record_bytes);
    const auto conference_count = static_cast<std::size_t>(options.conferences);
    const auto area_count = static_cast<std::size_t>(options.areas);
    // Both buffers are reused from user to user. The loops below set all of the fields again, so a
    // bad value from a corrupted user does not carry over to the next.
    std::vector<ConferenceState> states(conference_count);
    std::vector<AreaFlag> flags(area_count);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(per_chunk * record_bytes);
    auto next_corrupted = summary.corrupted_users.begin();
    for (int user = 1; user <= options.users; ++user) {
      for (std::size_t c = 0; c < conference_count; ++c) {
        // One draw feeds all four fields from separate bits: bit 0, bit 1, bits 2 to 17 and the
        // upper 32. For r = 0x00000007000000D3 both switches are 1, the waiting count is 52 % 51 =
        // 1, and with a highest message of 4 last_read is 7 % 5 = 2.
        const std::uint64_t r = random.next();
        ConferenceState& state = states[c];
        state.set_switch_a(static_cast<std::int16_t>(r & 1));
        state.set_switch_b(static_cast<std::int16_t>((r >> 1) & 1));
        state.set_waiting_count(static_cast<std::int16_t>(((r >> 2) & 0xFFFF) % 51));
        const std::int32_t bound = highest[c];
        // A maximum of zero or below gives 0; a negative one converted to unsigned would turn into
        // a huge bound. The + 1 lets last_read reach the highest message itself.
        state.set_last_read(bound <= 0 ? 0
                                       : static_cast<std::int32_t>((r >> 32) % (static_cast<std::uint64_t>(bound) + 1)));
      }
      std::uint64_t bits = 0;
      for (std::size_t a = 0; a < area_count; ++a) {
        // One draw serves 64 areas, a bit each. Area index 64 starts a new draw, so 65 areas take
        // two draws per user and 3 areas take one.
        if (a % 64 == 0) bits = random.next();
        flags[a].set_value(static_cast<std::int16_t>((bits >> (a % 64)) & 1));
      }
      // Walking the list with a single iterator works because sample returns it in ascending
      // order. Corruption follows the valid fill, which would otherwise overwrite it.
      if (next_corrupted != summary.corrupted_users.end() && *next_corrupted == user) {
        corrupt(random, states.data(), flags.data(), highest, options.areas);
        ++next_corrupted;
      }
      // A record is all conference states followed by all area flags, with nothing between them.
      // The size test below counts on 10 bytes per state and 2 per flag, the figures
      // supplement_size was computed from.
      for (const auto& state : states) chunk.insert(chunk.end(), state.bytes.begin(), state.bytes.end());
      for (const auto& flag : flags) chunk.insert(chunk.end(), flag.bytes.begin(), flag.bytes.end());
      if (chunk.size() >= per_chunk * record_bytes) {
        files.write(out, chunk.data(), chunk.size());
        chunk.clear();
      }
    }
    // Writes the records left over from the last full chunk. It may be zero bytes, for instance
    // with no users, and the file then still exists.
    files.write(out, chunk.data(), chunk.size());
    files.finish(out);
  }

  // Message files for the first conferences.
  for (int c = 0; c < with_messages; ++c) {
    char name[16];
    const int number = c + 1;
    summary.message_conference_numbers.push_back(number);
    std::snprintf(name, sizeof name, "M%04d.IDX", number);
    files.write_records(files.work(), name, message_index[static_cast<std::size_t>(c)]);
    // One pointer record for each index record, so both files of a conference have the same count.
    // These draws come last and leave the bytes of the earlier files unaffected.
    std::vector<MessagePointerRecord> pointers(static_cast<std::size_t>(options.messages));
    for (auto& pointer : pointers) random.fill(pointer.bytes);
    std::snprintf(name, sizeof name, "M%04d.PTR", number);
    files.write_records(files.work(), name, pointers);
  }

  if (!options.corrupt_list.empty()) {
    // This path is used as given, outside the file helper: it is not put in lower case and does
    // not appear in the summary's file list. With no corrupted users the file is created empty.
    std::ofstream list(options.corrupt_list, std::ios::trunc);
    for (const int user : summary.corrupted_users) list << user << '\n';
    list.close();
    // A failed open, write or close all leave the stream in a failed state, so this single test
    // after closing covers the three.
    if (!list) throw std::runtime_error("cannot write " + options.corrupt_list);
  }
  return summary;
}

}  // namespace quorvane::mkbbs
