/*
 * Forwards each Telephony call to the function of the same name in a library opened at run time. A
 * public method passes its slot number and its arguments to Call, which asks Resolve for the entry
 * point and then jumps to it with the type declared in the interface header. Resolve keeps one
 * state for the library and one for each function, so a settled slot costs only an array read. The
 * slot number ties together a name in the table, its state and its cached address, so these must
 * stay in step. Nothing here locks, so calls must stay on one thread.
 */
#include "telephony/telephony_binding.h"

#include <dlfcn.h>
#include <sys/auxv.h>

#include <cstdlib>
#include <utility>

namespace horalta {

namespace {

// Names in slot order; the index of a function's slot is its place here.
constexpr std::array<const char*, TelephonyBinding::kFunctionCount> kNames = {
    "lineInitialize",
    "lineShutdown",
    "lineNegotiateAPIVersion",
    "lineGetDevCaps",
    "lineOpen",
    "lineSetStatusMessages",
    "lineGetAddressStatus",
    "lineGetAddressCaps",
    "lineSetDevConfig",
    "lineMakeCall",
    "lineDial",
    "lineGetCallStatus",
    "lineDrop",
    "lineDeallocateCall",
    "lineClose",
    "lineGetID",
    "lineTranslateAddress",
    "lineTranslateDialog",
    "lineGetTranslateCaps",
    "lineSetCurrentLocation",
    "lineGetCountry",
    "lineGetIcon",
    "lineGetDevConfig",
    "lineConfigDialogEdit",
};

}  // namespace

// As the constructor's default argument this runs when a binding is built, so changing the
// variable afterwards has no effect on that binding. An empty value counts as unset. AT_SECURE is
// nonzero when the kernel started the program with raised privileges, such as set-user-ID or file
// capabilities.
std::string TelephonyLibraryPath() {
  const char* named = std::getenv("HORALTA_TELEPHONY_LIBRARY");
  if (named && *named && getauxval(AT_SECURE) == 0) return named;
  return HORALTA_TELEPHONY_SONAME;
}

// Only stores the name; a missing library shows up at the first call, not here.
TelephonyBinding::TelephonyBinding(std::string library) : library_(std::move(library)) {}

// Returns the entry point, or null when it cannot be had. The index is not range-checked; it comes
// from the constants 0 to 23 in the bindings below.
void* TelephonyBinding::Resolve(int index) {
  if (functionSlots_[index] == Slot::Resolved) return entries_[index];
  if (functionSlots_[index] == Slot::Failed) return nullptr;
  if (librarySlot_ == Slot::NotTried) {
    // RTLD_NOW makes a library with unresolvable functions fail here, where it can be reported,
    // rather than in the middle of a later call. RTLD_LOCAL keeps its symbols from satisfying
    // those of libraries loaded later.
    module_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    librarySlot_ = module_ ? Slot::Resolved : Slot::Failed;
    if (!module_) {
      // The loader may overwrite its message on a later call, so the text is copied at once. A
      // function missing from a loaded library leaves loadError_ empty.
      const char* why = dlerror();
      loadError_ = why ? why : library_ + ": cannot be loaded";
    }
  }
  // The library's state is tested first because glibc takes a null handle as RTLD_DEFAULT and
  // would search the program's own global symbols. After a failed load for slot 4, a first call to
  // slot 14 skips dlopen, gets null here and is marked Failed too.
  void* entry = librarySlot_ == Slot::Resolved ? dlsym(module_, kNames[index]) : nullptr;
  functionSlots_[index] = entry ? Slot::Resolved : Slot::Failed;
  entries_[index] = entry;
  return entry;
}

// Each function's type is the interface header's own declaration.
template <int Index, typename Fn, typename... Args>
int32_t TelephonyBinding::Call(Args... args) {
  void* entry = Resolve(Index);
  if (!entry) return LINEERR_OPERATIONUNAVAIL;
  // A looked-up symbol carries no type, so the call relies on the library matching the header's
  // declaration.
  return reinterpret_cast<Fn>(entry)(args...);
}

// The leading :: picks the header's function rather than the member of the same name, and decltype
// never evaluates it, so no link to the library arises. params and args bring their own
// parentheses, which keeps their commas inside one macro argument.
#define HORALTA_BIND(index, name, params, args) \
  int32_t TelephonyBinding::name params { return Call<index, decltype(&::name)> args; }

// Each number must be the name's position in kNames: 4 is the fifth entry, lineOpen. A wrong
// number still compiles but calls another function through the wrong type.
HORALTA_BIND(0, lineInitialize,
             (uint32_t * lineApp, void* instance, LineCallback callback, const char* appName,
              uint32_t* deviceCount),
             (lineApp, instance, callback, appName, deviceCount))
HORALTA_BIND(1, lineShutdown, (uint32_t lineApp), (lineApp))
HORALTA_BIND(2, lineNegotiateAPIVersion,
             (uint32_t lineApp, uint32_t device, uint32_t lowVersion, uint32_t highVersion,
              uint32_t* agreed, void* extensionId),
             (lineApp, device, lowVersion, highVersion, agreed, extensionId))
HORALTA_BIND(3, lineGetDevCaps,
             (uint32_t lineApp, uint32_t device, uint32_t version, uint32_t extVersion,
              HoraltaLineDevCaps* devCaps),
             (lineApp, device, version, extVersion, devCaps))
HORALTA_BIND(4, lineOpen,
             (uint32_t lineApp, uint32_t device, uint32_t* line, uint32_t version,
              uint32_t extVersion, uintptr_t callbackInstance, uint32_t privileges,
              uint32_t mediaModes, const HoraltaLineCallParams* callParams),
             (lineApp, device, line, version, extVersion, callbackInstance, privileges, mediaModes,
              callParams))
HORALTA_BIND(5, lineSetStatusMessages, (uint32_t line, uint32_t lineStates, uint32_t addressStates),
             (line, lineStates, addressStates))
HORALTA_BIND(6, lineGetAddressStatus,
             (uint32_t line, uint32_t address, HoraltaLineAddressStatus* status),
             (line, address, status))
HORALTA_BIND(7, lineGetAddressCaps,
             (uint32_t lineApp, uint32_t device, uint32_t address, uint32_t version,
              uint32_t extVersion, HoraltaLineAddressCaps* caps),
             (lineApp, device, address, version, extVersion, caps))
HORALTA_BIND(8, lineSetDevConfig,
             (uint32_t device, const void* config, uint32_t size, const char* deviceClass),
             (device, config, size, deviceClass))
HORALTA_BIND(9, lineMakeCall,
             (uint32_t line, uint32_t* call, const char* destAddress, uint32_t countryCode,
              const HoraltaLineCallParams* callParams),
             (line, call, destAddress, countryCode, callParams))
HORALTA_BIND(10, lineDial, (uint32_t call, const char* destAddress, uint32_t countryCode),
             (call, destAddress, countryCode))
HORALTA_BIND(11, lineGetCallStatus, (uint32_t call, HoraltaLineCallStatus* status), (call, status))
HORALTA_BIND(12, lineDrop, (uint32_t call, const char* userUserInfo, uint32_t size),
             (call, userUserInfo, size))
HORALTA_BIND(13, lineDeallocateCall, (uint32_t call), (call))
HORALTA_BIND(14, lineClose, (uint32_t line), (line))
HORALTA_BIND(15, lineGetID,
             (uint32_t line, uint32_t address, uint32_t call, uint32_t select,
              HoraltaVarString* deviceId, const char* deviceClass),
             (line, address, call, select, deviceId, deviceClass))
HORALTA_BIND(16, lineTranslateAddress,
             (uint32_t lineApp, uint32_t device, uint32_t version, const char* addressIn,
              uint32_t card, uint32_t options, HoraltaLineTranslateOutput* output),
             (lineApp, device, version, addressIn, card, options, output))
HORALTA_BIND(17, lineTranslateDialog,
             (uint32_t lineApp, uint32_t device, uint32_t version, void* owner,
              const char* addressIn),
             (lineApp, device, version, owner, addressIn))
HORALTA_BIND(18, lineGetTranslateCaps,
             (uint32_t lineApp, uint32_t version, HoraltaLineTranslateCaps* caps),
             (lineApp, version, caps))
HORALTA_BIND(19, lineSetCurrentLocation, (uint32_t lineApp, uint32_t location), (lineApp, location))
HORALTA_BIND(20, lineGetCountry,
             (uint32_t countryId, uint32_t version, HoraltaLineCountryList* countryList),
             (countryId, version, countryList))
HORALTA_BIND(21, lineGetIcon, (uint32_t device, const char* deviceClass, void** icon),
             (device, deviceClass, icon))
HORALTA_BIND(22, lineGetDevConfig,
             (uint32_t device, HoraltaVarString* config, const char* deviceClass),
             (device, config, deviceClass))
HORALTA_BIND(23, lineConfigDialogEdit,
             (uint32_t device, void* owner, const char* deviceClass, const void* configIn,
              uint32_t sizeIn, HoraltaVarString* configOut),
             (device, owner, deviceClass, configIn, sizeIn, configOut))

#undef HORALTA_BIND

}  // namespace horalta
