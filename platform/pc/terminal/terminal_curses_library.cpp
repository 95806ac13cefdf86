// The curses functions the terminal backend calls, each forwarding to the
// library loaded by load_curses(). The program is not linked with the
// library, so these are the only definitions of the names it sees; the
// compiler holds each against the library's own declaration. The library
// itself is loaded with its names kept to itself, and its calls among its
// own functions stay its own.

// The library's headers first: the variables' macros of this file's own
// header come after their declarations.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>

#include <dlfcn.h>

#include <cstdio>

#include "platform/pc/terminal/terminal_curses_library.h"

namespace quorvane::platform::terminal {

namespace {

// The library's soname as the distribution ships it; it loads the terminfo
// library it needs by itself.
const char* library_name = "libncursesw.so.6";
// Three states rather than two, so that a failed load is remembered as well: it is neither tried
// again nor reported a second time.
enum class Loaded { not_yet, yes, no };
Loaded loaded = Loaded::not_yet;

// One list drives both the slots and the lookups, so the two cannot drift apart. A name added here
// still needs its forwarding definition at the end of the file.
#define QUORVANE_CURSES_FUNCTIONS(X)                                                                                 \
  X(clearok) X(curs_set) X(def_prog_mode) X(del_curterm) X(delscreen) X(doupdate) X(endwin) X(flushinp) X(getmaxx)  \
  X(getmaxy) X(getmouse) X(has_colors) X(idlok) X(init_pair) X(intrflush) X(keypad) X(meta) X(mouseinterval)        \
  X(mousemask) X(mvwadd_wchnstr) X(newterm) X(nodelay) X(noecho) X(nonl) X(raw) X(reset_prog_mode) X(resize_term)   \
  X(set_curterm) X(set_escdelay) X(setcchar) X(setupterm) X(start_color) X(tigetstr) X(use_tioctl) X(werase)        \
  X(wget_wch) X(wmove) X(wnoutrefresh)

// One pointer for each listed function, null until load() fills it. For endwin the macro yields
// "decltype(&::endwin) endwin = nullptr;": the type comes from the header's declaration, and since
// decltype does not evaluate its operand, the slot needs no linked symbol.
struct Functions {
#define QUORVANE_SLOT(name) decltype(&::name) name = nullptr;
  QUORVANE_CURSES_FUNCTIONS(QUORVANE_SLOT)
#undef QUORVANE_SLOT
};

Functions functions;
// Holds the addresses of the library's variables, not their values. The macros follow them on each
// use, so a window that newterm() sets after the load is still seen.
CursesVariables variables;

// Looks one symbol up and stores its address as whatever pointer type the slot has, so functions
// and variables share this code. A missing name leaves the slot null and costs one line on
// standard error.
template <typename T>
bool find(void* library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(::dlsym(library, name));
  if (slot != nullptr) return true;
  std::fprintf(stderr, "quorvane: %s has no %s: the report goes on without the full screen\n", library_name, name);
  return false;
}

bool load() {
  // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load instead of
  // a later call with the screen already up. The handle is not closed, because the slots point
  // into the library.
  void* library = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Read once into a variable, since dlerror() clears its message when called and a second call
    // would give null.
    const char* why = ::dlerror();
    std::fprintf(stderr, "quorvane: cannot load %s (%s): the report goes on without the full screen\n", library_name,
                 why != nullptr ? why : "no reason given");
    return false;
  }
  bool found = true;
// After the first missing name the && skips the remaining lookups, so a failed load prints one
// line and not one for each name. For endwin this becomes "found = found && find(library,
// "endwin", functions.endwin);".
#define QUORVANE_FIND(name) found = found && find(library, #name, functions.name);
  QUORVANE_CURSES_FUNCTIONS(QUORVANE_FIND)
#undef QUORVANE_FIND
  found = found && find(library, "COLORS", variables.colours) && find(library, "COLOR_PAIRS", variables.colour_pairs) &&
          find(library, "curscr", variables.current_screen) && find(library, "stdscr", variables.standard_screen) &&
          find(library, "cur_term", variables.current_terminal);
  return found;
}

}  // namespace

