// A server a test starts ends with the test, however the test ends: a test
// that aborts must not leave its simulator running and holding the test's
// output open, or CTest waits for that output until the test's time-out.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

// Far beyond what a kill takes; it only tells "gone" from "still there".
constexpr int kLimitMs = 10000;

// Everything readable from fd until its end, or until the limit; false at the
// limit (a writer still holds it open).
bool ReadToEnd(int fd, std::string* text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    text->append(buffer, static_cast<size_t>(got));
  }
}

// The child's wait status once it has ended, or -1 at the limit.
int WaitEnded(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  pollfd p{pidfd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, kLimitMs);
  } while (n < 0 && errno == EINTR);
  close(pidfd);
  int status = 0;
  if (n != 1 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// Orphans of the test program's children become this process's children, so
// the simulator the aborted program leaves can be waited for like one's own.
class AdoptOrphans {
 public:
  AdoptOrphans() { adopting_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
  ~AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  bool Adopting() const { return adopting_; }

 private:
  bool adopting_ = false;
};

TEST(ServerChildTest, SimulatorEndsWithATestThatAborts) {
  AdoptOrphans adopt;
  ASSERT_TRUE(adopt.Adopting());
  // The simulator's folder goes with the test's own: the aborted program
  // cannot remove it.
  corvane::testing::TempDir temp("corvane-aborting");
  ASSERT_TRUE(temp.Made());
  corvane::testing::ScopedEnv tmpdir("TMPDIR", temp.Path());

  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execl(CORVANE_ABORTING_TEST_PATH, CORVANE_ABORTING_TEST_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  // Its standard output is the program's alone: it ends with the program.
  std::string said;
  const bool programEnded = ReadToEnd(out[0], &said);
  close(out[0]);
  if (!programEnded) kill(program, SIGKILL);
  const int programStatus = WaitEnded(program);
  ASSERT_TRUE(programEnded);
  ASSERT_TRUE(WIFSIGNALED(programStatus)) << programStatus;
  EXPECT_EQ(WTERMSIG(programStatus), SIGABRT);
  pid_t sim = -1;
  ASSERT_EQ(std::sscanf(said.c_str(), "SIM %d", &sim), 1) << said;
  ASSERT_GT(sim, 0);

  // Its standard error the simulator shares: the end of it is what CTest
  // waits for, and it comes only when the simulator has gone too.
  std::string errors;
  const bool outputClosed = ReadToEnd(err[0], &errors);
  close(err[0]);
  const int simStatus = WaitEnded(sim);
  if (simStatus == -1) {
    kill(sim, SIGKILL);
    waitpid(sim, nullptr, 0);
  }
  EXPECT_TRUE(outputClosed) << "the simulator still holds the test's output";
  ASSERT_NE(simStatus, -1) << "the simulator outlived the test that started it";
  EXPECT_TRUE(WIFSIGNALED(simStatus) && WTERMSIG(simStatus) == SIGKILL) << simStatus;
}

}  // namespace
