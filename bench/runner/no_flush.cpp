// Preloaded into quorvane by the benchmark runner for its "without the
// flush" rows only: the flush to disk before USERS.NEW's rename returns at
// once, so that the run's own work can be set against cp apart from the
// disk's write-back. Never built into or installed with the program.

extern "C" int fdatasync(int) { return 0; }
extern "C" int fsync(int) { return 0; }
