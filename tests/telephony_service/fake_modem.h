#pragma once
// A Hayes modem on a pseudo-terminal, scripted by the test: it answers each
// command line, and once it has said CONNECT it passes bytes on until the
// +++ escape. It keeps the device's other end open itself, as a serial
// port stays when its user closes it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace horalta::test {

class FakeModem {
 public:
  // The answer to a command line (without its carriage return); a result
  // such as "OK" is framed as a verbose modem frames it. Empty: silence.
  using Script = std::function<std::string(const std::string& command)>;

  FakeModem() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = name;
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeModem() {
    Vanish();
    if (slave_ >= 0) ::close(slave_);
  }

  const std::string& Path() const { return path_; }
  int Slave() const { return slave_; }

  // A good modem: OK to everything, dialResult to a dial without ';'.
  void Answer(std::string dialResult) {
    SetScript([dialResult](const std::string& command) -> std::string {
      if (command.rfind("ATD", 0) == 0 && command.back() != ';') return dialResult;
      return "OK";
    });
  }
  void SetScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  std::vector<std::string> Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::string Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool WaitForCommand(const std::string& prefix,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      for (const std::string& c : Commands())
        if (c.rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // What the far end sends while connected (or anything, at any time).
  void Send(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    Write(bytes);
  }
  // The device goes away: the other end closes, and the line hangs up.
  void Vanish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  void Write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += size_t(n);
      } else {
        pollfd p = {master_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;
      }
    }
  }
  void Run() {
    std::string line;
    while (!stop_) {
      pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        received_ += c;
        if (online_) {
          // +++ after silence: back to commands, with an OK.
          plus_ = c == '+' ? plus_ + 1 : 0;
          if (plus_ == 3) {
            online_ = false;
            plus_ = 0;
            Write("\r\nOK\r\n");
          }
          continue;
        }
        if (dialing_) {
          // Any character ends a dial.
          dialing_ = false;
          Write("\r\nNO CARRIER\r\n");
          continue;
        }
        if (c != '\r') {
          line += c;
          continue;
        }
        commands_.push_back(line);
        const std::string answer = script_ ? script_(line) : std::string();
        const bool dial = line.rfind("ATD", 0) == 0 && line.back() != ';';
        line.clear();
        if (answer.empty()) {
          dialing_ = dial;
          continue;
        }
        Write("\r\n" + answer + "\r\n");
        if (answer.rfind("CONNECT", 0) == 0) online_ = true;
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  Script script_;
  std::vector<std::string> commands_;
  std::string received_;
  bool online_ = false;
  bool dialing_ = false;
  int plus_ = 0;
};

}  // namespace horalta::test
