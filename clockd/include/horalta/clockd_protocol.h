#pragma once
// What the clock helper horalta-clockd takes and answers on its socket: one
// fixed-size record a message on a SOCK_SEQPACKET Unix socket, in the host's
// byte order (both ends run on one machine). The helper refuses, and logs,
// any message of another length, magic, version or operation; it answers
// every message it reads with one Reply, so a caller never waits on a
// refusal. Shared by the helper and the program's client; nothing else.
#include <cstdint>

namespace horalta::clockd {

inline constexpr uint32_t kMagic = 0x484b4c43;  // "CLKH" read as bytes
inline constexpr uint16_t kVersion = 1;
// Where the installed helper listens; HORALTA_CLOCKD names another socket.
inline constexpr char kDefaultSocket[] = "/run/horalta/clockd.sock";
// The system group whose members may step the clock (root always may).
inline constexpr char kDefaultGroup[] = "horalta";

enum Operation : uint16_t {
  kCheck = 1,  // may this caller step the clock? The clock is not touched
  kStep = 2,   // step the clock by stepNs
};

struct Request {
  uint32_t magic;
  uint16_t version;
  uint16_t operation;
  uint64_t id;     // the caller's, echoed in the reply
  int64_t stepNs;  // kStep: signed nanoseconds added to the clock; else 0
};
static_assert(sizeof(Request) == 24);

// Which clock a helper steps: the program checks that a helper steps the
// clock it reads, so that a program on the virtual clock never steps the
// machine's.
enum ClockKind : uint32_t {
  kSystemClock = 1,
  kVirtualClock = 2,  // horalta-clockd --virtual FILE
};

enum Status : int32_t {
  kGranted = 0,    // kCheck: the caller may step; kStep: the clock was stepped
  kRefused = 1,    // not allowed: who asked, or the helper's policy (reason says which)
  kFailed = 2,     // allowed, but the clock call failed (error holds its errno)
  kMalformed = 3,  // not a request the helper takes
};

inline constexpr int kReasonSize = 108;

struct Reply {
  uint32_t magic;
  uint16_t version;
  uint16_t operation;        // the request's, 0 when it was malformed
  uint64_t id;               // the request's, 0 when it was malformed
  int32_t status;            // a Status
  int32_t error;             // errno of a failed clock call, else 0
  uint32_t clock;            // the ClockKind this helper steps, in every reply
  char reason[kReasonSize];  // why, for the caller's trace; NUL-terminated, empty when granted
};
static_assert(sizeof(Reply) == 136);

}  // namespace horalta::clockd