// This must have returned true before a forwarder or a variable macro is used, as neither checks
// its pointer.
bool load_curses() {
  if (loaded == Loaded::not_yet) loaded = load() ? Loaded::yes : Loaded::no;
  return loaded == Loaded::yes;
}

// Going back to not_yet makes the next load_curses() run load() again. Only the pointer is kept,
// so the name must outlive that load and its messages.
void load_curses_for_testing(const char* name) {
  library_name = name;
  loaded = Loaded::not_yet;
}

const CursesVariables& curses_variables() { return variables; }

}  // namespace quorvane::platform::terminal

// The definitions, with the library's own signatures.
extern "C" {
using quorvane::platform::terminal::functions;
// Inside each definition the name after "functions." is the slot, not the function being defined,
// so the call reaches the library and does not recurse.
int clearok(WINDOW* window, bool on) { return functions.clearok(window, on); }
int curs_set(int visibility) { return functions.curs_set(visibility); }
int def_prog_mode() { return functions.def_prog_mode(); }
int del_curterm(TERMINAL* terminal) { return functions.del_curterm(terminal); }
void delscreen(SCREEN* screen) { functions.delscreen(screen); }
int doupdate() { return functions.doupdate(); }
int endwin() { return functions.endwin(); }
int flushinp() { return functions.flushinp(); }
int getmaxx(const WINDOW* window) { return functions.getmaxx(window); }
int getmaxy(const WINDOW* window) { return functions.getmaxy(window); }
int getmouse(MEVENT* event) { return functions.getmouse(event); }
bool has_colors() { return functions.has_colors(); }
int idlok(WINDOW* window, bool on) { return functions.idlok(window, on); }
// The parameter types are the header's own macros, so the definition agrees with the declaration
// whatever width they stand for; a different type would not compile.
int init_pair(NCURSES_PAIRS_T pair, NCURSES_COLOR_T foreground, NCURSES_COLOR_T background) {
  return functions.init_pair(pair, foreground, background);
}
int intrflush(WINDOW* window, bool on) { return functions.intrflush(window, on); }
int keypad(WINDOW* window, bool on) { return functions.keypad(window, on); }
int meta(WINDOW* window, bool on) { return functions.meta(window, on); }
int mouseinterval(int interval) { return functions.mouseinterval(interval); }
mmask_t mousemask(mmask_t wanted, mmask_t* old) { return functions.mousemask(wanted, old); }
// The header normally supplies this one as a macro too; NCURSES_NOMACROS leaves just the function
// declaration, which is what allows a definition here.
int mvwadd_wchnstr(WINDOW* window, int y, int x, const cchar_t* cells, int count) {
  return functions.mvwadd_wchnstr(window, y, x, cells, count);
}
SCREEN* newterm(const char* type, FILE* output, FILE* input) { return functions.newterm(type, output, input); }
int nodelay(WINDOW* window, bool on) { return functions.nodelay(window, on); }
int noecho() { return functions.noecho(); }
int nonl() { return functions.nonl(); }
int raw() { return functions.raw(); }
int reset_prog_mode() { return functions.reset_prog_mode(); }
int resize_term(int rows, int cols) { return functions.resize_term(rows, cols); }
TERMINAL* set_curterm(TERMINAL* terminal) { return functions.set_curterm(terminal); }
int set_escdelay(int delay) { return functions.set_escdelay(delay); }
int setcchar(cchar_t* cell, const wchar_t* text, const attr_t attributes, NCURSES_PAIRS_T pair, const void* options) {
  return functions.setcchar(cell, text, attributes, pair, options);
}
int setupterm(const char* type, int fd, int* status) { return functions.setupterm(type, fd, status); }
int start_color() { return functions.start_color(); }
char* tigetstr(const char* name) { return functions.tigetstr(name); }
void use_tioctl(bool on) { functions.use_tioctl(on); }
int werase(WINDOW* window) { return functions.werase(window); }
int wget_wch(WINDOW* window, wint_t* key) { return functions.wget_wch(window, key); }
int wmove(WINDOW* window, int y, int x) { return functions.wmove(window, y, x); }
int wnoutrefresh(WINDOW* window) { return functions.wnoutrefresh(window); }
}
