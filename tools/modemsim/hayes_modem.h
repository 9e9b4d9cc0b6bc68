#pragma once
// A Hayes-compatible modem: the command state with its echo and result
// codes, dialing, the online state with the +++ escape, and the call to a
// time service behind it.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "echo_meter.h"
#include "options.h"
#include "pacing.h"

namespace modemsim {

class Transcript;

// Result codes: the verbose text and the numeric code.
enum class Result { Ok, Connect, Ring, NoCarrier, Error, NoDialTone, Busy, NoAnswer };

class HayesModem {
 public:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  // Writes bytes to the caller at once (the device and the transcript).
  using Writer = std::function<void(std::string_view bytes, int64_t nowNs)>;

  HayesModem(const Options& options, Writer writer, Transcript* transcript);
  ~HayesModem();

  void Receive(std::string_view bytes, int64_t nowNs);
  // Runs what is due at nowNs: timers and the bytes of a call.
  void Advance(int64_t nowNs);
  // The caller closed the device: the call is hung up, as on a DTR drop.
  void CallerClosed(int64_t nowNs);
  int64_t NextDeadline() const;
  const char* StateName() const;

 private:
  enum class State { Command, Resetting, Dialing, Online, OnlineCommand };
  enum class Pending { None, Reset, DialResult, DialOk };

  struct Profile {
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    int extended = 4;  // X0..X4
    int dtr = 2;       // &D
    std::array<int, 28> s{};
  };
  static Profile Factory();

  void CommandByte(char c, int64_t nowNs);
  void OnlineByte(char c, int64_t nowNs);
  void HeardFromCaller(char c, int64_t nowNs);
  void Execute(const std::string& line, int64_t nowNs);
  bool Dial(const std::string& dial, int64_t nowNs);
  // The line's stream starts at dueNs, when the carrier was due, so that a
  // late wake of ours does not change what the caller receives.
  void Connect(int64_t nowNs, int64_t dueNs);
  void HangUp(int64_t nowNs, const char* why);
  void SendResult(Result result, int64_t nowNs, int rate = 0);
  void SendInfo(const std::string& text, int64_t nowNs);
  void Write(std::string_view bytes, int64_t nowNs);
  void Log(int64_t nowNs, const std::string& text);
  int64_t GuardNs() const;

  Options options_;
  Writer writer_;
  Transcript* transcript_;
  State state_ = State::Command;
  Profile active_ = Factory();
  Profile stored_ = Factory();
  std::string buffer_;
  std::string lastCommand_;
  int selectedRegister_ = 0;

  Pending pending_ = Pending::None;
  int64_t pendingAt_ = kNever;
  Result dialResult_ = Result::NoCarrier;
  std::string offHookDigits_;  // digits dialed so far after a ';'

  // The call.
  CallPlan plan_;
  std::unique_ptr<PacedStream> stream_;
  std::unique_ptr<EchoMeter> echo_;
  std::deque<TimedByte> queue_;
  int64_t callLimitNs_ = kNever;  // how long the far end keeps the call
  int64_t callEndsAt_ = kNever;
  int64_t lastOnlineByteNs_ = 0;
  int plusCount_ = 0;
  int64_t escapeAt_ = kNever;
  uint32_t seed_;
};

}  // namespace modemsim
