#include "app/settings_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/fake_desktop.h"
#include "support/test_env.h"
#include "sync/core.h"

namespace horalta {
namespace {

namespace fs = std::filesystem;

// A file the program could have written, with no value at its default.
constexpr const char* kComplete =
    "[ZEB]\n"
    "Com=3\n"
    "Country=3\n"
    "Baud=2400\n"
    "Command=AT&F\n"
    "DialType=P\n"
    "Line=9,\n"
    "Host1=1-303-4944774\n"
    "Host2=31-00-1111111\n"
    "Host3=32-2-3730320\n"
    "Host4=49-531-512038\n"
    "Host5=43-000-222222\n"
    "Interval=3\n"
    "Wait=45\n"
    "Interrupt=4\n"
    "Options=1,0,1,0,1,0,1,0,1\n"
    "Machine=IBM\n"
    "Font=Liberation Mono\n"
    "Color=255\n"
    "Style=1,400,0,0\n"
    "Position=10,20,300,200,0,-1,-1\n"
    "NoTitle=1\n"
    "TopMost=1\n"
    "AutoClose=15\n"
    "GoodAberration=5\n"
    "AdjustTime=130\n"
    "AdjustInt=6\n"
    "Correct=2\n"
    "TdkWait=20\n"
    "Power=0\n"
    "ShowDate=1\n"
    "OS=NT\n"
    "M.M.Timer=0\n"
    "TAPI=0\n"
    "Location=Home\n"
    "UseArea=1\n"
    "Device=Modem 1\n"
    "Tray=0\n"
    "3D=0\n";

// kComplete with one key's value replaced, or the key left out (nullptr).
std::string WithKey(const std::string& key, const char* value) {
  std::istringstream in(kComplete);
  std::string out, line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + "=")) {
      if (value) out += key + "=" + value + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() : dir_(test::MakeTempDir("horalta-settings")), path_(dir_ + "/ZEB.INI") {
    core_.settingsPath = path_;
    core_.desktop = &desktop_;
  }
  ~SettingsFile() override { test::RemoveTree(dir_); }

  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string File() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Reads as the main window does: the display keys, then the rest.
  void Load() {
    ReadDisplaySettings(core_);
    EXPECT_TRUE(LoadSettings(core_, [this](int n) {
      probed_.push_back(n);
      return n == portThatOpens_;
    }));
  }
  void Load(const std::string& text) {
    Write(text);
    Load();
  }
  bool Save() { return SaveSettings(core_, core_.settings.Placement); }
  const Settings& S() const { return core_.settings; }

  std::string dir_, path_;
  test::FakeDesktop desktop_;
  Core core_;
  std::vector<int> probed_;
  int portThatOpens_ = 0;
};

TEST_F(SettingsFile, FirstStartWithNoFile) {
  portThatOpens_ = 2;
  Load();
  EXPECT_EQ(probed_, (std::vector<int>{1, 2}));
  EXPECT_EQ(S().Com, 2);
  EXPECT_EQ(S().Baud, 9600);
  EXPECT_EQ(S().Interval, 7);
  EXPECT_EQ(S().Wait, 30);
  EXPECT_EQ(S().Interrupt, 5);
  EXPECT_EQ(S().DisplayPeriod, 200);
  EXPECT_EQ(S().Options, (std::array<int, 9>{0, 0, 0, 0, 1, 1, 1, 1, 2}));
  EXPECT_EQ(S().Machine, 0);
  EXPECT_EQ(S().OS, kOsNt);
  EXPECT_EQ(S().TAPI, 1);
  EXPECT_EQ(S().ThreeD, 1);
  EXPECT_EQ(S().Color, kButtonFaceColor);
  EXPECT_EQ(S().Font.faceName, "Courier New");
  EXPECT_EQ(S().Font.weight, 700);
  EXPECT_EQ(S().Font.italic, 1);
  EXPECT_EQ(S().Font.charSet, 128);
  EXPECT_EQ(S().Placement.left, 50);
  EXPECT_EQ(S().Placement.top, 44);
  EXPECT_EQ(S().Placement.right, 204);
  EXPECT_EQ(S().Placement.bottom, 196);
  EXPECT_EQ(S().Configured, 0);
  EXPECT_EQ(desktop_.Beeps(), 0);

  EXPECT_TRUE(Save());
  EXPECT_EQ(File(),
            "[ZEB]\n"
            "Com=2\n"
            "Country=0\n"
            "Baud=9600\n"
            "Command=ATZ\n"
            "DialType=T\n"
            "Line=0,\n"
            "Host1=1-303-4944774\n"
            "Host2=\n"
            "Host3=32-2-3730320\n"
            "Host4=49-531-512038\n"
            "Host5=\n"
            "Interval=7\n"
            "Wait=30\n"
            "Interrupt=5\n"
            "Options=0,0,0,0,1,1,1,1,2\n"
            "Machine=NON\n"
            "Font=Courier New\n"
            "Color=12632256\n"
            "Style=1,700,1,128\n"
            "Position=50,44,204,196,0,0,0\n"
            "NoTitle=0\n"
            "TopMost=0\n"
            "AutoClose=0\n"
            "GoodAberration=0\n"
            "AdjustTime=0\n"
            "AdjustInt=12\n"
            "Correct=0\n"
            "TdkWait=30\n"
            "Power=1\n"
            "ShowDate=0\n"
            "OS=NT\n"
            "M.M.Timer=1\n"
            "TAPI=1\n"
            "Location=\n"
            "UseArea=0\n"
            "Device=\n"
            "Tray=0\n"
            "3D=1\n");
}

TEST_F(SettingsFile, NoPortOpensGivesPortOne) {
  Load(WithKey("Com", nullptr));
  EXPECT_EQ(probed_, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(S().Com, 1);
}

TEST_F(SettingsFile, AReadWriteReadRoundTripChangesNothing) {
  Load(kComplete);
  EXPECT_TRUE(probed_.empty());
  EXPECT_EQ(S().Configured, 2);
  EXPECT_EQ(desktop_.Beeps(), 0);
  EXPECT_TRUE(Save());
  EXPECT_EQ(File(), kComplete);

  Core again;
  again.settingsPath = path_;
  again.desktop = &desktop_;
  ReadDisplaySettings(again);
  LoadSettings(again, nullptr);
  EXPECT_TRUE(SaveSettings(again, again.settings.Placement));
  EXPECT_EQ(File(), kComplete);
  EXPECT_EQ(again.settings.Host, S().Host);
  EXPECT_EQ(again.settings.Options, S().Options);
  EXPECT_EQ(again.settings.Color, 255u);
}

// One key of a complete file changed; the setting it gives and whether the
// configuration must be confirmed again.
TEST_F(SettingsFile, CleaningRules) {
  using Get = std::function<long(const Settings&)>;
  struct Case {
    const char* key;
    std::string value;
    Get get;
    long expected;
    int configured = 2;
  } cases[] = {
      {"Com", "7", [](auto& s) { return s.Com; }, 1},
      {"Com", "0", [](auto& s) { return s.Com; }, 0},
      {"Com", "4", [](auto& s) { return s.Com; }, 4},
      {"Com", "-1", [](auto& s) { return s.Com; }, 1},
      {"Com", "260", [](auto& s) { return s.Com; }, 1},
      {"Country", "5", [](auto& s) { return s.Country; }, 0},
      {"Country", "65537", [](auto& s) { return s.Country; }, 1},
      {"Country", "-1", [](auto& s) { return s.Country; }, 0},
      {"Baud", "300", [](auto& s) { return s.Baud; }, 9600},
      {"Baud", "1200", [](auto& s) { return s.Baud; }, 1200},
      {"Baud", "19200", [](auto& s) { return s.Baud; }, 9600},
      {"Command", std::string(100, 'c'), [](auto& s) { return long(s.Command.size()); }, 78},
      {"Line", std::string(50, 'l'), [](auto& s) { return long(s.Line.size()); }, 38},
      {"Host3", std::string(70, '3'), [](auto& s) { return long(s.Host[2].size()); }, 58},
      {"Font", std::string(40, 'f'), [](auto& s) { return long(s.Font.faceName.size()); }, 31},
      {"Location", std::string(90, 'x'), [](auto& s) { return long(s.Location.size()); }, 78},
      {"Device", std::string(90, 'x'), [](auto& s) { return long(s.Device.size()); }, 78},
      {"DialType", "P", [](auto& s) { return s.DialType; }, kDialPulse},
      {"DialType", "Pulse", [](auto& s) { return s.DialType; }, kDialPulse},
      {"DialType", "p", [](auto& s) { return s.DialType; }, kDialTone},
      {"DialType", "", [](auto& s) { return s.DialType; }, kDialTone},
      {"Interval", "150", [](auto& s) { return s.Interval; }, 99},
      {"Interval", "-5", [](auto& s) { return s.Interval; }, 0},
      {"Wait", "5", [](auto& s) { return s.Wait; }, 10},
      {"Wait", "5000", [](auto& s) { return s.Wait; }, 999},
      {"Interrupt", "0", [](auto& s) { return s.DisplayPeriod; }, 1000},
      {"Interrupt", "3", [](auto& s) { return s.DisplayPeriod; }, 333},
      {"Interrupt", "12", [](auto& s) { return s.DisplayPeriod; }, 100},
      {"Interrupt", "-4", [](auto& s) { return s.Interrupt; }, 1},
      {"Machine", "PC98", [](auto& s) { return s.Machine; }, kMachinePc98},
      {"Machine", "Pxyz", [](auto& s) { return s.Machine; }, kMachinePc98},
      {"Machine", "ibm", [](auto& s) { return s.Machine; }, 0, 0},
      {"Machine", "NON", [](auto& s) { return s.Machine; }, 0, 0},
      {"OS", "95", [](auto& s) { return s.OS; }, kOs95},
      {"OS", "NT4", [](auto& s) { return s.OS; }, kOsNt},
      {"OS", "UNKNOW", [](auto& s) { return s.OS; }, kOsNt, 0},
      {"OS", "Linux", [](auto& s) { return s.OS; }, kOsNt},
      {"OS", "nt", [](auto& s) { return s.OS; }, kOsNt},
      {"TAPI", "2", [](auto& s) { return s.TAPI; }, 1, 0},
      {"TAPI", "1", [](auto& s) { return s.TAPI; }, 1},
      {"AutoClose", "1000", [](auto& s) { return s.AutoClose; }, 0},
      {"AutoClose", "-1", [](auto& s) { return s.AutoCloseLeft; }, 0},
      {"AutoClose", "999", [](auto& s) { return s.AutoCloseActive; }, 999},
      {"AutoClose", "999", [](auto& s) { return s.AutoCloseMinutes; }, 999},
      {"GoodAberration", "10", [](auto& s) { return s.GoodAberration; }, 0},
      {"GoodAberration", "-1", [](auto& s) { return s.GoodAberration; }, 0},
      {"GoodAberration", "9", [](auto& s) { return s.GoodAberration; }, 9},
      {"AdjustInt", "20", [](auto& s) { return s.AdjustInt; }, 12},
      {"AdjustInt", "-1", [](auto& s) { return s.AdjustInt; }, 12},
      {"AdjustInt", "0", [](auto& s) { return s.AdjustInt; }, 0},
      {"Correct", "10", [](auto& s) { return s.Correct; }, 0},
      {"Correct", "-1", [](auto& s) { return s.Correct; }, 0},
      {"Correct", "9", [](auto& s) { return s.Correct; }, 9},
      {"TdkWait", "-3", [](auto& s) { return s.TdkWait; }, -3},
      {"AdjustTime", "2359", [](auto& s) { return s.AdjustTime; }, 2359},
  };
  for (const Case& c : cases) {
    Core core;
    core.settingsPath = path_;
    core.desktop = &desktop_;
    Write(WithKey(c.key, c.value.c_str()));
    ReadDisplaySettings(core);
    LoadSettings(core, nullptr);
    EXPECT_EQ(c.get(core.settings), c.expected) << c.key << "=" << c.value;
    EXPECT_EQ(core.settings.Configured, c.configured) << c.key << "=" << c.value;
  }
  EXPECT_EQ(desktop_.Beeps(), 0);
}

TEST_F(SettingsFile, Options) {
  using O = std::array<int, 9>;
  struct Case {
    const char* text;
    O fields;
    int lastWeekdayStyle;
    int configured;
  } cases[] = {
      {"5,0,0,0,7,1,1,1,9", {0, 0, 0, 0, 1, 1, 1, 1, 2}, 2, 2},
      {"0,-1,0,0,-1,1,1,1,1", {0, 0, 0, 0, 1, 1, 1, 1, 1}, 1, 2},
      {"1,1,1,1,0,0,0,0,0", {1, 1, 1, 1, 0, 0, 0, 0, 0}, 2, 2},
      {" 1, 0,\t1,0,1,0,1,0,2", {1, 0, 1, 0, 1, 0, 1, 0, 2}, 2, 2},
      {"0,0,0,0,1,1,1,1", {0, 0, 0, 0, 1, 0, 1, 1, 2}, 2, 0},             // eight numbers
      {"1 ,0,1,0,1,0,1,0,1", {0, 0, 0, 0, 1, 0, 1, 1, 2}, 2, 0},          // blank before a comma
      {"00,00,00,00,01,01,01,01,02", {0, 0, 0, 0, 1, 0, 1, 1, 2}, 2, 0},  // cut at 19
      {"", {0, 0, 0, 0, 1, 0, 1, 1, 2}, 2, 0},
  };
  for (const Case& c : cases) {
    Core core;
    core.settingsPath = path_;
    Write(WithKey("Options", c.text));
    LoadSettings(core, nullptr);
    EXPECT_EQ(core.settings.Options, c.fields) << c.text;
    EXPECT_EQ(core.settings.LastWeekdayStyle, c.lastWeekdayStyle) << c.text;
    EXPECT_EQ(core.settings.Configured, c.configured) << c.text;
  }
  // Missing: the defaults, with Show Error on.
  Core core;
  core.settingsPath = path_;
  Write(WithKey("Options", nullptr));
  LoadSettings(core, nullptr);
  EXPECT_EQ(core.settings.Options, (O{0, 0, 0, 0, 1, 1, 1, 1, 2}));
  EXPECT_EQ(core.settings.Configured, 2);
}

TEST_F(SettingsFile, DisplayKeysAndTheirBeeps) {
  struct Case {
    const char* key;
    const char* value;
    int beeps;
    std::function<void(const Settings&)> check;
  } cases[] = {
      {"Style", "2,700,0,0", 0,
       [](const Settings& s) {
         EXPECT_TRUE(s.StartMinimized);
         EXPECT_EQ(s.Placement.showCmd, 1u);
         EXPECT_EQ(s.Font.weight, 700);
         EXPECT_EQ(s.Font.italic, 0);
         EXPECT_EQ(s.Font.charSet, 0);
       }},
      {"Style", "0,700,257,384", 0,
       [](const Settings& s) {
         EXPECT_FALSE(s.StartMinimized);
         EXPECT_EQ(s.Font.italic, 1);  // low 8 bits
         EXPECT_EQ(s.Font.charSet, 128);
       }},
      {"Style", "2,700", 1,
       [](const Settings& s) {
         EXPECT_FALSE(s.StartMinimized);
         EXPECT_EQ(s.Placement.showCmd, 1u);
         EXPECT_EQ(s.Font.weight, 400);
         EXPECT_EQ(s.Font.italic, 0);
         EXPECT_EQ(s.Font.charSet, 128);
       }},
      {"Style", "", 1, [](const Settings& s) { EXPECT_EQ(s.Font.weight, 400); }},
      {"Position", "10,20,30,40", 1,
       [](const Settings& s) {
         EXPECT_EQ(s.Placement.left, 10);
         EXPECT_EQ(s.Placement.bottom, 40);
         EXPECT_EQ(s.Placement.flags, 0u);
         EXPECT_EQ(s.Placement.minX, 0);
         EXPECT_EQ(s.Placement.minY, 0);
       }},
      {"Position", "junk", 1,
       [](const Settings& s) {
         EXPECT_EQ(s.Placement.left, 0);
         EXPECT_EQ(s.Placement.right, 0);
       }},
      {"Position", "1,2,3,4,-1,6,7", 0,
       [](const Settings& s) {
         EXPECT_EQ(s.Placement.flags, 0xFFFFFFFFu);
         EXPECT_EQ(s.Placement.minY, 7);
       }},
      {"Color", "junk", 1, [](const Settings& s) { EXPECT_EQ(s.Color, kButtonFaceColor); }},
      {"Color", "", 1, [](const Settings& s) { EXPECT_EQ(s.Color, kButtonFaceColor); }},
      {"Color", "-1", 0, [](const Settings& s) { EXPECT_EQ(s.Color, 0xFFFFFFFFu); }},
      {"Color", nullptr, 0, [](const Settings& s) { EXPECT_EQ(s.Color, kButtonFaceColor); }},
      // No 3D key: a raised face in the button-face colour whatever Color says.
      {"3D", nullptr, 0,
       [](const Settings& s) {
         EXPECT_EQ(s.ThreeD, 1);
         EXPECT_EQ(s.Color, kButtonFaceColor);
       }},
      {"3D", "0", 0,
       [](const Settings& s) {
         EXPECT_EQ(s.ThreeD, 0);
         EXPECT_EQ(s.Color, 255u);
       }},
  };
  for (const Case& c : cases) {
    Core core;
    test::FakeDesktop desktop;
    core.settingsPath = path_;
    core.desktop = &desktop;
    Write(WithKey(c.key, c.value));
    ReadDisplaySettings(core);
    LoadSettings(core, nullptr);
    SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(missing)"));
    EXPECT_EQ(desktop.Beeps(), c.beeps);
    c.check(core.settings);
  }
}

TEST_F(SettingsFile, WriteForms) {
  Load(kComplete);
  Settings& s = core_.settings;
  s.Baud = 300;
  s.Machine = kMachinePc98;
  s.OS = kOs95;
  s.DialType = kDialTone;
  s.AutoCloseActive = 0;  // "Auto exit" switched off: the minutes are lost
  s.Color = 0xFFFFFFFF;
  WindowPlacement fromWindow = s.Placement;
  fromWindow.showCmd = 2;
  fromWindow.left = -5;
  fromWindow.flags = 2;
  EXPECT_TRUE(SaveSettings(core_, fromWindow));
  const std::string file = File();
  for (const char* line :
       {"\nBaud=9600\n", "\nMachine=PC98\n", "\nOS=95\n", "\nDialType=T\n", "\nAutoClose=0\n",
        "\nColor=-1\n", "\nStyle=2,400,0,0\n", "\nPosition=-5,20,300,200,2,-1,-1\n"})
    EXPECT_NE(file.find(line), std::string::npos) << line;
  EXPECT_EQ(desktop_.Beeps(), 0);

  // The placement could not be read: one beep, the one in memory is stored.
  s.Machine = 0;
  EXPECT_TRUE(SaveSettings(core_, std::nullopt));
  EXPECT_EQ(desktop_.Beeps(), 1);
  EXPECT_NE(File().find("\nPosition=-5,20,300,200,2,-1,-1\n"), std::string::npos);
  EXPECT_NE(File().find("\nMachine=NON\n"), std::string::npos);
}

TEST_F(SettingsFile, SavingKeepsTheRestOfTheFile) {
  const std::string other =
      "; my settings\r\n"
      "[Ports]\r\n"
      "COM3=/dev/ttyUSB0\r\n"
      "\r\n";
  Write(other + WithKey("Wait", "5000").insert(6, "Unknown=kept\n"));
  Load();
  EXPECT_TRUE(Save());
  const std::string file = File();
  EXPECT_TRUE(file.starts_with(other)) << file;
  EXPECT_NE(file.find("[ZEB]\r\nUnknown=kept\r\nCom=3\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\r\nWait=999\r\n"), std::string::npos);
  EXPECT_EQ(file.find("\n\n"), std::string::npos);  // every line end stays CRLF
  EXPECT_EQ(file.find("[Ports]"), file.rfind("[Ports]"));
}

// The keys beyond the designed ones (feeding chrony, the quality line) are
// the file's own: read and cleaned, never added by a save, kept by it as
// they stand.
TEST_F(SettingsFile, ExtraKeys) {
  Load(kComplete);
  EXPECT_EQ(S().FeedChrony, 0);
  EXPECT_EQ(S().ChronyMarks, 30);
  EXPECT_EQ(S().ChronySocket, "/run/chrony.horalta.sock");
  EXPECT_EQ(S().QualityLine, 1);
  EXPECT_TRUE(Save());
  EXPECT_EQ(File(), kComplete);

  using Get = std::function<std::string(const Settings&)>;
  const Get feed = [](auto& s) { return std::to_string(s.FeedChrony); };
  const Get marks = [](auto& s) { return std::to_string(s.ChronyMarks); };
  const Get socket = [](auto& s) { return s.ChronySocket; };
  const Get quality = [](auto& s) { return std::to_string(s.QualityLine); };
  const struct {
    std::string line;
    Get get;
    std::string expected;
  } cases[] = {
      {"FeedChrony=1", feed, "1"},
      {"feedchrony=7", feed, "1"},
      {"FeedChrony=no", feed, "0"},
      {"ChronyMarks=12", marks, "12"},
      {"ChronyMarks=0", marks, "1"},
      {"ChronyMarks=5000", marks, "100"},
      {"ChronySocket=/tmp/dial.sock", socket, "/tmp/dial.sock"},
      {"ChronySocket=", socket, "/run/chrony.horalta.sock"},
      // Read as the other integers are: empty takes the default, no digits 0.
      {"QualityLine=0", quality, "0"},
      {"QualityLine=7", quality, "1"},
      {"QualityLine=", quality, "1"},
      {"QualityLine=x", quality, "0"},
  };
  for (const auto& c : cases) {
    Core core;
    core.settingsPath = path_;
    core.desktop = &desktop_;
    const std::string text = kComplete + c.line + "\n";
    Write(text);
    ReadDisplaySettings(core);
    LoadSettings(core, nullptr);
    EXPECT_EQ(c.get(core.settings), c.expected) << c.line;
    EXPECT_TRUE(SaveSettings(core, core.settings.Placement));
    EXPECT_NE(File().find("\n" + c.line + "\n"), std::string::npos) << c.line << "\n" << File();
  }
}

// EchoMark: on unless the file says 0; not added by a save, kept by it.
TEST_F(SettingsFile, EchoMarkKey) {
  Load(kComplete);
  EXPECT_EQ(S().EchoMark, 1);
  EXPECT_TRUE(Save());
  EXPECT_EQ(File().find("EchoMark"), std::string::npos) << File();
  const struct {
    const char* line;
    int expected;
  } cases[] = {{"EchoMark=0", 0}, {"echomark=1", 1}, {"EchoMark=2", 1}, {"EchoMark=off", 0}};
  for (const auto& c : cases) {
    Core core;
    core.settingsPath = path_;
    core.desktop = &desktop_;
    Write(std::string(kComplete) + c.line + "\n");
    ReadDisplaySettings(core);
    LoadSettings(core, nullptr);
    EXPECT_EQ(core.settings.EchoMark, c.expected) << c.line;
    EXPECT_TRUE(SaveSettings(core, core.settings.Placement));
    EXPECT_NE(File().find(std::string("\n") + c.line + "\n"), std::string::npos) << File();
  }
}

TEST_F(SettingsFile, BadFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const Settings&, const std::vector<int>& probed, int beeps)> check;
  } cases[] = {
      {"garbage in every key",
       [] {
         std::string t = "[ZEB]\n";
         for (const char* k :
              {"Com",      "Country",  "Baud",      "Command", "DialType", "Line", "Host1",
               "Interval", "Wait",     "Interrupt", "Options", "Machine",  "Font", "Color",
               "Style",    "Position", "AutoClose", "OS",      "TAPI",     "3D"})
           t += std::string(k) + "=garbage\x01\x7f\xe9\n";
         return t;
       }(),
       [](const Settings& s, const std::vector<int>& probed, int beeps) {
         EXPECT_TRUE(probed.empty());
         EXPECT_EQ(s.Com, 0);  // no digits read as 0, which selects no port
         EXPECT_EQ(s.Baud, 9600);
         EXPECT_EQ(s.Interval, 0);
         EXPECT_EQ(s.Wait, 10);
         EXPECT_EQ(s.DisplayPeriod, 1000);
         EXPECT_EQ(s.Command, "garbage\x01\x7f\xe9");
         EXPECT_EQ(s.DialType, kDialTone);
         EXPECT_EQ(s.Machine, 0);
         EXPECT_EQ(s.OS, kOsNt);
         EXPECT_EQ(s.TAPI, 0);
         EXPECT_EQ(s.ThreeD, 0);
         EXPECT_EQ(s.Options, (std::array<int, 9>{0, 0, 0, 0, 1, 0, 1, 1, 2}));
         EXPECT_EQ(s.Configured, 0);
         EXPECT_EQ(beeps, 3);  // Color, Style, Position
       }},
      {"values far longer than their buffers",
       [] {
         std::string t = "[ZEB]\n";
         for (const char* k : {"Command", "Host1", "Font", "Options", "Style", "Location"})
           t += std::string(k) + "=" + std::string(10000, '7') + "\n";
         return t;
       }(),
       [](const Settings& s, const std::vector<int>&, int) {
         EXPECT_EQ(s.Command, std::string(78, '7'));
         EXPECT_EQ(s.Host[0], std::string(58, '7'));
         EXPECT_EQ(s.Font.faceName, std::string(31, '7'));
         EXPECT_EQ(s.Location, std::string(78, '7'));
         EXPECT_EQ(s.Options, (std::array<int, 9>{0, 0, 0, 0, 1, 0, 1, 1, 2}));
       }},
      {"no [ZEB] section", std::string(kComplete).replace(1, 3, "Other"),
       [](const Settings& s, const std::vector<int>& probed, int beeps) {
         EXPECT_EQ(probed, (std::vector<int>{1, 2, 3, 4}));
         EXPECT_EQ(s.Wait, 30);
         EXPECT_EQ(s.Configured, 0);
         EXPECT_EQ(beeps, 0);
       }},
      {"a key twice", WithKey("Wait", "45\nWait=99"),
       [](const Settings& s, const std::vector<int>&, int) { EXPECT_EQ(s.Wait, 45); }},
      {"CRLF line ends",
       [] {
         std::string t;
         for (char c : std::string(kComplete))
           t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t;
       }(),
       [](const Settings& s, const std::vector<int>&, int beeps) {
         EXPECT_EQ(s.Command, "AT&F");
         EXPECT_EQ(s.Device, "Modem 1");
         EXPECT_EQ(s.Color, 255u);
         EXPECT_EQ(s.Configured, 2);
         EXPECT_EQ(beeps, 0);
       }},
      {"binary noise",
       [] {
         const char noise[] =
             "\0\xff\x01[ZEB\n\0=\n[ZEB]\nWait=\0"
             "77\n";
         return std::string(noise, sizeof noise - 1);
       }(),
       [](const Settings& s, const std::vector<int>&, int) {
         EXPECT_EQ(s.Wait, 30);  // the value ends at the NUL: empty, the default
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core;
    test::FakeDesktop desktop;
    std::vector<int> probed;
    core.settingsPath = path_;
    core.desktop = &desktop;
    Write(c.text);
    ReadDisplaySettings(core);
    LoadSettings(core, [&](int n) {
      probed.push_back(n);
      return false;
    });
    c.check(core.settings, probed, desktop.Beeps());
  }
}

TEST_F(SettingsFile, ADirectoryInPlaceOfTheFile) {
  fs::create_directory(path_);
  Load();
  EXPECT_EQ(probed_, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(S().Configured, 0);
  EXPECT_FALSE(Save());  // quietly: no box, no beep
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_TRUE(desktop_.Boxes().empty());
  EXPECT_EQ(desktop_.Beeps(), 0);
}

TEST_F(SettingsFile, NoSettingsPath) {
  core_.settingsPath.clear();
  ReadDisplaySettings(core_);
  EXPECT_FALSE(LoadSettings(core_, nullptr));
  EXPECT_EQ(S().Wait, 30);
  EXPECT_EQ(S().Configured, 0);
  EXPECT_FALSE(Save());
}

// Runs fn in a child process as an ordinary user (nobody when we are root,
// since root may read and write anything) and returns its answer.
bool AsOrdinaryUser(const std::function<bool()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(2);
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SettingsFile, AnUnwritableDirectoryOrReadOnlyFileIsLeftAlone) {
  struct Case {
    const char* name;
    mode_t dirMode, fileMode;
  } cases[] = {{"unwritable directory", 0555, 0666}, {"read-only file", 0777, 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(kComplete);
    ASSERT_EQ(chmod(path_.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(dir_.c_str(), c.dirMode), 0);
    bool ok = AsOrdinaryUser([&] {
      Core core;
      test::FakeDesktop desktop;
      core.settingsPath = path_;
      core.desktop = &desktop;
      ReadDisplaySettings(core);
      LoadSettings(core, nullptr);
      core.settings.Wait = 100;
      bool saved = SaveSettings(core, core.settings.Placement);
      return !saved && core.settings.Configured == 2 && desktop.Beeps() == 0 &&
             desktop.Boxes().empty() && File() == kComplete &&
             std::distance(fs::directory_iterator(dir_), fs::directory_iterator()) == 1;
    });
    chmod(dir_.c_str(), 0700);
    chmod(path_.c_str(), 0644);
    EXPECT_TRUE(ok);
  }
}

TEST_F(SettingsFile, AnUnreadableFileGivesTheDefaults) {
  Write(kComplete);
  ASSERT_EQ(chmod(path_.c_str(), 0000), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  bool ok = AsOrdinaryUser([&] {
    Core core;
    core.settingsPath = path_;
    std::vector<int> probed;
    ReadDisplaySettings(core);
    LoadSettings(core, [&](int n) {
      probed.push_back(n);
      return false;
    });
    return core.settings.Wait == 30 && core.settings.Configured == 0 && probed.size() == 4 &&
           core.settings.Font.faceName == "Courier New";
  });
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace horalta
