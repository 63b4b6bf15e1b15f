#pragma once
// For a server child a test starts: it ends when the test does, however the
// test ends. A test that aborts would otherwise leave the server running,
// holding the test's output open, and CTest would wait for it until its
// time-out.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace corvane::testing {

// In the child, between fork and exec (async-signal-safe calls only);
// testPid is getpid() taken before the fork. The kernel sends the signal
// when the thread that forked ends, so a server is started on a thread that
// lives as long as it does (a test's main thread). The request survives
// exec; a test that ended before it was made is caught by the parent check.
inline void EndWithTest(pid_t testPid) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != testPid) _exit(127);
}

}  // namespace corvane::testing
