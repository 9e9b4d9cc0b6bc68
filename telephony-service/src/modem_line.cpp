/*
 * Runs one modem from a thread of its own. The main thread, holding ServiceMutex, puts requests in
 * queue_ and writes an eventfd; Run takes them one at a time and turns them into AT commands, and
 * a wait inside a running request looks through the same queue to learn that it must end early.
 * Call states and replies are collected under the lock and posted after it. The thread uses port_
 * through a plain pointer without the lock, which holds because only Vanished, on this same
 * thread, clears it, and OpenDevice leaves an open one in place.
 */
#include "modem_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "trace.h"

namespace horalta::service {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kResetWait = 3s;  // for the OK of ATZ, which is tried twice
constexpr auto kAfterReset = 100ms;
constexpr auto kCommandWait = 3s;  // the init string, ATH0
constexpr auto kPartWait = 60s;    // the OK after a part ending in ';'
constexpr auto kCallWait = 100s;   // the result of a whole number (S7 is 30 s)
constexpr auto kAbortWait = 2s;    // the result of an aborted dial
constexpr auto kGuard = 1200ms;    // silence before +++ (S12 is 1 s)
constexpr auto kEscapeWait = 3s;   // the OK after +++, one guard time later
constexpr auto kCloseWait = 1s;    // ATH0 when the line is closing
constexpr auto kWriteWait = 2s;    // flow control holding a command
constexpr auto kCarrierPoll = 250ms;
// Characters past this are dropped until the next carriage return, so noise without line ends
// cannot grow partial_ without limit.
constexpr size_t kMaxAnswer = 256;

// Rounds up, so 0.4 ms left gives 1 and not a zero wait that would spin. The cap makes a 100 s
// wait poll for 60000 ms at most; callers loop on their deadline for the rest.
int Milliseconds(Clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 0 : ms > 60000 ? 60000 : int(ms);
}

// poll reports these three even when no event was asked for, which lets the port be watched with
// events 0.
bool Hangup(short revents) { return revents & (POLLHUP | POLLERR | POLLNVAL); }

bool NamesDialMode(const std::string& number) {
  const char c = number.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(number[0])));
  return c == 'T' || c == 'P';
}

}  // namespace

ModemLine::ModemLine(uint32_t device) : device_(device) {}

// The eventfd comes first because the thread polls it. It is non-blocking so that DrainWake
// returns at once when the counter is already zero.
bool ModemLine::Start() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The lock is let go before the join: the thread needs it to take the Stop, and holding it here
// would deadlock. The eventfd is closed last, when nobody polls it any more.
ModemLine::~ModemLine() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(ServiceMutex());
      Submit(Request{Kind::Stop, 0, nullptr, {}, {}});
    }
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// A device that is already open is kept and the settings are not applied; RunMakeCall sets the
// speed again for that reason. A note can come with success too.
ModemPort::OpenStatus ModemLine::OpenDevice(const LineSettings& settings) {
  if (port_) return ModemPort::OpenStatus::Opened;
  ModemPort::OpenStatus status;
  std::string note;
  port_ = ModemPort::Open(LineDevicePath(settings), settings.speed, status, note);
  if (!note.empty()) Trace(note);
  return status;
}

// The duplicate shares the open file, its O_NONBLOCK included, and stays usable after port_ is
// closed. The 3 keeps it off the standard descriptors.
int ModemLine::DuplicateDevice() const {
  return port_ ? ::fcntl(port_->Fd(), F_DUPFD_CLOEXEC, 3) : -1;
}

// A BUSY or DISCONNECTED call still counts as active until it is made idle.
std::shared_ptr<CallRecord> ModemLine::ActiveCall() const {
  return call_ && call_->state != LINECALLSTATE_IDLE ? call_ : nullptr;
}

// call_ is set here, not on the thread, so ActiveCall reports the call as soon as the request is
// queued.
void ModemLine::MakeCall(uint32_t request, std::shared_ptr<CallRecord> call, std::string number,
                         LineSettings settings) {
  call_ = call;
  call->busy = true;
  Submit(Request{Kind::MakeCall, request, std::move(call), std::move(number), std::move(settings)});
}

// canDial goes false at once; only the modem's OK to a part ending in ';' sets it again.
void ModemLine::Dial(uint32_t request, std::shared_ptr<CallRecord> call, std::string number) {
  call->busy = true;
  call->canDial = false;
  Submit(Request{Kind::Dial, request, std::move(call), std::move(number), {}});
}

