#include "horalta/common/whole_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace {

// The text of the link at path and its owner, read from the one link
// (opened without following it) so that the owner and the text belong
// together. False when path is no link.
bool ReadLink(const std::string& path, std::string& text, uid_t& owner) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
  if (ok) {
    owner = st.st_uid;
    // Some file systems give a link no size: the buffer grows until the
    // text fits.
    ok = false;
    for (size_t size = std::max<size_t>(size_t(st.st_size) + 1, 256); size <= 65536; size *= 2) {
      text.assign(size, '\0');
      const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
      if (n < 0) break;
      if (size_t(n) < size) {
        text.resize(size_t(n));
        ok = true;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

// Whether the file at path (or, when there is none yet, the directory it
// would be made in) is root's.
bool RootsOwn(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return st.st_uid == 0;
  if (errno != ENOENT) return false;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
}

}  // namespace

std::string FinalLinkTarget(const std::string& path) {
  namespace fs = std::filesystem;
  // Run as root over another user's directories (sudo -E), a link that user
  // planted would have root replace a file of the link's choosing.
  const bool asRoot = ::geteuid() == 0;
  fs::path p = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    std::string text;
    uid_t owner = 0;
    if (!ReadLink(p.string(), text, owner)) {
      if (asRoot && links > 0 && !RootsOwn(p)) return {};
      return p.string();
    }
    if (asRoot && owner != 0) return {};
    const fs::path target = text;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return {};
}

}  // namespace horalta
