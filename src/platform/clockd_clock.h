#pragma once
// A clock set through the clock helper: it reads another clock (the system
// clock, or the virtual clock in tests) and asks horalta-clockd for every
// set and step. A set becomes the step from the clock's reading to the
// instant asked for, computed just before the request: the kernel adds the
// step to the clock as it stands when the request arrives, so the time the
// request takes costs only the clock's rate error over it. The program
// itself holds no right to set the clock.
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/clockd_client.h"

namespace horalta {

class ClockdClock : public Clock {
 public:
  ClockdClock(std::unique_ptr<Clock> reading, std::string socketPath, bool virtualClock);

  int64_t NowNs() override { return reading_->NowNs(); }
  MonotonicTime MonotonicNow() override { return reading_->MonotonicNow(); }
  bool SetNs(int64_t utcNs, MonotonicTime asOf) override;
  bool StepNs(int64_t deltaNs) override;
  // Asks the helper whether this process may step the clock.
  bool EnableRight() override;
  bool DisableRight() override { return true; }
  bool ReadRtcNs(int64_t& utcNs) override { return reading_->ReadRtcNs(utcNs); }
  SYSTEMTIME LocalTimeOf(int64_t utcNs) override { return reading_->LocalTimeOf(utcNs); }
  void PrepareSet() override;
  void EndSet() override { helper_.Close(); }
  std::string FailureReason() const override;

  Clock& Reading() const { return *reading_; }
  const std::string& SocketPath() const { return helper_.SocketPath(); }

 private:
  bool Answered(const ClockdAnswer& answer);

  std::unique_ptr<Clock> reading_;
  ClockdClient helper_;
  mutable std::mutex reasonMutex_;
  std::string reason_;
};

}  // namespace horalta
