#include "app/repair_run.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "app/wait_notice.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/file_services.h"
#include "platform/output_file.h"
#include "platform/pc.h"
#include "platform/process_setup.h"
#include "platform/run_endings.h"
#include "platform/stream.h"
#include "screen/cells.h"
#include "screen/text.h"
#include "sharedio/wait_observer.h"
#include "window/window.h"

namespace quorvane::app {

namespace {

using bbsdata::data_set;

// The report window and the title bar.
constexpr std::int16_t report_top = 4;
constexpr std::int16_t report_left = 6;
constexpr std::int16_t report_bottom = 23;
constexpr std::int16_t report_right = 75;
constexpr int report_attr = 0x1F;
constexpr int report_style = 0x81;
constexpr int backdrop_char = 0xB0;
constexpr int backdrop_attr = 0x1F;

constexpr const char* title = "Quorvane 1.0";
constexpr const char* notice = "User supplement check and repair";

// Both switches and every area flag hold 0 or 1.
bool outside_switch_range(std::int16_t value) { return value < 0 || value > 1; }

[[noreturn]] void out_of_memory() {
  std::printf("\nNot enough memory!\n\n");
  std::exit(1);
}

// Every key wait of the run is its last. Keys typed while it worked or waited
// for a held record must not dismiss the finished screen unseen.
void wait_for_key() {
  platform::pc().present();
  platform::pc().discard_typeahead();
  static_cast<void>(screen::get_key());
}

// Closes every stream the run still has open; the conference file is closed
// already.
void close_streams() { bbsdata::close_all_streams(); }

void print_verdict(window::Window& report, bool corrupted) {
  if (corrupted) {
    report.printf("CORRUPTED!!!!\n");
  } else {
    report.printf("Appears OK\n");
  }
}

// "%-40s" of the name, straight from the record: the precision stops at the
// name's end (which need not be a zero byte) and pads as "%-40s" does.
void print_user_name(window::Window& report) {
  const std::string_view name = data_set.user_record.user_name_view();
  report.printf("%-40.*s", static_cast<int>(name.size()), name.data());
}

[[noreturn]] void single_user_mode(window::Window& report, const char* argument,
                                   const std::int32_t* highest_numbers) {
  const std::int32_t number = parse_user_number(argument);
  if (number < 1 || number > data_set.user_count) {
    report.printf("Invalid User Number Specified on Command Line!\n");
    wait_for_key();
    std::exit(2);
  }
  const auto user = static_cast<std::int16_t>(number);
  bbsdata::read_user(user);
  bbsdata::read_supplement(user);
  print_user_name(report);
  print_verdict(report, check_supplement(highest_numbers));
  bbsdata::write_supplement(user);
  // The close is where a network file system reports a write it could not
  // make after all: the repaired record may not be in USERS.SUP.
  const int closed = platform::stream_close(data_set.supplement_stream);
  data_set.supplement_stream = nullptr;
  if (closed != 0) {
    std::printf("\nDisk write error: USERS.SUP\n\n");
    std::exit(1);
  }
  close_streams();
  report.printf("Done...Press Any Key to Continue...\n");
  wait_for_key();
  std::exit(0);
}

// A failed write or close of USERS.NEW must not end in "Done...": a short file
// would be taken for a complete one.
[[noreturn]] void new_file_write_failed(window::Window& report) {
  report.printf("Disk write error: USERS.NEW!\n");
  report.printf("Press any key.....");
  wait_for_key();
  std::exit(1);
}

[[noreturn]] void all_users_mode(window::Window& report, const std::int32_t* highest_numbers) {
  const std::string path = data_set.home_directory + "\\MWORK\\USERS.NEW";
  // Ordinary file access: no retries, no sharing value, no region locks. The
  // records go to a scratch file that becomes USERS.NEW only once it is
  // whole; a copy of the users' data is no more open than USERS.SUP.
  const int permission_bits = platform::stream_permission_bits(data_set.supplement_stream);
  std::unique_ptr<platform::OutputFile> out =
      permission_bits < 0 ? nullptr : platform::OutputFile::begin(path, static_cast<unsigned>(permission_bits));
  if (out == nullptr) {
    report.printf("Unable to open: USERS.NEW!\n");
    report.printf("Press any key.....");
    wait_for_key();
    std::exit(1);
  }
  const auto conferences = static_cast<std::size_t>(data_set.conference_count);
  const auto areas = static_cast<std::size_t>(data_set.file_area_count);
  for (int n = 1; n <= data_set.user_count; ++n) {
    const auto user = static_cast<std::int16_t>(n);
    bbsdata::read_user(user);
    bbsdata::read_supplement(user);
    print_user_name(report);
    print_verdict(report, check_supplement(highest_numbers));
    if (!out->write(data_set.conference_states, sizeof(bbsdata::ConferenceState) * conferences) ||
        !out->write(data_set.area_flags, sizeof(bbsdata::AreaFlag) * areas)) {
      new_file_write_failed(report);
    }
  }
  close_streams();
  if (!out->commit()) new_file_write_failed(report);
  report.printf("Done...Press Any Key to Continue...\n");
  wait_for_key();
  std::exit(0);
}

// Before any board file is opened: no standard stream left closed for a
// board file to take its place, and under root the board owner's identity.
void prepare_process() {
  std::string failure;
  if (!platform::open_closed_standard_descriptors(failure) || !platform::act_as_home_directory_owner(failure)) {
    std::fprintf(stderr, "quorvane: %s\n", failure.c_str());
    std::exit(1);
  }
}

}  // namespace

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

// The counts and array pointers are read once: the accessors' byte stores may
// alias anything, so inside the loops they would be reloaded after every
// store.
bool check_supplement(const std::int32_t* highest_numbers) {
  bool corrupted = false;
  bbsdata::ConferenceState* const states = data_set.conference_states;
  const int conferences = data_set.conference_count;
  for (int c = 0; c < conferences; ++c) {
    bbsdata::ConferenceState& state = states[c];
    if (outside_switch_range(state.switch_a())) {
      corrupted = true;
      state.set_switch_a(0);
    }
    const std::int32_t last_read = state.last_read();
    if (last_read < 0 || last_read > highest_numbers[c]) {
      corrupted = true;
      state.set_last_read(0);
    }
    const std::int16_t waiting_count = state.waiting_count();
    if (waiting_count < 0 || waiting_count > 50) corrupted = true;
    if (outside_switch_range(state.switch_b())) corrupted = true;
    state.set_waiting_count(0);
    state.set_switch_b(0);
  }
  bbsdata::AreaFlag* const flags = data_set.area_flags;
  const int areas = data_set.file_area_count;
  for (int a = 0; a < areas; ++a) {
    if (outside_switch_range(flags[a].value())) corrupted = true;
    flags[a].set_value(0);
  }
  return corrupted;
}

void repair_run(int argc, char** argv) {
  // First: fatal signals and the check of standard output at exit, which
  // runs after every exit handler registered below.
  platform::install_run_endings();
  prepare_process();
  // Streams still open at exit are flushed and closed, as the run-time does
  // for its own. USERS.NEW is not among them: a run that ends before its
  // commit leaves no USERS.NEW of its own.
  std::atexit(platform::stream_close_all);
  // Waits for held files and records are shown to whoever runs it.
  static WaitNotice wait_notice(stdout, stderr);
  sharedio::set_wait_observer(&wait_notice);

  window::Window report;
  data_set.home_directory = platform::file_services().current_directory();
  if (data_set.home_directory.empty()) {
    std::printf("\nUnable to read the current directory\n\n");
    std::exit(1);
  }
  platform::file_services().set_home_directory(data_set.home_directory);

  bbsdata::load_data_set();

  window::screen_guard_open();
  screen::mouse_hide();
  screen::bar_attr = 0x70;
  screen::hotkey_attr = 0x74;
  screen::accent_attr = 0x20;
  screen::fill_cells(1, 1, 25, 80, backdrop_char, backdrop_attr);
  screen::fill_cells(1, 1, 2, 80, ' ', screen::bar_attr);
  screen::put_centred(1, 40, title);
  screen::put_centred(2, 40, notice);
  report.open(report_top, report_left, report_bottom, report_right, report_attr, report_style);
  // Without a terminal nothing is shown, so the report goes to standard
  // output as it is printed, in order with the data layer's messages.
  if (!platform::pc().is_terminal()) report.set_transcript(stdout);

  report.printf("Number of Users Detected     : %d\n", data_set.user_count);
  report.printf("Number of Message Conferences: %d\n", data_set.conference_count);
  report.printf("Number of File Areas         : %d\n", data_set.file_area_count);

  std::int32_t* highest_numbers = nullptr;
  if (data_set.conference_count > 0) {
    highest_numbers =
        new (std::nothrow) std::int32_t[static_cast<std::size_t>(data_set.conference_count)];
    if (highest_numbers == nullptr) out_of_memory();
  }

  report.printf("Determining Message Conference Highest Message Numbers.\n");
  bbsdata::open_conferences();
  for (int c = 1; c <= data_set.conference_count; ++c) {
    bbsdata::read_conference(static_cast<std::int16_t>(c));
    highest_numbers[c - 1] = data_set.conference_record.highest_message();
  }
  platform::stream_close(data_set.conference_stream);
  data_set.conference_stream = nullptr;

  if (argc > 1) single_user_mode(report, argv[1], highest_numbers);
  all_users_mode(report, highest_numbers);
}

}  // namespace quorvane::app
