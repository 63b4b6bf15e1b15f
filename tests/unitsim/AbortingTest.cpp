// A test program that dies while its simulator runs: it starts one, tells
// its pid ("SIM <pid>" on standard output) and aborts, the way a window test
// ends on a failed check. What is left behind is for ServerChildTest to see.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/SimProcess.h"

int main() {
  corvane::testing::SimProcess sim;
  if (!sim.Started()) return 1;
  std::printf("SIM %d\n", sim.Pid());
  std::fflush(stdout);
  // The abort is the point, a core file of it is not.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::abort();
}
