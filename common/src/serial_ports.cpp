// Which tty devices are offered as modems and how they are named, from
// their udev properties; the recorded source that tests and screenshots
// feed; what stands between the user and a device.
#include "horalta/common/serial_ports.h"

#include <dirent.h>
#include <grp.h>
#include <sys/auxv.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace horalta {

namespace {

// A property that is missing and one that is empty look the same to callers.
std::string Get(const DeviceProperties& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? std::string() : it->second;
}

// udev's *_ENC values escape bytes as \xNN.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // All four characters must be present: "A\x20B" becomes "A B", while a cut "\x2" at the end is
    // copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      // Three here and one from the loop step over the whole escape.
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

// A USB string as udev keeps it: the encoded form when there is one, else
// the plain one, whose spaces udev turned into '_'.
std::string UsbString(const DeviceProperties& d, const char* plain, const char* encoded) {
  // An encoded value keeps its real underscores; only the plain form has each '_' turned into a
  // space, since there the two can no longer be told apart.
  std::string s = Get(d, encoded);
  if (!s.empty()) return Trim(Unescape(s));
  s = Get(d, plain);
  std::replace(s.begin(), s.end(), '_', ' ');
  return Trim(s);
}

// A USB device without a product string gets its product id as ID_MODEL:
// that names nothing.
bool NamesNothing(const std::string& s, const std::string& id) {
  return s.empty() || (!id.empty() && s == id);
}

// Builds the name shown to the user, taking udev's hardware database first and the device's own
// strings second. With neither maker nor model it falls back to kind and kernel name, as in "USB
// modem ttyACM0"; with a maker alone, the kind stands in for the model.
std::string DeviceName(const DeviceProperties& d, const std::string& kind,
                       const std::string& kernel) {
  std::string vendor = Get(d, "ID_VENDOR_FROM_DATABASE");
  if (vendor.empty()) vendor = UsbString(d, "ID_VENDOR", "ID_VENDOR_ENC");
  if (NamesNothing(vendor, Get(d, "ID_VENDOR_ID"))) vendor.clear();
  std::string model = Get(d, "ID_MODEL_FROM_DATABASE");
  if (model.empty()) model = UsbString(d, "ID_MODEL", "ID_MODEL_ENC");
  if (NamesNothing(model, Get(d, "ID_MODEL_ID"))) model.clear();
  if (model.empty() && vendor.empty()) return kind + " " + kernel;
  if (model.empty()) return vendor + " " + kind;
  // The model often repeats the maker ("Prolific PL2303"): say it once.
  if (vendor.empty() || model.compare(0, vendor.size(), vendor) == 0) return model;
  return vendor + " " + model;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// ttyS2 before ttyS10: the name's text, then its number.
bool KernelOrder(const SerialPort& a, const SerialPort& b) {
  // "ttyS10" splits into ("ttyS", 10) and "ttyS2" into ("ttyS", 2), so the pairs compare by
  // number. A name without trailing digits gets -1 and sorts ahead of the same text with a number.
  auto split = [](const std::string& n) {
    size_t i = n.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(n[i - 1]))) --i;
    const long num = i < n.size() ? std::strtol(n.c_str() + i, nullptr, 10) : -1;
    return std::make_pair(n.substr(0, i), num);
  };
  return split(a.kernelName) < split(b.kernelName);
}

// The path with its links resolved, or empty when it can't be resolved, for instance because
// nothing is there. Callers must test for empty before comparing.
std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// A file that can't be opened reads as empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file of recorded devices. Its directory is watched, so that a file
// renamed over it is seen as well as one rewritten in place.
class RecordedPorts final : public PortSource {
 public:
  explicit RecordedPorts(std::string file) : file_(std::move(file)) {
    const size_t slash = file_.rfind('/');
    // The slash stays on the directory, so a file directly under the root still yields "/" and not
    // an empty path.
    const std::string dir = slash == std::string::npos ? "." : file_.substr(0, slash + 1);
    base_ = slash == std::string::npos ? file_ : file_.substr(slash + 1);
    // IN_NONBLOCK is what lets the read loop in TakeChanges end once the queue is empty.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(
                        fd_, dir.c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM) < 0) {
      ::close(fd_);
      // Without a watch the devices can still be listed; ChangeFd then gives -1 and TakeChanges
      // finds nothing to read.
      fd_ = -1;
    }
  }
  ~RecordedPorts() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Read afresh at each call, so the list follows the file as it is now.
  std::vector<DeviceProperties> Devices() override { return ParseRecordedDevices(ReadFile(file_)); }
  int ChangeFd() const override { return fd_; }
  // Drains the queue, since an event left unread would keep the descriptor readable. Events for
  // other files in the directory are consumed too but don't count as a change.
  bool TakeChanges() override {
    bool changed = false;
    // The kernel writes inotify_event records into this buffer, and they are read in place, so it
    // needs their alignment.
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && base_ == e->name) changed = true;
        // Records vary in length: len counts the name with its NUL padding, and is added to the
        // fixed header to reach the next one.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return changed;
  }

 private:
  std::string file_, base_;
  int fd_ = -1;
};

