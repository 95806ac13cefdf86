/*
 * Runs a program inside a detached tmux session and reads back what its screen shows. Each session
 * request becomes a shell command line sent through one helper, which returns the printed text.
 * Keys go in by such commands, and the pane comes back either as plain lines or as a capture with
 * escape sequences, which a small parser turns into cells with colours and attributes. Since the
 * program draws in its own time, callers poll the pane until a condition holds or a timeout
 * passes.
 */
#include "tests/platform/pc/terminal/tmux_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace quorvane::terminal_test {

namespace {

// Runs a shell command line and gives what it printed on standard output.
std::string output_of(const std::string& command) {
  // A pipe that cannot be opened gives the same empty string as a command that prints nothing, and
  // the exit status is dropped.
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Length of a character from its first byte: 0xC3 gives 2, 0xE2 gives 3. A stray continuation byte
// counts as 1, so loops stepping by this length still move on.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Colours are palette indexes, with -1 for the terminal's default.
struct Style {
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
};

// Changes only the attributes named, so the caller's style builds up over successive sequences.
// For "1;38;5;196", 1 sets bold, then 38 followed by 5 takes 196 as the foreground and skips both
// operands, which would otherwise be read as codes of their own.
void apply_sgr(Style& style, const std::string& parameters) {
  std::vector<int> values;
  std::stringstream in(parameters);
  std::string item;
  while (std::getline(in, item, ';')) values.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
  // An empty parameter list means a reset, the same as a single 0.
  if (values.empty()) values.push_back(0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int v = values[i];
    if (v == 0) {
      style = Style{};
    } else if (v == 1) {
      style.bold = true;
    } else if (v == 22) {
      style.bold = false;
    } else if (v == 4) {
      style.underline = true;
    } else if (v == 24) {
      style.underline = false;
    } else if (v == 7) {
      style.reverse = true;
    } else if (v == 27) {
      style.reverse = false;
    } else if (v >= 30 && v <= 37) {
      style.foreground = v - 30;
    } else if (v == 39) {
      style.foreground = -1;
    } else if (v >= 40 && v <= 47) {
      style.background = v - 40;
    } else if (v == 49) {
      style.background = -1;
    } else if (v >= 90 && v <= 97) {
      // The bright colours follow the eight plain ones: 94 becomes 12.
      style.foreground = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      style.background = v - 100 + 8;
    } else if ((v == 38 || v == 48) && i + 2 < values.size() && values[i + 1] == 5) {
      (v == 38 ? style.foreground : style.background) = values[i + 2];
      i += 2;
    } else if ((v == 38 || v == 48) && i + 4 < values.size() && values[i + 1] == 2) {
      i += 4;  // direct colour: not used by the programs under test
    }
  }
}

}  // namespace

// The style and the line-drawing state carry over from row to row, because a newline does not
// reset them.
PaneCells parse_capture(const std::string& captured) {
  PaneCells rows(1);
  Style style;
  bool line_drawing = false;
  for (std::size_t i = 0; i < captured.size();) {
    const auto c = static_cast<unsigned char>(captured[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x0E || c == 0x0F) {
      line_drawing = c == 0x0E;
      ++i;
    } else if (c == 0x1B && i + 1 < captured.size() && captured[i + 1] == '[') {
      // The sequence ends at its first byte from 0x40 to 0x7E. Only those ending in 'm' change the
      // style; others are skipped. One cut off by the end of the text ends the loop.
      std::size_t end = i + 2;
      while (end < captured.size() && (captured[end] < 0x40 || captured[end] > 0x7E)) ++end;
      if (end < captured.size() && captured[end] == 'm') apply_sgr(style, captured.substr(i + 2, end - i - 2));
      i = end + 1;
    } else if (c == 0x1B) {
      i += 2;  // a two-byte escape (character set selection)
    } else {
      const std::size_t n = utf8_length(c);
      rows.back().push_back(PaneCell{captured.substr(i, n), style.foreground, style.background, style.bold,
                                     style.underline, style.reverse, line_drawing});
      i += n;
    }
  }
  // The newline after the last row opens an empty one, which is dropped here; an empty capture
  // thus gives no rows.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

std::vector<std::string> characters(const std::string& row) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < row.size();) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(row[i]));
    out.push_back(row.substr(i, n));
    i += n;
  }
  return out;
}

