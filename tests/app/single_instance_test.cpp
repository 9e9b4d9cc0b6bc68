// The single-instance rule and the hand-off of commands, on the real
// program: a second start, --quit, --sync, a killed copy, SIGTERM.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/e2e_harness.h"
#include "support/test_env.h"

namespace horalta::test {
namespace {

using namespace std::chrono_literals;

// Counts the times ZEB.INI is written into the home directory: the settings
// file is saved through a temporary file renamed over it, or written in
// place; either shows as one event here.
class SaveCounter {
 public:
  explicit SaveCounter(const std::string& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~SaveCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  int Saves() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
        if (e->len > 0 && std::string(e->name) == "ZEB.INI") ++saves_;
        i += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return saves_;
  }

 private:
  int fd_ = -1;
  int saves_ = 0;
};

int KeysIn(const std::string& path) {
  const auto ini = ReadIniFile(path);
  auto it = ini.find("ZEB");
  return it == ini.end() ? 0 : int(it->second.size());
}

int ExitCode(const std::optional<int>& status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Starts the first copy and waits until it takes commands: its socket
  // accepts a connection (a file left by a killed copy accepts none).
  void StartFirst() {
    ASSERT_TRUE(run_.StartProgram()) << run_.Error();
    ASSERT_TRUE(E2eHarness::WaitFor([&] { return SocketAnswers(); }, 20s))
        << "the first copy never opened its socket\n"
        << run_.ProgramStderrText();
  }
  std::string SocketFile() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(run_.Root() + "/runtime", ec))
      if (e.path().extension() == ".sock") return e.path().string();
    return {};
  }
  bool SocketExists() const { return !SocketFile().empty(); }
  bool SocketAnswers() const {
    const std::string path = SocketFile();
    if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  E2eHarness run_{"horalta-instance"};
};

TEST_F(SingleInstanceTest, ASecondStartSaysSoAndLeavesTheFirstAlone) {
  StartFirst();
  SaveCounter saves(run_.Home());
  ASSERT_TRUE(saves.Ok());
  const std::string before = run_.ReadHomeFile("ZEB.INI");

  const CommandResult second = run_.RunCommand({});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.err.find("box: Horalta: ZEB has already started."), std::string::npos)
      << second.err;
  EXPECT_TRUE(run_.ProgramRunning());
  EXPECT_EQ(saves.Saves(), 0) << "the second copy wrote the settings";
  EXPECT_EQ(run_.ReadHomeFile("ZEB.INI"), before);
  // The first copy still takes commands after the second has gone.
  EXPECT_TRUE(SocketExists());

  const CommandResult quit = run_.RunCommand({"--quit"});
  EXPECT_EQ(quit.exitCode, 0) << quit.err;
  EXPECT_EQ(ExitCode(run_.WaitProgram(20s)), 0);
  EXPECT_EQ(saves.Saves(), 1);
  EXPECT_EQ(KeysIn(run_.Home() + "/ZEB.INI"), 38);
  EXPECT_FALSE(SocketExists()) << "the socket outlived the program";
}

TEST_F(SingleInstanceTest, CommandsWithoutARunningCopyFail) {
  for (const char* option : {"--quit", "--sync", "--correct"}) {
    const CommandResult r = run_.RunCommand({option});
    EXPECT_EQ(r.exitCode, 1) << option;
    EXPECT_NE(r.err.find("not running"), std::string::npos) << option << ": " << r.err;
  }
  EXPECT_FALSE(run_.HomeFileExists("ZEB.INI.tmp"));
}

TEST_F(SingleInstanceTest, SyncIsHandedToTheRunningCopy) {
  StartFirst();
  const CommandResult sync = run_.RunCommand({"--sync"});
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  // No simulator runs, so COM1 leads nowhere: the run's failure notice
  // proves the command arrived and started a run.
  EXPECT_TRUE(E2eHarness::WaitFor(
      [&] { return run_.ProgramStderrText().find("box: ZEB:") != std::string::npos; }, 30s))
      << run_.ProgramStderrText();
  EXPECT_TRUE(run_.ProgramRunning());
  EXPECT_EQ(run_.RunCommand({"--quit"}).exitCode, 0);
  EXPECT_EQ(ExitCode(run_.WaitProgram(20s)), 0);
}

