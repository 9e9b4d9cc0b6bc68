/* The Telephony service's C interface: the functions the program binds with
 * dlsym, their result codes and messages, and the variable-size records they
 * fill. This header is the only thing the service and the program share.
 *
 * Records. Every record a function fills starts with three 32-bit sizes:
 * totalSize (set by the caller: the bytes it allocated), neededSize (set by
 * the service: the bytes the whole answer takes) and usedSize (the bytes the
 * service actually wrote). A record too small for the answer is not an
 * error: the fixed part is filled when it fits, neededSize says how much to
 * allocate, and the caller asks again. Variable parts (strings, lists) are
 * placed after the fixed part and named by a size and an offset counted from
 * the record's first byte; strings are NUL-terminated and their size counts
 * the NUL. A size of 0 means the part is absent. A record whose totalSize is
 * smaller than its three size fields is refused with LINEERR_STRUCTURETOOSMALL.
 *
 * Threads. The service drives its modems on threads of its own. It never
 * calls the program's callback from those threads: at lineInitialize the
 * program hands it a HoraltaLineHost whose post function queues a task on
 * the program's main loop, and every message is delivered through it. All
 * functions are called from the program's main thread.
 *
 * Handles and request identifiers are positive 32-bit values; 0 is none. A
 * function that answers with a request identifier (lineMakeCall, lineDial,
 * lineDrop) reports its outcome later as LINE_REPLY(first = the identifier,
 * second = 0 or a LINEERR_ code).
 */
#ifndef HORALTA_TELEPHONY_ABI_H
#define HORALTA_TELEPHONY_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HORALTA_TELEPHONY_SONAME "libhoralta-telephony.so.1"

/* The one interface version the service speaks (1.4); a line listed for
 * version 1.3 only may also be negotiated down to 0x00010003. */
#define HORALTA_TAPI_VERSION_1_3 0x00010003u
#define HORALTA_TAPI_VERSION_1_4 0x00010004u

/* ---- Result codes (returned as int32_t; negative) ---- */
#define LINEERR_ALLOCATED ((int32_t)0x80000001u)
#define LINEERR_BADDEVICEID ((int32_t)0x80000002u)
#define LINEERR_CALLUNAVAIL ((int32_t)0x80000005u)
#define LINEERR_DIALBILLING ((int32_t)0x80000008u)
#define LINEERR_DIALDIALTONE ((int32_t)0x80000009u)
#define LINEERR_DIALPROMPT ((int32_t)0x8000000Au)
#define LINEERR_DIALQUIET ((int32_t)0x8000000Bu)
#define LINEERR_INCOMPATIBLEAPIVERSION ((int32_t)0x8000000Cu)
#define LINEERR_INCOMPATIBLEEXTVERSION ((int32_t)0x8000000Du)
#define LINEERR_INIFILECORRUPT ((int32_t)0x8000000Eu)
#define LINEERR_INUSE ((int32_t)0x8000000Fu)
#define LINEERR_INVALADDRESS ((int32_t)0x80000010u)
#define LINEERR_INVALADDRESSID ((int32_t)0x80000011u)
#define LINEERR_INVALAPPHANDLE ((int32_t)0x80000014u)
#define LINEERR_INVALCALLHANDLE ((int32_t)0x80000018u)
#define LINEERR_INVALCALLPARAMS ((int32_t)0x80000019u)
#define LINEERR_INVALCALLSELECT ((int32_t)0x8000001Au)
#define LINEERR_INVALCALLSTATE ((int32_t)0x8000001Cu)
#define LINEERR_INVALCARD ((int32_t)0x8000001Eu)
#define LINEERR_INVALCOUNTRYCODE ((int32_t)0x80000022u)
#define LINEERR_INVALDEVICECLASS ((int32_t)0x80000023u)
#define LINEERR_INVALLINEHANDLE ((int32_t)0x8000002Bu)
#define LINEERR_INVALLOCATION ((int32_t)0x8000002Du)
#define LINEERR_INVALMEDIAMODE ((int32_t)0x8000002Fu)
#define LINEERR_INVALPARAM ((int32_t)0x80000032u)
#define LINEERR_INVALPOINTER ((int32_t)0x80000035u)
#define LINEERR_INVALPRIVSELECT ((int32_t)0x80000036u)
#define LINEERR_NODEVICE ((int32_t)0x80000042u)
#define LINEERR_NODRIVER ((int32_t)0x80000043u)
#define LINEERR_NOMEM ((int32_t)0x80000044u)
#define LINEERR_OPERATIONFAILED ((int32_t)0x80000048u)
#define LINEERR_OPERATIONUNAVAIL ((int32_t)0x80000049u)
#define LINEERR_RESOURCEUNAVAIL ((int32_t)0x8000004Bu)
#define LINEERR_STRUCTURETOOSMALL ((int32_t)0x8000004Du)
#define LINEERR_UNINITIALIZED ((int32_t)0x80000050u)
#define LINEERR_REINIT ((int32_t)0x80000052u)
#define LINEERR_NOMULTIPLEINSTANCE ((int32_t)0x80000056u)

