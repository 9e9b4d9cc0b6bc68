// Real-time priority for a timing thread through RealtimeKit on the system
// bus, with libdbus: a private connection made for the request and closed
// after it, blocking calls with a time-out, no thread or main loop of the
// library's own. RealtimeKit grants SCHED_RR only to a process whose
// RLIMIT_RTTIME is at most its RTTimeUSecMax (a thread that spins is then
// stopped by the kernel), and sets SCHED_RESET_ON_FORK itself, so that a
// child never inherits the priority.
#include "platform/thread_priority.h"

#include <dbus/dbus.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace horalta {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kSystemBusAddress = "unix:path=/var/run/dbus/system_bus_socket";
// The stack a timing path may use below the frame that raises, and the
// frames above it, locked.
constexpr size_t kStackBelow = 64 * 1024;
constexpr size_t kStackAbove = 16 * 1024;

void Note(PriorityGrant& g, const std::string& text) {
  if (!g.notes.empty()) g.notes += "; ";
  g.notes += text;
}

std::string ErrnoText(int error) { return std::strerror(error); }

class Bus {
 public:
  Bus() { dbus_error_init(&error_); }
  ~Bus() {
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
    dbus_error_free(&error_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The address is read at each open (libdbus's own system-bus lookup
  // keeps the first it read for the life of the process).
  bool Open() {
    const char* named = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const char* address = named && *named ? named : kSystemBusAddress;
    connection_ = dbus_connection_open_private(address, &error_);
    if (!connection_) return false;
    // A bus that goes away must not end the program.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    return dbus_bus_register(connection_, &error_);
  }

  // The error of the last failed call, and clears it.
  std::string TakeError() {
    std::string text = dbus_error_is_set(&error_) && error_.message ? error_.message : "failed";
    dbus_error_free(&error_);
    dbus_error_init(&error_);
    return text;
  }

  // A property of RealtimeKit read as an integer (it serves them as int32
  // or int64).
  bool Property(const char* name, long long& value) {
    DBusMessage* call =
        dbus_message_new_method_call(kService, kObject, "org.freedesktop.DBus.Properties", "Get");
    if (!call) return false;
    const char* interface = kService;
    const bool built = dbus_message_append_args(call, DBUS_TYPE_STRING, &interface,
                                                DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply = built ? Send(call) : nullptr;
    dbus_message_unref(call);
    if (!reply) return false;
    bool ok = false;
    DBusMessageIter top;
    DBusMessageIter variant;
    if (dbus_message_iter_init(reply, &top) &&
        dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&top, &variant);
      const int type = dbus_message_iter_get_arg_type(&variant);
      if (type == DBUS_TYPE_INT32 || type == DBUS_TYPE_UINT32) {
        dbus_int32_t v = 0;
        dbus_message_iter_get_basic(&variant, &v);
        value = type == DBUS_TYPE_UINT32 ? static_cast<long long>(static_cast<uint32_t>(v)) : v;
        ok = true;
      } else if (type == DBUS_TYPE_INT64) {
        dbus_int64_t v = 0;
        dbus_message_iter_get_basic(&variant, &v);
        value = v;
        ok = true;
      }
    }
    if (!ok) dbus_set_error_const(&error_, DBUS_ERROR_INVALID_ARGS, "not an integer");
    dbus_message_unref(reply);
    return ok;
  }

  // MakeThreadRealtime (uint32 priority) or MakeThreadHighPriority (int32
  // nice level) for the thread `tid` of this process.
  bool MakeThread(const char* method, pid_t tid, int type, int value) {
    DBusMessage* call = dbus_message_new_method_call(kService, kObject, kService, method);
    if (!call) return false;
    const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
    dbus_int32_t signedValue = value;
    dbus_uint32_t unsignedValue = static_cast<dbus_uint32_t>(value);
    void* argument = type == DBUS_TYPE_UINT32 ? static_cast<void*>(&unsignedValue)
                                              : static_cast<void*>(&signedValue);
    const bool built = dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, type, argument,
                                                DBUS_TYPE_INVALID);
    DBusMessage* reply = built ? Send(call) : nullptr;
    dbus_message_unref(call);
    if (!reply) return false;
    dbus_message_unref(reply);
    return true;
  }

 private:
  DBusMessage* Send(DBusMessage* call) {
    return dbus_connection_send_with_reply_and_block(connection_, call,
                                                     ThreadPriority::kBusTimeoutMs, &error_);
  }

  DBusConnection* connection_ = nullptr;
  DBusError error_;
};

int Policy() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

int NiceOf(pid_t tid) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? nice : 0;
}

// RealtimeKit's condition: the process's RLIMIT_RTTIME at most its maximum.
// Lowering a hard limit cannot be undone without a right; every client of
// RealtimeKit does it, and it only bounds the CPU time a real-time thread
// may take without blocking.
bool LimitRealtimeRuntime(long long maxUs, PriorityGrant& g) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  const rlim_t most = static_cast<rlim_t>(maxUs);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most && limit.rlim_cur <= most)
    return true;
  limit.rlim_max = std::min(limit.rlim_max, most);
  limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
  if (setrlimit(RLIMIT_RTTIME, &limit) == 0) return true;
  Note(g, "RLIMIT_RTTIME not set: " + ErrnoText(errno));
  return false;
}

