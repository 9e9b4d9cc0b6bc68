#include "app/settings_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "horalta/common/profile.h"
#include "sync/core.h"

namespace horalta {

namespace {

constexpr std::string_view kSection = "ZEB";

// Buffer sizes of the text keys: a value keeps one byte less.
constexpr size_t kCommandBuffer = 79;
constexpr size_t kDialTypeBuffer = 2;
constexpr size_t kLineBuffer = 39;
constexpr size_t kHostBuffer = 59;
constexpr size_t kOptionsBuffer = 20;
constexpr size_t kMachineBuffer = 10;
constexpr size_t kFontBuffer = 80;
constexpr size_t kFaceNameKept = 31;
constexpr size_t kNumberTextBuffer = 79;  // Color, Style, Position
constexpr size_t kOsBuffer = 10;
constexpr size_t kTelephonyNameBuffer = 79;  // Location, Device
constexpr size_t kChronySocketBuffer = 256;
// Marks fed to chrony in one call: at least one, and not so many that a
// call abroad runs on for minutes.
constexpr int kChronyMarksMost = 100;

constexpr const char* kDefaultOptions = "0,0,0,0,1,1,1,1,2";
constexpr const char* kDefaultStyle = "0,700,1,128";
constexpr const char* kDefaultPosition = "50,44,204,196,0,0,0";
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kShowMinimized = 2;

void Beep(Core& core) {
  if (core.desktop) core.desktop->Beep();
}

// Numbers separated by single commas, read the way "%d,%d,..." reads them:
// blanks before each number, an optional sign, at least one digit, and the
// comma right after the number. Returns how many were read; values are held
// within +-2^32 so that both the signed and the unsigned fields can be
// taken from them.
int ScanNumbers(std::string_view text, int64_t* out, int count) {
  constexpr int64_t kHold = int64_t(1) << 32;
  size_t i = 0;
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != ',') return n;
      ++i;
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return n;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      v = std::min(v * 10 + (text[i] - '0'), kHold);
    out[n] = negative ? -v : v;
  }
  return count;
}

// A "%d" field: held within the int range.
int AsInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }
// A "%u" field: a negative number wraps, as the unsigned conversion does.
uint32_t AsUnsigned(int64_t v) {
  if (v >= 0) return static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX));
  return static_cast<uint32_t>(-static_cast<uint32_t>(std::min<int64_t>(-v, UINT32_MAX)));
}

std::string Number(long long v) { return std::to_string(v); }

// Every system this program runs on counts as the NT family: the clock is
// set through a right, not through the BIOS.
int RunningSystemOs() { return kOsNt; }

void ReadOptions(Settings& s, const Profile& p) {
  std::string text = p.GetString(kSection, "Options", kDefaultOptions, kOptionsBuffer);
  int64_t v[9];
  if (ScanNumbers(text, v, 9) == 9) {
    for (int i = 0; i < 9; ++i) {
      int f = AsInt(v[i]);
      if (i < 4)
        s.Options[i] = (f == 0 || f == 1) ? f : 0;
      else if (i < 8)
        s.Options[i] = (f == 0 || f == 1) ? f : 1;
      else
        s.Options[i] = (f >= 0 && f <= 2) ? f : 2;
    }
  } else {
    s.Options = {0, 0, 0, 0, 1, 0, 1, 1, 2};
    s.Configured = 0;
  }
  s.LastWeekdayStyle = s.Options[8] != 0 ? s.Options[8] : 2;
}

void ReadPosition(Core& core, const Profile& p) {
  WindowPlacement& w = core.settings.Placement;
  std::string text = p.GetString(kSection, "Position", kDefaultPosition, kNumberTextBuffer);
  int64_t v[7];
  int read = ScanNumbers(text, v, 7);
  // What was not read stays 0.
  auto field = [&](int i) { return i < read ? v[i] : 0; };
  w.left = AsInt(field(0));
  w.top = AsInt(field(1));
  w.right = AsInt(field(2));
  w.bottom = AsInt(field(3));
  w.flags = AsUnsigned(field(4));
  w.minX = AsInt(field(5));
  w.minY = AsInt(field(6));
  if (read < 7) Beep(core);
}

}  // namespace

