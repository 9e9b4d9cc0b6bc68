#pragma once
// The machine's serial ports as the user knows them: which tty devices may
// have a modem behind them (a USB modem, a USB serial adapter, a serial port
// of the board or of a card, never the console or a virtual terminal), the
// name each goes by (the maker and model from the hardware database or the
// device's own USB strings) and the path that stays the same across reboots
// and replugging (/dev/serial/by-id/...).
//
// The list comes from a PortSource: udev, or a recorded file of device
// properties (HORALTA_SERIAL_DEVICES, for tests and screenshots). Listing
// reads properties only; no device is opened. The program's serial path and
// the Telephony service both use this, so a modem is named alike in both.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace horalta {

// One device's udev properties (DEVNAME, DEVLINKS, ID_VENDOR, ...), plus
// what the tty's properties do not say, under names of our own:
// PARENT_SUBSYSTEM and PARENT_DRIVER (the hardware the tty belongs to, empty
// for a virtual one), PORT_TYPE (the serial core's "type" attribute; 0 is a
// port without a UART) and CONSOLE=1 for a console device.
using DeviceProperties = std::map<std::string, std::string>;

struct SerialPort {
  std::string name;        // "U.S. Robotics USR5637 56K Faxmodem"
  std::string kernelName;  // "ttyACM0"
  std::string devnode;     // "/dev/ttyACM0"
  std::string stablePath;  // "/dev/serial/by-id/usb-...", else devnode
  std::vector<std::string> links;
  std::string vendorId, productId;  // USB ids, for a udev rule; empty otherwise

  // "U.S. Robotics USR5637 56K Faxmodem (ttyACM0)"; "Serial port ttyS1"
  std::string Label() const;
  bool operator==(const SerialPort&) const = default;
};

// The port a device is, or none when it is no place for a modem.
std::optional<SerialPort> DescribePort(const DeviceProperties& device);
// The ports among devices, in the order of their kernel names (ttyS2 before
// ttyS10).
std::vector<SerialPort> ListPorts(const std::vector<DeviceProperties>& devices);
// The port that path leads to (its device node, one of its links, or a link
// that resolves to it); null when none.
const SerialPort* FindPort(const std::vector<SerialPort>& ports, const std::string& path);
// true when path is (or leads to) the console device of devices.
bool IsConsole(const std::vector<DeviceProperties>& devices, const std::string& path);

// The names the kernel gives the console devices now
// (/sys/class/tty/console/active, else /proc/consoles).
std::vector<std::string> ConsoleNames();

// What the user must do before the device at path can be opened when this
// process may not read and write it: the group the device belongs to, with
// the command that adds the user. Empty when it may, or nothing is there.
std::string AccessAdvice(const std::string& path);
// true when a ModemManager process runs (procDir is the process table).
bool ModemManagerRuns(const std::string& procDir = "/proc");
// What to do about a port that another program holds: when ModemManager
// runs, the udev rule that keeps it off this modem and how to apply it.
std::string HeldAdvice(const std::string& path, const std::string& procDir = "/proc");
// The udev rule that keeps ModemManager off the port: by its USB ids where
// it has them, so that it holds whatever the device's number.
std::string ModemManagerRule(const SerialPort* port, const std::string& path);

class PortSource {
 public:
  virtual ~PortSource() = default;
  // The tty devices there now.
  virtual std::vector<DeviceProperties> Devices() = 0;
  // A descriptor that becomes readable when devices come or go; -1 when the
  // source cannot tell.
  virtual int ChangeFd() const = 0;
  // Takes what made ChangeFd readable; true when a device came or went.
  virtual bool TakeChanges() = 0;
};

// udev, or the recorded file HORALTA_SERIAL_DEVICES names (not in a
// set-user-ID process). Never null: without udev, a source of no devices.
std::unique_ptr<PortSource> OpenPortSource();
// The recorded file: blocks of KEY=VALUE lines, one block per device,
// separated by empty lines; '#' starts a comment line. Rewriting the file
// (or renaming a new one over it) counts as devices coming or going. A
// missing file holds no devices.
std::unique_ptr<PortSource> OpenRecordedPorts(const std::string& file);
// udev's devices; null when udev cannot be used.
std::unique_ptr<PortSource> OpenUdevPorts();
// Parses a recorded file's text.
std::vector<DeviceProperties> ParseRecordedDevices(const std::string& text);

}  // namespace horalta
