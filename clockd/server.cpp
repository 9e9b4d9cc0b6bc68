/*
 * Runs a single-threaded request loop that steps a clock for local callers. Serve polls the
 * listener and the clients; ServeOne takes one message from a ready client and passes it to
 * Answer, which checks its shape, asks Decide, steps the system or the virtual clock and builds
 * the reply. The caller's credentials are read once, in Accept, and serve for every request on
 * that connection. The code counts on one recv giving one whole message. As all clients share the
 * thread, a slow step delays the others.
 */
#include "server.h"

#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "clock_step.h"
#include "log.h"

namespace horalta::clockd {

namespace {

// The descriptor is a plain number that nothing closes by itself: whoever leaves a Client out of
// the list must close it.
struct Client {
  int fd = -1;
  Caller caller;
};

// Idle time is counted on the monotonic clock, which no step moves.
int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// On false, errno tells why, and Accept logs it.
bool ReadPeer(int fd, Caller& caller) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  caller.uid = credentials.uid;
  caller.pid = credentials.pid;
  caller.gid = credentials.gid;
  // The kernel says how much room the groups take when it is too little.
  caller.groups.resize(16);
  for (;;) {
    // Sizes are in bytes: 16 groups take 64. A caller with 20 groups gets ERANGE and a size of 80,
    // so the next try has room for 20.
    size = socklen_t(caller.groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, caller.groups.data(), &size) == 0) break;
    // Going on only when the kernel asks for more room makes each retry larger, so the loop cannot
    // spin on one size.
    if (errno != ERANGE || size <= caller.groups.size() * sizeof(gid_t)) return false;
    caller.groups.resize(size / sizeof(gid_t));
  }
  // Cuts the unused entries, which would otherwise read as gid 0: 12 bytes back means 3 groups.
  caller.groups.resize(size / sizeof(gid_t));
  return true;
}

const char* OperationName(uint16_t operation) {
  return operation == kStep ? "step" : operation == kCheck ? "check" : "none";
}

std::string Who(const Caller& caller, uint16_t operation, int64_t stepNs) {
  return "uid=" + std::to_string(caller.uid) + " pid=" + std::to_string(caller.pid) +
         " op=" + OperationName(operation) + " step_ns=" + std::to_string(stepNs);
}

// Every reply says which clock this helper steps, so that a program on the
// virtual clock never has the machine's stepped.
Reply MakeReply(const ServerSetup& setup, uint16_t operation, uint64_t id, Status status, int error,
                const std::string& reason) {
  Reply reply{};
  reply.magic = kMagic;
  reply.version = kVersion;
  reply.clock = setup.virtualClock.empty() ? kSystemClock : kVirtualClock;
  reply.operation = operation;
  reply.id = id;
  reply.status = status;
  reply.error = error;
  // The reply starts zeroed and the last byte is never written, so a reason too long for the field
  // is cut but still ends in NUL.
  std::strncpy(reply.reason, reason.c_str(), sizeof reply.reason - 1);
  return reply;
}

// Answers with operation 0 and id 0 even when the message held an id, so the caller cannot match
// this reply by id.
Reply Malformed(const ServerSetup& setup, const Caller& caller, const std::string& reason) {
  Log(LOG_DAEMON | LOG_WARNING, "malformed " + Who(caller, 0, 0) + ": " + reason);
  return MakeReply(setup, 0, 0, kMalformed, 0, reason);
}

// The reason a message is not a request, empty when it is one.
std::string Misshapen(const char* message, size_t length, Request& request) {
  // Must come before the memcpy: the length is the sender's, and may be less than a request or
  // more than the receive buffer.
  if (length != sizeof request) {
    return "a request is " + std::to_string(sizeof request) + " bytes, not " +
           std::to_string(length);
  }
  std::memcpy(&request, message, sizeof request);
  if (request.magic != kMagic) return "not a horalta-clockd request (bad magic)";
  if (request.version != kVersion) {
    return "request version " + std::to_string(request.version) + " is not " +
           std::to_string(kVersion);
  }
  if (request.operation != kCheck && request.operation != kStep) {
    return "unknown operation " + std::to_string(request.operation);
  }
  return {};
}