/* ---- Messages to the program's callback ---- */
/* LINE_CALLSTATE: device = the call; first = the new LINECALLSTATE_,
 * second = its mode (the LINEDISCONNECTMODE_ of a disconnected call),
 * third = the program's privilege on the call (0 when unchanged). */
#define LINE_CALLSTATE 2u
/* LINE_CLOSE: device = the line; the line was closed by the service (its
 * device vanished for good, or the service is shutting it down). */
#define LINE_CLOSE 3u
/* LINE_LINEDEVSTATE: device = the line (0 when the message is about the
 * device list); first = the LINEDEVSTATE_; second and third as the state
 * says (LINEDEVSTATE_REINIT: second = the message that caused it, third =
 * its first parameter). */
#define LINE_LINEDEVSTATE 8u
/* LINE_REPLY: first = the request identifier, second = its result. */
#define LINE_REPLY 12u
/* LINE_CREATE: first = the new line device's number. */
#define LINE_CREATE 19u

/* ---- Call states (LINE_CALLSTATE first, HoraltaLineCallStatus.callState) ---- */
#define LINECALLSTATE_IDLE 0x00000001u
#define LINECALLSTATE_OFFERING 0x00000002u
#define LINECALLSTATE_ACCEPTED 0x00000004u
#define LINECALLSTATE_DIALTONE 0x00000008u
#define LINECALLSTATE_DIALING 0x00000010u
#define LINECALLSTATE_RINGBACK 0x00000020u
#define LINECALLSTATE_BUSY 0x00000040u
#define LINECALLSTATE_SPECIALINFO 0x00000080u
#define LINECALLSTATE_CONNECTED 0x00000100u
#define LINECALLSTATE_PROCEEDING 0x00000200u
#define LINECALLSTATE_ONHOLD 0x00000400u
#define LINECALLSTATE_DISCONNECTED 0x00004000u
#define LINECALLSTATE_UNKNOWN 0x00008000u

/* Modes of LINECALLSTATE_DISCONNECTED (LINE_CALLSTATE second). */
#define LINEDISCONNECTMODE_NORMAL 0x00000001u
#define LINEDISCONNECTMODE_UNKNOWN 0x00000002u
#define LINEDISCONNECTMODE_REJECT 0x00000004u
#define LINEDISCONNECTMODE_BUSY 0x00000020u
#define LINEDISCONNECTMODE_NOANSWER 0x00000040u
#define LINEDISCONNECTMODE_BADADDRESS 0x00000080u
#define LINEDISCONNECTMODE_UNAVAIL 0x00000800u
#define LINEDISCONNECTMODE_NODIALTONE 0x00001000u

/* ---- Line device states (LINE_LINEDEVSTATE first; lineSetStatusMessages) ---- */
#define LINEDEVSTATE_OTHER 0x00000001u
#define LINEDEVSTATE_RINGING 0x00000002u
#define LINEDEVSTATE_CONNECTED 0x00000004u
#define LINEDEVSTATE_DISCONNECTED 0x00000008u
#define LINEDEVSTATE_OUTOFSERVICE 0x00000080u
#define LINEDEVSTATE_MAINTENANCE 0x00000100u
#define LINEDEVSTATE_OPEN 0x00000200u
#define LINEDEVSTATE_CLOSE 0x00000400u
#define LINEDEVSTATE_REINIT 0x00040000u
#define LINEDEVSTATE_TRANSLATECHANGE 0x00400000u
#define LINEDEVSTATE_REMOVED 0x01000000u

/* ---- Capabilities ---- */
#define LINEBEARERMODE_VOICE 0x00000001u
#define LINEBEARERMODE_DATA 0x00000010u
#define LINEMEDIAMODE_UNKNOWN 0x00000002u
#define LINEMEDIAMODE_INTERACTIVEVOICE 0x00000004u
#define LINEMEDIAMODE_DATAMODEM 0x00000010u
/* HoraltaLineDevCaps.lineFeatures */
#define LINEFEATURE_MAKECALL 0x00000004u
/* HoraltaLineDevCaps.devCapFlags: which dial characters the modem dials by
 * itself (a missing flag makes the program dial in parts at that character). */
