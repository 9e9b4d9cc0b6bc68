#include "hayes_modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "transcript.h"

namespace modemsim {

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

// How long the parts of a call take.
constexpr int64_t kResetNs = 1000 * kMs;        // ATZ
constexpr int64_t kDialToneNs = 500 * kMs;      // going off hook, hearing the tone
constexpr int64_t kToneDigitNs = 100 * kMs;     // one DTMF digit with its pause
constexpr int64_t kPulseNs = 100 * kMs;         // one pulse of a pulse digit
constexpr int64_t kInterDigitNs = 700 * kMs;    // between pulse digits
constexpr int64_t kWaitToneNs = 1000 * kMs;     // W: a second dial tone
constexpr int64_t kQuietAnswerNs = 1000 * kMs;  // @: quiet answer
constexpr int64_t kFlashNs = 500 * kMs;         // !: hook flash
constexpr int64_t kAnswerNs = 3000 * kMs;       // ringing, answer tone, handshake
constexpr int64_t kBusyNs = 2000 * kMs;         // until the busy tone is recognised
constexpr int64_t kNistCallLimitNs = 40 * kSecond;
constexpr int kCommandLimit = 255;
constexpr int64_t kRestartLateNs = 500 * kMs;

const char* ResultText(Result r) {
  switch (r) {
    case Result::Ok:
      return "OK";
    case Result::Connect:
      return "CONNECT";
    case Result::Ring:
      return "RING";
    case Result::NoCarrier:
      return "NO CARRIER";
    case Result::Error:
      return "ERROR";
    case Result::NoDialTone:
      return "NO DIALTONE";
    case Result::Busy:
      return "BUSY";
    case Result::NoAnswer:
      return "NO ANSWER";
  }
  return "ERROR";
}

int ResultCode(Result r) {
  switch (r) {
    case Result::Ok:
      return 0;
    case Result::Connect:
      return 1;
    case Result::Ring:
      return 2;
    case Result::NoCarrier:
      return 3;
    case Result::Error:
      return 4;
    case Result::NoDialTone:
      return 6;
    case Result::Busy:
      return 7;
    case Result::NoAnswer:
      return 8;
  }
  return 4;
}

int ConnectCode(int rate) {
  switch (rate) {
    case 1200:
      return 5;
    case 2400:
      return 10;
    case 4800:
      return 11;
    case 9600:
      return 12;
    case 14400:
      return 13;
    case 19200:
      return 14;
    default:
      return 1;
  }
}

// Reads the optional decimal parameter of a command at line[i].
int Parameter(const std::string& line, size_t& i) {
  int value = 0;
  bool any = false;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
    value = std::min(value * 10 + (line[i] - '0'), 100000);
    ++i;
    any = true;
  }
  return any ? value : 0;
}

// The longest rule whose digits end the dialed digits.
const NumberRule* Match(const std::vector<NumberRule>& rules, const std::string& digits) {
  const NumberRule* best = nullptr;
  for (const NumberRule& rule : rules) {
    if (rule.digits.size() <= digits.size() &&
        digits.compare(digits.size() - rule.digits.size(), rule.digits.size(), rule.digits) == 0 &&
        (!best || rule.digits.size() > best->digits.size())) {
      best = &rule;
    }
  }
  return best;
}

}  // namespace

HayesModem::Profile HayesModem::Factory() {
  Profile p;
  p.s[2] = '+';  // escape character
  p.s[3] = 13;   // command line end
  p.s[4] = 10;   // line feed of the result framing
  p.s[5] = 8;    // backspace
  p.s[6] = 2;    // seconds to wait for the dial tone
  p.s[7] = 30;   // seconds to wait for the carrier
  p.s[8] = 2;    // seconds of a ',' pause
  p.s[9] = 6;
  p.s[10] = 14;
  p.s[11] = 95;
  p.s[12] = 50;  // escape guard time, fiftieths of a second
  return p;
}

HayesModem::HayesModem(const Options& options, Writer writer, Transcript* transcript)
    : options_(options),
      writer_(std::move(writer)),
      transcript_(transcript),
      seed_(std::random_device{}()) {}

HayesModem::~HayesModem() = default;

const char* HayesModem::StateName() const {
  if (options_.modem == ModemKind::Silent) return "silent";
  switch (state_) {
    case State::Command:
      return pending_ == Pending::DialOk ? "dialing" : "command";
    case State::Resetting:
      return "resetting";
    case State::Dialing:
      return "dialing";
    case State::Online:
      return "online";
    case State::OnlineCommand:
      return "online-command";
  }
  return "?";
}

