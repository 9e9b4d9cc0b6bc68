// The network time watch over D-Bus: a private bus daemon stands in for the
// system bus, with a made-up timedated on it, or no bus at all.
#include "app/time_service_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QVariantMap>
#include <filesystem>

#include "support/test_env.h"
#include "window_fixture.h"

// Checks what the watch concludes from timedated's answer, from its absence and from a missing
// system bus. PrivateBus starts a dbus-daemon, the environment variable makes it the system bus,
// and FakeTimedated answers on it from within the test's own process. LookNow starts a look, and
// WaitForAnswer runs the event loop until the reply is in. The variable must be set before the
// system bus is first used.
extern char** environ;

namespace horalta {
namespace {

// timedated's properties, as the real one answers GetAll.
class FakeTimedated : public QDBusVirtualObject {
 public:
  FakeTimedated(bool ntp, bool synchronized) : ntp_(ntp), synchronized_(synchronized) {}
  QString introspect(const QString&) const override { return {}; }
  // Returning false makes Qt answer the caller with a D-Bus error, so anything but GetAll fails at
  // once instead of waiting for a timeout.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties") ||
        message.member() != QLatin1String("GetAll"))
      return false;
    QVariantMap properties{{QStringLiteral("NTP"), ntp_},
                           {QStringLiteral("NTPSynchronized"), synchronized_},
                           {QStringLiteral("CanNTP"), true}};
    connection.send(message.createReply(QVariant::fromValue(properties)));
    return true;
  }

 private:
  bool ntp_, synchronized_;
};

// A bus daemon of our own, ended by its pid.
class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    // Both ends close on exec in the daemon; the copy that dup2 makes as its standard output does
    // not carry the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string socket = "--address=unix:path=" + dir_ + "/bus";
    std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                  socket};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change until the spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    pollfd p{fds[0], POLLIN, 0};
    // Reads until the address line is complete, waiting up to 5 seconds for each piece. With the
    // parent's write end closed, a daemon that dies early gives n == 0 and ends the loop; the
    // address then stays empty and the test is skipped.
    while (pid_ > 0 && out.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
      char buf[256];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (out.find('\n') != std::string::npos) address_ = out.substr(0, out.find('\n'));
  }
  // The check matters: kill with pid -1 would signal all processes the user may signal. waitpid
  // reaps the daemon before its socket directory is removed.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    test::RemoveTree(dir_);
  }
  const std::string& Address() const { return address_; }

 private:
  std::string dir_ = test::MakeTempDir("horalta-bus");
  pid_t pid_ = -1;
  std::string address_;
};

// Gives up after 10 seconds. Call LookNow first: with no question pending this returns true at
// once.
bool WaitForAnswer(TimeServiceWatch& watch) {
  QElapsedTimer t;
  t.start();
  while (watch.Asking() && t.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return !watch.Asking();
}

class TimeServiceWatchTest : public ::testing::Test {
 protected:
  std::string proc_ = test::MakeTempDir("horalta-proc");  // no processes at all
  void TearDown() override { test::RemoveTree(proc_); }
};

TEST_F(TimeServiceWatchTest, TimedatedsNtpSwitchIsReadOverTheSystemBus) {
  PrivateBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  // Read when the system bus is first used, below.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
  test::App();
  QDBusConnection service =
      QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), QStringLiteral("fake"));
  ASSERT_TRUE(service.isConnected());
  FakeTimedated timedated(true, true);
  ASSERT_TRUE(
      service.registerVirtualObject(QStringLiteral("/org/freedesktop/timedate1"), &timedated));
  // The name comes after the object, so whoever finds the service can already get an answer from
  // it.
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.timedate1")));

  TimeServiceWatch watch(proc_);
  int changes = 0;
  watch.onChange = [&](const NetworkTimeService&) { ++changes; };
  watch.LookNow();
  ASSERT_TRUE(WaitForAnswer(watch));
  EXPECT_EQ(watch.Current(), (NetworkTimeService{true, "systemd-timedated's NTP", true}));
  EXPECT_EQ(changes, 1);
  // The same finding again is no change.
  watch.LookNow();
  ASSERT_TRUE(WaitForAnswer(watch));
  EXPECT_EQ(changes, 1);

  // timedated gone from the bus: judged without it.
  service.unregisterService(QStringLiteral("org.freedesktop.timedate1"));
  watch.LookNow();
  ASSERT_TRUE(WaitForAnswer(watch));
  // The kernel's state differs between machines, so the expected value is computed, with no
  // processes and no answer from timedated.
  EXPECT_EQ(watch.Current(), JudgeNetworkTime({}, std::nullopt, KernelClockSynchronized()));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
}

TEST_F(TimeServiceWatchTest, WithoutASystemBusTheRestIsJudgedQuietly) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/horalta-system-bus", 1);
  test::App();
  // Begins after App(), so output from Qt's own start is not counted.
  testing::internal::CaptureStderr();
  TimeServiceWatch watch(proc_);
  watch.LookNow();
  // No waiting here: without a bus, the finding must be ready when LookNow returns.
  EXPECT_FALSE(watch.Asking());
  EXPECT_EQ(watch.Current(), JudgeNetworkTime({}, std::nullopt, KernelClockSynchronized()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace horalta
