// The real helper, run on the virtual clock file and a socket of its own in a
// temporary directory: what it answers, what it does to the clock, what it
// logs, and when it refuses to start. Callers outside the group are played by
// a child that becomes uid 65534 (only where the tests run as root).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "horalta/clockd_protocol.h"
#include "server.h"

namespace horalta::clockd {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture with its own directory, clock file and socket path, and most then
// start the helper binary as a child process and talk to it over a seqpacket socket. A request
// goes out through Call or CallOnce, and its effect is looked for in up to three places: the
// reply, the clock file and the helper's stderr file. Start or StartActivated has to come before
// the first Connect, and TearDown ends the process before its directory is removed. Replies from a
// caller with another uid come back through a pipe, because that caller is a forked child.
constexpr int64_t kSecond = 1000000000;
constexpr uid_t kNobody = 65534;
// Must stay above kGroup, which reads it during the same start-up initialization.
const bool kRoot = getuid() == 0;
// The helper's group: one no test user is in where the tests run as root,
// else the user's own, so that the user's requests are granted.
const gid_t kGroup = kRoot ? 4711 : getgid();

// A missing file reads as an empty string, so the comparison that follows reports it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // mode is set. The chmod is needed because the umask cuts the mode of a new file and an existing
  // file keeps its old one: 0664 under umask 022 would end as 0644.
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

Request MakeRequest(uint16_t operation, uint64_t id, int64_t stepNs = 0) {
  return Request{kMagic, kVersion, operation, id, stepNs};
}

// Returns a descriptor the caller must close, or -1. SOCK_SEQPACKET keeps message boundaries, so
// one send is one request and one recv is one reply.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

// Sends one message and waits (generously) for the one reply; empty when the
// reply does not come or is not a Reply.
std::optional<Reply> Call(int fd, const void* message, size_t length) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error; otherwise SIGPIPE would end the
  // whole test program. A length of 0 is a real message here and counts as sent.
  if (send(fd, message, length, MSG_NOSIGNAL) != ssize_t(length)) return std::nullopt;
  pollfd polled{fd, POLLIN, 0};
  // A hang-up also wakes poll; the recv below then returns 0, which is not the size of a Reply, so
  // a dropped connection gives an empty result without the full 20 s wait.
  if (poll(&polled, 1, 20000) != 1) return std::nullopt;
  Reply reply{};
  // Eight bytes more than a Reply, because recv cuts a longer message to the buffer: with an exact
  // buffer, an overlong reply would pass for a good one.
  char buffer[sizeof reply + 8];
  if (recv(fd, buffer, sizeof buffer, 0) != ssize_t(sizeof reply)) return std::nullopt;
  std::memcpy(&reply, buffer, sizeof reply);
  return reply;
}

std::optional<Reply> Call(int fd, const Request& request) {
  return Call(fd, &request, sizeof request);
}

// The exit status of pid within `seconds`, empty when it is still running.
std::optional<int> WaitExit(pid_t pid, int seconds) {
  // Twenty looks a second, 50 ms apart: 30 seconds gives 600 looks.
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Death by a signal becomes 128 plus its number, so SIGTERM (15) gives 143 and cannot be
      // taken for a normal exit with 0 or 1. The successful waitpid also reaps the child, so the
      // pid must not be used after this.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(50000);
  }
  return std::nullopt;
}

// Starts the helper with `args`, its stderr in a file; with listenFd, as
// systemd would: that socket as fd 3, LISTEN_PID and LISTEN_FDS set.
pid_t Spawn(const std::vector<std::string>& args, const std::string& stderrPath,
            int listenFd = -1) {
  // O_TRUNC starts the log afresh for each process, so a search in it finds only what that run
  // wrote.
  const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    // The copy on fd 2 does not inherit FD_CLOEXEC and so outlives execv, while err itself is
    // closed there.
    dup2(err, STDERR_FILENO);
    if (listenFd >= 0) {
      // dup2 of a descriptor onto itself does nothing and would leave FD_CLOEXEC set, so the flag
      // is cleared by hand in this case.
      if (listenFd == 3) {
        fcntl(3, F_SETFD, 0);
      } else {
        dup2(listenFd, 3);  // without FD_CLOEXEC
      }
      // Set after the fork because it must name the child; execv keeps the pid, so the helper
      // finds its own number in it.
      setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
      setenv("LISTEN_FDS", "1", 1);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test program, which would otherwise run or print twice.
    _exit(127);
  }
  close(err);
  return pid;
}

