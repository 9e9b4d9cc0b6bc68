/*
 * Holds received text in a fixed buffer and, once the connection ends, writes it out through a
 * descriptor opened beforehand. WriteHostLog consumes that descriptor, so its caller must not use
 * or close it again.
 */
#include "serial/host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/record_files.h"

namespace horalta {

void HostText::Empty() {
  text[0] = '\0';
  length = 0;
  received = 0;
}

void HostText::Add(const char* block, size_t count) {
  // With 1990 bytes received, a block of 80 would make 2070, so the old text goes first.
  if (received + count > kHostTextLimit) Empty();
  const char* end = static_cast<const char*>(std::memchr(block, '\0', count));
  size_t take = end ? size_t(end - block) : count;
  // length never exceeds received, so this cut bites only when one block alone is over the limit.
  if (take > kHostTextLimit - length) take = kHostTextLimit - length;  // an oversized block
  std::memcpy(text + length, block, take);
  length += take;
  text[length] = '\0';
  received += count;
}

size_t CleanHostText(char* text) {
  size_t n = 0;
  for (; text[n] != '\0'; ++n) {
    const unsigned char b = static_cast<unsigned char>(text[n]);
    if (b < 32 && b != '\n' && b != '\r') text[n] = ' ';
  }
  return n;
}

int CreateHostLog(const std::string& programDir, std::string& refusal) {
  return OpenRecordFile(programDir + "ZEBWHOST.LOG", RecordOpen::Truncate, refusal);
}

void WriteHostLog(int fd, HostText& host) {
  const size_t length = CleanHostText(host.text);
  // The text has been cleaned even when there is no log to write.
  if (fd < 0) return;
  const off_t at = ::lseek(fd, 0, SEEK_END);
  if (at >= 0 && length > 0) {
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = off_t(length);
    // F_SETLK does not wait; if the lock is refused, the text is written without it.
    const bool locked = ::fcntl(fd, F_SETLK, &range) == 0;
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(fd, host.text + done, length - done, at + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      // Short writes resume at the next offset; an error or zero progress ends the loop.
      if (n <= 0) break;
      done += size_t(n);
    }
    if (locked) {
      range.l_type = F_UNLCK;
      ::fcntl(fd, F_SETLK, &range);
    }
  }
  ::close(fd);
}

}  // namespace horalta
