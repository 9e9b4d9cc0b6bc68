#pragma once
// The far side of a pseudo-terminal that the program opens as its COM port:
// what the program sends is read here, and what the test writes here is
// what the program receives.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace horalta::test {

class PtyPeer {
 public:
  PtyPeer() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    path_ = ttyname(slave_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPeer() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& Path() const { return path_; }

  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  // Everything received so far, after waiting up to waitMs for more.
  std::string Received(int waitMs = 0) {
    Drain(waitMs);
    return received_;
  }

  // Waits until what was received holds text; false after timeoutMs.
  bool WaitFor(const std::string& text, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      Drain(int(left > 50 ? 50 : left));
    }
    return true;
  }

  void Forget() {
    Drain(0);
    received_.clear();
  }

 private:
  void Drain(int waitMs) {
    pollfd p{master_, POLLIN, 0};
    if (waitMs > 0) poll(&p, 1, waitMs);
    char buf[512];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      received_.append(buf, size_t(n));
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string received_;
};

}  // namespace horalta::test
