#pragma once
// Runs a piece of a test in a child process with a time limit, so that a
// hang shows as a failure instead of stopping the whole run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace corvane::testing {

// What became of the child.
struct ChildEnd {
  bool finished = false;  // false: still running at the limit, and killed
  bool exited = false;    // ended by _exit (not by a signal)
  int code = -1;          // its exit code when exited
};

// body runs in the child and gives its exit code. The limit is meant to be
// far beyond what the body needs: it only tells a hang from a run.
inline ChildEnd RunInChildWithin(const std::function<int()>& body, std::chrono::seconds limit) {
  ChildEnd end;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return end;
  if (child == 0) {
    const int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return end;
  }
  end.finished = true;
  end.exited = WIFEXITED(status);
  if (end.exited) end.code = WEXITSTATUS(status);
  return end;
}

}  // namespace corvane::testing