int64_t HayesModem::GuardNs() const { return active_.s[12] * 20 * kMs; }

void HayesModem::Log(int64_t nowNs, const std::string& text) {
  if (transcript_) transcript_->Event(nowNs, StateName(), text);
}

void HayesModem::Write(std::string_view bytes, int64_t nowNs) { writer_(bytes, nowNs); }

void HayesModem::SendResult(Result result, int64_t nowNs, int rate) {
  if (active_.quiet) return;
  const char cr = static_cast<char>(active_.s[3]);
  const char lf = static_cast<char>(active_.s[4]);
  std::string text = ResultText(result);
  int code = ResultCode(result);
  if (result == Result::Connect && active_.extended > 0 && rate > 0) {
    if (rate != 300) text += " " + std::to_string(rate);
    code = ConnectCode(rate);
  }
  if (active_.verbose) {
    Write(std::string{cr, lf} + text + std::string{cr, lf}, nowNs);
  } else {
    Write(std::to_string(code) + cr, nowNs);
  }
}

void HayesModem::SendInfo(const std::string& text, int64_t nowNs) {
  const std::string crlf{static_cast<char>(active_.s[3]), static_cast<char>(active_.s[4])};
  Write(active_.verbose ? crlf + text + crlf : text + crlf, nowNs);
}

void HayesModem::Receive(std::string_view bytes, int64_t nowNs) {
  if (options_.modem == ModemKind::Silent) return;
  for (char c : bytes) {
    switch (state_) {
      case State::Resetting:
        break;  // a modem in reset hears nothing
      case State::Dialing:
        Log(nowNs, "a character from the caller aborts the call");
        pending_ = Pending::None;
        pendingAt_ = kNever;
        state_ = State::Command;
        offHookDigits_.clear();
        SendResult(Result::NoCarrier, nowNs);
        break;
      case State::Online:
        OnlineByte(c, nowNs);
        break;
      case State::Command:
      case State::OnlineCommand:
        if (pending_ == Pending::DialOk) {
          // Dialing with ';' can be aborted like any other dialing.
          pending_ = Pending::None;
          pendingAt_ = kNever;
          offHookDigits_.clear();
          SendResult(Result::NoCarrier, nowNs);
          break;
        }
        CommandByte(c, nowNs);
        break;
    }
  }
}

void HayesModem::OnlineByte(char c, int64_t nowNs) {
  HeardFromCaller(c, nowNs);
  // Data for the far end, which ignores all but the echo; the escape is the
  // modem's own.
  const int64_t silence = nowNs - lastOnlineByteNs_;
  lastOnlineByteNs_ = nowNs;
  const bool escapeChar = active_.s[2] <= 127 && c == static_cast<char>(active_.s[2]);
  if (escapeChar && plusCount_ == 0 && silence >= GuardNs()) {
    plusCount_ = 1;
  } else if (escapeChar && plusCount_ > 0 && plusCount_ < 3 && silence < GuardNs()) {
    if (++plusCount_ == 3) escapeAt_ = nowNs + GuardNs();
  } else {
    plusCount_ = 0;
    escapeAt_ = kNever;
  }
}

void HayesModem::HeardFromCaller(char c, int64_t nowNs) {
  if (!echo_ || !stream_) return;
  const auto echo = echo_->Heard(c, nowNs);
  if (!echo) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "echo %d of the mark '%c', %.3f ms after it arrived: round trip %.3f ms",
                echo->count, c, static_cast<double>(echo->afterNs) / kMs,
                static_cast<double>(echo->roundTripNs) / kMs);
  Log(nowNs, text);
  if (!echo->advanceNs) return;
  // The echo reaches the service an up delay from now; what the service sends
  // after that reaches us a down delay later.
  const int64_t from = nowNs + (plan_.upDelayMs + plan_.delayMs) * kMs;
  stream_->Measured(*echo->advanceNs, from);
  std::snprintf(text, sizeof text, "measured: lines from %s on end in # and leave %.3f ms early",
                FormatRealTime(from).c_str(), static_cast<double>(*echo->advanceNs) / kMs);
  Log(nowNs, text);
}

