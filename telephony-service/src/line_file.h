#pragma once
// The line devices: one modem each, kept in lines.ini in the settings
// directory, one section per line in device order:
//
//   [Line1]
//   Name=Modem on COM1
//   Port=COM1            follows the program's port mapping at each open
//   Device=              an explicit device path; wins over Port when set
//   Speed=9600           the line speed in bit/s
//   Init=ATE0Q0V1X4      sent after ATZ before each call (empty: none)
//   DialBilling=0        the modem waits for a calling-card tone ($) itself
//   DialQuiet=1          ... for a quiet answer (@)
//   DialDialTone=1       ... for a second dial tone (W)
//   PartialDial=1        the modem dials a number in parts (';')
//   Version=1.4          1.3 lists a line that cannot take 1.4 calls
//
// A missing file is made from COM1..COM4 and the modems found on the
// machine (horalta/common/serial_ports.h), each of those by its stable path
// (/dev/serial/by-id/...), so that the line keeps its modem across reboots
// and replugging. A value that does not read is
// taken at its default. The device configuration that lineGetDevConfig
// hands out is the same keys (Version aside) as "Key=Value" lines.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "horalta/common/serial_ports.h"

namespace horalta::service {

struct LineSettings {
  std::string name;
  std::string port;    // COM1..COM4, or empty
  std::string device;  // a path, or empty
  int speed = 9600;
  std::string init = "ATE0Q0V1X4";
  bool dialBilling = false;
  bool dialQuiet = true;
  bool dialDialTone = true;
  bool partialDial = true;
  uint32_t version = 0x00010004;  // the one version the line speaks
};

// The lines of lines.ini, made from COM1..COM4 and the modems among found
// that no COM port leads to (and saved) when the file does not exist.
std::vector<LineSettings> LoadLines(const std::vector<SerialPort>& found = {});
bool SaveLines(const std::vector<LineSettings>& lines);
// The line made for COM port n.
LineSettings SeedLine(int n);
// The line made for a modem found on the machine: named after it (unlike
// the names of lines), at its stable path.
LineSettings PortLine(const SerialPort& port, const std::vector<LineSettings>& lines);
// The line whose device is port; -1 when none.
int LineOfPort(const std::vector<LineSettings>& lines, const SerialPort& port,
               const std::vector<SerialPort>& ports);

// The device the line opens: Device when set, else Port's mapping, else
// empty.
std::string LineDevicePath(const LineSettings& line);

// The device configuration: the settings as "Key=Value" lines.
std::string EncodeConfig(const LineSettings& line);
// Applies a configuration to line; false, leaving line as it was, when a
// key is unknown or a value is not acceptable.
bool DecodeConfig(std::string_view config, LineSettings& line);

// The speeds a line may be set to, in bit/s.
const std::vector<int>& LineSpeeds();
// Limits of the texts, which reach the modem and the line file.
inline constexpr size_t kMaxNameLength = 63;
inline constexpr size_t kMaxDeviceLength = 255;
inline constexpr size_t kMaxInitLength = 60;
// Printable ASCII only, at most max characters: nothing that could end a
// modem command or a line of the file.
bool PlainText(std::string_view text, size_t max);
// An init string: empty, or a plain text that starts with "AT".
bool ValidInit(std::string_view init);

}  // namespace horalta::service