Reply Answer(const ServerSetup& setup, const Caller& caller, const char* message, size_t length) {
  Request request{};
  const std::string misshapen = Misshapen(message, length, request);
  if (!misshapen.empty()) return Malformed(setup, caller, misshapen);
  const Operation operation = Operation(request.operation);
  // A check's stepNs is ignored: both Decide and the log see 0.
  const int64_t stepNs = operation == kStep ? request.stepNs : 0;
  const std::string who = Who(caller, operation, stepNs);

  // The kernel's word on synchronization concerns the system clock only.
  std::optional<int> status;
  if (setup.virtualClock.empty()) {
    status = KernelClockStatus();
    if (!status) {
      // Saved first, because building the strings and logging may change errno.
      const int error = errno;
      const std::string reason = std::string("adjtimex: ") + std::strerror(error);
      Log(LOG_DAEMON | LOG_ERR, "failed " + who + ": " + reason);
      return MakeReply(setup, operation, request.id, kFailed, error, reason);
    }
  }
  // For the virtual clock status is still empty here.
  const Verdict verdict = Decide(caller, setup.policy, operation, stepNs, status);
  if (verdict.status != kGranted) {
    Log(LOG_AUTHPRIV | LOG_WARNING, "refused " + who + ": " + verdict.reason);
    return MakeReply(setup, operation, request.id, verdict.status, 0, verdict.reason);
  }
  // A granted check ends here, with no clock touched and nothing logged.
  if (operation == kCheck) return MakeReply(setup, operation, request.id, kGranted, 0, {});

  if (!setup.virtualClock.empty()) {
    std::string reason;
    // This failure comes as text only, so the reply's error stays 0; the system clock branch has
    // an error number to send.
    if (!StepVirtualClock(setup.virtualClock, stepNs, reason)) {
      Log(LOG_DAEMON | LOG_ERR, "failed " + who + ": " + reason);
      return MakeReply(setup, operation, request.id, kFailed, 0, reason);
    }
  } else if (const int error = StepSystemClock(stepNs); error != 0) {
    const std::string reason = std::string("clock_adjtime: ") + std::strerror(error);
    Log(LOG_DAEMON | LOG_ERR, "failed " + who + ": " + reason);
    return MakeReply(setup, operation, request.id, kFailed, error, reason);
  }
  Log(LOG_DAEMON | LOG_NOTICE, "stepped " + who);
  return MakeReply(setup, operation, request.id, kGranted, 0, {});
}

// Reads one message and answers it; false when the client is gone.
bool ServeOne(const ServerSetup& setup, const Client& client, short events) {
  // Room for more than a request, so a long one shows its length.
  char message[sizeof(Request) * 4];
  // MSG_TRUNC returns the message's full length even when the buffer holds only part of it, so
  // Misshapen can refuse it by size.
  const ssize_t n = recv(client.fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
  // Nothing to read yet is no reason to drop a client, unless poll also reported a hang-up or an
  // error.
  if (n < 0) return (errno == EAGAIN || errno == EINTR) && !(events & (POLLHUP | POLLERR));
  // An empty message reads like the end; only a hang-up tells them apart.
  if (n == 0 && (events & (POLLHUP | POLLRDHUP | POLLERR))) return false;
  const Reply reply = Answer(setup, client.caller, message, size_t(n));
  // A client that leaves its replies unread until the queue is full is dropped instead of blocking
  // the loop; MSG_NOSIGNAL turns a closed peer into an error, not a SIGPIPE.
  return send(client.fd, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof reply;
}

// Takes one connection per call; others waiting make the next poll return at once. Credentials are
// read before the limit is checked so that the log can name a caller turned away.
void Accept(int listenFd, std::vector<Client>& clients) {
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  Client client{fd, {}};
  if (!ReadPeer(fd, client.caller)) {
    Log(LOG_DAEMON | LOG_WARNING, std::string("a caller's credentials: ") + std::strerror(errno));
    close(fd);
    return;
  }
  if (clients.size() >= kMaxClients) {
    Log(LOG_DAEMON | LOG_WARNING, "turned away " + Who(client.caller, 0, 0) + ": " +
                                      std::to_string(kMaxClients) + " callers are connected");
    close(fd);
    return;
  }
  clients.push_back(std::move(client));
}

}  // namespace

int Serve(const ServerSetup& setup) {
  std::vector<Client> clients;
  std::vector<pollfd> polled;
  // Counted from the start, so a helper that nobody ever calls also exits.
  int64_t idleSince = MonotonicMs();
  for (;;) {
    polled.assign(1, pollfd{setup.listenFd, POLLIN, 0});
    for (const Client& client : clients) polled.push_back({client.fd, POLLIN | POLLRDHUP, 0});
    int timeoutMs = -1;
    if (setup.idleExitSeconds > 0 && clients.empty()) {
      // With 30 seconds allowed, idleSince at 1000 and the clock at 11000, 20000 ms are left.
      // Working it out afresh each round keeps a signal from extending the wait.
      const int64_t left = idleSince + int64_t(setup.idleExitSeconds) * 1000 - MonotonicMs();
      // The usual way out: poll times out with 0, the round does nothing, and the next one arrives
      // here.
      if (left <= 0) return 0;
      timeoutMs = int(left);
    }
    const int ready = poll(polled.data(), polled.size(), timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      Log(LOG_DAEMON | LOG_ERR, std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    if (polled[0].revents & (POLLERR | POLLNVAL)) {
      Log(LOG_DAEMON | LOG_ERR, "the listening socket failed");
      return 1;
    }
    // Clients first, by their place in this round's list; then newcomers.
    std::vector<Client> kept;
    for (size_t i = 0; i < clients.size(); ++i) {
      // Entry 0 is the listener, so client i is at i + 1. Accept must wait until after this loop,
      // as a newcomer has no entry in this round's list.
      const short events = polled[i + 1].revents;
      if (events == 0 || ServeOne(setup, clients[i], events)) {
        kept.push_back(std::move(clients[i]));
      } else {
        close(clients[i].fd);
      }
    }
    clients = std::move(kept);
    if (polled[0].revents & POLLIN) Accept(setup.listenFd, clients);
    // Restarts the idle time when the last client leaves or a connection comes to nothing. A
    // timeout (ready 0) must not restart it, or the helper would never exit.
    if (clients.empty() && ready > 0) idleSince = MonotonicMs();
  }
}

}  // namespace horalta::clockd
