#pragma once
// The Telephony queries: variable-size records read into buffers that grow
// to the size the service asks for, the agreed interface version of a line,
// and whether a line can place a data-modem call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "horalta/telephony_abi.h"

namespace horalta {

struct Core;

// A record's buffer: zero-filled at preparation, its first field (the
// record's total size) holding the bytes allocated. Empty means none.
class TapiBuffer {
 public:
  TapiBuffer() = default;
  explicit operator bool() const { return size_ != 0; }
  uint32_t Size() const { return size_; }
  uint8_t* Data() { return bytes_.get(); }
  const uint8_t* Data() const { return bytes_.get(); }
  // The record over the buffer; the buffer holds at least its three sizes.
  template <typename Record>
  Record* As() {
    return reinterpret_cast<Record*>(bytes_.get());
  }
  template <typename Record>
  const Record* As() const {
    return reinterpret_cast<const Record*>(bytes_.get());
  }
  uint32_t TotalSize() const { return Field(0); }
  uint32_t NeededSize() const { return Field(1); }
  // A variable part by its size and offset; empty when it lies outside
  // what the service wrote.
  std::string_view Part(uint32_t size, uint32_t offset) const;
  // A string part without its terminating NUL (and whatever follows one).
  std::string Text(uint32_t size, uint32_t offset) const;

  // Allocates size bytes, zero-filled; false when they cannot be had.
  bool Allocate(uint32_t size);
  void Zero();

 private:
  uint32_t Field(int index) const;

  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t size_ = 0;
};

// The given buffer re-used (zeroed) when it holds size bytes, else a new
// one; none when it cannot be had (after the out-of-memory box).
TapiBuffer PrepareTapiBuffer(Core& core, TapiBuffer buffer, uint32_t size, const char* label);

// Reads a record with call(buffer), repeated while it fails and the user
// asks to retry, growing the buffer from firstSize to the needed size.
// onFailure, when given, sees every failed result before it is judged.
TapiBuffer ReadGrowingRecord(Core& core, TapiBuffer buffer, uint32_t firstSize, const char* label,
                             const std::function<int32_t(TapiBuffer&)>& call,
                             const std::function<void(int32_t)>& onFailure = {});

TapiBuffer GetLineCaps(Core& core, TapiBuffer buffer, uint32_t device, uint32_t version);
TapiBuffer GetAddressStatus(Core& core, TapiBuffer buffer, uint32_t line, uint32_t address);
TapiBuffer GetCallStatus(Core& core, TapiBuffer buffer, uint32_t call);
TapiBuffer GetAddressCaps(Core& core, TapiBuffer buffer, uint32_t device, uint32_t address,
                          uint32_t version, uint32_t extension);
TapiBuffer TranslateNumber(Core& core, TapiBuffer buffer, uint32_t device, uint32_t version,
                           const std::string& number);

// The agreed version (1.4; 1.3 to 1.4 for the list of lines), 0 when none.
uint32_t NegotiateLineVersion(Core& core, uint32_t device);
// The service's description of a line's modem and device ("Hayes modem on
// /dev/ttyUSB0"); empty when it gives none.
std::string LineProvider(Core& core, uint32_t device);
// The device path the provider text ends with ("Hayes modem on /dev/ttyUSB0");
// empty when it names none.
std::string LineDevice(Core& core, uint32_t device);
uint32_t NegotiateListVersion(Core& core, uint32_t device);

// 0 when the line can place a data-modem call now, otherwise: 1 unusable,
// 2 no voice bearer mode, 3 no data-modem media mode, 4 no make-call
// feature, 5 held by another program, 6 its address cannot make a call
// now, 7 no "comm/datamodem" device.
int VerifyUsableLine(Core& core, uint32_t device);

}  // namespace horalta