// Queueing is enough to interrupt a dial under way: its waits find the Drop through Aborted. Run
// then takes the Drop as a request of its own.
void ModemLine::Drop(uint32_t request, std::shared_ptr<CallRecord> call) {
  Submit(Request{Kind::Drop, request, std::move(call), {}, {}});
}

// Needs ServiceMutex held by the caller. The eventfd keeps its count, so a wake written before the
// thread reaches poll is not lost.
void ModemLine::Submit(Request request) {
  queue_.push_back(std::move(request));
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// One read zeroes the counter, so three Submits may give a single wake. Nothing is missed, as the
// callers look at the queue again after draining.
void ModemLine::DrainWake() {
  uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
}

bool ModemLine::Next(Request& request) {
  std::lock_guard lock(ServiceMutex());
  if (queue_.empty()) return false;
  // A close goes before anything still queued.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    // With Dial, Drop and Stop queued, Stop is returned and Run ends, so the two it passed are not
    // carried out.
    if (it->kind == Kind::Stop) {
      request = std::move(*it);
      queue_.erase(it);
      return true;
    }
  }
  request = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

// Only looks and removes nothing: the Drop or Stop that ends a wait must stay queued for Run to
// carry out.
bool ModemLine::Aborted(AbortOn abort) {
  std::lock_guard lock(ServiceMutex());
  for (const Request& r : queue_)
    if (r.kind == Kind::Stop || (r.kind == Kind::Drop && abort == AbortOn::DropOrStop)) return true;
  return false;
}

void ModemLine::Run() {
  for (;;) {
    Request request;
    if (!Next(request)) {
      WaitIdle();
      continue;
    }
    switch (request.kind) {
      case Kind::MakeCall:
        RunMakeCall(request);
        break;
      case Kind::Dial:
        RunDial(request);
        break;
      case Kind::Drop:
        RunDrop(request);
        break;
      case Kind::Stop:
        HangUpForClose();
        return;
    }
  }
}

void ModemLine::WaitIdle() {
  ModemPort* port;
  {
    std::lock_guard lock(ServiceMutex());
    port = port_.get();
  }
  // With a carrier to watch, the wait ends every 250 ms to look at it; otherwise it lasts until a
  // request or a hang-up.
  const bool carrier = port && online_ && watchCarrier_;
  // Watched without reading: the bytes after CONNECT are the program's.
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {port ? port->Fd() : -1, 0, 0}};
  const int n = ::poll(fds, port ? 2 : 1, carrier ? Milliseconds(kCarrierPoll) : -1);
  if (n < 0) return;
  if (fds[0].revents & POLLIN) DrainWake();
  if (port && Hangup(fds[1].revents)) {
    std::shared_ptr<CallRecord> call;
    {
      std::lock_guard lock(ServiceMutex());
      call = call_;
    }
    Vanished(call, 0);
    return;
  }
  // Only a clear 0 ends the call; -1 means the carrier cannot be read. With the flags cleared, a
  // later drop sends the modem nothing.
  if (carrier && port->CarrierDetect() == 0) {
    online_ = offHook_ = watchCarrier_ = false;
    Messages out;
    {
      std::lock_guard lock(ServiceMutex());
      if (call_ && call_->state == LINECALLSTATE_CONNECTED)
        SetState(*call_, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL, out);
    }
    Post(out);
  }
}