struct VirtualFile {
  int64_t offset = 0, drift = 0, ref = 0;
  // Compares all three numbers, so a step that moves the offset but disturbs drift or ref still
  // fails the test.
  bool operator==(const VirtualFile&) const = default;
};

VirtualFile ReadClock(const std::string& path) {
  VirtualFile file;
  // Numbers that are absent stay 0: a missing file reads as {0, 0, 0}.
  std::istringstream(ReadFile(path)) >> file.offset >> file.drift >> file.ref;
  return file;
}

class ClockdHelper : public testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/horalta-clockd-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so path has to be a writable array and not a
    // string literal.
    ASSERT_NE(mkdtemp(path), nullptr);
    dir_ = path;
    // Others must reach the socket for the helper's own check to be what
    // turns them away.
    chmod(dir_.c_str(), 0755);
    clock_ = dir_ + "/clock";
    socket_ = dir_ + "/run/clockd.sock";
    stderr_ = dir_ + "/stderr";
    // Drift and ref are not zero, so a helper that dropped them while rewriting the file would be
    // noticed.
    WriteFile(clock_, "1000 20 5000\n");
  }

  void TearDown() override {
    // The helper must be gone first, or it could still be writing in the directory while it is
    // removed.
    Stop();
    fs::remove_all(dir_);
  }

  // Leaves out --socket, which callers append when they want one. With no config given it names a
  // file that is never created, so the helper runs on its defaults.
  std::vector<std::string> Arguments(const std::string& config) const {
    return {HORALTA_CLOCKD_BIN,
            "--virtual",
            clock_,
            "--group",
            std::to_string(kGroup),
            "--config",
            config.empty() ? dir_ + "/none.conf" : config};
  }

  // Starts the helper at socket_ and waits until it answers connections.
  void Start(const std::string& config = {}) {
    std::vector<std::string> args = Arguments(config);
    args.insert(args.end(), {"--socket", socket_});
    pid_ = Spawn(args, stderr_);
    // Up to 400 attempts 25 ms apart, about 10 s, since the socket appears some time after the
    // fork. The probing connection is closed at once and sends nothing.
    for (int i = 0; i < 400; ++i) {
      const int fd = Connect(socket_);
      if (fd >= 0) {
        close(fd);
        return;
      }
      if (WaitExit(pid_, 0)) break;
      usleep(25000);
    }
    pid_ = -1;
    FAIL() << "the helper did not start: " << ReadFile(stderr_);
  }

  void Stop() {
    // This guard matters: kill with pid -1 would signal every process the user may signal, and
    // with 0 the test's own process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitExit(pid_, 20);
    // Makes a second Stop harmless; the old number may by then belong to another process.
    pid_ = -1;
  }

  // Starts the helper as systemd would, on a listening socket of the test's.
  std::string StartActivated(const std::vector<std::string>& args) {
    const std::string path = dir_ + "/activated.sock";
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns a
    // string.
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening before the helper runs means that Connect succeeds straight away: the kernel
    // queues the caller until the helper accepts it, so no waiting loop is needed as in Start.
    EXPECT_EQ(listen(listener, 4), 0);
    pid_ = Spawn(args, stderr_, listener);
    // The helper has its own copy as fd 3; the test keeps none.
    close(listener);
    return path;
  }

  // One request on a connection of its own.
  std::optional<Reply> CallOnce(const Request& request) {
    // An empty result means either that the connection failed or that no proper reply came.
    const int fd = Connect(socket_);
    if (fd < 0) return std::nullopt;
    std::optional<Reply> reply = Call(fd, request);
    close(fd);
    return reply;
  }

  // Runs `work` in a child that has become uid and gid 65534 with the given
  // supplementary groups; returns the replies it wrote back.
  template <typename Work>
  std::vector<Reply> AsNobody(std::vector<gid_t> groups, Work work) {
    // Connecting to a Unix socket needs write permission on it. Opening it to all lets the caller
    // get as far as the helper's own group check, which is what the tests are about.
    chmod(socket_.c_str(), 0666);
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      // The order is fixed: setgroups and setgid need the privilege that setuid gives up, so the
      // uid goes last.
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNobody) != 0 ||
          setuid(kNobody) != 0) {
        _exit(1);
      }
      // The connection has to be made inside work, after the change of user, for the helper to see
      // uid 65534 as its peer.
      for (const Reply& reply : work()) {
        if (write(pipeFds[1], &reply, sizeof reply) != sizeof reply) _exit(1);
      }
      _exit(0);
    }
    // The parent's write end must be closed before reading, or the read loop would never see end
    // of file and would hang.
    close(pipeFds[1]);
    std::vector<Reply> replies;
    Reply reply{};
    while (read(pipeFds[0], &reply, sizeof reply) == sizeof reply) replies.push_back(reply);
    close(pipeFds[0]);
    // Checked after the pipe is drained. A child that could not change user or write its replies
    // exits with 1 and fails here.
    EXPECT_EQ(WaitExit(child, 30), 0);
    lastChild_ = child;
    return replies;
  }

  // A CHECK and a STEP of 5 s, each on its own connection.
  std::vector<Reply> CheckAndStep() {
    std::vector<Reply> replies;
    for (const Request& request : {MakeRequest(kCheck, 1), MakeRequest(kStep, 2, 5 * kSecond)}) {
      // A reply that does not come is left out, so callers check that there are two before they
      // index them.
      if (std::optional<Reply> reply = CallOnce(request)) replies.push_back(*reply);
    }
    return replies;
  }

  std::string dir_, clock_, socket_, stderr_;
  pid_t pid_ = -1;
  // The child has already ended when this is read; it serves only to match the pid in the helper's
  // log.
  pid_t lastChild_ = -1;
};

