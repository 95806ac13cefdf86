#pragma once
// Runs a piece of code in a child process whose standard input, output and
// error are a fresh pseudo-terminal, and records everything the child sends
// to the terminal. The child also gets a report pipe for results and
// "ready" markers; the test types into the terminal through the master side.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace quorvane::terminal_test {

struct PtyOptions {
  const char* term = "xterm-256color";  // nullptr: TERM unset
  unsigned short rows = 25;
  unsigned short columns = 80;
  // LC_ALL in the child: a UTF-8 terminal unless a test asks otherwise,
  // whatever the test runner's locale.
  const char* locale = "C.UTF-8";
};

// The child's ends of its two pipes to the test.
struct ChildIo {
  int report = -1;  // write end: results and markers for the test
  int go = -1;      // read end: one byte from the test for each go()
};

class PtyChild {
 public:
  // body runs in the child; when it returns, the child ends through
  // std::exit with its result.
  PtyChild(const PtyOptions& options, const std::function<int(const ChildIo& io)>& body);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // Reads terminal output and reports until the report holds text at or
  // after offset from, or the time is up (false).
  bool wait_for_report(const std::string& text, int timeout_ms = 5000, std::size_t from = 0);
  // Reads terminal output until it holds text, or the time is up (false).
  bool wait_for_output(const std::string& text, int timeout_ms = 5000);
  // Reads terminal output until none arrives for quiet_ms.
  void drain(int quiet_ms = 30);
  // Types into the terminal.
  void type(const std::string& bytes);
  // Closes the master side, as a terminal that goes away: the child's
  // terminal hangs up. Nothing more is read from it.
  void hang_up();
  // Lets the child's wait_for_go return.
  void go();
  // Reads until the child has ended (killing it after timeout_ms); gives
  // its wait status.
  int finish(int timeout_ms = 5000);

  const std::string& output() const { return output_; }
  const std::string& report() const { return report_; }
  // Stays open after the child ended: the terminal's modes can be read.
  int master() const { return master_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads what is there for up to timeout_ms; false when nothing more can come.
  bool pump(int timeout_ms);

  pid_t pid_ = -1;
  int master_ = -1;
  bool master_eof_ = false;
  int report_fd_ = -1;
  int go_fd_ = -1;
  std::string output_;
  std::string report_;
  int status_ = -1;
};

// In the child: writes the text to the report pipe; waits for the test's go().
void report(const ChildIo& io, const std::string& text);
void wait_for_go(const ChildIo& io);

}  // namespace quorvane::terminal_test