// Stands in when udev can't be opened, so callers get a source with an empty list instead of a
// null pointer.
class NoPorts final : public PortSource {
 public:
  std::vector<DeviceProperties> Devices() override { return {}; }
  int ChangeFd() const override { return -1; }
  bool TakeChanges() override { return false; }
};

}  // namespace

std::string SerialPort::Label() const {
  // "Serial port ttyS1" names its device already.
  if (name.size() >= kernelName.size() &&
      name.compare(name.size() - kernelName.size(), kernelName.size(), kernelName) == 0)
    return name;
  return name + " (" + kernelName + ")";
}

// Turns one device's properties into a port, or nothing if it shouldn't be offered. CONSOLE,
// PARENT_SUBSYSTEM, PARENT_DRIVER and PORT_TYPE are not udev properties: the udev source adds
// them, and a recorded file has to spell them out.
std::optional<SerialPort> DescribePort(const DeviceProperties& d) {
  if (Get(d, "SUBSYSTEM") != "tty" || Get(d, "CONSOLE") == "1") return std::nullopt;
  const std::string devnode = Get(d, "DEVNAME");
  if (devnode.empty()) return std::nullopt;
  const std::string parent = Get(d, "PARENT_SUBSYSTEM");
  // Virtual terminals, pseudo-terminals, Bluetooth RFCOMM and the console
  // belong to no hardware of their own.
  if (parent.empty()) return std::nullopt;
  std::string kind;
  // A converter chip has a usb-serial parent; a device that speaks a USB class itself, such as
  // cdc_acm, hangs directly off usb.
  if (parent == "usb-serial") {
    kind = "USB serial adapter";
  } else if (parent == "usb") {
    kind = Get(d, "PARENT_DRIVER") == "cdc_acm" ? "USB modem" : "USB serial device";
  } else {
    // The kernel keeps a few serial ports whether or not a UART is there.
    if (Get(d, "PORT_TYPE") == "0") return std::nullopt;
    kind = "Serial port";
  }
  SerialPort port;
  port.devnode = devnode;
  const size_t slash = devnode.rfind('/');
  port.kernelName = slash == std::string::npos ? devnode : devnode.substr(slash + 1);
  port.name = DeviceName(d, kind, port.kernelName);
  port.links = Words(Get(d, "DEVLINKS"));
  // The node itself is the fallback when udev made no link under the prefixes below.
  port.stablePath = devnode;
  // Order matters: a by-id link follows the device to another socket, while a by-path link names
  // the socket it is plugged into.
  for (const char* prefix : {"/dev/serial/by-id/", "/dev/serial/by-path/"}) {
    auto it = std::find_if(port.links.begin(), port.links.end(),
                           [prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    if (it != port.links.end()) {
      port.stablePath = *it;
      break;
    }
  }
  // The ids stay empty for other buses, and ModemManagerRule then matches by kernel name instead.
  if (Get(d, "ID_BUS") == "usb") {
    port.vendorId = Get(d, "ID_VENDOR_ID");
    port.productId = Get(d, "ID_MODEL_ID");
  }
  return port;
}

std::vector<SerialPort> ListPorts(const std::vector<DeviceProperties>& devices) {
  std::vector<SerialPort> ports;
  for (const DeviceProperties& d : devices)
    if (auto p = DescribePort(d)) ports.push_back(std::move(*p));
  std::sort(ports.begin(), ports.end(), KernelOrder);
  return ports;
}

// Returns a pointer into ports, valid only while that vector lives and isn't changed; null if no
// port matches. All names udev gave are tried before the file system is asked, so a recorded port
// is found even if its node doesn't exist here.
const SerialPort* FindPort(const std::vector<SerialPort>& ports, const std::string& path) {
  if (path.empty()) return nullptr;
  for (const SerialPort& p : ports) {
    if (p.devnode == path || p.stablePath == path) return &p;
    if (std::find(p.links.begin(), p.links.end(), path) != p.links.end()) return &p;
  }
  // A link of our own (a [Ports] entry may name one) that leads to a port.
  const std::string real = Canonical(path);
  for (const SerialPort& p : ports)
    if (!real.empty() && p.devnode == real) return &p;
  return nullptr;
}

// Consoles are dropped by DescribePort, so this searches the raw properties, where they are still
// marked. Both the path as given and its resolved form are compared.
bool IsConsole(const std::vector<DeviceProperties>& devices, const std::string& path) {
  if (path.empty()) return false;
  const std::string real = Canonical(path);
  for (const DeviceProperties& d : devices) {
    if (Get(d, "CONSOLE") != "1") continue;
    const std::string node = Get(d, "DEVNAME");
    if (node == path || (!real.empty() && node == real)) return true;
  }
  return false;
}

// Kernel names such as "ttyS0", without "/dev/". Should sysfs give none, /proc/consoles is read,
// where the first word of each line is the name.
std::vector<std::string> ConsoleNames() {
  std::vector<std::string> names = Words(ReadFile("/sys/class/tty/console/active"));
  if (names.empty()) {
    std::istringstream consoles(ReadFile("/proc/consoles"));
    for (std::string line; std::getline(consoles, line);) {
      const std::vector<std::string> w = Words(line);
      if (!w.empty()) names.push_back(w[0]);
    }
  }
  return names;
}

// Empty means there is nothing to advise: no path, no such file, or access already granted.
std::string AccessAdvice(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  if (::access(path.c_str(), R_OK | W_OK) == 0) return {};
  const group* g = ::getgrgid(st.st_gid);
  // A group id without an entry in the group database gets a usual name for the owner of serial
  // devices.
  const std::string groupName = g && g->gr_name ? g->gr_name : "dialout";
  return "You may not use " + path + ": it belongs to the group \"" + groupName +
         "\", which you are not in. Add yourself with\n    sudo adduser $USER " + groupName +
         "\nthen log out and log in again.";
}

// Prefers the USB ids, which still match when the adapter comes back under another number. Without
// both ids, or without a port, the rule falls back to the kernel name.
std::string ModemManagerRule(const SerialPort* port, const std::string& path) {
  std::string match;
  if (port && !port->vendorId.empty() && !port->productId.empty()) {
    match = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + port->vendorId +
            "\", ATTRS{idProduct}==\"" + port->productId + "\"";
  } else {
    // For a path without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is
    // taken.
    const std::string node = port ? port->kernelName : path.substr(path.rfind('/') + 1);
    match = "KERNEL==\"" + (node.empty() ? std::string("ttyUSB0") : node) + "\"";
  }
  return "ACTION==\"add|change\", " + match + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

// Looks through a proc directory for a process of that name. The directory is a parameter, so
// another tree of the same shape can be searched.
bool ModemManagerRuns(const std::string& procDir) {
  DIR* dir = ::opendir(procDir.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    // Process directories are named by their number; other entries are passed over.
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::ifstream comm(procDir + "/" + entry->d_name + "/comm");
    std::string command;
    // A process may end between the listing and this read; the read then fails and the entry is
    // skipped.
    if (std::getline(comm, command) && command == "ModemManager") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string HeldAdvice(const std::string& path, const std::string& procDir) {
  if (!ModemManagerRuns(procDir)) return "Another program holds " + path + ".";
  // Listed anew to get the USB ids for the rule. The vector must outlive the FindPort result used
  // below, which points into it.
  const std::vector<SerialPort> ports = ListPorts(OpenPortSource()->Devices());
  return "ModemManager is running and holds " + path +
         ". To keep it off the modem, put the line\n" +
         ModemManagerRule(FindPort(ports, path), path) +
         "\nin a file in /etc/udev/rules.d/ (such as 79-horalta-modem.rules), run \"sudo udevadm "
         "control --reload\" and plug the modem in again.";
}

// Blocks of KEY=value lines, one block per device, set apart by blank lines. Lines starting with
// '#' and lines without a key are skipped; a key repeated within a block keeps its last value.
std::vector<DeviceProperties> ParseRecordedDevices(const std::string& text) {
  std::vector<DeviceProperties> devices;
  DeviceProperties current;
  std::istringstream in(text);
  auto flush = [&] {
    // Several blank lines in a row add no empty devices.
    if (!current.empty()) devices.push_back(std::move(current));
    current.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    const size_t eq = line.find('=');
    // Split at the first '=', so the value may hold more of them: "A=b=c" gives key "A" and value
    // "b=c".
    if (eq == std::string::npos || eq == 0) continue;
    current[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The last block needs no blank line after it.
  flush();
  return devices;
}

std::unique_ptr<PortSource> OpenRecordedPorts(const std::string& file) {
  return std::make_unique<RecordedPorts>(file);
}

std::unique_ptr<PortSource> OpenPortSource() {
  const char* recorded = std::getenv("HORALTA_SERIAL_DEVICES");
  // AT_SECURE is nonzero when the program runs with raised privileges, such as setuid; the
  // variable is then ignored, as its value comes from the caller's environment.
  if (recorded && *recorded && ::getauxval(AT_SECURE) == 0) return OpenRecordedPorts(recorded);
  if (auto udev = OpenUdevPorts()) return udev;
  return std::make_unique<NoPorts>();
}

}  // namespace horalta
