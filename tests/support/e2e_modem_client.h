#pragma once
// A small AT client for the simulated modem, for tests and benchmarks: it
// opens the device raw, sends text, and records every received byte with the
// real time (CLOCK_REALTIME) at which it was read. It shares nothing with the
// program's serial code, so what it sees is what the simulator sent.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace horalta::test {

struct RxLine {
  std::string text;              // without CR and LF
  std::vector<int64_t> timesNs;  // arrival of each character of text
  int64_t crNs = 0;              // arrival of the CR that ended the line
};

class ModemClient {
 public:
  ModemClient() = default;
  ~ModemClient();
  ModemClient(const ModemClient&) = delete;
  ModemClient& operator=(const ModemClient&) = delete;

  // Opens the device (O_NOCTTY, raw) and starts the reader thread.
  bool Open(const std::string& device);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  bool Send(std::string_view bytes);
  // From now on the reader sends back at once every received byte that is
  // one of `bytes`, as a caller that echoes the on-time mark does; empty
  // stops it.
  void EchoBytes(std::string bytes);
  bool SendLine(std::string_view text) { return Send(std::string(text) + "\r"); }

  // Sends an AT command line and waits for its final result (OK, ERROR,
  // CONNECT..., NO CARRIER, BUSY, NO DIALTONE, NO ANSWER, or a numeric code
  // after V0). Returns everything received for it; empty on a time-out.
  std::string Command(std::string_view command,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Waits until the text received since the last Clear() holds `needle`.
  bool WaitForText(std::string_view needle, std::chrono::milliseconds timeout);
  // Waits until at least `count` bytes have arrived since the last Clear().
  bool WaitForBytes(size_t count, std::chrono::milliseconds timeout);
  // The next line (ended by CR) after the ones already taken; LF dropped.
  std::optional<RxLine> NextLine(std::chrono::milliseconds timeout);

  std::string Text() const;  // received since the last Clear()
  std::vector<int64_t> TimesNs() const;
  void Clear();

 private:
  void ReaderLoop();

  int fd_ = -1;
  int stopFd_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  std::vector<int64_t> times_;
  size_t lineCursor_ = 0;
  std::string echoBytes_;
};

// The real time in nanoseconds since 1970 (CLOCK_REALTIME).
int64_t RealNowNs();

}  // namespace horalta::test