TEST_F(SingleInstanceTest, AKilledCopyLeavesNothingThatBlocksTheNextStart) {
  StartFirst();
  ASSERT_EQ(kill(run_.ProgramPid(), SIGKILL), 0);
  ASSERT_TRUE(run_.WaitProgram(20s).has_value());
  ASSERT_TRUE(SocketExists()) << "expected the killed copy's socket file to be left";
  EXPECT_FALSE(SocketAnswers());

  StartFirst();
  const CommandResult second = run_.RunCommand({});
  EXPECT_NE(second.err.find("ZEB has already started."), std::string::npos) << second.err;
  EXPECT_TRUE(run_.ProgramRunning());
  const CommandResult quit = run_.RunCommand({"--quit"});
  EXPECT_EQ(quit.exitCode, 0) << quit.err;
  EXPECT_EQ(ExitCode(run_.WaitProgram(20s)), 0);
}

TEST_F(SingleInstanceTest, SignalsEndTheProgramSavingOnce) {
  // SIGTERM and SIGHUP end the session, SIGINT closes the window: each
  // saves the settings once and ends with 0.
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    StartFirst();
    SaveCounter saves(run_.Home());
    ASSERT_TRUE(saves.Ok());
    std::filesystem::remove(run_.Home() + "/ZEB.INI");
    ASSERT_EQ(kill(run_.ProgramPid(), signo), 0);
    EXPECT_EQ(ExitCode(run_.WaitProgram(20s)), 0);
    EXPECT_EQ(saves.Saves(), 1);
    EXPECT_EQ(KeysIn(run_.Home() + "/ZEB.INI"), 38);
  }
}

TEST_F(SingleInstanceTest, AMinimizedStartIsStoredAsMinimized) {
  ASSERT_TRUE(run_.StartProgram({"--minimized"})) << run_.Error();
  ASSERT_TRUE(E2eHarness::WaitFor([&] { return SocketAnswers(); }, 20s));
  // The window minimizes itself after its first paint.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(run_.RunCommand({"--quit"}).exitCode, 0);
  EXPECT_EQ(ExitCode(run_.WaitProgram(20s)), 0);
  const auto ini = ReadIniFile(run_.Home() + "/ZEB.INI");
  ASSERT_TRUE(ini.count("ZEB"));
  EXPECT_EQ(ini.at("ZEB").at("Style").substr(0, 2), "2,") << ini.at("ZEB").at("Style");
}

// The lock and the socket live only in a directory of the user's alone:
// elsewhere another user could plant them first, to block or take over this
// user's copy.
class InstanceLockPlace : public ::testing::Test {
 protected:
  InstanceLockPlace() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  ~InstanceLockPlace() override {
    if (oldRuntime_)
      setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    RemoveTree(runtime_);
    RemoveTree(settings_);
  }
  std::string DirOfLock() const {
    return std::filesystem::path(SingleInstance::LockPath(settings_)).parent_path().string();
  }

  std::string runtime_ = MakeTempDir("horalta-runtime");
  std::string settings_ = MakeTempDir("horalta-settings");
  std::optional<std::string> oldRuntime_;
};

TEST_F(InstanceLockPlace, OnlyAPrivateDirectoryOfTheUsersHoldsTheLock) {
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    mode_t runtimeMode, settingsMode;
    bool runtimeOfAnother;  // owned by uid 65534 (only root can make one)
    int expected;           // 0: the runtime directory, 1: the settings directory, 2: none
  } cases[] = {
      {"private runtime directory", 0700, 0700, false, 0},
      {"runtime directory others can enter", 0755, 0700, false, 1},
      {"runtime directory like /tmp", 01777, 0700, false, 1},
      {"another user's runtime directory", 0700, 0700, true, 1},
      {"no private place at all", 0755, 0770, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runtimeOfAnother && !root) continue;
    ASSERT_EQ(chown(runtime_.c_str(), c.runtimeOfAnother ? 65534 : geteuid(), getegid()), 0);
    ASSERT_EQ(chmod(runtime_.c_str(), c.runtimeMode), 0);
    ASSERT_EQ(chmod(settings_.c_str(), c.settingsMode), 0);
    const std::string where[] = {runtime_, settings_, ""};
    EXPECT_EQ(DirOfLock(), where[c.expected]);
    EXPECT_EQ(std::filesystem::path(SingleInstance::SocketPath(settings_)).parent_path().string(),
              where[c.expected]);
    SingleInstance instance(settings_);
    EXPECT_EQ(instance.Acquire(),
              c.expected == 2 ? SingleInstance::Lock::Failed : SingleInstance::Lock::Acquired);
  }
}

