#pragma once
// Who may step the clock, and by how much. The caller's credentials come from
// the socket (SO_PEERCRED and SO_PEERGROUPS, as the kernel saw them at
// connect time), the policy from a root-owned file read once at start; the
// decision itself is a pure function of those, the request and the kernel's
// clock status, taken afresh for every request. Root may always; anyone else
// only as a member of the helper's group, and only within the file's bounds.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "horalta/clockd_protocol.h"

namespace horalta::clockd {

struct Caller {
  uid_t uid = 0;
  pid_t pid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups at connect time
};

struct Policy {
  int64_t maxStepSeconds = 0;  // MaxStep=: 0 is no bound
  bool refuseWhileSynchronized = true;
  gid_t group = 0;        // whose members may step
  std::string groupName;  // for the reasons: the name, or the number without one
};

struct Verdict {
  Status status = kGranted;
  std::string reason;  // empty when granted
};

// The decision on one well-formed request. `kernelStatus` is the clock's
// status bits (adjtimex(2), read only), or empty where the kernel's state says
// nothing about the clock being stepped (the virtual clock).
Verdict Decide(const Caller& caller, const Policy& policy, Operation operation, int64_t stepNs,
               std::optional<int> kernelStatus);

// The configuration file's text: "Key=value" lines, '#' comments, blank lines.
// Fills the policy's file keys; on a fault, says which line in `error`.
bool ParseConfig(const std::string& text, Policy& policy, std::string& error);

// Reads the file at `path` into the policy: a missing file leaves the
// defaults; a file not owned by root, writable by group or others, or not a
// regular file is refused, as is one that does not parse.
bool LoadConfig(const std::string& path, Policy& policy, std::string& error);

// Resolves --group: a group name, or a numeric gid.
bool ResolveGroup(const std::string& nameOrGid, Policy& policy, std::string& error);

// A step in seconds for people: "-1.5", "3600", "0.000000001".
std::string SecondsText(int64_t stepNs);

}  // namespace horalta::clockd
