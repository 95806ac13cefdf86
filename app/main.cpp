/*
 * Passes the arguments unchanged to repair_run, which does the whole run.
 */
#include "app/repair_run.h"

int main(int argc, char** argv) { quorvane::app::repair_run(argc, argv); }
