#include "app/repair_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/apply_mode.h"
#include "app/details_csv.h"
#include "app/highest_numbers.h"
#include "app/output_names.h"
#include "app/run.h"
#include "app/run_summary.h"
#include "app/wait_notice.h"
#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/files/file_services.h"
#include "platform/pc/pc.h"
#include "platform/process/process_setup.h"
#include "platform/process/run_endings.h"
#include "platform/files/stream.h"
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


// -C DIR, each from the one before, as make and git take them.
void enter_directories(const CommandLine& line) {
  for (const std::string& directory : line.directories) {
    if (platform::file_services().change_directory(directory) != 0) {
      std::fprintf(stderr, "quorvane: cannot change to directory '%s': %s\n", directory.c_str(),
                   std::strerror(errno));
      std::exit(status_failure);
    }
  }
}

void end_with_start_up_failure(const std::string& failure) {
  std::fprintf(stderr, "quorvane: %s\n", failure.c_str());
  std::exit(status_failure);
}

// The details file as the user finds it from where they started the run: a
// relative name given with -C is the board's, so the board's directory goes
// in front of it.
// The home directory is asked for only when it is needed.
std::string details_as_named(const CommandLine& line, const std::function<std::string()>& home_directory) {
  const std::string& path = line.details_path;
  const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
  if (line.directories.empty() || absolute || path.empty()) return path;
  return home_directory() + "/" + path;
}

// Before any board file is opened: no standard stream left closed for a
// board file to take its place, and under root whom the run is to act as
// (the owner of the home directory and MWORK, so after -C).
platform::BoardOwner prepare_process() {
  std::string failure;
  platform::BoardOwner owner;
  if (!platform::open_closed_standard_descriptors(failure) || !platform::find_board_owner(owner, failure)) {
    end_with_start_up_failure(failure);
  }
  return owner;
}

void act_as_board_owner(const platform::BoardOwner& owner) {
  std::string failure;
  if (!platform::act_as_board_owner(owner, failure)) end_with_start_up_failure(failure);
}

// A details name that is one of the board's files, or would replace one, is
// refused before anything is opened for writing: renamed into place, the
// report would take the records' place.
void refuse_board_file_as_details(const CommandLine& line) {
  if (line.details_path.empty()) return;
  const std::string board_file = board_file_named_by(line.details_path);
  if (board_file.empty()) return;
  std::fprintf(stderr, "quorvane: --details %s is the board's file %s: name another file for the details\n",
               line.details_path.c_str(), board_file.c_str());
  std::exit(status_usage);
}

// The details file is the invoking user's, as a shell redirection's would
// be, even when the run is about to act as the board's owner: begun here,
// before the switch.
std::unique_ptr<DetailsCsv> begin_details(const CommandLine& line, const platform::BoardOwner& owner) {
  if (line.details_path.empty()) return nullptr;
  std::string failure;
  if (!platform::keep_next_output_for_invoker(owner, failure)) end_with_start_up_failure(failure);
  std::unique_ptr<DetailsCsv> details = DetailsCsv::begin(line.details_path);
  if (details == nullptr) {
    const int error = errno;
    const std::string shown_as = details_as_named(line, [] { return platform::file_services().current_directory(); });
    std::fprintf(stderr, "quorvane: cannot write the details file %s: %s\n", shown_as.c_str(),
                 std::strerror(error));
    std::exit(status_failure);
  }
  return details;
}

// Loading ends the program itself on a failure. When it ends it because
// there is no SYSDAT1.DAT, the run was most likely started outside the
// board: one line on standard error says where to start it, after the
// loader's own message.
bool loading = false;

void hint_when_outside_a_board() {
  if (!loading) return;
  const std::string path = data_set.home_directory + "\\SYSDAT1.DAT";
  const int handle = platform::file_services().open(path, platform::OpenMode::read_existing, platform::share_deny_none);
  if (handle >= 0) {
    platform::file_services().close(handle);
    return;
  }
  if (errno != ENOENT) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "quorvane: no SYSDAT1.DAT in %s: run quorvane in the board's home directory, or name it with -C DIR\n",
               data_set.home_directory.c_str());
}

