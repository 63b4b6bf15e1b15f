#include "platform/StoreFile.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::storefile {

std::string Latin1ToUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  for (char c : in) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

bool Utf8ToLatin1(const std::string& in, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(in[i]);
    if (u < 0x80) {
      out->push_back(static_cast<char>(u));
      continue;
    }
    if ((u != 0xC2 && u != 0xC3) || i + 1 >= in.size()) return false;
    const unsigned char next = static_cast<unsigned char>(in[i + 1]);
    if ((next & 0xC0) != 0x80) return false;
    out->push_back(static_cast<char>(((u & 0x03) << 6) | (next & 0x3F)));
    ++i;
  }
  return true;
}

ReadResult ReadWholeFile(const std::string& path, std::string* out, size_t maxBytes, bool followSymlink) {
  out->clear();
  // Non-blocking, so that a pipe at the name cannot hold the open; it is
  // refused just below.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followSymlink ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return ReadResult::Failed;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      close(fd);
      errno = error;
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
    if (out->size() > maxBytes) break;
  }
  close(fd);
  return ReadResult::Ok;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves a file to a new name that nothing has yet; never replaces anything.
bool MoveToFreeName(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& data) {
  // A fresh name with O_EXCL: a predictable one could be a link, planted in
  // advance, that makes us write into another file.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return false;
  bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    if (written) error = errno;  // the rename's
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

std::string MoveAside(const std::string& path) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".damaged-" + stamp;
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (MoveToFreeName(path, target)) return target;
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

bool MakeFolders(const std::string& path, mode_t mode) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string prefix = path.substr(0, pos);
      if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

FileLock::FileLock(const std::string& path) {
  // O_NOFOLLOW: a link at the lock name would make us create, or wait on,
  // a file somewhere else. Non-blocking only so that opening a planted pipe
  // cannot hang; flock() still waits for the lock.
  fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat st;
  int rc = fstat(fd_, &st);
  if (rc == 0 && !S_ISREG(st.st_mode)) {
    rc = -1;
    errno = EINVAL;
  }
  if (rc == 0) {
    do {
      rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) {
    error_ = errno;
    close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace corvane::storefile
