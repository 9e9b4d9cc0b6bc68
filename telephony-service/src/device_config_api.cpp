// A line device's configuration: lineGetDevConfig, lineSetDevConfig and
// lineConfigDialogEdit. The configuration is the line's settings as text
// (line_file.h), opaque to the program.
#include <strings.h>

#include <QApplication>
#include <cstdio>

#include "config_dialog.h"
#include "horalta/telephony_abi.h"
#include "line_registry.h"
#include "paths.h"
#include "records.h"
#include "trace.h"

using namespace horalta::service;

namespace {

// A configuration longer than this is not one of ours.
constexpr uint32_t kMaxConfigIn = 4096;

bool DataModemClass(const char* deviceClass) {
  return deviceClass && ::strcasecmp(deviceClass, "comm/datamodem") == 0;
}

// The longest configuration a line can have: the room lineConfigDialogEdit
// asks for before it shows the dialog, so that an edit is never lost to a
// record too small for it.
uint32_t MaxConfigSize() {
  LineSettings line;
  line.name.assign(kMaxNameLength, 'n');
  line.port = "COM1";
  line.device.assign(kMaxDeviceLength, 'd');
  line.speed = 115200;
  line.init.assign(kMaxInitLength, 'i');
  return uint32_t(EncodeConfig(line).size());
}

int32_t WriteConfig(HoraltaVarString* out, const std::string& text) {
  RecordWriter w(out, sizeof *out);
  w.Begin();
  const bool fits = w.FixedFits();
  if (fits) out->stringFormat = STRINGFORMAT_BINARY;
  w.Append(text.data(), uint32_t(text.size()), fits ? &out->stringSize : nullptr,
           fits ? &out->stringOffset : nullptr);
  return w.Finish();
}

// The settings of a device, or an error.
int32_t DeviceSettings(uint32_t device, LineSettings& line) {
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  r.EnsureLoaded();
  if (!r.ValidDevice(device)) return LINEERR_BADDEVICEID;
  line = r.lines[device];
  return 0;
}

std::string Summary(const LineSettings& line) {
  const std::string where =
      line.device.empty() ? line.port + " (" + LineDevicePath(line) + ")" : line.device;
  return line.name + " on " + where + ", " + std::to_string(line.speed) + " bit/s, init \"" +
         line.init + "\"";
}

}  // namespace

extern "C" {

int32_t lineGetDevConfig(uint32_t device, HoraltaVarString* config, const char* deviceClass) {
  if (!deviceClass) return LINEERR_INVALPOINTER;
  if (!DataModemClass(deviceClass)) return LINEERR_INVALDEVICECLASS;
  if (int32_t e = RecordWriter(config, sizeof *config).Check()) return e;
  LineSettings line;
  if (int32_t e = DeviceSettings(device, line)) return e;
  return WriteConfig(config, EncodeConfig(line));
}

// Applies the configuration to the line and saves the line file. When the
// file cannot be written the line still takes the settings for as long as
// the service runs, and the answer is LINEERR_OPERATIONFAILED.
int32_t lineSetDevConfig(uint32_t device, const void* config, uint32_t size,
                         const char* deviceClass) {
  if (!config || !deviceClass) return LINEERR_INVALPOINTER;
  if (!DataModemClass(deviceClass)) return LINEERR_INVALDEVICECLASS;
  if (size == 0 || size > kMaxConfigIn) return LINEERR_INVALPARAM;
  std::lock_guard lock(ServiceMutex());
  Registry& r = Service();
  r.EnsureLoaded();
  if (!r.ValidDevice(device)) return LINEERR_BADDEVICEID;
  LineSettings line = r.lines[device];
  if (!DecodeConfig(std::string_view(static_cast<const char*>(config), size), line))
    return LINEERR_INVALPARAM;
  r.lines[device] = line;
  if (!SaveLines(r.lines)) {
    Trace("cannot save the line file");
    return LINEERR_OPERATIONFAILED;
  }
  return 0;
}

int32_t lineConfigDialogEdit(uint32_t device, void* owner, const char* deviceClass,
                             const void* configIn, uint32_t sizeIn, HoraltaVarString* configOut) {
  if (!deviceClass || (!configIn && sizeIn > 0)) return LINEERR_INVALPOINTER;
  if (!DataModemClass(deviceClass)) return LINEERR_INVALDEVICECLASS;
  RecordWriter w(configOut, sizeof *configOut);
  if (int32_t e = w.Check()) return e;
  LineSettings line;
  if (int32_t e = DeviceSettings(device, line)) return e;
  // No configuration given: the line's own.
  if (sizeIn > kMaxConfigIn ||
      (sizeIn > 0 &&
       !DecodeConfig(std::string_view(static_cast<const char*>(configIn), sizeIn), line)))
    return LINEERR_INVALPARAM;

  const uint32_t room = sizeof(HoraltaVarString) + MaxConfigSize();
  uint32_t total;
  std::memcpy(&total, configOut, sizeof total);
  if (total < room) {
    w.Begin();
    w.Reserve(room - uint32_t(sizeof(HoraltaVarString)), nullptr, nullptr);
    return w.Finish();
  }
  if (NonInteractive()) {
    std::fprintf(stderr, "box: Modem Settings: %s\n", Summary(line).c_str());
  } else {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return LINEERR_OPERATIONFAILED;
    // Cancelled: the configuration comes back as it went in.
    EditLineSettings(owner, line);
  }
  return WriteConfig(configOut, EncodeConfig(line));
}

}  // extern "C"
