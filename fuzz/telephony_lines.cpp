// The Telephony service's line file and device configurations: on any
// lines.ini, the sections and keys the profile reads are written into a
// fresh profile that reads back as written, the lines read are written and
// read back as the same lines; on any configuration, one that is taken
// encodes to a configuration that decodes to the same line.
//
// Input: lines.ini up to a zero byte, then a device configuration.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "horalta/common/profile.h"
#include "horalta/common/whole_files.h"
#include "line_file.h"
#include "support/scratch_dir.h"

using namespace horalta::service;

namespace {

std::string gDir;

bool Same(const LineSettings& a, const LineSettings& b) {
  return a.name == b.name && a.port == b.port && a.device == b.device && a.speed == b.speed &&
         a.init == b.init && a.dialBilling == b.dialBilling && a.dialQuiet == b.dialQuiet &&
         a.dialDialTone == b.dialDialTone && a.partialDial == b.partialDial &&
         a.version == b.version;
}

bool Same(const std::vector<LineSettings>& a, const std::vector<LineSettings>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!Same(a[i], b[i])) return false;
  return true;
}

bool Same(const horalta::Profile& a, const horalta::Profile& b) {
  if (a.Sections() != b.Sections()) return false;
  for (const std::string& section : a.Sections())
    if (a.Entries(section) != b.Entries(section)) return false;
  return true;
}

// The keys of each section, the values aside; a section without keys
// leaves nothing to write.
std::vector<std::pair<std::string, std::vector<std::string>>> Keys(const horalta::Profile& p) {
  std::vector<std::pair<std::string, std::vector<std::string>>> keys;
  for (const std::string& section : p.Sections()) {
    std::vector<std::string> names;
    for (const auto& entry : p.Entries(section)) names.push_back(entry.first);
    if (!names.empty()) keys.emplace_back(section, names);
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDir = horalta::fuzz::ScratchDirectory("lines");
  setenv("HORALTA_HOME", gDir.c_str(), 1);
  for (int n = 1; n <= 4; ++n)
    setenv(("HORALTA_COM" + std::to_string(n)).c_str(), "/nonexistent/horalta-fuzz", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string_view text = input.substr(0, zero);
  const std::string_view config =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

  const std::string path = gDir + "/lines.ini";
  const std::string copy = gDir + "/copy.ini";
  if (!horalta::ReplaceFileWhole(path, text)) std::abort();

  const std::optional<horalta::Profile> ini = horalta::Profile::Read(path);
  if (!ini) std::abort();
  horalta::Profile written;
  for (const std::string& section : ini->Sections())
    for (const auto& [key, value] : ini->Entries(section)) written.Set(section, key, value);
  if (!horalta::ReplaceFileWhole(copy, written.Text())) std::abort();
  const std::optional<horalta::Profile> back = horalta::Profile::Read(copy);
  if (!back || !Same(written, *back) || Keys(*ini) != Keys(written)) std::abort();

  const std::vector<LineSettings> lines = LoadLines();
  if (!SaveLines(lines) || !Same(lines, LoadLines())) std::abort();

  LineSettings line = lines.empty() ? SeedLine(1) : lines.front();
  const LineSettings before = line;
  if (!DecodeConfig(config, line)) {
    if (!Same(line, before)) std::abort();  // refused: left as it was
    return 0;
  }
  LineSettings decoded = SeedLine(2);
  decoded.version = line.version;  // not part of a configuration
  if (!DecodeConfig(EncodeConfig(line), decoded) || !Same(decoded, line)) std::abort();
  return 0;
}
