// Reading the service's variable-size records, agreeing a line's version
// and checking that a line can place a data-modem call.
#include "telephony/line_queries.h"

#include <cstring>
#include <new>

#include "sync/core.h"
#include "telephony/line_errors.h"
#include "telephony/telephony.h"

namespace horalta {

namespace {

// Low end of the range offered by NegotiateListVersion: a line that agrees only on 0x00010003
// passes there, while NegotiateLineVersion offers kTapiVersion as both ends and refuses it.
constexpr uint32_t kLowestListVersion = 0x00010003;
constexpr const char* kDataModemClass = "comm/datamodem";

// Records are at least their three sizes long; no record of the service
// comes near the upper bound, so a service asking for more is refused as if
// the memory could not be had.
constexpr uint32_t kHeaderSize = 3 * sizeof(uint32_t);
constexpr uint32_t kLargestRecord = 4u << 20;

// Returns the agreed version, or 0 on failure, so callers test for 0 and need no result code. An
// incompatible version is caught before ReportLineError and leaves only a trace; other failures go
// through ReportLineError, which decides whether to ask again.
uint32_t Negotiate(Core& core, uint32_t device, uint32_t lowest, const char* incompatible) {
  TelephonyState& tel = *core.telephony;
  uint32_t agreed = 0;
  uint8_t extension[8] = {};
  int32_t r = 0;
  do {
    r = tel.binding.lineNegotiateAPIVersion(tel.LineApp, device, lowest, kTapiVersion, &agreed,
                                            extension);
    if (r == LINEERR_INCOMPATIBLEAPIVERSION) {
      TapiTrace(core, incompatible);
      return 0;
    }
  } while (r != 0 && ReportLineError(core, r) == 1);
  return r == 0 ? agreed : 0;
}

// Opens the line into a handle of its own, as a call would open it.
int32_t OpenForCheck(Core& core, uint32_t device, uint32_t version, uint32_t& line) {
  // The raw result goes back to the caller, which has to tell LINEERR_ALLOCATED from other
  // failures. The handle in line counts only when the result is 0.
  TelephonyState& tel = *core.telephony;
  int32_t r = 0;
  do {
    r = tel.binding.lineOpen(tel.LineApp, device, &line, version, 0, 0, LINECALLPRIVILEGE_NONE,
                             LINEMEDIAMODE_DATAMODEM, nullptr);
  } while (r != 0 && ReportLineError(core, r) == 1);
  return r;
}

// Answers 0 for a usable line, or 1, 6 or 7 for the step that failed. The line stays open on every
// return; closing it is the caller's job.
int CheckOpenLine(Core& core, uint32_t line) {
  TelephonyState& tel = *core.telephony;
  TapiBuffer status = GetAddressStatus(core, {}, line, 0);
  if (!status) return 1;
  if (!(status.As<HoraltaLineAddressStatus>()->addressFeatures & LINEADDRFEATURE_MAKECALL)) {
    TapiTrace(core, "LINEADDRFEATURE_MAKECALL not available");
    return 6;
  }
  // Only the success of lineGetID matters here, so the buffer holds just the fixed part and the
  // needed size is not looked at. Each retry starts with a fresh buffer.
  for (;;) {
    TapiBuffer id =
        PrepareTapiBuffer(core, {}, sizeof(HoraltaVarString), "VerifyUsableLine:lineGetID: ");
    if (!id) return 1;
    const int32_t r = tel.binding.lineGetID(line, 0, 0, LINECALLSELECT_LINE,
                                            id.As<HoraltaVarString>(), kDataModemClass);
    if (r == 0) {
      TapiTrace(core, "Line is suitable and available for use.");
      return 0;
    }
    if (ReportLineError(core, r) != 1) return 7;
  }
}

}  // namespace

// The size check covers the three leading sizes, so index must be 0, 1 or 2. An empty buffer reads
// as 0 in each of them.
uint32_t TapiBuffer::Field(int index) const {
  if (size_ < kHeaderSize) return 0;
  uint32_t value = 0;
  std::memcpy(&value, bytes_.get() + index * sizeof(uint32_t), sizeof value);
  return value;
}

std::string_view TapiBuffer::Part(uint32_t size, uint32_t offset) const {
  // The offset is compared with size_ first, so the subtraction cannot wrap. With size_ 100 and
  // offset 90, a size of 20 exceeds the remaining 10 and gives an empty view. An offset below 12
  // would point into the leading sizes. The view is valid only while the buffer keeps its memory.
  if (size == 0 || offset < kHeaderSize || offset > size_ || size > size_ - offset) return {};
  return {reinterpret_cast<const char*>(bytes_.get()) + offset, size};
}

std::string TapiBuffer::Text(uint32_t size, uint32_t offset) const {
  const std::string_view part = Part(size, offset);
  // Stops at the first NUL, or takes the whole part when there is none. The result is a copy and
  // may outlive the buffer.
  return std::string(part.substr(0, part.find('\0')));
}

bool TapiBuffer::Allocate(uint32_t size) {
  // The trailing parentheses zero the memory, and nothrow turns a failed allocation into a null
  // pointer, for which size_ becomes 0.
  bytes_.reset(new (std::nothrow) uint8_t[size]());
  size_ = bytes_ ? size : 0;
  return bytes_ != nullptr;
}

void TapiBuffer::Zero() {
  if (bytes_) std::memset(bytes_.get(), 0, size_);
}

// Takes over the buffer and hands back one that is zeroed except for its total size in the first
// field, or an empty one after the out-of-memory box.
TapiBuffer PrepareTapiBuffer(Core& core, TapiBuffer buffer, uint32_t size, const char* label) {
  if (buffer) {
    if (buffer.Size() >= size) {
      buffer.Zero();
      // A larger buffer announces its real size, not the requested one: 2000 bytes reused for a
      // request of 1264 are offered as 2000.
      const uint32_t allocated = buffer.Size();
      std::memcpy(buffer.Data(), &allocated, sizeof allocated);
      return buffer;
    }
    TapiTrace(core, label);
    TapiTrace(core, "Reallocating structure");
    // Frees the old block before the new one is allocated; its contents are not carried over.
    buffer = TapiBuffer();
  }
  if (size < kHeaderSize || size > kLargestRecord || !buffer.Allocate(size)) {
    TapiTrace(core, label);
    ReportOutOfMemory(core);
    return {};
  }
  std::memcpy(buffer.Data(), &size, sizeof size);
  return buffer;
}

TapiBuffer ReadGrowingRecord(Core& core, TapiBuffer buffer, uint32_t firstSize, const char* label,
                             const std::function<int32_t(TapiBuffer&)>& call,
                             const std::function<void(int32_t)>& onFailure) {
  // Starts with a guess and grows to what the service asks for: if 1264 bytes were given and 3000
  // are needed, the second round allocates 3000 and calls again. An empty buffer means failure.
  uint32_t size = firstSize;
  for (;;) {
    buffer = PrepareTapiBuffer(core, std::move(buffer), size, label);
    if (!buffer) return {};
    int32_t r = 0;
    // Retries reuse the same buffer without zeroing it again. onFailure sees every failed attempt,
    // before ReportLineError judges it; a positive result also ends in failure, as ReportLineError
    // answers 0 for it.
    do {
      r = call(buffer);
      if (r != 0 && onFailure) onFailure(r);
    } while (r != 0 && ReportLineError(core, r) == 1);
    if (r != 0) return {};
    const uint32_t needed = buffer.NeededSize();
    if (needed <= buffer.TotalSize()) return buffer;
    size = needed;
  }
}

TapiBuffer GetLineCaps(Core& core, TapiBuffer buffer, uint32_t device, uint32_t version) {
  TelephonyState& tel = *core.telephony;
  return ReadGrowingRecord(core, std::move(buffer), 1264, "lineGetDevCaps", [&](TapiBuffer& b) {
    return tel.binding.lineGetDevCaps(tel.LineApp, device, version, 0, b.As<HoraltaLineDevCaps>());
  });
}

std::string LineProvider(Core& core, uint32_t device) {
  const uint32_t version = NegotiateLineVersion(core, device);
  if (version == 0) return {};
  const TapiBuffer caps = GetLineCaps(core, {}, device, version);
  if (!caps) return {};
  const HoraltaLineDevCaps& c = *caps.As<HoraltaLineDevCaps>();
  return caps.Text(c.providerInfoSize, c.providerInfoOffset);
}

std::string LineDevice(Core& core, uint32_t device) {
  const std::string provider = LineProvider(core, device);
  // The last " on " counts, so "A on B on /dev/ttyUSB0" gives "/dev/ttyUSB0"; without one the
  // answer is empty.
  const size_t on = provider.rfind(" on ");
  return on == std::string::npos ? std::string() : provider.substr(on + 4);
}

// Needs the handle of an open line, unlike GetAddressCaps, which takes a device number.
TapiBuffer GetAddressStatus(Core& core, TapiBuffer buffer, uint32_t line, uint32_t address) {
  TelephonyState& tel = *core.telephony;
  return ReadGrowingRecord(
      core, std::move(buffer), 1088, "lineGetAddressStatus", [&](TapiBuffer& b) {
        return tel.binding.lineGetAddressStatus(line, address, b.As<HoraltaLineAddressStatus>());
      });
}

TapiBuffer GetCallStatus(Core& core, TapiBuffer buffer, uint32_t call) {
  TelephonyState& tel = *core.telephony;
  return ReadGrowingRecord(core, std::move(buffer), 1060, "lineGetCallStatus", [&](TapiBuffer& b) {
    return tel.binding.lineGetCallStatus(call, b.As<HoraltaLineCallStatus>());
  });
}

TapiBuffer GetAddressCaps(Core& core, TapiBuffer buffer, uint32_t device, uint32_t address,
                          uint32_t version, uint32_t extension) {
  TelephonyState& tel = *core.telephony;
  return ReadGrowingRecord(core, std::move(buffer), 1204, "lineGetAddressCaps", [&](TapiBuffer& b) {
    return tel.binding.lineGetAddressCaps(tel.LineApp, device, address, version, extension,
                                          b.As<HoraltaLineAddressCaps>());
  });
}

TapiBuffer TranslateNumber(Core& core, TapiBuffer buffer, uint32_t device, uint32_t version,
                           const std::string& number) {
  TelephonyState& tel = *core.telephony;
  return ReadGrowingRecord(
      core, std::move(buffer), 1064, "lineTranslateOutput",
      [&](TapiBuffer& b) {
        return tel.binding.lineTranslateAddress(tel.LineApp, device, version, number.c_str(), 0,
                                                LINETRANSLATEOPTION_CANCELCALLWAITING,
                                                b.As<HoraltaLineTranslateOutput>());
      },
      [&](int32_t r) {
        // ReportLineError has no message for this code and gives up silently, so the user is told
        // here.
        if (r == LINEERR_INVALADDRESS) {
          TapiBox(core, "Warning", "Unable to translate phone number", BoxIcon::Warning);
        }
      });
}

uint32_t NegotiateLineVersion(Core& core, uint32_t device) {
  return Negotiate(core, device, kTapiVersion, "lineNegotiateAPIVersion, INCOMPATIBLEAPIVERSION.");
}

uint32_t NegotiateListVersion(Core& core, uint32_t device) {
  return Negotiate(core, device, kLowestListVersion, "INCOMPATIBLEAPIVERSION in Dial Dialog.");
}

// Answers 0 for a usable line, otherwise the number of the failed check; 1 stands for a query that
// failed. The capability checks come first, so an unsuitable line is never opened.
int VerifyUsableLine(Core& core, uint32_t device) {
  TelephonyState& tel = *core.telephony;
  const uint32_t version = NegotiateLineVersion(core, device);
  if (version == 0) return 1;
  TapiBuffer caps = GetLineCaps(core, {}, device, version);
  if (!caps) return 1;
  const HoraltaLineDevCaps& c = *caps.As<HoraltaLineDevCaps>();
  if (!(c.bearerModes & LINEBEARERMODE_VOICE)) {
    TapiTrace(core, "LINEBEARERMODE_VOICE not supported");
    return 2;
  }
  if (!(c.mediaModes & LINEMEDIAMODE_DATAMODEM)) {
    TapiTrace(core, "LINEMEDIAMODE_DATAMODEM not supported");
    return 3;
  }
  if (!(c.lineFeatures & LINEFEATURE_MAKECALL)) {
    TapiTrace(core, "LINEFEATURE_MAKECALL not supported");
    return 4;
  }
  uint32_t line = 0;
  const int32_t r = OpenForCheck(core, device, version, line);
  // Tested before the general failure, because ReportLineError shows nothing for it and code 5 is
  // how the caller learns that the line is taken.
  if (r == LINEERR_ALLOCATED) {
    TapiTrace(core, "Line is already in use by a non-TAPI app or another Service Provider.");
    return 5;
  }
  if (r != 0) return 1;
  const int code = CheckOpenLine(core, line);
  // Runs whatever CheckOpenLine answered; a return placed between the two calls would leave the
  // line open.
  tel.binding.lineClose(line);
  return code;
}

}  // namespace horalta
