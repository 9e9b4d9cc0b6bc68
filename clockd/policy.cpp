/*
 * Decides whether a caller may step the clock, and loads the settings that decision uses.
 * ResolveGroup fills in the group, and LoadConfig checks the file before ParseConfig reads its
 * keys into the same Policy. Decide then takes that policy with the caller, the operation and the
 * clock status, and returns a verdict without reading or changing anything else.
 */
#include "policy.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace horalta::clockd {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// The largest MaxStep whose nanoseconds fit in a step.
constexpr int64_t kMaxStepSecondsLimit = INT64_MAX / kNsPerSecond;
// Two keys and their comments fit many times over.
constexpr size_t kMaxConfigSize = 65536;

// The primary gid is compared separately because the supplementary list need not contain it.
bool InGroup(const Caller& caller, gid_t group) {
  return caller.gid == group ||
         std::find(caller.groups.begin(), caller.groups.end(), group) != caller.groups.end();
}

// A decimal number of at most 18 digits, nothing else.
bool ParseCount(const std::string& text, int64_t& value) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow int64_t.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

std::string Trim(const std::string& text) {
  // Stripping \r lets a file with CRLF line ends parse.
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string SecondsText(int64_t stepNs) {
  // Unsigned, so that the most negative step has a magnitude too.
  const uint64_t magnitude = stepNs < 0 ? 0 - uint64_t(stepNs) : uint64_t(stepNs);
  char text[40];
  // Nine decimals are printed, then trailing zeros cut: -1500000000 becomes "-1.500000000", then
  // "-1.5". The point stops the loop, so 3600 s becomes "3600." and then "3600", keeping its own
  // zeros.
  int n = std::snprintf(text, sizeof text, "%s%" PRIu64 ".%09" PRIu64, stepNs < 0 ? "-" : "",
                        magnitude / kNsPerSecond, magnitude % kNsPerSecond);
  while (text[n - 1] == '0') --n;
  if (text[n - 1] == '.') --n;
  return std::string(text, size_t(n));
}

Verdict Decide(const Caller& caller, const Policy& policy, Operation operation, int64_t stepNs,
               std::optional<int> kernelStatus) {
  // Uid 0 skips the group test alone; the two rules below hold for root as well.
  if (caller.uid != 0 && !InGroup(caller, policy.group)) {
    return {kRefused,
            "uid " + std::to_string(caller.uid) + " is not in the group " + policy.groupName};
  }
  // A check asks who may step: the program asks it at start, and a time
  // service may be off again by the time it calls.
  if (operation == kStep && policy.refuseWhileSynchronized && kernelStatus &&
      !(*kernelStatus & STA_UNSYNC)) {
    return {kRefused, "a time service keeps the clock synchronized (RefuseWhileSynchronized=yes)"};
  }
  if (operation == kStep && policy.maxStepSeconds > 0) {
    // The product fits because ParseConfig caps the seconds at kMaxStepSecondsLimit. The bound
    // itself is allowed: with MaxStep=60, 60000000000 ns passes and 60000000001 is refused.
    const int64_t bound = policy.maxStepSeconds * kNsPerSecond;
    if (stepNs > bound || stepNs < -bound) {
      return {kRefused, "a step of " + SecondsText(stepNs) + " s is more than MaxStep=" +
                            std::to_string(policy.maxStepSeconds) + " s"};
    }
  }
  return {kGranted, {}};
}

// Keys are stored as they are read: the last of a repeated key wins, and a fault leaves the
// earlier lines' values in the policy.
bool ParseConfig(const std::string& text, Policy& policy, std::string& error) {
  size_t start = 0;
  for (int lineNumber = 1; start < text.size(); ++lineNumber) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    // A '#' starts a comment at the head of a line only; in "MaxStep=60 # note" it is part of the
    // value, which is then refused.
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : Trim(line.substr(equals + 1));
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (equals == std::string::npos) {
      error = where + "not Key=value: " + line;
      return false;
    }
    if (key == "MaxStep") {
      int64_t seconds = 0;
      if (!ParseCount(value, seconds) || seconds > kMaxStepSecondsLimit) {
        error = where + "MaxStep takes whole seconds, 0 to " +
                std::to_string(kMaxStepSecondsLimit) + ": " + value;
        return false;
      }
      policy.maxStepSeconds = seconds;
    } else if (key == "RefuseWhileSynchronized") {
      if (value != "yes" && value != "no") {
        error = where + "RefuseWhileSynchronized takes yes or no: " + value;
        return false;
      }
      policy.refuseWhileSynchronized = value == "yes";
    } else {
      error = where + "unknown key " + key;
      return false;
    }
  }
  return true;
}

bool LoadConfig(const std::string& path, Policy& policy, std::string& error) {
  // O_NONBLOCK keeps the open from hanging on a FIFO. The checks below use the descriptor, so the
  // file they judge is the one that is read, even if the path is replaced meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return true;
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    error = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ok = false;
  } else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    error = path + ": refused: it must be owned by root and writable by no one else";
    ok = false;
  } else {
    char buffer[4096];
    ssize_t n;
    // Reading stops soon after the limit is passed, so text holds at most one buffer more than
    // kMaxConfigSize.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxConfigSize) {
      text.append(buffer, size_t(n));
    }
    if (n < 0 || text.size() > kMaxConfigSize) {
      error = path + ": " + (n < 0 ? std::strerror(errno) : "larger than a policy file can be");
      ok = false;
    }
  }
  close(fd);
  if (ok && !ParseConfig(text, policy, error)) {
    error = path + ": " + error;
    ok = false;
  }
  return ok;
}

bool ResolveGroup(const std::string& nameOrGid, Policy& policy, std::string& error) {
  int64_t number = 0;
  // Digits are tried first, so a group whose name is all digits is taken as a gid.
  if (ParseCount(nameOrGid, number)) {
    // gid_t(-1) is the value chown reads as "leave unchanged", so it cannot name a group.
    if (number >= int64_t(gid_t(-1))) {
      error = "no such group: " + nameOrGid;
      return false;
    }
    policy.group = gid_t(number);
    const group* entry = getgrgid(policy.group);
    // A gid without a group entry is accepted and shown as its number, while a name must have an
    // entry.
    policy.groupName = entry ? entry->gr_name : nameOrGid;
    return true;
  }
  const group* entry = getgrnam(nameOrGid.c_str());
  if (!entry) {
    error = "no such group: " + nameOrGid;
    return false;
  }
  policy.group = entry->gr_gid;
  policy.groupName = entry->gr_name;
  return true;
}

}  // namespace horalta::clockd