void ModemLine::RunMakeCall(Request& request) {
  CallRecord& call = *request.call;
  Messages out;
  ModemPort* port;
  {
    std::lock_guard lock(ServiceMutex());
    port = port_.get();
    SetState(call, LINECALLSTATE_DIALTONE, 0, out);
  }
  Post(out);
  // What the last call left behind no longer counts, since ATZ resets the modem.
  offHook_ = online_ = watchCarrier_ = false;

  // Ends the request without a call: the reply says why.
  auto fail = [&](int32_t result, const char* why) {
    if (why) Trace(std::string(why) + " (" + (port ? port->Path() : "no device") + ")");
    Messages failed;
    {
      std::lock_guard lock(ServiceMutex());
      // The state is set directly, without a LINE_CALLSTATE: the program learns of the failure
      // from the reply alone.
      call.state = LINECALLSTATE_IDLE;
      call.mode = 0;
      call.busy = call.canDial = false;
      Reply(call, request.id, result, failed);
    }
    Post(failed);
  };
  if (!port) return fail(LINEERR_NODEVICE, "the modem's device is gone");
  // A drop queued before the thread got here ends the request before the modem is touched; the
  // drop still runs next and sends its own reply.
  if (Aborted(AbortOn::DropOrStop)) return fail(LINEERR_OPERATIONFAILED, nullptr);
  if (!port->SetSpeed(request.settings.speed))
    return fail(LINEERR_OPERATIONFAILED, "the line speed was refused");

  Result result = Result::None;
  Got got = Got::Timeout;
  // A timeout or an answer other than OK earns the second try; a lost device or an abort does not.
  for (int attempt = 0; attempt < 2 && !(got == Got::Line && result == Result::Ok); ++attempt) {
    got = Command("ATZ", result, kResetWait, AbortOn::DropOrStop);
    if (got == Got::Gone || got == Got::Abort) break;
  }
  // Timeout is what Pause returns when the time passed undisturbed, so from here success is judged
  // by result and not by got.
  if (got == Got::Line && result == Result::Ok) got = Pause(kAfterReset, AbortOn::DropOrStop);
  if (got == Got::Gone) return Vanished(request.call, request.id);
  if (got == Got::Abort) return fail(LINEERR_OPERATIONFAILED, nullptr);
  if (result != Result::Ok) return fail(LINEERR_OPERATIONFAILED, "the modem does not answer ATZ");

  if (!request.settings.init.empty()) {
    got = Command(request.settings.init, result, kCommandWait, AbortOn::DropOrStop);
    if (got == Got::Gone) return Vanished(request.call, request.id);
    if (got == Got::Abort) return fail(LINEERR_OPERATIONFAILED, nullptr);
    // Covers a timeout as well, because Command leaves result at something other than Ok then.
    if (result != Result::Ok) return fail(LINEERR_OPERATIONFAILED, "the init string failed");
  }
  RunDial(request);
}

