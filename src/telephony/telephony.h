#pragma once
// The program's use of the Telephony service: starting and ending it,
// placing a run's call and handing its line to the serial link, and the
// state all of it shares. Everything here runs on the main thread; the
// service's messages reach lineCallbackFunc through the main loop, inside
// any wait that dispatches events (a message box, a dialog, the waits for a
// reply or a call state), so every operation guards against re-entry.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "horalta/telephony_abi.h"
#include "telephony/telephony_binding.h"

namespace horalta {

struct Core;
struct SettingsForm;

struct TelephonyState {
  // Read by the run's ticks too; written on the main thread.
  std::atomic<bool> CallInProgress{false};

  uint32_t LineApp = 0;      // application handle; 0 while Telephony is not started
  uint32_t DeviceCount = 0;  // line devices reported at start, raised by LINE_CREATE
  uint32_t LineHandle = 0;
  uint32_t CallHandle = 0;
  int32_t DeviceId = 0;  // the settings dialog's line; -1 when that line is unusable
  uint32_t ApiVersion = 0;
  bool CommStarted = false;  // the connected call's line has been taken
  uint32_t LastCallState = 0;
  bool CallStateSeen = false;
  // The request WaitForReply waits for, and its reply.
  uint32_t AwaitedRequest = 0;
  bool ReplySeen = false;
  int32_t ReplyResult = LINEERR_OPERATIONFAILED;
  bool ReplyWaitDone = false;
  bool StateWaitAbort = false;
  // Re-entry guards of OpenTelephony, CloseTelephony and EndCall.
  bool Initialising = false;
  bool ShuttingDown = false;
  bool StoppingCall = false;

  // The main window (a QWidget*, opaque here), set by the window; the
  // window Telephony was started for; the owner of the link's boxes and of
  // the service's dialogs: that window, or the settings dialog while open.
  void* MainWindow = nullptr;
  void* TapiWindow = nullptr;
  void* MessageParent = nullptr;

  // A line configuration edited in the settings dialog, or none.
  std::vector<uint8_t> DeviceConfig;
  // The number to dial and its display form, as the settings dialog
  // translated them.
  std::string DialableAddress;
  std::string DisplayableAddress;

  // The settings dialog, while it is open (hidden or shown).
  SettingsForm* SettingsDialog = nullptr;
  // Shows the settings dialog to the user (the Qt dialog, installed by the
  // main window); 1 when confirmed. Without it the visible dialog cannot be
  // shown and counts as cancelled.
  std::function<int(Core&, SettingsForm&, void* parent)> ShowVisibleSettings;

  // Opens the stand-in for the modem control panel (installed by the main
  // window); false when it cannot be opened.
  std::function<bool()> OpenModemSetup;

  // Told once per program: the service library cannot be loaded.
  bool ToldServiceMissing = false;
  // While a run is armed (from its arming to its return to the idle mode),
  // each box (caption and text) is shown once, however often its cause comes
  // back in its attempts; RunBoxes are those shown. The settings dialog the
  // user opens shows every box.
  bool InRun = false;
  std::vector<std::string> RunBoxes;

  // Handed to the service at lineInitialize.
  HoraltaLineHost host{};
  TelephonyBinding binding;
};

// The host handed to the service at lineInitialize: its post function
// queues the service's tasks on the program's main loop.
HoraltaLineHost MakeLineHost(Core& core);

// 1 when Telephony is started (or already was), 0 on failure. window: the
// window the link's boxes belong to, or none.
int OpenTelephony(Core& core, void* window);
// Ends any call and shuts Telephony down; 1.
int CloseTelephony(Core& core);
// Mode 1 places a run's call: 1 while the number is being dialed, 0 when
// nothing is under way. Mode 2 only shows the settings dialog over window:
// 1 when it was confirmed. Never dials in mode 2.
int PlaceCall(Core& core, void* window, int mode);
// Ends the call and closes the line; 1, or 0 when the call's status could
// not be read (Telephony is then shut down).
int EndCall(Core& core);

// The callback given to lineInitialize.
void lineCallbackFunc(uint32_t device, uint32_t message, uintptr_t instance, uintptr_t first,
                      uintptr_t second, uintptr_t third);

}  // namespace horalta
