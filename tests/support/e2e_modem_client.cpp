/*
 * Talks to a modem device through one descriptor and a reader thread that stores what arrives. The
 * thread appends bytes to text_ and their arrival times to times_ under mu_, then wakes whoever
 * waits on cv_; the waiting calls test their condition against that shared buffer. Nothing is
 * consumed by waiting: text stays until Clear(), and NextLine only moves lineCursor_ forward. Open
 * must come first, and Close ends the thread before it gives up the descriptors.
 */
#include "support/e2e_modem_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace horalta::test {

int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

ModemClient::~ModemClient() { Close(); }

bool ModemClient::Open(const std::string& device) {
  Close();
  fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return false;
  termios tio{};
  if (tcgetattr(fd_, &tio) == 0) {
    // Raw mode matters because a terminal's usual settings can turn CR into LF, echo input and
    // hold bytes back until a line ends, while the parsing here depends on CR arriving unchanged.
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  {
    // The buffer is emptied before the reader starts, so nothing from an earlier device remains.
    // echoBytes_ is not reset and carries over to the new device.
    std::lock_guard<std::mutex> lock(mu_);
    text_.clear();
    times_.clear();
    lineCursor_ = 0;
  }
  reader_ = std::thread([this] { ReaderLoop(); });
  return true;
}

// Can be called repeatedly, and Open calls it first. The received text stays readable afterwards,
// until the next Open or Clear.
void ModemClient::Close() {
  if (reader_.joinable()) {
    // An eventfd takes writes of eight bytes, hence the uint64_t. It wakes a poll that otherwise
    // has no time-out.
    const uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
      // The reader also ends when the descriptor fails.
    }
    // The join comes before the descriptors are closed because the reader still polls both; a
    // closed number could be reused for another file.
    reader_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
  if (fd_ >= 0) close(fd_);
  stopFd_ = fd_ = -1;
}

void ModemClient::ReaderLoop() {
  char buffer[256];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over waiting input, so bytes not yet read when Close is called are
    // dropped.
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    // The time is taken before the lock, so waiting for mu_ does not delay it. All bytes of one
    // read share this time.
    const int64_t at = RealNowNs();
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (ssize_t i = 0; i < n; ++i) {
        // Send takes no lock, so it can be called here with mu_ held. The echo goes out before the
        // byte becomes visible in text_.
        if (echoBytes_.find(buffer[i]) != std::string::npos) Send(std::string_view(buffer + i, 1));
      }
      text_.append(buffer, static_cast<size_t>(n));
      // One time per byte keeps times_ as long as text_, and NextLine indexes both with the same
      // position.
      times_.insert(times_.end(), static_cast<size_t>(n), at);
    }
    cv_.notify_all();
  }
}

bool ModemClient::Send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ModemClient::EchoBytes(std::string bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  echoBytes_ = std::move(bytes);
}

namespace {

// Whether `text` holds a complete final result line: verbose, or a bare
// number after V0.
bool HoldsResult(const std::string& text) {
  static const char* kFinal[] = {"OK",   "ERROR",       "CONNECT",  "NO CARRIER",
                                 "BUSY", "NO DIALTONE", "NO ANSWER"};
  size_t start = 0;
  // Only text ended by a CR is judged. In "\r\nOK\r\n" the first CR ends an empty line, which is
  // skipped, and the second ends "\nOK", which matches once its LF is removed.
  for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', start)) {
    std::string line = text.substr(start, cr - start);
    start = cr + 1;
    const bool framed = !line.empty() && line[0] == '\n';
    if (framed) line.erase(0, 1);
    if (line.empty()) continue;
    for (const char* result : kFinal) {
      // A prefix is enough, so "CONNECT 1200" counts as CONNECT.
      if (line.rfind(result, 0) == 0) return true;
    }
    // A numeric result is a number and a CR with no line feed around it.
    const bool followedByLf = cr + 1 < text.size() && text[cr + 1] == '\n';
    if (!framed && !followedByLf && line.find_first_not_of("0123456789") == std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ModemClient::Command(std::string_view command, std::chrono::milliseconds timeout) {
  // Clearing before sending keeps an older result from being taken for this command's. It also
  // resets lineCursor_, so NextLine can afterwards read the reply line by line.
  Clear();
  if (!SendLine(command)) return {};
  std::unique_lock<std::mutex> lock(mu_);
  const std::string echo = std::string(command) + "\r";
  const bool done = cv_.wait_for(lock, timeout, [&] {
    // With E1 the echo comes first; a result must follow it.
    std::string rest = text_;
    // Without this, a command made only of digits, echoed as "12\r", would pass for a numeric
    // result.
    if (rest.rfind(echo, 0) == 0) rest = rest.substr(echo.size());
    return HoldsResult(rest);
  });
  return done ? text_ : std::string();
}

bool ModemClient::WaitForText(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
}

bool ModemClient::WaitForBytes(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return text_.size() >= count; });
}

// Given "\r\nOK\r\n", the first call returns an empty line and the second "OK". On a time-out the
// cursor stays put, so a partly received line is returned whole by a later call.
std::optional<RxLine> ModemClient::NextLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  size_t cr = std::string::npos;
  cv_.wait_for(lock, timeout, [&] {
    cr = text_.find('\r', lineCursor_);
    return cr != std::string::npos;
  });
  if (cr == std::string::npos) return std::nullopt;
  RxLine line;
  for (size_t i = lineCursor_; i < cr; ++i) {
    if (text_[i] == '\n') continue;
    line.text += text_[i];
    line.timesNs.push_back(times_[i]);
  }
  line.crNs = times_[cr];
  lineCursor_ = cr + 1;
  return line;
}

std::string ModemClient::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

// Text() and TimesNs() lock separately, so bytes that arrive between the two calls make the copies
// differ in length.
std::vector<int64_t> ModemClient::TimesNs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return times_;
}

void ModemClient::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  text_.clear();
  times_.clear();
  lineCursor_ = 0;
}

}  // namespace horalta::test
