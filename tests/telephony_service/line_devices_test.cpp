// The line devices: the line file, versions, capabilities, records that
// grow, handles, and who may hold a device.
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "fake_modem.h"
#include "serial/pty_fixture.h"
#include "service_fixture.h"

namespace horalta::test {
namespace {

// The UUCP lock file of a device, as minicom names it.
std::string LockPath(const std::string& device) {
  char* real = ::realpath(device.c_str(), nullptr);
  std::string name = real;
  std::free(real);
  return std::string(::access("/run/lock", F_OK) == 0 ? "/run/lock" : "/var/lock") + "/LCK.." +
         name.substr(name.rfind('/') + 1);
}

void WriteLock(const std::string& path, long pid) {
  std::ofstream out(path);
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  out << text;
}

class LineDevicesTest : public ServiceTest {};

TEST_F(LineDevicesTest, TheLineFileIsMadeFromTheComPortsAndFollowsTheirMapping) {
  FakeModem modem;
  ::setenv("HORALTA_COM1", modem.Path().c_str(), 1);
  ASSERT_EQ(Initialize(), 4u);
  const std::string file = ReadWholeFile(home_ + "/lines.ini");
  for (const char* key : {"[Line1]", "Name=Modem on COM1", "Port=COM1", "Port=COM4", "Speed=9600"})
    EXPECT_NE(file.find(key), std::string::npos) << key << " in\n" << file;

  auto caps = SizedRecord(1264);
  auto* c = reinterpret_cast<HoraltaLineDevCaps*>(caps.data());
  ASSERT_EQ(lineGetDevCaps(app_, 0, HORALTA_TAPI_VERSION_1_4, 0, c), 0);
  EXPECT_EQ(StringAt(caps, c->lineNameOffset, c->lineNameSize), "Modem on COM1");
  EXPECT_EQ(StringAt(caps, c->providerInfoOffset, c->providerInfoSize),
            "Hayes modem on " + modem.Path());
  EXPECT_EQ(c->stringFormat, STRINGFORMAT_ASCII);
  EXPECT_EQ(c->bearerModes & LINEBEARERMODE_VOICE, LINEBEARERMODE_VOICE);
  EXPECT_EQ(c->mediaModes & LINEMEDIAMODE_DATAMODEM, LINEMEDIAMODE_DATAMODEM);
  EXPECT_EQ(c->lineFeatures & LINEFEATURE_MAKECALL, LINEFEATURE_MAKECALL);
  EXPECT_EQ(c->devCapFlags, LINEDEVCAPFLAGS_DIALQUIET | LINEDEVCAPFLAGS_DIALDIALTONE);
  EXPECT_EQ(c->maxRate, 9600u);

  // The line follows the port: COM1 leads to the modem, COM2 nowhere.
  const uint32_t line = Open(0);
  auto id = SizedRecord(1048);
  auto* v = reinterpret_cast<HoraltaVarString*>(id.data());
  ASSERT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, v, "comm/datamodem"), 0);
  ASSERT_EQ(v->stringSize, 4 + modem.Path().size() + 1);
  int32_t fd;
  std::memcpy(&fd, id.data() + v->stringOffset, 4);
  EXPECT_EQ(fd, -1);
  EXPECT_STREQ(reinterpret_cast<const char*>(id.data() + v->stringOffset + 4),
               modem.Path().c_str());
}

TEST_F(LineDevicesTest, ALineWithoutItsDeviceOpensButOffersNoDataModem) {
  ASSERT_EQ(Initialize(), 4u);  // every COMn leads to a path that does not exist
  const uint32_t line = Open(1);
  auto status = SizedRecord(1088);
  auto* s = reinterpret_cast<HoraltaLineAddressStatus*>(status.data());
  ASSERT_EQ(lineGetAddressStatus(line, 0, s), 0);
  EXPECT_EQ(s->addressFeatures, LINEADDRFEATURE_MAKECALL);
  // The program's check asks with 24 bytes.
  auto id = SizedRecord(24);
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE,
                      reinterpret_cast<HoraltaVarString*>(id.data()), "comm/datamodem"),
            LINEERR_NODEVICE);
  uint32_t call = 0;
  EXPECT_EQ(lineMakeCall(line, &call, "5551234", 0, nullptr), LINEERR_NODEVICE);
  EXPECT_EQ(call, 0u);
  EXPECT_EQ(lineClose(line), 0);
}

