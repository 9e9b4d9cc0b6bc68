#pragma once
// The host log, ZEBWHOST.LOG: the raw text the host sent during the last
// connection. The reader thread keeps the text in HostText while the
// connection is up and writes it once, when it ends.
#include <cstddef>
#include <string>

namespace horalta {

constexpr size_t kHostTextLimit = 2000;

struct HostText {
  // At most kHostTextLimit characters and a terminating zero.
  char text[kHostTextLimit + 4] = {};
  size_t length = 0;
  // Bytes received since the text was last emptied; a zero byte ends what a
  // block adds to the text, so this can run ahead of length.
  size_t received = 0;

  void Empty();
  // Adds a received block. When the block would take the received count past
  // the limit, the text is emptied first: the log keeps the latest stretch of
  // the connection rather than its opening.
  void Add(const char* block, size_t count);
};

// Replaces, in place, every byte from 1 to 31 except LF and CR by a space;
// stops at the terminating zero and returns the text's length.
size_t CleanHostText(char* text);

// Creates (or truncates) ZEBWHOST.LOG in programDir; -1 when it cannot,
// with refusal saying why (a symbolic link there is refused, not followed).
int CreateHostLog(const std::string& programDir, std::string& refusal);
// Cleans the text, appends it to the open log under a lock of its range and
// closes the file. Failures are not reported: the file is closed anyway.
void WriteHostLog(int fd, HostText& host);

}  // namespace horalta