void ReadDisplaySettings(Core& core) {
  Settings& s = core.settings;
  const Profile p = Profile::Load(core.settingsPath);

  s.Font.faceName =
      p.GetString(kSection, "Font", "Courier New", kFontBuffer).substr(0, kFaceNameKept);
  s.ThreeD = p.GetInt(kSection, "3D", 2);

  // The colour holds the button face until Color parses.
  s.Color = s.ButtonFace;
  std::string color = p.GetString(kSection, "Color", Number(s.ButtonFace), kNumberTextBuffer);
  int64_t c;
  if (ScanNumbers(color, &c, 1) == 1)
    s.Color = static_cast<uint32_t>(AsInt(c));  // "%ld" of a 32-bit long
  else
    Beep(core);
  if (s.ThreeD == 2) {  // never set: a raised face in the button-face colour
    s.Color = s.ButtonFace;
    s.ThreeD = 1;
  }

  std::string style = p.GetString(kSection, "Style", kDefaultStyle, kNumberTextBuffer);
  int64_t v[4];
  if (ScanNumbers(style, v, 4) == 4) {
    s.Font.weight = AsInt(v[1]);
    s.Font.italic = static_cast<uint8_t>(AsInt(v[2]));
    s.Font.charSet = static_cast<uint8_t>(AsInt(v[3]));
    if (AsUnsigned(v[0]) == kShowMinimized) s.StartMinimized = true;
  } else {
    Beep(core);
    s.Font.weight = 400;
    s.Font.italic = 0;
    s.Font.charSet = 128;
  }
  // The window is always placed shown normally; minimizing is left to
  // StartMinimized.
  s.Placement.showCmd = kShowNormal;
}

bool LoadSettings(Core& core, const PortProbe& probe) {
  Settings& s = core.settings;
  const Profile p = Profile::Load(core.settingsPath);
  auto Int = [&](std::string_view key, int fallback) { return p.GetInt(kSection, key, fallback); };
  auto Text = [&](std::string_view key, std::string_view fallback, size_t buffer) {
    return p.GetString(kSection, key, fallback, buffer);
  };

  // No Com (or an empty one): the first port that opens, else port 1. The
  // port number is set before each try, as the probe may open by it.
  if (p.Find(kSection, "Com").value_or("").empty()) {
    bool found = false;
    for (int n = 1; n <= 4 && !found; ++n) {
      s.Com = static_cast<uint8_t>(n);
      found = probe && probe(n);
    }
    if (!found) s.Com = 1;
  } else {
    int com = Int("Com", 1);
    s.Com = static_cast<uint8_t>((com >= 0 && com <= 4) ? com : 1);
  }

  int baud = Int("Baud", 9600);
  s.Baud = (baud == 1200 || baud == 2400) ? baud : 9600;

  s.Country = static_cast<uint16_t>(Int("Country", 0));
  if (s.Country >= 5) s.Country = 0;

  s.Command = Text("Command", "ATZ", kCommandBuffer);
  s.DialType = Text("DialType", "T", kDialTypeBuffer).starts_with('P') ? kDialPulse : kDialTone;
  s.Line = Text("Line", "0,", kLineBuffer);
  for (int i = 0; i < 5; ++i)
    s.Host[i] = Text("Host" + std::to_string(i + 1), kDefaultHost[i], kHostBuffer);

  s.Interval = std::clamp(Int("Interval", 7), 0, 99);
  s.Wait = std::clamp(Int("Wait", 30), 10, 999);
  s.Interrupt = std::clamp(Int("Interrupt", 5), 1, 10);
  s.DisplayPeriod = 1000 / s.Interrupt;

  ReadOptions(s, p);

  std::string machine = Text("Machine", "NON", kMachineBuffer);
  if (machine.starts_with('I')) {
    s.Machine = kMachineIbm;
  } else if (machine.starts_with('P')) {
    s.Machine = kMachinePc98;
  } else {
    s.Machine = 0;
    s.Configured = 0;
  }

  s.Power = Int("Power", 1);
  s.ShowDate = Int("ShowDate", 0);

  std::string os = Text("OS", "UNKNOW", kOsBuffer);
  if (os.starts_with('9')) {
    s.OS = kOs95;
  } else if (os.starts_with('N')) {
    s.OS = kOsNt;
  } else {
    if (os.starts_with('U')) s.Configured = 0;
    s.OS = RunningSystemOs();
  }

  s.MmTimer = Int("M.M.Timer", 1);
  s.TAPI = Int("TAPI", 2);
  if (s.TAPI == 2) {
    s.TAPI = 1;
    s.Configured = 0;
  }
  s.Location = Text("Location", "", kTelephonyNameBuffer);
  s.UseArea = Int("UseArea", 0);
  s.Device = Text("Device", "", kTelephonyNameBuffer);
  s.Tray = Int("Tray", 0);

  ReadPosition(core, p);
  s.NoTitle = Int("NoTitle", 0);
  s.TopMost = Int("TopMost", 0);

  s.AutoClose = Int("AutoClose", 0);
  if (s.AutoClose < 0 || s.AutoClose > 999) s.AutoClose = 0;
  s.AutoCloseMinutes = s.AutoCloseActive = s.AutoCloseLeft = s.AutoClose;

  // Compared as unsigned numbers: a negative value counts as large.
  s.GoodAberration = Int("GoodAberration", 0);
  if (static_cast<unsigned>(s.GoodAberration) > 9) s.GoodAberration = 0;
  s.AdjustTime = Int("AdjustTime", 0);
  s.AdjustInt = Int("AdjustInt", 12);
  if (static_cast<unsigned>(s.AdjustInt) > 12) s.AdjustInt = 12;
  s.Correct = Int("Correct", 0);
  if (s.Correct < 0 || s.Correct > 9) s.Correct = 0;
  s.TdkWait = Int("TdkWait", 30);
  s.QualityLine = Int("QualityLine", 1) != 0 ? 1 : 0;

  s.EchoMark = Int("EchoMark", 1) != 0 ? 1 : 0;
  s.FeedChrony = Int("FeedChrony", 0) != 0 ? 1 : 0;
  s.ChronyMarks = std::clamp(Int("ChronyMarks", 30), 1, kChronyMarksMost);
  s.ChronySocket = Text("ChronySocket", kDefaultChronySocket, kChronySocketBuffer);
  if (s.ChronySocket.empty()) s.ChronySocket = kDefaultChronySocket;

  return !core.settingsPath.empty();
}

