#pragma once
// chronyd and chronyc for the end-to-end tests: the machine's chrony or the
// package scripts/setup.sh unpacked into the build directory, a chronyd of
// the test's own (-x: it never touches the clock) with all its files and
// its command socket in a private directory, and chronyc asked through
// that socket.
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_harness.h"

namespace horalta::test {

// The directory of the unpacked package's programs, on no PATH.
inline std::string UnpackedChronyDir(const std::string& sub) {
  return std::string(HORALTA_CHRONY_UNPACKED) + "/usr/" + sub;
}

// The machine's chrony, or the unpacked one (installing it would replace
// the machine's time service); empty when neither is there.
inline std::string FindChronyProgram(const std::string& name) {
  const std::vector<std::string> dirs{"/usr/sbin",
                                      "/usr/bin",
                                      "/sbin",
                                      "/bin",
                                      "/usr/local/sbin",
                                      UnpackedChronyDir("sbin"),
                                      UnpackedChronyDir("bin")};
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

inline std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The comma-separated fields of each line of chronyc's -c output.
inline std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A UDP port of the loopback free a moment ago, for a chronyd to serve on.
inline int FreeLoopbackUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// A chronyd whose files are all in `dir`: its pid file, its command socket
// (no command port), and whatever the lines given add (no NTP port unless
// they name one).
class TestChronyd {
 public:
  explicit TestChronyd(std::string dir) : dir_(std::move(dir)) {}
  TestChronyd(const TestChronyd&) = delete;
  TestChronyd& operator=(const TestChronyd&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string RefclockSocket() const { return dir_ + "/h.sock"; }
  std::string CommandSocket() const { return dir_ + "/chronyc.sock"; }

  // The SOCK reference clock at RefclockSocket(), refid DIAL, with options.
  std::string RefclockLine(const std::string& options = "") const {
    return "refclock SOCK " + RefclockSocket() + " refid DIAL" +
           (options.empty() ? "" : " " + options);
  }

  // Starts chronyd and waits until the sockets it was told to make (its
  // command socket, and the refclock's where a line names it) are there.
  bool Start(const std::string& chronyd, const std::vector<std::string>& lines,
             std::string& error) {
    // chronyd refuses a directory for its sockets that others can enter.
    if (mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make " + dir_;
      return false;
    }
    chmod(dir_.c_str(), 0700);
    bool refclock = false;
    std::ofstream conf(dir_ + "/chrony.conf");
    conf << "pidfile " << dir_ << "/chronyd.pid\n"
         << "bindcmdaddress " << CommandSocket() << "\n"
         << "cmdport 0\n";
    bool port = false;
    for (const std::string& line : lines) {
      conf << line << "\n";
      refclock = refclock || line.find(RefclockSocket()) != std::string::npos;
      port = port || line.rfind("port ", 0) == 0;
    }
    if (!port) conf << "port 0\n";
    conf.close();
    std::vector<std::string> argv{chronyd, "-x", "-d", "-f", dir_ + "/chrony.conf"};
    if (geteuid() == 0) {
      // Stays root, which owns the directory.
      argv.insert(argv.end(), {"-u", "root"});
    } else {
      // The user's own chronyd: no privileges to drop, none needed with -x.
      const passwd* user = getpwuid(geteuid());
      argv.insert(argv.end(), {"-U", "-u", user ? user->pw_name : "nobody"});
    }
    process_ =
        Spawn(argv, InheritedEnvironment(), dir_ + "/chronyd.out", dir_ + "/chronyd.err", error);
    if (!process_.Started()) return false;
    struct stat st {};
    const bool ready = E2eHarness::WaitFor(
        [&] {
          return stat(CommandSocket().c_str(), &st) == 0 &&
                 (!refclock || stat(RefclockSocket().c_str(), &st) == 0);
        },
        std::chrono::seconds(15));
    if (!ready) error = "chronyd made no socket: " + Output();
    return ready;
  }

  std::string Output() const { return ReadWhole(dir_ + "/chronyd.err"); }
  ChildProcess& Process() { return process_; }

 private:
  std::string dir_;
  ChildProcess process_;
};

// What chronyc says to args (after -h socket), or empty when it did not
// answer within its wait. Each call's output goes to base.N.out/.err.
class TestChronyc {
 public:
  TestChronyc(std::string chronyc, std::string base)
      : chronyc_(std::move(chronyc)), base_(std::move(base)) {}

  std::string Ask(const std::string& socket, const std::vector<std::string>& args) {
    std::vector<std::string> argv{chronyc_, "-h", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string base = base_ + "." + std::to_string(++asked_);
    std::string error;
    ChildProcess child = Spawn(argv, InheritedEnvironment(), base + ".out", base + ".err", error);
    if (!child.Started() || !child.Wait(std::chrono::seconds(10))) return {};
    return ReadWhole(base + ".out");
  }

 private:
  std::string chronyc_;
  std::string base_;
  int asked_ = 0;
};

}  // namespace horalta::test
