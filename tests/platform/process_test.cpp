// Starting helper programs: argument vectors, bounded waits, and what the
// child does not inherit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/posix_process.h"
#include "support/test_env.h"

namespace horalta {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits (generously) until the runner has seen all its children end.
bool AllEnded(PosixProcessRunner& runner, double seconds = 10) {
  auto start = Clock::now();
  while (SecondsSince(start) < seconds) {
    if (runner.Running().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void KillAll(PosixProcessRunner& runner) {
  for (pid_t pid : runner.Running()) kill(pid, SIGKILL);
}

TEST(PosixProcess, ArgumentsReachTheProgramUntouchedByAnyShell) {
  std::string dir = test::MakeTempDir("horalta-process");
  const std::string names[] = {"a b;touch pwned", "$(touch pwned)", "`touch pwned`", "*", "x'\"y"};
  PosixProcessRunner runner;
  for (const std::string& name : names) {
    EXPECT_TRUE(runner.Run("touch", {dir + "/" + name}, 5000)) << name;
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  test::RemoveTree(dir);
}

TEST(PosixProcess, ProgramsThatCannotStartReportFailure) {
  std::string dir = test::MakeTempDir("horalta-process");
  std::string notExecutable = dir + "/helper";
  std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
  const std::string programs[] = {"", "/nonexistent/zebdnt", "no-such-program-horalta",
                                  notExecutable, dir};
  PosixProcessRunner runner;
  for (const std::string& program : programs) {
    auto start = Clock::now();
    EXPECT_FALSE(runner.Run(program, {"S"}, 5000)) << program;
    EXPECT_LT(SecondsSince(start), 4.0) << program;
  }
  EXPECT_TRUE(runner.Running().empty());
  test::RemoveTree(dir);
}

TEST(PosixProcess, WaitsForAProgramThatEndsInTime) {
  PosixProcessRunner runner;
  auto start = Clock::now();
  ASSERT_TRUE(runner.Run("sleep", {"0.3"}, 20000));
  double took = SecondsSince(start);
  EXPECT_GE(took, 0.25);
  EXPECT_LT(took, 15.0);
  EXPECT_TRUE(runner.Running().empty());
}

TEST(PosixProcess, LeavesAProgramStillRunningAfterTheWaitAndReapsItLater) {
  PosixProcessRunner runner;
  auto start = Clock::now();
  ASSERT_TRUE(runner.Run("sleep", {"60"}, 300));
  double took = SecondsSince(start);
  EXPECT_GE(took, 0.25);
  EXPECT_LT(took, 30.0);
  std::vector<pid_t> running = runner.Running();
  ASSERT_EQ(running.size(), 1u);
  kill(running[0], SIGKILL);
  EXPECT_TRUE(AllEnded(runner));
}

TEST(PosixProcess, ChildGetsNoDescriptorsBeyondTheStandardThree) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // deliberately without close-on-exec
  PosixProcessRunner runner;
  ASSERT_TRUE(runner.Run("sleep", {"30"}, 0));
  close(fds[1]);
  // Were the write end inherited, the sleeping child would keep the pipe
  // open and no end of file would come.
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);
  close(fds[0]);
  KillAll(runner);
  EXPECT_TRUE(AllEnded(runner));
}

TEST(PosixProcess, ChildDoesNotInheritBlockedOrIgnoredSignals) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  struct sigaction ignore {
  }, oldInt{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);

  PosixProcessRunner runner;
  ASSERT_TRUE(runner.Run("sleep", {"30"}, 0));
  ASSERT_TRUE(runner.Run("sleep", {"30"}, 0));
  std::vector<pid_t> running = runner.Running();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  ASSERT_EQ(running.size(), 2u);
  kill(running[0], SIGTERM);
  kill(running[1], SIGINT);
  bool ended = AllEnded(runner);
  KillAll(runner);
  EXPECT_TRUE(ended);
}

TEST(PosixProcess, CaptureReadsOutputAndErrorAndTellsTheExitStatus) {
  PosixProcessRunner runner;
  const std::string script = "printf '%s|' \"$1\"; echo said >&2; exit \"$2\"";
  const ProcessRunner::Output ok =
      runner.Capture("sh", {"-c", script, "sh", "a b;$(x)", "0"}, 10000);
  EXPECT_TRUE(ok.started);
  EXPECT_TRUE(ok.succeeded);
  EXPECT_EQ(ok.text, "a b;$(x)|said\n");
  const ProcessRunner::Output failed = runner.Capture("sh", {"-c", script, "sh", "x", "3"}, 10000);
  EXPECT_TRUE(failed.started);
  EXPECT_FALSE(failed.succeeded);
  EXPECT_EQ(failed.text, "x|said\n");
  const ProcessRunner::Output missing = runner.Capture("no-such-program-horalta", {}, 10000);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.succeeded);
}

TEST(PosixProcess, CaptureEndsAProgramStillRunningAfterTheWait) {
  PosixProcessRunner runner;
  auto start = Clock::now();
  const ProcessRunner::Output r = runner.Capture("sh", {"-c", "echo $$; exec sleep 60"}, 500);
  const double took = SecondsSince(start);
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 30.0);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.succeeded);
  const pid_t pid = pid_t(std::stol(r.text));
  // Killed and reaped: no such process any more, not even a zombie.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(runner.Running().empty());
}

TEST(PosixProcess, CaptureKeepsAtMostItsLimitOfALongOutput) {
  PosixProcessRunner runner;
  const ProcessRunner::Output r = runner.Capture("head", {"-c", "1000000", "/dev/zero"}, 20000);
  // The rest read and dropped: the program is not left blocked on a full pipe.
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.text.size(), ProcessRunner::kMaxOutput);
}

}  // namespace
}  // namespace horalta
