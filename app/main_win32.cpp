// The Windows entry point: the wide command line, handed on as UTF-8.
#include "app/repair_run.h"
#include "platform/process_arguments.h"

int wmain(int argc, wchar_t** argv) {
  // Static: the run ends in exit(), and exit handlers may still read it.
  static quorvane::platform::Utf8Arguments arguments(argc, argv);
  quorvane::app::repair_run(arguments.argc(), arguments.argv());
}