// A link or a file not the user's in the lock's place: the lock is not
// taken (the start goes on as when no lock can be made) and nothing is
// written through it.
TEST_F(InstanceLockPlace, ALinkOrAForeignFileAtTheLockIsNotTaken) {
  const std::string lock = SingleInstance::LockPath(settings_);
  ASSERT_EQ(DirOfLock(), runtime_);
  const std::string precious = settings_ + "/precious";
  std::ofstream(precious) << "keep\n";
  std::filesystem::create_symlink(precious, lock);
  SingleInstance instance(settings_);
  EXPECT_EQ(instance.Acquire(), SingleInstance::Lock::Failed);
  EXPECT_FALSE(instance.Held());
  std::ifstream in(precious);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep\n");

  std::filesystem::remove(lock);
  if (geteuid() == 0) {
    std::ofstream(lock) << "1\n";
    ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
    EXPECT_EQ(instance.Acquire(), SingleInstance::Lock::Failed);
    std::filesystem::remove(lock);
  }
  EXPECT_EQ(instance.Acquire(), SingleInstance::Lock::Acquired);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
}

TEST(CommandLineOptions, HelpVersionAndUnknownOptionsNeedNoDisplay) {
  E2eHarness run("horalta-options");
  // Qt's xcb platform with no display to reach: anything that started Qt's
  // GUI here would abort.
  const std::vector<std::string> noDisplay{"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="};
  const CommandResult help = run.RunCommand({"--help"}, 20s, noDisplay);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: horalta", 0), 0u) << help.out;
  for (const char* option : {"--sync", "--quit", "--start", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const CommandResult version = run.RunCommand({"--version"}, 20s, noDisplay);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.substr(0, version.out.find('\n')),
            std::string("horalta ") + HORALTA_VERSION);
  EXPECT_NE(version.out.find("\nCopyright (C) "), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("GPLv3+"), std::string::npos) << version.out;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--frobnicate"},
                                               {"-platform"},
                                               {"--start"},
                                               {"--start", "--quit"}}) {
    const CommandResult bad = run.RunCommand(args, 20s, noDisplay);
    EXPECT_EQ(bad.exitCode, 2) << args[0] << ": " << bad.err;
    EXPECT_NE(bad.err.find("Try 'horalta --help'"), std::string::npos) << bad.err;
  }
  // A command for a running copy needs none either.
  EXPECT_EQ(run.RunCommand({"--quit"}, 20s, noDisplay).exitCode, 1);
  EXPECT_FALSE(run.HomeFileExists("ZEB.INI")) << "an option run touched the settings";
}

TEST_F(SingleInstanceTest, StartWithACommandStartsACopyWhenNoneRunsAndTakesIt) {
  // As the desktop entry's action does: no copy runs, so this one starts
  // and synchronizes (COM1 leads nowhere here: the run's failure notice
  // shows the command was taken).
  ASSERT_TRUE(run_.StartProgram({"--start", "--sync"})) << run_.Error();
  EXPECT_TRUE(E2eHarness::WaitFor(
      [&] { return run_.ProgramStderrText().find("box: ZEB:") != std::string::npos; }, 40s))
      << run_.ProgramStderrText();
  EXPECT_EQ(run_.ProgramStderrText().find("refused"), std::string::npos);
  // With a copy running, the same command line only hands the command over.
  const CommandResult again = run_.RunCommand({"--start", "--correct"});
  EXPECT_NE(again.exitCode, 2) << again.err;
  EXPECT_EQ(again.err.find("ZEB has already started."), std::string::npos) << again.err;
  EXPECT_TRUE(run_.ProgramRunning());
  EXPECT_EQ(run_.RunCommand({"--quit"}).exitCode, 0);
  EXPECT_EQ(ExitCode(run_.WaitProgram(20s)), 0);
}

}  // namespace
}  // namespace horalta::test