#define LINEDEVCAPFLAGS_DIALBILLING 0x00000040u
#define LINEDEVCAPFLAGS_DIALQUIET 0x00000080u
#define LINEDEVCAPFLAGS_DIALDIALTONE 0x00000100u
/* HoraltaLineAddressCaps.addrCapFlags */
#define LINEADDRCAPFLAGS_PARTIALDIAL 0x00008000u
/* HoraltaLineAddressStatus.addressFeatures */
#define LINEADDRFEATURE_MAKECALL 0x00000004u
/* HoraltaLineCallStatus.callFeatures */
#define LINECALLFEATURE_DIAL 0x00000040u
#define LINECALLFEATURE_DROP 0x00000100u

/* ---- Parameters ---- */
#define LINECALLPRIVILEGE_NONE 0x00000001u
#define LINECALLPRIVILEGE_MONITOR 0x00000002u
#define LINECALLPRIVILEGE_OWNER 0x00000004u
#define LINECALLSELECT_LINE 0x00000001u
#define LINECALLSELECT_ADDRESS 0x00000002u
#define LINECALLSELECT_CALL 0x00000004u
#define LINECALLPARAMFLAGS_IDLE 0x00000010u
#define LINEADDRESSMODE_ADDRESSID 0x00000001u
#define LINETRANSLATEOPTION_CARDOVERRIDE 0x00000001u
#define LINETRANSLATEOPTION_CANCELCALLWAITING 0x00000002u
#define LINETRANSLATERESULT_CANONICAL 0x00000001u
#define LINETRANSLATERESULT_INTERNATIONAL 0x00000002u
#define LINETRANSLATERESULT_LONGDISTANCE 0x00000004u
#define LINETRANSLATERESULT_LOCAL 0x00000008u
#define LINETRANSLATERESULT_INTOLLLIST 0x00000010u
#define LINETRANSLATERESULT_NOTINTOLLLIST 0x00000020u
#define LINETRANSLATERESULT_DIALBILLING 0x00000040u
#define LINETRANSLATERESULT_DIALQUIET 0x00000080u
#define LINETRANSLATERESULT_DIALDIALTONE 0x00000100u
#define LINETRANSLATERESULT_DIALPROMPT 0x00000200u
#define STRINGFORMAT_ASCII 0x00000001u
#define STRINGFORMAT_BINARY 0x00000004u

/* ---- The program's side of lineInitialize ---- */

/* Queues task(arg) on the program's main loop; callable from any thread.
 * The service calls the program's LineCallback only from inside such tasks,
 * so every message runs on the main thread, wherever it dispatches events. */
typedef void (*HoraltaPostFn)(void* context, void (*task)(void* arg), void* arg);

/* Passed as lineInitialize's instance. */
typedef struct HoraltaLineHost {
  uint32_t size; /* sizeof(HoraltaLineHost) */
  HoraltaPostFn post;
  void* context;
} HoraltaLineHost;

/* The program's message callback: device (a line or a call handle),
 * message, the callback instance given at lineOpen, and three parameters. */
typedef void (*HoraltaLineCallback)(uint32_t device, uint32_t message, uintptr_t instance,
                                    uintptr_t first, uintptr_t second, uintptr_t third);

/* ---- Records ---- */

/* lineGetID, lineGetDevConfig, lineConfigDialogEdit. For lineGetID of a
 * connected call with class "comm/datamodem" the string (STRINGFORMAT_BINARY)
 * is a 32-bit file descriptor, duplicated for the caller (who closes it),
 * followed by the device's path, NUL-terminated. For a line (LINECALLSELECT_LINE)
 * the descriptor is -1. Device configurations are opaque bytes to the program. */
typedef struct HoraltaVarString {
  uint32_t totalSize;
  uint32_t neededSize;
  uint32_t usedSize;
  uint32_t stringFormat;
  uint32_t stringSize;
  uint32_t stringOffset;
} HoraltaVarString;

/* lineGetDevCaps. The line name is ASCII/UTF-8 text. */
typedef struct HoraltaLineDevCaps {
  uint32_t totalSize;
  uint32_t neededSize;
  uint32_t usedSize;
  uint32_t lineNameSize;
  uint32_t lineNameOffset;
  uint32_t stringFormat;
  uint32_t providerInfoSize; /* e.g. "Hayes modem on /dev/ttyUSB0" */
  uint32_t providerInfoOffset;
  uint32_t numAddresses;
  uint32_t bearerModes;
  uint32_t mediaModes;
  uint32_t lineFeatures;
  uint32_t devCapFlags;
  uint32_t maxRate; /* bit/s */
  uint32_t permanentLineId;
} HoraltaLineDevCaps;