TEST_F(ClockdHelper, CheckIsGrantedAndTouchesNoClock) {
  Start();
  // The id needs more than 32 bits, so cutting it down on the way would show.
  const std::optional<Reply> reply = CallOnce(MakeRequest(kCheck, 0x1234567890ULL));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->magic, kMagic);
  EXPECT_EQ(reply->version, kVersion);
  EXPECT_EQ(reply->operation, kCheck);
  EXPECT_EQ(reply->id, 0x1234567890ULL);
  EXPECT_EQ(reply->status, kGranted);
  EXPECT_EQ(reply->error, 0);
  EXPECT_EQ(reply->clock, uint32_t(kVirtualClock));
  EXPECT_STREQ(reply->reason, "");
  EXPECT_EQ(ReadFile(clock_), "1000 20 5000\n");
}

TEST_F(ClockdHelper, StepMovesTheVirtualClockByExactlyTheStepAndIsLogged) {
  Start();
  VirtualFile expected{1000, 20, 5000};
  const int fd = Connect(socket_);
  ASSERT_GE(fd, 0);
  uint64_t id = 10;
  // The running offset goes 1000, 1500001000, -5749999000, -5999999000, -5999998999. The steps
  // must all have one type for the list to be deduced, hence the L and the int64_t.
  for (int64_t step : {3 * kSecond / 2, -7 * kSecond - 250000000, -250000000L, int64_t(1)}) {
    const std::optional<Reply> reply = Call(fd, MakeRequest(kStep, ++id, step));
    ASSERT_TRUE(reply) << step;
    EXPECT_EQ(reply->status, kGranted) << step << ": " << reply->reason;
    EXPECT_EQ(reply->operation, kStep);
    EXPECT_EQ(reply->id, id);
    expected.offset += step;
    EXPECT_EQ(ReadClock(clock_), expected) << step;
    // The closing newline is part of the search: without it the last step, step_ns=1, would
    // already be found in the first one's step_ns=1500000000.
    EXPECT_NE(ReadFile(stderr_).find("stepped uid=" + std::to_string(getuid()) +
                                     " pid=" + std::to_string(getpid()) +
                                     " op=step step_ns=" + std::to_string(step) + "\n"),
              std::string::npos)
        << ReadFile(stderr_);
  }
  close(fd);
  // A missing file is offset 0.
  fs::remove(clock_);
  ASSERT_EQ(CallOnce(MakeRequest(kStep, 1, -42))->status, kGranted);
  EXPECT_EQ(ReadFile(clock_), "-42 0 0\n");
  // Nothing but the clock file is left beside it.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // Only the top level is listed, so what lies inside run is not looked at; a leftover temporary
    // file next to the clock would fail here.
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "clock" || name == "run" || name == "stderr") << name;
  }
}

