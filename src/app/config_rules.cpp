/*
 * Holds the decisions behind the configuration dialog, free of widgets: which controls are
 * enabled, how typed text becomes a number within its range, and what OK changes. The small
 * functions depend only on their arguments, while ApplyConfiguration combines them to write the
 * settings and the running state in Core. Its order counts, because some choices are stored before
 * the check that can refuse and later steps read values set by earlier ones.
 */
#include "app/config_rules.h"

#include <algorithm>

#include "sync/core.h"
#include "sync/scheduler.h"

namespace horalta {

const std::vector<std::pair<int, int>>& HelpPairs() {
  static const std::vector<std::pair<int, int>> pairs = {
      {kIdUseTapi, 569},      {kIdTapiSettings, 570},  {kIdComPortLabel, 573},
      {kIdComPort, 573},      {kIdBaudRateLabel, 574}, {kIdBaudRate, 574},
      {kIdCommandLabel, 575}, {kIdDialingLabel, 576},  {kIdTone, 547},
      {kIdPulse, 548},        {kIdOutsideLine, 564},   {kIdLine, 564},
      {kIdHostLabel, 581},    {kIdMmTimer, 571},       {kIdNumber, 581},
      {kIdService, 581},      {kIdIntervalLabel, 580}, {kIdInterval, 580},
      {kIdWaitLabel, 579},    {kIdWait, 579},          {kIdInterruptLabel, 584},
      {kIdInterrupt, 584},    {kIdDontSynchro, 565},   {kIdDontCorrect, 554},
      {kIdShowError, 556},    {kIdShowDialog, 566},    {kIdCreateLog, 561},
      {kIdQuickHangup, 555},  {kIdUpdateDate, 567},    {kIdDayOfWeek, 568},
      {kIdShowDate, 586},     {kIdThreeD, 587},        {kIdOthers, 558},
      {kIdIbm, 559},          {kIdOs95, 562},          {kIdOsNt, 563},
  };
  return pairs;
}

int HelpTopicOf(int controlId) {
  for (const auto& [control, topic] : HelpPairs())
    if (control == controlId) return topic;
  return 0;
}

// Upper case only, with no blanks: "T0,W" passes, "t0" and "T 0" do not.
bool PassesDialStringCheck(std::string_view text) {
  if (text.empty()) return false;
  constexpr std::string_view kSigns = "!#$*,-?@PTW";
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || kSigns.find(c) != kSigns.npos;
  });
}

// Signs, points and inner blanks give 0, so a caller cannot tell a bad entry from a typed 0.
uint32_t ReadUnsigned(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return 0;
  // 64 bits leave room for one digit too many: 4294967296 is caught by the limit check instead of
  // wrapping.
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + uint64_t(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return uint32_t(value);
}

int CleanInterval(uint32_t value) { return int(std::min<uint32_t>(value, 99)); }
int CleanWait(uint32_t value) { return int(std::clamp<uint32_t>(value, 10, 999)); }
// Unreadable text arrives as 0 and becomes 1, which also keeps the division for DisplayPeriod away
// from zero.
int CleanInterrupt(uint32_t value) { return int(std::clamp<uint32_t>(value, 1, 10)); }

// With TAPI on, the outside-line tick makes no difference.
ModemControlsEnabled TelephonyRule(bool useTapi, bool outsideLineTicked) {
  if (useTapi) return {true, false, false};
  return {false, true, outsideLineTicked};
}

bool OsButtonsEnabled(bool ibmChecked) { return ibmChecked; }

// Ticking turns 0 into buttonFace and unticking turns it back.
uint32_t ColorAfter3DChange(bool ticked, uint32_t color, uint32_t buttonFace) {
  if (!ticked && color == buttonFace) return 0;
  if (ticked && color == 0) return buttonFace;
  return color;
}

int WeekdayFieldAfterChange(bool ticked, int lastWeekdayStyle) {
  return ticked ? lastWeekdayStyle : 0;
}

OkOutcome ApplyConfiguration(Core& core, const ConfigChoices& c, bool& faceChanged) {
  Settings& s = core.settings;
  faceChanged = false;

  // The Telephony, timer, system and serial choices stand even when the
  // check below keeps the dialog open.
  s.TAPI = c.useTapi ? 1 : 0;
  s.MmTimer = c.mmTimer ? 1 : 0;
  if (c.os95) {
    s.OS = kOs95;
  } else if (c.osNt) {
    s.OS = kOsNt;
  }
  if (c.tone) s.DialType = kDialTone;
  if (c.pulse) s.DialType = kDialPulse;
  if (c.ibm) s.Machine = kMachineIbm;
  if (c.others) s.Machine = kMachinePc98;
  // Tests the stored value, so a kind of PC chosen earlier is enough.
  if (s.Machine == 0) {
    core.desktop->MessageBox("Horalta", "Select your PC.", BoxIcon::Warning);
    return OkOutcome::NoMachine;
  }

  for (size_t i = 0; i < c.options.size(); ++i) s.Options[i] = c.options[i] ? 1 : 0;

  // The colour is swapped only on a real change; pressing OK again leaves it alone.
  if (c.threeD != (s.ThreeD != 0)) {
    s.ThreeD = c.threeD ? 1 : 0;
    s.Color = ColorAfter3DChange(c.threeD, s.Color, s.ButtonFace);
    faceChanged = true;
  }
  if (c.showDate != (s.ShowDate != 0)) {
    s.ShowDate = c.showDate ? 1 : 0;
    faceChanged = true;
  }
  if (c.dayOfWeek != (s.Options[8] != 0)) {
    s.Options[8] = WeekdayFieldAfterChange(c.dayOfWeek, s.LastWeekdayStyle);
    faceChanged = true;
  }
  if (faceChanged) core.run.RedrawAll = true;

  s.Command = c.command.substr(0, kCommandChars);
  // Asked after the new Options are stored.
  if (s.OutsideLineFirst()) s.Line = c.line.substr(0, kLineChars);

  // A service box holding text that names no service keeps the service
  // chosen before.
  if (c.service >= 0 && c.service < int(s.Host.size())) s.Country = uint16_t(c.service);
  // Country is already updated, so the number goes to the newly chosen service. One that fails the
  // check leaves the stored number in place.
  const std::string number = c.number.substr(0, kNumberChars);
  if (PassesDialStringCheck(number)) s.Host[s.Country] = number;

  s.Interval = CleanInterval(ReadUnsigned(c.interval));
  s.Wait = CleanWait(ReadUnsigned(c.wait));
  s.Interrupt = CleanInterrupt(ReadUnsigned(c.interrupt));
  // The period in milliseconds, rounded down: 3 per second gives 333.
  s.DisplayPeriod = 1000 / s.Interrupt;
  if (core.run.TickMode > kModeArmed) SwitchTickMode(core, s.DisplayPeriod);

  // Entries 0 to 3 become ports 1 to 4; no entry becomes 0.
  s.Com = uint8_t(c.comEntry >= 0 ? c.comEntry + 1 : 0);
  core.serial.portNumber = s.Com;
  if (c.baud > 0) {
    s.Baud = c.baud;
    core.serial.baud = c.baud;
  }

  core.run.WaitCounter = 1;
  core.log.RunSucceeded = false;
  // Worked out after the interval is stored, so the new value decides.
  core.run.SyncDue = SyncIsDue(core, s.Interval);

  s.Configured = 1;
  return OkOutcome::Closed;
}

}  // namespace horalta