// Replies at different moments: a whole number is answered once the command is written, its
// outcome following as call states, while a part is answered only when the modem has reported on
// it.
void ModemLine::RunDial(Request& request) {
  CallRecord& call = *request.call;
  const std::string& number = request.number;
  // The number must not be empty, as back() needs a last character.
  const bool part = number.back() == ';';
  ModemPort* port;
  {
    std::lock_guard lock(ServiceMutex());
    port = port_.get();
  }
  if (!port) return Vanished(request.call, request.id);
  partial_.clear();
  // A number dialed in parts keeps its first part's mode: a pulse location's
  // later parts must not go out in tone.
  char mode;
  {
    std::lock_guard lock(ServiceMutex());
    if (call.dialMode == 0)
      call.dialMode =
          NamesDialMode(number) ? char(std::toupper(static_cast<unsigned char>(number[0]))) : 'T';
    mode = call.dialMode;
  }
  // "5551234" becomes ATDT5551234. After a first part "P9;", a later "123" goes out as ATDP123; a
  // part with its own letter is sent as it stands.
  const std::string command =
      std::string("ATD") + (NamesDialMode(number) ? "" : std::string(1, mode)) + number;
  // Set before the write, so that after a failed or partial one the drop still sends ATH0.
  offHook_ = true;
  Messages out;
  if (!port->Write(command + "\r", Clock::now() + kWriteWait)) {
    // Write does not tell why it failed; a poll without waiting separates a vanished device from a
    // modem that holds its input.
    pollfd p = {port->Fd(), 0, 0};
    if (::poll(&p, 1, 0) > 0 && Hangup(p.revents)) return Vanished(request.call, request.id);
    // Flow control holds the modem's input: the drop that follows hangs up.
    Trace(port->Path() + ": the modem does not take the dial command");
    {
      std::lock_guard lock(ServiceMutex());
      Reply(call, request.id, LINEERR_OPERATIONFAILED, out);
      call.busy = false;
    }
    return Post(out);
  }
  {
    std::lock_guard lock(ServiceMutex());
    SetState(call, LINECALLSTATE_DIALING, 0, out);
    if (!part) {
      SetState(call, LINECALLSTATE_PROCEEDING, 0, out);
      Reply(call, request.id, 0, out);
      call.busy = false;
    }
  }
  Post(out);
  out.clear();

  // One deadline covers the whole loop below, so echoes and RING lines do not extend the wait.
  const Deadline deadline = Clock::now() + (part ? kPartWait : kCallWait);
  std::string line;
  Result result = Result::None;
  Got got;
  do {
    got = ReadLine(line, deadline, AbortOn::DropOrStop);
    // The echoed command classifies as None and is skipped; RING is an incoming call's and says
    // nothing about this dial.
    result = got == Got::Line ? Classify(line) : Result::None;
  } while (got == Got::Line && (result == Result::None || result == Result::Ring));

  // A whole number had its reply above, so 0 is passed to keep it from getting a second one.
  if (got == Got::Gone) return Vanished(request.call, part ? request.id : 0);
  if (got == Got::Abort || got == Got::Timeout) {
    const bool dropped = got == Got::Abort;
    // Any character ends a dial; the drop that follows hangs up.
    port->Write("\r", Clock::now() + kWriteWait);
    const Deadline aborting = Clock::now() + kAbortWait;
    do {
      // The Drop that ended the dial is still queued; waiting with DropOrStop would abort again at
      // once.
      got = ReadLine(line, aborting, AbortOn::Stop);
    } while (got == Got::Line && Classify(line) == Result::None);
    if (got == Got::Gone) return Vanished(request.call, part ? request.id : 0);
    std::lock_guard lock(ServiceMutex());
    if (part) Reply(call, request.id, LINEERR_OPERATIONFAILED, out);
    call.busy = false;
    // After a drop no state is set here, since RunDrop moves the call to IDLE. offHook_ stays true
    // in both cases, so the drop sends ATH0.
    if (!dropped) {
      // The modem never said how the call went: nobody could be reached.
      Trace(port->Path() + ": no result from the modem after the dial");
      SetState(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL, out);
    }
  } else {
    std::lock_guard lock(ServiceMutex());
    switch (result) {
      case Result::Ok:
        if (part) {
          call.canDial = true;
          // The state is the same; the message tells that it may go on.
          SetState(call, LINECALLSTATE_DIALING, 0, out);
        } else {
          offHook_ = false;
          SetState(call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN, out);
        }
        break;
      case Result::Connect:
        online_ = true;
        // The carrier is watched only if it reads as on at CONNECT; a device that cannot report it
        // would otherwise be polled for nothing.
        watchCarrier_ = port->CarrierDetect() == 1;
        SetState(call, LINECALLSTATE_CONNECTED, 0, out);
        break;
      case Result::Busy:
        offHook_ = false;
        SetState(call, LINECALLSTATE_BUSY, 0, out);
        break;
      case Result::NoCarrier:
        // The far end answered and no carrier came, or it went: the modem is
        // on hook and the call is over, with no reason a disconnect mode
        // names. The program tells the user "No carrier." for a call that
        // goes idle by itself, as it does on the serial port.
        offHook_ = false;
        SetState(call, LINECALLSTATE_IDLE, 0, out);
        break;
      default: {
        offHook_ = false;
        const uint32_t why = result == Result::NoAnswer     ? LINEDISCONNECTMODE_NOANSWER
                             : result == Result::NoDialTone ? LINEDISCONNECTMODE_NODIALTONE
                                                            : LINEDISCONNECTMODE_UNKNOWN;
        SetState(call, LINECALLSTATE_DISCONNECTED, why, out);
      }
    }
    // A part's request succeeds on any result the modem gives; a BUSY, say, is told by the state
    // message ahead of this reply.
    if (part) Reply(call, request.id, 0, out);
    call.busy = false;
  }
  Post(out);
}