TEST_F(ClockdHelper, AStepTheVirtualClockCannotTakeFailsAndLeavesTheFile) {
  Start();
  struct Case {
    const char* file;
    int64_t step;
    const char* reason;
  };
  // 2^62 is 4611686018427387904, so the second file starts 904 ns below the bound and one second
  // crosses it. INT64_MIN is -2^63, past the bound on the other side even from 0.
  const Case cases[] = {
      {"12 x\n", kSecond, "the virtual clock file does not hold OFFSET_NS [DRIFT_PPB REF_NS]"},
      {"4611686018427387000 0 0\n", kSecond,
       "the step would carry the virtual clock beyond 2^62 ns"},
      {"0 0 0\n", INT64_MIN, "the step would carry the virtual clock beyond 2^62 ns"},
  };
  for (const Case& c : cases) {
    WriteFile(clock_, c.file);
    const std::optional<Reply> reply = CallOnce(MakeRequest(kStep, 3, c.step));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kFailed);
    EXPECT_EQ(reply->clock, uint32_t(kVirtualClock));
    EXPECT_STREQ(reply->reason, c.reason);
    EXPECT_EQ(ReadFile(clock_), c.file);
  }
}

TEST_F(ClockdHelper, MalformedRequestsAreRefusedAndTheHelperServesOn) {
  Start();
  const Request valid = MakeRequest(kCheck, 77);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  auto bytesOf = [](const Request& request, size_t length) {
    // A length under 24 cuts the request and a longer one is filled up with x, so 25 is a valid
    // request with one stray byte.
    std::string bytes(length, 'x');
    std::memcpy(bytes.data(), &request, std::min(length, sizeof request));
    return bytes;
  };
  // Each copy below changes one field of a valid request, so the refusal can come only from that
  // field.
  Request badMagic = valid;
  badMagic.magic = 0x434c4b48;
  Request badVersion = valid;
  badVersion.version = 2;
  Request noOperation = valid;
  noOperation.operation = 0;
  Request unknownOperation = valid;
  unknownOperation.operation = 3;
  const Case cases[] = {
      {"empty", "", "a request is 24 bytes, not 0"},
      {"short", bytesOf(valid, 23), "a request is 24 bytes, not 23"},
      {"long", bytesOf(valid, 25), "a request is 24 bytes, not 25"},
      {"far too long", bytesOf(valid, 1000), "a request is 24 bytes, not 1000"},
      {"bad magic", bytesOf(badMagic, 24), "not a horalta-clockd request (bad magic)"},
      {"bad version", bytesOf(badVersion, 24), "request version 2 is not 1"},
      {"operation 0", bytesOf(noOperation, 24), "unknown operation 0"},
      {"unknown operation", bytesOf(unknownOperation, 24), "unknown operation 3"},
  };
  const int fd = Connect(socket_);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    // For the empty case the helper's recv returns 0, just as it does when a peer has closed. The
    // reply shows that it tells the two apart.
    const std::optional<Reply> refused = Call(fd, c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->magic, kMagic);
    EXPECT_EQ(refused->status, kMalformed) << c.name;
    EXPECT_EQ(refused->clock, uint32_t(kVirtualClock)) << c.name;
    EXPECT_EQ(refused->operation, 0) << c.name;
    // The id sent was 77 in the cases long enough to hold it, yet nothing of a malformed request
    // is echoed.
    EXPECT_EQ(refused->id, 0u) << c.name;
    EXPECT_STREQ(refused->reason, c.reason) << c.name;
    EXPECT_NE(ReadFile(stderr_).find("malformed uid=" + std::to_string(getuid()) +
                                     " pid=" + std::to_string(getpid()) +
                                     " op=none step_ns=0: " + c.reason + "\n"),
              std::string::npos)
        << c.name;
    // Sent on the same connection, so a refusal must neither close it nor leave bytes behind that
    // spoil the next message.
    const std::optional<Reply> after = Call(fd, valid);
    ASSERT_TRUE(after) << "after " << c.name;
    EXPECT_EQ(after->status, kGranted) << "after " << c.name;
    EXPECT_EQ(after->id, 77u);
  }
  close(fd);
  const std::optional<Reply> fresh = CallOnce(valid);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, kGranted);
  EXPECT_EQ(ReadFile(clock_), "1000 20 5000\n");
}

