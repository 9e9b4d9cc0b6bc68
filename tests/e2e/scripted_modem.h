#pragma once
// A modem and time service that follow a script, for the faults the
// simulator does not offer: what the service sends after the program has
// locked on. It answers every AT command with OK and a dial with CONNECT,
// then sends one line a second, its carriage return on the true second as
// the European services do. Valid lines carry the German service's code in
// winter time (UTC+1, "MEZ"); the others are what the script says.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace horalta::test {

class ScriptedModem {
 public:
  enum class Line {
    Valid,      // the time code of its second
    Garbage,    // printable noise of a code line's length
    Overlong,   // 600 letters before its carriage return
    NoCarrier,  // the modem's "NO CARRIER" half a second after the last line
    Silence,    // nothing this second
    Changed,    // the time code of its second with one digit changed (the minute's)
    Burst,      // the codes of the two seconds before and its own, at once, half
                // a second early: a modem's buffer emptied after CONNECT
    Cut,        // the call drops 0.4 s before the mark: half the code, its CR,
                // then "NO CARRIER"
  };

  // The script runs once the call is connected; after its end the service
  // keeps sending valid lines, or stays silent with silentAfter.
  ScriptedModem(const std::string& linkPath, std::vector<Line> script, bool silentAfter = false)
      : link_(linkPath), script_(std::move(script)), silentAfter_(silentAfter) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    // Kept from the programs the test starts: a copy of the master there
    // would keep the line up after this modem has gone.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    unlink(link_.c_str());
    if (symlink(ttyname(slave_), link_.c_str()) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedModem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    unlink(link_.c_str());
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  ScriptedModem(const ScriptedModem&) = delete;
  ScriptedModem& operator=(const ScriptedModem&) = delete;

  bool Ready() const { return thread_.joinable(); }
  // Every byte the program sent.
  std::string Received() {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
  }
  bool Connected() const { return connected_; }
  // Lines of the script sent so far.
  int LinesSent() const { return linesSent_; }

  // The European code for the second that begins at the line's end.
  static std::string GermanWinterLine(time_t second) {
    const time_t cet = second + 3600;
    tm t{};
    gmtime_r(&cet, &t);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d MEZ ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string line = text;
    line.resize(77, ' ');
    return line + "*";
  }

 private:
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size() && !stop_) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += size_t(n);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  // Reads what the program sent and answers commands; true once dialed.
  bool Listen(int waitMs) {
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, waitMs);
    char buf[256];
    bool dialed = false;
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> l(mu_);
      for (ssize_t i = 0; i < n; ++i) {
        received_ += buf[i];
        if (buf[i] != '\r') {
          command_ += buf[i];
          continue;
        }
        if (!connected_ && command_.rfind("ATD", 0) == 0) {
          dialed = true;
        } else if (!connected_ && command_.rfind("AT", 0) == 0) {
          pendingOk_ = true;
        }
        command_.clear();
      }
    }
    return dialed;
  }

  void Run() {
    using Clock = std::chrono::system_clock;
    bool dialed = false;
    while (!stop_ && !dialed) {
      dialed = Listen(20);
      if (pendingOk_) {
        pendingOk_ = false;
        Write("\r\nOK\r\n");
      }
    }
    if (stop_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Write("\r\nCONNECT 1200\r\n");
    connected_ = true;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> printable(32, 126), letter('a', 'z');
    size_t step = 0;
    time_t second = Clock::to_time_t(Clock::now()) + 1;
    while (!stop_) {
      const Line kind = step < script_.size() ? script_[step]
                        : silentAfter_        ? Line::Silence
                                              : Line::Valid;
      // The body ahead of the second, the carriage return on it.
      const auto mark = Clock::from_time_t(second);
      const auto early = kind == Line::Burst ? 500 : kind == Line::Cut ? 400 : 80;
      const auto body = mark - std::chrono::milliseconds(early);
      while (!stop_ && Clock::now() < body) Listen(5);
      std::string text;
      switch (kind) {
        case Line::Valid:
          text = GermanWinterLine(second);
          break;
        case Line::Changed:
          text = GermanWinterLine(second);
          text[15] = text[15] == '9' ? '0' : char(text[15] + 1);
          break;
        case Line::Burst:
          Write(GermanWinterLine(second - 2) + "\r\n" + GermanWinterLine(second - 1) + "\r\n" +
                GermanWinterLine(second) + "\r\n");
          break;
        case Line::Cut:
          Write(GermanWinterLine(second).substr(0, 40) + "\r\nNO CARRIER\r\n");
          break;
        case Line::Garbage:
          // No digits, which could pair into a code, and no '>' or '?',
          // which end a line: one noisy line each.
          while (text.size() < 78) {
            const char c = char(printable(random));
            if ((c < '0' || c > '9') && c != '>' && c != '?') text += c;
          }
          break;
        case Line::Overlong:
          for (int i = 0; i < 600; ++i) text += char(letter(random));
          break;
        case Line::NoCarrier:
        case Line::Silence:
          break;
      }
      if (!text.empty()) Write(text);
      while (!stop_ && Clock::now() < mark) Listen(1);
      if (kind == Line::NoCarrier) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Write("\r\nNO CARRIER\r\n");
      } else if (!text.empty()) {
        Write("\r\n");
      }
      if (step < script_.size()) linesSent_ = int(step) + 1;
      ++step;
      ++second;
    }
  }

  std::string link_;
  std::vector<Line> script_;
  bool silentAfter_;
  int master_ = -1;
  int slave_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> linesSent_{0};
  bool pendingOk_ = false;
  std::mutex mu_;
  std::string received_;
  std::string command_;
};

}  // namespace horalta::test
