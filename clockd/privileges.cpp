/*
 * Narrows a root process to the one right to set the clock, and tells whether a process has that
 * right. KeepOnlyClockRight gives up a little at each step, and the order matters: shrinking the
 * bounding set and changing groups and user need rights that the closing capset takes away. A
 * failure midway returns at once and undoes nothing, so the process can be left partly changed.
 */
#include "privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace horalta::clockd {

namespace {

int CapGet(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return int(syscall(SYS_capget, &header, data));
}

int CapSet(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return int(syscall(SYS_capset, &header, data));
}

// Version 3 spreads each set over two 32-bit words; CAP_SYS_TIME is 25, so this is bit 25 of word
// 0.
constexpr unsigned kClockBit = 1u << (CAP_SYS_TIME % 32);
constexpr int kClockWord = CAP_SYS_TIME / 32;

bool Fail(std::string& error, const std::string& what) {
  error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool HoldsClockRight() {
  __user_cap_data_struct data[2]{};
  if (CapGet(data) != 0) return true;
  const __user_cap_data_struct& word = data[kClockWord];
  if ((word.effective | word.permitted | word.inheritable) & kClockBit) return true;
  const int ambient = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_TIME, 0, 0);
  // A kernel without ambient capabilities (before 4.3) has none to hold.
  return ambient != 0 && !(ambient < 0 && errno == EINVAL);
}

bool KeepOnlyClockRight(const std::string& user, std::string& error) {
  errno = 0;
  const passwd* entry = getpwnam(user.c_str());
  if (!entry) {
    error = "no such user: " + user;
    return false;
  }
  // Copied out, as a later passwd lookup may overwrite the entry.
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  if (uid == 0) {
    error = "the user " + user + " is root; name an unprivileged one";
    return false;
  }
  // Every capability but the clock's leaves the bounding set: the kernel's
  // last one is found where the drop is refused with EINVAL.
  for (int cap = 0;; ++cap) {
    if (cap == CAP_SYS_TIME) continue;
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      // EINVAL marks the end only above CAP_SYS_TIME; at a lower number it is a real failure.
      if (errno == EINVAL && cap > CAP_SYS_TIME) break;
      return Fail(error, "dropping capability " + std::to_string(cap));
    }
  }
  // Without this, leaving uid 0 would empty the permitted set, and capset could not keep the clock
  // right.
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return Fail(error, "PR_SET_KEEPCAPS");
  // Groups go before the user, since setuid clears the effective capabilities that setgroups and
  // setgid need.
  if (setgroups(0, nullptr) != 0) return Fail(error, "setgroups");
  if (setgid(gid) != 0) return Fail(error, "setgid");
  if (setuid(uid) != 0) return Fail(error, "setuid");
  if (prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return Fail(error, "PR_SET_KEEPCAPS");

  __user_cap_data_struct data[2]{};
  // setuid cleared the effective set even with KEEPCAPS, so the bit is raised again here; all
  // others stay zero and are dropped.
  data[kClockWord].effective = kClockBit;
  data[kClockWord].permitted = kClockBit;
  if (CapSet(data) != 0) return Fail(error, "capset");
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return Fail(error, "clearing the ambient capabilities");
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Fail(error, "PR_SET_NO_NEW_PRIVS");
  // Root is gone for good: taking it back must fail.
  if (setuid(0) == 0 || getuid() != uid || geteuid() != uid) {
    error = "root could be taken back after the switch to " + user;
    return false;
  }
  return true;
}

}  // namespace horalta::clockd