// Columns count from 1, one character each: column 2, count 3 of "abc" gives "bc ".
std::string text_at(const std::string& row, int column, int count) {
  const std::vector<std::string> chars = characters(row);
  std::string out;
  for (int c = column; c < column + count; ++c) {
    const auto at = static_cast<std::size_t>(c - 1);
    out += at < chars.size() ? chars[at] : " ";  // capture-pane drops trailing blanks
  }
  return out;
}

// Inside single quotes only the quote itself is special, so it closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

bool TmuxSession::available() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// Process id and counter keep the sockets of parallel runs and successive sessions apart. The
// environment goes in unquoted so that it can hold several assignments.
TmuxSession::TmuxSession(int columns, int rows, const std::string& term, const std::string& environment) {
  static int sessions = 0;
  socket_ = "quorvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
  const std::string shell = "env " + environment + " TERM=" + shell_quote(term) + " PS1='qv$ ' sh";
  tmux("new-session -d -s qv -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
       shell_quote(shell));
  // Asked while the server runs, because the destructor needs the path after killing it.
  socket_path_ = display("#{socket_path}");
  if (socket_path_.rfind('/', 0) != 0) socket_path_.clear();  // an error, not a path
  wait_for_text("qv$");
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
  // A killed server leaves its socket file behind.
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
}

// The session's own socket and an empty configuration keep the user's tmux out of it. Error
// messages are part of the returned text.
std::string TmuxSession::tmux(const std::string& arguments) {
  // Any TERM will do for the tmux client itself; the session's is set above.
  return output_of("TERM=${TERM:-xterm-256color} tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>&1");
}

// With -l the text is typed letter by letter, even if it spells a key name; Enter needs its own
// call to be sent as a key.
void TmuxSession::type_line(const std::string& text) {
  tmux("send-keys -t qv -l " + shell_quote(text));
  tmux("send-keys -t qv Enter");
}

void TmuxSession::press(const std::string& key) { tmux("send-keys -t qv " + shell_quote(key)); }

std::string TmuxSession::display(const std::string& format) {
  std::string out = tmux("display-message -p -t qv " + shell_quote(format));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void TmuxSession::resize(int columns, int rows) {
  tmux("resize-window -t qv -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

// Trailing blanks are cut, so lines compare without padding.
std::vector<std::string> TmuxSession::lines() {
  std::vector<std::string> out;
  std::stringstream in(tmux("capture-pane -p -t qv"));
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

PaneCells TmuxSession::cells() { return parse_capture(tmux("capture-pane -p -e -t qv")); }

// The condition is tested before the deadline, so it runs at least once even with a zero timeout.
bool TmuxSession::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The text must lie within one screen line; wrapped text is not found.
bool TmuxSession::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        for (const std::string& line : lines()) {
          if (line.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

// The whole line must match, leading blanks included.
bool TmuxSession::wait_for_line(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        const std::vector<std::string> rows = lines();
        return std::find(rows.begin(), rows.end(), text) != rows.end();
      },
      timeout);
}

// Undoes wrapping and indentation: rows "  one", "" and " two" give "one two".
std::string TmuxSession::joined_text() {
  std::string out;
  for (std::string line : lines()) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (!out.empty()) out += " ";
    out += line.substr(first);
  }
  return out;
}

std::string TmuxSession::picture() {
  std::string out;
  for (const std::string& line : lines()) out += "|" + line + "\n";
  return out;
}

}  // namespace quorvane::terminal_test
