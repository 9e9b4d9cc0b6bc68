#pragma once
// What a service learns from a caller that sends each on-time mark back as
// it arrives: the round trip of the line, from the mark leaving the service
// to its echo coming back. After three echoed marks the service trusts the
// measurement, marks its lines `#` and sends them half the round trip early.
#include <array>
#include <cstdint>
#include <optional>

namespace modemsim {

class EchoMeter {
 public:
  static constexpr int kMarksBeforeMeasured = 3;
  static constexpr int64_t kEchoWindowNs = 500000000;  // later than this is not an echo

  EchoMeter(int64_t downDelayNs, int64_t upDelayNs);

  // The mark character `mark` reached the caller at arrivalNs.
  void MarkArrived(char mark, int64_t arrivalNs);

  struct Echo {
    int count = 0;                     // marks echoed so far in this call
    int64_t afterNs = 0;               // from the mark's arrival to the echo's
    int64_t roundTripNs = 0;           // as the service measures it
    std::optional<int64_t> advanceNs;  // once measured: how early to send
  };
  // A byte from the caller, read at readNs; an Echo when it answers the
  // latest mark.
  std::optional<Echo> Heard(char byte, int64_t readNs);

 private:
  int64_t downNs_;
  int64_t upNs_;
  char mark_ = 0;
  int64_t markArrivalNs_ = 0;
  bool answered_ = true;
  int count_ = 0;
  std::array<int64_t, kMarksBeforeMeasured> recent_{};  // the latest round trips
};

}  // namespace modemsim
