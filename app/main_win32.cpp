// The Windows entry point: the wide command line, handed on as UTF-8, and
// standard output buffered on a character device as on a file.
#include "app/repair_run.h"
#include "platform/process/process_start.h"

int wmain(int argc, wchar_t** argv) {
  // Static: the run ends in exit(), and exit handlers may still read it.
  static quorvane::platform::Utf8Arguments arguments(argc, argv);
  quorvane::platform::buffer_character_device(stdout);
  quorvane::app::repair_run(arguments.argc(), arguments.argv());
}