void HayesModem::CommandByte(char c, int64_t nowNs) {
  if (active_.echo) Write(std::string_view(&c, 1), nowNs);
  const char cr = static_cast<char>(active_.s[3]);
  const char bs = static_cast<char>(active_.s[5]);
  if (c == cr) {
    if (buffer_.size() >= 2) {
      const std::string line = buffer_.substr(2);
      buffer_.clear();
      lastCommand_ = line;
      Execute(line, nowNs);
    }
    buffer_.clear();
    return;
  }
  if (c == bs) {
    if (buffer_.size() > 2) buffer_.pop_back();
    return;
  }
  if (c == static_cast<char>(active_.s[4])) return;
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Everything before "AT" (or "A/") is not a command.
  if (buffer_.empty()) {
    if (upper == 'A') buffer_ = "A";
    return;
  }
  if (buffer_.size() == 1) {
    if (upper == 'T') {
      buffer_ = "AT";
    } else if (c == '/') {
      buffer_.clear();
      Execute(lastCommand_, nowNs);
    } else if (upper != 'A') {
      buffer_.clear();
    }
    return;
  }
  if (static_cast<int>(buffer_.size()) < kCommandLimit) buffer_ += c;
}

void HayesModem::Execute(const std::string& rawLine, int64_t nowNs) {
  Log(nowNs, "command AT" + rawLine);
  if (options_.modem == ModemKind::Error) {
    SendResult(Result::Error, nowNs);
    return;
  }
  std::string line;
  for (char c : rawLine) {
    if (c != ' ') line += c;
  }
  size_t i = 0;
  while (i < line.size()) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
    switch (c) {
      case 'E':
      case 'V':
      case 'Q': {
        const int n = Parameter(line, i);
        if (n > 1) return SendResult(Result::Error, nowNs);
        (c == 'E' ? active_.echo : c == 'V' ? active_.verbose : active_.quiet) = n == 1;
        break;
      }
      case 'X': {
        const int n = Parameter(line, i);
        if (n > 4) return SendResult(Result::Error, nowNs);
        active_.extended = n;
        break;
      }
      case 'H': {
        const int n = Parameter(line, i);
        if (n > 1) return SendResult(Result::Error, nowNs);
        if (n == 0) HangUp(nowNs, "ATH");
        break;
      }
      case 'O': {
        const int n = Parameter(line, i);
        if (n > 1) return SendResult(Result::Error, nowNs);
        if (state_ != State::OnlineCommand) return SendResult(Result::Error, nowNs);
        state_ = State::Online;
        lastOnlineByteNs_ = nowNs;
        plusCount_ = 0;
        SendResult(Result::Connect, nowNs, plan_.rate);
        // The far end went on sending meanwhile; we rejoin mid-stream.
        stream_->Start(nowNs, false);
        return;
      }
      case 'Z': {
        const int n = Parameter(line, i);
        if (n > 1) return SendResult(Result::Error, nowNs);
        HangUp(nowNs, "ATZ");
        active_ = stored_;
        state_ = State::Resetting;
        pending_ = Pending::Reset;
        pendingAt_ = nowNs + kResetNs;
        return;  // the rest of the line is not read
      }
      case 'D':
        if (state_ == State::OnlineCommand) return SendResult(Result::Error, nowNs);
        if (!Dial(line.substr(i), nowNs)) SendResult(Result::Error, nowNs);
        return;
      case 'A':
        // Nobody is calling us.
        return SendResult(Result::NoCarrier, nowNs);
      case 'S': {
        // A register that does not exist is refused and leaves the one
        // selected before it selected.
        const int n = Parameter(line, i);
        if (n >= static_cast<int>(active_.s.size())) return SendResult(Result::Error, nowNs);
        selectedRegister_ = n;
        break;
      }
      case '=': {
        const int n = Parameter(line, i);
        if (n > 255) return SendResult(Result::Error, nowNs);
        active_.s[static_cast<size_t>(selectedRegister_)] = n;
        break;
      }
      case '?': {
        char text[8];
        std::snprintf(text, sizeof text, "%03d", active_.s[static_cast<size_t>(selectedRegister_)]);
        SendInfo(text, nowNs);
        break;
      }
      case 'I': {
        const int n = Parameter(line, i);
        if (n > 9) return SendResult(Result::Error, nowNs);
        if (n == 0) SendInfo("9600", nowNs);
        if (n == 3) SendInfo("horalta-modemsim", nowNs);
        break;
      }
      case 'B':
      case 'C':
      case 'L':
      case 'M':
      case 'N':
      case 'P':
      case 'T':
      case 'Y':
        Parameter(line, i);  // speaker, modulation, dial mode: nothing to simulate
        break;
      case '&': {
        if (i >= line.size()) return SendResult(Result::Error, nowNs);
        const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
        const int n = Parameter(line, i);
        if (a == 'F') {
          active_ = Factory();
        } else if (a == 'W') {
          stored_ = active_;
        } else if (a == 'D' && n <= 3) {
          active_.dtr = n;
        } else if (a == 'V') {
          char text[64];
          std::snprintf(text, sizeof text, "E%d Q%d V%d X%d &D%d S07=%03d S12=%03d", active_.echo,
                        active_.quiet, active_.verbose, active_.extended, active_.dtr, active_.s[7],
                        active_.s[12]);
          SendInfo(text, nowNs);
        } else if (!((a == 'C' && n <= 1) || (a == 'K' && n <= 6) || (a == 'Q' && n <= 6) ||
                     (a == 'S' && n <= 1))) {
          return SendResult(Result::Error, nowNs);
        }
        break;
      }
      default:
        return SendResult(Result::Error, nowNs);
    }
  }
  SendResult(Result::Ok, nowNs);
}