void load_board(bbsdata::Access access) {
  loading = true;
  std::atexit(hint_when_outside_a_board);
  bbsdata::load_data_set(access);
  loading = false;
}

void take_screen(window::Window& report) {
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
  if (platform::pc().is_terminal()) {
    run_summary().on_terminal = true;
  } else {
    report.set_transcript(stdout);
  }
}

}  // namespace

void repair_run(int argc, char** argv) {
  // First: fatal signals and the check of standard output at exit, which
  // runs after every exit handler registered below.
  platform::install_run_endings();
  const CommandLine line = parse_command_line(argc, argv);
  if (!line.error.empty()) {
    print_usage_error(line.error);
    std::exit(status_usage);
  }
  // --help and --version print and end before anything else is done (a
  // standard output that cannot take the text makes the status 1, said on
  // standard error by the run endings).
  if (line.help) {
    print_usage(stdout);
    std::exit(status_ok);
  }
  if (line.version) {
    print_version(stdout);
    std::exit(status_ok);
  }
  enter_directories(line);
  // Start-up host services: they see the board's home directory and come
  // before any board file is opened. The names the user gave are checked
  // and the details file begun while the run still has the invoker's
  // rights; only then does it take the owner's.
  const platform::BoardOwner owner = prepare_process();
  refuse_board_file_as_details(line);
  std::unique_ptr<DetailsCsv> details = begin_details(line, owner);
  act_as_board_owner(owner);

  // Streams still open at exit are flushed and closed, as the run-time does
  // for its own. The output files are not among them: a run that ends before
  // their commit leaves none of its own.
  std::atexit(platform::stream_close_all);
  // Waits for held files and records are shown to whoever runs it.
  static WaitNotice wait_notice(stdout, stderr);
  sharedio::set_wait_observer(&wait_notice);

  window::Window report;
  data_set.home_directory = platform::file_services().current_directory();
  if (data_set.home_directory.empty()) {
    platform::print_failure("\nUnable to read the current directory\n\n");
    std::exit(status_failure);
  }
  platform::file_services().set_home_directory(data_set.home_directory);
  // An apply that did not finish is rolled back before anything else reads
  // USERS.SUP; a check, which writes nothing, reports it and goes no further.
  bool rolled_back = false;
  if (line.mode == Mode::check) {
    end_check_if_apply_unfinished();
  } else if (line.mode == Mode::apply) {
    apply_mode();
  } else {
    rolled_back = roll_back_interrupted_apply();
  }

  load_board(line.mode == Mode::check ? bbsdata::Access::read_only : bbsdata::Access::read_write);

  RunSummary& summary = run_summary();
  summary.home_directory = data_set.home_directory;
  summary.details_path = details_as_named(line, [] { return data_set.home_directory; });
  summary.supplement_name = board_name("MWORK\\USERS.SUP");
  summary.users_new_name = board_name("MWORK\\USERS.NEW");
  print_summary_at_exit();
  take_screen(report);

  if (rolled_back) report.printf("An unfinished --apply was rolled back: USERS.SUP has its original records.\n");
  report.printf("Number of Users Detected     : %d\n", data_set.user_count);
  report.printf("Number of Message Conferences: %d\n", data_set.conference_count);
  report.printf("Number of File Areas         : %d\n", data_set.file_area_count);
  std::int32_t* const highest_numbers = allocate_highest_numbers();
  report.printf("Determining Message Conference Highest Message Numbers.\n");
  // The title, the window and the counts are on the display before the
  // first read that may block.
  platform::pc().present();
  read_highest_numbers(highest_numbers);
  const SupplementCheck check(data_set.conference_count, data_set.file_area_count, highest_numbers);
  const Run run{report, check, details.get(), line.mode != Mode::check};

  if (line.mode == Mode::check) check_mode(run, line.user_argument);
  if (line.user_argument != nullptr) single_user_mode(run, user_number_or_end(run, line.user_argument));
  all_users_mode(run);
}

}  // namespace quorvane::app
