// The termios serial device against a pseudo-terminal.
#include "platform/serial_device.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>

#include <cerrno>
#include <fstream>

#include "horalta/common/port_lock.h"
#include "serial/pty_fixture.h"
#include "support/test_env.h"

extern char** environ;

namespace horalta {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;
using Clock = std::chrono::steady_clock;

// Runs a program (no shell) and returns its exit status, -1 when it did not run.
int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SerialDevice, OpenRefusesWhatIsNotAnOpenablePort) {
  const std::string dir = test::MakeTempDir("horalta-serialdev");
  const std::string file = dir + "/plain";
  std::ofstream(file) << "not a device";
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {"", ENOENT},
      {dir + "/missing", ENOENT},
      {file, ENOTTY},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(SerialDevice::Open(c.path), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  test::RemoveTree(dir);
}

TEST(SerialDevice, OpenIsExclusiveWithinAndAcrossProcesses) {
  PtyPair pty;
  auto first = SerialDevice::Open(pty.SlavePath());
  ASSERT_NE(first, nullptr);

  errno = 0;
  EXPECT_EQ(SerialDevice::Open(pty.SlavePath()), nullptr);
  EXPECT_EQ(errno, EBUSY);
  // Another process that asks for the device does not get it either.
  EXPECT_EQ(
      RunProgram({"flock", "--nonblock", "--conflict-exit-code", "75", pty.SlavePath(), "true"}),
      75);

  first.reset();
  EXPECT_NE(SerialDevice::Open(pty.SlavePath()), nullptr) << "the lock goes with the device";
}

TEST(SerialDevice, OpenFailsWhileAnotherProcessHoldsThePort) {
  PtyPair pty;
  // A process that takes the device first and keeps it until told to stop.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Named as the modem service that takes every modem it sees.
    prctl(PR_SET_NAME, "ModemManager");
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
    ::close(hold[0]);
    char ok = 'k';
    if (::write(hold[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  ::close(hold[1]);
  char ok = 0;
  ASSERT_EQ(::read(hold[0], &ok, 1), 1);
  errno = 0;
  std::string note;
  EXPECT_EQ(SerialDevice::Open(pty.SlavePath(), &note), nullptr);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_NE(note.find("another program holds the device"), std::string::npos) << note;
  EXPECT_NE(note.find("ModemManager is running"), std::string::npos) << note;
  EXPECT_NE(note.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos) << note;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ::close(hold[0]);
  EXPECT_NE(SerialDevice::Open(pty.SlavePath()), nullptr);
}

// The lock files go where the program puts them, as for any other device.
class SerialDeviceLock : public testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = LockDirectory();
    if (dir.empty() || access(dir.c_str(), W_OK) != 0)
      GTEST_SKIP() << "no writable lock directory here";
    lock = dir + "/LCK.." + pty.SlavePath().substr(pty.SlavePath().rfind('/') + 1);
  }
  ~SerialDeviceLock() override {
    if (!lock.empty()) ::unlink(lock.c_str());
  }
  bool LockExists() const { return ::access(lock.c_str(), F_OK) == 0; }

  PtyPair pty;
  std::string lock;  // the pty's lock file
  std::string note;
};

TEST_F(SerialDeviceLock, IsHeldUnderTheRealDevicesNameWhileOpen) {
  const std::string dir = test::MakeTempDir("horalta-serial-link");
  const std::string link = dir + "/modem";
  ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
  // Another descriptor on the device shows its exclusive mode.
  const int side = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(side, 0);
  int exclusive = -1;
  {
    auto dev = SerialDevice::Open(link, &note);
    ASSERT_NE(dev, nullptr) << note;
    EXPECT_EQ(test::ReadWholeFile(lock), test::LockFileText(getpid()));
    ASSERT_EQ(ioctl(side, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    // The device under its own name is the same port.
    errno = 0;
    EXPECT_EQ(SerialDevice::Open(pty.SlavePath(), &note), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(note.find("locked by process " + std::to_string(getpid())), std::string::npos)
        << note;
  }
  EXPECT_FALSE(LockExists());
  ASSERT_EQ(ioctl(side, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "cleared before the close";
  ::close(side);
  test::RemoveTree(dir);
}

TEST_F(SerialDeviceLock, AnotherProgramsLiveLockRefusesAndItsStaleLockIsRemoved) {
  {
    test::PausedChild holder;
    std::ofstream(lock) << test::LockFileText(holder.Pid());
    errno = 0;
    EXPECT_EQ(SerialDevice::Open(pty.SlavePath(), &note), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(note.find("locked by process " + std::to_string(holder.Pid())), std::string::npos)
        << note;
    EXPECT_EQ(test::ReadWholeFile(lock), test::LockFileText(holder.Pid()));
  }
  // The holder has ended without removing its lock.
  auto dev = SerialDevice::Open(pty.SlavePath(), &note);
  ASSERT_NE(dev, nullptr) << note;
  EXPECT_NE(note.find("stale"), std::string::npos) << note;
  EXPECT_EQ(test::ReadWholeFile(lock), test::LockFileText(getpid()));
}

TEST(SerialDevice, ConfigureSetsRawFramingAndSpeed) {
  PtyPair pty;
  auto dev = SerialDevice::Open(pty.SlavePath());
  ASSERT_NE(dev, nullptr);
  struct Case {
    int baud;
    speed_t code;
  } speeds[] = {{1200, B1200}, {2400, B2400}, {9600, B9600}};
  for (const Case& c : speeds) {
    SerialDevice::LineSettings line;
    line.baud = c.baud;
    ASSERT_TRUE(dev->Configure(line)) << c.baud;
    termios t;
    ASSERT_EQ(tcgetattr(dev->Fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.code);
    EXPECT_EQ(cfgetispeed(&t), c.code);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
  // Settings with no termios form are refused, not half applied.
  SerialDevice::LineSettings bad;
  for (auto change : std::vector<std::function<void(SerialDevice::LineSettings&)>>{
           [](auto& l) { l.baud = 12345; }, [](auto& l) { l.dataBits = 9; },
           [](auto& l) { l.parity = 5; }, [](auto& l) { l.stopBits = 1; },
           [](auto& l) { l.flowControl = 1; }}) {
    bad = {};
    change(bad);
    EXPECT_FALSE(dev->Configure(bad));
  }
}

TEST(SerialDevice, ModemLineCallsAreHarmlessWithoutModemLines) {
  PtyPair pty;
  auto dev = SerialDevice::Open(pty.SlavePath());
  ASSERT_NE(dev, nullptr);
  // A pty has no DTR: the calls fail quietly and the line keeps working.
  dev->SetDtr(true);
  dev->SetDtr(false);
  EXPECT_EQ(dev->Write("AT\r", 3), 3);
  EXPECT_EQ(pty.Receive(3), "AT\r");
}

TEST(SerialDevice, ReadsReturnAtOnceWithWhatIsQueued) {
  PtyPair pty;
  auto dev = SerialDevice::Open(pty.SlavePath());
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(dev->Configure({}));
  char buf[16];
  const auto start = Clock::now();
  EXPECT_EQ(dev->Read(buf, sizeof buf), 0u);
  EXPECT_LT(Clock::now() - start, 1s);

  pty.Send("HELLO");
  ASSERT_TRUE(test::WaitUntil([&] { return dev->QueuedBytes() == 5; }));
  EXPECT_EQ(dev->Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "HEL");
  EXPECT_EQ(dev->QueuedBytes(), 2u);

  dev->Purge();
  EXPECT_EQ(dev->QueuedBytes(), 0u);
  EXPECT_EQ(dev->Read(buf, sizeof buf), 0u);
}

TEST(SerialDevice, WaitEndsOnInputAndOnAWakeFromAnotherThread) {
  PtyPair pty;
  auto dev = SerialDevice::Open(pty.SlavePath());
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(dev->Configure({}));
  ASSERT_TRUE(dev->CanWait());

  std::thread modem([&] {
    std::this_thread::sleep_for(50ms);
    pty.Send("X");
  });
  EXPECT_EQ(dev->WaitForInput(), SerialDevice::WaitResult::Input);
  modem.join();
  char c;
  ASSERT_TRUE(test::WaitUntil([&] { return dev->Read(&c, 1) == 1; }));

  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    dev->Wake();
  });
  const auto start = Clock::now();
  EXPECT_EQ(dev->WaitForInput(), SerialDevice::WaitResult::Woken);
  EXPECT_LT(Clock::now() - start, 5s);
  closer.join();
  // The wake is kept: a later wait does not sleep, even with input waiting.
  pty.Send("Y");
  EXPECT_EQ(dev->WaitForInput(), SerialDevice::WaitResult::Woken);
}

TEST(SerialDevice, VanishedDeviceEndsTheWaitAndReadsAsNothing) {
  PtyPair pty;
  auto dev = SerialDevice::Open(pty.SlavePath());
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(dev->Configure({}));

  std::thread unplug([&] {
    std::this_thread::sleep_for(50ms);
    pty.CloseMaster();
  });
  EXPECT_EQ(dev->WaitForInput(), SerialDevice::WaitResult::Gone);
  unplug.join();
  EXPECT_TRUE(dev->Gone());

  // Gone stays gone: every further wait returns at once and costs nothing.
  const double cpuBefore = test::ProcessCpuSeconds();
  char buf[8];
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(dev->WaitForInput(), SerialDevice::WaitResult::Gone);
    EXPECT_EQ(dev->Read(buf, sizeof buf), 0u);
  }
  EXPECT_LT(test::ProcessCpuSeconds() - cpuBefore, 1.0);
  EXPECT_EQ(dev->Write("AT\r", 3), -1);
}

TEST(SerialDevice, WriteGivesUpWhenTheLineTakesNothingMore) {
  PtyPair pty;
  auto dev = SerialDevice::Open(pty.SlavePath());
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(dev->Configure({}));
  // Nobody reads the master: the pty's queue fills and stays full.
  const std::string big(1 << 20, 'x');
  const auto start = Clock::now();
  const long written = dev->Write(big.data(), big.size(), 200ms);
  const auto took = Clock::now() - start;
  EXPECT_GE(written, 0);
  EXPECT_LT(written, long(big.size()));
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 5s);
}

TEST(SerialDevice, AdoptTakesOnlyACharacterDeviceAndReleaseGivesItBack) {
  PtyPair pty;
  const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  auto dev = SerialDevice::Adopt(fd);
  ASSERT_NE(dev, nullptr);
  EXPECT_TRUE(dev->KeepSettings());
  EXPECT_EQ(dev->Release(), fd);
  dev.reset();
  EXPECT_GE(fcntl(fd, F_GETFD), 0) << "still open after release";
  ::close(fd);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_EQ(SerialDevice::Adopt(pipeFds[0]), nullptr);
  EXPECT_EQ(SerialDevice::Adopt(-1), nullptr);
  EXPECT_GE(fcntl(pipeFds[0], F_GETFD), 0) << "a refused descriptor stays the caller's";
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
}  // namespace horalta
