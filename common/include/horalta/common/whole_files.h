#pragma once
// Files read and replaced whole: the settings, the history and the
// journal of the program, the line and dialing files of the Telephony
// service. A file is replaced through a temporary file beside it, so that a
// kill or a full disk leaves the old file or the new one, never a torn one.
// New files get 0666 less the umask, as any program's do.
#include <string>
#include <string_view>

namespace horalta {

// Writes bytes whole into path: a temporary file beside it (path + ".tmp",
// one name, so an interrupted save leaves at most one behind, reused by the
// next), flushed to disk and renamed over path. mode < 0: 0666 less the
// umask; otherwise that mode. False when anything failed; path is then as
// it was and the temporary file is gone.
bool ReplaceFileWhole(const std::string& path, std::string_view bytes, int mode = -1);
// Removes the temporary file a save of path left when a kill cut it short.
// Only where no other copy can be saving path: at the start, under the
// single-instance lock.
void RemoveCutSave(const std::string& path);

// Where a path leads after following its symbolic links (relative ones
// from the link's own directory), the last one possibly dangling: the file
// a save must replace to keep the link. The path itself when it is no link;
// empty after too many links (a loop). Run as root, a link is followed only
// when it, every link after it and the file it leads to (or, for a file not
// there yet, its directory) are root's: empty otherwise.
std::string FinalLinkTarget(const std::string& path);

// Reads a whole regular file (through links). Missing, unreadable or not a
// plain file (a directory, a FIFO, which must not hang the reader): false,
// with out empty.
bool ReadRegularFile(const std::string& path, std::string& out);
// Writes all of bytes to fd, through short writes; false on an error.
bool WriteWhole(int fd, std::string_view bytes);

}  // namespace horalta