bool HayesModem::Dial(const std::string& dial, int64_t nowNs) {
  bool pulse = false;
  bool stay = false;
  std::string digits;
  int64_t duration = offHookDigits_.empty() ? kDialToneNs : 0;
  for (char raw : dial) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
      duration += pulse ? (c == '0' ? 10 : c - '0') * kPulseNs + kInterDigitNs : kToneDigitNs;
    } else if (c == '*' || c == '#' || (c >= 'A' && c <= 'D')) {
      duration += kToneDigitNs;
    } else if (c == 'T') {
      pulse = false;
    } else if (c == 'P') {
      pulse = true;
    } else if (c == ',') {
      duration += active_.s[8] * kSecond;
    } else if (c == 'W') {
      duration += kWaitToneNs;
    } else if (c == '@') {
      duration += kQuietAnswerNs;
    } else if (c == '!') {
      duration += kFlashNs;
    } else if (c == ';') {
      stay = true;
      break;
    }
    // Anything else (spaces, '-', parentheses, R) is not dialed.
  }
  offHookDigits_ += digits;
  Log(nowNs, "dialing " + offHookDigits_ + (stay ? " and back to command state" : ""));
  if (stay) {
    pending_ = Pending::DialOk;
    pendingAt_ = nowNs + duration;
    return true;
  }

  const std::string number = offHookDigits_;
  offHookDigits_.clear();
  const NumberRule* fault = Match(options_.faults, number);
  const NumberRule* service = Match(options_.services, number);
  const FaultKind kind = fault ? fault->fault : FaultKind::None;
  const int x = active_.extended;
  const int64_t carrierWait = active_.s[7] * kSecond;
  state_ = State::Dialing;
  pending_ = Pending::DialResult;
  dialResult_ = Result::NoCarrier;
  pendingAt_ = nowNs + duration + carrierWait;

  switch (kind) {
    case FaultKind::NoDialTone:
      // Waiting for the dial tone is X2 and X4; the others dial blind.
      if (x == 2 || x == 4) {
        dialResult_ = Result::NoDialTone;
        pendingAt_ = nowNs + active_.s[6] * kSecond;
      }
      break;
    case FaultKind::Busy:
      if (x >= 3) {
        dialResult_ = Result::Busy;
        pendingAt_ = nowNs + duration + kBusyNs;
      }
      break;
    case FaultKind::NoAnswer:
      if (x >= 3) dialResult_ = Result::NoAnswer;
      break;
    case FaultKind::NoCarrier:
      break;
    default:
      if (!fault && !service) break;  // no modem answers this number
      plan_ = CallPlan{};
      plan_.row = service ? service->row : 0;
      plan_.fault = kind;
      {
        const ServiceRow& row = ServiceRowOf(plan_.row);
        plan_.season = options_.season;
        plan_.advanceMs = options_.advanceMs.value_or(row.advanceMs);
        plan_.delayMs = options_.delayMs.value_or(plan_.advanceMs);
        plan_.upDelayMs = options_.upDelayMs.value_or(plan_.delayMs);
        plan_.rate = options_.speed > 0 ? options_.speed : row.lineRate;
        plan_.shiftSeconds = options_.shiftSeconds;
      }
      dialResult_ = Result::Connect;
      pendingAt_ = nowNs + duration + kAnswerNs;
      stream_ = std::make_unique<PacedStream>(plan_, seed_++);
      echo_ = std::make_unique<EchoMeter>(plan_.delayMs * kMs, plan_.upDelayMs * kMs);
      if (kind == FaultKind::Midline) pendingAt_ = stream_->MidlineAfter(pendingAt_);
      callLimitNs_ = kNever;
      if (kind == FaultKind::Drop) callLimitNs_ = fault->dropSeconds * kSecond;
      if (ServiceRowOf(plan_.row).format == Format::Nist) {
        callLimitNs_ = std::min(callLimitNs_, kNistCallLimitNs);
      }
      break;
  }
  Log(nowNs,
      std::string("number ") + number + " gives " + ResultText(dialResult_) +
          (dialResult_ == Result::Connect ? " to " + std::string(ServiceRowOf(plan_.row).country)
                                          : std::string()));
  return true;
}

