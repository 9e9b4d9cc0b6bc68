#include "telephony/telephony_binding.h"

#include <dlfcn.h>

#include <utility>

#include "telephony/line_errors.h"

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

using U = uint32_t;
using I = int32_t;

}  // namespace

TelephonyBinding::TelephonyBinding(std::string library) : library_(std::move(library)) {}

void* TelephonyBinding::Resolve(int index) {
  if (functionSlots_[index] == Slot::Resolved) return entries_[index];
  if (functionSlots_[index] == Slot::Failed) return nullptr;
  if (librarySlot_ == Slot::NotTried) {
    module_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    librarySlot_ = module_ ? Slot::Resolved : Slot::Failed;
  }
  void* entry = librarySlot_ == Slot::Resolved ? dlsym(module_, kNames[index]) : nullptr;
  functionSlots_[index] = entry ? Slot::Resolved : Slot::Failed;
  entries_[index] = entry;
  return entry;
}

template <int Index, typename Fn, typename... Args>
int32_t TelephonyBinding::Call(Args... args) {
  void* entry = Resolve(Index);
  if (!entry) return LINEERR_OPERATIONUNAVAIL;
  return reinterpret_cast<Fn>(entry)(args...);
}

int32_t TelephonyBinding::lineInitialize(U* lineApp, void* instance, LineCallback callback,
                                         const char* appName, U* deviceCount) {
  return Call<0, I (*)(U*, void*, LineCallback, const char*, U*)>(lineApp, instance, callback,
                                                                  appName, deviceCount);
}
int32_t TelephonyBinding::lineShutdown(U lineApp) { return Call<1, I (*)(U)>(lineApp); }
int32_t TelephonyBinding::lineNegotiateAPIVersion(U lineApp, U device, U lowVersion, U highVersion,
                                                  U* agreed, void* extensionId) {
  return Call<2, I (*)(U, U, U, U, U*, void*)>(lineApp, device, lowVersion, highVersion, agreed,
                                               extensionId);
}
int32_t TelephonyBinding::lineGetDevCaps(U lineApp, U device, U version, U extVersion,
                                         void* devCaps) {
  return Call<3, I (*)(U, U, U, U, void*)>(lineApp, device, version, extVersion, devCaps);
}
int32_t TelephonyBinding::lineOpen(U lineApp, U device, U* line, U version, U extVersion,
                                   uintptr_t callbackInstance, U privileges, U mediaModes,
                                   const void* callParams) {
  return Call<4, I (*)(U, U, U*, U, U, uintptr_t, U, U, const void*)>(
      lineApp, device, line, version, extVersion, callbackInstance, privileges, mediaModes,
      callParams);
}
int32_t TelephonyBinding::lineSetStatusMessages(U line, U lineStates, U addressStates) {
  return Call<5, I (*)(U, U, U)>(line, lineStates, addressStates);
}
int32_t TelephonyBinding::lineGetAddressStatus(U line, U address, void* status) {
  return Call<6, I (*)(U, U, void*)>(line, address, status);
}
int32_t TelephonyBinding::lineGetAddressCaps(U lineApp, U device, U address, U version,
                                             U extVersion, void* caps) {
  return Call<7, I (*)(U, U, U, U, U, void*)>(lineApp, device, address, version, extVersion, caps);
}
int32_t TelephonyBinding::lineSetDevConfig(U device, const void* config, U size,
                                           const char* deviceClass) {
  return Call<8, I (*)(U, const void*, U, const char*)>(device, config, size, deviceClass);
}
int32_t TelephonyBinding::lineMakeCall(U line, U* call, const char* destAddress, U countryCode,
                                       const void* callParams) {
  return Call<9, I (*)(U, U*, const char*, U, const void*)>(line, call, destAddress, countryCode,
                                                            callParams);
}
int32_t TelephonyBinding::lineDial(U call, const char* destAddress, U countryCode) {
  return Call<10, I (*)(U, const char*, U)>(call, destAddress, countryCode);
}
int32_t TelephonyBinding::lineGetCallStatus(U call, void* status) {
  return Call<11, I (*)(U, void*)>(call, status);
}
int32_t TelephonyBinding::lineDrop(U call, const char* userUserInfo, U size) {
  return Call<12, I (*)(U, const char*, U)>(call, userUserInfo, size);
}
int32_t TelephonyBinding::lineDeallocateCall(U call) { return Call<13, I (*)(U)>(call); }
int32_t TelephonyBinding::lineClose(U line) { return Call<14, I (*)(U)>(line); }
int32_t TelephonyBinding::lineGetID(U line, U address, U call, U select, void* deviceId,
                                    const char* deviceClass) {
  return Call<15, I (*)(U, U, U, U, void*, const char*)>(line, address, call, select, deviceId,
                                                         deviceClass);
}
int32_t TelephonyBinding::lineTranslateAddress(U lineApp, U device, U version,
                                               const char* addressIn, U card, U options,
                                               void* output) {
  return Call<16, I (*)(U, U, U, const char*, U, U, void*)>(lineApp, device, version, addressIn,
                                                            card, options, output);
}
int32_t TelephonyBinding::lineTranslateDialog(U lineApp, U device, U version, void* owner,
                                              const char* addressIn) {
  return Call<17, I (*)(U, U, U, void*, const char*)>(lineApp, device, version, owner, addressIn);
}
int32_t TelephonyBinding::lineGetTranslateCaps(U lineApp, U version, void* caps) {
  return Call<18, I (*)(U, U, void*)>(lineApp, version, caps);
}
int32_t TelephonyBinding::lineSetCurrentLocation(U lineApp, U location) {
  return Call<19, I (*)(U, U)>(lineApp, location);
}
int32_t TelephonyBinding::lineGetCountry(U countryId, U version, void* countryList) {
  return Call<20, I (*)(U, U, void*)>(countryId, version, countryList);
}
int32_t TelephonyBinding::lineGetIcon(U device, const char* deviceClass, void** icon) {
  return Call<21, I (*)(U, const char*, void**)>(device, deviceClass, icon);
}
int32_t TelephonyBinding::lineGetDevConfig(U device, void* config, const char* deviceClass) {
  return Call<22, I (*)(U, void*, const char*)>(device, config, deviceClass);
}
int32_t TelephonyBinding::lineConfigDialogEdit(U device, void* owner, const char* deviceClass,
                                               const void* configIn, U sizeIn, void* configOut) {
  return Call<23, I (*)(U, void*, const char*, const void*, U, void*)>(device, owner, deviceClass,
                                                                       configIn, sizeIn, configOut);
}

}  // namespace horalta
