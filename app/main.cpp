// Quorvane's entry point. The repair run is not wired up yet: for now the
// program only says so.
#include <cstdio>

int main() {
  std::puts("Quorvane 1.0: the repair run is not built yet.");
  return 0;
}