bool AskRealtimeKit(pid_t tid, PriorityGrant& g) {
  Bus bus;
  if (!bus.Open()) {
    Note(g, "no system bus: " + bus.TakeError());
    return false;
  }
  long long maxPriority = 0;
  long long maxRuntimeUs = 0;
  if (bus.Property("MaxRealtimePriority", maxPriority) &&
      bus.Property("RTTimeUSecMax", maxRuntimeUs)) {
    const int priority =
        static_cast<int>(std::min<long long>(ThreadPriority::kWantedRealtimePriority, maxPriority));
    if (priority < 1 || maxRuntimeUs < 1) {
      // A zero limit would stop the thread at once.
      Note(g, "RealtimeKit grants no real-time priority");
    } else if (LimitRealtimeRuntime(maxRuntimeUs, g)) {
      if (bus.MakeThread("MakeThreadRealtime", tid, DBUS_TYPE_UINT32, priority) &&
          Policy() == SCHED_RR) {
        g.level = PriorityLevel::Realtime;
        g.priority = priority;
        return true;
      }
      Note(g, "RealtimeKit refused real-time priority: " + bus.TakeError());
    }
  } else {
    Note(g, "no RealtimeKit: " + bus.TakeError());
    return false;
  }
  long long minNice = 0;
  if (!bus.Property("MinNiceLevel", minNice)) {
    Note(g, "RealtimeKit: " + bus.TakeError());
    return false;
  }
  const int nice = static_cast<int>(std::clamp<long long>(minNice, -20, 19));
  if (nice < g.oldNice && bus.MakeThread("MakeThreadHighPriority", tid, DBUS_TYPE_INT32, nice) &&
      NiceOf(tid) < g.oldNice) {
    g.level = PriorityLevel::HighPriority;
    g.priority = NiceOf(tid);
    return true;
  }
  Note(g, "RealtimeKit refused a high priority: " + bus.TakeError());
  return false;
}

// The lowest nice level RLIMIT_NICE lets this thread take by itself.
void TakeOrdinaryBest(pid_t tid, PriorityGrant& g) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return;
  const long long ceiling =
      limit.rlim_cur == RLIM_INFINITY ? 40 : static_cast<long long>(limit.rlim_cur);
  const int lowest = static_cast<int>(std::clamp<long long>(20 - ceiling, -20, 19));
  if (lowest >= g.oldNice) return;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), lowest) == 0) {
    g.level = PriorityLevel::Nice;
    g.priority = lowest;
  } else {
    Note(g, "nice " + std::to_string(lowest) + " not taken: " + ErrnoText(errno));
  }
}

bool LockRange(const void* start, size_t length, PriorityGrant& g, const char* what) {
  if (!start || length == 0) return false;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + length + page - 1) & ~(page - 1);
  void* at = reinterpret_cast<void*>(from);
  if (mlock(at, to - from) != 0) {
    Note(g, std::string(what) + " not locked: " + ErrnoText(errno));
    return false;
  }
  g.locked.push_back({at, to - from});
  return true;
}

// The part of this thread's stack the timing path uses: mlock also faults
// it in.
void LockStack(PriorityGrant& g) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!known) return;
  volatile char here = 0;
  const auto sp = reinterpret_cast<uintptr_t>(&here);
  const auto low = reinterpret_cast<uintptr_t>(base);
  const uintptr_t high = low + size;
  const uintptr_t from = sp - low > kStackBelow ? sp - kStackBelow : low;
  const uintptr_t to = high - sp > kStackAbove ? sp + kStackAbove : high;
  LockRange(reinterpret_cast<void*>(from), to - from, g, "stack");
}

