#pragma once
// The Telephony service's result codes that the program tells apart, and the
// judging of every Telephony result: retry, or give up with its message.
#include <cstdint>

namespace horalta {

struct Core;

// Results are signed 32-bit: 0 success, a positive request identifier, or
// one of these (negative as int32_t).
constexpr int32_t LineError(uint32_t code) { return static_cast<int32_t>(code); }
constexpr int32_t LINEERR_ALLOCATED = LineError(0x80000001u);
constexpr int32_t LINEERR_DIALBILLING = LineError(0x80000008u);
constexpr int32_t LINEERR_DIALDIALTONE = LineError(0x80000009u);
constexpr int32_t LINEERR_DIALPROMPT = LineError(0x8000000Au);
constexpr int32_t LINEERR_DIALQUIET = LineError(0x8000000Bu);
constexpr int32_t LINEERR_INCOMPATIBLEAPIVERSION = LineError(0x8000000Cu);
constexpr int32_t LINEERR_INIFILECORRUPT = LineError(0x8000000Eu);
constexpr int32_t LINEERR_INVALADDRESS = LineError(0x80000010u);
constexpr int32_t LINEERR_INVALCALLSTATE = LineError(0x8000001Cu);
constexpr int32_t LINEERR_INVALCARD = LineError(0x8000001Eu);
constexpr int32_t LINEERR_INVALLOCATION = LineError(0x8000002Du);
constexpr int32_t LINEERR_NODEVICE = LineError(0x80000042u);
constexpr int32_t LINEERR_NODRIVER = LineError(0x80000043u);
constexpr int32_t LINEERR_NOMEM = LineError(0x80000044u);
constexpr int32_t LINEERR_OPERATIONFAILED = LineError(0x80000048u);
constexpr int32_t LINEERR_OPERATIONUNAVAIL = LineError(0x80000049u);
constexpr int32_t LINEERR_RESOURCEUNAVAIL = LineError(0x8000004Bu);
constexpr int32_t LINEERR_REINIT = LineError(0x80000052u);
constexpr int32_t LINEERR_NOMULTIPLEINSTANCE = LineError(0x80000056u);

// The notice every Telephony message box leaves as the last notice.
constexpr int kTapiErrorNotice = 14;

// 1 when the operation succeeded or is to be tried again, 0 to give up;
// shows the message that goes with the code.
int ReportLineError(Core& core, int32_t code);
// The out-of-memory box; 0.
int ReportOutOfMemory(Core& core);

}  // namespace horalta
