#pragma once
// The rights the helper keeps. Started by root without systemd, it keeps only
// CAP_SYS_TIME and runs on as an unprivileged user, as chronyd does: every
// other capability leaves the bounding set, the user and groups change with
// the capabilities kept across, and then only CAP_SYS_TIME stays permitted and
// effective. The virtual clock, for tests, runs without the right at all.
// Raw capget/capset (linux/capability.h): no library for four calls.
#include <string>

namespace horalta::clockd {

// True when CAP_SYS_TIME is in any of this process's effective, permitted,
// inheritable or ambient sets (or they cannot be read).
bool HoldsClockRight();

// Becomes `user` (its uid and gid, no supplementary groups) holding
// CAP_SYS_TIME only, in the permitted and effective sets; no_new_privs set.
// Needs root. False, with the reason, when any part fails.
bool KeepOnlyClockRight(const std::string& user, std::string& error);

}  // namespace horalta::clockd