int CollectCode(dl_phdr_info* info, size_t, void* data) {
  // The first object is the program itself.
  auto* ranges = static_cast<std::vector<PriorityGrant::Range>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type == PT_LOAD && (h.p_flags & PF_X)) {
      ranges->push_back({reinterpret_cast<void*>(info->dlpi_addr + h.p_vaddr), h.p_memsz});
    }
  }
  return 1;
}

}  // namespace

bool ThreadPriority::LockCode() {
  std::lock_guard<std::mutex> lock(codeMutex_);
  if (codeUsers_++ > 0) return codeLocked_;
  codeRanges_.clear();
  dl_iterate_phdr(CollectCode, &codeRanges_);
  PriorityGrant scratch;
  codeLocked_ = !codeRanges_.empty();
  for (const auto& r : codeRanges_)
    codeLocked_ = LockRange(r.start, r.length, scratch, "code") && codeLocked_;
  if (!codeLocked_) {
    for (const auto& r : scratch.locked) munlock(r.start, r.length);
  }
  return codeLocked_;
}

void ThreadPriority::UnlockCode() {
  std::lock_guard<std::mutex> lock(codeMutex_);
  if (codeUsers_ == 0 || --codeUsers_ > 0) return;
  if (codeLocked_) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const auto& r : codeRanges_) {
      const uintptr_t from = reinterpret_cast<uintptr_t>(r.start) & ~(page - 1);
      const uintptr_t to =
          (reinterpret_cast<uintptr_t>(r.start) + r.length + page - 1) & ~(page - 1);
      munlock(reinterpret_cast<void*>(from), to - from);
    }
  }
  codeLocked_ = false;
}

PriorityGrant ThreadPriority::Raise(std::initializer_list<PageRange> buffers) {
  PriorityGrant g;
  const pid_t tid = gettid();
  g.oldNice = NiceOf(tid);
  if (Policy() == SCHED_OTHER) {
    // A child started from this thread starts ordinary, whatever comes.
    sched_param none{};
    sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &none);
  }
  if (!AskRealtimeKit(tid, g)) TakeOrdinaryBest(tid, g);

  LockStack(g);
  for (const PageRange& b : buffers) LockRange(b.start, b.length, g, "buffer");
  g.codeLocked = LockCode();
  g.held = true;
  if (!g.codeLocked) Note(g, "code not locked");
  return g;
}

void ThreadPriority::Drop(PriorityGrant& g) {
  if (!g.held) return;
  if (g.level == PriorityLevel::Realtime && Policy() != SCHED_OTHER) {
    // Leaving real-time scheduling needs no right.
    sched_param none{};
    sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &none);
  }
  if (g.level == PriorityLevel::HighPriority || g.level == PriorityLevel::Nice ||
      NiceOf(gettid()) != g.oldNice)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), g.oldNice);
  for (const auto& r : g.locked) munlock(r.start, r.length);
  g.locked.clear();
  // Every raise counts as one user of the code's lock, locked or not.
  UnlockCode();
  g.codeLocked = false;
  g.level = PriorityLevel::Ordinary;
  g.held = false;
}

std::string ThreadPriority::Describe(const PriorityGrant& g) {
  std::string text;
  switch (g.level) {
    case PriorityLevel::Realtime:
      text = "real-time priority " + std::to_string(g.priority) + " (SCHED_RR) from RealtimeKit";
      break;
    case PriorityLevel::HighPriority:
      text = "high priority (nice " + std::to_string(g.priority) + ") from RealtimeKit";
      break;
    case PriorityLevel::Nice:
      text = "nice " + std::to_string(g.priority) + " within RLIMIT_NICE";
      break;
    case PriorityLevel::Ordinary:
      text = "ordinary priority (nice " + std::to_string(g.oldNice) + ")";
      break;
  }
  size_t bytes = 0;
  for (const auto& r : g.locked) bytes += r.length;
  text +=
      ", " + std::to_string(bytes / 1024) + " KiB locked" + (g.codeLocked ? " and the code" : "");
  if (!g.notes.empty()) text += " (" + g.notes + ")";
  return text;
}

}  // namespace horalta
