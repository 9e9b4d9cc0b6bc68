// The serial ports as the user knows them: which recorded devices are
// offered and by what name, finding a port by any of its paths, the
// recorded source seeing a device come and go, what a user who may not use
// a device is told, and this machine's own udev where it has a database.
#include "horalta/common/serial_ports.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/recorded_ports.h"
#include "support/test_env.h"

namespace horalta {
namespace {

using test::kConsole;
using test::kNoUart;
using test::kOnBoardUart;
using test::kRfcomm;
using test::kUsbAdapter;
using test::kUsbModem;

// Expects exactly one device in the text. EXPECT does not stop the function (ASSERT cannot be used
// where a value is returned), so an empty result falls back to empty properties instead of
// indexing into an empty vector.
DeviceProperties One(const std::string& recorded) {
  const std::vector<DeviceProperties> d = ParseRecordedDevices(recorded);
  EXPECT_EQ(d.size(), 1u);
  return d.empty() ? DeviceProperties{} : d[0];
}

// A recorded device with some properties changed (an empty value removes one).
DeviceProperties With(const std::string& recorded, const DeviceProperties& changes) {
  DeviceProperties d = One(recorded);
  for (const auto& [key, value] : changes) {
    // An empty value stands for removal, so a property that is present but empty cannot be built
    // with this helper.
    if (value.empty()) {
      d.erase(key);
    } else {
      d[key] = value;
    }
  }
  return d;
}

struct NamingCase {
  const char* what;
  DeviceProperties device;
  // Also decides which checks run: with nullptr the loop only expects that no port comes back, and
  // stablePath is not compared.
  const char* name;  // nullptr: not offered
  const char* stablePath;
};

TEST(SerialPorts, EachDeviceIsOfferedOrNotAndNamedAsItsMakerNamesIt) {
  // Most rows start from a recording and change only the properties that one naming rule depends
  // on, so a failing row points to its rule.
  const NamingCase cases[] = {
      {"USB CDC modem, by the hardware database", One(kUsbModem),
       "U.S. Robotics USR5637 56K Faxmodem",
       "/dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00"},
      {"USB CDC modem the database does not know: its own USB strings",
       With(kUsbModem, {{"ID_VENDOR_FROM_DATABASE", ""}, {"ID_MODEL_FROM_DATABASE", ""}}),
       "U.S. Robotics USB Modem", "/dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00"},
      {"USB serial adapter by its strings, the encoded ones whole", One(kUsbAdapter),
       "Prolific Technology Inc. USB-Serial Controller",
       "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"},
      {"USB strings without their encoded form: '_' was a space",
       With(kUsbAdapter, {{"ID_VENDOR_ENC", ""}, {"ID_MODEL_ENC", ""}}),
       "Prolific Technology Inc. USB-Serial Controller",
       "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"},
      {"a device without strings: its ids name nothing",
       With(kUsbAdapter, {{"ID_VENDOR_ENC", ""},
                          {"ID_MODEL_ENC", ""},
                          {"ID_VENDOR", "067b"},
                          {"ID_MODEL", "2303"}}),
       "USB serial adapter ttyUSB1",
       "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"},
      {"a model that begins with its maker says it once",
       With(kUsbAdapter, {{"ID_VENDOR_FROM_DATABASE", "Prolific Technology, Inc."},
                          {"ID_MODEL_FROM_DATABASE", "Prolific Technology, Inc. PL2303 Serial"}}),
       "Prolific Technology, Inc. PL2303 Serial",
       "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"},
      {"only a by-path link: that one",
       With(kUsbModem, {{"DEVLINKS", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"}}),
       "U.S. Robotics USR5637 56K Faxmodem", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"},
      {"another USB tty driver", With(kUsbModem, {{"PARENT_DRIVER", "usb_gadget"}}),
       "U.S. Robotics USR5637 56K Faxmodem",
       "/dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00"},
      {"on-board UART: its device is its stable path", One(kOnBoardUart), "Serial port ttyS1",
       "/nonexistent/dev/ttyS1"},
      {"a UART on a card, named by the database",
       With(kOnBoardUart, {{"PARENT_SUBSYSTEM", "pci"},
                           {"ID_VENDOR_FROM_DATABASE", "MosChip Semiconductor Technology Ltd."},
                           {"ID_MODEL_FROM_DATABASE", "PCIe 9912 Multi-I/O Controller"}}),
       "MosChip Semiconductor Technology Ltd. PCIe 9912 Multi-I/O Controller",
       "/nonexistent/dev/ttyS1"},
      {"the console", One(kConsole), nullptr, ""},
      {"Bluetooth RFCOMM: virtual", One(kRfcomm), nullptr, ""},
      {"a port the kernel keeps without a UART", One(kNoUart), nullptr, ""},
      {"a virtual terminal",
       One("DEVNAME=/nonexistent/dev/tty1\nSUBSYSTEM=tty\nDEVPATH=/devices/virtual/tty/tty1\n"),
       nullptr, ""},
      {"not a tty", With(kUsbModem, {{"SUBSYSTEM", "usb"}}), nullptr, ""},
      {"no device node", With(kUsbModem, {{"DEVNAME", ""}}), nullptr, ""},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<SerialPort> port = DescribePort(c.device);
    if (!c.name) {
      // The streamed text is evaluated only when the expectation fails, that is when there is a
      // port, so reading its name here is sound.
      EXPECT_FALSE(port.has_value()) << port->name;
      continue;
    }
    // ASSERT, because the lines below dereference the port. A failure leaves the whole test, so
    // later rows do not run.
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->name, c.name);
    EXPECT_EQ(port->stablePath, c.stablePath);
    // The kernel name is the part after the last slash: "/nonexistent/dev/ttyS1" gives "ttyS1".
    // The row that removes DEVNAME is not offered and so does not reach at(), which would throw.
    EXPECT_EQ(port->kernelName,
              c.device.at("DEVNAME").substr(c.device.at("DEVNAME").rfind('/') + 1));
  }
}

TEST(SerialPorts, TheListIsInTheOrderOfTheKernelNamesAndFindsAPortByAnyOfItsPaths) {
  const std::vector<DeviceProperties> devices = ParseRecordedDevices(test::AllRecordedPorts());
  ASSERT_EQ(devices.size(), 6u);
  // Six devices go in and three ports come out. This vector must outlive the pointers compared
  // below, since FindPort returns a pointer to an element of it.
  const std::vector<SerialPort> ports = ListPorts(devices);
  std::vector<std::string> names;
  for (const SerialPort& p : ports) names.push_back(p.Label());
  // Label() adds the kernel name in parentheses, except where the name already holds it, as in
  // "Serial port ttyS1".
  EXPECT_EQ(names, (std::vector<std::string>{"U.S. Robotics USR5637 56K Faxmodem (ttyACM0)",
                                             "Serial port ttyS1",
                                             "Prolific Technology Inc. USB-Serial Controller "
                                             "(ttyUSB1)"}));
  // ttyS2 before ttyS10.
  const std::vector<SerialPort> numbered =
      ListPorts({With(kOnBoardUart, {{"DEVNAME", "/nonexistent/dev/ttyS10"}}),
                 With(kOnBoardUart, {{"DEVNAME", "/nonexistent/dev/ttyS2"}})});
  // The devices were passed in the wrong order on purpose. Plain text order would keep ttyS10
  // first, because '1' sorts before '2'; the number has to be compared as a number.
  ASSERT_EQ(numbered.size(), 2u);
  EXPECT_EQ(numbered[0].kernelName, "ttyS2");

  const SerialPort* modem = &ports[0];
  EXPECT_EQ(FindPort(ports, "/nonexistent/dev/ttyACM0"), modem);
  EXPECT_EQ(FindPort(ports, "/dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00"), modem);
  // The modem's stablePath is its by-id link, so finding it by this one shows that the lookup is
  // not limited to stablePath.
  EXPECT_EQ(FindPort(ports, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"), modem);
  EXPECT_EQ(FindPort(ports, "/nonexistent/dev/ttyS0"), nullptr);  // the console is no port
  EXPECT_EQ(FindPort(ports, ""), nullptr);
  // Asked of the raw devices and not of the ports, because the list has already dropped the
  // console.
  EXPECT_TRUE(IsConsole(devices, "/nonexistent/dev/ttyS0"));
  EXPECT_FALSE(IsConsole(devices, "/nonexistent/dev/ttyS1"));

  // A link of the user's own (a [Ports] entry may name one) leads to its port.
  const std::string dir = test::MakeTempDir("serial-ports");
  // The link is not among the device's recorded properties, so it can match only by being resolved
  // on disk. That takes a real file as its target, here an ordinary one in a temporary directory.
  const std::string node = dir + "/ttyACM7";
  std::ofstream(node).put('\n');
  ::symlink(node.c_str(), (dir + "/my-modem").c_str());
  const std::vector<SerialPort> linked = ListPorts({With(kUsbModem, {{"DEVNAME", node}})});
  EXPECT_EQ(FindPort(linked, dir + "/my-modem"), &linked[0]);
  // The same node is now recorded as the console, to show that IsConsole follows links as FindPort
  // does.
  std::vector<DeviceProperties> console = {With(kConsole, {{"DEVNAME", node}})};
  EXPECT_TRUE(IsConsole(console, dir + "/my-modem"));
  test::RemoveTree(dir);
}

TEST(SerialPorts, TheRecordingIsReadAsWrittenAndItsChangesAreSeen) {
  // Covers the format's edges: a comment line, CRLF endings, a value containing '=', two blank
  // lines in a row and a line without a key.
  const std::vector<DeviceProperties> parsed =
      ParseRecordedDevices("# a comment\r\nDEVNAME=/a\r\nID_MODEL=x=y\n\n\n=ignored\nDEVNAME=/b\n");
  // The doubled blank line ends one device and does not add an empty one.
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].at("DEVNAME"), "/a");
  // Only the first '=' separates key from value, so "ID_MODEL=x=y" keeps "x=y".
  EXPECT_EQ(parsed[0].at("ID_MODEL"), "x=y");
  // Just DEVNAME: the line "=ignored" is not stored under an empty key.
  EXPECT_EQ(parsed[1].size(), 1u);

  const std::string dir = test::MakeTempDir("serial-ports");
  const std::string file = dir + "/devices";
  // Opened before the recording exists, so the source has to notice the file being created later.
  std::unique_ptr<PortSource> source = OpenRecordedPorts(file);
  EXPECT_TRUE(source->Devices().empty());  // no file yet: no devices
  ASSERT_GE(source->ChangeFd(), 0);
  // True once the descriptor is readable. After five seconds poll returns 0, so a missed event
  // fails the test instead of hanging it.
  auto readable = [&] {
    pollfd p{source->ChangeFd(), POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
  };
  // Another file in the directory is no change.
  std::ofstream(dir + "/other") << "x";
  ASSERT_TRUE(readable());
  // Readable does not mean changed: the descriptor also wakes for other files, and the caller must
  // go by what TakeChanges returns.
  EXPECT_FALSE(source->TakeChanges());
  // Plugged in: a new file renamed over the recording.
  std::ofstream(dir + "/devices.new") << kUsbModem;
  // A rename within one directory is atomic, so a reader sees either no recording or the complete
  // one.
  std::filesystem::rename(dir + "/devices.new", file);
  ASSERT_TRUE(readable());
  EXPECT_TRUE(source->TakeChanges());
  EXPECT_EQ(ListPorts(source->Devices()).size(), 1u);
  // Unplugged: the file rewritten in place.
  std::ofstream(file, std::ios::trunc) << kRfcomm;
  ASSERT_TRUE(readable());
  EXPECT_TRUE(source->TakeChanges());
  // The recording still holds a device, but RFCOMM is not offered, so the list of ports is empty.
  EXPECT_TRUE(ListPorts(source->Devices()).empty());
  test::RemoveTree(dir);
}

// Run as another user (root may open anything), the advice names the
// device's group and the command that adds the user to it.
TEST(SerialPorts, AUserWhoMayNotUseTheDeviceIsToldWhichGroupAndHow) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The result points to storage that a later group lookup may overwrite, so its gid is used
  // before AccessAdvice is called.
  const group* dialout = ::getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no dialout group";
  // Other users need search permission on the directory; without it the child could not reach the
  // node, whatever the node's own mode.
  const std::string dir = test::MakeTempDir("serial-ports");
  ::chmod(dir.c_str(), 0755);
  const std::string node = dir + "/ttyUSB0";
  std::ofstream(node).put('\n');
  // Owner root and group dialout, with mode 0660 below, leave everyone else without access.
  ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
  ::chmod(node.c_str(), 0660);
  EXPECT_EQ(AccessAdvice(node), "");              // root may
  EXPECT_EQ(AccessAdvice(dir + "/missing"), "");  // nothing there: nothing to be allowed
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A child gives up root because setuid cannot be undone here, and the parent still needs its own
  // rights. The advice comes back through the pipe.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The order matters: setgroups and setgid need the privilege that setuid gives away. Clearing
    // the supplementary groups keeps an inherited dialout membership from granting access.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    const std::string advice = AccessAdvice(node);
    const ssize_t n = ::write(fds[1], advice.data(), advice.size());
    // _exit skips the exit handlers and stream buffers copied from the parent. The codes tell
    // failures apart: 2 for the change of user, 3 for a short write.
    _exit(n == ssize_t(advice.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string advice;
  char buf[512];
  // Reads to end of file, which arrives only because the parent has closed its own write end.
  // Reading comes before waitpid so that a child blocked on a full pipe could not stall both.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) advice.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // $USER stays literal in the advice, for the user's shell to fill in.
  EXPECT_EQ(advice, "You may not use " + node +
                        ": it belongs to the group \"dialout\", which you are not in. Add "
                        "yourself with\n    sudo adduser $USER dialout\nthen log out and log in "
                        "again.");
  test::RemoveTree(dir);
}

TEST(SerialPorts, ModemManagerIsKeptOffTheModemByItsUsbIds) {
  const std::vector<SerialPort> ports =
      ListPorts(ParseRecordedDevices(kUsbModem + "\n" + kOnBoardUart));
  // ttyACM0 sorts before ttyS1, so ports[0] is the modem with USB ids and ports[1] the UART
  // without them.
  ASSERT_EQ(ports.size(), 2u);
  // Matching by vendor and product holds whatever ttyACM number the modem gets when it is plugged
  // in again.
  EXPECT_EQ(ModemManagerRule(&ports[0], ports[0].devnode),
            "ACTION==\"add|change\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0baf\", "
            "ATTRS{idProduct}==\"0303\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
  // Without USB ids, by the device's name.
  EXPECT_EQ(ModemManagerRule(&ports[1], ports[1].devnode),
            "ACTION==\"add|change\", KERNEL==\"ttyS1\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
  // With no known port, the name comes from the path alone: "/dev/ttyACM3" gives "ttyACM3".
  EXPECT_EQ(ModemManagerRule(nullptr, "/dev/ttyACM3"),
            "ACTION==\"add|change\", KERNEL==\"ttyACM3\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");

  // A process table with and without ModemManager in it.
  const std::string proc = test::MakeTempDir("serial-ports-proc");
  // Laid out like /proc: a directory per process id, with the program's name in comm. The name
  // ends in a newline there, which the comparison has to allow for.
  std::filesystem::create_directories(proc + "/17");
  std::ofstream(proc + "/17/comm") << "bash\n";
  EXPECT_FALSE(ModemManagerRuns(proc));
  EXPECT_EQ(HeldAdvice("/dev/ttyACM3", proc), "Another program holds /dev/ttyACM3.");
  std::filesystem::create_directories(proc + "/4242");
  std::ofstream(proc + "/4242/comm") << "ModemManager\n";
  EXPECT_TRUE(ModemManagerRuns(proc));
  const std::string held = HeldAdvice("/dev/ttyACM3", proc);
  // rfind with position 0 tries only the start of the string, so this checks how the advice
  // begins.
  EXPECT_EQ(held.rfind("ModemManager is running and holds /dev/ttyACM3.", 0), 0u) << held;
  EXPECT_NE(held.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos) << held;
  EXPECT_NE(held.find("udevadm control --reload"), std::string::npos) << held;
  test::RemoveTree(proc);
}

// This machine's udev, where it keeps a database: it never offers the
// console, and names what it offers.
TEST(SerialPorts, ThisMachinesUdevNeverOffersTheConsoleAndNamesWhatItOffers) {
  if (!std::filesystem::exists("/run/udev/data")) GTEST_SKIP() << "udev keeps no database here";
  std::unique_ptr<PortSource> udev = OpenUdevPorts();
  // A null source means udev could not be opened, which skips the test and does not fail it.
  if (!udev) GTEST_SKIP() << "udev cannot be used";
  const std::vector<DeviceProperties> devices = udev->Devices();
  ASSERT_FALSE(devices.empty()) << "every Linux machine has tty devices";
  const std::vector<std::string> consoles = ConsoleNames();
  for (const SerialPort& port : ListPorts(devices)) {
    SCOPED_TRACE(port.devnode);
    // ConsoleNames gives bare kernel names such as those in kernelName, without "/dev/".
    EXPECT_EQ(std::find(consoles.begin(), consoles.end(), port.kernelName), consoles.end());
    EXPECT_FALSE(port.name.empty());
    EXPECT_EQ(port.devnode.rfind("/dev/", 0), 0u);
    EXPECT_EQ(port.stablePath.rfind("/dev/", 0), 0u);
  }
  // What it marks as the console is what the kernel says is.
  for (const DeviceProperties& d : devices) {
    auto console = d.find("CONSOLE");
    // Checked in one direction only: a marked device must be among the kernel's consoles, but a
    // console that udev leaves unmarked is not reported here.
    if (console == d.end()) continue;
    const std::string node = d.at("DEVNAME");
    EXPECT_NE(std::find(consoles.begin(), consoles.end(), node.substr(node.rfind('/') + 1)),
              consoles.end());
  }
}

}  // namespace
}  // namespace horalta