TEST_F(LineDevicesTest, VersionsAreAgreedWithinTheLinesRange) {
  WriteLines("[Line1]\nName=New\nPort=COM1\n[Line2]\nName=Old\nPort=COM2\nVersion=1.3\n");
  ASSERT_EQ(Initialize(), 2u);
  struct Case {
    uint32_t device, low, high;
    int32_t result;
    uint32_t agreed;
  } cases[] = {
      {0, 0x00010004, 0x00010004, 0, 0x00010004},
      {0, 0x00010003, 0x00010004, 0, 0x00010004},
      {0, 0x00010003, 0x00010003, LINEERR_INCOMPATIBLEAPIVERSION, 0},
      {1, 0x00010003, 0x00010004, 0, 0x00010003},
      {1, 0x00010004, 0x00010004, LINEERR_INCOMPATIBLEAPIVERSION, 0},
      {0, 0x00010005, 0x00010004, LINEERR_INCOMPATIBLEAPIVERSION, 0},
      {2, 0x00010004, 0x00010004, LINEERR_BADDEVICEID, 0},
  };
  for (const Case& c : cases) {
    uint32_t agreed = 0;
    uint8_t extension[8];
    std::memset(extension, 0xAA, sizeof extension);
    EXPECT_EQ(lineNegotiateAPIVersion(app_, c.device, c.low, c.high, &agreed, extension), c.result)
        << c.device << " " << std::hex << c.low;
    EXPECT_EQ(agreed, c.agreed);
    if (c.result == 0) {
      EXPECT_EQ(extension[7], 0);
    }
  }
  auto caps = SizedRecord(1264);
  auto* c = reinterpret_cast<HoraltaLineDevCaps*>(caps.data());
  EXPECT_EQ(lineGetDevCaps(app_, 1, HORALTA_TAPI_VERSION_1_4, 0, c),
            LINEERR_INCOMPATIBLEAPIVERSION);
  EXPECT_EQ(lineGetDevCaps(app_, 1, HORALTA_TAPI_VERSION_1_3, 0, c), 0);
  EXPECT_EQ(lineGetDevCaps(app_, 0, HORALTA_TAPI_VERSION_1_4, 1, c),
            LINEERR_INCOMPATIBLEEXTVERSION);
}

// Found by fuzzing: a line without a Name took its section's name even where
// that could be no Name (a control character, nothing at all), and the next
// save of the file named it otherwise.
TEST_F(LineDevicesTest, ALineWithoutAUsableNameIsNamedAfterItsPlace) {
  WriteLines(
      "[Line1]\nName=Old\nPort=com1\nVersion=1.3\nSeped=300\n; comment\n"
      "[Li\x0e"
      "e2]\nDevice=/dev/ttyACM0\n[]\nPort=COM3\n[Spare]\nPort=COM4\n");
  ASSERT_EQ(Initialize(), 4u);
  const char* names[] = {"Old", "Line2", "Line3", "Spare"};
  for (uint32_t device = 0; device < 4; ++device) {
    auto caps = SizedRecord(1264);
    auto* c = reinterpret_cast<HoraltaLineDevCaps*>(caps.data());
    const uint32_t version = device == 0 ? HORALTA_TAPI_VERSION_1_3 : HORALTA_TAPI_VERSION_1_4;
    ASSERT_EQ(lineGetDevCaps(app_, device, version, 0, c), 0);
    EXPECT_EQ(StringAt(caps, c->lineNameOffset, c->lineNameSize), names[device]) << device;
  }
}

