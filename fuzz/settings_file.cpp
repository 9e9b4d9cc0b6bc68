// The settings file's reader and writer on any ZEB.INI: read, written, read
// and written again gives the same file (the first reading has cleaned every
// value, so the second changes nothing), and every line outside the [ZEB]
// sections is kept as it was, in its place.
#include "app/settings_file.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record_files.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/scratch_dir.h"
#include "sync/core.h"

using namespace horalta;

namespace {

const std::string& Path() {
  static const std::string path = horalta::fuzz::ScratchDirectory("settings") + "/ZEB.INI";
  return path;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool IsZeb(std::string_view name) {
  return name.size() == 3 && (name[0] | 0x20) == 'z' && (name[1] | 0x20) == 'e' &&
         (name[2] | 0x20) == 'b';
}

// The file's lines (each without its line end and one CR before it) that
// lie outside every [ZEB] section; whether it has such a section.
std::vector<std::string> OutsideZeb(std::string_view text, bool& hasZeb) {
  std::vector<std::string> lines;
  hasZeb = false;
  bool inZeb = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = Trim(line);
    if (!t.empty() && t.front() == '[') {
      t.remove_prefix(1);
      const size_t close = t.find(']');
      inZeb = IsZeb(Trim(t.substr(0, close)));
      hasZeb = hasZeb || inZeb;
    }
    if (!inZeb) lines.emplace_back(line);
  }
  return lines;
}

std::string ReadAndWrite(const std::string& path) {
  test::FakeDesktop desktop;
  test::ManualClock clock;
  Core core;
  core.desktop = &desktop;
  core.clock = &clock;
  core.settingsPath = path;
  ReadDisplaySettings(core);
  if (!LoadSettings(core, [](int port) { return port == 3; })) std::abort();
  WindowPlacement placement = core.settings.Placement;
  if (!SaveSettings(core, placement)) std::abort();
  std::string text;
  if (!ReadRegularFile(path, text)) std::abort();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view original(reinterpret_cast<const char*>(data), size);
  const std::string& path = Path();
  ::unlink(path.c_str());
  if (!ReplaceFileWhole(path, original)) std::abort();

  const std::string first = ReadAndWrite(path);
  const std::string second = ReadAndWrite(path);
  if (first != second) std::abort();

  bool hadZeb = false, hasZeb = false;
  std::vector<std::string> before = OutsideZeb(original, hadZeb);
  const std::vector<std::string> after = OutsideZeb(first, hasZeb);
  if (!hasZeb) std::abort();
  // A new [ZEB] section at the end is set off by one blank line.
  if (!hadZeb && !before.empty() && !Trim(before.back()).empty()) before.emplace_back();
  if (before != after) std::abort();
  return 0;
}
