#include "app/repair_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch_writer.h"
#include "app/user_check.h"
#include "app/wait_notice.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/user_batches.h"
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
  // The record stays locked from its read through its write-back, so the
  // name and verdict are drawn only after it has been given back.
  bool corrupted = false;
  bbsdata::update_supplement(user, [&] { corrupted = check_supplement(highest_numbers); });
  print_user_name(report);
  print_verdict(report, corrupted);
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

// USERS.NEW, with ordinary file access: no retries, no sharing value, no
// region locks. The records go to a scratch file that becomes USERS.NEW only
// once it is whole; a copy of the users' data is no more open than
// USERS.SUP. nullptr when it cannot be made.
std::unique_ptr<platform::OutputFile> create_new_file() {
  const std::string path = data_set.home_directory + "\\MWORK\\USERS.NEW";
  const int permission_bits = platform::stream_permission_bits(data_set.supplement_stream);
  if (permission_bits < 0) return nullptr;
  return platform::OutputFile::begin(path, static_cast<unsigned>(permission_bits));
}

[[noreturn]] void all_users_mode(window::Window& report, const std::int32_t* highest_numbers) {
  std::unique_ptr<platform::OutputFile> out = create_new_file();
  if (out == nullptr) {
    report.printf("Unable to open: USERS.NEW!\n");
    report.printf("Press any key.....");
    wait_for_key();
    std::exit(1);
  }
  const SupplementCheck check(data_set.conference_count, data_set.file_area_count, highest_numbers);
  bbsdata::UserBatches batches;
  // Each batch's records go out in one large write, on a second thread while
  // the next batch is read and checked.
  platform::OutputFile& file = *out;
  BatchWriter writer([&file](const std::uint8_t* records, std::size_t bytes) { return file.write(records, bytes); },
                     /*threaded=*/data_set.user_count > batches.users_per_batch());
  std::string lines;
  while (batches.next()) {
    lines.clear();
    for (int i = 0; i < batches.count(); ++i) {
      const bool corrupted = check.check(batches.supplement(i));
      append_report_line(lines, batches.user(i).user_name_view(), corrupted);
    }
    // The batch before is written (or failed) before this one is reported.
    if (!writer.wait()) new_file_write_failed(report);
    report.print(lines.data(), lines.size());
    writer.submit(batches.supplements(), batches.supplements_bytes());
  }
  if (!writer.wait()) new_file_write_failed(report);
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

bool check_supplement(const std::int32_t* highest_numbers) {
  // One image of the record: the check works on the bytes as in the file.
  const std::size_t states = static_cast<std::size_t>(data_set.conference_count) * bbsdata::ConferenceState::size;
  const std::size_t flags = static_cast<std::size_t>(data_set.file_area_count) * bbsdata::AreaFlag::size;
  std::vector<std::uint8_t> record(states + flags);
  if (states > 0) std::memcpy(record.data(), data_set.conference_states, states);
  if (flags > 0) std::memcpy(record.data() + states, data_set.area_flags, flags);
  const SupplementCheck check(data_set.conference_count, data_set.file_area_count, highest_numbers);
  const bool corrupted = check.check(record.data());
  if (states > 0) std::memcpy(data_set.conference_states, record.data(), states);
  if (flags > 0) std::memcpy(data_set.area_flags, record.data() + states, flags);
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
