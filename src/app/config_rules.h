#pragma once
// The configuration dialog's rules that need no widgets: the help pairs,
// the dial-string check, reading and cleaning the timing edits, the
// enabling rules, the 3D colour and day-of-week rules, and OK's steps over
// the values read from the controls. Plain C++ (no Qt), so they are tested
// as tables.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace horalta {

struct Core;

// Control identifiers of the configuration dialog.
enum ConfigControl : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdPerSecondLabel = 133,
  kIdComPort = 544,
  kIdBaudRate = 545,
  kIdCommand = 546,
  kIdTone = 547,
  kIdPulse = 548,
  kIdLine = 549,
  kIdNumber = 550,
  kIdInterval = 551,
  kIdWait = 552,
  kIdInterrupt = 553,
  kIdDontCorrect = 554,
  kIdQuickHangup = 555,
  kIdShowError = 556,
  kIdOthers = 558,
  kIdIbm = 559,
  kIdCreateLog = 561,
  kIdOs95 = 562,
  kIdOsNt = 563,
  kIdOutsideLine = 564,
  kIdDontSynchro = 565,
  kIdShowDialog = 566,
  kIdUpdateDate = 567,
  kIdDayOfWeek = 568,
  kIdUseTapi = 569,
  kIdTapiSettings = 570,
  kIdMmTimer = 571,
  kIdModemGroup = 572,
  kIdComPortLabel = 573,
  kIdBaudRateLabel = 574,
  kIdCommandLabel = 575,
  kIdDialingLabel = 576,
  kIdTapiGroup = 578,
  kIdWaitLabel = 579,
  kIdIntervalLabel = 580,
  kIdHostLabel = 581,
  kIdOsGroup = 582,
  kIdPcGroup = 583,
  kIdInterruptLabel = 584,
  kIdService = 585,
  kIdShowDate = 586,
  kIdThreeD = 587,
};

// The check boxes of Options fields 1 to 8, in field order.
constexpr std::array<int, 8> kOptionBoxes = {kIdOutsideLine, kIdDontSynchro, kIdDontCorrect,
                                             kIdQuickHangup, kIdCreateLog,   kIdShowError,
                                             kIdShowDialog,  kIdUpdateDate};

// Longest texts kept from the edits.
constexpr int kCommandChars = 78;
constexpr int kLineChars = 38;
constexpr int kNumberChars = 58;

// Context help: identifiers at or above this have no help request.
constexpr int kFirstIdWithoutHelp = 768;

// The help pairs (control, topic); an input field shares its label's topic.
const std::vector<std::pair<int, int>>& HelpPairs();
// The topic of a control; 0 when it has none.
int HelpTopicOf(int controlId);

// A service's number: non-empty, and only 0-9, A-D and ! # $ * , - ? @ P T W.
bool PassesDialStringCheck(std::string_view text);

// An edit's text read as an unsigned decimal number (blanks around it are
// allowed); 0 when it is not such a number or does not fit 32 bits.
uint32_t ReadUnsigned(std::string_view text);
// The timing edits cleaned to the nearer end of their range.
int CleanInterval(uint32_t value);   // 0..99 days
int CleanWait(uint32_t value);       // 10..999 seconds
int CleanInterrupt(uint32_t value);  // 1..10 per second

// The Telephony rule: what is enabled for the state of "Use TAPI" and of
// the outside-line box.
struct ModemControlsEnabled {
  bool tapiSettings;  // 570
  bool modem;         // group 572, labels 573..576, 544, 545, 546, 547, 548, 564
  bool outsideLine;   // edit 549
};
ModemControlsEnabled TelephonyRule(bool useTapi, bool outsideLineTicked);

// The OS buttons are enabled only for an IBM AT compatible.
bool OsButtonsEnabled(bool ibmChecked);

// The clock colour after the 3D box changed to ticked: the button-face
// colour and black trade places; any other colour is kept.
uint32_t ColorAfter3DChange(bool ticked, uint32_t color, uint32_t buttonFace);

// Options field 9 after the day-of-week box changed to ticked.
int WeekdayFieldAfterChange(bool ticked, int lastWeekdayStyle);

// What OK reads from the controls.
struct ConfigChoices {
  bool useTapi = false;
  bool mmTimer = false;
  bool os95 = false, osNt = false;
  bool tone = false, pulse = false;
  bool ibm = false, others = false;
  std::array<bool, 8> options{};  // Options fields 1..8
  bool threeD = false;
  bool showDate = false;
  bool dayOfWeek = false;
  std::string command;
  std::string line;
  int service = -1;  // item data of the chosen service, -1 for none
  std::string number;
  std::string interval, wait, interrupt;
  int comEntry = -1;  // selected Com Port entry, -1 for none
  int baud = -1;      // item data of the selected speed, -1 for none
};

enum class OkOutcome {
  Closed,     // everything was applied; Configured is 1
  NoMachine,  // "Select your PC." was shown; the choices before it stay applied
};

// What OK applies, in order. faceChanged tells whether the clock face must be
// laid out again (3D, the date line or the day of the week changed;
// RedrawAll is already set then).
OkOutcome ApplyConfiguration(Core& core, const ConfigChoices& choices, bool& faceChanged);

}  // namespace horalta
