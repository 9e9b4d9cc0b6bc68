/*
 * Asks the clock helper over a Unix socket whether this process may step the clock, or to step it,
 * one request and one reply at a time. Check and Step both go through Ask, which connects if need
 * be, sends, waits and checks the reply; Open connects ahead of time. The mutex guards the
 * descriptor and the request counter and is held for the whole exchange, so a Close from another
 * thread waits for the answer or the timeout.
 */
#include "platform/clockd_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "horalta/clockd_protocol.h"

namespace horalta {

namespace {

namespace wire = clockd;

constexpr int kAnswerWaitMs = 1000;

ClockdAnswer Refused(std::string reason) { return {false, std::move(reason)}; }

std::string ConnectFailure(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    // The socket file can outlast its listener, so a refused connection means the same as a
    // missing file.
    case ECONNREFUSED:
      return "the clock helper horalta-clockd is not running (nothing listens at " + path + ")";
    case EACCES:
    case EPERM:
      return "this user may not reach the clock helper at " + path +
             ": only root and the members of the group " + wire::kDefaultGroup + " may";
    default:
      return "the clock helper at " + path + " cannot be reached: " + std::strerror(error);
  }
}

}  // namespace

ClockdClient::ClockdClient(std::string socketPath, bool stepsVirtualClock)
    : path_(std::move(socketPath)), stepsVirtual_(stepsVirtualClock) {}

ClockdClient::~ClockdClient() { Close(); }

ClockdAnswer ClockdClient::Open() {
  // The mutex is not recursive: code that already holds it, as Ask does, must call OpenLocked and
  // CloseLocked instead.
  std::lock_guard<std::mutex> lock(mutex_);
  return OpenLocked();
}

void ClockdClient::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void ClockdClient::CloseLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

ClockdAnswer ClockdClient::OpenLocked() {
  if (fd_ >= 0) {
    // A helper that went away (it exits when idle) leaves the connection
    // hung up: open a new one.
    pollfd p{fd_, POLLIN, 0};
    // With no wait, 0 means a quiet, live connection. Anything else, be it a hang-up, a stray
    // message or a failed poll, makes the connection unfit for a new question.
    if (poll(&p, 1, 0) == 0) return {true, {}};
    CloseLocked();
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps a byte for the closing zero: where sun_path has 108 bytes, the longest path taken
  // is 107.
  if (path_.empty() || path_.size() >= sizeof address.sun_path) {
    return Refused("the clock helper's socket path \"" + path_ + "\" is not usable");
  }
  std::memcpy(address.sun_path, path_.data(), path_.size());
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Refused(std::string("no socket for the clock helper: ") + std::strerror(errno));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Kept first, since close may overwrite errno.
    const int error = errno;
    close(fd);
    return Refused(ConnectFailure(path_, error));
  }
  fd_ = fd;
  return {true, {}};
}

ClockdAnswer ClockdClient::Check() { return Ask(wire::kCheck, 0); }

ClockdAnswer ClockdClient::Step(int64_t deltaNs) { return Ask(wire::kStep, deltaNs); }

ClockdAnswer ClockdClient::Ask(uint16_t operation, int64_t stepNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const wire::Request request{wire::kMagic, wire::kVersion, operation, nextId_++, stepNs};
  // A connection the helper closed is found out by the send (EPIPE): one
  // new connection is tried then. Nothing was delivered, so nothing is
  // done twice.
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    if (ClockdAnswer opened = OpenLocked(); !opened.granted) return opened;
    // SOCK_SEQPACKET keeps each request one whole message. MSG_NOSIGNAL turns a closed peer into
    // an error return; without it SIGPIPE would end the program.
    sent = send(fd_, &request, sizeof request, MSG_NOSIGNAL) == sizeof request;
    if (!sent) CloseLocked();
  }
  if (!sent) return Refused("the clock helper at " + path_ + " took no request");

  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, kAnswerWaitMs);
  wire::Reply reply{};
  // MSG_TRUNC makes recv return the message's full length, so a reply longer than the struct fails
  // the size check instead of passing cut short.
  const ssize_t n = ready == 1 ? recv(fd_, &reply, sizeof reply, MSG_TRUNC) : -1;
  if (ready != 1 || n != static_cast<ssize_t>(sizeof reply)) {
    // Whatever comes later on this connection is not the answer to a
    // question asked next: start afresh then.
    CloseLocked();
    if (ready == 0) return Refused("the clock helper did not answer within a second");
    if (n == 0) return Refused("the clock helper closed the connection without an answer");
    return Refused("the clock helper gave an answer this program does not read");
  }
  if (reply.magic != wire::kMagic || reply.version != wire::kVersion || reply.id != request.id ||
      reply.operation != operation) {
    CloseLocked();
    return Refused("the clock helper gave an answer this program does not read");
  }
  const uint32_t wanted = stepsVirtual_ ? wire::kVirtualClock : wire::kSystemClock;
  if (reply.clock != wanted) {
    // A program on the virtual clock must never step the machine's clock.
    CloseLocked();
    return Refused(std::string("the clock helper at ") + path_ + " steps the " +
                   (reply.clock == wire::kVirtualClock ? "virtual" : "system") +
                   " clock, and this program keeps the " + (stepsVirtual_ ? "virtual" : "system") +
                   " clock");
  }
  if (reply.status == wire::kGranted) return {true, {}};
  // The reason comes from another process and may fill the array, so it is ended here before being
  // read as a string.
  reply.reason[sizeof reply.reason - 1] = '\0';
  std::string reason = reply.reason;
  if (reason.empty()) reason = "the clock helper refused";
  return Refused(reason);
}

std::string ClockdSocketPath() {
  const char* path = std::getenv("HORALTA_CLOCKD");
  return path != nullptr && *path != '\0' ? path : wire::kDefaultSocket;
}

}  // namespace horalta
