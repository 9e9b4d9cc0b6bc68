/*
 * Converts modem line settings between LineSettings, the sections of lines.ini and "Key=Value"
 * configuration text. ApplyKey checks what both readers take in and ConfigEntries lists what both
 * writers put out, so a new setting has to be added to both. The readers differ on a bad entry:
 * LoadLines goes on with the default, while DecodeConfig refuses the whole configuration. When
 * there is no line file, LoadLines builds the lines itself and saves them through SaveLines.
 */
#include "line_file.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "horalta/common/profile.h"
#include "horalta/common/whole_files.h"
#include "paths.h"

namespace horalta::service {

namespace {

constexpr const char* kLineFile = "lines.ini";

// The length is compared first because a string_view need not end in NUL; strncasecmp then stays
// within both texts.
bool SameKey(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

// "COM1".."COM4" as its number, else 0.
int PortNumber(std::string_view port) {
  if (port.size() != 4 || ::strncasecmp(port.data(), "COM", 3) != 0) return 0;
  return port[3] >= '1' && port[3] <= '4' ? port[3] - '0' : 0;
}

bool ValidSpeed(int speed) {
  for (int s : LineSpeeds())
    if (s == speed) return true;
  return false;
}

// On failure out is left alone, which is how a bad value in the file keeps the default.
bool ParseFlag(std::string_view text, bool& out) {
  if (text == "0" || text == "1") {
    out = text == "1";
    return true;
  }
  return false;
}

// Six digits are enough for 115200 and hold n to 999999, so the sum cannot overflow. Signs and
// blanks are refused; leading zeros pass, so "009600" reads as 9600.
bool ParseSpeed(std::string_view text, int& out) {
  if (text.empty() || text.size() > 6) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (!ValidSpeed(n)) return false;
  out = n;
  return true;
}

// One key of a line, from the file or a configuration; false when the key
// is unknown or the value does not fit it.
bool ApplyKey(std::string_view key, std::string_view value, LineSettings& line) {
  if (SameKey(key, "Name")) {
    if (value.empty() || !PlainText(value, kMaxNameLength)) return false;
    line.name = value;
  } else if (SameKey(key, "Port")) {
    if (!value.empty() && PortNumber(value) == 0) return false;
    line.port = value;
    // Stores one spelling whatever the input's case: "com2" becomes "COM2". Index 3 exists because
    // PortNumber accepted the value as four characters long.
    if (!line.port.empty()) line.port = "COM" + std::string(1, value[3]);
  } else if (SameKey(key, "Device")) {
    // An empty value is allowed and hands the choice of device back to Port; anything else must be
    // an absolute path.
    if (!value.empty() && (value.front() != '/' || !PlainText(value, kMaxDeviceLength)))
      return false;
    line.device = value;
  } else if (SameKey(key, "Speed")) {
    return ParseSpeed(value, line.speed);
  } else if (SameKey(key, "Init")) {
    if (!ValidInit(value)) return false;
    line.init = value;
  } else if (SameKey(key, "DialBilling")) {
    return ParseFlag(value, line.dialBilling);
  } else if (SameKey(key, "DialQuiet")) {
    return ParseFlag(value, line.dialQuiet);
  } else if (SameKey(key, "DialDialTone")) {
    return ParseFlag(value, line.dialDialTone);
  } else if (SameKey(key, "PartialDial")) {
    return ParseFlag(value, line.partialDial);
  } else {
    return false;
  }
  return true;
}

std::string Flag(bool on) { return on ? "1" : "0"; }

// Version is left out, so it never appears in a configuration; SaveLines writes it separately.
std::vector<std::pair<std::string, std::string>> ConfigEntries(const LineSettings& line) {
  return {{"Name", line.name},
          {"Port", line.port},
          {"Device", line.device},
          {"Speed", std::to_string(line.speed)},
          {"Init", line.init},
          {"DialBilling", Flag(line.dialBilling)},
          {"DialQuiet", Flag(line.dialQuiet)},
          {"DialDialTone", Flag(line.dialDialTone)},
          {"PartialDial", Flag(line.partialDial)}};
}

}  // namespace

const std::vector<int>& LineSpeeds() {
  static const std::vector<int> speeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  return speeds;
}

// Bytes above 0x7F are refused whether char is signed or not: as negative numbers they fail the
// first test, as large ones the second.
bool PlainText(std::string_view text, size_t max) {
  if (text.size() > max) return false;
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool ValidInit(std::string_view init) {
  if (init.empty()) return true;
  return PlainText(init, kMaxInitLength) && init.size() >= 2 &&
         ::strncasecmp(init.data(), "AT", 2) == 0;
}

LineSettings SeedLine(int n) {
  LineSettings line;
  line.name = "Modem on COM" + std::to_string(n);
  line.port = "COM" + std::to_string(n);
  return line;
}

LineSettings PortLine(const SerialPort& port, const std::vector<LineSettings>& lines) {
  // A line name is plain ASCII: a name from the hardware database may not be.
  std::string name;
  for (char c : port.name) name += c >= 0x20 && c <= 0x7E ? c : '?';
  // Leaves room for the longest suffix, " 99": 60 characters and 3 make 63, the limit ApplyKey
  // puts on a Name. The loop below stops once n passes 99, so the suffix never grows longer.
  if (name.size() > kMaxNameLength - 3) name.resize(kMaxNameLength - 3);
  // Two modems of one model: the second is "... 2", so each can be chosen.
  std::string unique = name;
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const LineSettings& l : lines)
      taken = taken || ::strcasecmp(l.name.c_str(), unique.c_str()) == 0;
    if (!taken || n > 99) break;
    unique = name + " " + std::to_string(n);
  }
  LineSettings line;
  line.name = unique;
  // A path over the limit would be refused by ApplyKey when the file is next read, leaving the
  // line without its device; the device node is used instead.
  line.device = port.stablePath.size() <= kMaxDeviceLength ? port.stablePath : port.devnode;
  return line;
}

// Both sides are compared by device node, so a line matches whether it names the port by a stable
// path or through a COM mapping. The first matching line wins.
int LineOfPort(const std::vector<LineSettings>& lines, const SerialPort& port,
               const std::vector<SerialPort>& ports) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const SerialPort* p = FindPort(ports, LineDevicePath(lines[i]));
    if (p && p->devnode == port.devnode) return static_cast<int>(i);
  }
  return -1;
}

