/*
 * Builds the service's paths from the settings directory and reads the unattended switch from the
 * environment.
 */
#include "paths.h"

#include <cstdlib>

#include "horalta/common/profile.h"

namespace horalta::service {

std::string SettingsFile(const std::string& name) {
  const std::string dir = SettingsDirectory();
  return dir.empty() ? std::string() : dir + "/" + name;
}

std::string ComPortDevice(int n) { return PortPath(SettingsFilePath(), n); }

bool NonInteractive() {
  const char* v = std::getenv("HORALTA_NONINTERACTIVE");
  // Unset, empty and "0" mean no; anything else, even "false", means yes.
  return v && *v && std::string(v) != "0";
}

}  // namespace horalta::service