void ModemLine::RunDrop(Request& request) {
  CallRecord& call = *request.call;
  ModemPort* port;
  {
    std::lock_guard lock(ServiceMutex());
    port = port_.get();
  }
  // Timeout here stands for "go on": a modem off hook but not online skips the escape and goes
  // straight to ATH0.
  Got got = Got::Timeout;
  if (port && (online_ || offHook_)) {
    if (online_) {
      // The escape: a guard time of silence, +++, and the modem's OK once
      // another guard time has passed.
      got = Pause(kGuard, AbortOn::Stop);
      if (got == Got::Timeout) {
        port->Write("+++", Clock::now() + kWriteWait);
        const Deadline deadline = Clock::now() + kEscapeWait;
        std::string line;
        do {
          got = ReadLine(line, deadline, AbortOn::Stop);
        } while (got == Got::Line && Classify(line) != Result::Ok);
        // Without its OK the modem may still be online: ATH0 then is data,
        // and the close at lineClose hangs up.
        if (got != Got::Abort) online_ = watchCarrier_ = false;
      }
    }
    if (got != Got::Gone && got != Got::Abort) {
      Result result;
      got = Command("ATH0", result, kCommandWait, AbortOn::Stop);
      offHook_ = false;
    }
    if (got == Got::Gone) {
      // No call is passed, because this drop sets its state to IDLE below; a DISCONNECTED first
      // would be a needless step.
      Vanished(nullptr, 0);
    } else {
      port->DropInput();
    }
  }
  partial_.clear();
  Messages out;
  {
    std::lock_guard lock(ServiceMutex());
    call.canDial = call.busy = false;
    // The reply, then the state the drop leaves.
    Reply(call, request.id, 0, out);
    SetState(call, LINECALLSTATE_IDLE, 0, out);
  }
  Post(out);
}

// Runs after Next has taken the Stop off the queue, so the wait for ATH0 is not aborted by it. The
// call goes idle without a message.
void ModemLine::HangUpForClose() {
  ModemPort* port;
  {
    std::lock_guard lock(ServiceMutex());
    port = port_.get();
    if (call_) call_->state = LINECALLSTATE_IDLE;
  }
  // A connected modem hangs up as the device closes (DTR drops); one that
  // is off hook in command state is told.
  if (port && offHook_ && !online_) {
    Result result;
    Command("ATH0", result, kCloseWait, AbortOn::Stop);
  }
}

// Reads until nothing is left before it looks at aborts, the deadline or a hang-up, so an answer
// that has already arrived wins over all three. An unfinished line stays in partial_ for the next
// call.
ModemLine::Got ModemLine::ReadLine(std::string& line, Deadline deadline, AbortOn abort) {
  ModemPort* port;
  {
    std::lock_guard lock(ServiceMutex());
    port = port_.get();
  }
  if (!port) return Got::Gone;
  bool hungUp = false;
  for (;;) {
    // One byte at a time: the line that ends here may be followed by the
    // program's bytes.
    char c;
    const ssize_t n = ::read(port->Fd(), &c, 1);
    if (n == 1) {
      // Of "\r\nOK\r\n" the first return finds partial_ empty and is skipped, the line feed is
      // dropped, and the second return ends "OK". The last line feed is left unread.
      if (c == '\r') {
        if (partial_.empty()) continue;
        line = std::move(partial_);
        partial_.clear();
        return Got::Line;
      }
      if (c != '\n' && partial_.size() < kMaxAnswer) partial_ += c;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if ((n < 0 && errno != EAGAIN) || hungUp) return Got::Gone;
    if (Aborted(abort)) return Got::Abort;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Got::Timeout;
    pollfd fds[2] = {{port->Fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, Milliseconds(left)) < 0 && errno != EINTR) return Got::Gone;
    if (fds[1].revents & POLLIN) DrainWake();
    // What is still queued is read first; then the hang-up counts.
    hungUp = Hangup(fds[0].revents);
  }
}

// Returns Timeout when the full time has passed, which is the success here. Arriving bytes are not
// read and stay in the device.
ModemLine::Got ModemLine::Pause(std::chrono::milliseconds time, AbortOn abort) {
  ModemPort* port;
  {
    std::lock_guard lock(ServiceMutex());
    port = port_.get();
  }
  if (!port) return Got::Gone;
  const Deadline deadline = Clock::now() + time;
  for (;;) {
    if (Aborted(abort)) return Got::Abort;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Got::Timeout;
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {port->Fd(), 0, 0}};
    if (::poll(fds, 2, Milliseconds(left)) < 0 && errno != EINTR) return Got::Gone;
    if (fds[0].revents & POLLIN) DrainWake();
    if (Hangup(fds[1].revents)) return Got::Gone;
  }
}

