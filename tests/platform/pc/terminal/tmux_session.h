#pragma once
// A private tmux server with one session running a shell, for driving screen
// programs as a person would: type a command line, send keys, read the pane
// (text and colours) and its cursor. The server is killed when the session
// object goes.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::terminal_test {

// One character cell of the pane as capture-pane -e shows it. Colours are
// terminal colour numbers (0-255), -1 for the terminal's default.
struct PaneCell {
  std::string glyph;  // UTF-8
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  // Drawn from the terminal's line-drawing set (glyph is its code: "l" for
  // the top-left corner).
  bool line_drawing = false;
};
using PaneCells = std::vector<std::vector<PaneCell>>;

// Parses capture-pane -e output: lines of UTF-8 text with SGR sequences,
// and shift-out/shift-in around line-drawing cells.
PaneCells parse_capture(const std::string& captured);

class TmuxSession {
 public:
  // True when a tmux binary runs here.
  static bool available();

  // A pane of the given size running sh with the prompt "qv$ ", the given
  // TERM and the environment settings given (NAME=value words for env(1)):
  // by default a UTF-8 locale, whatever the test runner's is.
  TmuxSession(int columns, int rows, const std::string& term, const std::string& environment = "LC_ALL=C.UTF-8");
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types the text into the pane and presses Enter.
  void type_line(const std::string& text);
  // Presses keys by tmux's names (F1, Escape, a, ...).
  void press(const std::string& key);
  // tmux's format for the pane ("#{cursor_flag}", "#{alternate_on}", ...).
  std::string display(const std::string& format);
  void resize(int columns, int rows);

  std::vector<std::string> lines();  // the pane's text, one string a row, trailing blanks dropped
  PaneCells cells();                  // the pane with colours

  // Polls until condition holds (true) or the time is up (false).
  static bool wait_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until some row of the pane contains text.
  bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until some row of the pane is exactly text: a program's output,
  // never the typed command line that names it.
  bool wait_for_line(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The pane's text as one line: each row without its blanks at both ends,
  // the rows that hold text joined by single spaces (a text wrapped over
  // several rows reads as one).
  std::string joined_text();
  // The whole pane as one text, for failure messages.
  std::string picture();

  // The server's socket file, which the destructor removes with the server.
  const std::string& socket_path() const { return socket_path_; }

 private:
  std::string tmux(const std::string& arguments);
  std::string socket_;
  std::string socket_path_;
};

// The UTF-8 characters of a row, one string each (so that columns can be
// counted as the pane counts them).
std::vector<std::string> characters(const std::string& row);
// The text of a row from a 1-based column, count characters long.
std::string text_at(const std::string& row, int column, int count);
// Quotes a word for sh.
std::string shell_quote(const std::string& word);

}  // namespace quorvane::terminal_test