/* lineGetAddressCaps. */
typedef struct HoraltaLineAddressCaps {
  uint32_t totalSize;
  uint32_t neededSize;
  uint32_t usedSize;
  uint32_t lineDeviceId;
  uint32_t addressSize;
  uint32_t addressOffset;
  uint32_t addrCapFlags;
  uint32_t callFeatures;
  uint32_t maxNumActiveCalls;
} HoraltaLineAddressCaps;

/* lineGetAddressStatus. */
typedef struct HoraltaLineAddressStatus {
  uint32_t totalSize;
  uint32_t neededSize;
  uint32_t usedSize;
  uint32_t numInUse;
  uint32_t numActiveCalls;
  uint32_t addressFeatures;
} HoraltaLineAddressStatus;

/* lineGetCallStatus. */
typedef struct HoraltaLineCallStatus {
  uint32_t totalSize;
  uint32_t neededSize;
  uint32_t usedSize;
  uint32_t callState;
  uint32_t callStateMode;
  uint32_t callPrivilege;
  uint32_t callFeatures;
} HoraltaLineCallStatus;

/* lineMakeCall's call parameters: 112 bytes, the displayable address after
 * them (displayableAddressOffset 112). totalSize counts the text. */
typedef struct HoraltaLineCallParams {
  uint32_t totalSize;
  uint32_t bearerMode;
  uint32_t minRate;
  uint32_t maxRate;
  uint32_t mediaMode;
  uint32_t callParamFlags;
  uint32_t addressMode;
  uint32_t addressId;
  uint32_t dialPause;       /* ms; 0 = the line's own */
  uint32_t dialSpeed;       /* ms between digits; 0 = the line's own */
  uint32_t digitDuration;   /* ms; 0 = the line's own */
  uint32_t waitForDialtone; /* ms; 0 = the line's own */
  uint32_t origAddressSize;
  uint32_t origAddressOffset;
  uint32_t displayableAddressSize;
  uint32_t displayableAddressOffset;
  uint32_t reserved[12];
} HoraltaLineCallParams;

/* lineTranslateAddress. */
typedef struct HoraltaLineTranslateOutput {
  uint32_t totalSize;
  uint32_t neededSize;
  uint32_t usedSize;
  uint32_t dialableStringSize;
  uint32_t dialableStringOffset;
  uint32_t displayableStringSize;
  uint32_t displayableStringOffset;
  uint32_t currentCountry; /* country code of the current location */
  uint32_t destCountry;    /* country code dialed (0 when not canonical) */
  uint32_t translateResults;
} HoraltaLineTranslateOutput;

/* lineGetTranslateCaps: the dialing locations and calling cards. The lists
 * are arrays of the entries below; the entries' strings are elsewhere in the
 * record (offsets from the record's start). */
typedef struct HoraltaLineTranslateCaps {
  uint32_t totalSize;
  uint32_t neededSize;
  uint32_t usedSize;
  uint32_t numLocations;
  uint32_t locationListSize;
  uint32_t locationListOffset;
  uint32_t currentLocationId;
  uint32_t numCards;
  uint32_t cardListSize;
  uint32_t cardListOffset;
  uint32_t currentPreferredCardId;
} HoraltaLineTranslateCaps;

typedef struct HoraltaLineLocationEntry {
  uint32_t permanentLocationId;
  uint32_t locationNameSize;
  uint32_t locationNameOffset;
  uint32_t countryCode; /* e.g. 49 */
  uint32_t countryId;   /* the country's identifier in lineGetCountry */
  uint32_t cityCodeSize;
  uint32_t cityCodeOffset;
  uint32_t preferredCardId;     /* 0: no card */
  uint32_t localAccessCodeSize; /* the outside-line prefix for local calls */
  uint32_t localAccessCodeOffset;
  uint32_t longDistanceAccessCodeSize; /* ... for long-distance calls */
  uint32_t longDistanceAccessCodeOffset;
  uint32_t cancelCallWaitingSize;
  uint32_t cancelCallWaitingOffset;
  uint32_t options; /* HORALTA_LOCATION_ bits */
} HoraltaLineLocationEntry;

#define HORALTA_LOCATION_PULSE 0x00000001u       /* the location dials pulse */
#define HORALTA_LOCATION_CALLWAITING 0x00000002u /* the line has call waiting */

typedef struct HoraltaLineCardEntry {
  uint32_t permanentCardId;
  uint32_t cardNameSize;
  uint32_t cardNameOffset;
} HoraltaLineCardEntry;