// Got::Line means only that a final result came, ERROR included, so callers must test result too.
// Echoes and RING are passed over.
ModemLine::Got ModemLine::Command(const std::string& command, Result& result,
                                  std::chrono::milliseconds timeout, AbortOn abort) {
  result = Result::None;
  ModemPort* port;
  {
    std::lock_guard lock(ServiceMutex());
    port = port_.get();
  }
  if (!port) return Got::Gone;
  // An answer left from before must not pass for this command's.
  port->DropInput();
  partial_.clear();
  if (!port->Write(command + "\r", Clock::now() + kWriteWait)) {
    pollfd p = {port->Fd(), 0, 0};
    // A write that timed out is reported like a missing answer, which lets RunMakeCall try ATZ
    // again.
    return ::poll(&p, 1, 0) > 0 && Hangup(p.revents) ? Got::Gone : Got::Timeout;
  }
  const Deadline deadline = Clock::now() + timeout;
  for (;;) {
    std::string line;
    const Got got = ReadLine(line, deadline, abort);
    if (got != Got::Line) return got;
    result = Classify(line);
    if (result != Result::None && result != Result::Ring) return got;
  }
}

ModemLine::Result ModemLine::Classify(const std::string& answer) {
  // The verbose results and their numbers (ATV0).
  static const struct {
    const char* text;
    int number;
    Result result;
  } kResults[] = {{"OK", 0, Result::Ok},
                  {"RING", 2, Result::Ring},
                  {"NO CARRIER", 3, Result::NoCarrier},
                  {"ERROR", 4, Result::Error},
                  {"NO DIALTONE", 6, Result::NoDialTone},
                  {"NO DIAL TONE", 6, Result::NoDialTone},
                  {"BUSY", 7, Result::Busy},
                  {"NO ANSWER", 8, Result::NoAnswer}};
  std::string line = answer;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // Matched by its start, since a rate may follow, as in "CONNECT 9600".
  if (line.rfind("CONNECT", 0) == 0) return Result::Connect;
  // Three digits at most, which keeps stoi in range and a longer run of digits from passing as a
  // code: "7" is Busy, "10" a CONNECT, "5551234" None.
  const bool numeric = !line.empty() && line.size() <= 3 &&
                       line.find_first_not_of("0123456789") == std::string::npos;
  for (const auto& r : kResults)
    if (line == r.text || (numeric && std::stoi(line) == r.number)) return r.result;
  // Every other number is a CONNECT at some rate.
  return numeric ? Result::Connect : Result::None;
}

// Destroys the port, so a caller must not use its own pointer to it afterwards. A pendingRequest
// of 0 means none is waiting; request numbers start at 1.
void ModemLine::Vanished(std::shared_ptr<CallRecord> call, uint32_t pendingRequest) {
  online_ = offHook_ = watchCarrier_ = false;
  partial_.clear();
  Messages out;
  std::unique_ptr<ModemPort> gone;
  {
    std::lock_guard lock(ServiceMutex());
    // Taken out under the lock but closed after it, so other threads see the device gone at once
    // and do not wait for the close.
    gone = std::move(port_);
    if (call) {
      const uint32_t s = call->state;
      // A call that had already ended keeps its state and the reason it was given.
      if (s != LINECALLSTATE_IDLE && s != LINECALLSTATE_DISCONNECTED && s != LINECALLSTATE_BUSY)
        SetState(*call, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN, out);
      call->canDial = false;
      if (pendingRequest) {
        Reply(*call, pendingRequest, LINEERR_OPERATIONFAILED, out);
        call->busy = false;
      }
    }
    AddDeviceState(Service(), device_, LINEDEVSTATE_DISCONNECTED, out);
  }
  if (gone) Trace(gone->Path() + ": the device hung up or went away");
  gone.reset();
  Post(out);
}

// Adds a message even when the state is unchanged, which RunDial relies on after a part. For
// LINE_CALLSTATE the device field carries the call's handle.
void ModemLine::SetState(CallRecord& call, uint32_t state, uint32_t mode, Messages& out) {
  call.state = state;
  call.mode = mode;
  // third 0: the program's privilege on the call has not changed.
  out.push_back({call.app, call.handle, LINE_CALLSTATE, call.instance, state, mode, 0});
}

// A negative error travels as its 32-bit pattern: -1 arrives as 0xFFFFFFFF, not widened to the
// pointer's size.
void ModemLine::Reply(const CallRecord& call, uint32_t request, int32_t result, Messages& out) {
  out.push_back(
      {call.app, 0, LINE_REPLY, call.instance, request, static_cast<uint32_t>(result), 0});
}

}  // namespace horalta::service