std::vector<LineSettings> LoadLines(const std::vector<SerialPort>& found) {
  const std::string path = SettingsFile(kLineFile);
  const std::optional<Profile> file = Profile::Read(path);
  if (!file) {
    std::vector<LineSettings> lines;
    for (int n = 1; n <= 4; ++n) lines.push_back(SeedLine(n));
    // The COM lines must be in the list before this loop, so that a modem one of them leads to is
    // not added again. Each new line joins the list at once, which lets PortLine see the names
    // already taken.
    for (const SerialPort& port : found)
      if (LineOfPort(lines, port, found) < 0) lines.push_back(PortLine(port, lines));
    if (!path.empty()) SaveLines(lines);
    return lines;
  }
  std::vector<LineSettings> lines;
  for (const std::string& section : file->Sections()) {
    LineSettings line;
    // Without a Name the line is named after its section, unless that could
    // not be a Name: then after its place, as the next save names the section.
    const bool sectionNames = !section.empty() && PlainText(section, kMaxNameLength);
    line.name = sectionNames ? section : "Line" + std::to_string(lines.size() + 1);
    for (const auto& [key, value] : file->Entries(section)) {
      if (SameKey(key, "Version")) {
        // Handled here because ApplyKey does not know the key, so a configuration passed to
        // DecodeConfig cannot change the version. Other values leave the default 0x00010004.
        if (value == "1.3") line.version = 0x00010003;
      } else {
        ApplyKey(key, value, line);  // a bad value keeps the default
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// Sections are numbered by position, whatever they were called when read: the third line is saved
// as [Line3] and keeps its own name in the Name key. The profile starts empty, so keys that
// LoadLines did not recognize are not carried over.
bool SaveLines(const std::vector<LineSettings>& lines) {
  const std::string path = SettingsFile(kLineFile);
  if (path.empty()) return false;
  Profile file;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string section = "Line" + std::to_string(i + 1);
    for (const auto& [key, value] : ConfigEntries(lines[i])) file.Set(section, key, value);
    if (lines[i].version == 0x00010003) file.Set(section, "Version", "1.3");
  }
  return ReplaceFileWhole(path, file.Text());
}

std::string LineDevicePath(const LineSettings& line) {
  if (!line.device.empty()) return line.device;
  const int n = PortNumber(line.port);
  return n == 0 ? std::string() : ComPortDevice(n);
}

std::string EncodeConfig(const LineSettings& line) {
  std::string text;
  for (const auto& [key, value] : ConfigEntries(line)) text += key + "=" + value + "\n";
  return text;
}

// Works on a copy, so an entry refused halfway changes nothing in line. Keys that are not
// mentioned keep their present values, and the last of a repeated key wins.
bool DecodeConfig(std::string_view config, LineSettings& line) {
  LineSettings edited = line;
  // A copy kept as a C string may carry its terminator along.
  while (!config.empty() && config.back() == '\0') config.remove_suffix(1);
  while (!config.empty()) {
    const size_t end = config.find('\n');
    std::string_view entry = config.substr(0, end);
    // The last entry may lack its newline; the rest then becomes empty and the loop ends.
    config = end == std::string_view::npos ? std::string_view() : config.substr(end + 1);
    if (entry.empty()) continue;
    // Only the first '=' separates, so "Init=ATS0=1" gives the key Init and the value "ATS0=1".
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return false;
    if (!ApplyKey(entry.substr(0, eq), entry.substr(eq + 1), edited)) return false;
  }
  // A line must name a device one way or the other.
  if (edited.port.empty() && edited.device.empty()) return false;
  line = edited;
  return true;
}

}  // namespace horalta::service