TEST_F(ClockdHelper, CallersBeyondTheBoundAreTurnedAwayUntilOneLeaves) {
  Start();
  std::vector<int> held;
  for (size_t i = 0; i < kMaxClients; ++i) {
    held.push_back(Connect(socket_));
    // Waiting for an answer proves that this caller has been accepted and holds a place, and is
    // not just queued by the kernel.
    const std::optional<Reply> reply = Call(held.back(), MakeRequest(kCheck, i));
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, kGranted);
  }
  const int extra = Connect(socket_);
  // The connection itself succeeds even when no place is free, so being turned away shows only in
  // the call that gets no reply.
  ASSERT_GE(extra, 0);
  EXPECT_FALSE(Call(extra, MakeRequest(kCheck, 100)));
  close(extra);
  EXPECT_NE(ReadFile(stderr_).find("turned away uid="), std::string::npos) << ReadFile(stderr_);
  // The callers held still get answers, and a place that frees is taken.
  EXPECT_TRUE(Call(held.front(), MakeRequest(kCheck, 101)));
  close(held.front());
  // Taken out of the list so that the loop at the end does not close the same number twice.
  held.erase(held.begin());
  std::optional<Reply> later;
  // The helper learns of the closed connection in its own time, so the call is repeated for about
  // 5 s at 50 ms intervals.
  for (int attempt = 0; attempt < 100 && !later; ++attempt) {
    later = CallOnce(MakeRequest(kCheck, 102));
    if (!later) usleep(50000);
  }
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, kGranted);
  for (int fd : held) close(fd);
}

TEST_F(ClockdHelper, MaxStepRefusesALargerStepAndTakesASmallerOne) {
  if (!kRoot) GTEST_SKIP() << "the policy file must be owned by root";
  const std::string config = dir_ + "/clockd.conf";
  WriteFile(config, "MaxStep=60\nRefuseWhileSynchronized=yes\n");
  Start(config);
  // The bound applies to the size of the step whatever its sign: -61 s is over 60, while the 59.5
  // s tried later is under it.
  const std::optional<Reply> refused = CallOnce(MakeRequest(kStep, 5, -61 * kSecond));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, kRefused);
  EXPECT_STREQ(refused->reason, "a step of -61 s is more than MaxStep=60 s");
  EXPECT_EQ(ReadFile(clock_), "1000 20 5000\n");
  EXPECT_NE(ReadFile(stderr_).find("refused uid=0 pid=" + std::to_string(getpid()) +
                                   " op=step step_ns=-61000000000: a step of -61 s is more "
                                   "than MaxStep=60 s\n"),
            std::string::npos)
      << ReadFile(stderr_);

  const std::optional<Reply> taken = CallOnce(MakeRequest(kStep, 6, 59 * kSecond + 500000000));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, kGranted) << taken->reason;
  EXPECT_EQ(ReadClock(clock_), (VirtualFile{1000 + 59 * kSecond + 500000000, 20, 5000}));
}

TEST_F(ClockdHelper, ACallerOutsideTheGroupIsRefusedAndTheClockStays) {
  if (!kRoot) GTEST_SKIP() << "becoming another user needs root";
  Start();
  const std::vector<Reply> replies = AsNobody({}, [this] { return CheckAndStep(); });
  ASSERT_EQ(replies.size(), 2u);
  // The group was passed to the helper as a number, and the reason is expected to name it that
  // way.
  const std::string reason = "uid 65534 is not in the group " + std::to_string(kGroup);
  for (const Reply& reply : replies) {
    EXPECT_EQ(reply.status, kRefused) << reply.operation;
    EXPECT_EQ(reply.clock, uint32_t(kVirtualClock));
    EXPECT_EQ(reply.reason, reason);
  }
  EXPECT_EQ(replies[0].operation, kCheck);
  EXPECT_EQ(replies[1].operation, kStep);
  EXPECT_EQ(ReadFile(clock_), "1000 20 5000\n");
  EXPECT_NE(ReadFile(stderr_).find("refused uid=65534 pid=" + std::to_string(lastChild_) +
                                   " op=step step_ns=5000000000: " + reason + "\n"),
            std::string::npos)
      << ReadFile(stderr_);
}

TEST_F(ClockdHelper, TheSameUserWithTheGroupAsASupplementaryGroupMayStep) {
  if (!kRoot) GTEST_SKIP() << "becoming another user needs root";
  Start();
  // Behind forty others, more than the helper first makes room for.
  std::vector<gid_t> groups;
  for (gid_t gid = 2000; gid < 2040; ++gid) groups.push_back(gid);
  // Put last, as entry 41, so a group list cut off at forty would lose the very one that grants
  // the request.
  groups.push_back(kGroup);
  const std::vector<Reply> replies = AsNobody(groups, [this] { return CheckAndStep(); });
  ASSERT_EQ(replies.size(), 2u);
  for (const Reply& reply : replies) EXPECT_EQ(reply.status, kGranted) << reply.reason;
  EXPECT_EQ(ReadClock(clock_), (VirtualFile{1000 + 5 * kSecond, 20, 5000}));
}

