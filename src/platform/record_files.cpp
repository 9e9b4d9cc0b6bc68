#include "platform/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace horalta {

int OpenRecordFile(const std::string& path, RecordOpen how, std::string& refusal) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of blocking.
  int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  flags |= how == RecordOpen::ReadAppend ? O_RDWR : O_WRONLY;
  if (how != RecordOpen::Truncate) flags |= O_APPEND;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    refusal = errno == ELOOP   ? "is a symbolic link: not followed"
              : errno == ENXIO ? "is not a regular file"
                               : std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refusal = "is not a regular file";
    return -1;
  }
  // Truncated only now that it is known to be a plain file of ours.
  if (how == RecordOpen::Truncate && ::ftruncate(fd, 0) != 0) {
    refusal = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace horalta