TEST_F(LineDevicesTest, ShortRecordsSayWhatTheyNeedAndAreFilledWhenGrown) {
  FakeModem modem;
  ::setenv("HORALTA_COM1", modem.Path().c_str(), 1);
  ASSERT_EQ(Initialize(), 4u);
  const uint32_t line = Open(0);
  using Fill = std::function<int32_t(void*)>;
  struct Case {
    const char* name;
    uint32_t fixed;
    Fill fill;
  } cases[] = {
      {"lineGetDevCaps", sizeof(HoraltaLineDevCaps),
       [&](void* r) {
         return lineGetDevCaps(app_, 0, HORALTA_TAPI_VERSION_1_4, 0,
                               static_cast<HoraltaLineDevCaps*>(r));
       }},
      {"lineGetID", sizeof(HoraltaVarString),
       [&](void* r) {
         return lineGetID(line, 0, 0, LINECALLSELECT_LINE, static_cast<HoraltaVarString*>(r),
                          "comm/datamodem");
       }},
      {"lineGetDevConfig", sizeof(HoraltaVarString),
       [&](void* r) {
         return lineGetDevConfig(0, static_cast<HoraltaVarString*>(r), "comm/datamodem");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Smaller than the three sizes: refused.
    auto tiny = SizedRecord(8);
    EXPECT_EQ(c.fill(tiny.data()), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(c.fill(nullptr), LINEERR_INVALPOINTER);
    // Room for the fixed part only, then for half of it.
    uint32_t needed = 0;
    for (uint32_t total : {c.fixed, c.fixed / 2}) {
      auto small = SizedRecord(total);
      ASSERT_EQ(c.fill(small.data()), 0);
      uint32_t sizes[3];
      std::memcpy(sizes, small.data(), sizeof sizes);
      EXPECT_GT(sizes[1], total);
      EXPECT_LE(sizes[2], total);
      if (needed) {
        EXPECT_EQ(sizes[1], needed);
      }
      needed = sizes[1];
    }
    auto grown = SizedRecord(needed);
    ASSERT_EQ(c.fill(grown.data()), 0);
    uint32_t sizes[3];
    std::memcpy(sizes, grown.data(), sizeof sizes);
    EXPECT_EQ(sizes[1], needed);
    EXPECT_EQ(sizes[2], needed);
  }
}

TEST_F(LineDevicesTest, StaleHandlesAndNullsAreRefused) {
  ASSERT_EQ(Initialize(), 4u);
  const uint32_t app = app_;
  const uint32_t line = Open(0);
  auto status = SizedRecord(1088);
  auto* s = reinterpret_cast<HoraltaLineAddressStatus*>(status.data());
  EXPECT_EQ(lineGetAddressStatus(line, 1, s), LINEERR_INVALADDRESSID);
  uint32_t count = 0, handle = 0, agreed = 0;
  EXPECT_EQ(lineInitialize(&handle, nullptr, nullptr, "x", &count), LINEERR_INVALPOINTER);
  // A host record shorter than ours is not read past its end.
  const uint32_t shortHost = 8;
  EXPECT_EQ(lineInitialize(
                &handle, const_cast<uint32_t*>(&shortHost),
                [](uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}, "x", &count),
            LINEERR_INVALPOINTER);
  EXPECT_EQ(lineOpen(app, 0, nullptr, HORALTA_TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_NONE,
                     LINEMEDIAMODE_DATAMODEM, nullptr),
            LINEERR_INVALPOINTER);
  EXPECT_EQ(lineOpen(app, 9, &handle, HORALTA_TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_NONE,
                     LINEMEDIAMODE_DATAMODEM, nullptr),
            LINEERR_BADDEVICEID);
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, nullptr, nullptr), LINEERR_INVALPOINTER);
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_CALL, nullptr, "comm/datamodem"),
            LINEERR_INVALPOINTER);
  auto id = SizedRecord(1048);
  auto* v = reinterpret_cast<HoraltaVarString*>(id.data());
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_CALL, v, "comm/datamodem"),
            LINEERR_INVALCALLHANDLE);
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_ADDRESS, v, "comm/datamodem"),
            LINEERR_INVALCALLSELECT);
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, v, "comm"), LINEERR_INVALDEVICECLASS);
  EXPECT_EQ(lineGetIcon(0, "comm", nullptr), LINEERR_INVALPOINTER);
  void* icon = nullptr;
  EXPECT_EQ(lineGetIcon(0, "comm", &icon), 0);
  EXPECT_STREQ(static_cast<const char*>(icon), "modem");
  EXPECT_EQ(lineGetIcon(0, "wave/out", &icon), LINEERR_INVALDEVICECLASS);

  // After the shut-down nothing of the application answers.
  ASSERT_EQ(lineShutdown(app_), 0);
  app_ = 0;
  EXPECT_EQ(lineShutdown(app), LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineNegotiateAPIVersion(app, 0, 0x00010004, 0x00010004, &agreed, nullptr),
            LINEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineGetAddressStatus(line, 0, s), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(lineClose(line), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(lineSetStatusMessages(line, 0, 0), LINEERR_INVALLINEHANDLE);
  uint32_t call = 0;
  EXPECT_EQ(lineMakeCall(line, &call, "1", 0, nullptr), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(lineDrop(line, nullptr, 0), LINEERR_INVALCALLHANDLE);

  // A line file without lines: no devices, and no application.
  WriteLines("");
  EXPECT_EQ(lineInitialize(
                &handle, &host_,
                [](uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}, "x", &count),
            LINEERR_NODEVICE);
}

// Counts the opens of a device, as the simulator notices its caller.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  int Opens() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++opens_;
        at += ssize_t(sizeof *event + event->len);
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

// Listing and checking lines touches no device: only the call opens one.
TEST_F(LineDevicesTest, OnlyACallOpensTheLinesDevice) {
  FakeModem first, second;
  second.Answer("");  // keeps dialing
  ::setenv("HORALTA_COM1", first.Path().c_str(), 1);
  ::setenv("HORALTA_COM2", second.Path().c_str(), 1);
  OpenWatch firstOpens(first.Path()), secondOpens(second.Path());
  termios before{};
  ASSERT_EQ(::tcgetattr(first.Slave(), &before), 0);
  ASSERT_EQ(Initialize(), 4u);

  // What the program's check of a line asks, on every line.
  for (uint32_t device = 0; device < 4; ++device) {
    const uint32_t line = Open(device);
    auto status = SizedRecord(1088);
    ASSERT_EQ(
        lineGetAddressStatus(line, 0, reinterpret_cast<HoraltaLineAddressStatus*>(status.data())),
        0);
    auto id = SizedRecord(1048);
    auto* v = reinterpret_cast<HoraltaVarString*>(id.data());
    EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE, v, "comm/datamodem"),
              device < 2 ? 0 : LINEERR_NODEVICE)
        << device;
    int exclusive = 1;
    ASSERT_EQ(::ioctl(first.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ASSERT_EQ(lineClose(line), 0);
  }
  EXPECT_EQ(firstOpens.Opens(), 0);
  EXPECT_EQ(secondOpens.Opens(), 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(first.Slave(), &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);  // no speed, HUPCL or flow control set

  // A call on the second line opens that device, and no other.
  const uint32_t line = Open(1);
  uint32_t call = 0;
  ASSERT_GT(lineMakeCall(line, &call, "5551234", 0, nullptr), 0);
  ASSERT_TRUE(second.WaitForCommand("ATDT5551234"));
  EXPECT_EQ(secondOpens.Opens(), 1);
  EXPECT_EQ(firstOpens.Opens(), 0);
  ASSERT_EQ(lineClose(line), 0);
}

// A device that is not a terminal, or that this process may not use, is
// there but offers no modem; the check says so without opening it.
TEST_F(LineDevicesTest, ADeviceThatIsNoTerminalOffersNoDataModem) {
  const std::string file = home_ + "/not-a-device";
  WriteLines("[Line1]\nName=File\nDevice=" + file + "\n[Line2]\nName=Null\nDevice=/dev/null\n");
  { std::ofstream(file) << "x"; }
  ASSERT_EQ(Initialize(), 2u);
  const uint32_t line = Open(0);
  auto id = SizedRecord(24);
  EXPECT_EQ(lineGetID(line, 0, 0, LINECALLSELECT_LINE,
                      reinterpret_cast<HoraltaVarString*>(id.data()), "comm/datamodem"),
            LINEERR_NODEVICE);
  uint32_t call = 0;
  EXPECT_EQ(lineMakeCall(line, &call, "5551234", 0, nullptr), LINEERR_NODEVICE);
  ASSERT_EQ(lineClose(line), 0);
  // A character device, but no terminal: only opening it tells.
  const uint32_t null = Open(1);
  EXPECT_EQ(lineGetID(null, 0, 0, LINECALLSELECT_LINE,
                      reinterpret_cast<HoraltaVarString*>(id.data()), "comm/datamodem"),
            0);
  EXPECT_EQ(lineMakeCall(null, &call, "5551234", 0, nullptr), LINEERR_NODEVICE);
  ASSERT_EQ(lineClose(null), 0);
}

TEST_F(LineDevicesTest, ADeviceHeldByAnotherProgramIsAllocated) {
  FakeModem modem;
  modem.Answer("");  // keeps dialing
  ::setenv("HORALTA_COM1", modem.Path().c_str(), 1);
  ASSERT_EQ(Initialize(), 4u);
  const std::string lock = LockPath(modem.Path());
  uint32_t call = 0;

  // Another program's advisory lock is seen without opening the device;
  // its exclusive use, only when the call opens it.
  for (int how = 0; how < 2; ++how) {
    const int other = ::open(modem.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    if (how == 0) ::flock(other, LOCK_EX);
    if (how == 1) ::ioctl(other, TIOCEXCL);
    int32_t result = 0;
    const uint32_t line = Open(0, &result);
    if (how == 0) {
      EXPECT_EQ(result, LINEERR_ALLOCATED);
    } else {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(lineMakeCall(line, &call, "5551234", 0, nullptr), LINEERR_ALLOCATED);
      EXPECT_EQ(lineClose(line), 0);
    }
    ::ioctl(other, TIOCNXCL);
    ::close(other);
    EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "the lock is left behind";
  }

  // A live process's UUCP lock: this one's, as when the program's own
  // serial path holds the port. (A lock left by a crash here is stale.)
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } removeLock{lock};
  WriteLock(lock, ::getpid());
  int32_t result = 0;
  Open(0, &result);
  EXPECT_EQ(result, LINEERR_ALLOCATED);
  char ours[16];
  std::snprintf(ours, sizeof ours, "%10d\n", int(::getpid()));
  EXPECT_EQ(ReadWholeFile(lock), ours);

  // A dead process's lock is stale: the line opens, and the call replaces
  // the lock with ours.
  const pid_t dead = ::fork();
  if (dead == 0) _exit(0);
  ::waitpid(dead, nullptr, 0);
  WriteLock(lock, dead);
  const uint32_t line = Open(0);
  ASSERT_GT(lineMakeCall(line, &call, "5551234", 0, nullptr), 0);
  EXPECT_EQ(ReadWholeFile(lock), ours);
  // While we hold it, a second program is kept out by the exclusive mode.
  int exclusive = 0;
  ASSERT_EQ(::ioctl(modem.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  // Closing lets go of both.
  ASSERT_EQ(lineClose(line), 0);
  EXPECT_NE(::access(lock.c_str(), F_OK), 0);
  ASSERT_EQ(::ioctl(modem.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
}

TEST_F(LineDevicesTest, TwoOpensOfOneDeviceShareItAndSeeItsCall) {
  FakeModem modem;
  modem.Answer("");  // keeps dialing
  ::setenv("HORALTA_COM1", modem.Path().c_str(), 1);
  ASSERT_EQ(Initialize(), 4u);
  const uint32_t first = Open(0);
  const uint32_t second = Open(0);
  uint32_t call = 0;
  const int32_t request = lineMakeCall(first, &call, "5551234", 0, nullptr);
  ASSERT_GT(request, 0);
  ASSERT_TRUE(modem.WaitForCommand("ATDT5551234"));
  auto status = SizedRecord(1088);
  auto* s = reinterpret_cast<HoraltaLineAddressStatus*>(status.data());
  ASSERT_EQ(lineGetAddressStatus(second, 0, s), 0);
  EXPECT_EQ(s->addressFeatures, 0u);  // the program calls it in use
  EXPECT_EQ(s->numActiveCalls, 1u);
  uint32_t other = 0;
  EXPECT_EQ(lineMakeCall(second, &other, "5551234", 0, nullptr), LINEERR_CALLUNAVAIL);
  // Closing the line that made the call hangs it up; the other line stays.
  ASSERT_EQ(lineClose(first), 0);
  EXPECT_EQ(lineGetCallStatus(call, nullptr), LINEERR_INVALPOINTER);
  HoraltaLineCallStatus gone{};
  gone.totalSize = sizeof gone;
  EXPECT_EQ(lineGetCallStatus(call, &gone), LINEERR_INVALCALLHANDLE);
  EXPECT_TRUE(modem.WaitForCommand("ATH0"));
  EXPECT_TRUE(PumpUntil([&] {
    lineGetAddressStatus(second, 0, s);
    return s->addressFeatures == LINEADDRFEATURE_MAKECALL;
  }));
}

}  // namespace
}  // namespace horalta::test