/* lineGetCountry. */
typedef struct HoraltaLineCountryList {
  uint32_t totalSize;
  uint32_t neededSize;
  uint32_t usedSize;
  uint32_t numCountries;
  uint32_t countryListSize;
  uint32_t countryListOffset;
} HoraltaLineCountryList;

typedef struct HoraltaLineCountryEntry {
  uint32_t countryId; /* 1.. in the service's order; 0 asks for all */
  uint32_t countryCode;
  uint32_t nextCountryId; /* 0 for the last */
  uint32_t countryNameSize;
  uint32_t countryNameOffset;
  uint32_t regionCodeSize; /* ISO 3166 code, "DE" */
  uint32_t regionCodeOffset;
} HoraltaLineCountryEntry;

/* ---- The functions (exported with these names and types) ---- */
int32_t lineInitialize(uint32_t* lineApp, void* instance /* HoraltaLineHost* */,
                       HoraltaLineCallback callback, const char* appName, uint32_t* deviceCount);
int32_t lineShutdown(uint32_t lineApp);
int32_t lineNegotiateAPIVersion(uint32_t lineApp, uint32_t device, uint32_t lowVersion,
                                uint32_t highVersion, uint32_t* agreedVersion,
                                void* extensionId /* 8 bytes, zeroed; may be NULL */);
int32_t lineGetDevCaps(uint32_t lineApp, uint32_t device, uint32_t version, uint32_t extVersion,
                       HoraltaLineDevCaps* caps);
int32_t lineOpen(uint32_t lineApp, uint32_t device, uint32_t* line, uint32_t version,
                 uint32_t extVersion, uintptr_t callbackInstance, uint32_t privileges,
                 uint32_t mediaModes, const HoraltaLineCallParams* callParams);
int32_t lineSetStatusMessages(uint32_t line, uint32_t lineStates, uint32_t addressStates);
int32_t lineGetAddressStatus(uint32_t line, uint32_t address, HoraltaLineAddressStatus* status);
int32_t lineGetAddressCaps(uint32_t lineApp, uint32_t device, uint32_t address, uint32_t version,
                           uint32_t extVersion, HoraltaLineAddressCaps* caps);
int32_t lineSetDevConfig(uint32_t device, const void* config, uint32_t size,
                         const char* deviceClass);
int32_t lineMakeCall(uint32_t line, uint32_t* call, const char* destAddress, uint32_t countryCode,
                     const HoraltaLineCallParams* callParams);
int32_t lineDial(uint32_t call, const char* destAddress, uint32_t countryCode);
int32_t lineGetCallStatus(uint32_t call, HoraltaLineCallStatus* status);
int32_t lineDrop(uint32_t call, const char* userUserInfo, uint32_t size);
int32_t lineDeallocateCall(uint32_t call);
int32_t lineClose(uint32_t line);
int32_t lineGetID(uint32_t line, uint32_t address, uint32_t call, uint32_t select,
                  HoraltaVarString* deviceId, const char* deviceClass);
int32_t lineTranslateAddress(uint32_t lineApp, uint32_t device, uint32_t version,
                             const char* addressIn, uint32_t card, uint32_t options,
                             HoraltaLineTranslateOutput* output);
/* owner: the parent QWidget*, or NULL. Modal; returns when the user closes it. */
int32_t lineTranslateDialog(uint32_t lineApp, uint32_t device, uint32_t version, void* owner,
                            const char* addressIn);
int32_t lineGetTranslateCaps(uint32_t lineApp, uint32_t version, HoraltaLineTranslateCaps* caps);
int32_t lineSetCurrentLocation(uint32_t lineApp, uint32_t location);
int32_t lineGetCountry(uint32_t countryId, uint32_t version, HoraltaLineCountryList* countryList);
/* *icon receives a NUL-terminated icon name of the desktop's icon theme
 * (e.g. "modem"), owned by the service. */
int32_t lineGetIcon(uint32_t device, const char* deviceClass, void** icon);
int32_t lineGetDevConfig(uint32_t device, HoraltaVarString* config, const char* deviceClass);
/* owner: the parent QWidget*, or NULL. Shows the line's settings on configIn
 * and returns the edited configuration in configOut; the line itself is
 * unchanged until lineSetDevConfig. */
int32_t lineConfigDialogEdit(uint32_t device, void* owner, const char* deviceClass,
                             const void* configIn, uint32_t sizeIn, HoraltaVarString* configOut);

#ifdef __cplusplus
}
#endif

#endif /* HORALTA_TELEPHONY_ABI_H */
