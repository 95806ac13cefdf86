// Fuzz target: the command line. The input is an argument vector, its
// arguments separated by zero bytes (the program's name comes first, as
// the system gives it). For any of them:
//  - parsing never crashes;
//  - a parse error ends the program's start with the usage status, its
//    message and the hint on standard error, nothing on standard output;
//    --help and --version print their text with status 0;
//  - a parse that succeeds round-trips: its canonical argument vector (one
//    long option per setting, -C -- DIR in order, each value after a "--"
//    of its own, the user after "--") parses
//    to the same result, and that vector is its own canonical form.
//
// The start of the program runs in process without the run endings (their
// signal handlers would take the fuzzer's own): install_run_endings is
// wrapped at link time.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/repair_run.h"
#include "tests/fuzz/run_harness.h"

extern "C" void __wrap__ZN8quorvane8platform19install_run_endingsEv() {}

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

using Arguments = std::vector<std::string>;

// What a parse decided, with the user argument copied out of the vector.
struct Parsed {
  bool help = false;
  bool version = false;
  app::Mode mode = app::Mode::repair;
  std::optional<std::string> user;
  std::vector<std::string> directories;
  std::string details_path;
  std::string error;

  bool operator==(const Parsed&) const = default;
};

// A vector the way the system hands it over: argv[0] the program, then the
// arguments, then a null pointer.
struct Argv {
  explicit Argv(const Arguments& arguments) : strings(arguments) {
    strings.insert(strings.begin(), "quorvane");
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  char** argv() { return pointers.data(); }
  Arguments strings;
  std::vector<char*> pointers;
};

// ---- The adapter: the only place that knows the parser's form.

Parsed parse(const Arguments& arguments) {
  Argv v(arguments);
  const app::CommandLine line = app::parse_command_line(v.argc(), v.argv());
  Parsed p{line.help, line.version, line.mode, std::nullopt, line.directories, line.details_path, line.error};
  if (line.user_argument != nullptr) p.user = line.user_argument;
  return p;
}

Argv* starting = nullptr;
void start_program() { app::repair_run(starting->argc(), starting->argv()); }

// ---- The checks.

// Help and version end the parse: nothing else of it is acted on.
Arguments canonical(const Parsed& p) {
  if (p.help) return {"--help"};
  if (p.version) return {"--version"};
  Arguments a;
  if (p.mode == app::Mode::check) a.push_back("--check");
  if (p.mode == app::Mode::apply) a.push_back("--apply");
  // Each value after a "--" of its own, the one form that takes any value
  // (one beginning with "-", or "--" itself) as it stands.
  for (const std::string& directory : p.directories) {
    a.push_back("-C");
    a.push_back("--");
    a.push_back(directory);
  }
  if (!p.details_path.empty()) {
    a.push_back("--details");
    a.push_back("--");
    a.push_back(p.details_path);
  }
  if (p.user) {
    a.push_back("--");
    a.push_back(*p.user);
  }
  return a;
}

bool same_decision(const Parsed& a, const Parsed& b) {
  if (a.help || b.help || a.version || b.version) return a.help == b.help && a.version == b.version;
  return a == b;
}

std::string shown(const Arguments& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "[" + a + "] ";
  return text;
}

std::string printed(void (*print)(std::FILE*)) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  print(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

void check_start(const Arguments& arguments, const Parsed& p) {
  Argv v(arguments);
  starting = &v;
  const Ending ending = run_to_end(start_program);
  starting = nullptr;
  if (!ending.exited) broken("the program's start returned", shown(arguments));
  if (!p.error.empty()) {
    if (ending.status != app::status_usage) broken("a usage error ended with status " + std::to_string(ending.status), shown(arguments));
    const std::string message = "quorvane: " + p.error + "\nTry 'quorvane --help' for more information.\n";
    if (ending.err != message || !ending.out.empty()) broken("a usage error's message", ending.err);
    return;
  }
  const std::string text = p.help ? printed(app::print_usage) : printed(app::print_version);
  if (ending.status != app::status_ok || ending.out != text || !ending.err.empty()) {
    broken("--help or --version", shown(arguments));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t most_arguments = 32;
  Arguments arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) {
      arguments.back() += static_cast<char>(data[i]);
    } else if (arguments.size() < most_arguments) {
      arguments.emplace_back();
    } else {
      break;
    }
  }
  if (size == 0) arguments.clear();
  const Parsed p = parse(arguments);
  if (!p.error.empty() || p.help || p.version) {
    check_start(arguments, p);
    if (!p.error.empty()) return 0;
  }
  const Arguments again = canonical(p);
  const Parsed reparsed = parse(again);
  if (!reparsed.error.empty() || !same_decision(p, reparsed)) {
    broken("the canonical form parses otherwise:", shown(arguments) + "-> " + shown(again) + reparsed.error);
  }
  if (canonical(reparsed) != again) broken("the canonical form is not its own", shown(again));
  return 0;
}
