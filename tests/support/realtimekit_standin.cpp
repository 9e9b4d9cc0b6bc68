#include "support/realtimekit_standin.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_env.h"

namespace horalta::test {
namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kService = "org.freedesktop.RealtimeKit1";

// A socket file can exist before the daemon listens on it, so readiness is judged by a connection
// that succeeds, closed again at once.
bool CanConnect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The process's RLIMIT_RTTIME as the kernel shows it, as RealtimeKit reads
// it: false when unlimited or unreadable.
bool RealtimeRuntimeLimit(pid_t pid, long long& soft, long long& hard) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    // The row holds the name, the soft limit, the hard limit and the unit: "Max realtime timeout
    // 200000 200000 us" gives 200000 for both.
    if (line.rfind("Max realtime timeout", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max realtime timeout")));
    std::string s, h;
    fields >> s >> h;
    if (s == "unlimited" || h == "unlimited") return false;
    soft = std::stoll(s);
    hard = std::stoll(h);
    return true;
  }
  return false;
}

// The kernel lists a thread under /proc/<pid>/task only for the process it belongs to, so a tid of
// another process is not found here.
bool ThreadOf(pid_t pid, uint64_t tid) {
  struct stat st {};
  return stat(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// Asks the bus daemon for the pid behind a sender, so the answer does not rest on what the caller
// says. Gives 0 on an error or after 2 s without a reply, which Serve refuses. Other messages that
// arrive during the wait stay queued for Serve's loop.
pid_t CallerPid(DBusConnection* c, const char* sender) {
  DBusMessage* call =
      dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID");
  dbus_message_append_args(call, DBUS_TYPE_STRING, &sender, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, 2000, &error);
  dbus_message_unref(call);
  dbus_uint32_t pid = 0;
  if (reply) {
    dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  return static_cast<pid_t>(pid);
}

// Takes over the caller's reference to the reply. The flush writes the message out now instead of
// at the next turn of Serve's loop.
void Reply(DBusConnection* c, DBusMessage* reply) {
  if (!reply) return;
  dbus_connection_send(c, reply, nullptr);
  dbus_connection_flush(c);
  dbus_message_unref(reply);
}

}  // namespace

bool PrivateBus::DaemonInstalled() { return access(kDaemon, X_OK) == 0; }

PrivateBus::PrivateBus() : dir_(MakeTempDir("horalta-bus")) {}

PrivateBus::~PrivateBus() {
  // The daemon goes first, as its socket and output files lie in the directory removed next.
  daemon_.Stop();
  std::filesystem::remove_all(dir_);
}

bool PrivateBus::Start() {
  if (!DaemonInstalled()) {
    error_ = std::string(kDaemon) + " is not installed";
    return false;
  }
  const std::string socketPath = dir_ + "/bus";
  const std::string config = dir_ + "/bus.conf";
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
         "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
         "busconfig.dtd\">\n<busconfig>\n  <listen>unix:path="
      << socketPath
      << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n";
  // With --nofork the daemon stays the spawned child itself, so Running and Stop act on it and not
  // on a parent that has exited.
  daemon_ = Spawn({kDaemon, "--config-file=" + config, "--nofork", "--nopidfile"}, {},
                  dir_ + "/bus.out", dir_ + "/bus.err", error_);
  if (!daemon_.Started()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Tries every 10 ms for up to 10 s, but gives up at once when the daemon has ended, with its
  // error output in the message.
  while (!CanConnect(socketPath)) {
    if (!daemon_.Running() || std::chrono::steady_clock::now() > deadline) {
      std::ifstream err(dir_ + "/bus.err");
      error_ = "dbus-daemon did not come up: " +
               std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  address_ = "unix:path=" + socketPath;
  return true;
}

RealtimeKitStandIn::~RealtimeKitStandIn() {
  // Serve looks at stop_ between waits of at most 20 ms. The join must precede the close, as Serve
  // uses the connection until it returns.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (connection_) {
    auto* c = static_cast<DBusConnection*>(connection_);
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
}

bool RealtimeKitStandIn::Start(const std::string& address, const Policy& policy) {
  policy_ = policy;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
  if (c) {
    // Stored before the steps that can fail, so the destructor closes the connection after a
    // failed Start too.
    connection_ = c;
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    // A connection must register before it may ask for a name. Without queueing, a name already
    // owned fails here at once.
    if (dbus_bus_register(c, &error) &&
        dbus_bus_request_name(c, kService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_error_free(&error);
      // Started last: Serve reads policy_ and connection_ without a lock, so both must be set by
      // now.
      thread_ = std::thread(&RealtimeKitStandIn::Serve, this);
      return true;
    }
  }
  // A name owned by someone else is a normal reply and leaves the error unset, hence the second
  // text.
  error_ = dbus_error_is_set(&error) ? error.message : "the name was not granted";
  dbus_error_free(&error);
  return false;
}

std::vector<RealtimeKitStandIn::Request> RealtimeKitStandIn::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void RealtimeKitStandIn::Serve() {
  auto* c = static_cast<DBusConnection*>(connection_);
  while (!stop_) {
    dbus_connection_read_write(c, 20);
    while (DBusMessage* m = dbus_connection_pop_message(c)) {
      // Signals, such as the bus's notice that the name was acquired, need no answer. With answer
      // false calls are dropped too, and the caller runs into its own timeout.
      if (!policy_.answer || dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
        dbus_message_unref(m);
        continue;
      }
      DBusError error;
      dbus_error_init(&error);
      if (dbus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
        const char* interface = nullptr;
        const char* name = nullptr;
        DBusMessage* reply = nullptr;
        if (dbus_message_get_args(m, &error, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                  DBUS_TYPE_INVALID) &&
            std::strcmp(interface, kService) == 0) {
          reply = dbus_message_new_method_return(m);
          DBusMessageIter top, variant;
          dbus_message_iter_init_append(reply, &top);
          const std::string n = name;
          // Get returns its value inside a variant, whose signature must match the type appended:
          // "x" for 64 bits, "i" for 32.
          if (n == "RTTimeUSecMax") {
            const dbus_int64_t v = policy_.rtTimeUSecMax;
            dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "x", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &v);
            dbus_message_iter_close_container(&top, &variant);
          } else if (n == "MaxRealtimePriority" || n == "MinNiceLevel") {
            const dbus_int32_t v =
                n == "MinNiceLevel" ? policy_.minNiceLevel : policy_.maxRealtimePriority;
            dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "i", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &v);
            dbus_message_iter_close_container(&top, &variant);
          } else {
            // The empty return begun above is discarded for an error.
            dbus_message_unref(reply);
            reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
          }
        } else {
          reply = dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, "bad arguments");
        }
        Reply(c, reply);
      } else if (dbus_message_is_method_call(m, kService, "MakeThreadRealtime") ||
                 dbus_message_is_method_call(m, kService, "MakeThreadHighPriority")) {
        const bool realtime = dbus_message_is_method_call(m, kService, "MakeThreadRealtime");
        Request r;
        r.method = dbus_message_get_member(m);
        dbus_uint64_t thread = 0;
        dbus_uint32_t priority = 0;
        dbus_int32_t nice = 0;
        const bool parsed =
            realtime ? dbus_message_get_args(m, &error, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32,
                                             &priority, DBUS_TYPE_INVALID)
                     : dbus_message_get_args(m, &error, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32,
                                             &nice, DBUS_TYPE_INVALID);
        r.thread = thread;
        r.value = realtime ? int64_t(priority) : int64_t(nice);
        r.caller = CallerPid(c, dbus_message_get_sender(m));
        long long soft = 0, hard = 0;
        // The first check that fails sets the refusal and ends the chain. The system calls come
        // last, so a request refused by a check changes nothing.
        if (!parsed) {
          r.refusal = "bad arguments";
        } else if (r.caller <= 0 || !ThreadOf(r.caller, thread)) {
          r.refusal = "the thread is not the caller's";
        } else if (realtime && !policy_.grantRealtime) {
          r.refusal = "real-time priority refused";
        } else if (!realtime && !policy_.grantHighPriority) {
          r.refusal = "high priority refused";
        } else if (realtime && (!RealtimeRuntimeLimit(r.caller, soft, hard) ||
                                hard > policy_.rtTimeUSecMax || soft > policy_.rtTimeUSecMax)) {
          // With the default 200000, a limit of 200000 passes and 200001 is refused, as is an
          // unlimited one.
          r.refusal = "RLIMIT_RTTIME not set";
        } else if (realtime && (priority < 1 || int(priority) > policy_.maxRealtimePriority)) {
          r.refusal = "priority out of range";
        } else if (!realtime && nice < policy_.minNiceLevel) {
          // With the default of -15, -15 passes and -16 is refused.
          r.refusal = "nice level out of range";
        } else if (realtime) {
          sched_param param{};
          param.sched_priority = int(priority);
          // Linux takes a thread id here, so the one thread changes and not its whole process; the
          // same holds for setpriority below.
          if (sched_setscheduler(pid_t(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0)
            r.refusal = std::string("sched_setscheduler: ") + std::strerror(errno);
        } else if (setpriority(PRIO_PROCESS, id_t(thread), nice) != 0) {
          r.refusal = std::string("setpriority: ") + std::strerror(errno);
        }
        r.granted = r.refusal.empty();
        Reply(c, r.granted
                     ? dbus_message_new_method_return(m)
                     : dbus_message_new_error(m, DBUS_ERROR_ACCESS_DENIED, r.refusal.c_str()));
        std::lock_guard<std::mutex> lock(mutex_);
        // Refused requests are kept as well, with their reason.
        requests_.push_back(r);
      } else {
        Reply(c, dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method"));
      }
      dbus_error_free(&error);
      dbus_message_unref(m);
    }
  }
}

}  // namespace horalta::test