bool SaveSettings(Core& core, const std::optional<WindowPlacement>& fromWindow) {
  Settings& s = core.settings;
  if (fromWindow)
    s.Placement = *fromWindow;
  else
    Beep(core);  // the placement of the last reading is stored
  if (core.settingsPath.empty()) return false;

  Profile p = Profile::Load(core.settingsPath);
  auto Put = [&](std::string_view key, const std::string& value) { p.Set(kSection, key, value); };
  char buf[96];

  Put("Com", Number(s.Com));
  Put("Country", Number(static_cast<unsigned>(s.Country)));
  Put("Baud", Number((s.Baud == 1200 || s.Baud == 2400) ? s.Baud : 9600));
  Put("Command", s.Command);
  Put("DialType", s.DialType == kDialPulse ? "P" : "T");
  Put("Line", s.Line);
  for (int i = 0; i < 5; ++i) Put("Host" + std::to_string(i + 1), s.Host[i]);
  Put("Interval", Number(s.Interval));
  Put("Wait", Number(s.Wait));
  Put("Interrupt", Number(s.Interrupt));
  const auto& o = s.Options;
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d,%d,%d,%d", o[0], o[1], o[2], o[3], o[4], o[5],
                o[6], o[7], o[8]);
  Put("Options", buf);
  Put("Machine", s.Machine == kMachinePc98 ? "PC98" : s.Machine == kMachineIbm ? "IBM" : "NON");
  Put("Font", s.Font.faceName);
  Put("Color", Number(static_cast<int32_t>(s.Color)));
  std::snprintf(buf, sizeof buf, "%u,%d,%d,%d", s.Placement.showCmd, s.Font.weight,
                int(s.Font.italic), int(s.Font.charSet));
  Put("Style", buf);
  const WindowPlacement& w = s.Placement;
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%u,%d,%d", w.left, w.top, w.right, w.bottom, w.flags,
                w.minX, w.minY);
  Put("Position", buf);
  Put("NoTitle", Number(s.NoTitle));
  Put("TopMost", Number(s.TopMost));
  // The running state: an "Auto exit" switched off stores 0.
  Put("AutoClose", Number(s.AutoCloseActive));
  Put("GoodAberration", Number(s.GoodAberration));
  Put("AdjustTime", Number(s.AdjustTime));
  Put("AdjustInt", Number(s.AdjustInt));
  Put("Correct", Number(s.Correct));
  Put("TdkWait", Number(s.TdkWait));
  Put("Power", Number(s.Power));
  Put("ShowDate", Number(s.ShowDate));
  Put("OS", s.OS == kOs95 ? "95" : "NT");
  Put("M.M.Timer", Number(s.MmTimer));
  Put("TAPI", Number(s.TAPI));
  Put("Location", s.Location);
  Put("UseArea", Number(s.UseArea));
  Put("Device", s.Device);
  Put("Tray", Number(s.Tray));
  Put("3D", Number(s.ThreeD));

  return p.Save(core.settingsPath);
}

}  // namespace horalta
