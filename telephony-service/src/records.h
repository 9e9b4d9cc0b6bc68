#pragma once
// Filling the service's variable-size records: the caller's totalSize says
// how much room there is; the fixed part comes first, the variable parts
// after it, and neededSize tells the caller what a whole answer takes. What
// does not fit is left out (its size and offset stay 0), never cut.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "horalta/telephony_abi.h"

namespace horalta::service {

class RecordWriter {
 public:
  // record points at a caller's buffer that starts with the three sizes.
  // fixedSize is the record's fixed part (sizeof the struct).
  RecordWriter(void* record, uint32_t fixedSize)
      : base_(static_cast<uint8_t*>(record)), fixed_(fixedSize) {}

  // LINEERR_INVALPOINTER, LINEERR_STRUCTURETOOSMALL or 0. After a failure
  // nothing else may be called.
  int32_t Check() const {
    if (!base_) return LINEERR_INVALPOINTER;
    if (Total() < 3 * sizeof(uint32_t)) return LINEERR_STRUCTURETOOSMALL;
    return 0;
  }
  // Zeroes the fixed part (as far as it fits) after the total size; sets
  // needed and used to the fixed part. Call once before the fields.
  void Begin() {
    const uint32_t total = Total();
    const uint32_t n = total < fixed_ ? total : fixed_;
    std::memset(base_ + sizeof(uint32_t), 0, n - sizeof(uint32_t));
    needed_ = fixed_;
    used_ = n;
  }
  bool FixedFits() const { return Total() >= fixed_; }
  // Appends bytes after the fixed part when they fit; the size and offset
  // (or 0, 0) go into the fields given (pointers into the record's fixed
  // part, which the caller passes only when FixedFits()).
  void Append(const void* bytes, uint32_t size, uint32_t* sizeField, uint32_t* offsetField) {
    const uint32_t at = needed_;
    needed_ += size;
    if (FixedFits() && needed_ <= Total() && at == used_) {
      std::memcpy(base_ + at, bytes, size);
      used_ = needed_;
      if (sizeField) *sizeField = size;
      if (offsetField) *offsetField = at;
    } else {
      if (sizeField) *sizeField = 0;
      if (offsetField) *offsetField = 0;
    }
  }
  // A NUL-terminated string; its size counts the NUL.
  void AppendString(std::string_view text, uint32_t* sizeField, uint32_t* offsetField) {
    const uint32_t at = needed_;
    const uint32_t size = static_cast<uint32_t>(text.size()) + 1;
    needed_ += size;
    if (FixedFits() && needed_ <= Total() && at == used_) {
      std::memcpy(base_ + at, text.data(), text.size());
      base_[at + text.size()] = 0;
      used_ = needed_;
      if (sizeField) *sizeField = size;
      if (offsetField) *offsetField = at;
    } else {
      if (sizeField) *sizeField = 0;
      if (offsetField) *offsetField = 0;
    }
  }
  // Room for n bytes written later by the caller (a list of entries); null
  // when it does not fit. The offset is returned through offsetField.
  uint8_t* Reserve(uint32_t size, uint32_t* sizeField, uint32_t* offsetField) {
    const uint32_t at = needed_;
    needed_ += size;
    if (FixedFits() && needed_ <= Total() && at == used_) {
      std::memset(base_ + at, 0, size);
      used_ = needed_;
      if (sizeField) *sizeField = size;
      if (offsetField) *offsetField = at;
      return base_ + at;
    }
    if (sizeField) *sizeField = 0;
    if (offsetField) *offsetField = 0;
    return nullptr;
  }
  // Stores needed and used sizes; 0.
  int32_t Finish() {
    uint32_t* sizes = reinterpret_cast<uint32_t*>(base_);
    sizes[1] = needed_;
    sizes[2] = used_;
    return 0;
  }
  uint8_t* Base() const { return base_; }
  bool Complete() const { return needed_ <= Total(); }

 private:
  uint32_t Total() const {
    uint32_t total;
    std::memcpy(&total, base_, sizeof total);
    return total;
  }
  uint8_t* base_;
  uint32_t fixed_;
  uint32_t needed_ = 0;
  uint32_t used_ = 0;
};

}  // namespace horalta::service
