#pragma once
// The binding to the Telephony service library. The library is not linked to
// the program: it is loaded on the first Telephony call and each function is
// looked up by name on its own first call, so the program runs its serial
// path on a system without the service. A slot that failed (the library or
// one function missing) is never tried again and the library is never
// unloaded; a failed call answers LINEERR_OPERATIONUNAVAIL at once.
//
// The functions keep the Telephony names and the interface header's types.
#include <array>
#include <cstdint>
#include <string>

#include "horalta/telephony_abi.h"

namespace horalta {

using LineCallback = HoraltaLineCallback;

// The library to load: its soname, found by the dynamic loader (the
// executable's run path, then the system's library path), or the file
// HORALTA_TELEPHONY_LIBRARY names. That variable is ignored in a process
// started with raised privileges (a program given the right to set the
// clock must not load code a user points it at).
std::string TelephonyLibraryPath();

class TelephonyBinding {
 public:
  explicit TelephonyBinding(std::string library = TelephonyLibraryPath());

  int32_t lineInitialize(uint32_t* lineApp, void* instance, LineCallback callback,
                         const char* appName, uint32_t* deviceCount);
  int32_t lineShutdown(uint32_t lineApp);
  int32_t lineNegotiateAPIVersion(uint32_t lineApp, uint32_t device, uint32_t lowVersion,
                                  uint32_t highVersion, uint32_t* agreed, void* extensionId);
  int32_t lineGetDevCaps(uint32_t lineApp, uint32_t device, uint32_t version, uint32_t extVersion,
                         HoraltaLineDevCaps* devCaps);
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
  int32_t lineTranslateDialog(uint32_t lineApp, uint32_t device, uint32_t version, void* owner,
                              const char* addressIn);
  int32_t lineGetTranslateCaps(uint32_t lineApp, uint32_t version, HoraltaLineTranslateCaps* caps);
  int32_t lineSetCurrentLocation(uint32_t lineApp, uint32_t location);
  int32_t lineGetCountry(uint32_t countryId, uint32_t version, HoraltaLineCountryList* countryList);
  int32_t lineGetIcon(uint32_t device, const char* deviceClass, void** icon);
  int32_t lineGetDevConfig(uint32_t device, HoraltaVarString* config, const char* deviceClass);
  int32_t lineConfigDialogEdit(uint32_t device, void* owner, const char* deviceClass,
                               const void* configIn, uint32_t sizeIn, HoraltaVarString* configOut);

  static constexpr int kFunctionCount = 24;
  enum class Slot { NotTried, Resolved, Failed };
  // For inspection: the library's slot and one function's slot by index.
  Slot LibrarySlot() const { return librarySlot_; }
  Slot FunctionSlot(int index) const { return functionSlots_[index]; }
  const std::string& Library() const { return library_; }
  // Why the library could not be loaded (the loader's text); empty otherwise.
  const std::string& LoadError() const { return loadError_; }

 private:
  template <int Index, typename Fn, typename... Args>
  int32_t Call(Args... args);
  void* Resolve(int index);

  std::string library_;
  std::string loadError_;
  Slot librarySlot_ = Slot::NotTried;
  void* module_ = nullptr;
  std::array<Slot, kFunctionCount> functionSlots_{};
  std::array<void*, kFunctionCount> entries_{};
};

}  // namespace horalta
