#pragma once
// Telephony call control and the library binding. Without the Telephony
// service library every call answers LINEERR_OPERATIONUNAVAIL.
#include <atomic>

namespace horalta {

struct Core;

struct TelephonyState {
  std::atomic<bool> CallInProgress{false};
  // The rest belongs to the telephony topic.
};

int OpenTelephony(Core& core);
int CloseTelephony(Core& core);
int PlaceCall(Core& core, int mode);
int EndCall(Core& core);

}  // namespace horalta
