#pragma once
// Samples for chrony's SOCK reference clock: a datagram Unix socket that
// chronyd creates at the path its chrony.conf names in "refclock SOCK".
// Each datagram says that at the system time it carries, the true time was
// that time plus its offset. The socket is taken only when it is a socket
// owned by root or by this user, checked on the file itself (a link is not
// followed) and connected through that same file, so a path swapped
// between the check and the connect leads nowhere else. Nothing here waits:
// a sample chronyd cannot take at once is dropped and reported.
#include <atomic>
#include <cstdint>
#include <string>

namespace horalta {

// chrony's leap values, as the sample carries them.
enum ChronyLeap : int { kLeapNone = 0, kLeapInsert = 1, kLeapDelete = 2 };

struct ChronySample {
  int64_t systemNs = 0;  // the system clock's reading at the measurement
  int64_t offsetNs = 0;  // the true time minus that reading
  int leap = kLeapNone;
};

// The datagram's bytes in chrony's layout (struct timeval, double offset in
// seconds, int pulse, int leap, int padding, int magic 0x534f434b).
std::string EncodeChronySample(const ChronySample& sample);

class ChronySocket {
 public:
  ChronySocket() = default;
  ~ChronySocket();
  ChronySocket(const ChronySocket&) = delete;
  ChronySocket& operator=(const ChronySocket&) = delete;

  // Closes any earlier socket and connects to path; false with `error`
  // saying why ("... is not a socket", "... belongs to user 1001", ...).
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return fd_.load(std::memory_order_relaxed) >= 0; }
  // Sends one sample without waiting; false with `error` saying why.
  bool Send(const ChronySample& sample, std::string& error);
  void Close();

 private:
  std::atomic<int> fd_{-1};
};

}  // namespace horalta