TEST_F(ClockdHelper, APolicyFileOthersCouldWriteStopsTheStart) {
  if (!kRoot) GTEST_SKIP() << "a policy file owned by root needs root";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* text;
    const char* error;
  };
  // The first three files hold valid text, so only owner or mode can stop them. The last has the
  // right owner and mode, so it gets as far as the parser.
  const Case cases[] = {
      {"not root's", kNobody, 0644, "MaxStep=5\n", "must be owned by root"},
      {"group-writable", 0, 0664, "MaxStep=5\n", "must be owned by root"},
      {"world-writable", 0, 0606, "MaxStep=5\n", "must be owned by root"},
      {"an unknown key", 0, 0644, "MaxSteps=5\n", "unknown key MaxSteps"},
  };
  for (const Case& c : cases) {
    const std::string config = dir_ + "/clockd.conf";
    WriteFile(config, c.text, c.mode);
    ASSERT_EQ(chown(config.c_str(), c.owner, 0), 0);
    std::vector<std::string> args = Arguments(config);
    args.insert(args.end(), {"--socket", socket_});
    // Spawned directly, since Start waits for a working socket and here the process is meant to
    // exit. WaitExit reaps it, so pid_ is not set.
    const pid_t pid = Spawn(args, stderr_);
    EXPECT_EQ(WaitExit(pid, 30), 1) << c.name;
    EXPECT_NE(ReadFile(stderr_).find(c.error), std::string::npos) << c.name << ReadFile(stderr_);
    // The policy must be rejected before the socket is made, so no caller can connect in between.
    EXPECT_FALSE(fs::exists(socket_)) << c.name;
  }
}

TEST_F(ClockdHelper, SocketActivationServesAndExitsWhenIdle) {
  std::vector<std::string> args = Arguments({});
  // One second is well below the sleep(3) further down, so an idle timer that ignored connected
  // callers would end the helper there.
  args.insert(args.end(), {"--idle-exit", "1"});
  const std::string path = StartActivated(args);

  const int fd = Connect(path);
  ASSERT_GE(fd, 0);
  std::optional<Reply> reply = Call(fd, MakeRequest(kStep, 8, -kSecond));
  ASSERT_TRUE(reply) << ReadFile(stderr_);
  EXPECT_EQ(reply->status, kGranted) << reply->reason;
  EXPECT_EQ(ReadClock(clock_), (VirtualFile{1000 - kSecond, 20, 5000}));
  // A connected caller keeps it running past the idle time.
  sleep(3);
  reply = Call(fd, MakeRequest(kCheck, 9));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, kGranted);
  close(fd);
  EXPECT_EQ(WaitExit(pid_, 60), 0) << ReadFile(stderr_);
  // WaitExit has reaped the process, so TearDown must not signal that number.
  pid_ = -1;
}

TEST_F(ClockdHelper, OnTheSystemClockEveryReplySaysSo) {
  // Only questions and a malformed message: nothing here asks for a step.
  const std::string path = StartActivated(
      {HORALTA_CLOCKD_BIN, "--group", std::to_string(kGroup), "--config", dir_ + "/none.conf"});
  const int fd = Connect(path);
  ASSERT_GE(fd, 0);
  const std::optional<Reply> check = Call(fd, MakeRequest(kCheck, 4));
  ASSERT_TRUE(check) << ReadFile(stderr_);
  EXPECT_EQ(check->clock, uint32_t(kSystemClock));
  // Whether a time service keeps this machine's clock is the machine's.
  if (check->status != kGranted) {
    EXPECT_EQ(check->status, kRefused);
    EXPECT_STREQ(check->reason,
                 "a time service keeps the clock synchronized (RefuseWhileSynchronized=yes)");
  }
  // One byte is far from a full request; even this refusal has to name the system clock.
  const std::optional<Reply> malformed = Call(fd, "x", 1);
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, kMalformed);
  EXPECT_EQ(malformed->clock, uint32_t(kSystemClock));
  close(fd);
}

TEST_F(ClockdHelper, WithoutASocketItRefusesToStart) {
  // No --socket among the arguments and no listening descriptor passed, so the helper has nowhere
  // to take requests from.
  const pid_t pid = Spawn(Arguments({}), stderr_);
  EXPECT_EQ(WaitExit(pid, 30), 1);
  EXPECT_NE(ReadFile(stderr_).find("no socket"), std::string::npos) << ReadFile(stderr_);
}

}  // namespace
}  // namespace horalta::clockd
