#pragma once
// Telephony call control and the library binding. Without the Telephony
// service library every call answers LINEERR_OPERATIONUNAVAIL.
#include <atomic>
#include <cstdint>

#include "telephony/telephony_binding.h"

namespace horalta {

struct Core;

struct TelephonyState {
  std::atomic<bool> CallInProgress{false};
  // Main thread only from here on.
  uint32_t LineApp = 0;      // application handle; 0 while Telephony is not started
  uint32_t DeviceCount = 0;  // line devices reported at start
  uint32_t LineHandle = 0;
  uint32_t CallHandle = 0;
  bool CommStarted = false;
  // Re-entry guards of OpenTelephony, CloseTelephony and EndCall.
  bool Initialising = false;
  bool ShuttingDown = false;
  bool StoppingCall = false;
  TelephonyBinding binding;
};

int OpenTelephony(Core& core);
int CloseTelephony(Core& core);
int PlaceCall(Core& core, int mode);
int EndCall(Core& core);

}  // namespace horalta
