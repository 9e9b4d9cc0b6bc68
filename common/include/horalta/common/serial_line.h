#pragma once
// A serial line's termios settings, as the program's serial path and the
// Telephony service's modems both run it: raw bytes in the given framing,
// the modem lines' status ignored (a lost carrier shows as the modem's "NO
// CARRIER", not as a hang-up under the reader), DTR dropped at the last
// close (which hangs a modem up), reads that return at once with what is
// queued. Writes wait for room while flow control holds the output, up to
// a deadline.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace horalta {

struct SerialLine {
  int baud = 9600;
  int dataBits = 8;     // 5 to 8
  int parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int stopBits = 0;     // 0 one, 2 two (one and a half has no termios form)
  int flowControl = 2;  // bit 1 RTS/CTS, bit 2 XON/XOFF; bit 0 (DSR) has no termios form
};

// Sets the line of the terminal fd. False when the device refuses the
// settings or they have no termios form (an unknown speed among them).
bool SetSerialLine(int fd, const SerialLine& line);

struct SerialWrite {
  size_t written = 0;
  // The error of a write the device refused; 0 when all was written, the
  // deadline passed or the device hung up while we waited for room.
  int writeError = 0;
};
// Writes the bytes to the non-blocking descriptor fd, waiting for room
// while the output queue is full, until the deadline.
SerialWrite WriteUntil(int fd, std::string_view bytes,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace horalta
