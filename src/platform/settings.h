#pragma once
// The values of ZEB.INI in memory, with the values derived from them.
// Reading and writing the file is the application's job (app/settings_file);
// the values live here because every subsystem reads them. They change only
// on the main thread (dialogs and menu commands).
#include <array>
#include <cstdint>
#include <string>

namespace horalta {

// Radio-button identifiers that hold the two-way choices.
constexpr int kDialTone = 547;
constexpr int kDialPulse = 548;
constexpr int kMachinePc98 = 558;  // "&Others"
constexpr int kMachineIbm = 559;   // "IBM &AT Compatible"
constexpr int kOs95 = 562;
constexpr int kOsNt = 563;

// The window placement record refreshed from the window at exit.
struct WindowPlacement {
  uint32_t length = 44;
  uint32_t flags = 0;
  uint32_t showCmd = 1;
  int minX = 0, minY = 0;
  int maxX = -1, maxY = -1;
  int left = 50, top = 44, right = 204, bottom = 196;
};

// The clock face's font description (a LOGFONT's fields we use).
struct FontDescription {
  int height = 12;
  int weight = 700;
  uint8_t italic = 1;
  uint8_t charSet = 128;
  uint8_t pitchAndFamily = 0x31;  // fixed pitch, modern family
  std::string faceName = "Courier New";
};

// The default telephone numbers of the five services (Host1..Host5), in
// country-area-number form. We know of no published dial-up number of the
// Netherlands and Austria services, so those two are empty: the user enters
// the number in the configuration dialog.
constexpr const char* kDefaultHost[5] = {
    "1-303-4944774",  // USA, NIST ACTS, Boulder
    "",               // Netherlands
    "32-2-3730320",   // Belgium, ROB, Brussels
    "49-531-512038",  // Germany, PTB, Braunschweig
    "",               // Austria
};

// Where chronyd's SOCK reference clock for Horalta is, unless ChronySocket
// names another path.
constexpr const char* kDefaultChronySocket = "/run/chrony.horalta.sock";

struct Settings {
  // Keys of ZEB.INI, named as in the file.
  uint8_t Com = 1;  // window block's port number
  uint16_t Country = 0;
  int Baud = 9600;
  std::string Command = "ATZ";
  int DialType = kDialTone;
  std::string Line = "0,";
  std::array<std::string, 5> Host{kDefaultHost[0], kDefaultHost[1], kDefaultHost[2],
                                  kDefaultHost[3], kDefaultHost[4]};
  int Interval = 7;
  int Wait = 30;
  int Interrupt = 5;
  std::array<int, 9> Options{0, 0, 0, 0, 1, 1, 1, 1, 2};  // Options field 1..9 at [0..8]
  int Machine = 0;
  FontDescription Font;       // Font, and Style's weight, italic, character set
  uint32_t Color = 0;         // a Windows colour value 0x00BBGGRR
  WindowPlacement Placement;  // Position, and Style's show state
  int NoTitle = 0;
  int TopMost = 0;
  int AutoClose = 0;
  int GoodAberration = 0;
  int AdjustTime = 0;
  int AdjustInt = 12;
  long Correct = 0;
  int TdkWait = 30;
  int Power = 1;
  int ShowDate = 0;
  int OS = kOsNt;
  int MmTimer = 1;  // key "M.M.Timer"
  int TAPI = 2;
  std::string Location;
  int UseArea = 0;
  std::string Device;
  int Tray = 0;
  int ThreeD = 2;  // key "3D"
  // Extra keys, kept by the save as the file has them: a call feeds the
  // marks to chronyd's SOCK reference clock instead of setting the clock
  // (when chronyd runs), how many marks at most, and the socket's path.
  int FeedChrony = 0;
  int ChronyMarks = 30;
  std::string ChronySocket = kDefaultChronySocket;
  // The clock's quality under the face, in the tray tip and menu.
  int QualityLine = 1;
  // Not in the dialog, and kept by the save as the file has it: whether the
  // on-time mark is sent back during the lock-on, so the service measures
  // the line's delay (0 off).
  int EchoMark = 1;

  // Derived when read.
  int DisplayPeriod = 200;
  int LastWeekdayStyle = 2;
  int AutoCloseMinutes = 0;
  int AutoCloseActive = 0;
  int AutoCloseLeft = 0;
  bool StartMinimized = false;
  int Configured = 2;  // 2 complete, 0 a choice missing, 1 confirmed this session
  bool InTray = false;
  // The desktop's button-face colour (a Windows colour value), where the
  // design asks the system for it: the face's background, the default
  // colour of its characters, and the 3D box's colour trade. Read from the
  // desktop's palette at start; never stored.
  uint32_t ButtonFace = 0x00C0C0C0;

  // Named Options fields.
  bool OutsideLineFirst() const { return Options[0] != 0; }
  bool DontSynchronize() const { return Options[1] != 0; }
  bool DontCorrect() const { return Options[2] != 0; }
  bool QuickHangup() const { return Options[3] != 0; }
  bool CreateLog() const { return Options[4] != 0; }
  bool ShowError() const { return Options[5] != 0; }
  bool ShowDialog() const { return Options[6] != 0; }
  bool UpdateDate() const { return Options[7] != 0; }
  int DayOfWeekStyle() const { return Options[8]; }
};

// The button-face colour where no desktop tells it (light grey, 0x00C0C0C0
// as a Windows colour value): Settings::ButtonFace's start.
constexpr uint32_t kButtonFaceColor = 0x00C0C0C0;

}  // namespace horalta