void HayesModem::Connect(int64_t nowNs, int64_t dueNs) {
  state_ = State::Online;
  lastOnlineByteNs_ = nowNs;
  plusCount_ = 0;
  escapeAt_ = kNever;
  SendResult(Result::Connect, nowNs, plan_.rate);
  const bool banner =
      ServiceRowOf(plan_.row).format == Format::Nist && plan_.fault != FaultKind::Midline;
  queue_.clear();
  stream_->Start(std::min(dueNs, nowNs), banner);
  callEndsAt_ = callLimitNs_ == kNever ? kNever : nowNs + callLimitNs_;
}

void HayesModem::HangUp(int64_t nowNs, const char* why) {
  if (state_ == State::Online || state_ == State::OnlineCommand || state_ == State::Dialing ||
      !offHookDigits_.empty()) {
    Log(nowNs, std::string("hang-up: ") + why);
  }
  state_ = State::Command;
  pending_ = Pending::None;
  pendingAt_ = kNever;
  offHookDigits_.clear();
  stream_.reset();
  echo_.reset();
  queue_.clear();
  callEndsAt_ = kNever;
  escapeAt_ = kNever;
  plusCount_ = 0;
}

void HayesModem::CallerClosed(int64_t nowNs) {
  Log(nowNs, "the caller closed the device (DTR drop)");
  HangUp(nowNs, "device closed");
  if (active_.dtr == 3) active_ = stored_;
  buffer_.clear();
}

int64_t HayesModem::NextDeadline() const {
  int64_t next = std::min({pendingAt_, callEndsAt_, escapeAt_});
  if (state_ == State::Online && !queue_.empty()) next = std::min(next, queue_.front().atNs);
  if (state_ == State::Online && stream_) next = std::min(next, stream_->NextFillAt());
  return next;
}

void HayesModem::Advance(int64_t nowNs) {
  for (;;) {
    if (state_ == State::Online && stream_) stream_->FillUntil(nowNs, queue_);
    const int64_t data = state_ == State::Online && !queue_.empty() ? queue_.front().atNs : kNever;
    const int64_t next = std::min({pendingAt_, callEndsAt_, escapeAt_, data});
    if (next > nowNs) return;

    if (next == data && data < std::min({pendingAt_, callEndsAt_, escapeAt_})) {
      if (nowNs - data > kRestartLateNs) {
        // We were stopped, or the real clock jumped: rather than a burst of
        // marks at the wrong time, the stream picks up where the line is now.
        Log(nowNs, "late by " + std::to_string((nowNs - data) / kMs) + " ms: the stream restarts");
        queue_.clear();
        stream_->Start(nowNs, false);
        continue;
      }
      std::string due;
      while (!queue_.empty() && queue_.front().atNs <= nowNs) {
        if (queue_.front().mark && echo_)
          echo_->MarkArrived(queue_.front().byte, queue_.front().atNs);
        due += queue_.front().byte;
        queue_.pop_front();
      }
      Write(due, nowNs);
    } else if (next == escapeAt_) {
      escapeAt_ = kNever;
      plusCount_ = 0;
      state_ = State::OnlineCommand;
      queue_.clear();
      buffer_.clear();
      Log(nowNs, "escape: online command state");
      SendResult(Result::Ok, nowNs);
    } else if (next == callEndsAt_) {
      HangUp(nowNs, "the far end hung up");
      SendResult(Result::NoCarrier, nowNs);
    } else {
      const Pending what = pending_;
      const int64_t due = pendingAt_;
      pending_ = Pending::None;
      pendingAt_ = kNever;
      if (what == Pending::Reset) {
        state_ = State::Command;
        SendResult(Result::Ok, nowNs);
      } else if (what == Pending::DialOk) {
        SendResult(Result::Ok, nowNs);
      } else if (what == Pending::DialResult) {
        if (dialResult_ == Result::Connect) {
          Connect(nowNs, due);
        } else {
          state_ = State::Command;
          SendResult(dialResult_, nowNs);
        }
      }
    }
  }
}

}  // namespace modemsim
