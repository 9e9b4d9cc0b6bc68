#include "platform/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace horalta {

namespace {

// Enough for any honest chain of links; more is a loop.
constexpr int kMostLinks = 40;

std::string TemporaryPathOf(const std::string& path) { return path + ".tmp"; }

}  // namespace

bool WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

bool ReadRegularFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[8192];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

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

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, int mode) {
  if (path.empty()) return false;
  const std::string temp = TemporaryPathOf(path);
  // A leftover of a save that was cut short, or anything planted there.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  bool ok =
      (mode < 0 || ::fchmod(fd, mode_t(mode)) == 0) && WriteWhole(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

void RemoveCutSave(const std::string& path) {
  if (!path.empty()) ::unlink(TemporaryPathOf(path).c_str());
}

std::string FinalLinkTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p.string();
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) return p.string();
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return {};
}

}  // namespace horalta
