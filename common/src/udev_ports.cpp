// The tty devices as udev knows them, and its monitor for devices that come
// and go. Only udev's database and sysfs are read: no device is opened.
#include <libudev.h>

#include <algorithm>

#include "horalta/common/serial_ports.h"

namespace horalta {

namespace {

// The hardware a tty belongs to. The serial core puts devices of its own
// ("serial-base") between a UART and its tty; they are skipped.
udev_device* HardwareParent(udev_device* tty) {
  udev_device* parent = udev_device_get_parent(tty);
  while (parent) {
    const char* subsystem = udev_device_get_subsystem(parent);
    if (!subsystem || std::string(subsystem) != "serial-base") break;
    parent = udev_device_get_parent(parent);
  }
  return parent;
}

DeviceProperties PropertiesOf(udev_device* dev, const std::vector<std::string>& consoles) {
  DeviceProperties d;
  for (udev_list_entry* e = udev_device_get_properties_list_entry(dev); e;
       e = udev_list_entry_get_next(e)) {
    const char* value = udev_list_entry_get_value(e);
    d[udev_list_entry_get_name(e)] = value ? value : "";
  }
  if (udev_device* parent = HardwareParent(dev)) {
    const char* subsystem = udev_device_get_subsystem(parent);
    const char* driver = udev_device_get_driver(parent);
    d["PARENT_SUBSYSTEM"] = subsystem ? subsystem : "";
    d["PARENT_DRIVER"] = driver ? driver : "";
  }
  if (const char* type = udev_device_get_sysattr_value(dev, "type")) d["PORT_TYPE"] = type;
  const char* sysname = udev_device_get_sysname(dev);
  if (sysname && std::find(consoles.begin(), consoles.end(), sysname) != consoles.end())
    d["CONSOLE"] = "1";
  return d;
}

class UdevPorts final : public PortSource {
 public:
  explicit UdevPorts(udev* u) : udev_(u) {
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor_) < 0)) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
  }
  ~UdevPorts() override {
    if (monitor_) udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }
  std::vector<DeviceProperties> Devices() override {
    std::vector<DeviceProperties> devices;
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (!e) return devices;
    const std::vector<std::string> consoles = ConsoleNames();
    udev_enumerate_add_match_subsystem(e, "tty");
    udev_enumerate_scan_devices(e);
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry;
         entry = udev_list_entry_get_next(entry)) {
      udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
      if (!dev) continue;
      devices.push_back(PropertiesOf(dev, consoles));
      udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
    return devices;
  }
  int ChangeFd() const override { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }
  bool TakeChanges() override {
    if (!monitor_) return false;
    bool changed = false;
    // The monitor's socket does not block: this ends when it is drained.
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(dev);
      if (action && (std::string(action) == "add" || std::string(action) == "remove"))
        changed = true;
      udev_device_unref(dev);
    }
    return changed;
  }

 private:
  udev* udev_;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace

std::unique_ptr<PortSource> OpenUdevPorts() {
  udev* u = udev_new();
  if (!u) return nullptr;
  return std::make_unique<UdevPorts>(u);
}

}  // namespace horalta
